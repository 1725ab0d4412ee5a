#include "dsp/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

namespace kestrun
{
namespace
{
constexpr double rate = 48000.0;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using Stereo = std::array<std::vector<float>, 2>;

struct Settings
{
    float preDelay = 10.0f;
    float lowCut = 20.0f;
    float length = 1.0f;
    float mix = 100.0f;
    float color = 12000.0f;
    float roomSize = 50.0f;
    float modulationRate = 2.5f;
    float modulationAmount = 0.0f;
};

SimpleReverbParameters inputsOf (const Settings& s)
{
    return { ParameterInput::constant (s.preDelay), ParameterInput::constant (s.lowCut),   ParameterInput::constant (s.length),
             ParameterInput::constant (s.mix),      ParameterInput::constant (s.color),    ParameterInput::constant (s.roomSize),
             ParameterInput::constant (s.modulationRate), ParameterInput::constant (s.modulationAmount) };
}

ParameterInput advanced (ParameterInput in, std::size_t offset)
{
    if (in.buffer != nullptr)
        in.buffer += offset;
    return in;
}

Stereo run (SimpleReverb& reverb, Stereo x, const SimpleReverbParameters& p, std::size_t blockSize = 512)
{
    for (std::size_t start = 0; start < x[0].size(); start += blockSize)
    {
        const auto n = std::min (blockSize, x[0].size() - start);
        float* channels[] { x[0].data() + start, x[1].data() + start };
        const SimpleReverbParameters q { advanced (p.preDelay, start), advanced (p.lowCut, start),   advanced (p.length, start),
                                         advanced (p.mix, start),      advanced (p.color, start),    advanced (p.roomSize, start),
                                         advanced (p.modulationRate, start), advanced (p.modulationAmount, start) };
        reverb.process (channels, n, q);
    }
    return x;
}

Stereo runWith (const Settings& s, const std::vector<float>& mono, std::size_t blockSize = 512)
{
    SimpleReverb reverb;
    reverb.prepare (2, rate);
    return run (reverb, { mono, mono }, inputsOf (s), blockSize);
}

std::vector<float> impulse (std::size_t length)
{
    std::vector<float> x (length, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> sine (float hz, std::size_t length)
{
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
    return x;
}

std::vector<float> noise (std::size_t length, std::size_t active)
{
    std::vector<float> x (length, 0.0f);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < active; ++i)
    {
        state = state * 1664525u + 1013904223u;
        x[i] = static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
    return x;
}

long firstAbove (const std::vector<float>& y, float threshold)
{
    const auto it = std::find_if (y.begin(), y.end(), [threshold] (float v) { return std::fabs (v) > threshold; });
    return it == y.end() ? -1 : static_cast<long> (it - y.begin());
}

double energy (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < std::min (to, y.size()); ++i)
        sum += static_cast<double> (y[i]) * y[i];
    return sum;
}

double rms (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    return std::sqrt (energy (y, from, to) / static_cast<double> (to - from));
}

/**
    Time in seconds for the tail to fall by 60 dB, from the backward-integrated
    energy (the classic decay curve) of the tail from `from` on, past the direct
    sound: the time between -5 and -25 dB, times three.
*/
double decayTime (const std::vector<float>& y, std::size_t from)
{
    std::vector<double> remaining (y.size() + 1, 0.0);
    for (std::size_t i = y.size(); i-- > from;)
        remaining[i] = remaining[i + 1] + static_cast<double> (y[i]) * y[i];
    const double total = remaining[from];
    auto crossing = [&] (double db) {
        const double level = total * std::pow (10.0, db / 10.0);
        for (std::size_t i = from; i < y.size(); ++i)
            if (remaining[i] < level)
                return static_cast<double> (i) / rate;
        return static_cast<double> (y.size()) / rate;
    };
    return (crossing (-25.0) - crossing (-5.0)) * 3.0;
}

TEST (ExtendedReverb, RoomSizeScalesTheLineLengths)
{
    struct Case
    {
        float roomSize;
        std::array<float, 4> networkMs;
    };
    const Case cases[] = {
        { 50.0f, { 128.097f, 151.664f, 162.784f, 188.125f } },  // scale 70 / 32.046154 = 2.1844
        { 0.0f, { 36.599f, 43.333f, 46.510f, 53.750f } },
        { 100.0f, { 219.595f, 259.995f, 279.059f, 322.500f } },
    };
    for (const auto& c : cases)
    {
        ExtendedReverb reverb;
        reverb.prepare (2, rate);
        const std::vector<float> size (256, c.roomSize);
        reverb.updateLineDelays (size.data(), nullptr, size.size());
        for (std::size_t k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (reverb.entry (k).delayTime, c.networkMs[k], 0.01f) << "room " << c.roomSize << ", line " << k;
            EXPECT_NEAR (reverb.entry (k).delayBuffer[255], c.networkMs[k], 0.01f);
            const float earlyMs = (c.roomSize + 20.0f) / 32.046154f * EarlyReflections::delayTimes[k];
            EXPECT_NEAR (reverb.getEarlyReflections().entry (k).delayBuffer[255], earlyMs, 0.01f);
        }
        EXPECT_EQ (reverb.entry (0).line->getReader (0)->interpolation, DelayLineReader::linearInterpolation);
        EXPECT_EQ (reverb.getEarlyReflections().entry (2).line->getReader (0)->interpolation, DelayLineReader::linearInterpolation);
    }
}

TEST (ExtendedReverb, FeedbackGainFollowsTheLengthOncePerBlock)
{
    struct Case
    {
        const char* name;
        float roomSize, length;
        bool freeze;
        float expected;
    };
    const Case cases[] = {
        { "2.3 s in a room of 50: T = 0.188 s", 50, 2.3f, false, 0.284f },
        { "a longer length decays slower", 50, 16.0f, false, 0.5f * std::pow (0.001f, 0.188125f / 16.0f) },
        { "freeze holds 0.5", 50, 0.2f, true, 0.5f },
        { "zero length: no tail", 50, 0.0f, false, 0.0f },
        { "negative length: no tail", 50, -1.0f, false, 0.0f },
        { "NaN length: no tail", 50, nan, false, 0.0f },
        { "infinite length holds", 50, inf, false, 0.5f },
        { "a negative line length cannot push the gain past 0.5", -100, 2.0f, false, 0.5f },
    };
    for (const auto& c : cases)
    {
        ExtendedReverb reverb;
        reverb.outputGain = 0.58f;
        reverb.useEarly = false;
        reverb.freeze = c.freeze;
        reverb.prepare (2, rate);
        const std::vector<float> size (512, c.roomSize);
        reverb.updateLineDelays (size.data(), nullptr, 512);
        std::vector<float> left (512, 0.0f), right (512, 0.0f);
        std::vector<float> length (512, 5.0f);
        length[0] = c.length; // the rest of the block is ignored
        const float color = 8000.0f;
        EXPECT_EQ (reverb.getFeedbackGain(), 0.0f) << "ramps from 0 after construction";
        reverb.process (left.data(), right.data(), 512, length.data(), &color, std::vector<float> (512, 70.0f).data());
        EXPECT_NEAR (reverb.getFeedbackGain(), c.expected, 1e-3f) << c.name;
    }
}

TEST (ExtendedReverb, NetworkPassesItsInputStraightThrough)
{
    // The network's output contains its input at once, scaled by the output gain,
    // before the first line returns anything (37 ms at room size 0).
    for (const bool mono : { false, true })
    {
        ExtendedReverb reverb;
        reverb.outputGain = 0.58f;
        reverb.useEarly = false;
        reverb.prepare (mono ? 1 : 2, rate);
        EXPECT_EQ (reverb.isMono(), mono);
        const std::vector<float> size (1024, 0.0f);
        reverb.updateLineDelays (size.data(), nullptr, 1024);
        std::vector<float> left = impulse (1024), right (1024, 0.25f);
        const std::vector<float> length (1024, 2.0f), color (1024, 8000.0f), amount (1024, 70.0f);
        reverb.process (left.data(), right.data(), 1024, length.data(), color.data(), amount.data());
        EXPECT_FLOAT_EQ (left[0], 0.58f);
        for (std::size_t i = 1; i < 1024; ++i)
            ASSERT_EQ (left[i], 0.0f) << i;
        if (mono)
            EXPECT_EQ (right, std::vector<float> (1024, 0.25f)) << "mono leaves the right channel alone";
        else
            for (std::size_t i = 0; i < 1024; ++i)
                ASSERT_FLOAT_EQ (right[i], 0.58f * 0.25f) << i;
    }
}

TEST (SimpleReverb, StateSwitchRoundsItsValue)
{
    struct Case
    {
        int index;
        float value;
        bool enabled;
    };
    const Case cases[] = { { 100, 0.4f, false }, { 100, 0.6f, true }, { 100, 1.4f, true }, { 100, 1.6f, false }, { 100, nan, false }, { 99, 0.0f, true } };
    for (const auto& c : cases)
    {
        SimpleReverb reverb;
        EXPECT_TRUE (reverb.isEnabled());
        reverb.parameterValueChanged (c.index, c.value);
        EXPECT_EQ (reverb.isEnabled(), c.enabled) << c.index << " = " << c.value;
    }
}

TEST (SimpleReverb, ModulationMovesTheLinesByAFourPhaseLfo)
{
    // 30 % gives a depth of 0.3^2 = 0.09, that is +-0.1125 ms on the network lines;
    // line k runs a quarter cycle ahead of line k - 1.
    Settings s;
    s.modulationAmount = 30.0f;
    s.modulationRate = 10.0f; // 4800 samples per cycle
    SimpleReverb reverb;
    reverb.prepare (2, rate);
    const auto p = inputsOf (s);
    std::array<std::vector<float>, 4> lfo;
    std::vector<float> line0;
    for (int block = 0; block < 12; ++block)
    {
        run (reverb, { std::vector<float> (512, 0.0f), std::vector<float> (512, 0.0f) }, p);
        for (std::size_t k = 0; k < 4; ++k)
            lfo[k].insert (lfo[k].end(), reverb.getModulation (static_cast<int> (k)), reverb.getModulation (static_cast<int> (k)) + 512);
        const float* d = reverb.getReverb().entry (0).delayBuffer.data();
        line0.insert (line0.end(), d, d + 512);
    }
    const auto [low, high] = std::minmax_element (lfo[0].begin(), lfo[0].end());
    EXPECT_NEAR (*low, -0.09f, 1e-4f);
    EXPECT_NEAR (*high, 0.09f, 1e-4f);
    EXPECT_NEAR (lfo[0][0], -0.09f, 1e-6f) << "the sine starts at its lowest point";
    const auto [shortest, longest] = std::minmax_element (line0.begin(), line0.end());
    EXPECT_NEAR (*longest - *shortest, 0.225f, 1e-3f);
    EXPECT_NEAR ((*longest + *shortest) * 0.5f, 128.097f, 1e-2f);
    for (std::size_t k = 1; k < 4; ++k)
        for (std::size_t i = 0; i < 1000; ++i)
            ASSERT_NEAR (lfo[k][i], lfo[k - 1][i + 1200], 1e-5f) << "line " << k << " at " << i;
}

TEST (SimpleReverb, DecayTimeFollowsTheLength)
{
    // The gain is set from the longest line, so the shorter lines (recirculating more
    // often) and the damping make the tail somewhat shorter than the nominal length;
    // what must hold is the proportion.
    // Below about a second the passes (-28 dB each at 0.4 s) are too far apart for a
    // decay curve to mean much.
    std::array<double, 3> measured {};
    const float lengths[] = { 1.5f, 3.0f, 6.0f };
    for (std::size_t k = 0; k < 3; ++k)
    {
        Settings s;
        s.length = lengths[k];
        s.color = 16000.0f;
        const auto y = runWith (s, impulse (static_cast<std::size_t> ((0.8 * lengths[k] + 0.5) * rate)));
        measured[k] = decayTime (y[0], static_cast<std::size_t> (0.1 * rate));
        EXPECT_GT (measured[k], 0.5 * lengths[k]) << lengths[k];
        EXPECT_LT (measured[k], 1.1 * lengths[k]) << lengths[k];
    }
    EXPECT_NEAR (measured[1] / measured[0], 2.0, 0.35);
    EXPECT_NEAR (measured[2] / measured[1], 2.0, 0.35);
}

TEST (SimpleReverb, PreDelayShiftsTheStartOfTheTail)
{
    // The pre-delay line reads with cubic interpolation (D + 65) and its shortest delay is 64 samples.
    struct Case
    {
        float ms;
        long start;
    };
    const Case cases[] = { { 0.0f, 129 }, { 10.0f, 545 }, { 50.0f, 2465 }, { 200.0f, 9665 }, { -5.0f, 129 }, { nan, 129 } };
    for (const auto& c : cases)
    {
        Settings s;
        s.preDelay = c.ms;
        const auto y = runWith (s, impulse (12000));
        EXPECT_EQ (firstAbove (y[0], 1e-4f), c.start) << c.ms << " ms";
        EXPECT_EQ (firstAbove (y[1], 1e-4f), c.start) << c.ms << " ms, right";
    }
}

TEST (SimpleReverb, LowCutAndColourShapeTheSpectrum)
{
    // Half a second of a sine, then silence. The low cut acts on everything the
    // reverb hears, so it shows while the sine plays; the colour damps only what
    // recirculates, so it shows in the tail once the sine has stopped.
    struct Case
    {
        const char* name;
        float tone;
        Settings cut, open;
        bool tail;
        double minRatio, maxRatio;
    };
    Settings lowCutHigh, lowCutLow, dark, bright;
    lowCutHigh.lowCut = 2000.0f;
    lowCutLow.lowCut = 20.0f;
    dark.color = 800.0f;
    bright.color = 18000.0f;
    for (auto* s : { &lowCutHigh, &lowCutLow, &dark, &bright })
        s->length = 4.0f;
    const Case cases[] = {
        { "a 2 kHz low cut removes 100 Hz", 100.0f, lowCutHigh, lowCutLow, false, 0.0, 0.05 },
        { "a 2 kHz low cut keeps 8 kHz", 8000.0f, lowCutHigh, lowCutLow, false, 0.8, 1.25 },
        { "a dark colour removes 6 kHz from the tail", 6000.0f, dark, bright, true, 0.0, 0.15 },
        { "a dark colour keeps 150 Hz in the tail", 150.0f, dark, bright, true, 0.8, 1.1 },
    };
    const auto playing = static_cast<std::size_t> (0.5 * rate);
    for (const auto& c : cases)
    {
        auto x = sine (c.tone, 2 * playing);
        std::fill (x.begin() + static_cast<long> (playing), x.end(), 0.0f);
        const auto from = c.tail ? playing + 9600 : playing / 2;
        const auto to = c.tail ? playing + 24000 : playing;
        const double cut = rms (runWith (c.cut, x)[0], from, to);
        const double open = rms (runWith (c.open, x)[0], from, to);
        EXPECT_GE (cut / open, c.minRatio) << c.name << ": " << cut << " vs " << open;
        EXPECT_LE (cut / open, c.maxRatio) << c.name << ": " << cut << " vs " << open;
    }
}

TEST (SimpleReverb, MixZeroIsDryAndHundredIsWetOnly)
{
    Settings s;
    s.modulationAmount = 60.0f;
    const auto x = noise (20000, 3000);
    s.mix = 0.0f;
    const auto dry = runWith (s, x);
    EXPECT_EQ (dry[0], x);
    EXPECT_EQ (dry[1], x);

    // At 50 % the overlapping law keeps both at full level, so 50 % minus the dry
    // signal is exactly what 100 % gives.
    s.mix = 100.0f;
    const auto wet = runWith (s, x);
    s.mix = 50.0f;
    const auto both = runWith (s, x);
    EXPECT_EQ (wet[0][0], 0.0f) << "no dry signal at 100 %";
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (both[c][i] - x[i], wet[c][i], 1e-6f) << c << " at " << i;
}

TEST (SimpleReverb, StaysBoundedWithEverythingAtMaximum)
{
    // The longest length, largest room, deepest and fastest modulation the
    // parameters allow and the brightest colour: the tail decays, half a second
    // after another, however the modulation moves the lines.
    Settings s;
    s.length = 16.0f;
    s.roomSize = 100.0f;
    s.modulationAmount = 100.0f;
    s.modulationRate = 12.5f;
    s.color = 18000.0f;
    s.preDelay = 0.0f;
    const auto half = static_cast<std::size_t> (rate / 2);
    auto y = runWith (s, noise (10 * half, 12000));
    for (std::size_t c = 0; c < 2; ++c)
    {
        double previous = energy (y[c], half, 2 * half);
        for (std::size_t start = 2 * half; start < 10 * half; start += half)
        {
            const double now = energy (y[c], start, start + half);
            EXPECT_LE (now, previous * 1.02) << "channel " << c << " from " << start;
            previous = now;
        }
    }

    // Far beyond those ranges (no decay at all, the LFO's fastest rate) it still
    // only rings on.
    s.length = 1e6f;
    s.modulationRate = 1e3f;
    s.color = 1e6f;
    y = runWith (s, noise (10 * half, 12000));
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_TRUE (std::all_of (y[c].begin(), y[c].end(), [] (float v) { return std::isfinite (v); }));
        EXPECT_LT (energy (y[c], 8 * half, 10 * half), 1.05 * energy (y[c], 2 * half, 4 * half)) << "channel " << c;
    }

    // Frozen and undamped, the network is lossless apart from the interpolation of the
    // modulated reads: it must never gain energy.
    ExtendedReverb network;
    network.useEarly = false;
    network.freeze = true;
    network.prepare (2, rate);
    std::vector<float> modulation (512);
    const float* lines[] { modulation.data(), modulation.data(), modulation.data(), modulation.data() };
    const std::vector<float> size (512, 100.0f), length (512, 1.0f), color (512, 20000.0f), amount (512, 0.0f);
    const auto x = noise (188 * 512, 4096);
    std::vector<float> left = x, right = x;
    for (std::size_t start = 0; start < x.size(); start += 512)
    {
        for (std::size_t i = 0; i < 512; ++i)
            modulation[i] = std::sin (static_cast<float> (start + i) * 0.0016f); // 12.5 Hz
        network.updateLineDelays (size.data(), lines, 512);
        network.process (left.data() + start, right.data() + start, 512, length.data(), color.data(), amount.data());
    }
    const double first = energy (left, 24000, 48000) + energy (right, 24000, 48000);
    const double last = energy (left, 72000, 96000) + energy (right, 72000, 96000);
    EXPECT_GT (last, 0.5 * first) << "frozen: the tail holds";
    EXPECT_LE (last, first * 1.001) << "and does not grow";
}

TEST (SimpleReverb, ResetAndSwitchingOffStopTheTail)
{
    Settings s;
    s.length = 10.0f;
    s.modulationAmount = 50.0f;
    s.mix = 50.0f;
    const auto p = inputsOf (s);
    const auto silence = std::vector<float> (24000, 0.0f);

    SimpleReverb reverb;
    reverb.prepare (2, rate);
    const auto tail = run (reverb, { noise (24000, 4000), noise (24000, 4000) }, p);
    ASSERT_GT (rms (tail[0], 20000, 24000), 0.01);
    reverb.reset();
    auto after = run (reverb, { silence, silence }, p);
    EXPECT_EQ (after[0], silence) << "silence right after a reset";
    EXPECT_EQ (after[1], silence);

    // Switched off: the audio stays dry and the first such call resets, so switching
    // back on brings no old tail.
    run (reverb, { noise (24000, 4000), noise (24000, 4000) }, p);
    reverb.parameterValueChanged (SimpleReverb::reverbStateIndex, 0.0f);
    const auto x = noise (4000, 4000);
    const auto dry = run (reverb, { x, x }, p);
    EXPECT_EQ (dry[0], x);
    reverb.parameterValueChanged (SimpleReverb::reverbStateIndex, 1.0f);
    after = run (reverb, { silence, silence }, p);
    EXPECT_EQ (after[0], silence);

    // Off and on again with no call in between (the effects chain skips a reverb
    // that is off): the old tail is gone all the same.
    run (reverb, { noise (24000, 4000), noise (24000, 4000) }, p);
    reverb.parameterValueChanged (SimpleReverb::reverbStateIndex, 0.0f);
    reverb.parameterValueChanged (SimpleReverb::reverbStateIndex, 1.0f);
    after = run (reverb, { silence, silence }, p);
    EXPECT_EQ (after[0], silence);
    EXPECT_EQ (after[1], silence);
}

TEST (SimpleReverb, ABadNumberIsGoneAfterItsBlock)
{
    // A NaN or infinity reaching the network (whose lines feed each other for
    // ever) is dropped: the block after it is finite, with and without a reset.
    for (const float bad : { nan, inf, -inf })
    {
        for (const bool reset : { false, true })
        {
            Settings s;
            s.length = 10.0f;
            s.mix = 50.0f;
            SimpleReverb reverb;
            reverb.prepare (2, rate);
            auto x = noise (512, 512);
            x[100] = bad;
            run (reverb, { x, x }, inputsOf (s));
            if (reset)
                reverb.reset();
            const auto after = run (reverb, { noise (48000, 48000), noise (48000, 48000) }, inputsOf (s));
            for (const auto& channel : after)
                EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return std::isfinite (v); }))
                    << bad << (reset ? " with a reset" : "");
            EXPECT_GT (rms (after[0], 24000, 48000), 0.01);
        }
    }
}

