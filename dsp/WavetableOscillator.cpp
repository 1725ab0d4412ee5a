#include "dsp/WavetableOscillator.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>

namespace kestrun
{
namespace
{
const float* advancedBy (const float* buffer, std::uint64_t offset) noexcept
{
    return buffer != nullptr ? buffer + offset : nullptr;
}

/** floor or ceil of a frame position, as a frame index of a table with frameCount frames. */
std::uint64_t clampedFrame (double position, std::uint64_t frameCount) noexcept
{
    const double last = static_cast<double> (frameCount - 1);
    return static_cast<std::uint64_t> (std::clamp (position, 0.0, last)); // NaN cannot reach here
}
} // namespace

WavetableOscillator::WavetableOscillator()
{
    prepareLevels();
}

void WavetableOscillator::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    phasor.prepare (channels, newSampleRate);
    prepareLevels();
    steadyLevels.assign (static_cast<size_t> (numChannels), SteadyLevels {});
}

void WavetableOscillator::reset()
{
    phasor.reset();
}

void WavetableOscillator::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                                   const WavetableOscillatorParameters& parameters)
{
    if (buffer == nullptr)
        return;
    float* outs[] = { buffer };
    const auto* frequency = parameters.frequency.buffer;
    const ParameterInput frequencies[] = { frequency != nullptr ? ParameterInput::fromBuffer (frequency) : ParameterInput::constant (0.0f) };
    processChannels (outs, frequencies, channel, 1, numSamples, parameters);
}

void WavetableOscillator::processChannels (float* const* outs, const ParameterInput* frequencies, std::uint64_t firstChannel,
                                           int channelCount, std::uint64_t numSamples, const WavetableOscillatorParameters& parameters)
{
    for (std::uint64_t offset = 0; offset < numSamples; offset += maxBlockSamples)
    {
        const auto count = std::min (maxBlockSamples, numSamples - offset);
        const auto mix = mixFrames (advancedBy (parameters.position.buffer, offset), count);
        // A fold of 0 over the chunk leaves every channel's phase straight: looked at once for all.
        const float* fold = advancedBy (parameters.fold.buffer, offset);
        const float* curve = fold != nullptr && ! vec::isZero (fold, toVectorLength (count)) ? fold : nullptr;
        for (int c = 0; c < channelCount; ++c)
        {
            float* out = outs[c] != nullptr ? outs[c] + offset : nullptr;
            const auto channel = firstChannel + static_cast<std::uint64_t> (c);
            if (out == nullptr)
                continue;
            // The phasor has no phase for a channel it was not prepared with.
            if (channel >= static_cast<std::uint64_t> (numChannels))
            {
                vec::zero (out, toVectorLength (count));
                continue;
            }
            const auto& frequency = frequencies[c];
            renderChannel (out, count, channel,
                           frequency.isBuffered() ? ParameterInput::fromBuffer (frequency.buffer + offset) : ParameterInput::constant (frequency.value),
                           parameters, offset, curve, mix);
        }
    }
}

WavetableOscillator::FrameMix WavetableOscillator::mixFrames (const float* position, std::uint64_t count) noexcept
{
    FrameMix mix;
    if (table == nullptr)
        return mix;

    const auto n = toVectorLength (count);
    // A position that holds still (the usual case) is worked out for one sample, by the
    // same steps, and its frame weights filled in.
    const bool steady = position == nullptr || vec::isConstant (position, n);
    const vec::Length m = steady ? 1 : n;
    const auto frameCount = table->frameCount();
    if (position != nullptr)
    {
        // A position pushed past either end (by modulation) holds the end frame rather than fading out.
        vec::clamp (position, 0.0f, 1.0f, framePosition.data(), m);
        vec::multiplyConstant (framePosition.data(), static_cast<float> (frameCount - 1), framePosition.data(), m);
    }
    else
        vec::zero (framePosition.data(), m);
    if (steady)
        vec::fill (framePosition[0], framePosition.data(), n);

    float lowest = framePosition[0], highest = framePosition[0];
    if (! steady && ! vec::isConstant (framePosition.data(), n))
        vec::minimumAndMaximum (framePosition.data(), n, lowest, highest);
    if (! (lowest <= highest)) // every position NaN
        return mix;

    mix.first = clampedFrame (std::floor (static_cast<double> (lowest)), frameCount);
    mix.last = clampedFrame (std::ceil (static_cast<double> (highest)), frameCount);
    mix.valid = true;
    // Two neighbouring frames (the usual case): their weights once for every channel.
    if (mix.last == mix.first + 1)
    {
        frameWeight (mix.first, m, firstWeight.data());
        frameWeight (mix.last, m, weight.data());
        if (steady)
        {
            vec::fill (firstWeight[0], firstWeight.data(), n);
            vec::fill (weight[0], weight.data(), n);
        }
    }
    return mix;
}

