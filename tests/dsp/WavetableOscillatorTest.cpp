#include "dsp/WavetableData.h"
#include "dsp/WavetableOscillator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
constexpr std::size_t frameSize = WavetableData::frameSize;

/** A table whose sample j of frame f is sample (f, j). */
std::unique_ptr<const WavetableData> makeTable (std::size_t frames, const std::function<float (std::size_t, std::size_t)>& sample)
{
    std::vector<float> samples (frames * frameSize);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t j = 0; j < frameSize; ++j)
            samples[f * frameSize + j] = sample (f, j);
    return WavetableData::create (samples.data(), samples.size());
}

/** Frames of +value, -value, +value ...: no offset to take out, and a phase held at 0 reads
    exactly value, so the output is then the frame mix alone. */
std::unique_ptr<const WavetableData> alternatingFrames (const std::vector<float>& values)
{
    return makeTable (values.size(), [&] (std::size_t f, std::size_t j) { return j % 2 == 0 ? values[f] : -values[f]; });
}

std::unique_ptr<const WavetableData> sineTable()
{
    return makeTable (1, [] (std::size_t, std::size_t j)
                      { return static_cast<float> (std::sin (2.0 * std::numbers::pi * static_cast<double> (j) / frameSize)); });
}

/** Per-sample inputs of an oscillator run; empty vectors are passed as no buffer. */
struct Inputs
{
    std::vector<float> frequency, position, fold, modulation;
};

std::vector<float> render (WavetableOscillator& oscillator, const Inputs& inputs, std::size_t numSamples,
                           std::size_t blockSize = 512, std::uint64_t channel = 0)
{
    const auto pointer = [] (const std::vector<float>& v, std::size_t at) { return v.empty() ? nullptr : v.data() + at; };

    std::vector<float> out (numSamples, std::numeric_limits<float>::quiet_NaN());
    std::vector<const float*> channelInputs (channel + 1, nullptr);
    for (std::size_t start = 0; start < numSamples; start += blockSize)
    {
        const auto n = std::min (blockSize, numSamples - start);
        channelInputs[channel] = pointer (inputs.modulation, start);
        WavetableOscillatorParameters parameters;
        parameters.frequency.buffer = pointer (inputs.frequency, start);
        parameters.position.buffer = pointer (inputs.position, start);
        parameters.fold.buffer = pointer (inputs.fold, start);
        parameters.channelPhaseInputs = inputs.modulation.empty() ? nullptr : channelInputs.data();
        oscillator.process (out.data() + start, n, channel, parameters);
    }
    return out;
}

std::unique_ptr<WavetableOscillator> preparedOscillator (double sampleRate, const WavetableData* table, int channels = 1)
{
    auto oscillator = std::make_unique<WavetableOscillator>();
    oscillator->prepare (channels, sampleRate);
    oscillator->setTable (table);
    return oscillator;
}

/** Frequency from the mean spacing of rising zero crossings (linearly interpolated). */
double measuredFrequency (const std::vector<float>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = static_cast<double> (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return sampleRate * (crossings - 1) / (last - first);
}

double centsBetween (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

//==============================================================================
TEST (WavetableData, CreateKeepsWholeFramesUpTo256WithGuards)
{
    struct Case
    {
        std::size_t sampleCount;
        std::uint64_t expectedFrames; // 0: no table
    };
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2047, 0 }, { 2048, 1 }, { 5000, 2 }, { 524288, 256 }, { 600000, 256 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleCount << " samples");
        // Every sample tells where it came from (exact below 2^24), and every frame's mean is 0
        // (pairs of +k, -k), so the table keeps the samples as they are.
        std::vector<float> samples (c.sampleCount);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float> (i / 2 + 1) * (i % 2 == 0 ? 1.0f : -1.0f);
        const auto table = WavetableData::create (samples.data(), samples.size());

        if (c.expectedFrames == 0)
        {
            EXPECT_EQ (table, nullptr);
            continue;
        }
        ASSERT_NE (table, nullptr);
        ASSERT_EQ (table->frameCount(), c.expectedFrames);
        ASSERT_EQ (table->samples().size(), c.expectedFrames * frameSize);
        for (std::size_t i = 0; i < table->samples().size(); ++i)
            ASSERT_EQ (table->samples()[i], samples[i]) << "raw sample " << i;
        for (std::uint64_t f = 0; f < table->frameCount(); ++f)
        {
            const float* frame = table->frame (f);
            for (std::size_t j = 0; j < frameSize; ++j)
                ASSERT_EQ (frame[j], samples[f * frameSize + j]) << "frame " << f << ", sample " << j;
            ASSERT_EQ (frame[frameSize], frame[0]) << "guard of frame " << f;
        }
    }

    EXPECT_EQ (WavetableData::create (nullptr, 4096), nullptr);
}