TEST (SimpleReverb, BlockSizeDoesNotChangeTheOutput)
{
    // Pre-delay, modulation depth and mix are read per sample and the network reads
    // and writes in chunks of 64, so once the feedback gain has reached its target
    // any split of the signal gives the same output. One sample first lets the gain
    // finish its ramp from 0. The room size stays constant: besides the line lengths
    // (per sample) it sets the feedback gain, a per-block step like the length.
    constexpr std::size_t length = 20000;
    std::vector<float> preDelay (length), depth (length), mix (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto t = static_cast<float> (i);
        preDelay[i] = 20.0f + 10.0f * std::sin (t * 0.0003f);
        depth[i] = 50.0f + 50.0f * std::sin (t * 0.0009f);
        mix[i] = 50.0f + 50.0f * std::sin (t * 0.0004f);
    }
    Settings s;
    s.modulationRate = 3.0f;
    auto p = inputsOf (s);
    p.preDelay = ParameterInput::fromBuffer (preDelay.data());
    p.modulationAmount = ParameterInput::fromBuffer (depth.data());
    p.mix = ParameterInput::fromBuffer (mix.data());
    const auto x = noise (length, 6000);

    auto render = [&] (std::size_t block) {
        SimpleReverb reverb;
        reverb.prepare (2, rate);
        Stereo first { std::vector<float> (1, 0.0f), std::vector<float> (1, 0.0f) };
        run (reverb, first, inputsOf (s), 1);
        return run (reverb, { x, x }, p, block);
    };
    const auto expected = render (512);
    for (const std::size_t block : { 1, 64, 100, 4096 })
    {
        const auto y = render (block);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR (y[c][i], expected[c][i], 2e-5f) << "blocks of " << block << ", channel " << c << " at " << i;
    }
}

