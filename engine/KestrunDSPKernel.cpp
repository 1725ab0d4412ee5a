/*
 * Runs the instrument on the audio thread, block by block. Each block it applies pending parameter
 * changes and voice modes, runs the MIDI base, and fills the ramped parameter buffers. It then
 * clocks the arpeggiator, whose notes replace the held notes as the voices' source while it is on.
 * Next it takes the newest published wavetables, renders and sums the voices into the host
 * channels, and runs the effects and output gain. Any block that is not finite is replaced by
 * silence. Held notes and expression changes reach the synth through the MIDI hooks below.
 * Wavetables and their previews are published and rebuilt on the message thread under tableLock;
 * the audio thread only acquires a table at the start of each block.
 */
#include "engine/KestrunDSPKernel.h"

#include "core/KestrunParameterList.h"
#include "dsp/VectorMath.h"
#include "engine/VoiceControls.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
// Indices of the parameters the kernel handles itself rather than forwarding, and of the live
// feedback slots it writes.
enum : int
{
    polyModeIndex = 2,
    arpeggiatorStateIndex = 16,
    osc1FoldIndex = 26,
    osc2FoldIndex = 33,
    modWheelCurveIndex = 252,
    pressureCurveIndex = 253,
    slideCurveIndex = 254,
    slideModeIndex = 255,
    noteOnVelocityCurveIndex = 256,
    noteOffVelocityCurveIndex = 257,
    modWheelFeedback = 259,
    pressureFeedback = 260,
    slideFeedback = 261,
    noteOnVelocityFeedback = 262,
    noteOffVelocityFeedback = 263,
    keyboardFeedback = 264
};

// Frames per preview; each frame holds previewPoints values.
constexpr std::uint64_t maxPreviewFrames = 256;

vec::Length length (std::uint64_t n) { return static_cast<vec::Length> (n); }
} // namespace

WavetableSlot::WavetableSlot()
    : preview (new float[maxPreviewFrames * static_cast<std::uint64_t> (previewPoints)]())
{
}

KestrunDSPKernel::KestrunDSPKernel()
{
    for (auto& slot : wavetableSlots)
        slot = std::make_unique<WavetableSlot>();
    // Capacity is fixed here. process() and noteOnReceived() push only while there is room, so the
    // audio thread never reallocates, and surplus serials within a block are dropped.
    newNotes.reserve (1024);

    arpStage = std::make_unique<ArpStage>();
    // The arpeggiator stage and the poly synth draw from the kernel's one generator.
    arpStage->setRandomGenerator (&random);

    setParameterList (std::make_unique<KestrunParameterList>());
    polySynth = std::make_unique<KestrunPolySynth> (parameterBuffers, getParameterList());
    polySynth->setRandomGenerator (&random);
    // Starts monophonic; parameterValueChanged at polyModeIndex switches the mode.
    polySynth->setPolyphonic (false);
    effects = std::make_unique<FXChain> (parameterBuffers);

    // Per-voice (or global) buffers for every parameter the engine modulates, in index order.
    modulatedParameters = resolveModulatedParameters (getParameterList());
    // Sorted into ascending index order, with the indices compared as unsigned values.
    std::sort (modulatedParameters.begin(), modulatedParameters.end(),
               [] (const auto& a, const auto& b) { return static_cast<std::uint64_t> (a.index) < static_cast<std::uint64_t> (b.index); });
    parameterBuffers.ensureSize (getParameterList().getSlotCount() - 1);
    for (const auto& entry : modulatedParameters)
        parameterBuffers.makeModulated (static_cast<int> (entry.index), entry.perVoice);
    // Each declared parameter that has a ramp is paired with its buffer entry;
    // fillParameterBuffers() later points that entry at the ramp's output.
    for (auto* parameter : getParameterList().getDeclared())
        if (parameter->value.ramp != nullptr)
            rampedBuffers.emplace_back (parameter->value.ramp.get(), parameterBuffers.getEntry (parameter->index));

    // The shaper that warps the preview read positions by the fold in rebuildWavetablePreview().
    previewShaper.type = 9;
    previewShaper.positivePolarity = true;

    if (! defaultsApplied)
    {
        // Every declared parameter is set to its default.
        for (auto* parameter : getParameterList().getDeclared())
            setParameterValue (parameter->index, parameter->defaultValue, rampLength);
        // Defaults apply at once rather than ramping or waiting for the first block.
        restartChangedRamps (0);
        applyPendingParameterChanges();
        defaultsApplied = true;
    }
}

