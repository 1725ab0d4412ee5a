#include "core/PluginProcessor.h"

#include "core/MessageThreadHold.h"
#include "core/MidiKernel.h"
#include "dsp/SampleMemory.h"
#include "presets/DataFolders.h"
#include "presets/XmlReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

namespace kestrun
{
namespace
{
/** The 1/1000 grid of the normalised scale that curved host ranges use. */
float snapToGrid (float normalised)
{
    return static_cast<float> (std::round (normalised / 0.001f)) * 0.001f;
}

juce::NormalisableRange<float> rangeFor (const Parameter& p)
{
    if (p.fromNormalised == nullptr || p.toNormalised == nullptr)
        return { p.minimum, p.maximum };

    auto from = p.fromNormalised;
    auto to = p.toNormalised;
    return { p.minimum, p.maximum,
             [from] (float start, float end, float normalised)
             {
                 float value = snapToGrid (normalised);
                 from (start, end, &value, 1);
                 return value;
             },
             [to] (float start, float end, float value)
             {
                 to (start, end, &value, 1);
                 return snapToGrid (value);
             } };
}

/**
    The value a host parameter holds once it is set to value: its range's round
    trip (the 1/1000 grid of a curved range, whole numbers, on/off), repeated
    until it settles. A parameter tree that stores exactly this finds nothing
    to write back, so the write-back records no undo step.
*/
float onHostGrid (const juce::RangedAudioParameter& parameter, float value)
{
    for (int i = 0; i < 4; ++i)
    {
        const float next = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
        if (next == value)
            break;
        value = next;
    }
    return value;
}

/** Typed text to a value, falling back to the leading number (a comma read as the decimal point). */
float valueFromHostText (const Parameter& p, const juce::String& text)
{
    if (const auto value = p.valueFromText (text.toStdString()))
        return *value;
    return static_cast<float> (parseTypedNumber (text.toStdString()).value_or (0.0));
}
} // namespace

/**
    An on/off host parameter that stores exactly what it reports. A host may
    send any normalised value; the switch keeps 0 (below one half) or 1, so the
    value the host reads back, saves in its project and compares after a
    restore is the one the instrument plays with, and automation of a switch
    moves it like a switch. Texts are "On" and "Off".
*/
class SwitchHostParameter final : public juce::RangedAudioParameter
{
public:
    SwitchHostParameter (const juce::ParameterID& parameterId, const juce::String& parameterName, bool on)
        : RangedAudioParameter (parameterId, parameterName), value (on ? 1.0f : 0.0f), byDefault (on ? 1.0f : 0.0f)
    {
    }

    float getValue() const override { return value.load (std::memory_order_relaxed); }
    // A value that is not a number counts as off; infinities count as the end they lie beyond.
    void setValue (float newValue) override { value.store (newValue >= 0.5f ? 1.0f : 0.0f, std::memory_order_relaxed); }
    float getDefaultValue() const override { return byDefault; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    juce::String getText (float normalised, int) const override { return normalised >= 0.5f ? "On" : "Off"; }

    float getValueForText (const juce::String& text) const override
    {
        const auto word = text.trim().toLowerCase();
        if (word == "on" || word == "yes" || word == "true")
            return 1.0f;
        if (word == "off" || word == "no" || word == "false")
            return 0.0f;
        return word.getIntValue() != 0 ? 1.0f : 0.0f;
    }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    std::atomic<float> value;
    const float byDefault;
};

/**
    A host parameter of a continuous range or of whole numbers (choices among
    them), which converts like the framework's float and integer parameters.
    A host may send any float as a normalised value: it is checked before any
    conversion. A value that is not a number is ignored: the parameter keeps
    its value, as a damaged automation point should neither move a sound the
    musician set nor jump a choice to an arbitrary entry. Values beyond 0..1,
    infinities among them, are held at the end they lie beyond.
*/
class RangeHostParameter final : public juce::RangedAudioParameter
{
public:
    using ToText = std::function<juce::String (float, int)>;
    using FromText = std::function<float (const juce::String&)>;