void WavetableOscillator::frameWeight (std::uint64_t k, vec::Length n, float* out) const noexcept
{
    // 1 at the frame, falling linearly to 0 one frame away on either side.
    vec::subtractConstant (framePosition.data(), static_cast<float> (k), out, n);
    vec::absolute (out, out, n);
    vec::clamp (out, 0.0f, 1.0f, out, n);
    vec::subtractFromConstant (1.0f, out, out, n);
}

void WavetableOscillator::renderChannel (float* out, std::uint64_t count, std::uint64_t channel, const ParameterInput& frequency,
                                         const WavetableOscillatorParameters& parameters, std::uint64_t offset, const float* curve,
                                         const FrameMix& mix)
{
    const auto n = toVectorLength (count);

    // The channel's phase modulation goes in as the phasor's shared phase input:
    // both are added before the warp, and a single buffer pointer can follow
    // the chunk offset where the per-channel array could not.
    const float* modulation = parameters.channelPhaseInputs != nullptr
                                  ? advancedBy (parameters.channelPhaseInputs[channel], offset)
                                  : nullptr;
    // The phase, then the position within a frame in samples.
    constexpr auto frameSize = static_cast<float> (WavetableData::frameSize);
    if (modulation == nullptr && curve == nullptr && ! frequency.isBuffered() && ! phasor.areWrapEventsEnabled()
        && phasor.phaseOffset == 0.0f)
    {
        // The usual unison voice: a steady pitch and a straight phase, scaled as it is written.
        phasor.renderSteady (phase.data(), count, channel, frequency.value, frameSize);
    }
    else
    {
        PhasorParameters phasorParameters;
        phasorParameters.phaseInput = modulation;
        phasorParameters.curve = curve;
        phasorParameters.frequency = frequency;
        phasor.process (phase.data(), count, channel, phasorParameters);
        vec::multiplyConstant (phase.data(), frameSize, phase.data(), n);
    }

    if (table == nullptr || ! mix.valid)
    {
        vec::zero (out, n);
        return;
    }

    // The band-limited level of every sample, and the weight of that level against the next, poorer one.
    Levels levels;
    if (! frequency.isBuffered() && channel < steadyLevels.size())
    {
        auto& known = steadyLevels[channel];
        if (! (known.frequency == frequency.value))
            known = { frequency.value, chooseLevels (frequency, count) };
        levels = known.levels;
    }
    else
        levels = chooseLevels (frequency, count);

    if (mix.first == mix.last)
    {
        readFrames (levels, mix.first, mix.first, nullptr, nullptr, out, count);
        return;
    }
    if (mix.last == mix.first + 1)
    {
        readFrames (levels, mix.first, mix.last, firstWeight.data(), weight.data(), out, count);
        return;
    }

    // A position sweeping across several frames in one block: frame by frame.
    vec::zero (out, n);
    for (auto k = mix.first; k <= mix.last; ++k)
    {
        readFrames (levels, k, k, nullptr, nullptr, lookup.data(), count);
        frameWeight (k, n, firstWeight.data());
        multiplyAdd (lookup.data(), firstWeight.data(), out, out, count);
    }
}

