#include "dsp/FXDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace kestrun
{
namespace
{
constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using Stereo = std::array<std::vector<float>, 2>;

/** Constant settings of one test run; every input is a constant unless a test passes buffers. */
struct Settings
{
    float feedback = 0.0f;
    float mix = 100.0f;
    float syncTime = 0.25f;
    float freeTime = 10.0f;
    float lowPass = 1e6f;  // limited to just below Nyquist
    float highPass = 1.0f;
    float stereo = 1.0f;
    bool pingPong = false;
    bool sync = false;
    double tempo = 120.0;
};

FXDelayParameters inputsOf (const Settings& s)
{
    return { ParameterInput::constant (s.feedback), ParameterInput::constant (s.mix),     ParameterInput::constant (s.syncTime),
             ParameterInput::constant (s.freeTime), ParameterInput::constant (s.lowPass), ParameterInput::constant (s.highPass),
             ParameterInput::constant (s.stereo) };
}

void configure (FXDelay& delay, const Settings& s)
{
    delay.prepare (2, rate);
    delay.parameterValueChanged (FXDelay::delayPingPongIndex, s.pingPong ? 1.0f : 0.0f);
    delay.parameterValueChanged (FXDelay::delaySyncModeIndex, s.sync ? 1.0f : 0.0f);
    delay.setTempo (s.tempo);
}

ParameterInput advanced (ParameterInput in, std::size_t offset)
{
    if (in.buffer != nullptr)
        in.buffer += offset;
    return in;
}

/** Both channels through the delay, block by block, channel 0 first. */
Stereo run (FXDelay& delay, Stereo x, const FXDelayParameters& p, std::size_t blockSize = 512)
{
    for (std::size_t start = 0; start < x[0].size(); start += blockSize)
    {
        const auto n = std::min (blockSize, x[0].size() - start);
        const FXDelayParameters q { advanced (p.feedback, start), advanced (p.mix, start),      advanced (p.syncTime, start),
                                    advanced (p.freeTime, start), advanced (p.lowPass, start),  advanced (p.highPass, start),
                                    advanced (p.stereo, start) };
        for (std::uint64_t c = 0; c < 2; ++c)
            delay.process (x[c].data() + start, n, c, q);
    }
    return x;
}

Stereo runWith (const Settings& s, const std::vector<float>& mono)
{
    FXDelay delay;
    configure (delay, s);
    return run (delay, { mono, mono }, inputsOf (s));
}

std::vector<float> impulse (std::size_t length)
{
    std::vector<float> x (length, 0.0f);
    x[0] = 1.0f;
    return x;
}

/** A Hann-windowed tone of `length` samples at the start of `total` samples. */
std::vector<float> toneBurst (float hz, std::size_t length, std::size_t total)
{
    std::vector<float> x (total, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (length));
        x[i] = static_cast<float> (window * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
    }
    return x;
}

long firstAbove (const std::vector<float>& y, float threshold)
{
    const auto it = std::find_if (y.begin(), y.end(), [threshold] (float v) { return std::fabs (v) > threshold; });
    return it == y.end() ? -1 : static_cast<long> (it - y.begin());
}

float peakIn (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min (to, y.size()); ++i)
        peak = std::max (peak, std::fabs (y[i]));
    return peak;
}

/** |H| of one section designed as the delay's loop filters are. */
double magnitude (int type, float cutoff, double hz)
{
    BiquadCoefficients c;
    c.sampleRate = static_cast<float> (rate);
    designBiquad (c, cutoff, -3.0f, 0.0f, type);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    const auto z2 = z1 * z1;
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// Echoes 9600 samples (200 ms) apart: a delay of 9535 samples plus the line's lead of 65.
constexpr std::size_t echoSpacing = 9600;
constexpr float echoMs = 9535.0f / 48.0f;

TEST (FXDelay, EchoArrivesAfterTheDelayTimePlusTheLead)
{
    struct Case
    {
        const char* name;
        bool sync;
        double tempo;
        float syncTime, freeTime;
        long expected;
    };
    const Case cases[] = {
        { "free 10 ms = 480 samples", false, 120, 0, 10.0f, 545 },
        { "a quarter note at 120 bpm is 500 ms", true, 120, 0.25f, 0, 24065 },
        { "an eighth at 90 bpm is 333.3 ms", true, 90, 0.125f, 0, 16065 },
        { "free 0 ms: the 64-sample minimum", false, 120, 0, 0.0f, 129 },
        { "negative time", false, 120, 0, -30.0f, 129 },
        { "NaN time", false, 120, 0, nan, 129 },
        { "beyond 2100 ms: the line's longest delay", false, 120, 0, 5000.0f, 100864 - 2 },
        { "a whole note at 30 bpm (8 s) is clamped too", true, 30, 1.0f, 0, 100864 - 2 },
        { "tempo 0", true, 0, 0.25f, 0, 100864 - 2 },
        { "negative tempo", true, -120, 0.25f, 0, 129 },
        { "NaN tempo", true, nan, 0.25f, 0, 129 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.sync = c.sync;
        s.tempo = c.tempo;
        s.syncTime = c.syncTime;
        s.freeTime = c.freeTime;
        const auto y = runWith (s, impulse (static_cast<std::size_t> (std::max (c.expected, 600L)) + 400));
        EXPECT_EQ (firstAbove (y[0], 1e-3f), c.expected) << c.name;
        EXPECT_EQ (firstAbove (y[1], 1e-3f), c.expected) << c.name << " (channel 1)";
    }
}

TEST (FXDelay, FractionalTimesInterpolateBetweenTheNeighbouringSamples)
{
    // On a 300 Hz sine, a delay of 480.25 samples must sit a quarter of the way from
    // the output at 480 to the output at 481 (an error of a few 1e-5 from the
    // interpolation of the sine itself); rounding the time would miss by about 0.01.
    std::vector<float> x (4000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (2.0f * std::numbers::pi_v<float> * 300.0f * static_cast<float> (i) / 48000.0f);
    auto delayed = [&x] (double samples) {
        Settings s;
        s.freeTime = static_cast<float> (samples / 48.0);
        return runWith (s, x)[0];
    };
    const auto a = delayed (480.0), b = delayed (481.0), between = delayed (480.25);
    for (std::size_t i = 1000; i < x.size(); ++i)
        ASSERT_NEAR (between[i], 0.75f * a[i] + 0.25f * b[i], 3e-4f) << i;
}

TEST (FXDelay, EachRepeatIsScaledByTheFeedback)
{
    for (const float feedback : { 0.0f, 0.5f, 0.8f, 1.0f })
    {
        Settings s;
        s.feedback = feedback;
        s.freeTime = echoMs;
        s.highPass = 20.0f;
        s.lowPass = 20000.0f;
        const auto y = runWith (s, toneBurst (1000.0f, 2400, 5 * echoSpacing))[0];
        for (int k = 1; k <= 4; ++k)
        {
            const auto start = static_cast<std::size_t> (k) * echoSpacing;
            EXPECT_NEAR (peakIn (y, start, start + echoSpacing), std::pow (feedback, k - 1), 0.01) << "feedback " << feedback << ", repeat " << k;
        }
        if (feedback == 0.0f)
        {
            EXPECT_LT (peakIn (y, 2 * echoSpacing - 500, y.size()), 1e-6f) << "a single echo, then silence";
        }
    }

    // Feedback above 1 would make the echoes grow; it is held at 1.
    for (const float feedback : { 5.0f, 1e30f, inf })
    {
        Settings s;
        s.feedback = feedback;
        s.freeTime = 5.0f;
        s.pingPong = true;
        const auto y = runWith (s, toneBurst (1000.0f, 200, 48000))[0];
        EXPECT_LT (peakIn (y, 24000, 48000), 1.01f) << feedback;
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); })) << feedback;
    }
}