/** Shapes of one cycle that sit off zero (x is the phase, 0..1). */
struct OffsetShape
{
    const char* name;
    std::function<double (std::size_t frame, double x)> value;
};

const std::vector<OffsetShape>& offsetShapes()
{
    static const std::vector<OffsetShape> shapes = {
        { "constant", [] (std::size_t, double) { return 0.75; } },
        { "full-wave rectified sine", [] (std::size_t, double x) { return std::fabs (std::sin (2.0 * std::numbers::pi * x)); } },
        { "drawn above the line, each frame at its own height",
          [] (std::size_t f, double x)
          {
              const double cycle = 2.0 * std::numbers::pi * x;
              return 0.3 + 0.2 * static_cast<double> (f) + 0.25 * std::sin (cycle) + 0.1 * std::sin (3.0 * cycle);
          } },
        { "a step below the line", [] (std::size_t, double x) { return x < 0.25 ? 0.5 : -1.5; } },
    };
    return shapes;
}

std::vector<float> shapeSamples (const OffsetShape& shape, std::size_t frames)
{
    std::vector<float> samples (frames * frameSize);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t j = 0; j < frameSize; ++j)
            samples[f * frameSize + j] = static_cast<float> (shape.value (f, static_cast<double> (j) / frameSize));
    return samples;
}

double frameMean (const float* frame)
{
    double sum = 0;
    for (std::size_t j = 0; j < frameSize; ++j)
        sum += frame[j];
    return sum / frameSize;
}

TEST (WavetableData, EveryFrameLosesItsOffsetAndKeepsItsShapeAtEveryLevel)
{
    constexpr std::size_t frames = 3;
    for (const auto& shape : offsetShapes())
    {
        SCOPED_TRACE (shape.name);
        const auto samples = shapeSamples (shape, frames);
        const auto table = WavetableData::create (samples.data(), samples.size());
        ASSERT_NE (table, nullptr);
        for (std::size_t f = 0; f < frames; ++f)
        {
            const float* loaded = samples.data() + f * frameSize;
            const double offset = frameMean (loaded);
            ASSERT_GT (std::fabs (offset), 0.1) << "the shape sits off zero";
            for (int level = 0; level < WavetableData::levelCount; ++level)
            {
                const float* frame = table->frame (f, level);
                EXPECT_NEAR (frameMean (frame), 0.0, 1.0e-6) << "frame " << f << ", level " << level;
                EXPECT_EQ (frame[frameSize], frame[0]) << "guard of frame " << f << ", level " << level;
            }
            // Level 0 is the frame itself, moved as a whole.
            const float* frame = table->frame (f);
            for (std::size_t j = 0; j < frameSize; ++j)
                ASSERT_NEAR (frame[j], loaded[j] - offset, 1.0e-6) << "frame " << f << ", sample " << j;
        }
    }

    // A constant becomes silence at every level. (A table already centred keeps its samples to
    // the bit, as the test above shows.)
    const auto constant = shapeSamples (offsetShapes()[0], 1);
    const auto silent = WavetableData::create (constant.data(), constant.size());
    for (int level = 0; level < WavetableData::levelCount; ++level)
        for (std::size_t j = 0; j <= frameSize; ++j)
            ASSERT_EQ (silent->frame (0, level)[j], 0.0f) << "level " << level << ", sample " << j;
}

