#include "dsp/BiquadFilter.h"
#include "dsp/DryWet.h"
#include "dsp/PeakMeter.h"
#include "support/FilterGain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

namespace kestrun
{
namespace
{
/** |H| of a designed section at a frequency. */
double magnitude (const BiquadCoefficients& c, double frequency)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequency / c.sampleRate);
    const auto z2 = z1 * z1;
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

double decibels (double gain) { return 20.0 * std::log10 (gain); }

TEST (BiquadDesign, EachTypeShapesTheResponse)
{
    struct Case
    {
        const char* name;
        int type;
        float frequency, resonance, gain;
        double at;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        { "low-pass passes the bass", lowPassFilter, 1000, -3, 0, 50, 0, 0.01 },
        { "low-pass -3 dB at the cutoff", lowPassFilter, 1000, -3, 0, 1000, -3.0, 0.05 },
        { "low-pass 12 dB per octave (a little more near Nyquist)", lowPassFilter, 1000, -3, 0, 8000, -37.0, 1.5 },
        { "resonance peaks at the cutoff", lowPassFilter, 1000, 12, 0, 1000, 12.0, 0.05 },
        { "high-pass passes the top", highPassFilter, 1000, -3, 0, 15000, 0, 0.1 },
        { "high-pass -3 dB at the cutoff", highPassFilter, 1000, -3, 0, 1000, -3.0, 0.05 },
        { "band-pass 0 dB at the centre", bandPassFilter, 1000, 0, 0, 1000, 0, 0.01 },
        { "notch removes the centre", notchFilter, 1000, 0, 0, 1000, -100, 100 },
        { "peak boosts its band", peakFilter, 1000, 0, 6, 1000, 6, 0.01 },
        { "peak cuts its band", peakFilter, 1000, 0, -6, 1000, -6, 0.01 },
        { "low shelf boosts the bass (gain from the resonance input)", lowShelfFilter, 200, 6, -40, 20, 6, 0.05 },
        { "high shelf cuts the top", highShelfFilter, 2000, -6, 40, 18000, -6, 0.2 },
        { "all-pass keeps every level", allPassFilter, 1000, 3, 0, 3000, 0, 0.001 },
    };
    for (const auto& c : cases)
    {
        BiquadCoefficients coefficients;
        coefficients.sampleRate = 48000.0f;
        designBiquad (coefficients, c.frequency, c.resonance, c.gain, c.type);
        const double db = decibels (magnitude (coefficients, c.at));
        if (c.type == notchFilter)
            EXPECT_LT (db, -60.0) << c.name;
        else
            EXPECT_NEAR (db, c.expectedDb, c.tolerance) << c.name;
    }
}

TEST (BiquadDesign, CutoffsOutsideTheRangeAreHeldAtTheNearestLimit)
{
    // A NaN has no nearest limit: it is held at the floor, far below the audio band.
    constexpr float rate = 48000.0f;
    const float floor = designFrequencyFloor * rate;
    const float ceiling = designFrequencyCeiling * rate;
    const std::pair<float, float> cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), floor },
        { -std::numeric_limits<float>::infinity(), floor },
        { -50.0f, floor },
        { 0.0f, floor },
        { rate, ceiling },
        { std::numeric_limits<float>::infinity(), ceiling },
    };
    for (int type = lowPassFilter; type <= allPassFilter; ++type)
        for (const auto& [given, held] : cases)
        {
            BiquadCoefficients designed, expected;
            designed.sampleRate = expected.sampleRate = rate;
            designBiquad (designed, given, 3.0f, 6.0f, type);
            designBiquad (expected, held, 3.0f, 6.0f, type);
            const auto label = "type " + std::to_string (type) + ", " + std::to_string (given) + " Hz";
            EXPECT_EQ (designed.b0, expected.b0) << label;
            EXPECT_EQ (designed.b1, expected.b1) << label;
            EXPECT_EQ (designed.b2, expected.b2) << label;
            EXPECT_EQ (designed.a1, expected.a1) << label;
            EXPECT_EQ (designed.a2, expected.a2) << label;
        }
}