KestrunDSPKernel::~KestrunDSPKernel() = default;

void KestrunDSPKernel::prepare()
{
    // Preparing the effects silences them: a reset asked for before (a preset
    // load) is done, and the first block does not clear their memory again.
    resetRequested.store (false);
    // With MIDI on, notes held before preparing are dropped.
    if (isMidiEnabled())
        clearNotes();
    arpStage->prepare (sampleRate);
    polySynth->prepare (2, sampleRate);
    effects->prepare (channelCount, sampleRate);
    // The compressor writes its band levels into the CompressorView live values.
    effects->getCompressor().setLevelsOutput (getLiveValues (ParameterIndex::CompressorView));
    outputGain.prepare (1, sampleRate);
    previewShaper.prepare (1, sampleRate);
    // Until this is set, notesChanged() ignores note changes.
    prepared = true;

    // Settings changed before playback reach the voices and effects here, where no
    // block runs, rather than in the first block.
    applyPendingParameterChanges();
    polySynth->applyPendingModes();
}

void KestrunDSPKernel::reset (std::uint64_t, std::uint64_t)
{
    // The voices keep sounding; the effects' tails stop.
    polySynth->reset();
    effects->reset();
}

void KestrunDSPKernel::fillParameterBuffers (std::uint64_t n)
{
    parameterBuffers.blockLength = n;
    // Each ramp advances by n samples, and its entry shares the ramp's own buffer rather than a
    // copy.
    for (const auto& [ramp, entry] : rampedBuffers)
    {
        bool changed = false;
        const float* buffer = ramp->fillBuffer (n, changed);
        if (entry != nullptr)
            entry->shared = buffer;
    }
    // Voices copy the smoothed values again and add this block's modulation to the copies.
    parameterBuffers.clearCopied();
}

