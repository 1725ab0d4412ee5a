// The voice LFO: waveforms, depth and offset, smoothing and filtering, the
// free, tempo and host-locked clocks, sync-rate snapping, retrigger, and the
// random source.

#include "dsp/Lfo2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace kestrun::TarvenDSP
{
namespace
{
// Every LFO from makeLfo runs at this rate, so 480 samples make one cycle at 100 Hz; the
// idle-block test prepares its own LFOs at other rates.
constexpr double sampleRate = 48000.0;

// Setting numbers handed to setWaveform; the waveform test expects them to count from 0 in this
// order, sine first and stepped random last.
enum Setting : int
{
    sine = 0,
    triangle,
    risingSaw,
    fallingSaw,
    square,
    steppedRandom
};

/** An LFO prepared as the voice prepares it (one channel), with smoothing and
    the low-pass off unless asked for, so that the raw waveform shows. */
std::unique_ptr<Lfo2> makeLfo (int setting, bool voiceFilters = false)
{
    // The switches and the waveform are set before prepare, and tests that need another clock mode
    // or retrigger set them on the returned object afterwards.
    auto lfo = std::make_unique<Lfo2>();
    lfo->smoothOn = voiceFilters;
    lfo->filterOn = voiceFilters;
    lfo->setWaveform (setting);
    lfo->prepare (1, sampleRate);
    return lfo;
}

// Only the free-running rate is given; the other inputs keep their defaults, which the depth
// test's "neither" case shows act as depth 1 and offset 0.
Lfo2Parameters atRate (float hz)
{
    Lfo2Parameters p;
    p.freeRate = ParameterInput::constant (hz);
    return p;
}

std::vector<float> render (Lfo2& lfo, std::size_t n, const Lfo2Parameters& p, std::uint64_t channel = 0)
{
    // Filling with -7 first means a sample the LFO never wrote cannot pass for a real output
    // inside [-1, 1].
    std::vector<float> out (n, -7.0f);
    lfo.process (out.data(), n, channel, p);
    return out;
}

// Fractional part in [0, 1), also for negative input: -0.25 gives -0.25 - (-1) = 0.75.
double fractionOf (double x)
{
    return x - std::floor (x);
}

//==============================================================================
TEST (Lfo2, EachWaveformSettingStartsAndRunsAsItShould)
{
    using Shape = double (*) (double);
    struct Case
    {
        int setting;
        const char* what;
        Shape expected; // of the phase, 0 <= p < 1
    };
    // The out-of-range settings -3 and 9 check that setWaveform maps values below the range to the
    // sine and values above it to the random source.
    const Case cases[] = {
        { sine, "sine from 0, rising", [] (double p) { return std::sin (2.0 * std::numbers::pi * p); } },
        { triangle, "triangle from 0, rising",
          [] (double p) { return p < 0.25 ? 4.0 * p : (p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0); } },
        { risingSaw, "rising saw", [] (double p) { return 2.0 * p - 1.0; } },
        { fallingSaw, "falling saw", [] (double p) { return 1.0 - 2.0 * p; } },
        { square, "square, high for the first half", [] (double p) { return p < 0.5 ? 1.0 : -1.0; } },
        { steppedRandom, "random: nothing held in the first cycle", [] (double) { return 0.0; } },
        { -3, "settings below the range are the sine", [] (double p) { return std::sin (2.0 * std::numbers::pi * p); } },
        { 9, "settings above the range are the random source", [] (double) { return 0.0; } },
    };

    // 48000 / 100 = 480, so sample i sits at phase i / 480 because a fresh LFO starts at phase 0.
    constexpr std::size_t cycle = 480; // 100 Hz
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto lfo = makeLfo (c.setting);
        const auto out = render (*lfo, cycle, atRate (100.0f));
        for (std::size_t i = 0; i < cycle; ++i)
        {
            // Samples 0 and 240 fall exactly on the square's jumps, where rounding may land on
            // either level; i % 240 == 0 skips both.
            if (c.setting == square && i % (cycle / 2) == 0)
                continue; // exactly on an edge
            const double p = static_cast<double> (i) / cycle;
            // The tolerance leaves room for float rounding as the phase builds up over the cycle.
            ASSERT_NEAR (out[i], c.expected (p), 2.0e-5) << "sample " << i;
        }
    }
}

TEST (Lfo2, DepthAndOffsetComeFromTheirBuffersAndTheResultIsClampedToPlusMinusOne)
{
    struct Case
    {
        const char* what;
        ParameterInput amount;
        ParameterInput offset;
        // Worked case "half depth, quarter up": at sample 0 the wave is 1, giving 0.5 + 0.25 =
        // 0.75; near the end the wave approaches -1, giving -0.25.
        float gain;  // expected: clamp (gain * wave + shift)
        float shift;
    };
    constexpr std::size_t n = 480;
    // Each buffer holds one value per sample of the 480-sample block, so every sample reads a
    // defined value.
    const std::vector<float> half (n, 0.5f), quarter (n, 0.25f), minusOne (n, -1.0f), two (n, 2.0f), zero (n, 0.0f),
        minusThree (n, -3.0f);

    // "double depth and half up" gives 2 * 1 + 0.5 = 2.5 at sample 0, clamped to 1; "offset alone"
    // gives 0 * wave - 3 = -3, clamped to -1. A constant without a buffer is expected to leave
    // depth and offset unchanged, while an input built with a zero value, a buffer and false is
    // still expected to read the buffer.
    const Case cases[] = {
        { "neither", {}, {}, 1.0f, 0.0f },
        { "half depth, quarter up", ParameterInput::fromBuffer (half.data()), ParameterInput::fromBuffer (quarter.data()), 0.5f, 0.25f },
        { "inverted", ParameterInput::fromBuffer (minusOne.data()), {}, -1.0f, 0.0f },
        { "double depth and half up clips", ParameterInput::fromBuffer (two.data()), ParameterInput::fromBuffer (half.data()), 2.0f, 0.5f },
        { "offset alone pins at -1", ParameterInput::fromBuffer (zero.data()), ParameterInput::fromBuffer (minusThree.data()), 0.0f, -3.0f },
        { "constants without buffers are ignored", ParameterInput::constant (0.3f), ParameterInput::constant (0.3f), 1.0f, 0.0f },
        { "a buffer counts without the flag", { 0.0f, half.data(), false }, { 0.0f, quarter.data(), false }, 0.5f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The falling saw is linear in the sample index, so the expected wave can be written
        // exactly for each sample.
        auto lfo = makeLfo (fallingSaw);
        auto p = atRate (100.0f);
        p.amount = c.amount;
        p.offset = c.offset;
        const auto out = render (*lfo, n, p);
        for (std::size_t i = 0; i < n; ++i)
        {
            // Phase i / 480 over one 100 Hz cycle, put through the falling saw 1 - 2p.
            const double wave = 1.0 - 2.0 * static_cast<double> (i) / n;
            ASSERT_NEAR (out[i], std::clamp (c.gain * wave + c.shift, -1.0, 1.0), 1.0e-5) << "sample " << i;
        }
    }
}

TEST (Lfo2, SmoothingRunsOnlyWhenOnAndWithATimeAboveZero)
{
    constexpr std::size_t n = 256;
    const std::vector<float> zeroMs (n, 0.0f), oneMs (n, 1.0f);
    struct Case
    {
        const char* what;
        bool smoothOn;
        // Each case holds a reference to one of the two vectors above; they outlive the loop, so
        // the references stay valid.
        const std::vector<float>& ms;
        bool smoothed;
    };
    const Case cases[] = {
        { "on, 0 ms: untouched", true, zeroMs, false },
        { "on, 1 ms", true, oneMs, true },
        { "off, 1 ms: untouched", false, oneMs, false },
    };

    // This reference runs with smoothing off, giving the raw saw that each case is compared with.
    auto reference = makeLfo (fallingSaw);
    const auto raw = render (*reference, n, atRate (100.0f));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto lfo = makeLfo (fallingSaw);
        lfo->smoothOn = c.smoothOn;
        auto p = atRate (100.0f);
        p.smooth = ParameterInput::fromBuffer (c.ms.data());
        const auto out = render (*lfo, n, p);

        if (! c.smoothed)
        {
            // Vector equality is exact, so "untouched" means bit-identical to the raw saw.
            EXPECT_EQ (out, raw);
            continue;
        }
        // a = 1000 / (1 ms * 48 kHz) = 1/48, from a memory of 0.
        EXPECT_NEAR (out[0], raw[0] / 48.0f, 1.0e-7f);
        // Runs the same one-pole step, y += (x - y) / 48, in double precision, starting from a
        // memory of 0, and follows it sample by sample.
        double y = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            y += (raw[i] - y) / 48.0;
            ASSERT_NEAR (out[i], y, 1.0e-5) << "sample " << i;
        }
    }
}

