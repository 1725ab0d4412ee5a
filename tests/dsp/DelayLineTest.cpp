/*
 * Tests a ring buffer with four guard samples in front of its region, a delay line that keeps one
 * ring and one reader per channel, a damped variant, and the fixed four-line groups built on it.
 * Most tests push a signal through the `run` helper in blocks of several sizes and check where
 * echoes land: after the delay plus the reader's lead (65 samples for cubic reads, 64 for linear),
 * scaled by feedback, and held to the ring's minimum and maximum delays. The remaining tests check
 * that freeze, write off, reset and prepare leave the ring, the read position and the write
 * position in the expected state, and that hostile times never produce non-finite output.
 */
#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrun
{
namespace
{
// All timings below are in samples at this rate; msFor converts them, so 1000 samples is about
// 20.83 ms.
constexpr double rate = 48000.0;
// NaN and infinity are passed as delay times, maximum delays and minimum delays to check that the
// line clamps them instead of propagating them.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** ms that convert to `samples` at the test rate. */
float msFor (double samples) { return static_cast<float> (samples * 1000.0 / rate); }

/** Runs x through channel 0 of the line with DelayLine::process in blocks of blockSize. */
std::vector<float> run (DelayLine& line, std::vector<float> x, const DelayLineParameters& p, std::size_t blockSize)
{
    // Splits x into blocks; the last block is shorter when blockSize does not divide the length,
    // e.g. 6000 samples in blocks of 4096 gives 4096 then 1904.
    for (std::size_t start = 0; start < x.size(); start += blockSize)
    {
        const auto n = std::min (blockSize, x.size() - start);
        // The parameters are copied per block so that per-sample buffers can be advanced by
        // `start`; without that, every block would reread the first values of the delay or
        // feedback buffer.
        auto q = p;
        // Constant inputs carry a null buffer and must not be shifted.
        if (q.delay.buffer != nullptr)
            q.delay.buffer += start;
        if (q.feedback.buffer != nullptr)
            q.feedback.buffer += start;
        // Processes in place on the local copy of x, so the caller's vector is untouched and the
        // returned vector is the output.
        line.process (x.data() + start, n, 0, q);
    }
    return x;
}

// `at` must be below `length`; the vector is zero everywhere else.
std::vector<float> impulse (std::size_t length, std::size_t at = 0)
{
    std::vector<float> x (length, 0.0f);
    x[at] = 1.0f;
    return x;
}

/** Index of the first sample whose magnitude exceeds threshold, or -1. */
long firstAbove (const std::vector<float>& y, float threshold)
{
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::fabs (y[i]) > threshold)
            return static_cast<long> (i);
    // -1 tells the tests "nothing audible", e.g. after the only expected echo.
    return -1;
}

DelayLineParameters constantDelay (float ms, float feedback = 0.0f)
{
    // Uses constant delay and feedback, with the two flags that the freeze and write tests below
    // start from and then change by name.
    return { ParameterInput::constant (ms), ParameterInput::constant (feedback), true, false };
}

// Length is the maximum delay in samples, raised to at least 1, rounded up to a multiple of 4,
// plus 64. Capacity adds the four guard samples, and writing starts at index 4, just past them.
TEST (DelayRingBuffer, LengthCoversTheMaximumDelayPlusLead)
{
    struct Case
    {
        double sampleRate;
        float maxMs;
        int length;
    };
    // e.g. 192000 Hz × 0.4 s = 76800, already a multiple of 4, + 64 = 76864. Tiny, negative and
    // NaN maxima and a zero rate all fall back to t = 1, which rounds to 4, giving 68.
    const Case cases[] = {
        { 44100, 2100, 92676 },         // t = 92610, rounded up to 92612, + 64
        { 48000, 2100, 100864 },        // t = 100800 is already a multiple of 4
        { 192000, 400, 76864 },
        { 48000, 0.001f, 68 },          // t = 0 becomes 1, rounded to 4
        { 48000, -5, 68 },
        { 48000, nan, 68 },
        { 0, 1000, 68 },
    };
    for (const auto& c : cases)
    {
        // Construction alone allocates the zero-filled storage; no prepare() call is needed.
        const DelayRingBuffer ring (c.sampleRate, c.maxMs);
        EXPECT_EQ (ring.length, c.length) << c.sampleRate << " Hz, " << c.maxMs << " ms";
        EXPECT_EQ (ring.capacity, c.length + 4);
        ASSERT_EQ (ring.data.size(), static_cast<std::size_t> (c.length + 4));
        EXPECT_TRUE (ring.allocated);
        EXPECT_EQ (ring.writePosition, 4);
        EXPECT_TRUE (std::all_of (ring.data.begin(), ring.data.end(), [] (float v) { return v == 0.0f; }));
    }
    // Very large maxima are capped near 2^27 samples, so the allocation size stays bounded.
    EXPECT_LE (DelayRingBuffer::lengthFor (192000, 1e30f), (1 << 27) + 64) << "absurd maxima stay bounded";
}

TEST (DelayRingBuffer, OneLongWriteEqualsManyShortOnesAndKeepsTheGuardsCurrent)
{
    // 300 samples into a 68-sample ring: only the newest 68 survive, the position
    // advances by 300 either way, and the guards mirror the region's end.
    std::vector<float> x (300);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (i + 1);

    // 0.001 ms gives the smallest ring: 68 samples in region indices 4..71.
    DelayRingBuffer whole (rate, 0.001f), pieces (rate, 0.001f);
    whole.write (x.data(), x.size());
    // Writes in chunks of 7, so many writes cross the region's end part way through a chunk.
    for (std::size_t start = 0; start < x.size(); start += 7)
        pieces.write (x.data() + start, std::min<std::size_t> (7, x.size() - start));

    EXPECT_EQ (whole.writePosition, pieces.writePosition);
    // 300 mod 68 = 28, so both rings end at position 32.
    EXPECT_EQ (whole.writePosition, 4 + 300 % 68);
    EXPECT_EQ (whole.data, pieces.data);
    // Guard g (indices 0..3) must equal region index 68 + g, i.e. the last four region samples, so
    // that reads just before the region start see the wrapped-around history.
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ (whole.data[static_cast<std::size_t> (g)], whole.data[static_cast<std::size_t> (g + whole.length)]);

    // A write that ends exactly at the end of the region refreshes the guards too.
    DelayRingBuffer exact (rate, 0.001f);
    // Exactly 68 samples fill the region once and wrap back to position 4; index 71 then holds 68,
    // and guard 3 must already mirror it.
    exact.write (x.data(), 68);
    EXPECT_EQ (exact.writePosition, 4);
    EXPECT_EQ (exact.data[3], 68.0f);
}

// The minimum delay defaults to 64 samples, so 0, negative and NaN times all behave like
// msFor(64): 64 + 65 = 129 for cubic reads and 128 for linear ones. The largest readable delay is
// length − 67 = 4797, giving 4862 (cubic) and 4861 (linear).
TEST (DelayLine, ImpulseComesBackAfterTheDelayPlusTheReadersLead)
{
    struct Case
    {
        const char* name;
        int interpolation;
        float ms;
        long expected;
    };
    const Case cases[] = {
        { "cubic: D + 65", DelayLineReader::cubicInterpolation, msFor (1000), 1065 },
        { "linear: D + 64", DelayLineReader::linearInterpolation, msFor (1000), 1064 },
        { "cubic at the minimum delay", DelayLineReader::cubicInterpolation, msFor (64), 129 },
        { "zero is raised to the minimum (cubic)", DelayLineReader::cubicInterpolation, 0.0f, 129 },
        { "zero is raised to the minimum (linear)", DelayLineReader::linearInterpolation, 0.0f, 128 },
        { "negative", DelayLineReader::cubicInterpolation, -20.0f, 129 },
        { "NaN reads at the minimum", DelayLineReader::cubicInterpolation, nan, 129 },
        { "beyond the maximum: length - 67 + 65 (cubic)", DelayLineReader::cubicInterpolation, 1e9f, 4864 - 2 },
        { "beyond the maximum (linear)", DelayLineReader::linearInterpolation, inf, 4864 - 3 },
    };
    for (const auto& c : cases)
    {
        for (const std::size_t block : { std::size_t { 1 }, std::size_t { 64 }, std::size_t { 100 }, std::size_t { 4096 } })
        {
            // 100 ms is 4800 samples, already a multiple of 4, so length is 4800 + 64 = 4864.
            DelayLine line (100.0f); // 4800 samples: length 4864
            line.prepare (1, rate);
            line.setInterpolation (c.interpolation);
            const auto y = run (line, impulse (6000), constantDelay (c.ms), block);
            const auto at = firstAbove (y, 1e-3f);
            EXPECT_EQ (at, c.expected) << c.name << ", blocks of " << block;
            ASSERT_GE (at, 0) << c.name;
            EXPECT_NEAR (y[static_cast<std::size_t> (at)], 1.0f, 1e-3f) << c.name;
            // The search starts two samples past the echo, so any spread onto the sample right
            // after it is not counted as a second echo.
            EXPECT_EQ (firstAbove (std::vector<float> (y.begin() + at + 2, y.end()), 1e-3f), -1) << c.name << ": one echo only";
        }
    }
}

// Interpolation errors cancel only if the reader uses the true fractional delay on every sample,
// so per-sample delay buffers and odd block sizes check that the buffer offsets and the fractions
// stay aligned.
TEST (DelayLine, FractionalAndModulatedDelaysInterpolateExactlyOnPolynomials)
{
    // Linear interpolation reproduces a ramp and four-point Lagrange a cubic exactly,
    // so with the delay moving every sample the output is the signal at
    // i - D(i) - lead, to float precision.
    struct Case
    {
        const char* name;
        int interpolation;
        double lead;
        double (*signal) (double);
    };
    const Case cases[] = {
        { "linear on a ramp", DelayLineReader::linearInterpolation, 64, [] (double t) { return 1e-3 * t; } },
        { "cubic on a cubic", DelayLineReader::cubicInterpolation, 65,
          [] (double t) { const double u = t / 1000.0; return u * u * u - 1.5 * u * u + 0.3 * u; } },
    };
    constexpr std::size_t length = 3000;
    std::vector<float> delayMs (length);
    std::vector<double> delaySamples (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Delays range from about 220 to 416 samples: above the 64-sample minimum and well under
        // the 4800-sample maximum.
        delaySamples[i] = 300.0 + 0.37 * static_cast<double> (i % 97) + 80.0 * std::sin (static_cast<double> (i) * 0.01);
        delayMs[i] = msFor (delaySamples[i]);
    }

    for (const auto& c : cases)
    {
        for (const std::size_t block : { std::size_t { 64 }, std::size_t { 33 }, std::size_t { 1 } })
        {
            DelayLine line (100.0f);
            line.prepare (1, rate);
            line.setInterpolation (c.interpolation);
            std::vector<float> x (length);
            for (std::size_t i = 0; i < length; ++i)
                x[i] = static_cast<float> (c.signal (static_cast<double> (i)));
            const DelayLineParameters p { ParameterInput::fromBuffer (delayMs.data()), {}, true, false };
            const auto y = run (line, x, p, block);
            // From sample 600 on, the read point i − D − lead is at least about 119, so every
            // interpolation tap reads real signal rather than the zeros before it.
            for (std::size_t i = 600; i < length; ++i)
                ASSERT_NEAR (y[i], c.signal (static_cast<double> (i) - delaySamples[i] - c.lead), 2e-5) << c.name << " at " << i;
        }
    }
}

TEST (DelayLine, FeedbackRepeatsDecayByTheGainEachRepeat)
{
    struct Case
    {
        const char* name;
        DelayLineParameters p;
    };
    const std::vector<float> half (20000, 0.5f);
    const std::vector<float> delayMs (20000, msFor (935));
    // 935 + 65 = 1000 samples per trip, so repeat k arrives at k × 1000 with gain 0.5^(k−1): 1,
    // 0.5, 0.25, 0.125.
    const Case cases[] = {
        { "constant delay and feedback", constantDelay (msFor (935), 0.5f) },
        { "constant delay, feedback from the first buffer sample", { ParameterInput::constant (msFor (935)), ParameterInput::fromBuffer (half.data()), true, false } },
        { "delay and feedback per sample", { ParameterInput::fromBuffer (delayMs.data()), ParameterInput::fromBuffer (half.data()), true, false } },
    };
    for (const auto& c : cases)
    {
        DelayLine line (100.0f);
        line.prepare (1, rate);
        const auto y = run (line, impulse (5000), c.p, 64);
        for (int k = 1; k <= 4; ++k)
            EXPECT_NEAR (y[static_cast<std::size_t> (k * 1000)], std::pow (0.5, k - 1), 1e-4) << c.name << ", repeat " << k;
        // The samples next to the first two echoes must stay near zero, so each repeat is a single
        // sample and not a smeared pulse.
        EXPECT_NEAR (y[999] + y[1001] + y[1999] + y[2001], 0.0f, 1e-4f) << c.name;
    }

    // A delay buffer without a feedback buffer means no feedback at all.
    DelayLine line (100.0f);
    line.prepare (1, rate);
    const DelayLineParameters noLoop { ParameterInput::fromBuffer (delayMs.data()), ParameterInput::constant (0.5f), true, false };
    const auto y = run (line, impulse (5000), noLoop, 64);
    EXPECT_NEAR (y[1000], 1.0f, 1e-4f);
    // The only echo is at 1000; nothing is fed back after it.
    EXPECT_EQ (firstAbove (std::vector<float> (y.begin() + 1002, y.end()), 1e-3f), -1);
}

TEST (DelayLine, FreezeRecirculatesTheContentAndIgnoresNewInput)
{
    // An impulse at 10 goes in normally; from sample 300 on the line is frozen while a
    // loud sine arrives. The delay is 500 samples (435 + 65), so the impulse must come
    // back at 510, 1010, 1510 and 2010 and nothing else may be heard.
    DelayLine line (100.0f);
    line.prepare (1, rate);
    const auto first = run (line, impulse (300, 10), constantDelay (msFor (435)), 64);
    // The echo of the sample-10 impulse is due at 510, so the first 300 output samples are exactly
    // zero.
    EXPECT_TRUE (std::all_of (first.begin(), first.end(), [] (float v) { return v == 0.0f; }));

    std::vector<float> loud (2000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = std::sin (static_cast<float> (i) * 0.3f);
    auto frozen = constantDelay (msFor (435));
    frozen.freeze = true;
    const auto y = run (line, loud, frozen, 64);
    float rest = 0.0f;
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        // Index i of this run is sample i + 300 overall, so this picks out 510, 1010, 1510 and
        // 2010.
        if ((i + 300) % 500 == 10)
            EXPECT_NEAR (y[i], 1.0f, 1e-4f) << "sample " << i + 300;
        else
            rest = std::max (rest, std::fabs (y[i]));
    }
    EXPECT_LT (rest, 1e-3f) << "the sine never got in";
}

TEST (DelayLine, WithoutWriteTheLoopIsTheOutputAndTheLineIsLeftAlone)
{
    DelayLine line (100.0f);
    line.prepare (1, rate);
    // 200 + 5 + 65 puts the echo at sample 270, i.e. index 70 of the next run.
    run (line, impulse (200, 5), constantDelay (msFor (200)), 64); // echo due at 270
    const auto before = line.getRing (0)->data;
    const int writeBefore = line.getRing (0)->writePosition;
    const int readBefore = line.getReader (0)->position;

    struct Case
    {
        float feedback;
        float expectedAt270;
    };
    // With write off, the output is the input plus the delayed signal times feedback: 0.25 + 1 ×
    // 0.5 = 0.75, or just the 0.25 input when feedback is 0.
    for (const auto& c : { Case { 0.5f, 0.25f + 0.5f }, Case { 0.0f, 0.25f } })
    {
        // Each case builds an identical line afresh, so its ring and positions can be compared
        // with `line`'s snapshot.
        DelayLine copy (100.0f);
        copy.prepare (1, rate);
        run (copy, impulse (200, 5), constantDelay (msFor (200)), 64);
        auto p = constantDelay (msFor (200), c.feedback);
        p.write = false;
        const auto y = run (copy, std::vector<float> (200, 0.25f), p, 64);
        EXPECT_NEAR (y[70], c.expectedAt270, 1e-4f) << "input + delayed * feedback, feedback " << c.feedback;
        EXPECT_NEAR (y[69], 0.25f, 1e-4f);
        EXPECT_EQ (copy.getRing (0)->data, before) << "nothing written";
        EXPECT_EQ (copy.getRing (0)->writePosition, writeBefore);
        // Only the reader moves; the write position and the stored samples stay fixed.
        EXPECT_EQ (copy.getReader (0)->position, readBefore + 200) << "the reader still advances";
    }
}

TEST (DelayLine, ResetSilencesWithoutMovingAnyPosition)
{
    DelayLine line (100.0f);
    line.prepare (2, rate);
    std::vector<float> noise (777);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin (static_cast<float> (i * i) * 0.1f);
    // Fills both channels with feedback 0.7, so rings and filters hold energy that only a reset
    // could remove.
    for (std::uint64_t c = 0; c < 2; ++c)
        line.process (noise.data(), noise.size(), c, constantDelay (5.0f, 0.7f));

    // Positions are captured on channel 1, which the silent run below does not touch.
    const int write = line.getRing (1)->writePosition, read = line.getReader (1)->position;
    line.reset();
    EXPECT_EQ (line.getRing (1)->writePosition, write);
    EXPECT_EQ (line.getReader (1)->position, read);
    // Silence in must give exact zeros out, so reset() must have cleared the ring contents while
    // leaving both positions where they were.
    const auto y = run (line, std::vector<float> (3000, 0.0f), constantDelay (5.0f, 0.7f), 64);
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; }));
}