void KestrunDSPKernel::process (std::uint64_t n, std::uint64_t start, int subBlock)
{
    // Parameter changes made since the last block, on this thread, before
    // anything of this block runs.
    applyPendingParameterChanges();
    // Once per block and before any note is assigned, so that the notes of this
    // block and the voices' rendering see the same poly/mono and retrigger modes.
    polySynth->applyPendingModes();

    // Reset request, ramp restarts, output clearing and the note hooks.
    MidiKernel::process (n, start, subBlock);
    // An empty block renders nothing, yet the parameter changes and the MIDI handling above have
    // already happened.
    if (n == 0)
        return;

    polySynth->setTransport (transport, start);
    arpStage->setTransport (transport, transport.isPlaying);
    effects->setTempo (transport.tempo);

    fillParameterBuffers (n);

    // The arpeggiator's clock; when the arpeggiator plays, its notes drive the voices.
    const float* syncRate = parameterBuffers.getBuffer (0, 18);
    const float* freeRate = parameterBuffers.getBuffer (0, 19);
    arpStage->process (n, start, syncRate != nullptr ? syncRate[0] : 1.0f, freeRate != nullptr ? freeRate[0] : 250.0f);
    if (arpStage->enabled.load (std::memory_order_relaxed))
    {
        auto& output = arpStage->arpeggiator.output;
        for (const auto& entry : output.getNotes())
        {
            // An entry's tag is its sample offset in the block; each entry with a nonzero velocity
            // and an offset inside the block marks a note start there.
            if (entry.velocity != 0 && entry.tag >= 0 && static_cast<std::uint64_t> (entry.tag) < n)
                noteStarts[static_cast<std::uint64_t> (entry.tag)] = 1.0f;
            // Serials only grow, so comparing against lastNoteSerial records each note-on once,
            // even when the output keeps entries across blocks.
            if (entry.serial > lastNoteSerial && newNotes.size() < newNotes.capacity())
            {
                newNotes.push_back (entry.serial);
                lastNoteSerial = entry.serial;
            }
        }
        polySynth->allocateVoices (output);
    }

    // The tables the voices read this block; a newly published one is taken here.
    for (auto& slot : wavetableSlots)
        slot->current = slot->table.acquire();
    polySynth->setWavetables (wavetableSlots[0]->current, wavetableSlots[1]->current);

    polySynth->displayShown = displayEnabled.load (std::memory_order_relaxed);
    polySynth->render (n);

    // Entries stay null for channels beyond channelScratch or with no host pointer, and every
    // later stage skips null entries.
    std::fill (channelScratch.begin(), channelScratch.end(), nullptr);
    for (int c = 0; c < std::min (channelCount, static_cast<int> (channelScratch.size())); ++c)
    {
        float* channel = channelPointers != nullptr ? channelPointers[c] : nullptr;
        channelScratch[static_cast<size_t> (c)] = channel != nullptr ? channel + start : nullptr;
        if (channel == nullptr)
            continue;
        // Writing starts at the sub-block's start offset within the host buffer.
        float* out = channel + start;
        vec::zero (out, length (n));
        for (int v = 0; v < polySynth->getVoiceCount(); ++v)
        {
            auto& voice = polySynth->getVoice (v);
            if (! voice.active)
                continue;
            // Each active voice renders one channel into the shared voiceOutput scratch, which is
            // then added to the sum.
            voice.renderChannel (polySynth->voiceOutput.data(), n, c);
            vec::add (out, polySynth->voiceOutput.data(), out, length (n));
        }
        vec::multiplyConstant (out, polySynth->voiceSumGain, out, length (n));
    }

    effects->process (channelScratch.data(), n);

    // Without a volume buffer the gain gets a constant 0.
    const float* volume = parameterBuffers.getBuffer (0, ParameterIndex::OutputVolume);
    for (auto* out : channelScratch)
        if (out != nullptr)
            outputGain.process (out, n, GainParameters { volume != nullptr ? ParameterInput::fromBuffer (volume) : ParameterInput::constant (0.0f) });

    // Whatever went wrong upstream, the host receives finite samples; the effects,
    // whose tails would carry a bad number on, start again from silence.
    bool finite = true;
    // One non-finite sample in any channel silences every channel of the block.
    for (const auto* out : channelScratch)
        finite = finite && (out == nullptr || vec::allFinite (out, length (n)));
    if (! finite)
    {
        for (auto* out : channelScratch)
            if (out != nullptr)
                vec::zero (out, length (n));
        // Only the effects are reset; the voices keep running.
        effects->reset();
    }

    // newNotes and noteStarts hold only this block's starts; zeroing n samples covers every index
    // set above and the index 0 set by noteOnReceived().
    newNotes.clear();
    vec::zero (noteStarts.data(), length (n));

    if (displayEnabled.load (std::memory_order_relaxed))
        publishDisplay (n);
}

