// The building blocks of the voice LFO: the beat phasor, sample-and-hold,
// the random oscillator and the one-pole smoother.

#include "dsp/Noise.h"
#include "dsp/Phasor.h"
#include "dsp/RandomSources.h"
#include "dsp/Smooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kestrun
{
namespace
{
// 48 kHz makes one millisecond 48 samples, which gives the 1/48 per-sample coefficient the Smooth
// tests expect for a 1 ms time.
constexpr double sampleRate = 48000.0;

// Maps any finite x into [0, 1), negatives included: fractionOf (-0.25) is 0.75 and fractionOf
// (2.3) is 0.3.
double fractionOf (double x)
{
    return x - std::floor (x);
}

/** Distance between two phases around the cycle, so 0.9999999 and 0 are close. */
double cycleDistance (double a, double b)
{
    const double d = std::fabs (fractionOf (a) - fractionOf (b));
    // Takes the shorter way round the cycle: phases 0.9999999 and 0 give d = 0.9999999, so the
    // result is 1e-7 and a wrap never counts as a large error.
    return std::min (d, 1.0 - d);
}

std::vector<float> render (BeatPhasor& phasor, std::size_t n, const BeatPhasorParameters& parameters)
{
    // Every sample starts at -1, which no phase in [0, 1) can equal, so a sample the phasor leaves
    // unwritten fails the tolerance checks; channel 0 is always the one rendered.
    std::vector<float> out (n, -1.0f);
    phasor.process (out.data(), n, 0, parameters);
    return out;
}

// Only one channel is prepared, and beatsPerBar is left as constructed; tests that do not set it
// expect four beats per bar.
std::unique_ptr<BeatPhasor> makeBeatPhasor (float bars, double beatsPerSecond, bool playing, double position)
{
    auto phasor = std::make_unique<BeatPhasor>();
    phasor->prepare (1, sampleRate);
    phasor->rate = bars;
    phasor->setTransport (beatsPerSecond, playing, position);
    return phasor;
}

//==============================================================================
TEST (BeatPhasor, RunsFreelyAtTheTempoOverTheCycleLengthFromTheStoredPhase)
{
    struct Case
    {
        const char* what;
        float bars;
        float beatsPerBar;
        double beatsPerSecond;
        bool followTransport;
        bool playing;
    };
    // One bar of 4/4 at 2 beats per second is 4 beats per cycle, so the phase runs at 0.5 Hz. The
    // last two cases show that playing alone, or following alone, still leaves the phasor running
    // freely.
    const Case cases[] = {
        { "one bar at 120 bpm: 0.5 Hz", 1.0f, 4.0f, 2.0, false, false },
        { "a quarter bar at 120 bpm: 2 Hz", 0.25f, 4.0f, 2.0, false, false },
        { "five sixteenths in 3/4 at 150 bpm", 0.3125f, 3.0f, 2.5, false, false },
        { "playing, but not asked to follow", 0.5f, 4.0f, 2.0, false, true },
        { "asked to follow, transport stopped", 0.5f, 4.0f, 2.0, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The host position of 123.456 beats must have no effect, because none of these cases both
        // plays and follows.
        auto phasor = makeBeatPhasor (c.bars, c.beatsPerSecond, c.playing, 123.456);
        phasor->beatsPerBar = c.beatsPerBar;
        // The fifth field is the follow-transport flag; the fourth is a per-sample trigger buffer,
        // which is left null here.
        const BeatPhasorParameters p { nullptr, nullptr, nullptr, nullptr, c.followTransport };

        // For the first case this gives 2.0 / (1 * 4) / 48000, about 1.0417e-5 per sample, counted
        // from phase 0.
        const double increment = c.beatsPerSecond / (c.bars * c.beatsPerBar) / sampleRate;
        const auto first = render (*phasor, 1000, p);
        const auto second = render (*phasor, 3000, p); // carries on from the stored phase
        for (std::size_t i = 0; i < 4000; ++i)
        {
            const float phase = i < 1000 ? first[i] : second[i - 1000];
            // The output is float, so the tolerance is 2e-6 rather than double precision;
            // cycleDistance keeps wraps from reading as errors.
            ASSERT_LT (cycleDistance (phase, static_cast<double> (i) * increment), 2.0e-6) << "sample " << i;
        }
        // The stored phase after 4000 samples is the one the next sample would output, i.e. 4000
        // increments from zero.
        EXPECT_LT (cycleDistance (phasor->getPhase (0), 4000.0 * increment), 1.0e-6);
    }
}

TEST (BeatPhasor, FollowingThePlayingTransportTakesThePhaseFromTheHostPosition)
{
    struct Case
    {
        const char* what;
        double position;
        double beatsPerSecond;
        float bars;
    };
    const Case cases[] = {
        { "song start", 0.0, 2.0, 1.0f },
        { "mid bar", 10.5, 2.0, 1.0f },
        { "far into a song, short cycle", 1.0e6 + 0.25, 2.6, 0.0625f },
        { "long cycle", 77.0, 1.5, 8.0f },
    };

    constexpr std::size_t n = 2000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Different histories and a trigger on every sample: none of it matters
        // while the host position drives the phase.
        auto fresh = makeBeatPhasor (c.bars, c.beatsPerSecond, true, c.position);
        // This phasor is given a history first: 777 free samples with trigger resets enabled, then
        // a switch to the playing transport at the same position.
        auto used = makeBeatPhasor (c.bars, c.beatsPerSecond, false, 0.0);
        used->setWrapEventsEnabled (true);
        render (*used, 777, {});
        const double storedBefore = used->getPhase (0);
        used->setTransport (c.beatsPerSecond, true, c.position);

        // With resets enabled, a trigger on every sample would restart a free phase each time;
        // while following, they must change nothing.
        const std::vector<float> triggers (n, 1.0f);
        const auto a = render (*fresh, n, { nullptr, nullptr, nullptr, nullptr, true });
        const auto b = render (*used, n, { nullptr, nullptr, nullptr, triggers.data(), true });

        // beatsPerBar is never set here, so a cycle is bars times four beats.
        const double beatsPerCycle = c.bars * 4.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // For "mid bar", 10.5 beats over a 4-beat cycle gives 2.625, so sample 0 should sit at
            // phase 0.625.
            const double expected = (c.position + static_cast<double> (i) * c.beatsPerSecond / sampleRate) / beatsPerCycle;
            ASSERT_LT (cycleDistance (a[i], expected), 1.0e-6) << "sample " << i;
            // Exact equality with the fresh phasor shows the followed output depends only on the
            // transport, not on stored phase or triggers.
            ASSERT_EQ (a[i], b[i]) << "sample " << i;
            ASSERT_GE (a[i], 0.0f);
            ASSERT_LT (a[i], 1.0f);
        }
        EXPECT_EQ (used->getPhase (0), storedBefore); // the free phase is left alone
    }
}

TEST (BeatPhasor, AJumpOfTheHostPositionJumpsThePhaseAndAStoppedTransportResumesTheFreePhase)
{
    auto phasor = makeBeatPhasor (1.0f, 2.0, false, 0.0);
    const BeatPhasorParameters follow { nullptr, nullptr, nullptr, nullptr, true };

    render (*phasor, 4800, follow); // stopped: free, 0.5 Hz for 0.1 s
    const double free = phasor->getPhase (0);
    // 4800 samples at 2 / (4 * 48000) per sample is exactly 0.05 of a cycle.
    EXPECT_NEAR (free, 0.05, 1.0e-9);

    phasor->setTransport (2.0, true, 6.0); // 1.5 bars in
    EXPECT_NEAR (render (*phasor, 64, follow)[0], 0.5f, 1.0e-6f);
    // 13 beats over a 4-beat cycle is 3.25, so the phase lands on 0.25.
    phasor->setTransport (2.0, true, 13.0); // loop jump
    EXPECT_NEAR (render (*phasor, 64, follow)[0], 0.25f, 1.0e-6f);

    // Clearing playing directly, without setTransport, also drops back to free running, at the
    // phase stored before following began.
    phasor->playing = false;
    EXPECT_NEAR (render (*phasor, 64, follow)[0], static_cast<float> (free), 1.0e-6f);
}

TEST (BeatPhasor, TriggersRestartTheFreePhaseOnlyWhenResetsAreEnabled)
{
    for (const bool enabled : { false, true })
    {
        SCOPED_TRACE (enabled ? "resets on" : "resets off");
        // A quarter bar of 4/4 is one beat, so at 2 beats per second the increment is 2 / 48000.
        auto phasor = makeBeatPhasor (0.25f, 2.0, false, 0.0);
        phasor->setWrapEventsEnabled (enabled);
        std::vector<float> sync (100, 0.0f);
        // A single rise from 0 to 1 at sample 10.
        sync[10] = 1.0f;

        const auto out = render (*phasor, 100, { nullptr, nullptr, nullptr, sync.data(), false });
        const double increment = 2.0 / sampleRate;
        for (std::size_t i = 0; i < 100; ++i)
        {
            // With resets on, sample 10 outputs 0 and counts up again from there; with them off,
            // the ramp from sample 0 carries on as if no trigger came.
            const double expected = enabled && i >= 10 ? static_cast<double> (i - 10) * increment : static_cast<double> (i) * increment;
            ASSERT_NEAR (out[i], expected, 1.0e-7) << "sample " << i;
        }
    }
}

TEST (BeatPhasor, ACycleLengthThatIsNotAPositiveNumberOfBeatsHoldsThePhase)
{
    // Zero, negative, NaN and infinite cycle lengths must each freeze the output at the stored
    // free phase, whether or not the transport is followed.
    const float badBars[] = { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (const float bars : badBars)
    {
        for (const bool follow : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << bars << " bars, follow " << follow);
            auto phasor = makeBeatPhasor (1.0f, 2.0, true, 3.0);
            // The empty parameters leave following off, so these 1000 samples run freely even
            // though the transport plays.
            render (*phasor, 1000, {}); // a free phase somewhere inside the cycle
            const double stored = phasor->getPhase (0);
            // rate is read on the next process call, so changing it between blocks takes effect at
            // once.
            phasor->rate = bars;

            const auto out = render (*phasor, 256, { nullptr, nullptr, nullptr, nullptr, follow });
            for (const float p : out)
                ASSERT_NEAR (p, stored, 1.0e-7);
            EXPECT_EQ (phasor->getPhase (0), stored);
        }
    }
}

//==============================================================================
/** A trigger that rises through 0.5 at the given samples and is low elsewhere. */
std::vector<float> risingAt (std::size_t n, std::initializer_list<std::size_t> crossings)
{
    // Each listed index becomes a single 1 between zeros, a rise through 0.5 from the sample
    // before it.
    std::vector<float> trigger (n, 0.0f);
    for (const auto at : crossings)
        trigger[at] = 1.0f;
    return trigger;
}

std::vector<float> distinctValues (std::size_t n)
{
    // Values start at 0.001 for index 0, so none is zero and a held value is never mistaken for
    // the zero output before anything is held.
    std::vector<float> source (n);
    for (std::size_t i = 0; i < n; ++i)
        source[i] = 0.001f * static_cast<float> (i + 1);
    return source;
}

TEST (SampleAndHold, StepsAtEachCrossingToTheValueTakenAtThePreviousOneWhereverBlocksEnd)
{
    constexpr std::size_t n = 100;
    const auto source = distinctValues (n);
    // Held high from 60 so that the crossing at 60 is one sample, however the block is cut.
    auto trigger = risingAt (n, { 20, 40 });
    // Leaving the trigger high to the end means the only rise here is at sample 60, not one rise
    // per block start.
    std::fill (trigger.begin() + 60, trigger.end(), 1.0f);

    // Nothing is held before the second crossing; then each crossing brings out the value of the one before.
    std::vector<float> expected (n, 0.0f);
    std::fill (expected.begin() + 40, expected.end(), source[20]);
    // So samples 0 to 39 are 0, 40 to 59 are source[20] and 60 onward are source[40].
    std::fill (expected.begin() + 60, expected.end(), source[40]);

    // Each entry lists where the 100 samples are cut into blocks, to show the state carried
    // between calls gives the same output wherever the cuts fall.
    const std::vector<std::size_t> splits[] = {
        {},         // one block
        { 20, 60 }, // crossings at index 0 of a block
        { 19, 59 }, // crossings at index 1
        { 1, 2, 3, 41, 42, 61, 99 },
    };
    for (const auto& cuts : splits)
    {
        SCOPED_TRACE (::testing::Message() << cuts.size() << " cuts");
        SampleAndHold hold;
        hold.prepare (1, sampleRate);
        // -9 is never an expected value, so any sample left unwritten fails.
        std::vector<float> out (n, -9.0f);
        std::size_t from = 0;
        auto bounds = cuts;
        // Appending n makes the last block run to the end of the signal.
        bounds.push_back (n);
        for (const auto to : bounds)
        {
            // The arguments are source, trigger, output, channel and sample count, each offset to
            // the block's start.
            hold.process (source.data() + from, trigger.data() + from, out.data() + from, 0, to - from);
            from = to;
        }
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ (out[i], expected[i]) << "sample " << i;
        EXPECT_EQ (hold.getHeld (0), source[40]);
        // The pending value was taken at the latest crossing and only comes out at the next one.
        EXPECT_EQ (hold.getPending (0), source[60]);
    }
}

TEST (SampleAndHold, NoFillMovesTheValuesButLeavesTheOutputAndResetClearsThem)
{
    constexpr std::size_t n = 50;
    const auto source = distinctValues (n);
    const auto trigger = risingAt (n, { 5, 15, 25 });

    SampleAndHold hold;
    hold.prepare (1, sampleRate);
    // With noFill set, crossings still advance the held and pending values, but the output buffer
    // is left as it was.
    hold.noFill = true;
    std::vector<float> out (n, 7.0f);
    hold.process (source.data(), trigger.data(), out.data(), 0, n);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 7.0f; }));
    // Crossings at 5, 15 and 25 leave source[15] held and source[25] pending.
    EXPECT_EQ (hold.getHeld (0), source[15]);
    EXPECT_EQ (hold.getPending (0), source[25]);

    hold.reset();
    hold.noFill = false;
    // After reset, the crossing at 5 only makes source[5] pending, so the output stays 0 until the
    // crossing at 15.
    hold.process (source.data(), trigger.data(), out.data(), 0, n);
    EXPECT_EQ (out[14], 0.0f); // held values from before the reset are gone
    EXPECT_EQ (out[15], source[5]);
    EXPECT_EQ (out[25], source[15]);
}