TEST (SimpleReverb, LengthColourAndLowCutAreTakenOncePerBlock)
{
    // These three come from the first sample of each block: buffers that jump after
    // that sample give the same output as constants at their first values.
    constexpr std::size_t block = 1024;
    const auto x = noise (4 * block, 2000);
    std::vector<float> length (4 * block, 0.3f), color (4 * block, 900.0f), lowCut (4 * block, 3000.0f);
    for (std::size_t start = 0; start < length.size(); start += block)
    {
        length[start] = 3.0f;
        color[start] = 15000.0f;
        lowCut[start] = 30.0f;
    }
    Settings s;
    s.length = 3.0f;
    s.color = 15000.0f;
    s.lowCut = 30.0f;
    auto p = inputsOf (s);
    p.length = ParameterInput::fromBuffer (length.data());
    p.color = ParameterInput::fromBuffer (color.data());
    p.lowCut = ParameterInput::fromBuffer (lowCut.data());

    SimpleReverb jumping, constant;
    jumping.prepare (2, rate);
    constant.prepare (2, rate);
    const auto a = run (jumping, { x, x }, p, block);
    const auto b = run (constant, { x, x }, inputsOf (s), block);
    EXPECT_EQ (a[0], b[0]);
    EXPECT_EQ (a[1], b[1]);
}

