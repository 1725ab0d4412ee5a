#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <numbers>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrun
{
void designBiquad (BiquadCoefficients& c, float frequency, float resonanceDb, float gainDb, int type) noexcept
{
    if (type < lowPassFilter || type > allPassFilter || ! (c.sampleRate > 0.0f))
        return;

    // Below Nyquist (and above 0 Hz) with room to spare, so that every design
    // has its poles inside the unit circle whatever the resonance.
    const float lowest = designFrequencyFloor * c.sampleRate;
    const float highest = designFrequencyCeiling * c.sampleRate;
    frequency = frequency > lowest ? frequency : lowest; // NaN too
    frequency = frequency < highest ? frequency : highest;
    const auto level = [] (float db) { return db == db ? std::clamp (db, -designLevelLimit, designLevelLimit) : 0.0f; };
    resonanceDb = level (resonanceDb);
    gainDb = level (gainDb);

    const auto angle = static_cast<float> (static_cast<double> (frequency) * std::numbers::pi / static_cast<double> (c.sampleRate));
    const float k = std::tan (angle);
    const float kk = k * k;
    const float q = std::pow (10.0f, resonanceDb * 0.05f);
    const float g = type == peakFilter ? gainDb : resonanceDb;
    const float v = std::pow (10.0f, std::fabs (g) / 20.0f);
    const bool boost = g >= 0.0f;

    float d = 1.0f + k / q + kk, b0 = 0, b1 = 0, b2 = 0, a1 = 2.0f * (kk - 1.0f), a2 = 1.0f - k / q + kk;
    switch (type)
    {
        case lowPassFilter: b0 = kk; b1 = 2.0f * kk; b2 = kk; break;
        case highPassFilter: b0 = 1.0f; b1 = -2.0f; b2 = 1.0f; break;
        case bandPassFilter: b0 = k / q; b1 = 0.0f; b2 = -k / q; break;
        case notchFilter: b0 = 1.0f + kk; b1 = 2.0f * (kk - 1.0f); b2 = 1.0f + kk; break;
        case peakFilter:
            if (boost)
            {
                b0 = 1.0f + v * k / q + kk; b1 = 2.0f * (kk - 1.0f); b2 = 1.0f - v * k / q + kk;
            }
            else
            {
                d = 1.0f + v * k / q + kk; b0 = 1.0f + k / q + kk; b1 = 2.0f * (kk - 1.0f); b2 = 1.0f - k / q + kk;
                a2 = 1.0f - v * k / q + kk;
            }
            break;
        case lowShelfFilter:
        case highShelfFilter:
        {
            // The terms with the square roots are formed in double precision.
            const double kd = k, vd = v;
            const auto root2k = static_cast<float> (std::numbers::sqrt2 * kd);
            const auto root2vk = static_cast<float> (std::sqrt (2.0 * vd) * kd);
            const float plain = 1.0f + root2k + kk, plainMinus = 1.0f - root2k + kk;
            if (type == lowShelfFilter)
            {
                const float shelf = 1.0f + root2vk + v * kk, shelfMinus = 1.0f - root2vk + v * kk;
                if (boost)
                {
                    d = plain; b0 = shelf; b1 = 2.0f * (v * kk - 1.0f); b2 = shelfMinus; a1 = 2.0f * (kk - 1.0f); a2 = plainMinus;
                }
                else
                {
                    d = shelf; b0 = plain; b1 = 2.0f * (kk - 1.0f); b2 = plainMinus; a1 = 2.0f * (v * kk - 1.0f); a2 = shelfMinus;
                }
            }
            else
            {
                const float shelf = v + root2vk + kk, shelfMinus = v - root2vk + kk;
                if (boost)
                {
                    d = plain; b0 = shelf; b1 = 2.0f * (kk - v); b2 = shelfMinus; a1 = 2.0f * (kk - 1.0f); a2 = plainMinus;
                }
                else
                {
                    d = shelf; b0 = plain; b1 = 2.0f * (kk - 1.0f); b2 = plainMinus; a1 = 2.0f * (kk - v); a2 = shelfMinus;
                }
            }
            break;
        }
        case allPassFilter: b0 = 1.0f - k / q + kk; b1 = 2.0f * (kk - 1.0f); b2 = 1.0f + k / q + kk; break;
        default: return;
    }

    c.b0 = b0 / d;
    c.b1 = b1 / d;
    c.b2 = b2 / d;
    c.a1 = a1 / d;
    c.a2 = a2 / d;
}

BiquadFilter::BiquadFilter (int filterType, int stageCount)
    : type (filterType), numStages (std::max (stageCount, 1)), allocatedStages (std::max (stageCount, 1))
{
}

void BiquadFilter::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    if (static_cast<float> (newSampleRate) != coefficients.sampleRate)
        dirty = true;
    coefficients.sampleRate = static_cast<float> (newSampleRate);
    states.assign (static_cast<size_t> (numChannels * allocatedStages), Memory {});
    grids.assign (static_cast<size_t> (numChannels), ChannelGrid {});
}

