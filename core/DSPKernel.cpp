/*
 * Holds the engine-side parameter machinery that every kernel shares: which parameters are
 * modulated, the per-voice sample buffers a modulation writes into, and how values set on any
 * thread reach the audio thread. setParameterValue() publishes a smoothed value as a ramp target,
 * and an unsmoothed one as a pending value plus a bit in an array of words. process() first drains
 * those bits through applyPendingParameterChanges(), then performs a reset request and, on
 * sub-block 0, restarts the changed ramps. setParameterList() must run once before any of this,
 * since it sizes the pending, display and flag arrays by slot count and builds the destination
 * links that publishModulationDisplay() walks.
 */
#include "core/DSPKernel.h"

#include "core/ModulationDestinations.h"
#include "dsp/DspConstants.h"
#include "dsp/NoteFrequency.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace kestrun
{
namespace
{
// Per-voice first, then the global effects' parameters.
constexpr const char* perVoiceModulated[] = {
    "VibratoSpeed", "VibratoAmount", "UnisonDetune", "UnisonStereo", "FmWaveform", "FmCoarse", "FmAmount",
    "Osc1WavetablePosition", "Osc1WavetableFold", "Osc1Octave", "Osc1Tune", "Osc1Fine", "Osc1Gain",
    "Osc2WavetablePosition", "Osc2WavetableFold", "Osc2Octave", "Osc2Tune", "Osc2Fine", "Osc2Gain",
    "Osc3Waveform", "Osc3Octave", "Osc3Gain", "NoiseLowPass", "NoiseHighPass", "NoiseGain",
    "WaveshaperDrive", "WaveshaperBlend", "WaveshaperStrength", "BitCrusherDepth", "BitCrusherRate",
    "HighPassFilterFrequency", "HighPassFilterResonance", "LowPassFilterFrequency", "LowPassFilterResonance",
    "HighPassFilterKeyboard", "HighPassFilterEnvelope", "LowPassFilterKeyboard", "LowPassFilterEnvelope",
    "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease", "FilterAttack", "FilterDecay", "FilterSustain", "FilterRelease",
    "Lfo1FreeRate", "Lfo1SyncRate", "Lfo1TimeOffset", "Lfo1TimeShape", "Lfo1Smooth", "Lfo1Amount1", "Lfo1Amount2",
    "Lfo2FreeRate", "Lfo2SyncRate", "Lfo2TimeOffset", "Lfo2TimeShape", "Lfo2Smooth", "Lfo2Amount1", "Lfo2Amount2",
    "Envelope1Attack", "Envelope1Decay", "Envelope1Sustain", "Envelope1Release", "Envelope1Amount1", "Envelope1Amount2",
    "Lfo3FreeRate", "Lfo3SyncRate", "Lfo3TimeOffset", "Lfo3TimeShape", "Lfo3Smooth", "Lfo3Amount1", "Lfo3Amount2",
    "Lfo4FreeRate", "Lfo4SyncRate", "Lfo4TimeOffset", "Lfo4TimeShape", "Lfo4Smooth", "Lfo4Amount1", "Lfo4Amount2",
    "Envelope2Attack", "Envelope2Decay", "Envelope2Sustain", "Envelope2Release", "Envelope2Amount1", "Envelope2Amount2",
    "SequencerAmount1", "SequencerAmount2"
};

// Parameters of the global effects; they are resolved with perVoice false, so each gets a single
// buffer rather than one per voice.
constexpr const char* globalModulated[] = {
    "CompressorLowFrequency", "CompressorHighFrequency", "CompressorLowOutput", "CompressorMidOutput",
    "CompressorHighOutput", "CompressorOutputGain", "DelayLowPass", "DelayHighPass", "DelayStereo", "DelayFreeTime",
    "DelaySyncTime", "DelayFeedback", "DelayMix", "ReverbPreDelay", "ReverbLowCut", "ReverbLength", "ReverbColor",
    "ReverbMix", "ReverbRoomSize", "ReverbModulationRate", "ReverbModulationAmount"
};

// std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; used to pick a list
// entry from a user value.
int roundHalfAway (float value) { return static_cast<int> (std::round (value)); }
} // namespace

// Looks each identifier up by name and keeps only those the list has, so a list lacking some of
// them still yields a valid, shorter result in table order.
std::vector<ModulatedParameterEntry> resolveModulatedParameters (const ParameterList& list)
{
    std::vector<ModulatedParameterEntry> result;
    // A generic lambda lets the two arrays of different lengths share one loop.
    const auto addAll = [&] (const auto& ids, bool perVoice)
    {
        for (const char* id : ids)
            if (const auto* parameter = list.findById (id))
                result.push_back ({ parameter->index, perVoice });
    };
    // Per-voice names are added first, so every per-voice entry precedes every global one in the
    // result.
    addAll (perVoiceModulated, true);
    addAll (globalModulated, false);
    return result;
}

//==============================================================================
ParameterBufferList::ParameterBufferList (std::uint64_t voices)
    : voiceCount (std::max<std::uint64_t> (voices, 1))
{
}

// Appends one entry at a time until index fits: with size 3 and index 5, three entries are added.
// A negative index appends nothing.
void ParameterBufferList::ensureSize (int index)
{
    while (index >= size())
        entries.push_back (std::make_unique<Entry>());
}

// Rebuilds the voice buffers from scratch, so calling it again leaves fresh buffers and fresh copy
// marks.
void ParameterBufferList::makeModulated (int index, bool perVoice)
{
    ensureSize (index);
    auto& entry = *entries[static_cast<size_t> (index)];
    entry.modulated = true;
    entry.voiceCount = perVoice ? voiceCount : 1;
    entry.voiceBuffers.clear();
    for (std::uint64_t v = 0; v < entry.voiceCount; ++v)
        entry.voiceBuffers.emplace_back();
    // The array is value-initialised, so every mark starts at 0. That never equals block, which
    // starts at 1 and only grows, so each voice copies on first use.
    entry.copiedInBlock.reset (new std::uint64_t[entry.voiceCount]());
}

ParameterBufferList::Entry* ParameterBufferList::getEntry (int index) noexcept
{
    if (index < 0 || index >= size())
        return nullptr;
    return entries[static_cast<size_t> (index)].get();
}

const ParameterBufferList::Entry* ParameterBufferList::getEntry (int index) const noexcept
{
    if (index < 0 || index >= size())
        return nullptr;
    return entries[static_cast<size_t> (index)].get();
}

// Null for an unknown index. For an unmodulated entry it returns the shared pointer cast to
// writable, which may itself be null.
float* ParameterBufferList::getWritableBuffer (std::uint64_t voice, int index)
{
    auto* entry = getEntry (index);
    if (entry == nullptr)
        return nullptr;

    if (! entry->modulated || entry->voiceBuffers.empty())
        return const_cast<float*> (entry->shared);

    // A voice number past the entry's voices falls back to voice 0; for a global entry with one
    // buffer this is every voice but 0.
    const auto v = voice < entry->voiceCount ? voice : 0;
    float* own = entry->voiceBuffers[v].data();
    // Only the first call in a block copies. Later calls in the same block return the already
    // modified copy, so modulations from several sources add up.
    if (entry->copiedInBlock[v] != block)
    {
        // An unsmoothed parameter has no shared buffer: its voice buffer is used as the voice left it.
        if (entry->shared != nullptr)
            vec::copy (entry->shared, own, static_cast<vec::Length> (std::min (blockLength, maxBlockSamples)));
        // Marked even when nothing was copied, so getBuffer returns the voice's own buffer for the
        // rest of the block.
        entry->copiedInBlock[v] = block;
    }
    return own;
}

// Invalidates every voice's copy at once by moving the counter instead of touching each entry's
// marks.
void ParameterBufferList::clearCopied()
{
    ++block;
}

//==============================================================================
/** This kernel's links from the entries of one destination table to its own parameters. */
struct DSPKernel::DestinationLinks
{
    // Compared by address to find these links again for a table.
    const ModulationDestinationTable* table = nullptr;
    // One element per table entry, in the same order; null where the mapped name has no parameter
    // in this list.
    std::vector<Parameter*> parameters;
};

// Captures the arena of the memory scope active during construction.
DSPKernel::DSPKernel() : workMemory (sampleMemory::Scope::current())
{
    // Only randomiserRandom is seeded here.
    randomiserRandom.seedFromClock();
}
DSPKernel::~DSPKernel() = default;

// The base keeps every candidate unchanged.
float DSPKernel::adjustRandomValue (const std::map<int, float>&, int, float candidate)
{
    return candidate;
}

std::vector<std::pair<Parameter*, float>> DSPKernel::createRandomParameterValues()
{
    // The reset is requested first, so the next block starts from cleared effect state whatever
    // values the caller then applies.
    resetRequested.store (true);
    const auto exclusions = parameterList->getRandomisationExclusions();
    std::map<int, float> chosen;
    std::vector<std::pair<Parameter*, float>> result;

    // Values are drawn in declaration order, so the chosen map passed to adjustRandomValue holds
    // exactly the earlier, non-excluded parameters.
    for (auto* p : parameterList->getDeclared())
    {
        if (std::find (exclusions.begin(), exclusions.end(), p->index) != exclusions.end())
            continue;
        float candidate = 0.0f;
        if (p->type == Switch)
        {
            // A switch is on when the draw exceeds 500.
            candidate = randomiserRandom.nextBelow (1000) > 500 ? 1.0f : 0.0f;
        }
        else
        {
            const float c = randomiserRandom.nextUnit();
            // The normalised draw is mapped through the parameter's own fromNormalised curve into
            // user units.
            candidate = convertFromNormalised (p->fromNormalised, p->minimum, p->maximum, c);
            // Integer parameters are rounded after mapping, so the value lands on a whole step.
            if (p->type == Integer)
                candidate = std::round (candidate);
        }
        const float value = adjustRandomValue (chosen, p->index, candidate);
        // Records the adjusted value, not the candidate, so later adjustments see what will
        // actually be applied.
        chosen[p->index] = value;
        result.emplace_back (p, value);
    }
    return result;
}

// Identity by default: destination names are taken as parameter identifiers.
std::string DSPKernel::mapDestinationName (const std::string& name) const
{
    return name;
}

void DSPKernel::handleMidiEvent (const std::uint8_t*, int, std::int64_t, std::int64_t)
{
}

// Order matters. Unsmoothed changes are applied before a reset, so reset() sees the new values.
// Ramps restart only on sub-block 0, so a block split into several sub-blocks restarts them once.
void DSPKernel::process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock)
{
    applyPendingParameterChanges();

    // The relaxed load skips the atomic exchange in the common case; the exchange ensures only one
    // block performs a given request.
    if (resetRequested.load (std::memory_order_relaxed) && resetRequested.exchange (false))
        reset (numSamples, startSample);

    if (subBlock == 0)
        restartChangedRamps (rampLength);
}