TEST (Lfo2, TheLowPassRoundsTheSquaresEdgesButKeepsItsLevels)
{
    auto lfo = makeLfo (square);
    lfo->filterOn = true;
    // At 50 Hz a cycle is 960 samples, so each half cycle is 480 samples and the square holds each
    // level for 10 ms.
    const auto out = render (*lfo, 2880, atRate (50.0f)); // three cycles of 960 samples

    float steepest = 0.0f;
    for (std::size_t i = 1; i < out.size(); ++i)
        steepest = std::max (steepest, std::fabs (out[i] - out[i - 1]));
    EXPECT_LT (steepest, 0.2f); // a raw edge is a step of 2

    // By the last sample of each half the low-pass must have settled to within 1e-3 of the level,
    // which shows it rounds the edges without shrinking the amplitude.
    for (std::size_t end = 479; end < out.size(); end += 480) // the last sample of each half cycle
        EXPECT_NEAR (std::fabs (out[end]), 1.0f, 1.0e-3f) << "sample " << end;
}

//==============================================================================
TEST (Lfo2, TempoRatesSnapToTheRateListUnlessExactOrWholeSixtyFourths)
{
    // A NaN request, like zero and negative ones, is expected to keep the previous rate.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float requested;
        bool exact;
        float expectedBars; // the previous rate is 0.5 bar
    };
    // A request that is neither exact nor whole 64ths is expected to fall to a shorter rate: 0.3
    // to 0.25 and 1/6 to 0.125. 0.3125 is 20/64 and 300 is 19200/64, so both are kept.
    const Case cases[] = {
        { 0.3f, false, 0.25f },
        { 0.3125f, false, 0.3125f }, // 20/64
        { 0.3f, true, 0.3f },
        { 1.0f / 3.0f, false, 0.25f }, // triplets without triplets
        { 1.0f / 3.0f, true, 1.0f / 3.0f },
        { 1.0f / 6.0f, false, 0.125f },
        { 300.0f, false, 300.0f },   // longer than the list, but whole 64ths
        { 0.001f, false, 0.5f },     // nothing in the list is shorter: unchanged
        { 0.0f, false, 0.5f },       // not a cycle length: unchanged
        { -1.0f, true, 0.5f },
        { nan, true, 0.5f },
    };

    constexpr std::size_t n = 4096;
    // 120 bpm is 2 beats per second.
    constexpr double beatsPerSecond = 2.0; // 120 bpm
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.requested << " bar, exact " << c.exact);
        auto lfo = makeLfo (risingSaw);
        lfo->setClockMode (Lfo2::tempoClock);
        lfo->setExactRate (c.exact);
        lfo->setTransport (beatsPerSecond, false, 0.0);

        // A first 100-sample block at 0.5 bar sets the previous rate that the invalid and
        // too-short cases fall back to.
        auto p = atRate (100.0f); // not used by the tempo clock
        p.syncRate = ParameterInput::constant (0.5f);
        render (*lfo, 100, p);
        const std::vector<float> rate (n, c.requested); // the first sample serves the block
        p.syncRate = ParameterInput::fromBuffer (rate.data());
        const auto out = render (*lfo, n, p);

        // getBeatPhasor().rate is the rate after snapping, and it is compared exactly with the
        // expected bar length.
        EXPECT_EQ (lfo->getBeatPhasor().rate, c.expectedBars);
        // The rate it plays at: the saw's slope is 2 x cycles per sample.
        const double cyclesPerSample = beatsPerSecond / (c.expectedBars * 4.0) / sampleRate;
        // The rising saw climbs 2 per cycle, so its total rise over the n - 1 steps, halved, is
        // cycles per sample. This only holds while the saw does not wrap inside the block; the
        // fastest case, 0.125 bar, covers about a third of a cycle in 4096 samples.
        const double measured = (out[n - 1] - out[0]) / 2.0 / static_cast<double> (n - 1);
        EXPECT_NEAR (measured / cyclesPerSample, 1.0, 2.0e-3);
    }
}