void KestrunDSPKernel::publishDisplay (std::uint64_t n)
{
    publishModulationDisplay (parameterBuffers, modulatedParameters);

    // Output level per channel, 0..100.
    if (auto* peak = getLiveValues (ParameterIndex::Peak))
        for (int c = 0; c < static_cast<int> (channelScratch.size()); ++c)
            if (channelScratch[static_cast<size_t> (c)] != nullptr)
            {
                peakMeter.process (channelScratch[static_cast<size_t> (c)], n, c);
                peak[c].store (peakMeter.getLevel (c), std::memory_order_relaxed);
            }

    // Wavetable previews follow the fold the display voice hears; the message thread builds them.
    const auto displayVoice = polySynth->getDisplayVoice() != nullptr ? polySynth->getDisplayVoice()->getVoiceIndex() : 0;
    for (int s = 0; s < 2; ++s)
    {
        const float* fold = parameterBuffers.getBuffer (displayVoice, s == 0 ? osc1FoldIndex : osc2FoldIndex);
        // The message thread reads displayFold when rebuilding previews, so a preview follows the
        // fold the display voice hears.
        wavetableSlots[static_cast<size_t> (s)]->displayFold.store (fold != nullptr ? fold[0] : 0.0f, std::memory_order_relaxed);
    }

    // LFO meters.
    static constexpr int lfoMeters[4] = { 118, 132, 155, 169 };
    // Each of the four LFO states' meters is copied to its own live slot.
    for (size_t k = 0; k < 4; ++k)
        if (auto* slot = getLiveValues (lfoMeters[k]))
            slot[0].store (polySynth->lfoStates[k].meter.load (std::memory_order_relaxed), std::memory_order_relaxed);

    // Performance feedback.
    const auto publish = [this] (int index, float value)
    {
        if (auto* slot = getLiveValues (index))
            slot[0].store (value, std::memory_order_relaxed);
    };
    publish (modWheelFeedback, modWheel);
    const auto* voice = polySynth->getDisplayVoice();
    publish (noteOnVelocityFeedback, voice != nullptr ? voice->getNoteOnVelocity()[0] : 0.0f);
    publish (slideFeedback, voice != nullptr ? voice->getSlide()[0] : 0.0f);
    publish (pressureFeedback, voice != nullptr ? voice->getPressure()[0] : 0.0f);
    publish (noteOffVelocityFeedback, voice != nullptr ? voice->getReleaseVelocity()[0] : 0.0f);
    const auto* kestrunVoice = voice != nullptr ? &polySynth->getKestrunVoice (static_cast<int> (voice->getVoiceIndex())) : nullptr;
    publish (keyboardFeedback, kestrunVoice != nullptr ? kestrunVoice->getKeyboard() : 0.0f);

    // The sequencer the display follows: the display voice's own in the note-driven modes, else voice 0's.
    const bool ownSequences = polySynth->sequencerMotionMode.load (std::memory_order_relaxed) >= 2;
    // kestrunVoice is non-null only when voice is, so voice can be dereferenced here.
    auto& sequencerVoice = ownSequences && kestrunVoice != nullptr ? polySynth->getKestrunVoice (static_cast<int> (voice->getVoiceIndex()))
                                                                   : polySynth->getKestrunVoice (0);
    if (auto* slot = getLiveValues (ParameterIndex::SequencerFeedback))
    {
        slot[0].store (static_cast<float> (sequencerVoice.sequencerStage.sequencer.displayPosition()), std::memory_order_relaxed);
        // n - 1 is the block's last sample; it is valid because process() returns early when n is
        // 0.
        slot[1].store (sequencerVoice.sequencerOutput[n - 1], std::memory_order_relaxed);
    }
}

void KestrunDSPKernel::updateWavetablePreview (WavetableSlot& slot, float fold, bool force)
{
    // Message thread: the lock keeps the rebuild from overlapping loadWavetable() and
    // releaseRetiredResources().
    const std::scoped_lock lock (tableLock);
    rebuildWavetablePreview (slot, fold, force);
}

void KestrunDSPKernel::rebuildWavetablePreview (WavetableSlot& slot, float fold, bool force)
{
    const WavetableData* table = slot.table.latestPublished();
    // Records which table the preview was built from; releaseRetiredResources() forces a rebuild
    // when the published table differs.
    slot.previewTable = table;
    // A forced rebuild refreshes the frame count and flags a change even when the fold is
    // unchanged.
    if (force)
    {
        slot.frameCount = table != nullptr ? static_cast<int> (table->frameCount()) : 0;
        slot.previewChanged.store (true);
    }
    // Same fold and no force: the existing preview stands.
    if (fold == slot.lastFold && ! force)
        return;
    slot.lastFold = fold;

    float* positions = previewPositions.data();
    // Positions run in steps of 0.0025 before warping: point 100 is 0.25 and point 200 is 0.5.
    for (int i = 0; i < WavetableSlot::previewPoints; ++i)
        positions[i] = static_cast<float> (i) * 0.0025f;
    WaveshaperParameters warp;
    warp.amount = ParameterInput::constant (fold);
    previewShaper.process (positions, WavetableSlot::previewPoints, 0, warp);
    // Scaled from 0..1 to sample positions within a 2048-sample frame.
    vec::multiplyConstant (positions, 2048.0f, positions, WavetableSlot::previewPoints);

    // Without a table the fold is still recorded, and previewChanged is set only when force set it
    // above.
    if (table == nullptr)
        return;
    const auto frames = std::min<std::uint64_t> (static_cast<std::uint64_t> (std::max (slot.frameCount, 0)), table->frameCount());
    for (std::uint64_t f = 0; f < frames; ++f)
        interpolateTable (positions, table->frame (f), 2048, slot.preview.get() + f * WavetableSlot::previewPoints,
                          WavetableSlot::previewPoints);
    slot.previewChanged.store (true);
}