TEST (SimpleReverb, HostileInputsStayInsideTheLinesAndFinite)
{
    // Run under the sanitizers: the per-sample inputs cycle through hostile values;
    // those taken once per block (length, colour, low cut, rate) get one per run.
    const float hostile[] = { nan, inf, -inf, -1e30f, 1e30f, -25.0f, 0.0f, 1e-30f, 400.0f, 600.0f, 2.0f };
    constexpr std::size_t length = 9000;
    std::vector<float> values (length);
    for (std::size_t i = 0; i < length; ++i)
        values[i] = hostile[i % std::size (hostile)];
    for (const float once : { nan, inf, -inf, 0.0f, -1e30f, 1e30f })
    {
        const SimpleReverbParameters p { ParameterInput::fromBuffer (values.data()), ParameterInput::constant (once),
                                         ParameterInput::constant (once),             ParameterInput::constant (50.0f),
                                         ParameterInput::constant (once),             ParameterInput::fromBuffer (values.data() + 4),
                                         ParameterInput::constant (once),             ParameterInput::fromBuffer (values.data() + 6) };
        for (const std::size_t block : { 1, 63, 64, 65, 4096 })
        {
            SimpleReverb reverb;
            reverb.prepare (1, rate); // asked for one channel, it still runs two
            const auto y = run (reverb, { noise (length - 16, 3000), noise (length - 16, 3000) }, p, block);
            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_TRUE (std::all_of (y[c].begin(), y[c].end(), [] (float v) { return std::isfinite (v); }))
                    << once << ", blocks of " << block;
        }
    }
}