TEST (BiquadDesign, FlatSettingsAreUnityAndBoostAndCutInvert)
{
    for (const auto& [type, resonance, gain] : { std::tuple { peakFilter, 3.0f, 0.0f }, std::tuple { lowShelfFilter, 0.0f, 12.0f },
                                                 std::tuple { highShelfFilter, 0.0f, -12.0f } })
    {
        BiquadCoefficients c;
        designBiquad (c, 700, resonance, gain, type);
        EXPECT_NEAR (c.b0, 1.0f, 1e-6f) << type;
        EXPECT_NEAR (c.b1, c.a1, 1e-6f) << type;
        EXPECT_NEAR (c.b2, c.a2, 1e-6f) << type;
    }

    BiquadCoefficients boost, cut;
    designBiquad (boost, 1500, 2, 6, peakFilter);
    designBiquad (cut, 1500, 2, -6, peakFilter);
    for (const double f : { 100.0, 1000.0, 1500.0, 3000.0, 12000.0 })
        EXPECT_NEAR (magnitude (boost, f) * magnitude (cut, f), 1.0, 1e-5) << f;

    BiquadCoefficients untouched;
    untouched.b0 = 0.5f;
    designBiquad (untouched, 1000, 0, 0, 8);
    designBiquad (untouched, 1000, 0, 0, -1);
    EXPECT_EQ (untouched.b0, 0.5f) << "unknown types leave the coefficients alone";
}

TEST (BiquadFilterBlock, StandingStillItFiltersAsTheDesignSays)
{
    // Every type, boosting and cutting, from 30 Hz to near Nyquist: one or two sections with a
    // constant design give what the designed transfer function gives, to float rounding.
    std::vector<float> noise (8192);
    std::uint32_t seed = 99;
    for (auto& x : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    }
    const std::pair<float, float> settings[] = { { -3.0f, 6.0f }, { 24.0f, -24.0f }, { 12.0f, 24.0f } }; // resonance, gain
    for (const double rate : { 22050.0, 96000.0 })
        for (const float frequency : { 30.0f, 1000.0f, static_cast<float> (0.45 * rate) })
            for (int type = lowPassFilter; type <= allPassFilter; ++type)
                for (const auto& [resonance, gain] : settings)
                    for (const int stages : { 1, 2 })
                    {
                        BiquadFilter filter (type, stages);
                        filter.prepare (1, rate);
                        auto actual = noise;
                        filter.process (actual.data(), actual.size(), 0,
                                        { ParameterInput::constant (frequency), ParameterInput::constant (resonance),
                                          ParameterInput::constant (gain) });
                        std::vector<double> expected (noise.begin(), noise.end());
                        test::filterAsDesigned (filter.getCoefficients(), expected, stages);

                        double peak = 0, worst = 0;
                        for (size_t i = 0; i < expected.size(); ++i)
                        {
                            peak = std::max (peak, std::fabs (expected[i]));
                            worst = std::max (worst, std::fabs (actual[i] - expected[i]));
                        }
                        EXPECT_LT (worst, 1e-5 * peak) << "type " << type << ", " << frequency << " Hz, " << resonance << " dB, gain "
                                                       << gain << " dB, " << stages << " sections at " << rate << " Hz";
                    }
}

TEST (BiquadFilterBlock, RedesignsPerChunkOnlyWhenBothMainInputsMove)
{
    BiquadFilter filter (lowPassFilter, 1);
    filter.prepare (1, 48000);
    std::vector<float> frequency (200), resonance (200, -3.0f), audio (200, 0.0f);
    for (size_t i = 0; i < frequency.size(); ++i)
        frequency[i] = 100.0f + static_cast<float> (i);

    filter.process (audio.data(), 200, 0, { ParameterInput::fromBuffer (frequency.data()), ParameterInput::fromBuffer (resonance.data()), {} });
    BiquadCoefficients expected;
    expected.sampleRate = 48000.0f;
    designBiquad (expected, 292.0f, -3.0f, 0.0f, lowPassFilter); // the last chunk starts at 192
    EXPECT_EQ (filter.getCoefficients().b0, expected.b0);

    filter.process (audio.data(), 200, 0, { ParameterInput::fromBuffer (frequency.data()), ParameterInput::constant (-3.0f), {} });
    designBiquad (expected, 100.0f, -3.0f, 0.0f, lowPassFilter); // one design, from sample 0
    EXPECT_EQ (filter.getCoefficients().b0, expected.b0);

    filter.type.store (highPassFilter);
    filter.process (audio.data(), 200, 0, { ParameterInput::fromBuffer (frequency.data()), ParameterInput::constant (-3.0f), {} });
    designBiquad (expected, 100.0f, -3.0f, 0.0f, highPassFilter);
    EXPECT_EQ (filter.getCoefficients().b0, expected.b0) << "a new type alone designs again";
}