bool KestrunDSPKernel::loadWavetable (int slotIndex, const float* samples, std::uint64_t sampleCount, int libraryIndex,
                                      const WavetableEntry* entry, bool withPreview)
{
    auto table = WavetableData::create (samples, sampleCount);
    // Sample data that create() rejects leaves the slot unchanged and returns false.
    if (table == nullptr)
        return false;
    auto& slot = getWavetableSlot (slotIndex);
    // The table is built before the lock, so the lock is held only while publishing and rebuilding
    // the preview.
    const std::scoped_lock lock (tableLock);
    // The audio thread picks up the new table at its next block.
    slot.table.publish (std::move (table));
    if (withPreview)
        rebuildWavetablePreview (slot, slot.displayFold.load (std::memory_order_relaxed), true);
    else
        slot.previewTable = nullptr; // the message thread's next releaseRetiredResources rebuilds it
    slot.entry.store (entry);
    slot.tableIndex.store (libraryIndex);
    // The entry, the library index and this flag tell the message thread that the slot's table
    // changed.
    slot.tableChanged.store (true);
    return true;
}

void KestrunDSPKernel::releaseRetiredResources()
{
    const std::scoped_lock lock (tableLock);
    for (auto& slot : wavetableSlots)
    {
        slot->table.collectRetired();
        if (displayEnabled.load (std::memory_order_relaxed))
            rebuildWavetablePreview (*slot, slot->displayFold.load (std::memory_order_relaxed),
                                     slot->table.latestPublished() != slot->previewTable);
    }
}

//==============================================================================
void KestrunDSPKernel::noteOnReceived (std::int64_t eventTime)
{
    // While the arpeggiator plays, note starts come from its output in process() instead.
    if (arpStage->enabled.load (std::memory_order_relaxed))
        return;
    // Several note-ons at one moment start one piece of the block together.
    if (eventTime != lastEventTime)
    {
        // Marks a start at the first sample of the block.
        noteStarts[0] = 1.0f;
        lastEventTime = eventTime;
    }
    // The newest held note is last, and its serial is recorded as this block's new note.
    const auto held = notes.getNotes();
    if (! held.empty() && newNotes.size() < newNotes.capacity())
    {
        newNotes.push_back (held.back().serial);
        lastNoteSerial = held.back().serial;
    }
}

void KestrunDSPKernel::releaseVelocitiesChanged()
{
    // The curve reshapes the targets; pitch bend below uses a curve of 0.
    polySynth->channelExpression.setTargets (ChannelExpression::releaseVelocity, releaseVelocity.data(), noteOffVelocityCurve.load());
}

void KestrunDSPKernel::pitchBendChanged()
{
    // Published only when the target actually changes.
    if (pitchBend != polySynth->pitchBend.getTarget())
        polySynth->pitchBend.publishTarget (pitchBend);
}

void KestrunDSPKernel::channelPitchBendChanged()
{
    polySynth->channelExpression.setTargets (ChannelExpression::pitchBend, channelPitchBend.data(), 0.0f);
}

void KestrunDSPKernel::slideChanged()
{
    polySynth->channelExpression.setTargets (ChannelExpression::slide, slide.data(), slideCurve.load());
}

void KestrunDSPKernel::pressureChanged()
{
    polySynth->channelExpression.setTargets (ChannelExpression::pressure, pressure.data(), pressureCurve.load());
}

void KestrunDSPKernel::modWheelChanged()
{
    // The curve is applied before the comparison, so a change that leaves the curved value the
    // same publishes nothing.
    const float v = responseCurve (modWheel, modWheelCurve.load());
    if (v != polySynth->modWheel.getTarget())
        polySynth->modWheel.publishTarget (v);
}

void KestrunDSPKernel::controller113Changed()
{
    // Controllers 113 and 114 drive the X and Y axes unless MIDI controllers are switched off.
    if (! midiControllersOff.load())
        setParameterValue (ParameterIndex::XAxis, controller113Value, rampLength);
}

void KestrunDSPKernel::controller114Changed()
{
    if (! midiControllersOff.load())
        setParameterValue (ParameterIndex::YAxis, controller114Value, rampLength);
}

