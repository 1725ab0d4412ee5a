/*
 * Shapes audio in place: it adds an offset, applies one of several transfer curves, and can add a
 * sine wobble and a high-pass pass. process() splits the block into chunks of at most
 * maxBlockSamples samples. processChunk() adds the offset and calls shape(), which uses
 * scratch[0..3] as temporaries; the wobble then reuses scratch[0]. amountBuffer() fills scratch[5]
 * when the amount is constant, so per-sample formulas need one code path only. The only
 * per-channel state lives in the high-pass, which prepare() and reset() forward to.
 */
#include "dsp/Waveshaper.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
constexpr float halfPi = 1.5707964f;
constexpr float sigmoidScale = 0.98f;
constexpr float wobbleFrequency = 15.707963f;   // 5 pi
constexpr float bumpFrequency = 18.849556f;     // 6 pi: one cosine period over inputs 0..1/3
constexpr float decibelsToLogGain = 0.115129255f; // ln 10 / 20
// |x| is floored here before log10, so silence reads as 20 log10 (1e-6) = -120 dB instead of
// -infinity.
constexpr float levelFloor = 0.000001f;
constexpr std::int64_t chunkLength = static_cast<std::int64_t> (maxBlockSamples);

/** A constant amount of exactly 0, or an amount buffer that holds 0 throughout. */
bool amountIsZero (const ParameterInput& amount, std::int64_t n) noexcept
{
    if (! amount.isBuffered())
        return amount.value == 0.0f;
    // One cheap test of the first sample settles most non-zero buffers. Otherwise min == max with
    // a first value of 0 means every non-NaN value is 0. For example, {0, 0.2} gives low 0 and
    // high 0.2, so the result is false.
    if (amount.buffer[0] != 0.0f)
        return false;
    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (amount.buffer, n, low, high);
    return low == high;
}

/** -1 below 0, +1 above the smallest normal float, the value itself in between. */
float powerSign (float x) noexcept
{
    if (x < 0.0f)
        return -1.0f;
    // x = 0 gives 0 here, and a positive subnormal x gives x itself rather than 1.
    return x > std::numeric_limits<float>::min() ? 1.0f : x;
}
} // namespace

void Waveshaper::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    highPass.prepare (channels, newSampleRate);
}

void Waveshaper::reset()
{
    highPass.reset();
}

const float* Waveshaper::amountBuffer (const ParameterInput& amount, std::int64_t n, std::int64_t start) noexcept
{
    // A buffered amount is read in place at this chunk's offset, without copying.
    if (amount.isBuffered())
        return amount.buffer + start;
    // A constant amount is spread over scratch[5]. While the returned pointer is in use, no other
    // step may write scratch[5].
    vec::fill (amount.value, scratch[5].data(), n);
    return scratch[5].data();
}

void Waveshaper::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                          const WaveshaperParameters& parameters)
{
    const auto n = toVectorLength (numSamples);
    if (buffer == nullptr || n <= 0)
        return;

    // One read per call: a type written meanwhile applies from the next call.
    int curve = type.load (std::memory_order_relaxed);
    // With an amount of 0, k is 0 and the sigmoid gives (x - 0) / 1 = x, so shaping and wobble are
    // skipped.
    if (curve == sigmoid && amountIsZero (parameters.amount, n))
        curve = -1; // an unbent sigmoid is the identity: only the offset applies

    // start is passed so that buffered parameters are read at the same offset as the audio.
    for (std::int64_t start = 0; start < n; start += chunkLength)
        processChunk (buffer + start, std::min (chunkLength, n - start), curve, parameters, start);

    // The high-pass runs once over the whole shaped block, after every chunk, with constant
    // parameters built on each call.
    if (dcFilter)
        highPass.process (buffer, numSamples, channel,
                          { ParameterInput::constant (20.0f), ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) });
}

void Waveshaper::processChunk (float* x, std::int64_t n, int curve, const WaveshaperParameters& p, std::int64_t start) noexcept
{
    // The offset is scaled by 0.01, so an offset of 50 adds 0.5 to every sample.
    if (p.offset.isBuffered())
        vec::multiplyConstantAdd (p.offset.buffer + start, 0.01f, x, x, n);
    else if (p.offset.value != 0.0f)
        vec::addConstant (x, 0.01f * p.offset.value, x, n);

    // Curve -1 (the unbent sigmoid) or an unknown value stops after the offset, with no wobble.
    if (curve < 0 || curve >= numCurves)
        return;

    shape (x, n, curve, p.amount, start);

    const float* depth = p.wobbleDepth.buffer;
    const float* rate = p.wobbleRate.buffer;
    // Only buffered depth and rate enable the wobble; constant values are ignored here.
    if (wobble && curve != hardClip && depth != nullptr && rate != nullptr)
    {
        // y += 0.3 w sin (5 pi y (5 r + 0.1))
        float* s = scratch[0].data();
        // For example, with rate 0 and depth 1 the term is 0.3 sin (0.5 pi x), which adds 0.3 at x
        // = 1.
        vec::multiplyConstant (rate + start, 5.0f, s, n);
        vec::addConstant (s, 0.1f, s, n);
        vec::multiply (s, x, s, n);
        vec::multiplyConstant (s, wobbleFrequency, s, n);
        vec::sin (s, s, n);
        vec::multiply (s, depth + start, s, n);
        vec::multiplyConstantAdd (s, 0.3f, x, x, n);
    }
}