TEST (Lfo, WaveformsAtQuarterCycles)
{
    struct Case
    {
        int waveform;
        std::array<float, 4> values; // at phase 0, 0.25, 0.5, 0.75
    };
    const Case cases[] = {
        { Lfo::sineWave, { -1, 0, 1, 0 } },
        { Lfo::triangleWave, { -1, 0, 1, 0 } },
        { Lfo::risingSaw, { -1, -0.5f, 0, 0.5f } },
        { Lfo::fallingSaw, { 1, 0.5f, 0, -0.5f } },
        { Lfo::squareWave, { 1, 1, -1, -1 } },
    };
    for (const bool squared : { false, true })
    {
        for (const auto& c : cases)
        {
            Lfo lfo;
            lfo.waveform = c.waveform;
            lfo.squareAmount = squared;
            lfo.prepare (4, 1000.0);
            const float hz = 10.0f; // 100 samples per cycle
            const std::vector<float> amount (200, 50.0f);
            std::vector<float> out (200);
            lfo.process (out.data(), 200, 0, { &hz, nullptr, nullptr, amount.data() });
            const float depth = squared ? 0.25f : 0.5f;
            for (std::size_t q = 0; q < 4; ++q)
                for (const std::size_t cycle : { 0u, 100u })
                    EXPECT_NEAR (out[cycle + q * 25], depth * c.values[q], 1e-5f) << "waveform " << c.waveform << ", quarter " << q;
        }
    }
}