TEST (DelayLine, APrepareStartsEveryChannelSilentWhateverTheLineHeldBefore)
{
    // A host that stops and starts playback prepares again, mostly with the same channels
    // and rate: what the line held before must not come back as echoes after it.
    struct Case
    {
        const char* name;
        int channels;
        double sampleRate;
    };
    const Case cases[] = { { "the same channels and rate", 2, rate },
                           { "another rate", 2, 44100.0 },
                           { "fewer channels", 1, rate },
                           { "more channels", 3, rate } };
    std::vector<float> noise (4000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin (static_cast<float> (i * i) * 0.1f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayLine line (100.0f);
        line.prepare (2, rate);
        for (std::uint64_t channel = 0; channel < 2; ++channel)
        {
            auto x = noise;
            line.process (x.data(), x.size(), channel, constantDelay (5.0f, 0.9f));
        }

        // Every case prepares again after loud feedback, whether or not the channel count or rate
        // changed.
        line.prepare (c.channels, c.sampleRate);
        for (int channel = 0; channel < c.channels; ++channel)
        {
            std::vector<float> y (8000, 0.0f);
            // 8000 samples is far longer than the 5 ms echo and its 0.9 feedback tail, so any
            // surviving content would show up.
            line.process (y.data(), y.size(), static_cast<std::uint64_t> (channel), constantDelay (5.0f, 0.9f));
            EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return v == 0.0f; })) << "channel " << channel;
        }
    }
}