TEST (BiquadFilterBlock, MemoryCarriesAcrossBlocksAndSectionsRunInSeries)
{
    // Filtering a signal in one call or in many gives the same result; two sections square the response.
    std::vector<float> input (4000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin (static_cast<float> (i) * 0.3f) + 0.5f * std::sin (static_cast<float> (i) * 0.02f);

    const BiquadFilterParameters p { ParameterInput::constant (2000.0f), ParameterInput::constant (0.0f), {} };
    BiquadFilter whole (lowPassFilter, 2), pieces (lowPassFilter, 2);
    whole.prepare (2, 44100);
    pieces.prepare (2, 44100);
    auto a = input, b = input;
    whole.process (a.data(), a.size(), 1, p);
    for (size_t start = 0; start < b.size(); start += 37)
        pieces.process (b.data() + start, std::min<size_t> (37, b.size() - start), 1, p);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1e-6f) << i;

    // A fresh filter of type 8 has no design: it outputs silence.
    BiquadFilter unknown (8, 1);
    unknown.prepare (1, 44100);
    auto c = input;
    unknown.process (c.data(), c.size(), 0, p);
    for (const float x : c)
        ASSERT_EQ (x, 0.0f);

    // A channel that was never prepared is left alone.
    auto d = input;
    whole.process (d.data(), d.size(), 5, p);
    EXPECT_EQ (d, input);
}

TEST (BiquadFilterBlock, TwoSectionsAreOneSectionRunTwice)
{
    // Two sections in series give, to the bit, what one section gives when its output is
    // filtered again by a second copy, bad numbers and the memory they clear included.
    std::vector<float> sine (300), impulse (300, 0.0f), broken (300);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (static_cast<float> (i) * 0.21f);
    impulse[3] = 1.0f;
    broken = sine;
    broken[150] = std::numeric_limits<float>::quiet_NaN();
    const auto bits = [] (const std::vector<float>& x)
    {
        std::vector<std::uint32_t> out (x.size());
        std::memcpy (out.data(), x.data(), x.size() * sizeof (float));
        return out;
    };
    const std::vector<float>* inputs[] = { &sine, &impulse, &broken };
    for (size_t k = 0; k < std::size (inputs); ++k)
    {
        const auto* input = inputs[k];
        const BiquadFilterParameters p { ParameterInput::constant (3000.0f), ParameterInput::constant (6.0f), {} };
        BiquadFilter two (lowPassFilter, 2), one (lowPassFilter, 1);
        two.prepare (1, 48000);
        one.prepare (2, 48000);
        std::vector<float> together, apart;
        for (int block = 0; block < 3; ++block) // the memory carries over, or is cleared, between blocks
        {
            auto a = *input, b = *input;
            two.process (a.data(), a.size(), 0, p);
            one.process (b.data(), b.size(), 0, p);
            one.process (b.data(), b.size(), 1, p);
            together.insert (together.end(), a.begin(), a.end());
            apart.insert (apart.end(), b.begin(), b.end());
        }
        ASSERT_EQ (bits (together), bits (apart)) << "input " << k;
    }
}