    RangeHostParameter (const juce::ParameterID& parameterId, const juce::String& parameterName, juce::NormalisableRange<float> rangeToUse,
                        float defaultUserValue, bool wholeNumbers, ToText toText, FromText fromText)
        : RangedAudioParameter (parameterId, parameterName),
          range (std::move (rangeToUse)),
          steps (wholeNumbers ? static_cast<int> (range.end - range.start) + 1 : juce::AudioProcessor::getDefaultNumParameterSteps()),
          value (defaultUserValue),
          byDefault (convertTo0to1 (defaultUserValue)),
          textOf (std::move (toText)),
          valueOf (std::move (fromText))
    {
    }

    float getValue() const override { return convertTo0to1 (value.load (std::memory_order_relaxed)); }

    void setValue (float newValue) override
    {
        if (std::isnan (newValue))
            return;
        value.store (convertFrom0to1 (std::clamp (newValue, 0.0f, 1.0f)), std::memory_order_relaxed);
    }

    float getDefaultValue() const override { return byDefault; }
    int getNumSteps() const override { return steps; }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    // A host asks for the text of any value it likes; one that is not a number shows the current value.
    juce::String getText (float normalised, int maximumLength) const override
    {
        return textOf (convertFrom0to1 (std::isnan (normalised) ? getValue() : std::clamp (normalised, 0.0f, 1.0f)), maximumLength);
    }

