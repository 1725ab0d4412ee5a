#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>

namespace kestrun
{
struct GainParameters
{
    ParameterInput gain; ///< decibels
};

/**
    Multiplies a buffer by a gain given in decibels, linear = e^(dB * ln 10 / 20).
    A constant gain is converted once in double precision; a per-sample gain is
    converted in single precision into a work buffer.
*/
class Gain final : public MonoProcessBlock<GainParameters>
{
public:
    /** ln 10 / 20 in double, for the once-per-call conversion of a constant gain. */
    static constexpr double decibelsToLogGain = 0.11512925464970002;
    /** ln 10 / 20 in float, for the per-sample conversion. */
    static constexpr float decibelsToLogGainFloat = 0.115129255f;

    Gain() = default;

    void process (float* buffer, std::uint64_t numSamples, const GainParameters& parameters) override;

private:
    SampleBuffer work;
};
} // namespace kestrun