//==============================================================================
float tableValue (const WavetableData* table)
{
    return table != nullptr ? table->frame (0)[0] : -1.0f;
}

std::unique_ptr<const WavetableData> valueTable (float value)
{
    return alternatingFrames ({ value });
}

TEST (WavetableSlotTable, HandsTablesOverInSequence)
{
    WavetableSlotTable slot;
    EXPECT_EQ (slot.acquire(), nullptr) << "silent until the first table";
    slot.publish (nullptr);
    EXPECT_EQ (slot.acquire(), nullptr);
    EXPECT_EQ (slot.latestPublished(), nullptr);

    slot.publish (valueTable (1.0f));
    EXPECT_EQ (tableValue (slot.latestPublished()), 1.0f);
    const auto* first = slot.acquire();
    EXPECT_EQ (tableValue (first), 1.0f);
    EXPECT_EQ (slot.acquire(), first) << "nothing new: the same table";

    slot.publish (valueTable (2.0f));
    EXPECT_EQ (tableValue (slot.latestPublished()), 2.0f);
    EXPECT_EQ (tableValue (slot.acquire()), 2.0f);
    slot.collectRetired(); // frees table 1
    slot.collectRetired(); // nothing left to free

    slot.publish (nullptr);
    EXPECT_EQ (tableValue (slot.acquire()), 2.0f) << "a null table does not empty the slot";

    slot.publish (valueTable (3.0f));
    EXPECT_EQ (tableValue (slot.acquire()), 3.0f); // table 2 retired, never collected here
    slot.publish (valueTable (4.0f));               // collects table 2, leaves 4 pending
    // The destructor frees the current table 3 and the pending table 4: the
    // sanitizer build reports a leak otherwise.
}

TEST (WavetableSlotTable, SecondPublishBeforeAnAcquireReplacesTheFirst)
{
    WavetableSlotTable slot;
    slot.publish (valueTable (1.0f));
    slot.publish (valueTable (2.0f)); // table 1 was never taken: freed here
    EXPECT_EQ (tableValue (slot.latestPublished()), 2.0f);
    EXPECT_EQ (tableValue (slot.acquire()), 2.0f);
    EXPECT_EQ (tableValue (slot.acquire()), 2.0f);

    slot.publish (valueTable (3.0f));
    slot.publish (valueTable (4.0f));
    EXPECT_EQ (tableValue (slot.acquire()), 4.0f);
}