TEST (Lfo, PositionsShareThePhaseAndAddTheirSpread)
{
    Lfo lfo;
    lfo.waveform = Lfo::risingSaw;
    lfo.prepare (4, 1000.0);
    const float hz = 10.0f;
    const std::vector<float> none (64, 0.0f), quarter (64, 0.25f), backwards (64, -0.25f);
    std::vector<float> first (64), second (64), third (64);
    lfo.process (first.data(), 64, 0, { &hz, nullptr, none.data(), nullptr });
    lfo.process (second.data(), 64, 1, { &hz, nullptr, quarter.data(), nullptr });
    lfo.process (third.data(), 64, 0, { &hz, nullptr, backwards.data(), nullptr });
    EXPECT_NEAR (first[0], -1.0f, 1e-6f);
    EXPECT_NEAR (second[0], -0.5f, 1e-6f) << "a quarter cycle ahead";
    EXPECT_NEAR (third[0], 2.0f * (0.64f - 0.25f) - 1.0f, 1e-5f) << "position 0 with a negative spread shifts itself (the phase is at 0.64 now)";
    EXPECT_NEAR (lfo.getPhase(), 0.28f, 1e-5f);
    lfo.reset();
    EXPECT_EQ (lfo.getPhase(), 0.0f);
}

TEST (Lfo, RateIsClampedAndCarriesAcrossBlocks)
{
    struct Case
    {
        float hz;
        float cyclesPerSecond;
    };
    const Case cases[] = { { 2.5f, 2.5f }, { 500.0f, 80.0f }, { 0.0f, 0.01f }, { -3.0f, 0.01f }, { nan, 0.01f }, { inf, 80.0f } };
    for (const auto& c : cases)
    {
        Lfo lfo;
        lfo.prepare (1, 48000.0);
        std::vector<float> out (480);
        for (int block = 0; block < 100; ++block) // one second
            lfo.process (out.data(), out.size(), 0, { &c.hz, nullptr, nullptr, nullptr });
        const float expected = c.cyclesPerSecond - std::floor (c.cyclesPerSecond);
        const float apart = std::fabs (lfo.getPhase() - expected);
        EXPECT_LT (std::min (apart, 1.0f - apart), 1e-3f) << c.hz << " Hz: phase " << lfo.getPhase();
    }
}