// Each ramp decides for itself whether a target was published since it last started; unchanged
// ramps keep running.
void DSPKernel::restartChangedRamps (std::uint64_t rampSamples)
{
    for (auto* ramp : ramps)
        ramp->restartIfChanged (rampSamples);
}

void DSPKernel::setParameterValue (int index, float x, std::uint64_t rampSamples)
{
    // dynamic_cast filters out slots that are not value-carrying parameters.
    auto* p = dynamic_cast<Parameter*> (parameterList->getSlot (index));
    if (p == nullptr)
        return; // display-only slots carry no value

    // Whatever sends the value (a host, a test, a tool), the engine only ever sees a number inside
    // the range: what follows rounds choices and switches to whole numbers.
    if (std::isnan (x))
        return;
    // min and max let a range declared high to low still clamp: with minimum 10 and maximum 0, x
    // is held in 0..10.
    x = std::clamp (x, std::min (p->minimum, p->maximum), std::max (p->minimum, p->maximum));

    auto& binding = p->value;
    // Bounds in internal units; scale may flip their order, hence the min and max below.
    const float low = p->minimum * p->scale;
    const float high = p->maximum * p->scale;

    if (! p->isSmoothed())
    {
        float v = std::clamp (x * p->scale, std::min (low, high), std::max (low, high));
        // With a ramp, the value is published with a zero-sample ramp so it jumps; without one it
        // goes straight into the atomic.
        if (binding.ramp != nullptr)
            binding.ramp->publishTarget (v, 0, binding.isInteger);
        else
            binding.value.store (v, std::memory_order_relaxed);

        // The engine's own state follows at the audio thread's next block. The
        // value is stored before the bit, so whoever takes the bit sees it.
        const auto slot = static_cast<size_t> (index);
        // Several changes before the next block set the same bit once and leave only the last x,
        // so parameterValueChanged gets one call with the latest value.
        pendingValues[slot].store (x, std::memory_order_relaxed);
        // Slot 70, for example, sets bit 6 of word 1.
        pendingChanges[slot / 64].fetch_or (std::uint64_t { 1 } << (slot % 64), std::memory_order_release);
        return;
    }

    // The ramp is never shorter than rampLength: rampSamples 0 with rampLength 64 ramps over 64
    // samples.
    const auto ramp = static_cast<std::uint64_t> (std::max (static_cast<double> (rampSamples), static_cast<double> (rampLength)));
    float target;
    if (p->values.empty())
    {
        // A pitch-smoothed frequency ramps in note numbers, with its bounds converted the same
        // way, so a sweep moves evenly in pitch.
        if (p->type == Frequency && ! p->hasFlag (ParameterFlags::LinearFrequency))
            target = std::clamp (frequencyToMidiNote (x), frequencyToMidiNote (p->minimum), frequencyToMidiNote (p->maximum));
        else
            target = std::clamp (x * p->scale, std::min (low, high), std::max (low, high));
    }
    else
    {
        // The raw user value is kept for getParameterValue, which returns it instead of the list
        // entry.
        p->lastListValue.store (std::clamp (x, 0.0f, p->maximum), std::memory_order_relaxed);
        // x 2.5 picks index 3, and a negative x picks index 0; the index never exceeds maximum.
        const int i = std::min (static_cast<int> (p->maximum), std::max (0, roundHalfAway (x)));
        // The ramp target is the list entry itself, not its index.
        target = p->values.at (static_cast<size_t> (i));
    }

    binding.ramp->publishTarget (target, ramp, binding.isInteger);
}