TEST (WavetableSlotTable, ConcurrentPublishingNeverFreesATableInUse)
{
    // The message thread publishes numbered tables as fast as it can while the
    // audio thread reads whole tables between acquires. A table freed too early
    // shows up as a use after free in the sanitizer build, and as a torn or
    // out-of-order table in any build; a lost one as a leak.
    constexpr int tableCount = 2000;
    constexpr std::size_t frames = 2;
    WavetableSlotTable slot;
    std::atomic<int> tornTables { 0 }, outOfOrder { 0 }, tablesSeen { 0 };
    std::atomic<bool> audioFinished { false };

    std::thread audio ([&]
    {
        float previous = 0.0f;
        for (;;)
        {
            const auto* table = slot.acquire();
            if (table == nullptr)
                continue;

            const float value = table->frame (0)[0];
            bool torn = table->frameCount() != frames;
            const auto stored = table->samples();
            for (std::size_t i = 0; i < stored.size(); ++i)
                torn = torn || stored[i] != (i % 2 == 0 ? value : -value);
            for (std::uint64_t f = 0; f < table->frameCount(); ++f)
                torn = torn || table->frame (f)[frameSize] != value;
            tornTables += torn ? 1 : 0;
            outOfOrder += value < previous ? 1 : 0;
            tablesSeen += value != previous ? 1 : 0;
            previous = value;
            if (value == static_cast<float> (tableCount))
                break;
        }
        audioFinished = true;
    });

    std::vector<float> samples (frames * frameSize);
    for (int k = 1; k <= tableCount; ++k)
    {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float> (i % 2 == 0 ? k : -k);
        slot.publish (WavetableData::create (samples.data(), samples.size()));
        if (k % 7 == 0)
            slot.collectRetired();
    }
    // The last table may wait for a retired one to be collected.
    while (! audioFinished)
    {
        slot.collectRetired();
        std::this_thread::yield();
    }
    audio.join();

    EXPECT_EQ (tornTables, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_GE (tablesSeen, 1);
}

//==============================================================================
TEST (WavetableOscillator, FramePositionCrossFadesNeighbouringFrames)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> frameValues;
        std::vector<float> positions; // one block, one position per sample
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        { "one frame: every position reads it", { 0.7f }, { 0.0f, 0.25f, 0.5f, 1.0f }, { 0.7f, 0.7f, 0.7f, 0.7f } },
        { "three frames at 0.5: the middle one only", { nan, 10.0f, nan }, { 0.5f, 0.5f }, { 10.0f, 10.0f } },
        { "three frames at 0.25: halfway between frames 0 and 1", { 1.0f, 10.0f, nan }, { 0.25f, 0.25f }, { 5.5f, 5.5f } },
        { "three frames, ends and between", { 1.0f, 10.0f, 100.0f }, { 0.0f, 0.75f, 1.0f, 0.125f }, { 1.0f, 55.0f, 100.0f, 3.25f } },
        // Frames 3 to 7 of 9 (positions 3/8 .. 7/8); the others hold NaN,
        // which would poison the sum if they were evaluated even at weight 0.
        { "positions spanning frames 3 to 7 read only those",
          { nan, nan, nan, 3.0f, 40.0f, 500.0f, 6000.0f, 70000.0f, nan },
          { 0.375f, 0.4375f, 0.5f, 0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f },
          { 3.0f, 21.5f, 40.0f, 270.0f, 500.0f, 3250.0f, 6000.0f, 38000.0f, 70000.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto table = alternatingFrames (c.frameValues);
        auto oscillator = preparedOscillator (48000.0, table.get());
        Inputs inputs; // no frequency: the phase holds at 0
        inputs.position = c.positions;
        const auto out = render (*oscillator, inputs, c.positions.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ (out[i], c.expected[i]) << "sample " << i;
    }
}

TEST (WavetableOscillator, PhaseNearOneReadsTowardsTheGuardNotTheNextFrame)
{
    // Frame 0 is 0 but for its first two samples, 1 and -1 (no offset); frame 1 starts
    // at 1000, which a read past the end of frame 0 without the guard would pick up.
    const auto table = makeTable (2, [] (std::size_t f, std::size_t j)
    {
        const float first = f == 0 ? 1.0f : 1000.0f;
        return j == 0 ? first : (j == 1 ? -first : 0.0f);
    });

    // -1 Hz at 100 kHz: phases 0, 0.99999, 0.99998, ...
    constexpr double sampleRate = 100000.0;
    auto oscillator = preparedOscillator (sampleRate, table.get());
    Inputs inputs;
    inputs.frequency.assign (5, -1.0f);
    inputs.position.assign (5, 0.0f);
    const auto out = render (*oscillator, inputs, 5);

    EXPECT_EQ (out[0], 1.0f);
    for (std::size_t i = 1; i < out.size(); ++i)
    {
        const double phase = 1.0 - 0.00001 * static_cast<double> (i);
        const double between = phase * frameSize - (frameSize - 1); // from sample 2047 (0) to the guard (1)
        EXPECT_NEAR (out[i], between, 1.0e-3) << "sample " << i;
    }
}

TEST (WavetableOscillator, SineTablePlaysAtThePitchAsked)
{
    const auto table = sineTable();
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        auto oscillator = preparedOscillator (sampleRate, table.get());
        const auto n = static_cast<std::size_t> (sampleRate / 2);
        Inputs inputs;
        inputs.frequency.assign (n, 440.0f);
        const auto out = render (*oscillator, inputs, n);
        EXPECT_NEAR (centsBetween (measuredFrequency (out, sampleRate), 440.0), 0.0, 1.0);
        EXPECT_NEAR (out[1], std::sin (2.0 * std::numbers::pi * 440.0 / sampleRate), 1.0e-4) << "starts at phase 0";
    }
}

TEST (WavetableOscillator, FoldBendsTheWaveButKeepsThePitch)
{
    const auto table = sineTable();
    constexpr double sampleRate = 48000.0;
    constexpr std::size_t n = 24000;
    constexpr std::size_t period = 100; // 480 Hz
    Inputs straight;
    straight.frequency.assign (n, 480.0f);
    auto reference = preparedOscillator (sampleRate, table.get());
    const auto unfolded = render (*reference, straight, n);

    for (const float fold : { 0.3f, 0.6f, 0.9f })
    {
        SCOPED_TRACE (testing::Message() << "fold " << fold);
        Inputs folded = straight;
        folded.fold.assign (n, fold);
        auto oscillator = preparedOscillator (sampleRate, table.get());
        const auto out = render (*oscillator, folded, n);

        float largestChange = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            largestChange = std::max (largestChange, std::abs (out[i] - unfolded[i]));
        EXPECT_GT (largestChange, 0.05f) << "the waveform changes";

        for (std::size_t i = 0; i + period < n; ++i)
            ASSERT_NEAR (out[i + period], out[i], 1.0e-3f) << "periodic at the frequency, sample " << i;
        EXPECT_NEAR (centsBetween (measuredFrequency (out, sampleRate), 480.0), 0.0, 1.0);
    }
}

TEST (WavetableOscillator, PhaseModulationMovesOnlyItsOwnChannel)
{
    // A quarter cycle of modulation on channel 1 only turns its sine into a cosine.
    const auto table = sineTable();
    auto oscillator = preparedOscillator (48000.0, table.get(), 2);
    const std::vector<float> frequency (64, 750.0f);
    const std::vector<float> quarter (64, 0.25f);
    const float* const modulation[] = { nullptr, quarter.data() };

    WavetableOscillatorParameters parameters;
    parameters.frequency.buffer = frequency.data();
    parameters.channelPhaseInputs = modulation;
    std::vector<float> plain (64), shifted (64);
    oscillator->process (plain.data(), 64, 0, parameters);
    oscillator->process (shifted.data(), 64, 1, parameters);

    for (std::size_t i = 0; i < 64; ++i)
    {
        const double angle = 2.0 * std::numbers::pi * 750.0 * static_cast<double> (i) / 48000.0;
        EXPECT_NEAR (plain[i], std::sin (angle), 1.0e-4) << "sample " << i;
        EXPECT_NEAR (shifted[i], std::cos (angle), 1.0e-4) << "sample " << i;
    }
}

TEST (WavetableOscillator, BlockSizeDoesNotChangeTheOutput)
{
    // Three different frames, a glide from 100 Hz to 3 kHz, a sweep through
    // the frames, a changing fold and phase modulation on channel 1.
    const auto table = makeTable (3, [] (std::size_t f, std::size_t j)
    {
        const double p = static_cast<double> (j) / frameSize;
        if (f == 0)
            return static_cast<float> (std::sin (2.0 * std::numbers::pi * p));
        if (f == 1)
            return static_cast<float> (2.0 * p - 1.0);
        return p < 0.5 ? 1.0f : -1.0f;
    });

    constexpr std::size_t n = 16384;
    Inputs inputs;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / n;
        inputs.frequency.push_back (static_cast<float> (100.0 * std::pow (30.0, t)));
        inputs.position.push_back (static_cast<float> (t));
        inputs.fold.push_back (static_cast<float> (0.5 * t));
        inputs.modulation.push_back (static_cast<float> (0.2 * std::sin (0.01 * static_cast<double> (i))));
    }

    auto reference = preparedOscillator (44100.0, table.get(), 2);
    const auto expected = render (*reference, inputs, n, 64, 1);
    for (const std::size_t blockSize : { 512, 4096, 16384 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blockSize);
        auto oscillator = preparedOscillator (44100.0, table.get(), 2);
        const auto out = render (*oscillator, inputs, n, blockSize, 1);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR (out[i], expected[i], 1.0e-5f) << "sample " << i;
    }
}