TEST (SampleAndHold, EachChannelKeepsItsOwnLastTriggerSampleAcrossBlocks)
{
    // Channel 0 ends its first block high, channel 1 low; both start the next
    // block high. Only channel 1 crosses there, even though channel 0 was
    // processed in between.
    constexpr std::size_t n = 8;
    const auto source = distinctValues (n);
    const std::vector<float> highAtEnd { 0, 0, 0, 0, 0, 0, 1, 1 };
    const std::vector<float> low (n, 0.0f);
    const std::vector<float> high (n, 1.0f);

    SampleAndHold hold;
    hold.prepare (2, sampleRate);
    std::vector<float> out (n);
    for (int pass = 0; pass < 2; ++pass) // two crossings on channel 1 bring its first value out
    {
        // On the first pass channel 0 rises at 6 and channel 1 at 0 of its high block. On the
        // second pass channel 0's block starts low after a high end, so it rises only at 6, while
        // channel 1 rises again from its low block.
        hold.process (source.data(), highAtEnd.data(), out.data(), 0, n);
        hold.process (source.data(), low.data(), out.data(), 1, n);
        hold.process (source.data(), high.data(), out.data(), 0, n);
        hold.process (source.data(), high.data(), out.data(), 1, n);
    }
    EXPECT_EQ (hold.getHeld (0), source[6]);    // crossings at 6 of the first and second passes
    EXPECT_EQ (hold.getPending (0), source[6]);
    EXPECT_EQ (hold.getHeld (1), source[0]);    // crossings at 0 of both "high" blocks
    // All four calls share one output buffer, so it holds what channel 1's last block wrote.
    EXPECT_EQ (out[0], source[0]);             // the last call was channel 1's
}