TEST (BiquadFilterBlock, APairOfChannelsFiltersAsTwoSingleCalls)
{
    // Two channels filtered together give, to the bit, what two calls give one after the
    // other: with one or two sections, a cutoff moving per chunk, channels on different
    // places of their grids, and a bad number in one channel.
    std::vector<float> left (200), right (200), cutoff (200), resonance (200, 3.0f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin (static_cast<float> (i) * 0.3f);
        right[i] = std::sin (static_cast<float> (i) * 0.05f) * 0.5f;
        cutoff[i] = 500.0f + 20.0f * static_cast<float> (i);
    }
    auto broken = right;
    broken[77] = std::numeric_limits<float>::infinity();
    const auto bits = [] (const std::vector<float>& x)
    {
        std::vector<std::uint32_t> out (x.size());
        std::memcpy (out.data(), x.data(), x.size() * sizeof (float));
        return out;
    };

    struct Case
    {
        const char* name;
        int stages;
        bool moving;             // cutoff and resonance as buffers, redesigned per chunk
        std::size_t headStart;   // samples the second channel ran alone first (off the first one's grid)
        const std::vector<float>* second;
    };
    const Case cases[] = {
        { "one section, steady", 1, false, 0, &right },
        { "two sections, steady", 2, false, 0, &right },
        { "two sections, moving", 2, true, 0, &right },
        { "one section, moving", 1, true, 0, &right },
        { "apart on the grid", 2, true, 5, &right },
        { "a bad number", 2, true, 0, &broken },
    };
    for (const auto& c : cases)
    {
        BiquadFilter pair (lowPassFilter, 2), single (lowPassFilter, 2);
        for (auto* f : { &pair, &single })
        {
            f->numStages = c.stages;
            f->setMaximumBlockSize (16);
            f->prepare (4, 48000);
        }
        const BiquadFilterParameters p = c.moving
                                             ? BiquadFilterParameters { ParameterInput::fromBuffer (cutoff.data()), ParameterInput::fromBuffer (resonance.data()), {} }
                                             : BiquadFilterParameters { ParameterInput::constant (2500.0f), ParameterInput::constant (3.0f), {} };
        if (c.headStart > 0)
        {
            std::vector<float> lead (c.headStart, 0.25f);
            for (auto* f : { &pair, &single })
            {
                auto x = lead;
                f->process (x.data(), x.size(), 3, p);
            }
        }
        std::vector<float> pairFirst, pairSecond, singleFirst, singleSecond;
        for (std::size_t start = 0; start < left.size(); start += 50) // blocks that do not end on the grid
        {
            std::vector<float> a (left.begin() + static_cast<std::ptrdiff_t> (start), left.begin() + static_cast<std::ptrdiff_t> (start + 50));
            std::vector<float> b (c.second->begin() + static_cast<std::ptrdiff_t> (start), c.second->begin() + static_cast<std::ptrdiff_t> (start + 50));
            auto x = a, y = b;
            pair.processPair (a.data(), b.data(), a.size(), 1, 3, p);
            single.process (x.data(), x.size(), 1, p);
            single.process (y.data(), y.size(), 3, p);
            pairFirst.insert (pairFirst.end(), a.begin(), a.end());
            pairSecond.insert (pairSecond.end(), b.begin(), b.end());
            singleFirst.insert (singleFirst.end(), x.begin(), x.end());
            singleSecond.insert (singleSecond.end(), y.begin(), y.end());
        }
        EXPECT_EQ (bits (pairFirst), bits (singleFirst)) << c.name;
        EXPECT_EQ (bits (pairSecond), bits (singleSecond)) << c.name;
    }
}

TEST (BiquadFilterBlock, EveryDesignStaysBelowNyquistAndDecays)
{
    // Cutoffs at and beyond Nyquist (a 20 kHz low-pass at 22.05 kHz used to run
    // away) and below the floor (at 192 kHz they used to grow to 1e15 within a
    // second), for every type and every resonance the parameters allow: the
    // impulse response of two sections is finite and dies away within a second.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const double rate : { 22050.0, 32000.0, 48000.0, 192000.0 })
        for (const float frequency : { 20000.0f, static_cast<float> (rate * 0.5), 1.0e6f, nan, 0.0f, -50.0f })
            for (int type = lowPassFilter; type <= allPassFilter; ++type)
                for (const float resonance : { -24.0f, -3.0f, 0.0f, 24.0f })
                {
                    BiquadFilter filter (type, 2);
                    filter.prepare (1, rate);
                    std::vector<float> response (static_cast<size_t> (rate), 0.0f);
                    response[0] = 1.0f;
                    filter.process (response.data(), response.size(), 0,
                                    { ParameterInput::constant (frequency), ParameterInput::constant (resonance), ParameterInput::constant (6.0f) });

                    double first = 0, last = 0;
                    bool finite = true;
                    for (size_t i = 0; i < response.size(); ++i)
                    {
                        finite = finite && std::isfinite (response[i]);
                        (i < response.size() * 3 / 4 ? first : last) = std::max (i < response.size() * 3 / 4 ? first : last,
                                                                             static_cast<double> (std::fabs (response[i])));
                    }
                    const auto label = "type " + std::to_string (type) + ", " + std::to_string (frequency) + " Hz, "
                                       + std::to_string (resonance) + " dB at " + std::to_string (rate) + " Hz";
                    ASSERT_TRUE (finite) << label;
                    // NaN, 0 and negative cutoffs sit at the floor, far below the audio band, where a
                    // response takes longer than a second to die away, and where rounding the design
                    // to float can leave a pole on or past z = 1: there the response must at least not
                    // grow past what two sections at 24 dB can give (251).
                    if (std::isfinite (frequency) && frequency > 0.0f)
                    {
                        EXPECT_LE (last, 1e-4 * first) << label;
                    }
                    else
                    {
                        EXPECT_LT (std::max (first, last), 300.0) << label;
                    }
                }
}

