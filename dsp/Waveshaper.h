#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"

#include <atomic>
#include <cstdint>

namespace kestrun
{
struct WaveshaperParameters
{
    ParameterInput amount;      ///< the curve's shape amount, per sample or constant
    ParameterInput wobbleDepth; ///< read from its buffer only, when wobble is on
    ParameterInput wobbleRate;  ///< read from its buffer only, when wobble is on
    ParameterInput offset;      ///< added before the curve, percent of full scale
};

/**
    A memoryless transfer curve chosen by an integer code, with an optional
    offset before the curve and an optional wobble term after it.

    Curves (a = amount at the sample):
       0 hard clip                    1 cubic soft clip (input clamped first)
       2 tanh (d x) / tanh (d)        3 exponential saturation, d = 10 a + 0.5
       4 sin (pi/2 x) fold            5..8 Chebyshev T2..T5, clamped to [-1, 1]
       9 sigmoid (x - k x) / (1 + k - 2 k |x|), k = +-0.98 a
      10 sign (x) |x|^(1 - 0.75 a)    11 arctangent with a cosine bump
      12 soft-knee limiter at 0 dBFS, knee half-width a dB
    Any other code applies only the offset.

    Curve 9 with positivePolarity set maps 0..1 onto 0..1 and is the phase warp
    of the phasors and oscillators.

    The type may be rewritten from another thread at any time; each call reads
    it once. The flags are set by the owner between calls.

    dcFilter runs a 20 Hz high-pass after the curve (and the wobble) on the
    same channel, removing the offset an asymmetric curve leaves behind.
*/
class Waveshaper final : public MultiChannelProcessBlock<WaveshaperParameters>
{
public:
    enum Curve : int
    {
        hardClip = 0,
        cubicSoftClip,
        hyperbolicTangent,
        exponential,
        sineFold,
        chebyshev2,
        chebyshev3,
        chebyshev4,
        chebyshev5,
        sigmoid,
        power,
        arctangentBump,
        softKneeLimiter,
        numCurves
    };

    Waveshaper() = default;

    void prepare (int channels, double newSampleRate) override;
    void reset() override;

    /** Shapes buffer[0..numSamples) in place. Longer calls than the scratch
        buffers hold are processed in chunks. Allocates nothing. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const WaveshaperParameters& parameters) override;

    /** The 20 Hz high-pass behind dcFilter (owners settle it before first use). */
    BiquadFilter& getHighPass() noexcept { return highPass; }

    std::atomic<int> type { hardClip };
    bool wobble = false;
    bool dcFilter = false;
    bool positivePolarity = false;

private:
    void processChunk (float* x, std::int64_t n, int curve, const WaveshaperParameters& p, std::int64_t start) noexcept;
    void shape (float* x, std::int64_t n, int curve, const ParameterInput& amount, std::int64_t start) noexcept;

    /** The amount as a buffer: the caller's samples, or the constant spread over scratch. */
    const float* amountBuffer (const ParameterInput& amount, std::int64_t n, std::int64_t start) noexcept;

    SampleBuffer scratch[6];
    BiquadFilter highPass { highPassFilter, 1 };
};
} // namespace kestrun
