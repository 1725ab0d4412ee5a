#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <cstdint>

namespace kestrun
{
struct PhaseCurverParameters
{
    ParameterInput curve; ///< 0..1; 0.5 leaves the phase unchanged
};

/**
    Bends a 0..1 phase ramp into two straight pieces that meet at (c, 1 - c),
    c = clamp (curve, 0.01, 0.99):
        p <= c:  p (1 - c) / c
        p >  c:  p c / (1 - c) + 1 - c / (1 - c)
    Fed to a square wave this moves the point where it switches: pulse-width
    control. The mapping is continuous, keeps 0 and 1 in place and is the
    identity at c = 0.5.
*/
class PhaseCurver final : public MonoProcessBlock<PhaseCurverParameters>
{
public:
    static constexpr float minimumCurve = 0.01f;
    static constexpr float maximumCurve = 0.99f;

    PhaseCurver() = default;

    /** Bends phase[0..numSamples) in place. The pieces are worked out once when
        the curve is constant over the call, else per sample. */
    void process (float* phase, std::uint64_t numSamples, const PhaseCurverParameters& parameters) override;

private:
    SampleBuffer curve, lowSlope, highSlope;
};
} // namespace kestrun