void DSPKernel::applyPendingParameterChanges()
{
    for (size_t word = 0; word < pendingChanges.size(); ++word)
    {
        // A plain load first: a word without waiting changes skips the locked exchange.
        if (pendingChanges[word].load (std::memory_order_relaxed) == 0)
            continue;
        // Acquire pairs with the release fetch_or in setParameterValue, so the pendingValues
        // stores are visible. The exchange clears the word, so a change set afterwards waits for
        // the next call.
        auto bits = pendingChanges[word].exchange (0, std::memory_order_acquire);
        while (bits != 0)
        {
            // countr_zero finds the lowest set bit, so slots come in ascending order: bits 0b1010
            // in word 1 give slots 65, then 67.
            const auto slot = word * 64 + static_cast<size_t> (std::countr_zero (bits));
            // Clears the lowest set bit.
            bits &= bits - 1;

            const int index = static_cast<int> (slot);
            const float x = pendingValues[slot].load (std::memory_order_relaxed);
            const auto* p = parameterList->getParameter (index);
            // A sync-rate parameter is reported as its tempo ratio, numerator over denominator,
            // taken from the ramp target or stored value instead of the pending user value.
            if (const auto* syncRate = dynamic_cast<const SyncRateParameter*> (p))
            {
                const auto& binding = p->value;
                const auto rate = syncRate->rateAt (binding.ramp != nullptr ? binding.ramp->getTarget() : binding.value.load());
                parameterValueChanged (index, static_cast<float> (rate.numerator) / static_cast<float> (rate.denominator));
            }
            else
            {
                parameterValueChanged (index, x);
            }
        }
    }
}