WavetableOscillator::Levels WavetableOscillator::chooseLevels (const ParameterInput& input, std::uint64_t count) noexcept
{
    // Per sample: the richest level whose harmonics all stay below Nyquist, and towards
    // that level's limit a fade into the next one, which by then holds every harmonic
    // below completeLimit × the sample rate. Decided sample by sample, so that the
    // block size changes nothing.
    Levels result;
    if (! input.isBuffered())
    {
        const float f = std::fabs (input.value);
        result.level = levelFor (f);
        if (result.level < WavetableData::levelCount - 1)
            result.weight = fades[static_cast<size_t> (result.level)].weight (f);
        return result;
    }
    const float* frequency = input.buffer;

    // A frequency that holds still over the block (the usual case): one level, one weight.
    if (vec::isConstant (frequency, toVectorLength (count)))
    {
        const float f = std::fabs (frequency[0]);
        result.level = levelFor (f);
        if (result.level < WavetableData::levelCount - 1)
            result.weight = fades[static_cast<size_t> (result.level)].weight (f);
        return result;
    }

    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (frequency, toVectorLength (count), low, high);
    const float highest = std::max (std::fabs (low), std::fabs (high));
    const float lowest = low > 0.0f ? low : (high < 0.0f ? -high : 0.0f);
    bool anyNaN = false;
    for (std::uint64_t i = 0; i < count; ++i)
        anyNaN |= frequency[i] != frequency[i];
    if (! anyNaN)
    {
        const int level = levelFor (lowest);
        if (level == levelFor (highest))
        {
            result.level = level;
            // Every sample below the fade: the level alone.
            if (level == WavetableData::levelCount - 1 || fades[static_cast<size_t> (level)].weight (highest) >= 1.0f)
                return result;
            const auto& fade = fades[static_cast<size_t> (level)];
            for (std::uint64_t i = 0; i < count; ++i)
                levelWeight[i] = fade.weight (std::fabs (frequency[i]));
            result.fading = true;
            return result;
        }
    }

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const float f = std::fabs (frequency[i]);
        const int level = levelFor (f);
        levelIndex[i] = static_cast<float> (level);
        levelWeight[i] = level == WavetableData::levelCount - 1 ? 1.0f : fades[static_cast<size_t> (level)].weight (f);
    }
    result.perSample = true;
    return result;
}

int WavetableOscillator::levelFor (float frequency) const noexcept
{
    // The richest level whose top harmonic stays at or below Nyquist; NaN and anything
    // beyond the last level's limit read the last level.
    int level = 0;
    while (level < WavetableData::levelCount - 1 && ! (frequency <= fades[static_cast<size_t> (level)].top))
        ++level;
    return level;
}

void WavetableOscillator::prepareLevels() noexcept
{
    const double nyquist = 0.5 * sampleRate;
    for (int level = 0; level < WavetableData::levelCount; ++level)
    {
        auto& fade = fades[static_cast<size_t> (level)];
        const double top = nyquist / WavetableData::harmonicLimit (level);
        fade.top = static_cast<float> (top);
        if (level + 1 < WavetableData::levelCount)
        {
            // Towards its aliasing limit a level fades into the next, poorer one, which by
            // then holds every harmonic below completeLimit × the sample rate.
            const double bottom = completeLimit * sampleRate / (WavetableData::harmonicLimit (level + 1) + 1);
            fade.bottom = static_cast<float> (bottom);
            fade.scale = static_cast<float> (1.0 / (top - bottom));
        }
    }
}

namespace
{
inline float interpolate (const float* frame, std::int32_t index, float fraction) noexcept
{
    const float a = frame[index];
    return a + (frame[index + 1] - a) * fraction;
}
} // namespace