void BiquadFilter::reset()
{
    for (auto& memory : states)
        if (! std::isfinite (memory.z1) || ! std::isfinite (memory.z2))
            memory = Memory {};
}

void BiquadFilter::clearMemory() noexcept
{
    std::fill (states.begin(), states.end(), Memory {});
}

void BiquadFilter::clearMemory (std::uint64_t channel) noexcept
{
    if (channel >= static_cast<std::uint64_t> (numChannels))
        return;
    for (int s = 0; s < allocatedStages; ++s)
        states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)] = Memory {};
}

void BiquadFilter::restartGrid (std::uint64_t channel) noexcept
{
    if (channel < grids.size())
        grids[channel].position = 0;
}

bool BiquadFilter::ChannelState::operator== (const ChannelState& other) const noexcept
{
    return valid && other.valid && std::memcmp (memory.data(), other.memory.data(), sizeof (memory)) == 0
           && std::bit_cast<std::uint32_t> (frequency) == std::bit_cast<std::uint32_t> (other.frequency)
           && std::bit_cast<std::uint32_t> (resonance) == std::bit_cast<std::uint32_t> (other.resonance)
           && std::bit_cast<std::uint32_t> (gain) == std::bit_cast<std::uint32_t> (other.gain) && position == other.position;
}

BiquadFilter::ChannelState BiquadFilter::getChannelState (std::uint64_t channel) const noexcept
{
    ChannelState state;
    if (channel >= static_cast<std::uint64_t> (numChannels) || states.empty() || allocatedStages > ChannelState::maxStages)
        return state;
    for (int s = 0; s < allocatedStages; ++s)
    {
        const auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        state.memory[static_cast<size_t> (2 * s)] = memory.z1;
        state.memory[static_cast<size_t> (2 * s + 1)] = memory.z2;
    }
    const auto& grid = grids[channel];
    state.frequency = grid.frequency;
    state.resonance = grid.resonance;
    state.gain = grid.gain;
    state.position = grid.position;
    state.valid = true;
    return state;
}

void BiquadFilter::setChannelState (std::uint64_t channel, const ChannelState& state) noexcept
{
    if (! state.valid || channel >= static_cast<std::uint64_t> (numChannels) || states.empty() || allocatedStages > ChannelState::maxStages)
        return;
    for (int s = 0; s < allocatedStages; ++s)
    {
        auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        memory.z1 = state.memory[static_cast<size_t> (2 * s)];
        memory.z2 = state.memory[static_cast<size_t> (2 * s + 1)];
    }
    grids[channel] = { state.frequency, state.resonance, state.gain, state.position };
}