bool DSPKernel::hasPendingParameterChanges() const noexcept
{
    // Relaxed loads give a snapshot that can miss a change made at the same moment.
    return std::any_of (pendingChanges.begin(), pendingChanges.end(),
                        [] (const auto& word) { return word.load (std::memory_order_relaxed) != 0; });
}

float DSPKernel::getParameterValue (int index) const
{
    const auto* p = dynamic_cast<const Parameter*> (parameterList->getSlot (index));
    if (p == nullptr)
        return 0.0f;

    // List parameters return the raw user value kept by setParameterValue.
    if (! p->values.empty())
        return p->lastListValue.load (std::memory_order_relaxed);

    // Reads the ramp target, not its current value, so it returns what was set even while a ramp
    // is still moving.
    const float last = p->value.ramp != nullptr ? p->value.ramp->getTarget() : p->value.value.load (std::memory_order_relaxed);
    // Reverses the note-number mapping for pitch-smoothed frequencies; everything else just
    // divides out the scale.
    if (p->isSmoothed() && p->type == Frequency && ! p->hasFlag (ParameterFlags::LinearFrequency))
        return midiNoteToFrequency (last);
    return last / p->scale;
}

void DSPKernel::setParameterList (std::unique_ptr<ParameterList> list)
{
    // Ignored once a list is attached or when null, so the arrays sized here never change under a
    // running kernel.
    if (parameterListAttached || list == nullptr)
        return;

    parameterList = std::move (list);
    const auto slotCount = static_cast<size_t> (parameterList->getSlotCount());

    // Atomics cannot be copied, so the arrays are allocated and each element is stored explicitly.
    pendingValues.reset (new std::atomic<float>[slotCount]);
    for (size_t i = 0; i < slotCount; ++i)
        pendingValues[i].store (0.0f);
    // One bit per slot, rounded up to whole words: 130 slots need 3 words.
    pendingChanges = std::vector<std::atomic<std::uint64_t>> ((slotCount + 63) / 64);

    liveValues.resize (slotCount);
    modulationFlags.reset (new std::atomic<bool>[slotCount]);
    for (size_t i = 0; i < slotCount; ++i)
    {
        modulationFlags[i].store (false);
        const auto* slot = parameterList->getSlot (static_cast<int> (i));
        // Only slots with display floats get an array; the rest stay null, and getLiveValues
        // returns null for them.
        if (slot != nullptr && slot->displaySlotCount > 0)
        {
            const auto count = static_cast<size_t> (slot->displaySlotCount);
            liveValues[i].reset (new std::atomic<float>[count]);
            for (size_t k = 0; k < count; ++k)
                liveValues[i][k].store (0.0f);
        }
    }

    // Link every destination table this list uses to this kernel's own
    // parameters; the shared tables themselves stay untouched.
    for (auto* parameter : parameterList->getDeclared())
    {
        const auto* table = parameter->destinations;
        if (table == nullptr)
            continue;
        // A table shared by several choosers is linked only once, found by address.
        auto known = std::find_if (destinationLinks.begin(), destinationLinks.end(),
                                   [table] (const auto& links) { return links->table == table; });
        if (known == destinationLinks.end())
        {
            auto links = std::make_unique<DestinationLinks>();
            links->table = table;
            for (const auto& entry : table->entries)
                links->parameters.push_back (parameterList->findById (mapDestinationName (entry.name)));
            destinationLinks.push_back (std::move (links));
            // The links just pushed are the last element.
            known = destinationLinks.end() - 1;
        }
        // Every parameter that carries a table is recorded as a destination choice.
        destinationChoices.emplace_back (parameter, known->get());
    }

    for (auto* parameter : parameterList->getDeclared())
        if (parameter->value.ramp != nullptr)
            ramps.push_back (parameter->value.ramp.get());

    parameterListAttached = true;
}