TEST (Lfo2, HostLockedLfosFollowTheHostPositionWhateverTheirHistory)
{
    constexpr std::size_t n = 1024;
    constexpr double beatsPerSecond = 2.2;
    // "fresh" has no history, while "used" first runs 1000 samples free at 3 Hz and then 1000 on
    // the tempo clock, so its phase starts somewhere else.
    auto fresh = makeLfo (risingSaw);
    auto used = makeLfo (risingSaw);

    auto p = atRate (3.0f);
    p.syncRate = ParameterInput::constant (0.5f);
    render (*used, 1000, p);
    used->setClockMode (Lfo2::tempoClock);
    render (*used, 1000, p);

    p.syncRate = ParameterInput::constant (1.0f); // 4 beats per cycle
    for (auto* lfo : { fresh.get(), used.get() })
        lfo->setClockMode (Lfo2::hostLockedClock);

    // The beats that one block covers, so the second position follows on from the end of the first
    // block and the third jumps back.
    const double blockBeats = static_cast<double> (n) * beatsPerSecond / sampleRate;
    for (const double position : { 37.3, 37.3 + blockBeats, 5.0 }) // on, on, then a jump back
    {
        SCOPED_TRACE (::testing::Message() << "position " << position);
        fresh->setTransport (beatsPerSecond, true, position);
        used->setTransport (beatsPerSecond, true, position);
        const auto a = render (*fresh, n, p);
        const auto b = render (*used, n, p);
        // Exact equality: once host-locked, the earlier history must leave no trace in the output.
        EXPECT_EQ (a, b);
        for (std::size_t i = 0; i < n; ++i)
        {
            // The phase is the host position in beats divided by 4 beats per cycle, fractional
            // part. Example: at 37.3 beats, 37.3 / 4 = 9.325, so sample 0 expects 2 * 0.325 - 1 =
            // -0.35.
            const double phase = fractionOf ((position + static_cast<double> (i) * beatsPerSecond / sampleRate) / 4.0);
            ASSERT_NEAR (a[i], 2.0 * phase - 1.0, 1.0e-5) << "sample " << i;
        }
    }
}

