/*
 * Drives the clocks of the arpeggiator and per-voice sequencer stages from the host transport, and
 * carries parameter changes made on other threads over to the audio thread. SyncStage keeps the
 * clock in step with the tempo, beat position and play state. Each derived stage maps a parameter
 * index to a type code, stores the value in an atomic and sets a pending bit or flag. The audio
 * thread copies the pending values into the arpeggiator or sequencer at its next setTransport or
 * process call. process then sets the step rate, runs the clock into the trigger buffer and, for
 * the arpeggiator, runs the arpeggiator over those triggers.
 */
#include "engine/SyncStages.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
/** The nearest integer (halves away from zero); a value that is not finite counts as 0. */
int roundToInt (float value) noexcept
{
    // Halves round away from zero and the clamp keeps lround inside int: 3.5 gives 4, -2.5 gives
    // -3, 1e12 gives 1000000000.
    if (! std::isfinite (value))
        return 0;
    return static_cast<int> (std::lround (std::clamp (value, -1.0e9f, 1.0e9f)));
}

constexpr unsigned bitFor (int type) noexcept
{
    // The type codes in use run from 0 to 7, so each one has its own bit in an unsigned mask.
    return 1u << static_cast<unsigned> (type);
}
} // namespace

//==============================================================================
SyncStage::SyncStage() = default;
SyncStage::~SyncStage() = default;

void SyncStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    clock.prepare (1, newSampleRate);
}

void SyncStage::setTransport (const Transport& transport, bool isPlaying)
{
    // The clock's previous state is read before it is overwritten below, so a stopped-to-playing
    // edge is seen once.
    const bool wasPlaying = clock.playing;
    playing = isPlaying;
    tempo = transport.tempo;
    if (! wasPlaying && isPlaying)
        clock.lastTick = -1;

    clock.tempo = tempo;
    clock.beatPosition = transport.ppqPosition;
    clock.playing = isPlaying;
    if (! isPlaying)
        clock.pending = false;
}

void SyncStage::setRandomGenerator (RandomGenerator* generator) noexcept
{
    clock.setRandomGenerator (generator);
}

void SyncStage::setParameterTypes (std::span<const std::pair<int, int>> entries)
{
    // The whole map is replaced; when an index repeats, the last entry's type wins.
    parameterTypes.clear();
    for (const auto& [index, type] : entries)
        parameterTypes[index] = type;
}

int SyncStage::typeOf (int index) const
{
    const auto it = parameterTypes.find (index);
    return it != parameterTypes.end() ? it->second : -1;
}

//==============================================================================
ArpStage::ArpStage()
    : arpeggiator (TarvenDSP::instrumentArpeggiatorModes())
{
    setParameterTypes (instrumentParameterTypes);
}

void ArpStage::prepare (double newSampleRate)
{
    SyncStage::prepare (newSampleRate);
    arpeggiator.prepare (1, newSampleRate);
}

void ArpStage::setTransport (const Transport& transport, bool isPlaying)
{
    // Pending settings are taken over before the transport values, so a pattern rebuild happens
    // before this block's tempo is set.
    applyPendingSettings();
    SyncStage::setTransport (transport, isPlaying);
    arpeggiator.tempo = tempo;
}

void ArpStage::setRandomGenerator (RandomGenerator* generator) noexcept
{
    SyncStage::setRandomGenerator (generator);
    arpeggiator.setRandomGenerator (generator);
}