TEST (Lfo, RandomStepsHoldForHalfACycleFromTheFirstSample)
{
    RandomGenerator generator (7);
    Lfo lfo;
    lfo.waveform = Lfo::steppedRandom;
    lfo.randomSteps = true;
    lfo.setRandomGenerator (&generator);
    lfo.prepare (2, 1000.0);
    const float hz = 10.0f; // a new value every 50 samples
    std::vector<float> out (400);
    lfo.process (out.data(), out.size(), 0, { &hz, nullptr, nullptr, nullptr });
    int changes = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
        changes += out[i] != out[i - 1] ? 1 : 0;
    EXPECT_LE (changes, 8) << "no burst of values while the start-up timer catches up";
    EXPECT_GE (changes, 6);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], out[i / 50 * 50]) << i;
    EXPECT_NE (out[0], 0.0f);

    Lfo silent; // without a generator the steps are 0
    silent.waveform = Lfo::steppedRandom;
    silent.randomSteps = true;
    silent.prepare (2, 1000.0);
    silent.process (out.data(), out.size(), 0, { &hz, nullptr, nullptr, nullptr });
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
}

TEST (Lfo, TempoSyncedWaveStaysInRangeFromTheFirstBeat)
{
    // At 120 bpm a four-beat cycle lasts 2 s; before the beat offset has passed the
    // phase is wrapped into the cycle rather than running negative.
    for (const int waveform : { Lfo::risingSaw, Lfo::fallingSaw, Lfo::sineWave, Lfo::triangleWave })
    {
        Lfo lfo;
        lfo.waveform = waveform;
        lfo.syncMode = 1;
        lfo.prepare (2, 1000.0);
        std::vector<float> out (1000);
        for (const double beat : { 0.0, 1.5, 4.0, 9.25 })
        {
            lfo.setTransport (120.0f, beat, true);
            lfo.process (out.data(), out.size(), 0, {});
            for (const float v : out)
                ASSERT_TRUE (v >= -1.0f && v <= 1.0f) << "waveform " << waveform << " from beat " << beat << ": " << v;
        }
        if (waveform == Lfo::risingSaw)
        {
            lfo.setTransport (120.0f, 5.0, true); // one beat into the cycle
            lfo.process (out.data(), out.size(), 0, {});
            EXPECT_NEAR (out[0], -0.5f, 1e-5f);
            EXPECT_NEAR (out[500], 0.0f, 1e-5f) << "half a second later: one more beat, a quarter cycle";
        }
    }
}
} // namespace
} // namespace kestrun