    float getValueForText (const juce::String& text) const override { return convertTo0to1 (valueOf (text)); }

private:
    const juce::NormalisableRange<float> range;
    const int steps;
    std::atomic<float> value;
    const float byDefault;
    const ToText textOf;
    const FromText valueOf;
};

namespace
{
/** The range of a whole-number parameter, as the framework's integer parameters build it. */
juce::NormalisableRange<float> wholeNumberRange (int low, int high)
{
    juce::NormalisableRange<float> range { static_cast<float> (low), static_cast<float> (high),
                                           [] (float start, float end, float v) { return juce::jlimit (start, end, v * (end - start) + start); },
                                           [] (float start, float end, float v) { return juce::jlimit (0.0f, 1.0f, (v - start) / (end - start)); },
                                           [] (float start, float end, float v) { return static_cast<float> (juce::roundToInt (juce::jlimit (start, end, v))); } };
    range.interval = 1.0f;
    return range;
}
} // namespace

std::unique_ptr<juce::RangedAudioParameter> createHostParameter (const Parameter& p)
{
    const juce::ParameterID id { p.id, 1 };
    const juce::String name (p.id);

    if (p.type == Switch)
        return std::make_unique<SwitchHostParameter> (id, name, p.defaultValue != 0.0f);

    if (p.type == Integer)
    {
        const int low = static_cast<int> (p.minimum);
        const int high = static_cast<int> (p.maximum);
        const int byDefault = std::clamp (static_cast<int> (p.defaultValue), low, high);
        return std::make_unique<RangeHostParameter> (
            id, name, wholeNumberRange (low, high), static_cast<float> (byDefault), true,
            [&p] (float value, int maximumLength) -> juce::String
            {
                const auto whole = static_cast<int> (value);
                if (p.labelFunction != nullptr)
                    return juce::String (p.labelFunction (whole));
                return juce::String (p.getText (static_cast<float> (whole), maximumLength));
            },
            [&p] (const juce::String& text) { return static_cast<float> (juce::roundToInt (valueFromHostText (p, text))); });
    }

    // Defaults outside the range (a pre-delay of 8 ms on a 10..200 ms range) start at the nearest end.
    const float byDefault = std::clamp (p.defaultValue, p.minimum, p.maximum);
    return std::make_unique<RangeHostParameter> (
        id, name, rangeFor (p), byDefault, false,
        [&p] (float value, int maximumLength) { return juce::String (p.getText (value, maximumLength)); },
        [&p] (const juce::String& text) { return valueFromHostText (p, text); });
}

float hostGridValue (const Parameter& p, float value)
{
    return onHostGrid (*createHostParameter (p), value);
}

namespace
{
/** Key of the favourites text in the settings file. */
constexpr const char* favouritesKey = "favourites";

/** The type of the parameter tree, and so the root tag of every state. */
constexpr const char* stateType = "Parameters";

/** Preset names and table names are file names, of at most 255 bytes and so at most 255 characters. */
constexpr int longestFileName = 255;

/**
    The tree a restored state brings in: what the instrument knows of it, and
    nothing else. Every later save writes the tree out again, so whatever else
    a document carried (attributes and elements of other versions or other
    products, text of any size) would be saved back with it, escaped and so
    larger each time, until the reader refused the project's state.

    It holds one PARAM (id and value) per host parameter the document names,
    in the order it first names them, with the value of the last PARAM of that
    id, as the parameter tree itself would take it. A value is a number by the
    parameters' stored-value rule, held inside the range; a PARAM without a
    value means the default. Of the root it keeps the preset name and the
    parser's extra values when they are no longer than the file names they
    name, the modified mark, and the editor's page and size as numbers.

    Invalid when the state is refused: a value of a host parameter that is no
    number, or no host parameter at all, which would reset the whole sound.
*/
juce::ValueTree knownStateOf (const juce::XmlElement& state, const ParameterList& list, const std::map<juce::String, int>& indexById,
                              const std::vector<juce::String>& extraKeys)
{
    juce::ValueTree known (stateType);
    std::vector<juce::ValueTree> paramByIndex (static_cast<size_t> (list.getSlotCount()));
    for (const auto* element : state.getChildIterator())
    {
        // Tag names compare exactly: XML's names are case-sensitive, and so is the tree.
        if (element->getTagName() != "PARAM")
            continue;
        const auto id = element->getStringAttribute ("id");
        const auto found = indexById.find (id);
        if (found == indexById.end())
            continue;

        auto& param = paramByIndex[static_cast<size_t> (found->second)];
        if (! param.isValid())
        {
            param = juce::ValueTree ("PARAM");
            param.setProperty ("id", id, nullptr);
            known.appendChild (param, nullptr);
        }
        if (! element->hasAttribute ("value"))
        {
            param.removeProperty ("value", nullptr);
            continue;
        }
        const auto value = list.getParameter (found->second)->storedValue (element->getStringAttribute ("value").toStdString());
        if (! value.has_value())
            return {};
        param.setProperty ("value", *value, nullptr);
    }
    if (known.getNumChildren() == 0)
        return {};

    const auto keepText = [&state, &known] (const juce::String& name, int longest)
    {
        if (state.hasAttribute (name))
            if (const auto text = state.getStringAttribute (name); text.length() <= longest)
                known.setProperty (name, text, nullptr);
    };
    // A longer name could be no preset's; a longer reference no category folder's and file's.
    keepText ("PresetName", longestFileName);
    for (const auto& key : extraKeys)
        keepText (key, 2 * longestFileName + 1);

    if (state.hasAttribute ("HasPresetBeenModified"))
        known.setProperty ("HasPresetBeenModified", state.getBoolAttribute ("HasPresetBeenModified"), nullptr);
    for (const auto* name : { "EditorPage", "EditorWidth", "EditorHeight" })
        if (const auto number = parseStoredNumber (state.getStringAttribute (name).toStdString()))
            known.setProperty (name, *number, nullptr);
    return known;
}

/** Whether two user values of a host parameter sit on the same point of its normalised scale. */
bool sameHostValue (const juce::RangedAudioParameter& parameter, float a, float b)
{
    return std::abs (parameter.convertTo0to1 (a) - parameter.convertTo0to1 (b)) <= 1.0e-6f;
}

bool isNoteMessage (const std::uint8_t* data, int size)
{
    if (size < 1)
        return false;
    const auto status = data[0] & 0xF0;
    return status == 0x80 || status == 0x90;
}
} // namespace

PluginProcessor::PluginProcessor (const BusesProperties& buses, std::unique_ptr<DSPKernel> kernelToUse, std::unique_ptr<PresetManager> presets)
    : AudioProcessor (buses),
      kernel (std::move (kernelToUse)),
      parameters (*this, &undoManager, stateType, createParameterLayout()),
      settings (std::make_unique<SettingsFile> (getSettingsFile())),
      presetManager (std::move (presets))
{
    midiKernel = dynamic_cast<MidiKernel*> (kernel.get());
    midiClockOrigin = juce::Time::getMillisecondCounterHiRes() * 10.0;

    auto& list = kernel->getParameterList();
    hostParameterByIndex.assign (static_cast<size_t> (list.getSlotCount()), nullptr);
    for (auto* p : list.getDeclared())
    {
        const juce::String id (p->id);
        indexById.emplace (id, p->index);
        hostParameterByIndex[static_cast<size_t> (p->index)] = parameters.getParameter (id);
    }

    for (auto* p : list.getDeclared())
    {
        const juce::String id (p->id);
        parameters.addParameterListener (id, this);
        // The default as the host holds it (on its grid, inside its range), which is
        // also what every later change and every undo hands over.
        kernel->setParameterValue (p->index, parameters.getRawParameterValue (id)->load(), kernel->rampLength);
    }

    presetManager->initialise (*this, *kernel, copyCurrentState());

    // A host may build the instance on a thread of its own while the message thread runs
    // timers: the ticks, which reach the engine, the host parameters and the preset service,
    // start once all of those stand.
    ticker.startTimer (16);
}

void PluginProcessor::operator delete (PluginProcessor* processor, std::destroying_delete_t)
{
    void* const whole = dynamic_cast<void*> (processor);
    {
        const MessageThreadHold hold;
        processor->~PluginProcessor();
    }
    ::operator delete (whole);
}

PluginProcessor::~PluginProcessor()
{
    // The preset service serves no more messages or handed-over tasks (a restore's among them),
    // and keeps nothing waiting for another program's lock.
    presetManager->close();

    // Nothing may call into the engine or the preset service while they go: the timer and the
    // parameter listeners stop first. Should a host delete the instance on a thread of its own
    // while the message thread does not answer: a tick the message thread is in ends before this
    // goes on, and none starts afterwards.
    {
        const std::scoped_lock lock (tickLock);
        closing = true;
        ticker.stopTimer();
    }
    for (auto* p : kernel->getParameterList().getDeclared())
        parameters.removeParameterListener (juce::String (p->id), this);

    // Closing stores nothing: the favourites were stored as the user changed them, and the
    // settings file may hold what another instance stored since.
    presetManager.reset();
    // The engine goes last, after the host parameters whose texts it provides.
}

juce::AudioProcessorValueTreeState::ParameterLayout PluginProcessor::createParameterLayout() const
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* p : kernel->getParameterList().getDeclared())
        layout.add (createHostParameter (*p));
    return layout;
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void PluginProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto* bus = getBus (false, 0);
    const int channels = bus != nullptr ? bus->getNumberOfChannels() : 0;

