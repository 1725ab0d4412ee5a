#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <numbers>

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
        if (! std::isfinite (memory.band) || ! std::isfinite (memory.low))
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
        state.memory[static_cast<size_t> (2 * s)] = memory.band;
        state.memory[static_cast<size_t> (2 * s + 1)] = memory.low;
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
        memory.band = state.memory[static_cast<size_t> (2 * s)];
        memory.low = state.memory[static_cast<size_t> (2 * s + 1)];
    }
    grids[channel] = { state.frequency, state.resonance, state.gain, state.position };
}

BiquadFilter::Realisation BiquadFilter::realise (const BiquadCoefficients& c) noexcept
{
    // The bilinear state-variable section with integrator gain g and damping k has the
    // denominator 1 + a1 z^-1 + a2 z^-2 with 1 - a1 + a2 = 4 / (1 + gk + g^2) and
    // 1 + a1 + a2 = 4 g^2 / (1 + gk + g^2): c1 and c3 below (sums of floats, exact in
    // double), while 1 - c1 - c3 = gk / (1 + gk + g^2).
    const double a1 = c.a1, a2 = c.a2, b0 = c.b0, b1 = c.b1, b2 = c.b2;
    double c1 = (1.0 - a1 + a2) * 0.25;
    double c3 = (1.0 + a1 + a2) * 0.25;

    // A stable design has g > 0 and k > 0: c1 > 0, c3 > 0 and c1 + c3 < 1. Rounding the
    // coefficients to float can put a design at the lowest cutoffs (a few hertz at 192 kHz,
    // the frequency floor at any rate) on or past that edge: a pole at or beyond z = 1, or no
    // damping left. Such a design runs with its poles held just inside; no design above the
    // floor needs a weight below about 1e-9 (the floor's g^2).
    constexpr double edge = 1.0e-9;
    c1 = c1 > edge ? c1 : edge; // NaN too
    c3 = c3 > edge ? c3 : edge;
    if (! (c1 + c3 < 1.0 - edge))
    {
        const double scale = (1.0 - edge) / (c1 + c3);
        c1 *= scale;
        c3 *= scale;
    }

    // One step of the section: with v = in - low, the band output is v1 = c1 band + c2 v and
    // the low output v2 = low + c2 band + c3 v, and each integrator goes on to twice its
    // output less its content. Over that denominator the input, band and low outputs have
    // the numerators 1 + a1 z^-1 + a2 z^-2, c2 (1 - z^-2) and c3 (1 + z^-1)^2; the mix of
    // them that gives b0, b1, b2, gathered per state, weighs the input by b0, low by the gain
    // at 0 Hz less b0 and band by b0 less the gain at Nyquist, over g = c2 / c1 = c3 / c2.
    // The design changes as often as every chunk: one square root and two divisions.
    const double c2 = std::sqrt (c1 * c3);
    const double over1 = 0.25 / c1, over3 = 0.25 / c3;
    Realisation r;
    r.f = 2.0 * c1 - 1.0;
    r.g2 = 2.0 * c2;
    r.h2 = 2.0 * c3;
    r.mb = (b0 - (b0 - b1 + b2) * over1) * (4.0 * c2 * over3);
    r.ml = (b0 + b1 + b2) * over3 - b0;
    r.mi = b0;
    return r;
}

void BiquadFilter::designFor (float frequency, float resonance, float gain) noexcept
{
    const int currentType = type.load (std::memory_order_relaxed);
    if (dirty || frequency != lastFrequency || resonance != lastResonance || gain != lastGain || currentType != lastType)
    {
        designBiquad (coefficients, frequency, resonance, gain, currentType);
        section = realise (coefficients);
        lastFrequency = frequency;
        lastResonance = resonance;
        lastGain = gain;
        lastType = currentType;
        dirty = false;
    }
}

namespace
{
/** One sample through one section: the integrators' contents move on, the output is returned. */
template <typename Section>
inline double step (const Section& r, double in, double& band, double& low) noexcept
{
    const double out = r.mb * band + r.ml * low + r.mi * in;
    const double v = in - low;
    const double nextBand = r.f * band + r.g2 * v;
    low = low + r.g2 * band + r.h2 * v;
    band = nextBand;
    return out;
}
} // namespace

void BiquadFilter::keep (Memory& memory, double band, double low) noexcept
{
    // A NaN or infinity that got in (from the input or a wild design) is
    // dropped here, so the next chunk starts clean instead of carrying it forever.
    if (! std::isfinite (band) || ! std::isfinite (low))
        band = low = 0.0;
    memory = { band, low };
}

void BiquadFilter::runSections (float* x, std::uint64_t length, std::uint64_t channel, int stages) noexcept
{
    // The state-variable sections in double precision: quiet at low cutoffs, and bounded
    // however the coefficients move between chunks.
    const auto& r = section;
    if (stages == 2)
    {
        // Two sections sample by sample: the second's recursion runs alongside the first's
        // instead of after it. Each sees exactly what it would have seen on its own (the
        // first section's output rounded to float), so the output is the same to the bit.
        auto& first = states[static_cast<size_t> (channel)];
        auto& second = states[static_cast<size_t> (channel) + static_cast<size_t> (numChannels)];
        double u1 = first.band, u2 = first.low, w1 = second.band, w2 = second.low;
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const double middle = static_cast<float> (step (r, x[i], u1, u2));
            x[i] = static_cast<float> (step (r, middle, w1, w2));
        }
        keep (first, u1, u2);
        keep (second, w1, w2);
        return;
    }
    for (int s = 0; s < stages; ++s)
    {
        auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        double band = memory.band, low = memory.low;
        for (std::uint64_t i = 0; i < length; ++i)
            x[i] = static_cast<float> (step (r, x[i], band, low));
        keep (memory, band, low);
    }
}