TEST (Lfo2, RetriggerRestartsThePhaseAtTheTriggerSampleInTheModesThatRunFreely)
{
    struct Case
    {
        const char* what;
        int clockMode;
        bool retrigger;
        bool playing;
        bool restarts;
    };
    const Case cases[] = {
        { "free, on", Lfo2::freeClock, true, false, true },
        { "free, switched off", Lfo2::freeClock, false, false, false },
        { "tempo, on", Lfo2::tempoClock, true, true, true },
        { "tempo, switched off", Lfo2::tempoClock, false, true, false },
        { "host-locked while playing: the host decides", Lfo2::hostLockedClock, true, true, false },
        { "host-locked, transport stopped", Lfo2::hostLockedClock, true, false, true },
    };

    constexpr std::size_t n = 200;
    // The trigger fires at sample 100 of the second 200-sample block.
    constexpr std::size_t at = 100;
    constexpr double beatsPerSecond = 2.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto lfo = makeLfo (risingSaw);
        lfo->setClockMode (c.clockMode);
        // The first block runs with retrigger on but an all-zero trigger buffer, so nothing
        // restarts there.
        lfo->setRetrigger (true);
        auto p = atRate (10.0f);
        p.syncRate = ParameterInput::constant (0.0625f); // 4 Hz at 120 bpm
        std::vector<float> none (n, 0.0f), trigger (n, 0.0f);
        trigger[at] = 1.0f;

        lfo->setTransport (beatsPerSecond, c.playing, 0.0);
        p.retrigger = none.data();
        render (*lfo, n, p);

        lfo->setRetrigger (c.retrigger); // takes effect from the next block
        // The transport position moves on by the first block's 200 samples in beats, so a
        // host-locked, playing LFO sees no jump.
        lfo->setTransport (beatsPerSecond, c.playing, static_cast<double> (n) * beatsPerSecond / sampleRate);
        p.retrigger = trigger.data();
        const auto out = render (*lfo, n, p);

        // The slope just before the trigger must be positive, meaning the saw was rising rather
        // than wrapping there, for the checks below to mean anything.
        const float slope = out[at - 1] - out[at - 2];
        ASSERT_GT (slope, 0.0f);
        if (c.restarts)
        {
            // A restart lands exactly on -1, the rising saw at phase 0, and the next step keeps
            // the slope from before the trigger.
            EXPECT_EQ (out[at], -1.0f);
            EXPECT_NEAR (out[at + 1] - out[at], slope, 1.0e-5f);
        }
        else
        {
            // Without a restart, sample 100 simply continues the ramp by one more step.
            EXPECT_NEAR (out[at] - out[at - 1], slope, 1.0e-5f);
        }
    }
}