    kernel->random.seedFromClock();
    kernel->channelCount = channels;
    kernel->sampleRate = static_cast<double> (static_cast<float> (sampleRate));

    const auto nyquist = static_cast<float> (kernel->sampleRate * 0.5);
    if (nyquist != kernel->nyquist)
    {
        kernel->nyquist = nyquist;
        kernel->inverseNyquist = 1.0f / nyquist;
    }

    const auto rampLength = static_cast<std::uint64_t> (std::floor (kernel->sampleRate * 0.019999999552965164));
    kernel->rampLength = rampLength;
    kernel->getParameterList().minimumRampSamples.store (rampLength);

    // The engine's work buffers become resident as far as blocks of this size reach, here
    // rather than page by page on the audio thread: this instance's own buffers only. First,
    // so that what preparing the engine touches last is still in the caches for the first
    // block; then the few buffers that preparing it may have added.
    const auto prefaultSamples = static_cast<std::uint64_t> (std::clamp (maximumExpectedSamplesPerBlock, 1, 4096));
    sampleMemory::prefault (kernel->getWorkMemory(), prefaultSamples);

    // Values set before playback apply at once rather than ramping in the first block.
    kernel->restartChangedRamps (0);
    {
        // Buffers the engine adds for the channels it now has are its own as well.
        const sampleMemory::Scope ownMemory (kernel->getWorkMemory());
        kernel->prepare();
    }
    sampleMemory::prefault (kernel->getWorkMemory(), prefaultSamples);
}