TEST (DelayLine, NoInputReadsOrWritesOutsideTheRing)
{
    // Run under the sanitizers: hostile times, minimum delays and block lengths on
    // the smallest possible ring and on a normal one, with cubic and linear reads.
    const float times[] = { -1e9f, -1.0f, 0.0f, 0.5f, 1.4f, 99.9f, 100.0f, 1e3f, 1e9f, inf, -inf, nan };
    const float minimums[] = { 64.0f, 0.0f, -5.0f, nan, 1e9f };
    const std::size_t blocks[] = { 1, 3, 63, 64, 65, 200, 4096 };
    for (const float maxMs : { 0.001f, 100.0f })
    {
        for (const int interpolation : { DelayLineReader::cubicInterpolation, DelayLineReader::linearInterpolation })
        {
            for (const float minimum : minimums)
            {
                DelayLine line (maxMs);
                line.prepare (1, rate);
                line.setInterpolation (interpolation);
                line.setMinimumDelay (minimum);
                std::vector<float> perSample (4096), feedback (4096, 0.5f);
                for (std::size_t i = 0; i < perSample.size(); ++i)
                    perSample[i] = times[i % std::size (times)];
                for (const std::size_t block : blocks)
                {
                    std::vector<float> x (block, 0.5f);
                    // A per-sample delay and feedback with both flags set, read from fixed
                    // 4096-sample buffers; the largest block is 4096, so these reads stay inside
                    // the buffers.
                    line.process (x.data(), block, 0, { ParameterInput::fromBuffer (perSample.data()), ParameterInput::fromBuffer (feedback.data()), true, true });
                    for (const float t : times)
                    {
                        std::vector<float> y (block, 0.25f);
                        line.process (y.data(), block, 0, constantDelay (t, 0.0f));
                        ASSERT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); }))
                            << maxMs << " ms line, time " << t << ", block " << block;
                    }
                    std::vector<float> ms (block, 3.0f);
                    // readAndWrite with 3 ms per sample also has to keep the reader and the ring
                    // in step.
                    line.readAndWrite (x.data(), block, 0, ms.data());
                }
                const auto* reader = line.getReader (0);
                const auto* ring = line.getRing (0);
                // The reader stays inside the region [4, length + 4) and equal to the write
                // position after every kind of call above.
                EXPECT_GE (reader->position, 4);
                EXPECT_LT (reader->position, ring->length + 4);
                EXPECT_EQ (reader->position, ring->writePosition) << "reader and ring stay in step";
            }
        }
    }

    // Channels that prepare() did not create are ignored; reads from them are silent.
    DelayLine line (10.0f);
    line.prepare (1, rate);
    std::vector<float> x (64, 1.0f), seconds (64, 0.001f);
    // Channel 3 was never prepared: process leaves x unchanged, write stores nothing, and read
    // fills the output with zeros.
    line.process (x.data(), x.size(), 3, constantDelay (1.0f));
    EXPECT_EQ (x, std::vector<float> (64, 1.0f));
    line.write (x.data(), x.size(), 3);
    line.read (seconds.data(), x.data(), x.size(), 3);
    EXPECT_EQ (x, std::vector<float> (64, 0.0f));
}

