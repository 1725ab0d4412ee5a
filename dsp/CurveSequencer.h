#pragma once

#include "dsp/ProcessBlock.h"
#include "dsp/RandomGenerator.h"

#include <array>
#include <cstdint>

namespace kestrun
{
/**
    A plain step sequencer: on each trigger it moves to a step (by the host
    position, or one step on after triggersPerStep triggers) and holds that
    step's value plus a random offset of up to ±randomness percent until the
    next trigger. The instrument renders the CurveSequencer built on it.

    The owner writes tempo and beatTime from the host transport, stepsPerBeat,
    stepCount and the step values. Audio thread only; allocates nothing.
*/
class Sequencer : public ProcessBlock
{
public:
    static constexpr int maxSteps = 16;

    /**
        out[i] = the held step value. beatTime first moves on by offset samples
        (the call's start within the host block), then by one sample's worth of
        beats per sample. triggers may be null (no triggers).
    */
    virtual void process (const float* triggers, float* out, std::uint64_t numSamples, std::uint64_t offset) noexcept;

    /** Back to startStep with no value, no random offset and no counted triggers. */
    virtual void restart() noexcept;

    /** The generator for the random offsets; null uses the sequencer's own. Not owned. */
    void setRandomGenerator (RandomGenerator* generator) noexcept { random = generator; }

    /** stepCount held to 1..maxSteps. */
    int activeStepCount() const noexcept;

    std::int32_t startStep = -1;   ///< where restart() returns to (-1: before the first step)
    bool syncToPosition = true;    ///< the step follows the host position
    float randomness = 0.0f;       ///< percent (plain sequencer)
    std::int32_t triggersPerStep = 1;
    std::array<float, maxSteps> values {};
    double stepsPerBeat = 4.0;
    std::int32_t currentStep = -1;
    std::int32_t stepCount = maxSteps;
    double beatTime = 0.0;         ///< running time in beats
    double tempo = 120.0;          ///< BPM
    std::int32_t triggerCount = 0;
    float currentValue = 0.0f;
    float randomOffset = 0.0f;

protected:
    /** Beats per sample at the current tempo (a tempo the host did not give counts as 120). */
    double beatsPerSample() const noexcept;
    RandomGenerator& randomSource() noexcept { return random != nullptr ? *random : ownRandom; }

private:
    RandomGenerator* random = nullptr;
    RandomGenerator ownRandom;
};

/** One step of the curve sequencer: its level and how it moves on to the next step. */
struct CurveStep
{
    enum Kind : std::int32_t
    {
        hold = 0,  ///< flat at the value
        line = 1,  ///< straight to the next step's value (to 1 when the next step is `down`)
        up = 2,    ///< straight from the value to 1
        down = 3,  ///< straight from 1 to the value
        curve = 4  ///< as `line`, eased with a half cosine
        // any other kind: straight from the value to 0
    };

    float value = 0.0f;  ///< 0..1
    std::int32_t kind = line;
};

/**
    The voice's motion sequencer: up to 16 steps, each a level and a curve to
    the next step, moved on by tempo time, by triggers or by a step counter that
    all voices share, with random offsets per step and a cross-fade of
    fadeSamples at every step change.

    Modes, as the sequencer stage sets them:
    - freeRunning: triggers are ignored; time alone moves through the steps.
    - syncToPosition: each trigger jumps to the step under the host position;
      the phase within it follows the position.
    - otherwise a trigger restarts the step time and moves one step on (every
      trigger with advanceOnAnyTrigger, else only the first after a restart),
      through the shared counter when useSharedPosition is set and one is
      attached; time then moves through the following steps, and without
      `loop` the run stops at the end of the last step and holds there.

    Audio thread only; allocates nothing.
*/
class CurveSequencer : public Sequencer
{
public:
    using Sequencer::process;

    /**
        Writes numSamples output values (0..1, or -1..1 when bipolar). depth
        pulls every level towards `centre` (1 = no pull) and randomAmounts
        (0..1) scales the per-step random offsets; either may be null (1 and 0).
        triggers may be null (no triggers). Not virtual: the voice calls it directly.
    */
    void process (const float* triggers, const float* depth, const float* randomAmounts, float* out,
                  std::uint64_t numSamples) noexcept;

    /** As Sequencer::restart(), and the step time, the fade position and the fade origin go to 0. */
    void restart() noexcept override;

    /** The step being played plus the phase within it, as the editor shows the position. */
    double displayPosition() const noexcept { return static_cast<double> (currentStep) + phase; }

    std::array<CurveStep, maxSteps> steps {};
    std::int32_t fadeSamples = 0;     ///< cross-fade length at a step change; the stage sets 1 ms
    bool bipolar = false;             ///< output 2y - 1
    bool freeRunning = false;
    bool loop = true;                 ///< false: a time-driven run stops on the last step
    bool advanceOnAnyTrigger = true;  ///< false: only the first trigger after a restart advances
    bool useSharedPosition = true;
    std::int32_t* sharedPosition = nullptr;  ///< step counter shared by the voices; not owned

    CurveStep currentCopy;  ///< the step being played, as it was when it began
    CurveStep nextCopy;     ///< the step after it (wrapping to step 0)
    float centre = 0.0f;
    float output = 1.0f;    ///< last output sample before the bipolar mapping
    float fadeFrom = 1.0f;  ///< output at the last step change
    std::int32_t positionStep = 0;
    double phase = 0.0;     ///< 0..1 through the current step
    float randomCurrent = 0.0f;  ///< -0.5..0.5
    float randomNext = 0.0f;     ///< -0.5..0.5
    std::int32_t samplesSinceStep = 0;
    double timeInStep = 0.0;     ///< beats
    bool running = true;         ///< time moves on in trigger mode
    std::uint64_t advances = 0;  ///< time-driven step changes

private:
    void setUpStep() noexcept;
    float levelAt (float randomAmount, float depthAmount) const noexcept;
};
} // namespace kestrun