void PluginProcessor::updateTransportInfo()
{
    const auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    if (const auto bpm = position->getBpm())
        kernel->transport.tempo = *bpm;
    if (const auto ppq = position->getPpqPosition())
        kernel->transport.ppqPosition = *ppq;
    if (const auto signature = position->getTimeSignature())
    {
        kernel->transport.timeSignatureNumerator = signature->numerator;
        kernel->transport.timeSignatureDenominator = signature->denominator;
    }
    if (const auto samples = position->getTimeInSamples())
        kernel->transport.timeInSamples = static_cast<double> (*samples);
    if (const auto loop = position->getLoopPoints())
    {
        kernel->transport.loopStartPpq = loop->ppqStart;
        kernel->transport.loopEndPpq = loop->ppqEnd;
    }
    kernel->transport.isPlaying = position->getIsPlaying();
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const double now = juce::Time::getMillisecondCounterHiRes() * 10.0 - midiClockOrigin;
    if (midiKernel != nullptr)
        midiKernel->drainQueuedMidi (static_cast<std::int64_t> (now));

    updateTransportInfo();

    const int latency = kernel->getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // Walk the host's events in order, cutting the block at every note event
    // that is not at the start of the current piece: the piece before it is
    // rendered before the note is handled, so notes start on their sample.
    // Controllers and bends take effect at the start of the piece that holds them.
    const int numSamples = buffer.getNumSamples();
    const int lastSample = std::max (numSamples - 1, 0);
    int pieceStart = 0;
    for (const auto metadata : midi)
    {
        const int position = std::clamp (metadata.samplePosition, 0, lastSample);
        const auto* data = metadata.data;
        if (isNoteMessage (data, metadata.numBytes) && position != pieceStart)
        {
            renderRange (buffer, pieceStart, position);
            pieceStart = position;
        }
        const MidiEvent event { data, metadata.numBytes, position };
        handleMidiMessages (&event, 1);
    }
    renderRange (buffer, pieceStart, numSamples);

    midi.clear();
    collectOutputMidi (midi);
}

void PluginProcessor::renderRange (juce::AudioBuffer<float>& buffer, int start, int end)
{
    // One engine call renders at most 4096 samples; longer pieces go in several calls.
    while (start < end)
    {
        const int length = std::min (end - start, maxKernelSamples);
        renderAudio (buffer, static_cast<std::uint64_t> (length), static_cast<std::uint64_t> (start));
        start += length;
    }
}

void PluginProcessor::handleMidiMessages (const MidiEvent* events, int count)
{
    const double clock = juce::Time::getMillisecondCounterHiRes() * 10.0 - midiClockOrigin;
    for (int i = 0; i < count; ++i)
    {
        const auto& event = events[i];
        const auto eventTime = static_cast<std::int64_t> (event.samplePosition + clock);
        kernel->handleMidiEvent (event.data, event.size, eventTime, event.samplePosition);
    }
}

void PluginProcessor::randomiseParameters()
{
    // The tree records parameter changes as undo steps when it writes them back,
    // on its own timer. Changes still waiting are recorded first, in the step they
    // belong to, and the random patch right away, so that it is one step of its own
    // even when undo is clicked before the timer runs.
    recordParameterChanges();
    undoManager.beginNewTransaction();
    for (const auto& [parameter, value] : kernel->createRandomParameterValues())
    {
        auto* hosted = parameters.getParameter (juce::String (parameter->id));
        if (hosted == nullptr)
            continue;
        const float normalised = hosted->convertTo0to1 (value);
        if (normalised != hosted->getValue())
            hosted->setValueNotifyingHost (normalised);
    }
    recordParameterChanges();
}

void PluginProcessor::recordParameterChanges()
{
    parameters.copyState();
}

void PluginProcessor::allNotesOff()
{
    kernel->allNotesOff();
}

void PluginProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const auto found = indexById.find (parameterID);
    if (found != indexById.end())
        kernel->setParameterValue (found->second, newValue, kernel->rampLength);

    presetManager->modified.store (true);
    presetManager->headerNeedsUpdate.store (true);
}

juce::RangedAudioParameter* PluginProcessor::getHostParameter (int index) const
{
    if (index < 0 || static_cast<size_t> (index) >= hostParameterByIndex.size())
        throw std::out_of_range ("parameter index");
    return hostParameterByIndex[static_cast<size_t> (index)];
}