TEST (DelayLineDamped, BlendsTowardsTheLowPassByTheAmount)
{
    // Steady-state gain of damp() on sines: amount 0 leaves the signal, amount 1 is the
    // low-pass alone, 0.5 the average of both.
    struct Case
    {
        float amount;
        float hz;
        double low, high;
    };
    // Expected gains follow a 1 kHz cutoff: about 1 at 100 Hz and almost 0 at 8 kHz. 0.5 averages
    // the unfiltered 1 and the filtered ~0, and 7 acts like 1.
    const Case cases[] = {
        { 0.0f, 8000.0f, 0.995, 1.005 },
        { 1.0f, 100.0f, 0.99, 1.01 },
        { 1.0f, 8000.0f, 0.0, 0.03 },   // three octaves above a 1 kHz cutoff: about -36 dB
        { 0.5f, 8000.0f, 0.47, 0.52 },
        { 7.0f, 8000.0f, 0.0, 0.03 },   // amounts are limited to 0..1
    };
    for (const auto& c : cases)
    {
        DelayLineDamped line (10.0f);
        line.prepare (1, rate);
        std::vector<float> x (4096);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin (6.283185307f * c.hz * static_cast<float> (i) / static_cast<float> (rate));
        // The control buffers hold 4096 values; damp() reads them starting at the offset passed as
        // its last argument, so each 64-sample block uses its own slice.
        std::fill_n (line.dampingFrequency(), 4096, 1000.0f);
        std::fill_n (line.dampingAmount(), 4096, c.amount);
        for (std::size_t start = 0; start < x.size(); start += 64)
            line.damp (x.data() + start, 64, 0, start);
        double power = 0.0;
        // Only the second half is measured, after the filter has settled.
        for (std::size_t i = 2048; i < x.size(); ++i)
            power += static_cast<double> (x[i]) * x[i];
        // For a sine, peak amplitude = sqrt(2 × mean square).
        const double amplitude = std::sqrt (2.0 * power / 2048.0);
        EXPECT_GE (amplitude, c.low) << c.amount << " at " << c.hz << " Hz";
        EXPECT_LE (amplitude, c.high) << c.amount << " at " << c.hz << " Hz";
    }
}