TEST (FXDelay, LoopFiltersShapeEveryPass)
{
    // Both filters sit in the loop, so the first echo has passed them once and the
    // second twice (and the feedback once).
    struct Case
    {
        const char* name;
        float lowPass, highPass, tone;
    };
    const Case cases[] = {
        { "low-pass at 1 kHz on a 3 kHz tone", 1000.0f, 10.0f, 3000.0f },
        { "high-pass at 1 kHz on a 300 Hz tone", 20000.0f, 1000.0f, 300.0f },
        { "band between both passes the middle", 6000.0f, 300.0f, 1500.0f },
    };
    constexpr float feedback = 0.8f;
    for (const auto& c : cases)
    {
        Settings s;
        s.feedback = feedback;
        s.freeTime = echoMs;
        s.lowPass = c.lowPass;
        s.highPass = c.highPass;
        const auto y = runWith (s, toneBurst (c.tone, 2400, 3 * echoSpacing))[0];
        const double pass = magnitude (lowPassFilter, c.lowPass, c.tone) * magnitude (highPassFilter, c.highPass, c.tone);
        const double first = peakIn (y, echoSpacing, 2 * echoSpacing);
        const double second = peakIn (y, 2 * echoSpacing, 3 * echoSpacing);
        EXPECT_NEAR (first, pass, 0.05 * pass + 1e-3) << c.name;
        EXPECT_NEAR (second, feedback * pass * pass, 0.05 * feedback * pass * pass + 1e-3) << c.name;
    }
}