// A linear search over this kernel's links. An out-of-range entry, or a table this list never
// used, gives null.
Parameter* DSPKernel::getDestinationParameter (const ModulationDestinationTable& table, int entry) const
{
    for (const auto& links : destinationLinks)
        if (links->table == &table)
            return entry >= 0 && static_cast<size_t> (entry) < links->parameters.size() ? links->parameters[static_cast<size_t> (entry)]
                                                                                         : nullptr;
    return nullptr;
}

std::atomic<float>* DSPKernel::getLiveValues (int index) const noexcept
{
    if (index < 0 || static_cast<size_t> (index) >= liveValues.size())
        return nullptr;
    return liveValues[static_cast<size_t> (index)].get();
}

bool DSPKernel::isModulated (int index) const noexcept
{
    // Bounds are checked against liveValues, which has one element per slot, like modulationFlags.
    if (index < 0 || static_cast<size_t> (index) >= liveValues.size())
        return false;
    return modulationFlags[static_cast<size_t> (index)].load (std::memory_order_relaxed);
}

void DSPKernel::publishModulationDisplay (ParameterBufferList& buffers, const std::vector<ModulatedParameterEntry>& list)
{
    // Returns before touching any flag, so flags keep their last values while nothing displays
    // them.
    if (! displayEnabled.load (std::memory_order_relaxed))
        return;

    for (const auto& entry : list)
    {
        const int index = static_cast<int> (entry.index);
        auto* slot = getLiveValues (index);
        const auto* p = slot != nullptr ? parameterList->getParameter (index) : nullptr;
        if (p == nullptr)
            continue;

        // Resets each listed parameter's flag to its AlwaysModulated state; the choice loop below
        // then sets the currently routed targets again.
        modulationFlags[static_cast<size_t> (index)].store (p->hasFlag (ParameterFlags::AlwaysModulated), std::memory_order_relaxed);

        // Per-voice parameters show the display voice, and global ones show voice 0.
        const float* buffer = buffers.getBuffer (entry.perVoice ? buffers.displayVoice : 0, index);
        // Without a buffer, it shows the ramp's current value or the stored value.
        float first = buffer != nullptr ? buffer[0]
                                        : (p->value.ramp != nullptr ? p->value.ramp->getCurrentValue() : p->value.value.load());
        // A cutoff smoothed in pitch runs as note numbers: the display shows hertz.
        if (p->isSmoothed() && p->type == Frequency && ! p->hasFlag (ParameterFlags::LinearFrequency))
            first = midiNoteToFrequency (first);

        // List parameters show the index nearest the value; others divide out the scale and clamp
        // to the user range.
        float shown = p->values.empty() ? std::clamp (first / p->scale, p->minimum, p->maximum) : p->nearestValueIndex (first, 0.0f);
        // Shown normalised unless the parameter asks for user units.
        if (! p->hasFlag (ParameterFlags::DisplayInUnits))
            shown = convertToNormalised (p->toNormalised, p->minimum, p->maximum, shown);
        slot[0].store (shown, std::memory_order_relaxed);
    }

    // A parameter that a destination choice currently selects is marked as modulated.
    for (const auto& [chooser, links] : destinationChoices)
    {
        // The chooser's user value is truncated to an index; a choice out of range marks nothing.
        const int choice = static_cast<int> (getParameterValue (chooser->index));
        if (choice < 0 || static_cast<size_t> (choice) >= links->parameters.size())
            continue;
        if (const auto* target = links->parameters[static_cast<size_t> (choice)])
            modulationFlags[static_cast<size_t> (target->index)].store (true, std::memory_order_relaxed);
    }
}
} // namespace kestrun