//==============================================================================
TEST (Lfo2, AFreeRunningLfoWithAMovingRateGivesTheSameOutputWhateverTheBlockSize)
{
    // As the voice runs it: smoothing and the low-pass on.
    constexpr std::size_t span = 4096;
    // The rate rises exponentially from 2 Hz at sample 0 towards 80 Hz at the end, and the
    // smoothing time is 5 ms throughout.
    std::vector<float> hz (span), ms (span, 5.0f);
    for (std::size_t i = 0; i < span; ++i)
        hz[i] = static_cast<float> (2.0 * std::pow (40.0, static_cast<double> (i) / span)); // 2 Hz up to 80 Hz

    // Renders the whole span in blocks, taking sizes in turn. Each block reads the rate and
    // smoothing buffers from its own start offset, so both renderings see the same per-sample
    // inputs.
    auto renderInBlocks = [&] (int setting, const std::vector<std::size_t>& sizes)
    {
        auto lfo = makeLfo (setting, true);
        std::vector<float> out (span);
        for (std::size_t start = 0, k = 0; start < span; ++k)
        {
            // The last block is cut to whatever remains of the span.
            const auto length = std::min (sizes[k % sizes.size()], span - start);
            Lfo2Parameters p;
            p.freeRate = ParameterInput::fromBuffer (hz.data() + start);
            p.smooth = ParameterInput::fromBuffer (ms.data() + start);
            lfo->process (out.data() + start, length, 0, p);
            start += length;
        }
        return out;
    };

    for (const int setting : { sine, steppedRandom })
    {
        SCOPED_TRACE (setting == sine ? "sine" : "random");
        const auto whole = renderInBlocks (setting, { span });
        // The uneven sizes, including one-sample blocks, cross the rate ramp and the random
        // source's wraps at many different points within a block.
        const auto pieces = renderInBlocks (setting, { 1, 7, 64, 333, 512, 1000 });
        float largest = 0.0f;
        for (std::size_t i = 0; i < span; ++i)
        {
            ASSERT_NEAR (pieces[i], whole[i], 1.0e-5f) << "sample " << i;
            largest = std::max (largest, std::fabs (whole[i]));
        }
        EXPECT_GT (largest, 0.5f); // it did move
    }
}

TEST (Lfo2, TheRandomLfoHoldsOneValuePerCycleAndIsSilentAfterResetUntilTheSecondWrap)
{
    constexpr std::size_t n = 4096;
    // 48000 / 110 is about 436.4 samples per cycle.
    constexpr double hz = 110.0; // 436.4 samples per cycle
    std::vector<std::size_t> wraps; // the samples at which the phase passes a whole cycle
    // Sample i is a wrap when floor(i * hz / sampleRate) goes up, i.e. the first sample of a new
    // cycle; 4096 * 110 / 48000 is about 9.4, giving 9 wraps.
    for (std::size_t i = 1; i < n; ++i)
        if (std::floor (static_cast<double> (i) * hz / sampleRate) > std::floor (static_cast<double> (i - 1) * hz / sampleRate))
            wraps.push_back (i);
    ASSERT_GE (wraps.size(), 8u);

    auto lfo = makeLfo (steppedRandom);
    for (const char* pass : { "from construction", "after reset" })
    {
        SCOPED_TRACE (pass);
        const auto out = render (*lfo, n, atRate (static_cast<float> (hz)));

        // A value appears at the first wrap (the cycle that started at the reset
        // is the first) and changes at each later one, by at most a sample late.
        for (std::size_t i = 0; i < wraps[0]; ++i)
            ASSERT_EQ (out[i], 0.0f) << "sample " << i;
        for (std::size_t k = 0; k < wraps.size(); ++k)
        {
            // Starting one sample past the wrap allows the new value to arrive a sample late; from
            // there to the next wrap every sample must equal it.
            const auto from = wraps[k] + 1;
            const auto to = k + 1 < wraps.size() ? wraps[k + 1] : n;
            for (std::size_t i = from + 1; i < to; ++i)
                ASSERT_EQ (out[i], out[from]) << "sample " << i;
            // Each held value is nonzero and differs from the one held in the cycle before.
            EXPECT_NE (out[from], 0.0f);
            if (k > 0)
            {
                EXPECT_NE (out[from], out[wraps[k - 1] + 1]);
            }
            EXPECT_GE (out[from], -1.0f);
            EXPECT_LE (out[from], 1.0f);
        }
        // The reset comes after the first pass, so the second pass must repeat the same pattern,
        // silent until the first wrap.
        lfo->reset();
    }
}