TEST (FXDelay, PingPongAlternatesTheEchoesBetweenTheSides)
{
    // The same burst on both channels; echo k of channel 0 comes from the line when
    // k is odd (weight w) and from the partner when k is even (weight 1 - w), and
    // channel 1 the other way round, with w = (stereo + 1) / 2.
    struct Case
    {
        float stereo;
        std::array<std::array<double, 4>, 2> weights;
    };
    const Case cases[] = {
        { 1.0f, { { { 1, 0, 1, 0 }, { 0, 1, 0, 1 } } } },
        { 0.0f, { { { 0.5, 0.5, 0.5, 0.5 }, { 0.5, 0.5, 0.5, 0.5 } } } },
        { 0.5f, { { { 0.75, 0.25, 0.75, 0.25 }, { 0.25, 0.75, 0.25, 0.75 } } } },
    };
    constexpr double feedback = 0.5;
    for (const auto& c : cases)
    {
        Settings s;
        s.pingPong = true;
        s.stereo = c.stereo;
        s.feedback = static_cast<float> (feedback);
        s.freeTime = echoMs;
        s.highPass = 20.0f;
        s.lowPass = 20000.0f;
        const auto y = runWith (s, toneBurst (1000.0f, 2400, 5 * echoSpacing));
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            for (std::size_t k = 1; k <= 4; ++k)
            {
                const double expected = c.weights[channel][k - 1] * std::pow (feedback, static_cast<double> (k - 1));
                EXPECT_NEAR (peakIn (y[channel], k * echoSpacing, (k + 1) * echoSpacing), expected, 0.01)
                    << "stereo " << c.stereo << ", channel " << channel << ", echo " << k;
            }
        }
    }
}

