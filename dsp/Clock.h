#pragma once

#include "dsp/ProcessBlock.h"
#include "dsp/RandomGenerator.h"

#include <cmath>
#include <cstdint>

namespace kestrun
{
/** The tempo assumed wherever a host reports none (0, negative or not a number). */
inline constexpr double fallbackTempo = 120.0;

/** bpm when it is a positive finite tempo, else fallbackTempo: no step length ever divides by 0. */
inline double usableTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : fallbackTempo;
}

/**
    Produces trigger samples at a musical step rate.

    Free mode (sync false): a step every freeStepMs milliseconds; with swing
    the steps alternate between (1 + swing) and (1 - swing) times that length,
    long first. The first sample after construction (or restart()) is a step.

    Sync mode (sync true): locked to the host position. The beat is divided
    into `resolution` ticks and a step begins every resolution / stepsPerBeat
    ticks (shifted by tickOffset). A step fires at the first sample at or past
    its tick, odd steps later by swing × the step length (never past 95 % of
    the step), and only while the host plays. The owner writes tempo,
    beatPosition (host position in beats at the host block's first sample)
    and playing before each call.

    Every step start passes a probability test before it writes 1: it
    succeeds when round (probability × 10) >= a draw below 1001, so
    probability 100 always fires and probability 0 still fires about once in
    1001 steps.

    Audio thread only; allocates nothing.
*/
class Clock : public ProcessBlock
{
public:
    /**
        Clears triggers[0..numSamples) and writes 1 at every step start that
        passes the probability test. offset is this call's first sample within
        the host block (sync mode moves the position on by that much first).
    */
    void process (float* triggers, std::uint64_t numSamples, std::uint64_t offset) noexcept;

    /** Free mode begins a new (long) step at the next sample. Sync mode is not affected. */
    void restart() noexcept;

    /** The generator for the probability test; null uses the clock's own. Not owned. */
    void setRandomGenerator (RandomGenerator* generator) noexcept { random = generator; }

    bool sync = true;
    double swing = 0.0;          ///< 0..1
    double probability = 100.0;  ///< percent
    double stepsPerBeat = 4.0;
    std::int32_t resolution = 96;  ///< ticks per beat
    float freeStepMs = 250.0f;
    std::int32_t tickOffset = 0;   ///< tick within a step at which the step begins
    double tempo = 120.0;
    double beatPosition = 0.0;
    bool playing = false;

    /** Last tick seen in sync mode; -1 lets the tick under the next sample fire. */
    std::int64_t lastTick = -1;
    /** Samples into the current step in free mode. */
    std::int32_t counter = 0;
    /** Free mode: in the short step of a swung pair. Sync mode: a step waits for its swing delay. */
    bool pending = false;

private:
    void processFree (float* triggers, std::uint64_t numSamples) noexcept;
    void processSynced (float* triggers, std::uint64_t numSamples, std::uint64_t offset) noexcept;
    float probabilityTest() noexcept;
    RandomGenerator& randomSource() noexcept { return random != nullptr ? *random : ownRandom; }

    RandomGenerator* random = nullptr;
    RandomGenerator ownRandom;
};
} // namespace kestrun