void BiquadFilter::runSectionsPair (float* x, float* y, std::uint64_t length, std::uint64_t xChannel, std::uint64_t yChannel,
                                    int stages) noexcept
{
#if defined(__SSE2__)
    // runSections' steps for two channels, one in each lane of a two-double register.
    struct Lanes
    {
        __m128d f, g2, h2, mb, ml, mi;
    };
    const auto& k = section;
    const Lanes r { _mm_set1_pd (k.f), _mm_set1_pd (k.g2), _mm_set1_pd (k.h2), _mm_set1_pd (k.mb), _mm_set1_pd (k.ml), _mm_set1_pd (k.mi) };
    const auto stepLanes = [&r] (__m128d in, __m128d& band, __m128d& low)
    {
        const __m128d out = _mm_add_pd (_mm_add_pd (_mm_mul_pd (r.mb, band), _mm_mul_pd (r.ml, low)), _mm_mul_pd (r.mi, in));
        const __m128d v = _mm_sub_pd (in, low);
        const __m128d nextBand = _mm_add_pd (_mm_mul_pd (r.f, band), _mm_mul_pd (r.g2, v));
        low = _mm_add_pd (_mm_add_pd (low, _mm_mul_pd (r.g2, band)), _mm_mul_pd (r.h2, v));
        band = nextBand;
        return out;
    };
    const auto store = [] (Memory& xMemory, Memory& yMemory, __m128d band, __m128d low)
    {
        double b[2], l[2];
        _mm_storeu_pd (b, band);
        _mm_storeu_pd (l, low);
        keep (xMemory, b[0], l[0]);
        keep (yMemory, b[1], l[1]);
    };
    const auto load = [] (const Memory& xMemory, const Memory& yMemory, __m128d& band, __m128d& low)
    {
        band = _mm_setr_pd (xMemory.band, yMemory.band);
        low = _mm_setr_pd (xMemory.low, yMemory.low);
    };
    const auto write = [x, y] (std::uint64_t i, __m128d out)
    {
        const __m128 rounded = _mm_cvtpd_ps (out);
        x[i] = _mm_cvtss_f32 (rounded);
        y[i] = _mm_cvtss_f32 (_mm_shuffle_ps (rounded, rounded, 1));
    };
    if (stages == 2)
    {
        // Both sections sample by sample, as in runSections, each channel in its own lane.
        const auto second = static_cast<size_t> (numChannels);
        auto& x1 = states[static_cast<size_t> (xChannel)];
        auto& y1 = states[static_cast<size_t> (yChannel)];
        auto& x2 = states[static_cast<size_t> (xChannel) + second];
        auto& y2 = states[static_cast<size_t> (yChannel) + second];
        __m128d u1, u2, w1, w2;
        load (x1, y1, u1, u2);
        load (x2, y2, w1, w2);
        for (std::uint64_t i = 0; i < length; ++i)
        {
            const __m128d in = _mm_setr_pd (static_cast<double> (x[i]), static_cast<double> (y[i]));
            const __m128d middle = _mm_cvtps_pd (_mm_cvtpd_ps (stepLanes (in, u1, u2)));
            write (i, stepLanes (middle, w1, w2));
        }
        store (x1, y1, u1, u2);
        store (x2, y2, w1, w2);
        return;
    }
    for (int s = 0; s < stages; ++s)
    {
        const auto stageOffset = static_cast<size_t> (s) * static_cast<size_t> (numChannels);
        auto& xMemory = states[static_cast<size_t> (xChannel) + stageOffset];
        auto& yMemory = states[static_cast<size_t> (yChannel) + stageOffset];
        __m128d band, low;
        load (xMemory, yMemory, band, low);
        for (std::uint64_t i = 0; i < length; ++i)
            write (i, stepLanes (_mm_setr_pd (static_cast<double> (x[i]), static_cast<double> (y[i])), band, low));
        store (xMemory, yMemory, band, low);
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

    // The steady state of a constant input x: no band output and the low output at x, so
    // each integrator holds its own output (band 0, low x); the section's output feeds the next.
    const auto& r = section;
    double x = input;
    const int stages = std::clamp (numStages, 1, allocatedStages);
    for (int s = 0; s < allocatedStages; ++s)
    {
        auto& memory = states[static_cast<size_t> (channel) + static_cast<size_t> (s) * static_cast<size_t> (numChannels)];
        if (s >= stages || ! std::isfinite (x))
        {
            memory = Memory {};
            continue;
        }
        memory = { 0.0, x };
        x = static_cast<float> (r.ml * x + r.mi * x);
    }
}
} // namespace kestrun