TEST (FXDelay, MixFollowsTheOverlappingLawWithoutCurve)
{
    struct Case
    {
        float mix;
        float dry, wet;
    };
    const Case cases[] = { { 0, 1, 0 }, { 25, 1, 0.5f }, { 50, 1, 1 }, { 75, 0.5f, 1 }, { 100, 0, 1 }, { 150, 0, 1 }, { -10, 1, 0 } };

    std::vector<float> x (3000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (static_cast<float> (i) * 0.07f) * (i < 1000 ? 1.0f : 0.0f);
    Settings s;
    s.feedback = 0.6f;
    s.pingPong = true;
    s.stereo = 0.3f;
    const auto wet = runWith (s, x);
    for (const auto& c : cases)
    {
        s.mix = c.mix;
        const auto y = runWith (s, x);
        for (std::size_t channel = 0; channel < 2; ++channel)
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR (y[channel][i], c.dry * x[i] + c.wet * wet[channel][i], 1e-6f) << "mix " << c.mix << " at " << i;
    }
}

TEST (FXDelay, SwitchesRoundTheirValues)
{
    struct Case
    {
        int index;
        float value;
        bool enabled, pingPong, sync;
    };
    const Case cases[] = {
        { 90, 1.4f, true, true, true },   // rounds to 1
        { 90, 2.0f, false, true, true },  // rounds to 2: off
        { 90, 0.4f, false, true, true },
        { 91, 0.49f, true, false, true },
        { 92, 0.5f, true, true, true },   // halves round away from zero
        { 92, nan, true, true, false },
        { 93, 0.0f, true, true, true },   // not a switch of the delay
    };
    for (const auto& c : cases)
    {
        FXDelay delay;
        EXPECT_TRUE (delay.isEnabled() && delay.isPingPong() && delay.isTempoSynced()) << "all on after construction";
        delay.parameterValueChanged (c.index, c.value);
        EXPECT_EQ (delay.isEnabled(), c.enabled) << c.index << " = " << c.value;
        EXPECT_EQ (delay.isPingPong(), c.pingPong) << c.index << " = " << c.value;
        EXPECT_EQ (delay.isTempoSynced(), c.sync) << c.index << " = " << c.value;
    }
}

TEST (FXDelay, SwitchedOffItPassesDryAndForgetsTheOldEchoes)
{
    Settings s;
    s.feedback = 0.9f;
    s.freeTime = 20.0f;
    s.pingPong = true;
    s.mix = 50.0f;
    const auto p = inputsOf (s);

    std::vector<float> noise (4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin (static_cast<float> (i * i) * 0.013f);

    // Off for a block, or off and on again between two blocks with none processed while off.
    for (const bool blockWhileOff : { true, false })
    {
        SCOPED_TRACE (blockWhileOff ? "a block while off" : "no block while off");
        FXDelay delay;
        configure (delay, s);
        const auto echoes = run (delay, { noise, noise }, p);
        ASSERT_GT (peakIn (echoes[0], 2000, 4096), 0.3f);

        delay.parameterValueChanged (FXDelay::delayStateIndex, 0.0f);
        if (blockWhileOff)
        {
            const auto dry = run (delay, { noise, noise }, p);
            EXPECT_EQ (dry[0], noise);
            EXPECT_EQ (dry[1], noise);
        }

        // Back on: the lines and loop filters start empty, the old tail does not come back.
        delay.parameterValueChanged (FXDelay::delayStateIndex, 1.0f);
        const auto after = run (delay, { std::vector<float> (20000, 0.0f), std::vector<float> (20000, 0.0f) }, p);
        EXPECT_EQ (peakIn (after[0], 0, 20000), 0.0f);
        EXPECT_EQ (peakIn (after[1], 0, 20000), 0.0f);
    }
}

TEST (FXDelay, APrepareAgainStartsSilentAtTheSameRateAndAtAnother)
{
    // A host that stops and starts playback prepares again, mostly with the same channels and
    // rate. The echoes of before (in both lines and the loop filters) must not return after it.
    struct Case
    {
        const char* name;
        int channels;
        double sampleRate;
    };
    const Case cases[] = { { "the same channels and rate", 2, rate }, { "another rate", 2, 44100.0 }, { "one channel", 1, rate } };
    Settings s;
    s.feedback = 0.9f;
    s.freeTime = 20.0f;
    s.pingPong = true;
    s.mix = 50.0f;
    s.lowPass = 8000.0f;
    s.highPass = 100.0f;
    const auto p = inputsOf (s);
    const auto burst = toneBurst (700.0f, 2048, 4096);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FXDelay delay;
        configure (delay, s);
        const auto echoes = run (delay, { burst, burst }, p);
        ASSERT_GT (peakIn (echoes[0], 3000, 4096), 0.1f);
        ASSERT_GT (peakIn (echoes[1], 3000, 4096), 0.1f);

        delay.prepare (c.channels, c.sampleRate);
        const auto after = run (delay, { std::vector<float> (20000, 0.0f), std::vector<float> (20000, 0.0f) }, p);
        EXPECT_EQ (peakIn (after[0], 0, 20000), 0.0f);
        EXPECT_EQ (peakIn (after[1], 0, 20000), 0.0f);
    }
}

TEST (FXDelay, ABadNumberIsGoneAfterItsBlock)
{
    // A NaN or infinity in the loop is not kept in the lines: its block may carry
    // it, the repeats do not.
    for (const float bad : { nan, inf, -inf })
    {
        for (const bool pingPong : { false, true })
        {
            Settings s;
            s.feedback = 0.9f;
            s.freeTime = 3.0f;
            s.mix = 50.0f;
            s.pingPong = pingPong;
            FXDelay delay;
            configure (delay, s);
            auto x = toneBurst (700.0f, 512, 512);
            x[100] = bad;
            run (delay, { x, x }, inputsOf (s));
            const auto tone = toneBurst (700.0f, 24000, 48000);
            const auto after = run (delay, { tone, tone }, inputsOf (s));
            for (const auto& channel : after)
                EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return std::isfinite (v); }))
                    << bad << (pingPong ? ", ping-pong" : "");
            EXPECT_GT (peakIn (after[0], 24000, 48000), 0.01f) << "the echoes of the good signal go on";
        }
    }
}