TEST (DelayLineDamped, PrepareZeroesTheControlsAndResetClearsTheFilter)
{
    DelayLineDamped line (100.0f);
    // The frequency buffer holds 3000 before prepare() and 0 after it, as do the amounts, so a
    // caller must refill both after each prepare.
    EXPECT_EQ (line.dampingFrequency()[100], 3000.0f);
    line.prepare (1, rate);
    EXPECT_EQ (line.dampingFrequency()[100], 0.0f);
    EXPECT_EQ (line.dampingAmount()[100], 0.0f);

    // The damping runs in the feedback hook: a loud loop, then reset, then silence in
    // must give exact silence out, the filter's memory included.
    std::fill_n (line.dampingFrequency(), 4096, 2000.0f);
    std::fill_n (line.dampingAmount(), 4096, 0.8f);
    std::vector<float> x (4096);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (static_cast<float> (i) * 0.05f);
    line.process (x.data(), x.size(), 0, constantDelay (2.0f, 0.9f));
    line.reset();
    std::vector<float> silence (4096, 0.0f);
    line.process (silence.data(), silence.size(), 0, constantDelay (2.0f, 0.9f));
    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float v) { return v == 0.0f; }));
}

TEST (DelayGroup, BuildsTheNetworkLinesAndReachesEveryReader)
{
    DelayGroup<DelayLineDamped> group (600.0f);
    // The group always holds four lines, whose delay buffers are filled with their fixed times.
    ASSERT_EQ (group.size(), 4u);
    const float times[] = { 58.6435f, 69.4325f, 74.5234f, 86.1244f };
    for (std::size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (group.entry (k).delayTime, times[k]);
        EXPECT_EQ (group.entry (k).delayBuffer[4095], times[k]);
        EXPECT_EQ (group.entry (k).line->getMaxDelayMs(), 600.0f);
    }
    group.prepare (2, rate);
    // setMinimumDelay reaches every reader of every line and channel.
    group.setMinimumDelay (10.0f);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::uint64_t c = 0; c < 2; ++c)
            EXPECT_EQ (group.entry (k).line->getReader (c)->minimumDelay, 10.0f);

    EarlyReflections early;
    early.prepare (2, rate);
    // EarlyReflections ignores the requested two channels and builds one, so channel 1 has no
    // reader.
    EXPECT_EQ (early.getNumChannels(), 1);
    EXPECT_NE (early.entry (3).line->getReader (0), nullptr);
    EXPECT_EQ (early.entry (3).line->getReader (1), nullptr) << "one channel whatever is asked";
    EXPECT_EQ (early.entry (0).delayTime, 19.392f);
    EXPECT_EQ (early.entry (3).delayTime, 4.2546f);
}