void KestrunDSPKernel::notesChanged()
{
    // Note changes before prepare() are ignored.
    if (! prepared)
        return;

    NotesState* source = &notes;
    if (arpStage->enabled.load (std::memory_order_relaxed))
    {
        auto& arpeggiator = arpStage->arpeggiator;
        // The input is set before every rebuild, so the pattern always reads the current held
        // notes.
        arpeggiator.input = &notes;
        arpeggiator.rebuildPattern();
        if (firstNoteAfterSilence && ! notes.isEmpty())
        {
            // A new phrase: the pattern, its clock and the Arp Reset sequences start afresh.
            polySynth->restartPhraseSequences();
            arpStage->restart();
            firstNoteAfterSilence = false;
        }
        // The voices then follow the arpeggiator's output instead of the held notes.
        source = &arpeggiator.output;
    }
    polySynth->allocateVoices (*source);
    // Once every note is released, the next note starts a new phrase.
    if (notes.isEmpty())
        firstNoteAfterSilence = true;
}

float KestrunDSPKernel::adjustRandomValue (const std::map<int, float>&, int index, float candidate)
{
    // The randomiser's own generator; the switch shapes the value for chosen indices, and every
    // other index keeps the randomiser's candidate.
    auto& dice = randomiserRandom;
    const auto unit = [&dice] { return dice.nextUnit(); };
    const auto between = [&dice] (float a, float b) { return dice.nextUnit() * (b - a) + a; };
    const auto oneIn = [&dice] (int n) { return dice.nextBelow (n) == 0; };
    const auto curve = [] (float x, float t) { return responseCurve (x, t); };

    switch (index)
    {
        case 0: return -6.0f;                                                      // OutputVolume
        case 2: return oneIn (3) ? 0.0f : 1.0f;                                    // PolyMode
        case 4: return oneIn (3) ? between (0, 200) : 0.0f;                        // Glide
        case 7: return oneIn (2) ? 0.0f : between (0, 30);                         // VibratoAmount
        case 9: return oneIn (2) ? candidate : 1.0f;                               // UnisonVoiceCount
        case 10: return between (5, 50);                                           // UnisonDetune
        case 13: return curve (unit(), 0.8f);                                      // FmWaveform
        case 14: return oneIn (2) ? static_cast<float> (dice.nextBelow (5) + 1) : 2.0f; // FmCoarse
        case 16: return oneIn (8) ? 1.0f : 0.0f;                                   // ArpeggiatorState
        case 21: return between (50, 100);                                         // ArpeggiatorGate
        case 22:
        // Cubing favours small values: u below 0.5 gives 0, u = 0.5 gives 4 · 0.125 = 0.5, which
        // rounds to 1, and only u near 1 reaches 4.
        case 23: { const float u = unit(); return std::round (u * u * u * 4.0f); }  // octaves, repeat
        case 26:
        case 33: return oneIn (4) ? candidate : 0.0f;                              // wavetable folds
        case 27:
        case 34:
        // nextBelow (5) minus 2, so the range is centred on 0.
        case 39: return static_cast<float> (dice.nextBelow (5) - 2);             // octaves
        case 28:
        case 35:
        {
            const int k = dice.nextBelow (15);                                   // tunes: a fifth, a fourth down, or none
            return k == 0 ? 7.0f : (k == 1 ? -5.0f : 0.0f);
        }
        case 29:
        case 36: return oneIn (3) ? curve ((unit() - 0.5f) * 2.0f, 0.75f) * 50.0f : 0.0f; // fine tunes
        case 30: return curve (unit(), -0.95f) * 90.0f - 90.0f;                    // oscillator and noise gains
        case 37: return curve (unit(), -0.4f) * 90.0f - 90.0f;
        case 38: return curve (unit(), 0.7f);
        case 40: return curve (unit(), -0.6f) * 90.0f - 90.0f;
        case 43: return curve (unit(), 0.5f) * 90.0f - 90.0f;
        case 44: return oneIn (3) ? curve (unit(), 0.7f) * 2000.0f + 20.0f : between (0, 15); // AmpAttack
        case 47: return curve (unit(), 0.85f) * 5000.0f;                           // AmpRelease
        case 50: return between (-5, 10);                                          // WaveshaperDrive
        case 56: return curve (unit(), -0.9f) * 16.0f;                             // BitCrusherDepth
        case 57: return curve (unit(), -0.8f) * 100.0f;                            // BitCrusherRate
        case 58: return oneIn (5) ? candidate : 0.0f;                              // BitCrusherState
        case 62: return 10.0f - unit() * 50.0f;                                    // HighPassFilterEnvelope
        // u = 0.5 gives 0.125 · 20000 + 1500 = 4000.
        case 63: { const float u = unit(); return u * u * u * 20000.0f + 1500.0f; } // LowPassFilterFrequency
        case 64: { const float u = unit(); return u * u * u * 500.0f + 20.0f; }    // HighPassFilterFrequency
        case 65:
        case 66: return between (-10, 3);                                          // resonances
        case 68: return unit() * 50.0f - 10.0f;                                    // LowPassFilterEnvelope
        case 75: return std::clamp (candidate, 20.0f, 1000.0f);                    // compressor crossovers
        case 76: return std::clamp (candidate, 1500.0f, 20000.0f);
        case 78:
        case 81:
        case 84: return between (-30, -10);                                        // compressor thresholds
        case 79:
        case 82:
        case 85: return between (-50, -30);
        case 80:
        case 83:
        case 86: return between (-3, 3);                                           // band outputs
        case 87: return between (0, 2);                                            // CompressorAttack
        case 89: return between (-5, 0);                                           // CompressorOutputGain
        case 99:
        case 105: return curve (unit(), 0.8f) * 50.0f;                             // delay and reverb mix
        case 117:
        case 131:
        case 154:
        case 168: return oneIn (3) ? curve (unit(), 0.8f) * 200.0f : 0.0f;         // LFO smoothing
        case 119: case 121: case 133: case 135: case 142: case 144:
        case 156: case 158: case 170: case 172: case 179: case 181:
        {
            // Mostly no routing; otherwise often a wavetable position.
            const int k = dice.nextBelow (8);
            // k of 0 or 1 picks a fixed destination, otherwise the candidate; then only one draw
            // in three keeps any routing.
            const float destination = k == 0 ? 11.0f : (k == 1 ? 19.0f : candidate);
            return oneIn (3) ? destination : 0.0f;
        }
        case 12:
        case 55:
        case 116:
        case 130:
        case 153:
        case 167: return oneIn (3) ? candidate : 0.0f;                             // FM, drive, LFO shapes
        case 183: return oneIn (3) ? 1.0f : 0.0f;                                  // SequencerState
        // For nextBelow (4) of 0 to 3 this is 2, 4, 8 or 16.
        case 184: return static_cast<float> (1 << (dice.nextBelow (4) + 1));     // SequencerLength
        case 190: return oneIn (6) ? candidate : 0.0f;                             // SequencerRandomness
        default: return candidate;
    }
}