void ArpStage::parameterValueChanged (int index, float value)
{
    // An index missing from the map gives -1, which falls to the default case and leaves nothing
    // pending.
    const int type = typeOf (index);
    const int rounded = roundToInt (value);
    switch (type)
    {
        case syncModeType:
            syncMode.store (rounded, std::memory_order_relaxed);
            return; // read directly every block
        case gateType:
            // The gate arrives in percent and is kept as a fraction of at least 0.01: 50 gives
            // 0.5, while 0 or a negative value gives 0.01.
            requestedGate.store (std::max (static_cast<double> (value) / 100.0, 0.01), std::memory_order_relaxed);
            break;
        case playModeType:
            requestedPlayMode.store (rounded, std::memory_order_relaxed);
            break;
        case octaveRangeType:
            requestedOctaveRange.store (rounded, std::memory_order_relaxed);
            break;
        case repeatType:
            requestedRepeat.store (rounded, std::memory_order_relaxed);
            break;
        case chordModeType:
            // Switch settings count as on when the value rounds to non-zero: 0.4 is off and 0.5 is
            // on.
            requestedChordMode.store (rounded != 0, std::memory_order_relaxed);
            break;
        case reverseType:
            requestedReverse.store (rounded != 0, std::memory_order_relaxed);
            break;
        case pendulumType:
            requestedPendulum.store (rounded != 0, std::memory_order_relaxed);
            break;
        default:
            return;
    }
    // Publishes the value stored above to the audio thread's acquire.
    pendingTypes.fetch_or (bitFor (type), std::memory_order_release);
}

void ArpStage::applyPendingSettings()
{
    // A plain load first: most blocks find nothing waiting and skip the locked exchange.
    if (pendingTypes.load (std::memory_order_relaxed) == 0)
        return;
    // exchange takes every waiting bit at once; a value stored after this point sets its bit again
    // and is applied in the next block.
    const unsigned pending = pendingTypes.exchange (0, std::memory_order_acquire);
    if (pending == 0)
        return;

    auto& arp = arpeggiator;
    bool rebuild = false;
    // take copies one value only if its bit is set; rebuild turns true only when a pattern-shaping
    // setting really differs, so a gate change or a resent play mode leaves the pattern as it is.
    const auto take = [&] (auto& field, const auto& requested, int type, bool shapesPattern)
    {
        if ((pending & bitFor (type)) == 0)
            return;
        const auto value = requested.load (std::memory_order_relaxed);
        rebuild = rebuild || (shapesPattern && field != value);
        field = value;
    };

    take (arp.gate, requestedGate, gateType, false);
    take (arp.playMode, requestedPlayMode, playModeType, true);
    take (arp.octaveRange, requestedOctaveRange, octaveRangeType, true);
    take (arp.repeat, requestedRepeat, repeatType, false);
    take (arp.chordMode, requestedChordMode, chordModeType, true);
    take (arp.forceReverse, requestedReverse, reverseType, true);
    take (arp.forcePendulum, requestedPendulum, pendulumType, true);

    // The pattern is rebuilt at most once, after every setting is in place.
    if (rebuild)
        arp.rebuildPattern();
}

void ArpStage::process (std::uint64_t numSamples, std::uint64_t offset, float syncRate, float freeRateMs)
{
    applyPendingSettings();
    // Capping the count keeps the clock from writing more samples than a SampleBuffer holds.
    numSamples = std::min (numSamples, SampleBuffer::capacity());

    // The rate is a fraction of a bar of four beats.
    const double rate = std::isfinite (syncRate) && syncRate > 0.0f ? static_cast<double> (syncRate) : 1.0;
    const double stepsPerBeat = 0.25 / rate;
    // With syncRate 1/16 and usableTempo at 120: stepsPerBeat is 0.25 / 0.0625 = 4, and the step
    // is 500 × 4 × 0.0625 = 125 ms.
    const double tempoStepMs = 60.0 / usableTempo (tempo) * 1000.0 * 4.0 * rate;

    double stepMs = freeRateMs;
    bool locked = false;
    // Any mode other than 1 or 2 counts as free and keeps freeRateMs.
    switch (syncMode.load (std::memory_order_relaxed))
    {
        case 1:
            stepMs = tempoStepMs;
            break;
        case 2:
            stepMs = tempoStepMs;
            locked = playing;
            break;
        default:
            break;
    }

    // The clock and the arpeggiator get the same rate and sync settings, so their step timing
    // agrees.
    clock.stepsPerBeat = stepsPerBeat;
    arpeggiator.stepsPerBeat = stepsPerBeat;
    clock.freeStepMs = static_cast<float> (stepMs);
    arpeggiator.freeStepMs = static_cast<float> (stepMs);
    clock.sync = locked;
    arpeggiator.syncToTempo = locked;

    // The clock runs even while the arpeggiator is off, so its timing carries on; only the
    // arpeggiator is skipped.
    clock.process (triggers.data(), numSamples, offset);
    if (enabled.load (std::memory_order_relaxed))
        arpeggiator.processBlock (triggers.data(), numSamples);
}