TEST (BiquadFilterBlock, ACutoffMovingAtEveryChunkGivesNoMoreThanTheFilterStandingStill)
{
    // A +-1 signal (a 130.8 Hz square, or random signs) through resonant sections whose cutoff a
    // 40 Hz LFO sweeps over the whole band, or that jumps anywhere at every chunk: the output
    // stays within what the filter standing still at its worst cutoff could give any such
    // signal, with room to spare for the sweep. A direct form ran away here (to infinity, and to
    // 5 to 15 times that bound): its memory, carried into new coefficients, no longer matched them.
    struct Case
    {
        int type;
        float resonance, gain;
        int stages;
        double rate;
        std::uint64_t chunk;
        float sweepHz; // 0: a cutoff drawn at random for every chunk
    };
    const Case cases[] = {
        { lowPassFilter, 24, 0, 2, 22050, 64, 40 },  { lowPassFilter, 24, 0, 2, 44100, 64, 40 },
        { lowPassFilter, 24, 0, 2, 48000, 64, 40 },  { lowPassFilter, 24, 0, 2, 96000, 64, 40 },
        { lowPassFilter, 12, 0, 2, 44100, 64, 40 },  { lowPassFilter, 0, 0, 2, 48000, 64, 40 },
        { highPassFilter, 24, 0, 2, 22050, 64, 40 }, { highPassFilter, 24, 0, 2, 96000, 64, 40 },
        { bandPassFilter, 24, 0, 1, 44100, 64, 40 }, { peakFilter, 12, 24, 1, 22050, 64, 40 },
        { lowPassFilter, 24, 0, 2, 48000, 1, 0 },    { lowPassFilter, 24, 0, 2, 22050, 64, 0 },
        { highPassFilter, 24, 0, 2, 48000, 16, 0 },  { lowPassFilter, 24, 0, 2, 96000, 4096, 0 },
        { bandPassFilter, 24, 0, 2, 48000, 64, 0 },  { peakFilter, 24, 24, 1, 44100, 8, 0 },
    };
    for (const auto& c : cases)
    {
        const auto n = static_cast<size_t> (c.rate);
        const float lowest = 30.0f, highest = static_cast<float> (0.45 * c.rate);
        const double bound = test::worstStaticGain (c.type, c.rate, lowest, highest, c.resonance, c.gain, c.stages);
        for (const bool square : { true, false })
        {
            std::vector<float> signal (n), cutoff (n), resonance (n, c.resonance), gain (n, c.gain);
            std::uint32_t seed = 12345;
            const auto random = [&seed]
            {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<float> (seed >> 8) / 16777216.0f;
            };
            float drawn = lowest;
            for (size_t i = 0; i < n; ++i)
            {
                const auto t = static_cast<double> (i) / c.rate;
                signal[i] = (square ? std::fmod (t * 130.8, 1.0) < 0.5 : random() < 0.5f) ? 1.0f : -1.0f;
                if (i % c.chunk == 0)
                    drawn = lowest * std::pow (highest / lowest, random());
                const auto swept = static_cast<float> (0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * c.sweepHz * t));
                cutoff[i] = c.sweepHz > 0 ? lowest * std::pow (highest / lowest, swept) : drawn;
            }

            BiquadFilter filter (c.type, c.stages);
            filter.setMaximumBlockSize (c.chunk);
            filter.prepare (1, c.rate);
            filter.process (signal.data(), n, 0,
                            { ParameterInput::fromBuffer (cutoff.data()), ParameterInput::fromBuffer (resonance.data()),
                              ParameterInput::fromBuffer (gain.data()) });

            double loudest = 0;
            for (const float x : signal)
                loudest = std::max (loudest, std::isfinite (x) ? static_cast<double> (std::fabs (x)) : HUGE_VAL);
            EXPECT_LT (loudest, 2.0 * bound) << (square ? "a square" : "random signs") << " through type " << c.type << ", "
                                             << c.resonance << " dB, " << c.gain << " dB gain, " << c.stages << " sections at "
                                             << c.rate << " Hz, chunks of " << c.chunk << ", " << (c.sweepHz > 0 ? "swept" : "jumping")
                                             << ": static at worst " << bound;
        }
    }
}