TEST (FXDelay, BlockSizeDoesNotChangeTheOutput)
{
    // Time, feedback, stereo and mix are read per sample, the loop runs in chunks
    // that restart with every call, and the filters hold their cutoffs for the
    // block: with constant cutoffs any split of the signal gives the same output.
    constexpr std::size_t length = 12000;
    std::vector<float> time (length), feedback (length), stereo (length), mix (length), noise (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto t = static_cast<float> (i);
        time[i] = 20.0f + 15.0f * std::sin (t * 0.0007f);
        feedback[i] = 0.5f + 0.3f * std::sin (t * 0.0011f);
        stereo[i] = std::sin (t * 0.0003f);
        mix[i] = 60.0f + 40.0f * std::sin (t * 0.0005f);
        noise[i] = i < 3000 ? std::sin (t * t * 0.0037f) : 0.0f;
    }
    const FXDelayParameters p { ParameterInput::fromBuffer (feedback.data()), ParameterInput::fromBuffer (mix.data()),
                                ParameterInput::constant (0.25f),             ParameterInput::fromBuffer (time.data()),
                                ParameterInput::constant (3000.0f),           ParameterInput::constant (150.0f),
                                ParameterInput::fromBuffer (stereo.data()) };
    Settings s;
    s.pingPong = true;

    FXDelay reference;
    configure (reference, s);
    const auto expected = run (reference, { noise, noise }, p, 64);
    for (const std::size_t block : { 1, 37, 100, 512, 4096 })
    {
        FXDelay delay;
        configure (delay, s);
        const auto y = run (delay, { noise, noise }, p, block);
        for (std::size_t channel = 0; channel < 2; ++channel)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR (y[channel][i], expected[channel][i], 1e-6f) << "blocks of " << block << ", channel " << channel << " at " << i;
    }
}

TEST (FXDelay, FilterCutoffsAreTakenOncePerBlock)
{
    // The cutoffs come from the first sample of the block: a low-pass buffer that
    // starts at 18 kHz and falls to 300 Hz after one sample filters like 18 kHz.
    constexpr std::size_t length = 4096;
    std::vector<float> late (length, 300.0f), early (length, 300.0f);
    late[0] = 18000.0f;
    const auto noise = toneBurst (5000.0f, 1000, length);
    auto withLowPass = [&noise] (ParameterInput lowPass) {
        Settings s;
        s.feedback = 0.7f;
        FXDelay delay;
        configure (delay, s);
        auto p = inputsOf (s);
        p.lowPass = lowPass;
        return run (delay, { noise, noise }, p, length)[0];
    };
    const auto constant = withLowPass (ParameterInput::constant (18000.0f));
    EXPECT_EQ (withLowPass (ParameterInput::fromBuffer (late.data())), constant);
    EXPECT_LT (peakIn (withLowPass (ParameterInput::fromBuffer (early.data())), 0, length), 0.1f * peakIn (constant, 0, length));
}