void ArpStage::restart() noexcept
{
    // Both restart together, so the pattern begins afresh at the clock's restarted step.
    clock.restart();
    arpeggiator.restartPattern();
}

//==============================================================================
SequencerStage::SequencerStage() = default;

void SequencerStage::prepare (double newSampleRate)
{
    SyncStage::prepare (newSampleRate);
    sequencer.prepare (1, newSampleRate);
}

void SequencerStage::setTransport (const Transport& transport, bool isPlaying)
{
    applyPendingSettings();
    SyncStage::setTransport (transport, isPlaying);
    sequencer.tempo = tempo;
    sequencer.beatTime = transport.ppqPosition;
    // The host position only holds at the host block's start, so it is stored here and applied at
    // the next process call, shifted by that call's offset.
    hostBeatPosition = transport.ppqPosition;
    positionPending = true;
}

void SequencerStage::setRandomGenerator (RandomGenerator* generator) noexcept
{
    SyncStage::setRandomGenerator (generator);
    sequencer.setRandomGenerator (generator);
}

void SequencerStage::parameterValueChanged (int index, float value)
{
    const int type = typeOf (index);
    switch (type)
    {
        case enabledType:
            enabled.store (roundToInt (value) != 0, std::memory_order_relaxed);
            return; // read directly every block
        case randomnessType:
            // Randomness is stored as it arrives, without rounding.
            requestedRandomness.store (value, std::memory_order_relaxed);
            break;
        case stepCountType:
            // Rounded and then clamped: 0 gives 1, and any value above maxSteps gives maxSteps.
            requestedStepCount.store (std::clamp (roundToInt (value), 1, Sequencer::maxSteps), std::memory_order_relaxed);
            break;
        default:
            return;
    }
    pendingTypes.fetch_or (bitFor (type), std::memory_order_release);
}

void SequencerStage::applyPendingSettings()
{
    if (pendingTypes.load (std::memory_order_relaxed) == 0)
        return;
    const unsigned pending = pendingTypes.exchange (0, std::memory_order_acquire);
    // Only settings whose bits were set are copied; the others keep the sequencer's current
    // values.
    if ((pending & bitFor (randomnessType)) != 0)
        sequencer.randomness = requestedRandomness.load (std::memory_order_relaxed);
    if ((pending & bitFor (stepCountType)) != 0)
        sequencer.stepCount = requestedStepCount.load (std::memory_order_relaxed);
}

void SequencerStage::process (float* out, std::uint64_t numSamples, std::uint64_t offset, const float* stepsPerBeat)
{
    applyPendingSettings();
    numSamples = std::min (numSamples, SampleBuffer::capacity());
    // out may be null, in which case there is nothing to clear.
    if (out != nullptr)
        vec::zero (out, toVectorLength (numSamples));

    // The transport gives the position at the host block's start; a later
    // sub-block starts offset samples on.
    if (positionPending)
    {
        // At 120 bpm and 48 kHz, with usableTempo returning 120, an offset of 480 samples gives
        // 480 × 120 / 60 / 48000 = 0.02 beats past the host position.
        sequencer.beatTime = hostBeatPosition + static_cast<double> (offset) * usableTempo (sequencer.tempo) / 60.0 / sampleRate;
        positionPending = false;
    }

    // When disabled, out stays cleared and the clock does not run, but the position above has
    // still been moved.
    if (! isEnabled())
        return;

    // Only the first sample of stepsPerBeat is read, so the rate holds for the whole call.
    const double x = stepsPerBeat != nullptr ? static_cast<double> (stepsPerBeat[0]) : 4.0;
    clock.stepsPerBeat = x;
    sequencer.stepsPerBeat = x;
    clock.process (triggers.data(), numSamples, offset);
    // This is written on every enabled block; a mode change also sets it directly in
    // applyPendingSettings.
    sequencer.syncToPosition = synced;
}

