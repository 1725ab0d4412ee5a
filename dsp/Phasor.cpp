#include "dsp/Phasor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KESTRUN_RAMP_AVX 1
#endif

namespace kestrun
{
namespace
{
/** A double phase in [0, 1] as a float below 1: values within float rounding
    of a whole cycle are the start of the next one. */
inline float toPhaseSample (double phase) noexcept
{
    const auto p = static_cast<float> (phase);
    return p < 1.0f ? p : 0.0f;
}

/** x - floor (x) in [0, 1); anything that is not a finite number gives 0. */
double wrapCycles (double x) noexcept
{
    // A positive phase below 2^31 (the usual case): its whole part by truncation, which for
    // such a number is floor exactly, without the library's rounding.
    if (x > 0.0 && x < 2147483648.0)
    {
        const double wrapped = x - static_cast<double> (static_cast<std::int32_t> (x));
        return wrapped < 1.0 ? wrapped : 0.0;
    }
    if (! std::isfinite (x))
        return 0.0;
    const double wrapped = x - std::floor (x);
    return wrapped < 1.0 ? wrapped : 0.0;
}

/** The phase advance per sample reduced to [0, 1]: the same phase modulo 1,
    and bounded, so that a ramp over a block stays small and exact. */
double reducedIncrement (double increment) noexcept
{
    if (increment > 0.0 && increment < 2147483648.0)
        return increment - static_cast<double> (static_cast<std::int32_t> (increment));
    if (! std::isfinite (increment))
        return 0.0;
    return increment - std::floor (increment);
}

/** Samples per ramp segment: the running value stays below about 4100, where
    a double still resolves 2^-40 of a cycle and the whole part fits an int32. */
constexpr std::int64_t rampSegment = 4096;

#if KESTRUN_RAMP_AVX
/** The SSE2 ramp below in four-lane registers: the same operations, so the same results to
    the bit. Only called where the processor has AVX. Returns how many samples it wrote.
    With scaled set, every phase is multiplied by scale as it is written. */
template <bool scaled>
__attribute__ ((target ("avx"))) std::int32_t rampFourLanes (float* out, std::int32_t length, double phase, double step, float scale) noexcept
{
    const __m256d phases = _mm256_set1_pd (phase), steps = _mm256_set1_pd (step), four = _mm256_set1_pd (4.0);
    const __m128 one = _mm_set1_ps (1.0f);
    __m256d index = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
    std::int32_t i = 0;
    for (; i + 4 <= length; i += 4)
    {
        const __m256d value = _mm256_add_pd (phases, _mm256_mul_pd (index, steps));
        index = _mm256_add_pd (index, four);
        const __m256d fraction = _mm256_sub_pd (value, _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (value)));
        const __m128 p = _mm256_cvtpd_ps (fraction);
        const __m128 wrapped = _mm_and_ps (_mm_cmplt_ps (p, one), p);
        _mm_storeu_ps (out + i, scaled ? _mm_mul_ps (wrapped, _mm_set1_ps (scale)) : wrapped);
    }
    return i;
}

const bool processorHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

/** With write false, out is not touched and only the returned phase is computed. With scaled
    set, every phase written is multiplied by scale (after it is rounded to a float). */
template <bool write, bool scaled = false>
double renderRamp (float* out, std::int64_t n, double phase, double increment, float scale = 1.0f) noexcept
{
    const double step = reducedIncrement (increment);
    for (std::int64_t start = 0; start < n; start += rampSegment)
    {
        const auto length = static_cast<std::int32_t> (std::min (rampSegment, n - start));
        if constexpr (! write)
        {
            phase = wrapCycles (phase + static_cast<double> (length) * step);
            continue;
        }
        float* segment = out + start;
        std::int32_t i = 0;
#if KESTRUN_RAMP_AVX
        if (processorHasAvx)
            i = rampFourLanes<scaled> (segment, length, phase, step, scale);
#endif
#if defined(__SSE2__)
        // The loop below, four samples per step in two-lane double registers: the same
        // operations, so the same results to the bit. Skipped where the AVX loop left at
        // most three samples, so that a short block pays nothing for setting it up.
        // The sample numbers count up in double registers: whole numbers this small stay exact.
        if (i + 4 <= length)
        {
            const __m128d phases = _mm_set1_pd (phase), steps = _mm_set1_pd (step), four = _mm_set1_pd (4.0);
            const __m128 one = _mm_set1_ps (1.0f);
            const auto from = static_cast<double> (i);
            __m128d lowIndex = _mm_setr_pd (from, from + 1.0), highIndex = _mm_setr_pd (from + 2.0, from + 3.0);
            for (; i + 4 <= length; i += 4)
            {
                const __m128d low = _mm_add_pd (phases, _mm_mul_pd (lowIndex, steps));
                const __m128d high = _mm_add_pd (phases, _mm_mul_pd (highIndex, steps));
                lowIndex = _mm_add_pd (lowIndex, four);
                highIndex = _mm_add_pd (highIndex, four);
                const __m128d lowFraction = _mm_sub_pd (low, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (low)));
                const __m128d highFraction = _mm_sub_pd (high, _mm_cvtepi32_pd (_mm_cvttpd_epi32 (high)));
                const __m128 p = _mm_movelh_ps (_mm_cvtpd_ps (lowFraction), _mm_cvtpd_ps (highFraction));
                const __m128 wrapped = _mm_and_ps (_mm_cmplt_ps (p, one), p); // toPhaseSample
                _mm_storeu_ps (segment + i, scaled ? _mm_mul_ps (wrapped, _mm_set1_ps (scale)) : wrapped);
            }
        }
#endif
        for (; i < length; ++i)
        {
            const double value = phase + static_cast<double> (i) * step; // >= 0
            const double whole = static_cast<double> (static_cast<std::int32_t> (value));
            segment[i] = scaled ? toPhaseSample (value - whole) * scale : toPhaseSample (value - whole);
        }
        phase = wrapCycles (phase + static_cast<double> (length) * step);
    }
    return phase;
}