TEST (WavetableOscillator, SteadyUnisonVoicesPlayAsVoicesWithAPitchBufferDo)
{
    // A constant frequency takes the oscillator's short path (a remembered level choice, a
    // phase ramp scaled as it is written); the same frequency as a buffer takes the general
    // one. They must agree to the bit, also when the pitch or the sample rate changes and
    // near the limits where the band-limited levels take over from each other.
    const auto table = makeTable (2, [] (std::size_t f, std::size_t j)
    {
        const double p = static_cast<double> (j) / frameSize;
        return f == 0 ? static_cast<float> (2.0 * p - 1.0) : (p < 0.5 ? 1.0f : -1.0f);
    });
    struct Step
    {
        double sampleRate;
        float hertz;
        std::size_t blockSize;
    };
    const Step steps[] = { { 48000.0, 110.0f, 64 },  { 48000.0, 110.0f, 64 },  { 48000.0, 2950.0f, 512 }, { 48000.0, 9000.0f, 64 },
                           { 44100.0, 9000.0f, 64 }, { 44100.0, 9000.0f, 7 },  { 96000.0, 9000.0f, 64 },  { 96000.0, 183.5f, 64 } };

    WavetableOscillator steady, general;
    double preparedRate = 0.0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.hertz << " Hz at " << step.sampleRate << " Hz, blocks of " << step.blockSize);
        if (step.sampleRate != preparedRate)
        {
            for (auto* oscillator : { &steady, &general })
            {
                oscillator->prepare (2, step.sampleRate);
                oscillator->setTable (table.get());
            }
            preparedRate = step.sampleRate;
        }
        const auto n = step.blockSize;
        const float pitches[2] = { step.hertz, step.hertz * 1.013f };
        const std::vector<float> position (n, 0.3f), first (n, pitches[0]), second (n, pitches[1]);
        std::vector<float> steadyOut[2] = { std::vector<float> (n), std::vector<float> (n) };
        std::vector<float> generalOut[2] = { std::vector<float> (n), std::vector<float> (n) };
        float* steadyOuts[2] = { steadyOut[0].data(), steadyOut[1].data() };
        float* generalOuts[2] = { generalOut[0].data(), generalOut[1].data() };
        WavetableOscillatorParameters parameters;
        parameters.position = ParameterInput::fromBuffer (position.data());
        const ParameterInput constants[2] = { ParameterInput::constant (pitches[0]), ParameterInput::constant (pitches[1]) };
        const ParameterInput buffers[2] = { ParameterInput::fromBuffer (first.data()), ParameterInput::fromBuffer (second.data()) };
        steady.processChannels (steadyOuts, constants, 0, 2, n, parameters);
        general.processChannels (generalOuts, buffers, 0, 2, n, parameters);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ (steadyOut[c][i], generalOut[c][i]) << "channel " << c << ", sample " << i;
    }
}