TEST (SampleAndHold, AnUnpreparedChannelWritesZeros)
{
    SampleAndHold hold;
    hold.prepare (1, sampleRate);
    const auto source = distinctValues (16);
    const auto trigger = risingAt (16, { 3 });
    std::vector<float> out (16, 5.0f);
    // Channel 4 was never prepared, so despite the rise at sample 3, every sample is set to 0.
    hold.process (source.data(), trigger.data(), out.data(), 4, 16);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return x == 0.0f; }));
}

//==============================================================================
TEST (RandomOscillator, TakesANoiseValueJustAfterEachWrapAndPlaysItForTheNextCycle)
{
    struct Case
    {
        const char* what;
        std::vector<std::size_t> restarts;    // samples at which the phase restarts at exactly 0
        std::vector<std::size_t> expectedAt;  // samples at which a new value is sampled
    };
    // The phase runs 0.305, 0.315, ... and wraps to 0.005 at 70, 170, 270, ...
    const Case cases[] = {
        { "free wraps", {}, { 70, 170, 270, 370 } },
        { "a restart at exactly 0 samples one later", { 120 }, { 70, 121, 221, 321 } },
    };

    constexpr std::size_t n = 400;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> phase (n);
        // Starting at 0.305 and adding 0.01, 70 steps reach 1.005, which wraps to 0.005 at sample
        // 70.
        double p = 0.305;
        for (std::size_t i = 0; i < n; ++i)
        {
            if (std::find (c.restarts.begin(), c.restarts.end(), i) != c.restarts.end())
                p = 0.0;
            phase[i] = static_cast<float> (p);
            p = fractionOf (p + 0.01);
        }

        // A fresh Noise gives the sequence the oscillator is expected to draw, indexed by sample:
        // the value taken at a wrap on sample k is noise[k], so its noise advances once per
        // sample.
        TarvenDSP::Noise reference;
        std::vector<float> noise (n);
        reference.process (noise.data(), n);

        TarvenDSP::RandomOscillator random;
        random.prepare (1, sampleRate);
        // process overwrites the phase buffer in place with its output, so a copy of the phases is
        // passed.
        auto out = phase;
        // Cutting at 150 puts a block boundary between the wraps at 70 and 170.
        random.process (out.data(), 150, 0, {}); // two blocks, cut in the middle of a cycle
        random.process (out.data() + 150, n - 150, 0, {});

        // Nothing until the second wrap, then the value sampled at the wrap before.
        std::vector<float> expected (n, 0.0f);
        // For free wraps the result is zeros to 169, noise[70] from 170, noise[170] from 270 and
        // noise[270] from 370.
        for (std::size_t k = 1; k < c.expectedAt.size(); ++k)
            std::fill (expected.begin() + static_cast<std::ptrdiff_t> (c.expectedAt[k]), expected.end(),
                       noise[c.expectedAt[k - 1]]);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ (out[i], expected[i]) << "sample " << i;
    }
}

