#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>

namespace kestrun
{
struct ADSRParameters
{
    ParameterInput attack;  ///< milliseconds for a full rise from 0 to the peak
    ParameterInput decay;   ///< milliseconds, the time constant of the approach to sustain
    ParameterInput sustain; ///< 0..1, a fraction of the peak
    ParameterInput release; ///< milliseconds for a fall to 0 from any level
};

namespace TarvenDSP
{
/**
    The voice's envelope generator: linear attack to a per-sample peak,
    exponential decay towards sustain × peak, linear release, a fast fade for
    stolen voices and an optional squared output.

    The fields are the envelope's state and settings; the voice reads `level`
    (0 means silent, see isSilent()) and writes `stage` = fastFadeStage to fade
    a stolen voice out in 128 samples (startFastFade()). Everything else is
    driven by process(): the gate (1 while held, 0 after release; only a rise
    to exactly 1 triggers, any non-zero value counts as held), the peak the
    attack aims for and, with `retrigger` set, the retrigger samples.
*/
class ADSR : public ProcessBlock
{
public:
    enum Stage : std::int32_t
    {
        attackStage = 0,          ///< rising linearly to the peak
        decayStage = 1,           ///< approaching (and then holding) sustain × peak
        releaseStage = 2,         ///< falling linearly to 0, or idle at 0
        fadeThenAttackStage = 3,  ///< fading by peak / 128 per sample, then attacking
        fastFadeStage = 4         ///< fading by peak / 128 per sample until retriggered
    };

    /** Samples a full-peak fade takes in the fade stages. */
    static constexpr float fadeSamples = 128.0f;

    ADSR();

    /** Stores both and sets the level to 0. */
    void prepare (int channels, double newSampleRate) override;

    /** Idle at level 0: the release stage with the gate seen as off. */
    void reset() override;

    /**
        Writes numSamples envelope values into out. gate and peak must hold
        numSamples values (a null one makes the call write nothing); retriggers
        is read only when `retrigger` is set and may be null. Each output sample
        is the level before that sample's step (squared when squareOutput is set).
        Audio thread: allocates nothing.
    */
    void process (float* out, std::uint64_t numSamples, const float* gate, const float* peak,
                  const float* retriggers, const ADSRParameters& parameters) noexcept;

    bool isSilent() const noexcept { return level == 0.0f; }
    void startFastFade() noexcept { stage = fastFadeStage; }

    bool squareOutput = true;     ///< the output is level²
    bool directAttack = true;     ///< a trigger starts the attack at once; off: fade to 0 first
    bool retrigger = false;       ///< non-zero retrigger samples trigger too
    bool perSampleAttack = false; ///< read a buffered attack time per sample instead of latching it

    std::int32_t stage = releaseStage;
    float latchedAttack = 0.0f;   ///< attack time (ms) taken while idle, releasing or fast-fading
    float level = 0.0f;
    bool gateWasOn = false;
    float releaseLevel = 1.0f;    ///< level at which the current release started

private:
    /** The decay rates alone, or the attack and release rates. */
    void computeRates (std::uint64_t offset, std::uint64_t count, const ADSRParameters& parameters, bool attackAndRelease) noexcept;
    /** The chunk where decaysSteadily() holds. */
    void runSteadyDecay (float* out, std::uint64_t count, const float* peak, const ParameterInput& sustain) noexcept;
    /** In the decay stage at exactly the sustain level, with the gate held, the peak and the sustain
        constant and no retrigger over the chunk: the level cannot move. */
    bool holdsSustain (std::uint64_t count, const float* gate, const float* peak, const float* retriggers,
                       const ParameterInput& sustain) const noexcept;
    /** In the decay stage with the gate held and peak, sustain and decay rate constant and no
        retrigger over the chunk: every sample follows the decay rule alone. */
    bool decaysSteadily (std::uint64_t count, const float* gate, const float* peak, const float* retriggers,
                         const ParameterInput& sustain) const noexcept;
    void runChunk (float* out, std::uint64_t count, const float* gate, const float* peak,
                   const float* retriggers, const ParameterInput& sustain) noexcept;

    SampleBuffer attackRates, decayRates, releaseRates;
};
} // namespace TarvenDSP
} // namespace kestrun