float PluginProcessor::getParameterValue (int index) const
{
    const auto* slot = kernel->getParameterList().getSlot (index);
    if (slot == nullptr)
        return 0.0f;
    if (const auto* value = parameters.getRawParameterValue (juce::String (slot->id)))
        return value->load();
    return 0.0f;
}

bool PluginProcessor::parameterIdMatches (const juce::String& id, int index) const
{
    const auto* slot = kernel->getParameterList().getSlot (index);
    return slot != nullptr && id == juce::String (slot->id);
}

void PluginProcessor::editorRunsMessageThreadTicks (bool editorTakesOver)
{
    editorsTicking = std::max (0, editorsTicking + (editorTakesOver ? 1 : -1));
    if (editorsTicking > 0)
        ticker.stopTimer();
    else if (! ticker.isTimerRunning())
        ticker.startTimer (16);
}

void PluginProcessor::runMessageThreadTick()
{
    const std::scoped_lock lock (tickLock);
    if (closing)
        return;
    kernel->releaseRetiredResources();

    for (const auto& [index, value] : pendingHostValues)
    {
        if (auto* parameter = getHostParameter (index))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (value)));
            parameter->endChangeGesture();
        }
    }
    pendingHostValues.clear();
}

juce::ValueTree PluginProcessor::copyCurrentState()
{
    return parameters.copyState();
}

void PluginProcessor::applyPresetState (juce::ValueTree state)
{
    // Presets and older states name values as typed (250 ms), which the host
    // parameters hold on their grid (250.683 ms). The tree stores what the host
    // holds, so that an undo back to these values leaves the tree nothing to
    // write back, which would record a new step and lose the redo.
    for (auto param : state)
    {
        auto* hosted = parameters.getParameter (param.getProperty ("id").toString());
        if (hosted == nullptr || ! param.hasProperty ("value"))
            continue;
        const float value = param.getProperty ("value");
        if (std::isfinite (value))
            param.setProperty ("value", onHostGrid (*hosted, value), nullptr);
    }

    kernel->resetRequested.store (true);
    // The tree clears the undo history too, under its own lock.
    parameters.replaceState (state);
}

void PluginProcessor::setHostValues (const juce::ValueTree& state)
{
    // As replacing the tree would: a PARAM without a value means the default, a parameter
    // the state does not name keeps its value, and only values that change are sent on.
    kernel->resetRequested.store (true);
    for (const auto& param : state)
    {
        auto* hosted = parameters.getParameter (param.getProperty ("id").toString());
        if (hosted == nullptr)
            continue;
        const float value = param.hasProperty ("value") ? static_cast<float> (param.getProperty ("value"))
                                                        : hosted->convertFrom0to1 (hosted->getDefaultValue());
        const float normalised = hosted->convertTo0to1 (value);
        if (normalised != hosted->getValue())
            hosted->setValueNotifyingHost (normalised);
    }
}

juce::ValueTree PluginProcessor::copyHostValues() const
{
    // What the tree holds once its timer has caught up, in the order the tree lists its
    // parameters (by identifier), so that a state saved here reads byte for byte as one
    // saved on the message thread.
    juce::ValueTree state (stateType);
    for (const auto& [id, index] : indexById)
    {
        if (const auto* value = parameters.getRawParameterValue (id))
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", value->load(), nullptr);
            state.appendChild (param, nullptr);
        }
    }
    return state;
}

void PluginProcessor::undo()
{
    auto& manager = *presetManager;
    const juce::ScopedLock lock (manager.getStateLock());
    // A restore that came on a host's thread ends the history before this step, not after it.
    manager.runHandedOverTasks();
    if (undoManager.canUndo())
        undoManager.undo();
}

void PluginProcessor::redo()
{
    auto& manager = *presetManager;
    const juce::ScopedLock lock (manager.getStateLock());
    manager.runHandedOverTasks();
    if (undoManager.canRedo())
        undoManager.redo();
}