TEST (WavetableOscillator, ASteadyPitchInAFadeMixesTheTwoLevelsByItsWeight)
{
    // A saw with every harmonic a frame holds: neighbouring levels differ by the harmonics
    // between their limits, which the fade scales by the richer level's weight.
    const auto table = makeTable (1, [] (std::size_t, std::size_t j)
    {
        const double x = 2.0 * std::numbers::pi * static_cast<double> (j) / frameSize;
        double sum = 0;
        for (int h = 1; h <= 1024; ++h)
            sum += std::sin (h * x) / h;
        return static_cast<float> (0.5 * sum);
    });

    // The amplitude of a sinusoid at hz in x (Hann window; the harmonics are far apart in bins).
    const auto amplitude = [] (const std::vector<float>& x, double hz, double sampleRate)
    {
        std::complex<double> sum;
        double windowSum = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (x.size()));
            sum += w * static_cast<double> (x[i]) * std::polar (1.0, -2.0 * std::numbers::pi * hz * static_cast<double> (i) / sampleRate);
            windowSum += w;
        }
        return 2.0 * std::abs (sum) / windowSum;
    };
    // Linear interpolation's roll-off of harmonic h.
    const auto interpolation = [] (double h)
    {
        const double x = std::numbers::pi * h / static_cast<double> (frameSize);
        return std::pow (std::sin (x) / x, 2.0);
    };

    constexpr double sampleRate = 48000.0;
    constexpr std::size_t n = 16384;
    for (const int level : { 4, 7 })
        for (const double wanted : { 0.2, 0.7 })
        {
            SCOPED_TRACE (testing::Message() << "level " << level << ", weight " << wanted);
            // The level's fade: from where the next level holds everything up to 0.32 x the rate,
            // to where the level's own top harmonic reaches Nyquist.
            const int rich = WavetableData::harmonicLimit (level);
            const int poor = WavetableData::harmonicLimit (level + 1);
            const double top = 0.5 * sampleRate / rich;
            const double bottom = 0.32 * sampleRate / (poor + 1);
            const double f = top - wanted * (top - bottom);

            Inputs inputs;
            inputs.frequency.assign (n, static_cast<float> (f));
            auto oscillator = preparedOscillator (sampleRate, table.get());
            const auto out = render (*oscillator, inputs, n, 64); // whole groups of four samples

            // A harmonic both levels hold, and one that only the richer one holds.
            const int kept = poor / 2;
            const int fading = (poor + rich) / 2;
            const auto strength = [&] (int h) { return amplitude (out, h * f, sampleRate) * h / interpolation (h); };
            EXPECT_NEAR (strength (fading) / strength (kept), wanted, 0.02);

            // Blocks of fewer than four samples take the plain path: the same samples.
            auto plain = preparedOscillator (sampleRate, table.get());
            const auto reference = render (*plain, inputs, n, 3);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR (out[i], reference[i], 1.0e-6f) << "sample " << i;
        }
}