void Waveshaper::shape (float* x, std::int64_t n, int curve, const ParameterInput& amount, std::int64_t start) noexcept
{
    float* s0 = scratch[0].data();
    float* s1 = scratch[1].data();
    float* s2 = scratch[2].data();
    float* s3 = scratch[3].data();
    const bool constantAmount = ! amount.isBuffered();
    const float a0 = amount.value;

    switch (curve)
    {
        case hardClip:
            vec::clamp (x, -1.0f, 1.0f, x, n);
            break;

        case cubicSoftClip:
            // 1.5 (c - c^3 / 3) written as 1.5 c - 0.5 c^3, which is exactly +-1 at c = +-1.
            vec::clamp (x, -1.0f, 1.0f, x, n);
            // At c = 0.5 this gives 0.75 - 0.0625 = 0.6875.
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = 1.5f * x[i] - 0.5f * x[i] * x[i] * x[i];
            break;

        case hyperbolicTangent:
        {
            // tanh (d x) / tanh (d), d = 10 a + 0.5; as tanh (d) goes to 0 the curve tends to x.
            if (constantAmount)
            {
                const float d = 10.0f * a0 + 0.5f;
                const float norm = std::tanh (d);
                // norm is 0 only when d is 0 (an amount of -0.05). The break leaves x unchanged,
                // which is the curve's limit. At an amount of 0, d = 0.5 and norm is about 0.462.
                if (norm == 0.0f)
                    break;
                vec::multiplyConstant (x, d, x, n);
                vec::tanh (x, x, n);
                vec::divideConstant (x, norm, x, n);
                break;
            }
            vec::multiplyConstant (amount.buffer + start, 10.0f, s1, n);
            vec::addConstant (s1, 0.5f, s1, n);
            vec::multiply (s1, x, s0, n);
            vec::tanh (s0, s0, n);
            vec::tanh (s1, s2, n);
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = s2[i] != 0.0f ? s0[i] / s2[i] : x[i];
            break;
        }

        case exponential:
        {
            // 1 - e^(-d x) above 0, e^(d x) - 1 below: both are sign (x) (1 - e^(-d |x|)).
            const float* a = amountBuffer (amount, n, start);
            vec::multiplyConstant (a, 10.0f, s1, n);
            vec::addConstant (s1, 0.5f, s1, n);
            vec::absolute (x, s0, n);
            vec::multiply (s0, s1, s0, n);
            vec::multiplyConstant (s0, -1.0f, s0, n);
            vec::exp (s0, s0, n);
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = x[i] >= 0.0f ? 1.0f - s0[i] : s0[i] - 1.0f;
            break;
        }

        case sineFold:
            // sin (pi x / 2) has no clamp: x = 1 gives 1 and x = 2 folds back to 0.
            vec::multiplyConstant (x, halfPi, x, n);
            vec::sin (x, x, n);
            break;

        case chebyshev2:
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = 2.0f * x[i] * x[i] - 1.0f;
            // The polynomial stays within [-1, 1] only for inputs in that range, so larger inputs
            // are clamped afterwards. Note that x = 0 maps to -1.
            vec::clamp (x, -1.0f, 1.0f, x, n);
            break;

        case chebyshev3:
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = 4.0f * x[i] * x[i] * x[i] - 3.0f * x[i];
            vec::clamp (x, -1.0f, 1.0f, x, n);
            break;

        case chebyshev4:
            for (std::int64_t i = 0; i < n; ++i)
            {
                const float sq = x[i] * x[i];
                x[i] = 8.0f * sq * sq - 8.0f * sq + 1.0f;
            }
            vec::clamp (x, -1.0f, 1.0f, x, n);
            break;

        case chebyshev5:
            for (std::int64_t i = 0; i < n; ++i)
            {
                const float v = x[i];
                const float sq = v * v;
                x[i] = 16.0f * sq * sq * v - 20.0f * sq * v + 5.0f * v;
            }
            vec::clamp (x, -1.0f, 1.0f, x, n);
            break;

        case sigmoid:
        {
            // k = +-0.98 a. For any k other than 1, x = 1 gives (1 - k) / (1 - k) = 1, so +-1 map
            // to +-1. With a = 1 and x = 0.5 the numerator is 0.01 and the denominator 1, giving
            // 0.01.
            const float polarity = positivePolarity ? sigmoidScale : -sigmoidScale;
            if (constantAmount)
            {
                const float k = polarity * a0;
                for (std::int64_t i = 0; i < n; ++i)
                    x[i] = (x[i] - k * x[i]) / (1.0f + k - 2.0f * k * std::fabs (x[i]));
            }
            else
            {
                const float* a = amount.buffer + start;
                for (std::int64_t i = 0; i < n; ++i)
                {
                    const float k = polarity * a[i];
                    x[i] = (x[i] - k * x[i]) / (1.0f + k - 2.0f * k * std::fabs (x[i]));
                }
            }
            break;
        }

        case power:
        {
            // sign (x) |x|^(1 - 0.75 a)
            if (constantAmount)
            {
                // The exponent is 1 - 0.75 a. At a = 1 it is 0.25, so x = 0.0625 becomes 0.5. The
                // sign comes back through powerSign afterwards.
                vec::absolute (x, s0, n);
                vec::powerConstant (s0, 1.0f - 0.75f * a0, s0, n);
            }
            else
            {
                vec::multiplyConstant (amount.buffer + start, -0.75f, s1, n);
                vec::addConstant (s1, 1.0f, s1, n);
                vec::absolute (x, s0, n);
                vec::power (s0, s1, s0, n);
            }
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = powerSign (x[i]) * s0[i];
            break;
        }

        case arctangentBump:
        {
            // A = atan (b x) / ((1 + 0.1 a) atan (b)), b = 6 a + 1
            // B = 1 - 0.15 a (1 + atan (2 x + 1) / atan (2))
            // C = 0.26 a (1 - cos (6 pi clamp (x, 0, 1/3)))
            const float* a = amountBuffer (amount, n, start);
            // s3 holds b first and atan (b) after the branch below. At a = 0, b = 1, B = 1 and C =
            // 0, so the output is atan (x) / atan (1) and x = 1 maps to 1.
            vec::multiplyConstant (a, 6.0f, s3, n);
            vec::addConstant (s3, 1.0f, s3, n); // b
            vec::multiply (s3, x, s0, n);
            vec::atan (s0, s0, n);              // atan (b x)
            // A constant amount needs atan (b) only once, not per sample.
            if (constantAmount)
                vec::fill (std::atan (6.0f * a0 + 1.0f), s3, n);
            else
                vec::atan (s3, s3, n);          // atan (b)
            vec::multiplyConstant (x, 2.0f, s1, n);
            vec::addConstant (s1, 1.0f, s1, n);
            vec::atan (s1, s1, n);              // atan (2 x + 1)
            // The clamp to [0, 1/3] keeps the bump to one cosine period. Inputs at or below 0 and
            // at or above 1/3 add nothing, and the peak at x = 1/6 adds 0.52 a.
            vec::clamp (x, 0.0f, 1.0f / 3.0f, s2, n);
            vec::multiplyConstant (s2, bumpFrequency, s2, n);
            vec::cos (s2, s2, n);

            // The reciprocal is computed once per chunk instead of dividing in the loop.
            const float inverseAtanTwo = 1.0f / std::atan (2.0f);
            for (std::int64_t i = 0; i < n; ++i)
            {
                const float ai = a[i];
                const float shapeA = s0[i] / ((1.0f + 0.1f * ai) * s3[i]);
                const float shapeB = 1.0f - 0.15f * ai * (1.0f + s1[i] * inverseAtanTwo);
                const float bump = 0.26f * ai * (1.0f - s2[i]);
                x[i] = shapeA * shapeB + bump;
            }
            break;
        }

        case softKneeLimiter:
        {
            // Level L in dB; gain 0 below -T, -(L + T)^2 / 4T inside the knee, -L above T.
            const float* knee = amountBuffer (amount, n, start);
            vec::absolute (x, s0, n);
            vec::thresholdBelow (s0, levelFloor, s0, n);
            vec::log10 (s0, s0, n);
            vec::multiplyConstant (s0, 20.0f, s0, n);
            for (std::int64_t i = 0; i < n; ++i)
            {
                const float level = s0[i];
                const float t = knee[i];
                float gain = 0.0f;
                if (level <= -t)
                    gain = 0.0f;
                else if (level < t)
                    gain = -(level + t) * (level + t) / (4.0f * t);
                else
                    gain = -level;
                // Scaling dB by ln 10 / 20 makes the exp below give the linear gain factor.
                s0[i] = gain * decibelsToLogGain;
            }
            vec::exp (s0, s0, n);
            vec::multiply (x, s0, x, n);
            break;
        }

        default:
            break;
    }
}
} // namespace kestrun