namespace
{
/**
    Makes the changes, in order, to the favourites as the settings file holds them now: what
    another instance stored since stays, and changes that leave the text as it is write nothing.
    A reader of its own, so that the message thread's reads of the settings never wait for this
    one. Runs on the favourites writer's thread and needs nothing of the instance.
*/
FavouritesOutcome storeFavouritesIn (const juce::File& file, const std::vector<FavouritesChange>& changes, int patienceMilliseconds)
{
    SettingsFile writer (file, false);
    writer.setLockPatience (patienceMilliseconds);
    // A refusal says how long the earliest of the clicks waited, not only this try.
    if (! changes.empty())
        writer.setAskedAt (std::min_element (changes.begin(), changes.end(), [] (const FavouritesChange& a, const FavouritesChange& b)
                                             { return a.since < b.since; })->since);
    FavouritesOutcome outcome;
    outcome.result = writer.changeValue (favouritesKey, [&changes] (juce::String text)
    {
        for (const auto& change : changes)
            text = change.appliedTo (text);
        return text;
    });
    if (outcome.result.wasOk())
    {
        outcome.text = writer.getValue (favouritesKey);
        outcome.read = true;
        outcome.notice = writer.getNotice();
        return outcome;
    }
    // Refused: the browser shows what the file holds, when it can be read.
    outcome.busy = writer.wasBusy();
    writer.reload();
    outcome.read = ! writer.isUnreadable();
    if (outcome.read)
        outcome.text = writer.getValue (favouritesKey);
    return outcome;
}
} // namespace

FavouritesStore PluginProcessor::getFavouritesStore()
{
    const auto file = settings->getFile();
    return { file.getFullPathName(),
             [file] (const std::vector<FavouritesChange>& changes, int patienceMilliseconds)
             { return storeFavouritesIn (file, changes, patienceMilliseconds); } };
}