TEST (Lfo2, AChannelThatWasNotPreparedIsSilent)
{
    auto lfo = makeLfo (square);
    // Channel 3 of an LFO prepared for a single channel must output zeros, not leave the -7 fill
    // in place.
    const auto out = render (*lfo, 64, atRate (100.0f), 3);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }));
}

TEST (Lfo2, IdleBlocksLeaveTheLfoWhereRenderingThemWouldHave)
{
    // One LFO renders every block; a twin idles through the first blocks (nobody
    // reads them) and renders the rest. From the first rendered block on the two
    // agree to float rounding, whichever way the twin got through the idle blocks.
    struct Case
    {
        const char* what;
        int setting;
        double rate; // sample rate
        // Block length in samples, and how many blocks the twin idles through before it starts
        // rendering.
        std::size_t block, idleBlocks;
        float hz, offset, shape, smoothMs;
        int clock = Lfo2::freeClock;
        float hzAfter = 0.0f; // when set, the rate jumps to this halfway through the idle blocks
        int clockAfter = -1, settingAfter = -1; // when set, the clock or the waveform changes there
    };
    // The cases cover block sizes from 1 to 4096 samples and sample rates from 22.05 to 192 kHz,
    // plus rates, clocks and waveforms that change while the twin is idle.
    const Case cases[] = {
        { "sine, 64-sample blocks", sine, 48000.0, 64, 300, 3.3f, 0.0f, 0.0f, 0.0f },
        { "square with phase offset and time shape", square, 48000.0, 64, 300, 7.0f, 0.3f, 0.6f, 0.0f },
        { "triangle at 192 kHz, long blocks", triangle, 192000.0, 4096, 40, 0.37f, 0.8f, 0.0f, 0.0f },
        { "falling saw at 22.05 kHz, blocks of one sample", fallingSaw, 22050.0, 1, 3000, 40.0f, 0.0f, -0.5f, 0.0f },
        { "idle shorter than the low-pass's memory", risingSaw, 48000.0, 64, 2, 11.0f, 0.0f, 0.0f, 0.0f },
        { "fast rate", sine, 44100.0, 100, 200, 900.0f, 0.1f, 0.0f, 0.0f },
        { "rate jumps while idle", sine, 48000.0, 64, 300, 2.0f, 0.0f, 0.0f, 0.0f, Lfo2::freeClock, 13.0f },
        { "smoothing on", triangle, 48000.0, 64, 300, 5.0f, 0.0f, 0.0f, 30.0f },
        { "random source", steppedRandom, 48000.0, 64, 300, 9.0f, 0.0f, 0.0f, 0.0f },
        { "tempo clock", sine, 48000.0, 64, 300, 1.0f, 0.0f, 0.0f, 0.0f, Lfo2::tempoClock },
        { "tempo clock chosen while idle", sine, 48000.0, 64, 300, 3.0f, 0.0f, 0.0f, 0.0f, Lfo2::freeClock, 0.0f, Lfo2::tempoClock },
        { "tempo clock chosen just before a note", sine, 48000.0, 64, 2, 3.0f, 0.0f, 0.0f, 0.0f, Lfo2::freeClock, 0.0f, Lfo2::tempoClock },
        { "random source chosen while idle", sine, 48000.0, 64, 300, 9.0f, 0.0f, 0.0f, 0.0f, Lfo2::freeClock, 0.0f, -1, steppedRandom },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto make = [&c]
        {
            auto lfo = std::make_unique<Lfo2>();
            lfo->smoothOn = lfo->filterOn = true; // as the voice runs it
            lfo->setWaveform (c.setting);
            lfo->setClockMode (c.clock);
            lfo->prepare (1, c.rate);
            return lfo;
        };
        auto reference = make(), twin = make();

        const std::vector<float> offsets (c.block, c.offset), shapes (c.block, c.shape), smooth (c.block, c.smoothMs);
        std::vector<float> hz (c.block), expected (c.block), got (c.block);
        // The rendered part lasts about 50 ms, with at least one block. Example: at 48 kHz with
        // 64-sample blocks, 2400 / 64 = 37 blocks; at 192 kHz with 4096-sample blocks, 9600 / 4096
        // = 2.
        const std::size_t renderedBlocks = std::max<std::size_t> (1, static_cast<std::size_t> (0.05 * c.rate) / c.block);
        float largestDifference = 0.0f, largest = 0.0f;
        for (std::size_t b = 0; b < c.idleBlocks + renderedBlocks; ++b)
        {
            // From block idleBlocks / 2 onward both LFOs get hzAfter when it is set, so the jump
            // lands inside the idle stretch.
            std::fill (hz.begin(), hz.end(), c.hzAfter > 0.0f && b >= c.idleBlocks / 2 ? c.hzAfter : c.hz);
            // Clock and waveform changes reach both LFOs in the same block, so any later
            // difference comes only from idling.
            if (b == c.idleBlocks / 2 && c.clockAfter >= 0)
                for (auto* lfo : { reference.get(), twin.get() })
                    lfo->setClockMode (c.clockAfter);
            if (b == c.idleBlocks / 2 && c.settingAfter >= 0)
                for (auto* lfo : { reference.get(), twin.get() })
                    lfo->setWaveform (c.settingAfter);
            Lfo2Parameters p;
            p.freeRate = ParameterInput::fromBuffer (hz.data());
            p.syncRate = ParameterInput::constant (0.25f);
            // Phase offset and time shape are passed only when they are nonzero; otherwise an
            // empty input is used.
            p.phaseOffset = c.offset != 0.0f ? ParameterInput::fromBuffer (offsets.data()) : ParameterInput {};
            p.timeShape = c.shape != 0.0f ? ParameterInput::fromBuffer (shapes.data()) : ParameterInput {};
            p.smooth = ParameterInput::fromBuffer (smooth.data());
            for (auto* lfo : { reference.get(), twin.get() })
                lfo->setTransport (2.0, false, 0.0);

            // The reference processes every block, including those the twin only idles through.
            reference->process (expected.data(), c.block, 0, p);
            if (b < c.idleBlocks)
            {
                // idle still receives an output buffer, but its contents are never checked.
                twin->idle (got.data(), c.block, 0, p);
                continue;
            }
            twin->process (got.data(), c.block, 0, p);
            for (std::size_t i = 0; i < c.block; ++i)
            {
                largestDifference = std::max (largestDifference, std::fabs (got[i] - expected[i]));
                largest = std::max (largest, std::fabs (expected[i]));
            }
        }
        // This bound holds across every rendered block, not only the first one after the idle
        // stretch.
        EXPECT_LT (largestDifference, 2.0e-6f);
        // The movement check is skipped when the random source is playing in the rendered blocks.
        if (c.setting != steppedRandom && c.settingAfter != steppedRandom)
        {
            EXPECT_GT (largest, 0.1f) << "the LFO moves";
        }
    }
}

TEST (Lfo2, AnIdleLfoThatIsResetStartsAgainFromSilence)
{
    // Both LFOs run with smoothing and the low-pass on. The twin idles 100 blocks of 64 samples at
    // 5 Hz, 6400 samples or two thirds of a 9600-sample cycle, before both are reset.
    auto reference = makeLfo (sine, true), twin = makeLfo (sine, true);
    std::vector<float> scratch (64);
    for (int b = 0; b < 100; ++b)
        twin->idle (scratch.data(), 64, 0, atRate (5.0f));
    twin->reset();
    reference->reset();
    // Exact equality: the reset must clear everything the idle blocks left behind, including the
    // filter memories.
    EXPECT_EQ (render (*twin, 256, atRate (5.0f)), render (*reference, 256, atRate (5.0f)));
}
} // namespace
} // namespace kestrun::TarvenDSP