//==============================================================================
CurveSequencerStage::CurveSequencerStage()
{
    setParameterTypes (voiceParameterTypes);
    // A step at 0.5 leaves its destinations alone; 0 and 1 swing the full amount down and up.
    sequencer.bipolar = true;
    // depth is filled to its full capacity once here.
    vec::fill (1.0f, depth.data(), toVectorLength (SampleBuffer::capacity()));
    // The atomic copies start from the sequencer's own steps, so copying every step after a single
    // setter call leaves the other steps as they were.
    for (std::size_t k = 0; k < stepValues.size(); ++k)
    {
        stepValues[k].store (sequencer.steps[k].value, std::memory_order_relaxed);
        stepKinds[k].store (sequencer.steps[k].kind, std::memory_order_relaxed);
    }
}

void CurveSequencerStage::prepare (double newSampleRate)
{
    SequencerStage::prepare (newSampleRate);
    // The cross-fade is truncated to whole samples: 48 at 48 kHz and 44 at 44.1 kHz.
    sequencer.fadeSamples = static_cast<std::int32_t> (newSampleRate * 0.001);
}

bool CurveSequencerStage::setStepValue (int step, float value)
{
    if (step < 0 || step >= static_cast<int> (stepValues.size()))
        return false;
    stepValues[static_cast<std::size_t> (step)].store (value, std::memory_order_relaxed);
    // The release store pairs with the acquire exchange in applyPendingSettings, so the audio
    // thread sees any step value stored before the flag.
    stepsPending.store (true, std::memory_order_release);
    return true;
}

bool CurveSequencerStage::setStepCurve (int step, int kind)
{
    if (step < 0 || step >= static_cast<int> (stepKinds.size()))
        return false;
    stepKinds[static_cast<std::size_t> (step)].store (kind, std::memory_order_relaxed);
    stepsPending.store (true, std::memory_order_release);
    return true;
}

void CurveSequencerStage::setMotionMode (int mode, bool loop)
{
    requestedMode.store (mode, std::memory_order_relaxed);
    requestedLoop.store (loop, std::memory_order_relaxed);
    motionPending.store (true, std::memory_order_release);
}

void CurveSequencerStage::applyPendingSettings()
{
    SequencerStage::applyPendingSettings();

    // One flag covers every step, so all steps are copied whenever any one of them changed.
    if (stepsPending.load (std::memory_order_relaxed) && stepsPending.exchange (false, std::memory_order_acquire))
        for (std::size_t k = 0; k < stepValues.size(); ++k)
        {
            sequencer.steps[k].value = stepValues[k].load (std::memory_order_relaxed);
            sequencer.steps[k].kind = stepKinds[k].load (std::memory_order_relaxed);
        }

    if (motionPending.load (std::memory_order_relaxed) && motionPending.exchange (false, std::memory_order_acquire))
    {
        const int mode = requestedMode.load (std::memory_order_relaxed);
        const bool loop = requestedLoop.load (std::memory_order_relaxed);

        motionMode = mode;
        // synced mirrors mode 1 so that process can keep writing it into syncToPosition each
        // block.
        synced = mode == 1;
        sequencer.syncToPosition = mode == 1;
        sequencer.freeRunning = mode == 0;
        sequencer.advanceOnAnyTrigger = mode != 3;
        sequencer.useSharedPosition = mode == 2 || mode == 4;
        // Only mode 3 uses the loop setting; every other mode loops.
        sequencer.loop = mode == 3 ? loop : true;
        // The sequence restarts on every mode request, even if the mode is unchanged.
        sequencer.restart();
    }
}
} // namespace kestrun