TEST (BiquadFilterBlock, ABadNumberIsGoneAfterItsBlockAndAResetKeepsGoodMemory)
{
    const BiquadFilterParameters p { ParameterInput::constant (3000.0f), ParameterInput::constant (12.0f), {} };
    std::vector<float> tone (512);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin (static_cast<float> (i) * 0.2f);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        for (const bool reset : { false, true })
        {
            BiquadFilter filter (lowPassFilter, 2);
            filter.prepare (2, 48000);
            auto x = tone;
            x[100] = bad;
            x[101] = bad;
            filter.process (x.data(), x.size(), 1, p);
            if (reset)
                filter.reset();
            auto y = tone;
            filter.process (y.data(), y.size(), 1, p);
            EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v) && std::fabs (v) < 10.0f; }))
                << bad << (reset ? " with a reset" : "");
        }
    }

    // reset() leaves finite memory alone: the filter carries on where it was.
    BiquadFilter kept (lowPassFilter, 1), fresh (lowPassFilter, 1);
    kept.prepare (1, 48000);
    fresh.prepare (1, 48000);
    auto a = tone, b = tone;
    kept.process (a.data(), 256, 0, p);
    fresh.process (b.data(), 256, 0, p);
    kept.reset();
    kept.process (a.data() + 256, 256, 0, p);
    fresh.process (b.data() + 256, 256, 0, p);
    EXPECT_EQ (a, b);
}

TEST (BiquadFilterBlock, ClearingAChannelForgetsEverySectionOfItAndNothingElse)
{
    // A channel that ran with both sections, then with one, is cleared (a voice starting a new
    // note) and runs with both again: it must start as a fresh filter does, the section it left
    // idle included, while the other channel carries on as if nothing happened.
    const BiquadFilterParameters p { ParameterInput::constant (1500.0f), ParameterInput::constant (9.0f), {} };
    std::vector<float> tone (400);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::sin (static_cast<float> (i) * 0.17f) + 0.5f;

    BiquadFilter cleared (lowPassFilter, 2), uncleared (lowPassFilter, 2), fresh (lowPassFilter, 2);
    for (auto* f : { &cleared, &uncleared, &fresh })
        f->prepare (2, 48000);
    for (auto* f : { &cleared, &uncleared })
    {
        for (const std::uint64_t channel : { 0u, 1u })
        {
            auto x = tone;
            f->process (x.data(), x.size(), channel, p);
        }
        f->numStages = 1;
    }
    cleared.clearMemory (1);
    for (auto* f : { &cleared, &uncleared })
        f->numStages = 2;

    auto restarted = tone, fromSilence = tone;
    cleared.process (restarted.data(), restarted.size(), 1, p);
    fresh.process (fromSilence.data(), fromSilence.size(), 1, p);
    EXPECT_EQ (restarted, fromSilence) << "the cleared channel remembers its idle section";

    auto other = tone, otherUncleared = tone;
    cleared.process (other.data(), other.size(), 0, p);
    uncleared.process (otherUncleared.data(), otherUncleared.size(), 0, p);
    EXPECT_EQ (other, otherUncleared) << "clearing one channel touched another";
}