TEST (RandomOscillator, ResetGoesBackToZeroWhileTheNoiseCarriesOn)
{
    constexpr std::size_t n = 300;
    std::vector<float> phase (n);
    for (std::size_t i = 0; i < n; ++i)
        phase[i] = static_cast<float> (fractionOf (0.5 + 0.01 * static_cast<double> (i) + 0.0001));

    TarvenDSP::RandomOscillator random;
    random.prepare (1, sampleRate);
    auto first = phase;
    random.process (first.data(), n, 0, {});
    // The first run must end on a real value, not silence, so the reset below has something to
    // clear.
    ASSERT_NE (first.back(), 0.0f);

    random.reset();
    auto second = phase;
    random.process (second.data(), n, 0, {});
    // Wraps at 50, 150, 250: silent until 150, then a value the first run did not have there.
    EXPECT_EQ (second[149], 0.0f);
    EXPECT_NE (second[150], 0.0f);
    // The noise is not rewound by reset, so the value taken at 50 differs from the first run's.
    EXPECT_NE (second[150], first[150]);
    for (const float x : second)
    {
        // Every output value stays within [-1, 1].
        ASSERT_GE (x, -1.0f);
        ASSERT_LE (x, 1.0f);
    }
}

//==============================================================================
std::vector<float> smooth (TarvenDSP::Smooth& smoother, std::vector<float> signal, const TarvenDSP::SmoothParameters& p,
                           std::uint64_t channel = 0)
{
    // The signal is taken by value and processed in place on the given channel, so callers keep
    // their input.
    smoother.process (signal.data(), signal.size(), channel, p);
    return signal;
}