TEST (WavetableOscillator, TablesWithAnOffsetPlayWithAMeanNearZeroAtEveryPitch)
{
    // Periods of 4096, 512, 64, 16 and 4 samples at 48 kHz, rendered for 12 cycles of the
    // longest (whole cycles of each): the lowest pitch reads the table itself, the others its
    // band-limited levels. Steady positions on a frame and between two.
    constexpr double sampleRate = 48000.0;
    constexpr std::size_t n = 12 * 4096;
    for (const auto& shape : offsetShapes())
    {
        const auto samples = shapeSamples (shape, 3);
        const auto table = WavetableData::create (samples.data(), samples.size());
        for (const float hertz : { 11.71875f, 93.75f, 750.0f, 3000.0f, 12000.0f })
            for (const float position : { 0.0f, 0.25f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << shape.name << ", " << hertz << " Hz, position " << position);
                auto oscillator = preparedOscillator (sampleRate, table.get());
                Inputs inputs;
                inputs.frequency.assign (n, hertz);
                inputs.position.assign (n, position);
                const auto out = render (*oscillator, inputs, n);
                double sum = 0;
                for (const float x : out)
                    sum += x;
                EXPECT_NEAR (sum / n, 0.0, 1.0e-6);
            }
    }
}

TEST (WavetableOscillator, WithoutATableIsSilentButKeepsThePhaseRunning)
{
    const auto table = sineTable();
    Inputs inputs;
    inputs.frequency.assign (200, 1000.0f);

    auto continuous = preparedOscillator (48000.0, table.get());
    const auto expected = render (*continuous, inputs, 200);

    auto oscillator = preparedOscillator (48000.0, nullptr);
    const auto silent = render (*oscillator, inputs, 100);
    EXPECT_EQ (silent, std::vector<float> (100, 0.0f));

    oscillator->setTable (table.get());
    const auto resumed = render (*oscillator, inputs, 100);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ (resumed[i], expected[100 + i]) << "sample " << i;

    // Reset puts the phase back to the start.
    oscillator->reset();
    const auto restarted = render (*oscillator, inputs, 100);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ (restarted[i], expected[i]) << "sample " << i;

    // A channel the oscillator was not prepared for has no phase and stays silent.
    EXPECT_EQ (render (*oscillator, inputs, 100, 100, 1), std::vector<float> (100, 0.0f));
}
} // namespace
} // namespace kestrun