void BiquadFilter::designFor (float frequency, float resonance, float gain) noexcept
{
    const int currentType = type.load (std::memory_order_relaxed);
    if (dirty || frequency != lastFrequency || resonance != lastResonance || gain != lastGain || currentType != lastType)
    {
        designBiquad (coefficients, frequency, resonance, gain, currentType);
        lastFrequency = frequency;
        lastResonance = resonance;
        lastGain = gain;
        lastType = currentType;
        dirty = false;
    }
}

void BiquadFilter::runSections (float* x, std::uint64_t length, std::uint64_t channel, int stages) noexcept
{
    // Transposed direct form II in double precision: quiet at low cutoffs.
    const double b0 = coefficients.b0, b1 = coefficients.b1, b2 = coefficients.b2;
    const double a1 = coefficients.a1, a2 = coefficients.a2;
    if (stages == 2)
    {
        // Two sections sample by sample: the second's recursion runs alongside the first's
        // instead of after it. Each sees exactly what it would have seen on its own (the
        // first section's output rounded to float), so the output is the same to the bit.
        auto& first = states[static_cast<size_t> (channel)];
        auto& second = states[static_cast<size_t> (channel) + static_cast<size_t> (numChannels)];
        double u1 = first.z1, u2 = first.z2, v1 = second.z1, v2 = second.z2;
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const double in = x[i];
            const double out = b0 * in + u1;
            u1 = b1 * in - a1 * out + u2;
            u2 = b2 * in - a2 * out;
            const double middle = static_cast<float> (out);
            const double last = b0 * middle + v1;
            v1 = b1 * middle - a1 * last + v2;
            v2 = b2 * middle - a2 * last;
            x[i] = static_cast<float> (last);
        }
        for (auto [memory, z1, z2] : { std::tuple { &first, u1, u2 }, std::tuple { &second, v1, v2 } })
        {
            if (! std::isfinite (z1) || ! std::isfinite (z2))
                z1 = z2 = 0.0;
            memory->z1 = z1;
            memory->z2 = z2;
        }
        return;
    }
    for (int s = 0; s < stages; ++s)
    {
        auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        double z1 = memory.z1, z2 = memory.z2;
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const double in = x[i];
            const double out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            x[i] = static_cast<float> (out);
        }
        // A NaN or infinity that got in (from the input or a wild design) is
        // dropped here, so the next chunk starts clean instead of carrying it forever.
        if (! std::isfinite (z1) || ! std::isfinite (z2))
            z1 = z2 = 0.0;
        memory.z1 = z1;
        memory.z2 = z2;
    }
}