TEST (Smooth, ZeroTimeThroughoutTheBlockPassesTheSignalUnchanged)
{
    std::vector<float> signal (256);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::sin (0.3f * static_cast<float> (i));
    const std::vector<float> zeros (256, 0.0f);

    TarvenDSP::Smooth smoother;
    smoother.prepare (1, sampleRate);
    // Both a constant 0 and a buffer of zeros go through one smoother, each time unchanged.
    for (const auto& p : { TarvenDSP::SmoothParameters { ParameterInput::constant (0.0f) },
                           TarvenDSP::SmoothParameters { ParameterInput::fromBuffer (zeros.data()) } })
        EXPECT_EQ (smooth (smoother, signal, p), signal);
}

TEST (Smooth, OneMillisecondAt48kHzMovesAFortyEighthOfTheWayPerSample)
{
    constexpr std::size_t n = 200;
    const std::vector<float> step (n, 1.0f);
    const std::vector<float> oneMs (n, 1.0f);
    std::vector<float> zeroThenOneMs (n, 1.0f); // 0 ms passes the first samples straight through
    std::fill (zeroThenOneMs.begin(), zeroThenOneMs.begin() + 10, 0.0f);

    struct Case
    {
        const char* what;
        TarvenDSP::SmoothParameters parameters;
        std::size_t firstSmoothed; // samples before it pass through
    };
    const Case cases[] = {
        { "constant buffer", { ParameterInput::fromBuffer (oneMs.data()) }, 0 },
        { "constant without a buffer", { ParameterInput::constant (1.0f) }, 0 },
        { "varying buffer from 0 ms", { ParameterInput::fromBuffer (zeroThenOneMs.data()) }, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TarvenDSP::Smooth smoother;
        smoother.prepare (1, sampleRate);
        std::vector<float> signal (n, 1.0f);
        // Samples before firstSmoothed are 0 and pass through, so the memory is 0 when smoothing
        // starts.
        std::fill (signal.begin(), signal.begin() + static_cast<std::ptrdiff_t> (c.firstSmoothed), 0.0f);

        // In two blocks: the memory carries.
        auto out = smooth (smoother, std::vector<float> (signal.begin(), signal.begin() + 77), c.parameters);
        // A buffered time must be advanced 77 samples to line up with the second block; a constant
        // has a null buffer and is passed as it is.
        auto tailParameters = c.parameters;
        if (tailParameters.smoothing.buffer != nullptr)
            tailParameters.smoothing.buffer += 77;
        const auto tail = smooth (smoother, std::vector<float> (signal.begin() + 77, signal.end()), tailParameters);
        out.insert (out.end(), tail.begin(), tail.end());

        const double a = 1.0 / 48.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // With a = 1/48 the first smoothed sample is about 0.0208, and the second 1 -
            // (47/48)^2, about 0.0412.
            const double expected = i < c.firstSmoothed ? 0.0 : 1.0 - std::pow (1.0 - a, static_cast<double> (i - c.firstSmoothed + 1));
            ASSERT_NEAR (out[i], expected, 1.0e-5) << "sample " << i;
        }
        // getLastOutput reports the channel's memory, which is the final sample written.
        EXPECT_EQ (smoother.getLastOutput (0), out.back());
    }
}

TEST (Smooth, SwitchingSmoothingOnGlidesOnFromTheSignalNotFromOldMemory)
{
    TarvenDSP::Smooth smoother;
    smoother.prepare (2, sampleRate);
    const std::vector<float> level (64, 0.8f);

    // A zero time passes 0.8 through and still leaves the memory at 0.8, so the 10 ms block starts
    // there and stays flat.
    smooth (smoother, level, { ParameterInput::constant (0.0f) }, 1);
    const auto out = smooth (smoother, level, { ParameterInput::constant (10.0f) }, 1);
    for (const float x : out)
        ASSERT_FLOAT_EQ (x, 0.8f);

    // Channel 0 was never touched; reset clears channel 1.
    EXPECT_EQ (smoother.getLastOutput (0), 0.0f);
    smoother.reset();
    // After reset the memory is 0, so one millisecond moves the first sample 0.8 / 48, about
    // 0.0167.
    EXPECT_NEAR (smooth (smoother, level, { ParameterInput::constant (1.0f) }, 1)[0], 0.8f / 48.0f, 1.0e-7f);
}
} // namespace
} // namespace kestrun