template <bool write>
double renderAccumulated (float* out, std::int64_t n, double phase, const float* frequency, double perHertz) noexcept
{
    for (std::int64_t i = 0; i < n; ++i)
    {
        if constexpr (write)
            out[i] = toPhaseSample (phase);
        const double increment = static_cast<double> (frequency[i]) * perHertz;
        const double next = phase + increment;
        // The common case is one compare; wrapping, large steps and
        // non-finite frequencies take the slow path.
        if (next >= 0.0 && next < 1.0)
            phase = next;
        else if (next >= 1.0 && next < 2.0)
            phase = next - 1.0;
        else if (next < 0.0 && next >= -1.0)
            phase = next + 1.0 < 1.0 ? next + 1.0 : 0.0; // a step back by less than an ulp of 1 is a whole cycle
        else
            phase = wrapCycles (phase + reducedIncrement (increment));
    }
    return phase;
}

template <bool write>
double runPhase (float* out, std::int64_t n, double phase, const ParameterInput& frequency, double sampleRate) noexcept
{
    const double perHertz = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
    if (! frequency.isBuffered())
        return renderRamp<write> (out, n, phase, static_cast<double> (frequency.value) * perHertz);

    float low = frequency.buffer[0], high = frequency.buffer[0];
    if (! vec::isConstant (frequency.buffer, n))
        vec::minimumAndMaximum (frequency.buffer, n, low, high);
    if (low == high && frequency.buffer[0] == low)
        return renderRamp<write> (out, n, phase, static_cast<double> (low) * perHertz);

    return renderAccumulated<write> (out, n, phase, frequency.buffer, perHertz);
}
} // namespace

double renderPhase (float* out, std::uint64_t numSamples, double startPhase, const ParameterInput& frequency,
                    double sampleRate) noexcept
{
    const double phase = wrapCycles (startPhase);
    const auto n = toVectorLength (numSamples);
    if (out == nullptr || n <= 0)
        return phase;
    return runPhase<true> (out, n, phase, frequency, sampleRate);
}

double renderConstantPhase (float* out, std::uint64_t numSamples, double startPhase, float frequency, double sampleRate,
                            float scale) noexcept
{
    // The steps of renderPhase and runPhase for an input that is not buffered.
    const double phase = wrapCycles (startPhase);
    const auto n = toVectorLength (numSamples);
    if (out == nullptr || n <= 0)
        return phase;
    const double perHertz = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
    return renderRamp<true, true> (out, n, phase, static_cast<double> (frequency) * perHertz, scale);
}

double advancePhase (std::uint64_t numSamples, double startPhase, const ParameterInput& frequency, double sampleRate) noexcept
{
    const double phase = wrapCycles (startPhase);
    const auto n = toVectorLength (numSamples);
    if (n <= 0)
        return phase;
    return runPhase<false> (nullptr, n, phase, frequency, sampleRate);
}

void wrapPhase (float* buffer, std::uint64_t numSamples) noexcept
{
    const auto n = toVectorLength (numSamples);
    if (buffer == nullptr || n <= 0)
        return;

    constexpr std::int64_t chunk = 256;
    float whole[chunk];
    for (std::int64_t start = 0; start < n; start += chunk)
    {
        const auto length = std::min (chunk, n - start);
        float* x = buffer + start;
        vec::floor (x, whole, length);
        for (std::int64_t i = 0; i < length; ++i)
        {
            const float wrapped = x[i] - whole[i];
            x[i] = wrapped < 1.0f ? wrapped : 0.0f; // also clears NaN
        }
    }
}

void Phasor::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const PhasorParameters& parameters)
{
    advance (buffer, numSamples, channel, parameters.frequency, parameters.sync);
    if (channel < phases.size())
        shapePhase (buffer, numSamples, channel, parameters);
}

void BeatPhasor::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                          const BeatPhasorParameters& parameters)
{
    if (buffer == nullptr || numSamples == 0)
        return;

    const double beatsPerCycle = getBeatsPerCycle();
    const bool validCycle = std::isfinite (beatsPerCycle) && beatsPerCycle > 0.0;

    if (parameters.followTransport && playing && validCycle && channel < phases.size())
    {
        // The host position in cycles, in double and wrapped before it becomes a
        // float: positions far into a song keep their fraction of a cycle.
        const double cyclesPerBeat = 1.0 / beatsPerCycle;
        const double beatsPerSample = sampleRate > 0.0 ? beatsPerSecond / sampleRate : 0.0;
        for (std::uint64_t i = 0; i < numSamples; ++i)
        {
            const double cycles = (position + static_cast<double> (i) * beatsPerSample) * cyclesPerBeat;
            buffer[i] = toPhaseSample (wrapCycles (cycles));
        }
    }
    else
    {
        const double hz = validCycle ? beatsPerSecond / beatsPerCycle : 0.0;
        advance (buffer, numSamples, channel, ParameterInput::constant (static_cast<float> (hz)), parameters.sync);
    }

    if (channel < phases.size())
        shapePhase (buffer, numSamples, channel, parameters);
}
} // namespace kestrun