TEST (EarlyReflections, SumAndDifferenceCascade)
{
    // With the chain input silent and an impulse on the accumulator, the lines at
    // D0..D3 samples (each + 65) give: accumulator = x + d1 + d2, where d1 delays x
    // and d2 delays x - d1; the fourth line delays x + d1 - d2.
    EarlyReflections early;
    early.prepare (1, rate);
    const long d[] = { 100, 300, 200, 400 };
    for (std::size_t k = 0; k < 4; ++k)
        std::fill_n (early.entry (k).delayBuffer.data(), 4096, msFor (static_cast<double> (d[k])));

    std::vector<float> acc = impulse (4096), chain (4096, 0.0f);
    // Splitting into 2000 and 2096 samples checks that the cascade carries its state across calls.
    early.process (acc.data(), chain.data(), 2000);
    early.process (acc.data() + 2000, chain.data() + 2000, 2096);

    const long t1 = d[1] + 65, t2 = d[2] + 65, t3 = d[3] + 65;
    // Pulses landing on the same index add up; every other sample must stay near zero.
    auto expectPulses = [] (const std::vector<float>& y, std::vector<std::pair<long, float>> pulses, const char* name) {
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            float expected = 0.0f;
            for (const auto& [at, value] : pulses)
                if (static_cast<long> (i) == at)
                    expected += value;
            ASSERT_NEAR (y[i], expected, 1e-4f) << name << " at " << i;
        }
    };
    expectPulses (acc, { { 0, 1.0f }, { t1, 1.0f }, { t2, 1.0f }, { t1 + t2, -1.0f } }, "accumulator");
    expectPulses (chain, { { t3, 1.0f }, { t3 + t1, 1.0f }, { t3 + t2, -1.0f }, { t3 + t1 + t2, 1.0f } }, "fourth line");
}
} // namespace
} // namespace kestrun