void BiquadFilter::runSectionsPair (float* x, float* y, std::uint64_t length, std::uint64_t xChannel, std::uint64_t yChannel,
                                    int stages) noexcept
{
#if defined(__SSE2__)
    // runSections' steps for two channels, one in each lane of a two-double register.
    const __m128d b0 = _mm_set1_pd (coefficients.b0), b1 = _mm_set1_pd (coefficients.b1), b2 = _mm_set1_pd (coefficients.b2);
    const __m128d a1 = _mm_set1_pd (coefficients.a1), a2 = _mm_set1_pd (coefficients.a2);
    const auto finish = [] (Memory& memory, double m1, double m2)
    {
        if (! std::isfinite (m1) || ! std::isfinite (m2))
            m1 = m2 = 0.0;
        memory.z1 = m1;
        memory.z2 = m2;
    };
    if (stages == 2)
    {
        // Both sections sample by sample, as in runSections, each channel in its own lane.
        const auto second = static_cast<size_t> (numChannels);
        auto& x1 = states[static_cast<size_t> (xChannel)];
        auto& y1 = states[static_cast<size_t> (yChannel)];
        auto& x2 = states[static_cast<size_t> (xChannel) + second];
        auto& y2 = states[static_cast<size_t> (yChannel) + second];
        __m128d u1 = _mm_setr_pd (x1.z1, y1.z1), u2 = _mm_setr_pd (x1.z2, y1.z2);
        __m128d v1 = _mm_setr_pd (x2.z1, y2.z1), v2 = _mm_setr_pd (x2.z2, y2.z2);
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const __m128d in = _mm_setr_pd (static_cast<double> (x[i]), static_cast<double> (y[i]));
            const __m128d out = _mm_add_pd (_mm_mul_pd (b0, in), u1);
            u1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, in), _mm_mul_pd (a1, out)), u2);
            u2 = _mm_sub_pd (_mm_mul_pd (b2, in), _mm_mul_pd (a2, out));
            const __m128d middle = _mm_cvtps_pd (_mm_cvtpd_ps (out));
            const __m128d last = _mm_add_pd (_mm_mul_pd (b0, middle), v1);
            v1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, middle), _mm_mul_pd (a1, last)), v2);
            v2 = _mm_sub_pd (_mm_mul_pd (b2, middle), _mm_mul_pd (a2, last));
            const __m128 rounded = _mm_cvtpd_ps (last);
            x[i] = _mm_cvtss_f32 (rounded);
            y[i] = _mm_cvtss_f32 (_mm_shuffle_ps (rounded, rounded, 1));
        }
        double first1[2], first2[2], second1[2], second2[2];
        _mm_storeu_pd (first1, u1);
        _mm_storeu_pd (first2, u2);
        _mm_storeu_pd (second1, v1);
        _mm_storeu_pd (second2, v2);
        finish (x1, first1[0], first2[0]);
        finish (y1, first1[1], first2[1]);
        finish (x2, second1[0], second2[0]);
        finish (y2, second1[1], second2[1]);
        return;
    }
    for (int s = 0; s < stages; ++s)
    {
        const auto stageOffset = static_cast<size_t> (s) * static_cast<size_t> (numChannels);
        auto& xMemory = states[static_cast<size_t> (xChannel) + stageOffset];
        auto& yMemory = states[static_cast<size_t> (yChannel) + stageOffset];
        __m128d z1 = _mm_setr_pd (xMemory.z1, yMemory.z1), z2 = _mm_setr_pd (xMemory.z2, yMemory.z2);
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const __m128d in = _mm_setr_pd (static_cast<double> (x[i]), static_cast<double> (y[i]));
            const __m128d out = _mm_add_pd (_mm_mul_pd (b0, in), z1);
            z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, in), _mm_mul_pd (a1, out)), z2);
            z2 = _mm_sub_pd (_mm_mul_pd (b2, in), _mm_mul_pd (a2, out));
            const __m128 rounded = _mm_cvtpd_ps (out);
            x[i] = _mm_cvtss_f32 (rounded);
            y[i] = _mm_cvtss_f32 (_mm_shuffle_ps (rounded, rounded, 1));
        }
        double first[2], second[2];
        _mm_storeu_pd (first, z1);
        _mm_storeu_pd (second, z2);
        finish (xMemory, first[0], second[0]);
        finish (yMemory, first[1], second[1]);
    }
#else
    runSections (x, length, xChannel, stages);
    runSections (y, length, yChannel, stages);
#endif
}

template <typename Run>
void BiquadFilter::walkGrid (ChannelGrid& grid, std::uint64_t numSamples, const BiquadFilterParameters& p, Run&& run) noexcept
{
    const std::uint64_t chunk = std::max<std::uint64_t> (maximumBlockSize, 1);
    if (! (p.frequency.isBuffered() && p.resonance.isBuffered()))
    {
        grid.frequency = p.frequency.valueAt (0);
        grid.resonance = p.resonance.valueAt (0);
        grid.gain = p.gain.valueAt (0);
        designFor (grid.frequency, grid.resonance, grid.gain);
        run (std::uint64_t { 0 }, numSamples);
        grid.position = (grid.position + numSamples % chunk) % chunk;
        return;
    }

    for (std::uint64_t t = 0; t < numSamples;)
    {
        if (grid.position == 0)
        {
            grid.frequency = p.frequency.valueAt (t);
            grid.resonance = p.resonance.valueAt (t);
            grid.gain = p.gain.valueAt (t);
        }
        const auto length = std::min (chunk - grid.position, numSamples - t);
        designFor (grid.frequency, grid.resonance, grid.gain);
        run (t, length);
        grid.position = (grid.position + length) % chunk;
        t += length;
    }
}