namespace kestrun
{
TEST (WavetableData, LevelsKeepTheHarmonicsUpToTheirLimitAndNoneAbove)
{
    // A saw over all 1024 harmonics in frame 0, a square in frame 1.
    const auto table = makeTable (2, [] (std::size_t f, std::size_t j)
    {
        const double x = 2.0 * std::numbers::pi * static_cast<double> (j) / frameSize;
        double sum = 0;
        for (int h = 1; h <= 1024; h += (f == 0 ? 1 : 2))
            sum += std::sin (h * x) / h;
        return static_cast<float> (0.5 * sum);
    });

    // The amplitude of harmonic h in a frame, by correlation.
    const auto harmonic = [] (const float* frame, int h)
    {
        double s = 0, c = 0;
        for (std::size_t j = 0; j < frameSize; ++j)
        {
            const double x = 2.0 * std::numbers::pi * h * static_cast<double> (j) / frameSize;
            s += frame[j] * std::sin (x);
            c += frame[j] * std::cos (x);
        }
        return 2.0 * std::hypot (s, c) / frameSize;
    };
    for (const int level : { 1, 5, 9, 13, 17 })
        for (std::size_t f = 0; f < 2; ++f)
        {
            SCOPED_TRACE (testing::Message() << "level " << level << ", frame " << f);
            const float* frame = table->frame (f, level);
            EXPECT_EQ (frame[frameSize], frame[0]) << "guard";
            const int limit = WavetableData::harmonicLimit (level);
            for (const int h : { 1, limit, limit + 1, std::min (2 * limit + 1, 1023) })
            {
                const double expected = h <= limit && (f == 0 || h % 2 == 1) ? 0.5 / h : 0.0;
                EXPECT_NEAR (harmonic (frame, h), expected, 1e-5) << "harmonic " << h;
            }
        }
}

TEST (WavetableData, ATableIsBuiltOncePerProcessAndLevelsItHasNothingForReadTheTable)
{
    const auto first = sineTable();
    const auto second = sineTable();
    EXPECT_EQ (first->frame (0), second->frame (0)) << "identical tables share their samples";
    // A sine has nothing to remove at any level but the last one's DC-and-fundamental.
    for (int level = 0; level < WavetableData::levelCount; ++level)
        EXPECT_EQ (first->frame (0, level), first->frame (0)) << "level " << level;

    const auto other = makeTable (1, [] (std::size_t, std::size_t j) { return j < frameSize / 2 ? 0.5f : -0.5f; });
    EXPECT_NE (other->frame (0), first->frame (0));
    EXPECT_NE (other->frame (0, 1), other->frame (0)) << "a square has harmonics above the first limit";
}
} // namespace kestrun