TEST (FXDelay, HostileInputsStayInsideTheLinesAndFinite)
{
    // Run under the sanitizers: time and feedback cycle through hostile values sample
    // by sample; the cutoffs (taken once per block) get one hostile value per run.
    const float hostile[] = { nan, inf, -inf, -1e30f, 1e30f, -5.0f, 0.0f, 1e-30f, 2100.0f, 2099.99f, 0.999f };
    constexpr std::size_t length = 5000;
    std::vector<float> values (length);
    for (std::size_t i = 0; i < length; ++i)
        values[i] = hostile[i % std::size (hostile)];
    std::vector<float> noise (length);
    for (std::size_t i = 0; i < length; ++i)
        noise[i] = std::sin (static_cast<float> (i) * 0.37f);

    struct Case
    {
        double tempo;
        float cutoff;
    };
    const Case cases[] = { { 120.0, nan }, { 0.0, inf }, { -60.0, -inf }, { 1e-30, 0.0f }, { 1e30, 1e30f }, { static_cast<double> (nan), 1000.0f } };
    for (const auto& c : cases)
    {
        for (const bool sync : { false, true })
        {
            for (const bool pingPong : { false, true })
            {
                Settings s;
                s.tempo = c.tempo;
                s.sync = sync;
                s.pingPong = pingPong;
                FXDelay delay;
                configure (delay, s);
                const FXDelayParameters p { ParameterInput::fromBuffer (values.data()), ParameterInput::constant (100.0f),
                                            ParameterInput::fromBuffer (values.data()), ParameterInput::fromBuffer (values.data()),
                                            ParameterInput::constant (c.cutoff),        ParameterInput::constant (c.cutoff),
                                            ParameterInput::constant (1.0f) };
                for (const std::size_t block : { 1, 63, 64, 65, 4096 })
                {
                    const auto y = run (delay, { noise, noise }, p, block);
                    for (std::size_t channel = 0; channel < 2; ++channel)
                        ASSERT_TRUE (std::all_of (y[channel].begin(), y[channel].end(), [] (float v) { return std::isfinite (v); }))
                            << "tempo " << c.tempo << ", cutoff " << c.cutoff << ", sync " << sync << ", ping-pong " << pingPong
                            << ", blocks of " << block;
                }
            }
        }
    }

    // Channels beyond the prepared count are left alone.
    FXDelay delay;
    configure (delay, Settings {});
    auto x = noise;
    delay.process (x.data(), x.size(), 2, inputsOf (Settings {}));
    EXPECT_EQ (x, noise);
}
TEST (FXDelay, FullFeedbackStaysBoundedAtEveryTime)
{
    // Thirty seconds of steady noise into a delay at 100 % feedback with the
    // instrument's default loop filters: the echoes pile up to a level and stay
    // there. A 1 ms loop used to reach +22 dB over the input and keep growing.
    struct Case
    {
        bool sync;
        float time; // ms, or whole notes when synchronised
        bool pingPong;
    };
    const Case cases[] = {
        { false, 1.0f, false },     { false, 1.0f, true },   { false, 2.7f, false },  { false, 37.0f, true },
        { false, 2000.0f, false },  { true, 1.0f / 64, false }, { true, 1.0f / 24, true }, { true, 3.0f / 16, false },
        { true, 1.0f, true },
    };
    constexpr std::size_t seconds = 30;
    constexpr auto second = static_cast<std::size_t> (rate);
    std::vector<float> noise (second * seconds);
    std::uint32_t state = 12345;
    for (auto& v : noise)
    {
        state = state * 1664525u + 1013904223u;
        v = 0.5f * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

    for (const auto& c : cases)
    {
        Settings s;
        s.feedback = 1.0f;
        s.mix = 50.0f;
        s.lowPass = 10000.0f;
        s.highPass = 200.0f;
        s.sync = c.sync;
        s.pingPong = c.pingPong;
        if (c.sync)
            s.syncTime = c.time;
        else
            s.freeTime = c.time;
        const auto y = runWith (s, noise)[0];

        // The input peaks at 0.5 and the loop holds its echoes below 1.5 (the
        // interpolation of fractional times may overshoot that a little).
        const float loudest = peakIn (y, 0, y.size());
        EXPECT_LT (loudest, 2.1f) << (c.sync ? "synchronised " : "free ") << c.time << (c.pingPong ? ", ping-pong" : "");
    }
}
} // namespace
} // namespace kestrun