void WavetableOscillator::readFrames (const Levels& levels, std::uint64_t first, std::uint64_t second, const float* firstWeights,
                                      const float* secondWeights, float* out, std::uint64_t count) noexcept
{
    constexpr auto lastStart = static_cast<std::int32_t> (WavetableData::frameSize - 1);
    const float* p = phase.data();
    const bool two = firstWeights != nullptr;

    if (! levels.fading && ! levels.perSample)
    {
        // One level for the whole block, alone or fading into the next by one weight: the common case.
        const float w = levels.weight;
        const bool fade = w < 1.0f;
        const float* a = table->frame (first, levels.level);
        const float* b = table->frame (second, levels.level);
        const float* poorA = fade ? table->frame (first, levels.level + 1) : a;
        const float* poorB = fade ? table->frame (second, levels.level + 1) : b;
        std::uint64_t i = 0;
#if defined(__SSE2__)
        i = readFramesFourAtATime (a, b, poorA, poorB, fade, w, firstWeights, secondWeights, out, count);
#endif
        const auto read = [w, fade] (const float* rich, const float* poor, std::int32_t index, float fraction)
        {
            const float r = interpolate (rich, index, fraction);
            if (! fade)
                return r;
            const float q = interpolate (poor, index, fraction);
            return q + (r - q) * w;
        };
        for (; i < count; ++i)
        {
            const auto index = std::clamp (static_cast<std::int32_t> (p[i]), 0, lastStart);
            const float fraction = p[i] - static_cast<float> (index);
            out[i] = two ? read (a, poorA, index, fraction) * firstWeights[i] + read (b, poorB, index, fraction) * secondWeights[i]
                         : read (a, poorA, index, fraction);
        }
        return;
    }

    // Each sample mixes its level with the next, poorer one by its weight.
    const bool perSample = levels.perSample;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto index = std::clamp (static_cast<std::int32_t> (p[i]), 0, lastStart);
        const float fraction = p[i] - static_cast<float> (index);
        const int level = perSample ? static_cast<int> (levelIndex[i]) : levels.level;
        const float w = levelWeight[i];
        const auto read = [&] (std::uint64_t k)
        {
            const float rich = interpolate (table->frame (k, level), index, fraction);
            if (w >= 1.0f)
                return rich;
            const float poor = interpolate (table->frame (k, level + 1), index, fraction);
            return poor + (rich - poor) * w;
        };
        out[i] = two ? read (first) * firstWeights[i] + read (second) * secondWeights[i] : read (first);
    }
}
#if defined(__SSE2__)
namespace
{
/** Four samples' whole sample positions (as the scalar code clamps them) and their fractions. */
inline __m128 fourPositions (const float* phase, std::int32_t* index) noexcept
{
    const __m128 p = _mm_loadu_ps (phase);
    // max returns its second operand for a NaN: such a phase reads sample 0, as in the scalar code.
    const __m128 clamped = _mm_min_ps (_mm_max_ps (p, _mm_setzero_ps()), _mm_set1_ps (static_cast<float> (WavetableData::frameSize - 1)));
    const __m128i whole = _mm_cvttps_epi32 (clamped);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (index), whole);
    return _mm_sub_ps (p, _mm_cvtepi32_ps (whole));
}

inline __m128 fourInterpolated (const float* frame, const std::int32_t* index, __m128 fraction) noexcept
{
    const __m128 a = _mm_setr_ps (frame[index[0]], frame[index[1]], frame[index[2]], frame[index[3]]);
    const __m128 b = _mm_setr_ps (frame[index[0] + 1], frame[index[1] + 1], frame[index[2] + 1], frame[index[3] + 1]);
    return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), fraction));
}
} // namespace

std::uint64_t WavetableOscillator::readFramesFourAtATime (const float* a, const float* b, const float* poorA, const float* poorB,
                                                         bool fade, float w, const float* firstWeights, const float* secondWeights,
                                                         float* out, std::uint64_t count) const noexcept
{
    // The scalar steps of readFrames, four samples per step in the lanes of SSE2 registers:
    // the same operations in the same order, so the results are the same to the bit.
    const float* p = phase.data();
    const __m128 levelMix = _mm_set1_ps (w);
    const bool two = firstWeights != nullptr;
    std::int32_t index[4];
    std::uint64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const __m128 fraction = fourPositions (p + i, index);
        __m128 first = fourInterpolated (a, index, fraction);
        if (fade)
        {
            const __m128 poor = fourInterpolated (poorA, index, fraction);
            first = _mm_add_ps (poor, _mm_mul_ps (_mm_sub_ps (first, poor), levelMix));
        }
        if (! two)
        {
            _mm_storeu_ps (out + i, first);
            continue;
        }
        __m128 second = fourInterpolated (b, index, fraction);
        if (fade)
        {
            const __m128 poor = fourInterpolated (poorB, index, fraction);
            second = _mm_add_ps (poor, _mm_mul_ps (_mm_sub_ps (second, poor), levelMix));
        }
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_mul_ps (first, _mm_loadu_ps (firstWeights + i)),
                                            _mm_mul_ps (second, _mm_loadu_ps (secondWeights + i))));
    }
    return i;
}
#endif
} // namespace kestrun