void KestrunDSPKernel::parameterValueChanged (int index, float value)
{
    // Audio thread, at the start of a block (see DSPKernel::applyPendingParameterChanges), with the
    // values setParameterValue held in range; a stray call with anything else changes nothing.
    if (! std::isfinite (value))
        return;
    // Switches use the rounded value: 0.6 turns a switch on and 0.4 turns it off.
    const int r = static_cast<int> (std::round (value));
    switch (index)
    {
        case polyModeIndex:
            polySynth->setPolyphonic (r != 0);
            // Marks the notes as changed, since both switches change how held notes reach the
            // voices (poly or mono, or through the arpeggiator in notesChanged).
            notesHaveChanged = true;
            break;
        case arpeggiatorStateIndex:
            arpStage->enabled.store (r != 0);
            notesHaveChanged = true;
            break;
        // A new curve reshapes the current values at once.
        case modWheelCurveIndex:
            modWheelCurve.store (value);
            modWheelChanged();
            break;
        case pressureCurveIndex:
            pressureCurve.store (value);
            pressureChanged();
            break;
        case slideCurveIndex:
            slideCurve.store (value);
            slideChanged();
            break;
        case slideModeIndex:
            slideMode.store (r != 0);
            slideChanged();
            break;
        case noteOnVelocityCurveIndex:
            noteOnVelocityCurve.store (value);
            // Only stored; unlike the other curves, nothing is reshaped at once.
            break;
        case noteOffVelocityCurveIndex:
            noteOffVelocityCurve.store (value);
            releaseVelocitiesChanged();
            break;
        default:
            // All three receive every other index, each taking what it uses.
            polySynth->parameterValueChanged (index, value);
            arpStage->parameterValueChanged (index, value);
            effects->parameterValueChanged (index, value);
            break;
    }
}
} // namespace kestrun