TEST (BiquadFilterBlock, UpdatesKeepToEachChannelsOwnGrid)
{
    // Frequency and resonance move every sample: cutting the signal into calls of
    // any length gives the same output as one call, because each channel's
    // coefficients change only every maximumBlockSize samples of its own count.
    std::vector<float> frequency (3000), resonance (3000), input (3000);
    for (size_t i = 0; i < input.size(); ++i)
    {
        frequency[i] = 300.0f + 4000.0f * (0.5f + 0.5f * std::sin (static_cast<float> (i) * 0.003f));
        resonance[i] = 18.0f * std::sin (static_cast<float> (i) * 0.001f);
        input[i] = std::sin (static_cast<float> (i * i) * 0.0007f);
    }
    const auto run = [&] (size_t piece)
    {
        BiquadFilter filter (lowPassFilter, 2);
        filter.prepare (2, 48000);
        auto x = input;
        for (size_t start = 0; start < x.size(); start += piece)
        {
            const auto n = std::min (piece, x.size() - start);
            filter.process (x.data() + start, n, 1,
                            { ParameterInput::fromBuffer (frequency.data() + start), ParameterInput::fromBuffer (resonance.data() + start), {} });
        }
        return x;
    };
    const auto whole = run (input.size());
    for (const size_t piece : { 1, 37, 64, 100, 512 })
        EXPECT_EQ (run (piece), whole) << "calls of " << piece;

    // settle() starts a low-pass at its steady value: a constant input stays put.
    BiquadFilter smoother (lowPassFilter, 1);
    smoother.prepare (1, 48000);
    const BiquadFilterParameters slow { ParameterInput::constant (100.0f), ParameterInput::constant (-3.0f), {} };
    smoother.settle (0, 120.0f, slow);
    std::vector<float> held (4096, 120.0f);
    smoother.process (held.data(), held.size(), 0, slow);
    for (const float v : held)
        ASSERT_NEAR (v, 120.0f, 0.2f);
}

TEST (DryWetMix, OverlappingLawKeepsBothAtFullLevelInTheMiddle)
{
    struct Case
    {
        float mix;
        bool curved;
        float dryGain, wetGain;
    };
    const Case cases[] = {
        { 50, false, 1, 1 },   { 25, false, 1, 0.5f },          { 25, true, 1, 0.35355339f }, { 100, true, 0, 1 },
        { 0, true, 1, 0 },     { 150, false, 0, 1 },            { -10, false, 1, 0 },
    };
    for (const auto& c : cases)
    {
        TarvenDSP::DryWet mixer;
        mixer.curved = c.curved;
        std::vector<float> dry (8, 1.0f), wet (8, 10.0f), mix (8, c.mix), out (8);
        mixer.mix (dry.data(), wet.data(), out.data(), 8, mix.data());
        EXPECT_NEAR (out[3], c.dryGain + 10.0f * c.wetGain, 1e-5f) << c.mix << (c.curved ? " curved" : "");
        mixer.mix (dry.data(), wet.data(), dry.data(), 8, mix.data()); // in place on the dry buffer
        EXPECT_NEAR (dry[3], c.dryGain + 10.0f * c.wetGain, 1e-5f);
    }
    TarvenDSP::DryWet linear;
    linear.overlapping = false;
    std::vector<float> dry (4, 1.0f), wet (4, 0.0f), mix (4, 30.0f), out (4);
    linear.mix (dry.data(), wet.data(), out.data(), 4, mix.data());
    EXPECT_NEAR (out[0], 0.7f, 1e-6f);
}

TEST (PeakMeterLevels, FullScaleAndSilence)
{
    std::vector<float> sine (4096);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin (static_cast<float> (i) * 0.1f);
    const std::vector<float> silence (4096, 0.0f);

    for (const bool offset : { false, true })
    {
        PeakMeter meter (offset);
        EXPECT_EQ (meter.getLevel (0), -120.0f) << "before anything is metered";
        meter.process (sine.data(), sine.size(), 0);
        EXPECT_NEAR (meter.getLevel (0), offset ? 100.0f : 0.0f, 0.01f);
        meter.process (silence.data(), 1000, 0);
        EXPECT_NEAR (meter.getLevel (0), offset ? 100.0f : 0.0f, 0.01f) << "the peak stays for the window";
        meter.process (silence.data(), 1024, 0);
        EXPECT_EQ (meter.getLevel (0), offset ? 0.0f : -120.0f);
        meter.process (sine.data(), 100, 1);
        EXPECT_LT (meter.getLevel (1), offset ? 100.0f : 0.0f);
        meter.process (sine.data(), 100, 2); // no third channel
    }
}
} // namespace
} // namespace kestrun