void PluginProcessor::loadFavourites()
{
    // Another instance may have changed them since. A file that cannot be read now holds no
    // favourites the instrument could know of: none are shown, and none are written back over
    // it unless the user changes one (the file is then kept beside).
    settings->reload();
    const auto text = settings->getValue (favouritesKey);
    if (text.isNotEmpty() || settings->isUnreadable())
        presetManager->applyFavourites (text);
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // Hosts save on threads of their own too (autosave, background project saves). The state
    // lock keeps the preset, the tables and the values of one moment together, and keeps the
    // preset list from changing under the name being copied.
    auto& manager = *presetManager;
    const juce::ScopedLock lock (manager.getStateLock());
    manager.runHandedOverTasks();

    // A preset or table whose file name holds a character XML cannot carry is not named: the
    // state would hold a reference its reader refuses, and the project would lose its sound.
    auto presetName = restoredNameInFlight.isNotEmpty() ? restoredNameInFlight : manager.getCurrentPresetName();
    if (presetName.isEmpty() || ! xmlCanCarry (presetName))
        presetName = "Default";

    // The tree and its undo history belong to the message thread: flushing the values into the
    // tree records undo steps. A host's own thread reads them from the host parameters instead.
    auto state = PresetManager::isMessageThread() ? copyCurrentState() : copyHostValues();
    manager.getParser().writeExtraState (state);
    state.setProperty ("PresetName", presetName, nullptr);
    state.setProperty ("HasPresetBeenModified", manager.modified.load(), nullptr);
    writeEditorState (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
    // The tree holds only what the instrument knows, its texts no longer than file names: a state
    // is a few dozen kilobytes at most, and one the reader would refuse is a fault here.
    jassert (destination.getSize() <= maximumDocumentBytes);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Too short, no header, a length of 0 or beyond the bytes, or a document the strict reader
    // refuses: no state. A state without a single parameter is refused too, as it would reset the
    // whole sound, and so is one with a parameter value that is no number.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto document = readXmlState (data, static_cast<std::size_t> (sizeInBytes)).root;
    if (document == nullptr || document->getTagName() != stateType)
        return;
    auto& manager = *presetManager;
    const auto known = knownStateOf (*document, kernel->getParameterList(), indexById, manager.getParser().extraKeys);
    if (! known.isValid())
        return;
    // From here on only what the instrument knows of the state is read.
    const auto xml = known.createXml();

    // A host may restore on a thread of its own. The values and the tables apply here; the tree,
    // its undo history and the preset list belong to the message thread, which the preset manager
    // hands them to, while a state saved meanwhile already names what this one restores.
    const juce::ScopedLock lock (manager.getStateLock());
    manager.runHandedOverTasks();

    const bool onMessageThread = PresetManager::isMessageThread();
    if (onMessageThread)
        applyPresetState (known);
    else
        setHostValues (known);
    manager.getParser().readExtraState (*xml);
    readEditorState (*xml);

    const bool stateModified = xml->getBoolAttribute ("HasPresetBeenModified");
    manager.modified.store (stateModified);
    manager.headerNeedsUpdate.store (true);

    // A state without a name (an earlier format) is taken as "Default", the name saved without a preset.
    const auto storedName = xml->getStringAttribute ("PresetName");
    restoredNameInFlight = (storedName.isNotEmpty() ? storedName : juce::String ("Default")).toUpperCase();
    manager.runOnMessageThread ([this, storedName, stateModified, onMessageThread]
    {
        if (! onMessageThread)
        {
            // The restored values, which the tree's timer may already have recorded as steps,
            // go into the tree now, and the history ends here as after any restore.
            recordParameterChanges();
            undoManager.clearUndoHistory();
        }
        selectRestoredPreset (storedName, stateModified);
    });
}

void PluginProcessor::selectRestoredPreset (const juce::String& storedName, bool stateModified)
{
    auto& manager = *presetManager;
    restoredNameInFlight.clear();
    manager.restoredPresetName = storedName;

    // The list shows the stored preset as current; its file is not loaded over the restored values.
    // A name the list lacks (a preset deleted since, another machine's) is still the one shown.
    const auto presetName = storedName.isNotEmpty() ? storedName : juce::String ("Default");
    if (! manager.selectPresetByName (presetName, false))
    {
        manager.currentPreset = nullptr;
        manager.pendingPreset = nullptr;
        manager.unlistedPresetName = presetName.toUpperCase();
    }

    // The header shows the state's mark, but never an unmodified preset whose values the state changed.
    if (! stateModified && manager.currentPreset != nullptr && ! matchesPreset (*manager.currentPreset))
        manager.modified.store (true);
    manager.headerNeedsUpdate.store (true);
}

bool PluginProcessor::matchesPreset (const Preset& preset)
{
    const auto data = presetManager->readPresetData (preset);
    if (! data.readable)
        return false;

    for (const auto& param : data.state)
    {
        const auto id = param.getProperty ("id").toString();
        const auto found = indexById.find (id);
        const auto* value = parameters.getRawParameterValue (id);
        if (found == indexById.end() || value == nullptr)
            continue;
        const auto* host = hostParameterByIndex[static_cast<size_t> (found->second)];
        if (host != nullptr && ! sameHostValue (*host, static_cast<float> (param.getProperty ("value")), value->load()))
            return false;
    }
    return true;
}
//==============================================================================
// The editor's page and window size travel with the project, so a reopened
// project shows the editor as it was left. Readers that do not know these
// properties ignore them; a state without them leaves the current ones.
void PluginProcessor::writeEditorState (juce::ValueTree& state) const
{
    state.setProperty ("EditorPage", editorPage.load(), nullptr);
    if (editorSizeKnown.load())
    {
        state.setProperty ("EditorWidth", static_cast<double> (editorWidth.load()), nullptr);
        state.setProperty ("EditorHeight", static_cast<double> (editorHeight.load()), nullptr);
    }
}

void PluginProcessor::readEditorState (const juce::XmlElement& xml)
{
    if (xml.hasAttribute ("EditorPage"))
    {
        const int page = xml.getIntAttribute ("EditorPage", editorPage.load());
        if (page >= 0 && page < 64)
            editorPage = page;
    }
    if (xml.hasAttribute ("EditorWidth") && xml.hasAttribute ("EditorHeight"))
    {
        // The editor brings a size outside its limits back inside them.
        const auto width = static_cast<float> (xml.getDoubleAttribute ("EditorWidth"));
        const auto height = static_cast<float> (xml.getDoubleAttribute ("EditorHeight"));
        if (std::isfinite (width) && std::isfinite (height) && width > 0.0f && height > 0.0f && width < 100000.0f && height < 100000.0f)
        {
            editorWidth = width;
            editorHeight = height;
            editorSizeKnown = true;
        }
    }
}
} // namespace kestrun