void BiquadFilter::processPair (float* first, float* second, std::uint64_t numSamples, std::uint64_t firstChannel,
                                std::uint64_t secondChannel, const BiquadFilterParameters& p) noexcept
{
    const auto channels = static_cast<std::uint64_t> (numChannels);
    const std::uint64_t chunk = std::max<std::uint64_t> (maximumBlockSize, 1);
    const auto sameGrid = [] (const ChannelGrid& a, const ChannelGrid& b)
    {
        return std::bit_cast<std::uint32_t> (a.frequency) == std::bit_cast<std::uint32_t> (b.frequency)
               && std::bit_cast<std::uint32_t> (a.resonance) == std::bit_cast<std::uint32_t> (b.resonance)
               && std::bit_cast<std::uint32_t> (a.gain) == std::bit_cast<std::uint32_t> (b.gain) && a.position == b.position;
    };
    if (first == nullptr || second == nullptr || firstChannel >= channels || secondChannel >= channels || firstChannel == secondChannel
        || states.empty() || ! sameGrid (grids[firstChannel], grids[secondChannel]) || grids[firstChannel].position >= chunk)
    {
        process (first, numSamples, firstChannel, p);
        process (second, numSamples, secondChannel, p);
        return;
    }

    // Both channels take every step of process() together, so their grids stay the same.
    const int stages = std::clamp (numStages, 1, allocatedStages);
    auto& grid = grids[firstChannel];
    walkGrid (grid, numSamples, p, [&] (std::uint64_t t, std::uint64_t length)
              { runSectionsPair (first + t, second + t, length, firstChannel, secondChannel, stages); });
    grids[secondChannel] = grid;
}

void BiquadFilter::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const BiquadFilterParameters& p)
{
    if (buffer == nullptr || channel >= static_cast<std::uint64_t> (numChannels) || states.empty())
        return;

    const std::uint64_t chunk = std::max<std::uint64_t> (maximumBlockSize, 1);
    const int stages = std::clamp (numStages, 1, allocatedStages);
    auto& grid = grids[channel];
    if (grid.position >= chunk) // the chunk length changed
        grid.position = 0;

    walkGrid (grid, numSamples, p, [&] (std::uint64_t t, std::uint64_t length) { runSections (buffer + t, length, channel, stages); });
}

void BiquadFilter::settle (std::uint64_t channel, float input, const BiquadFilterParameters& p) noexcept
{
    if (channel >= static_cast<std::uint64_t> (numChannels) || states.empty())
        return;

    auto& grid = grids[channel];
    grid = { p.frequency.valueAt (0), p.resonance.valueAt (0), p.gain.valueAt (0), 0 };
    designFor (grid.frequency, grid.resonance, grid.gain);

    // The steady state of a constant input x: y = G x with G the gain at 0 Hz,
    // z1 = y - b0 x and z2 = b2 x - a2 y; each section feeds the next.
    const double b0 = coefficients.b0, b1 = coefficients.b1, b2 = coefficients.b2;
    const double a1 = coefficients.a1, a2 = coefficients.a2;
    const double denominator = 1.0 + a1 + a2;
    const double dcGain = denominator != 0.0 ? (b0 + b1 + b2) / denominator : 0.0;
    double x = input;
    const int stages = std::clamp (numStages, 1, allocatedStages);
    for (int s = 0; s < allocatedStages; ++s)
    {
        auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        if (s >= stages)
        {
            memory = Memory {};
            continue;
        }
        const double y = dcGain * x;
        memory = { y - b0 * x, b2 * x - a2 * y };
        if (! std::isfinite (memory.z1) || ! std::isfinite (memory.z2))
            memory = Memory {};
        x = y;
    }
}
} // namespace kestrun
