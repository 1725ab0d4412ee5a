/*
 * Checks the building blocks the DSP code shares: ProcessBlock's defaults and millisecond-to-rate
 * conversion, ParameterInput's choice between a constant and a buffer, decibel gain, MIDI note and
 * frequency conversion, the buffer helpers, ControlSignal and EventDetector. Each test feeds short
 * fixed buffers and compares against values worked out in the test itself, often exactly, so a
 * change of precision or rounding shows. Null pointers, zero and wrapped counts, NaN and infinity
 * are fed in to pin down that such calls write nothing or saturate. ControlSignal and
 * EventDetector keep state from one call to the next, so their tests split signals across calls
 * and check what carries over.
 */
#include "dsp/BufferHelpers.h"
#include "dsp/EventDetector.h"
#include "dsp/Gain.h"
#include "dsp/NoteFrequency.h"
#include "dsp/ProcessBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace kestrun
{
namespace
{
// Non-finite inputs for the saturation and clamping cases below.
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

// ProcessBlock itself has no processing; this is the smallest concrete block.
class PassThrough final : public MonoProcessBlock<GainParameters>
{
public:
    // An empty override is enough to make the class concrete; only behaviour inherited from the
    // base is exercised.
    void process (float*, std::uint64_t, const GainParameters&) override {}
};

//==============================================================================
TEST (ProcessBlock, DefaultsBeforePrepareAndStoresPrepareArguments)
{
    // Before prepare the block reports 44100 Hz, two channels and a maximum block of 64 samples.
    PassThrough block;
    EXPECT_EQ (block.getSampleRate(), 44100.0);
    EXPECT_EQ (block.getNumChannels(), 2);
    EXPECT_EQ (block.getMaximumBlockSize(), 64u);

    // prepare takes the channel count first and the sample rate second.
    block.prepare (8, 96000.0);
    EXPECT_EQ (block.getSampleRate(), 96000.0);
    EXPECT_EQ (block.getNumChannels(), 8);

    // A negative channel count is stored as 0 rather than passed on.
    block.prepare (-3, 48000.0);
    EXPECT_EQ (block.getNumChannels(), 0) << "a negative count must not size state vectors";
}

// millisecondsToRate turns a time into a per-sample rate, 1000 / (ms * sampleRate), with ms
// floored at 0.01. For 10 ms at 48000 Hz that is 1000 / 480000, about 0.00208; 0 ms is raised to
// 0.01 ms, giving 1000 / 441, about 2.268 at 44100 Hz.
TEST (ProcessBlock, MillisecondsToRateFloorsScalesAndSaturates)
{
    struct Case
    {
        float ms;
        double sampleRate;
        float expected;
    };
    const Case cases[] = {
        { 10.0f, 48000.0, 1000.0f / (10.0f * 48000.0f) },
        { 1000.0f, 44100.0, 1.0f / 44100.0f },
        { 0.01f, 44100.0, 1000.0f / 441.0f },
        { 0.0f, 44100.0, 1000.0f / 441.0f },      // floored at 0.01 ms
        { 0.001f, 48000.0, 1000.0f / 480.0f },    // floored
        { -25.0f, 48000.0, 1000.0f / 480.0f },    // floored
        { infinity, 44100.0, 0.0f },              // capped, then the product overflows to a zero rate
    };

    for (const auto& c : cases)
    {
        PassThrough block;
        block.prepare (2, c.sampleRate);
        // Preset to -1 so that a call which writes nothing fails the comparison.
        float rate = -1.0f;
        block.millisecondsToRate (&c.ms, &rate, 1);
        // The tolerance is relative to the expected rate, so for the zero rate of the infinite
        // case it is 0 and the result must be exactly zero.
        EXPECT_NEAR (rate, c.expected, 1.0e-6f * c.expected) << "ms " << c.ms << " at " << c.sampleRate;
        // No input, not even infinity, may yield a NaN or infinite rate.
        EXPECT_TRUE (std::isfinite (rate));
    }
}

// An unprepared block converts at 44100 Hz, and the input and output may be the same buffer: 1 ms
// becomes 1000 / 44100, 2 ms becomes 1000 / 88200, and 0 ms is floored to 0.01 ms.
TEST (ProcessBlock, MillisecondsToRateUsesDefaultRateInPlaceAndIgnoresEmptyCalls)
{
    PassThrough block; // not prepared: 44100 Hz
    std::array<float, 3> buffer { 1.0f, 2.0f, 0.0f };
    block.millisecondsToRate (buffer.data(), buffer.data(), buffer.size());
    EXPECT_FLOAT_EQ (buffer[0], 1000.0f / 44100.0f);
    EXPECT_FLOAT_EQ (buffer[1], 1000.0f / 88200.0f);
    EXPECT_FLOAT_EQ (buffer[2], 1000.0f / 441.0f);

    std::array<float, 2> untouched { 5.0f, 5.0f };
    block.millisecondsToRate (buffer.data(), untouched.data(), 0);
    // Casting -1 gives the largest 64-bit count; like a count of 0 and a null input it must leave
    // the output as it was.
    block.millisecondsToRate (buffer.data(), untouched.data(), static_cast<std::uint64_t> (-1)); // a wrapped negative count
    block.millisecondsToRate (nullptr, untouched.data(), 2);
    EXPECT_EQ (untouched[0], 5.0f);
    EXPECT_EQ (untouched[1], 5.0f);
}

//==============================================================================
TEST (ParameterInput, ReadsBufferOnlyWhenSelectedAndPresent)
{
    const float samples[] = { 3.0f, 4.0f };
    // A ParameterInput is built as { constant, buffer, use buffer }; valueAt(i) reads buffer[i]
    // only when the flag is set and the buffer is non-null, and returns the constant otherwise.
    // fromBuffer and constant build the two plain forms.
    EXPECT_EQ ((ParameterInput { 7.0f, samples, false }).valueAt (1), 7.0f);
    EXPECT_EQ ((ParameterInput { 7.0f, samples, true }).valueAt (1), 4.0f);
    EXPECT_EQ ((ParameterInput { 7.0f, nullptr, true }).valueAt (1), 7.0f);
    EXPECT_EQ (ParameterInput::fromBuffer (samples).valueAt (0), 3.0f);
    EXPECT_EQ (ParameterInput::constant (2.5f).valueAt (0), 2.5f);
}

//==============================================================================
// Decibel values and the linear gain they stand for, 10^(dB / 20).
const std::pair<float, double> gainCases[] = {
    { 0.0f, 1.0 },         { -6.0f, 0.50118723362727224 }, { 6.0206f, 1.9999999839 },
    { -20.0f, 0.1 },       { 20.0f, 10.0 },                { -60.0f, 0.001 },
    { 100.0f, 1.0e5 },     { -100.0f, 1.0e-5 },            { 120.0f, 1.0e6 },
    { -120.0f, 1.0e-6 },
};

// With a constant input the whole buffer is scaled by one linear gain, which must equal 10^(dB /
// 20) computed in double and then rounded to float; the test demands exact equality, not a
// tolerance.
TEST (Gain, ConstantGainIsConvertedInDoublePrecision)
{
    Gain gain;
    for (const auto& [decibels, linear] : gainCases)
    {
        std::array<float, 4> buffer { 1.0f, -1.0f, 0.5f, 0.0f };
        gain.process (buffer.data(), buffer.size(), { ParameterInput::constant (decibels) });

        // Correctly rounded: at +-100 and +-120 dB an exponent taken in single
        // precision lands two to four ulps away.
        const auto expected = static_cast<float> (std::pow (10.0, static_cast<double> (decibels) / 20.0));
        EXPECT_EQ (buffer[0], expected) << decibels << " dB";
        EXPECT_EQ (buffer[1], -expected) << decibels << " dB";
        EXPECT_EQ (buffer[2], 0.5f * expected) << decibels << " dB";
        // Zero stays zero at every gain, including +120 dB.
        EXPECT_EQ (buffer[3], 0.0f);
        // The table's linear values check the formula itself, to a relative 1e-7.
        EXPECT_NEAR (buffer[0], linear, linear * 1.0e-7) << decibels << " dB";
    }
}

// With a buffered input each sample gets its own decibel value, here one per table entry; the
// samples start at 2.0, so each should end at twice the table's linear gain.
TEST (Gain, BufferedGainAppliesEachSamplesDecibels)
{
    std::vector<float> decibels;
    for (const auto& gainCase : gainCases)
        decibels.push_back (gainCase.first);
    std::vector<float> buffer (decibels.size(), 2.0f);

    Gain gain;
    gain.process (buffer.data(), buffer.size(), { ParameterInput::fromBuffer (decibels.data()) });

    for (std::size_t i = 0; i < buffer.size(); ++i)
    {
        const double expected = 2.0 * gainCases[i].second;
        EXPECT_NEAR (buffer[i], expected, expected * 1.0e-6) << decibels[i] << " dB";
    }
}

// The signal is 1000 samples longer than maxBlockSamples, so the per-sample gains cannot be
// converted in one pass. Alternating -20 and +20 dB, that is 0.1 and 10, makes any chunk that
// reads its gains from the wrong offset, or is skipped, show up at once.
TEST (Gain, BufferedGainLongerThanTheWorkBufferCoversEverySample)
{
    const std::size_t length = maxBlockSamples + 1000;
    std::vector<float> decibels (length);
    for (std::size_t i = 0; i < length; ++i)
        decibels[i] = (i % 2 == 0) ? -20.0f : 20.0f;
    std::vector<float> buffer (length, 1.0f);

    Gain gain;
    gain.process (buffer.data(), length, { ParameterInput::fromBuffer (decibels.data()) });

    for (std::size_t i = 0; i < length; ++i)
        ASSERT_NEAR (buffer[i], (i % 2 == 0) ? 0.1f : 10.0f, 1.0e-5f) << "sample " << i;
}

// The flag is set but there is no buffer, so the constant 20 dB applies: 1 becomes 10.
TEST (Gain, FlagWithoutBufferUsesConstantAndEmptyCallsDoNothing)
{
    Gain gain;
    std::array<float, 2> buffer { 1.0f, 1.0f };
    gain.process (buffer.data(), buffer.size(), { ParameterInput { 20.0f, nullptr, true } });
    EXPECT_FLOAT_EQ (buffer[0], 10.0f);

    // A zero length and a null buffer each do nothing, so buffer[1] keeps the 10 from the first
    // call.
    gain.process (buffer.data(), 0, { ParameterInput::constant (-20.0f) });
    gain.process (nullptr, 2, { ParameterInput::constant (-20.0f) });
    EXPECT_FLOAT_EQ (buffer[1], 10.0f);
}

//==============================================================================
TEST (NoteFrequency, ReferencePointsAndSaturation)
{
    // Reference points of 440 * 2^((note - 69) / 12): note 69 is 440 Hz, 81 an octave higher at
    // 880 Hz, 60 about 261.63 Hz and 0 about 8.18 Hz.
    EXPECT_NEAR (midiNoteToFrequency (69.0f), 440.0f, 440.0f * 2.0e-7f);
    EXPECT_NEAR (midiNoteToFrequency (60.0f), 261.62557f, 261.62557f * 2.0e-7f);
    EXPECT_NEAR (midiNoteToFrequency (0.0f), 8.175799f, 1.0e-6f);
    EXPECT_NEAR (midiNoteToFrequency (81.0f), 880.0f, 880.0f * 2.0e-7f);

    // Notes are held at -1500 from below: -1500, anything lower and minus infinity give exactly 0
    // Hz, while -1499 still gives a positive frequency.
    EXPECT_EQ (midiNoteToFrequency (-1500.0f), 0.0f);
    EXPECT_EQ (midiNoteToFrequency (-4000.0f), 0.0f);
    EXPECT_EQ (midiNoteToFrequency (-infinity), 0.0f);
    EXPECT_GT (midiNoteToFrequency (-1499.0f), 0.0f);

    // From above the note is held at 1499, whose frequency is finite; 2000 and plus infinity
    // return exactly that value.
    const float top = midiNoteToFrequency (1499.0f);
    EXPECT_TRUE (std::isfinite (top)) << "the saturation note must still give a finite frequency";
    EXPECT_EQ (midiNoteToFrequency (2000.0f), top);
    EXPECT_EQ (midiNoteToFrequency (infinity), top);

    // The inverse maps zero, negative and minus-infinite frequencies to the lower limit of -1500.
    EXPECT_EQ (frequencyToMidiNote (0.0f), -1500.0f);
    EXPECT_EQ (frequencyToMidiNote (-440.0f), -1500.0f);
    EXPECT_EQ (frequencyToMidiNote (-infinity), -1500.0f);
    EXPECT_NEAR (frequencyToMidiNote (440.0f), 69.0f, 1.0e-4f);
}

TEST (NoteFrequency, RoundTripsAcrossTheAudibleRange)
{
    // Notes from -24 to 150 in steps of 0.37 must come back within 2e-4 semitones, and frequencies
    // from 10 Hz to 24 kHz in steps of 7 % within a relative 2e-6.
    for (float note = -24.0f; note <= 150.0f; note += 0.37f)
        ASSERT_NEAR (frequencyToMidiNote (midiNoteToFrequency (note)), note, 2.0e-4f) << "note " << note;

    for (float hz = 10.0f; hz <= 24000.0f; hz *= 1.07f)
        ASSERT_NEAR (midiNoteToFrequency (frequencyToMidiNote (hz)), hz, hz * 2.0e-6f) << hz << " Hz";
}

//==============================================================================
TEST (BufferHelpers, MultiplyAddIsCorrectForEveryAliasing)
{
    // multiplyAdd writes a * b + c and multiplyConstantAdd writes a * k + c, element by element.
    // Each pass makes the output one of the inputs in turn, and exact equality with the result
    // computed from the untouched originals shows that no element is read after it was
    // overwritten.
    const std::array<float, 4> a0 { 1.0f, -2.0f, 3.0f, 0.5f };
    const std::array<float, 4> b0 { 4.0f, 5.0f, -6.0f, 2.0f };
    const std::array<float, 4> c0 { 0.25f, 1.0f, 2.0f, -3.0f };

    enum class Out { separate, isA, isB, isC };
    for (const auto alias : { Out::separate, Out::isA, Out::isB, Out::isC })
    {
        // Fresh copies each pass, since an aliased output overwrites one of the inputs.
        auto a = a0, b = b0, c = c0;
        std::array<float, 4> separate {};
        float* out = alias == Out::isA ? a.data() : alias == Out::isB ? b.data() : alias == Out::isC ? c.data() : separate.data();
        multiplyAdd (a.data(), b.data(), c.data(), out, 4);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (out[i], a0[i] * b0[i] + c0[i]) << "alias " << static_cast<int> (alias) << " sample " << i;

        auto ak = a0, ck = c0;
        std::array<float, 4> separateK {};
        // multiplyConstantAdd has no b buffer, so the isB pass uses a separate output.
        float* outK = alias == Out::isA ? ak.data() : alias == Out::isC ? ck.data() : separateK.data();
        multiplyConstantAdd (ak.data(), -1.5f, ck.data(), outK, 4);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (outK[i], a0[i] * -1.5f + c0[i]) << "alias " << static_cast<int> (alias) << " sample " << i;
    }

    // Everything the same buffer: x * x + x.
    auto x = a0;
    multiplyAdd (x.data(), x.data(), x.data(), x.data(), 4);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (x[i], a0[i] * a0[i] + a0[i]);
}

TEST (BufferHelpers, MultiplyAddIgnoresEmptyAndWrappedLengths)
{
    // A length of 0 and a wrapped negative length write nothing, and neither does a call with a
    // null c buffer.
    std::array<float, 2> x { 1.0f, 2.0f };
    multiplyAdd (x.data(), x.data(), x.data(), x.data(), 0);
    multiplyAdd (x.data(), x.data(), x.data(), x.data(), static_cast<std::uint64_t> (-2));
    multiplyConstantAdd (x.data(), 3.0f, nullptr, x.data(), 2);
    EXPECT_EQ (x[0], 1.0f);
    EXPECT_EQ (x[1], 2.0f);
}

TEST (BufferHelpers, InterpolateTableEndsAndInterior)
{
    // interpolateTable reads each position as a fractional index: below 0 gives the first entry,
    // at or past size - 1 the last, and in between a linear blend. For 0.25 that is 1 + 0.25 * (3
    // - 1) = 1.5; for 1.5 it is 3 + 0.5 * (-2 - 3) = 0.5; for 2.75 it is -2 + 0.75 * 7 = 3.25.
    const std::array<float, 4> table { 1.0f, 3.0f, -2.0f, 5.0f };
    struct Case
    {
        float position;
        float expected;
    };
    const Case cases[] = {
        { -0.5f, 1.0f },      // before the table: first entry
        { -infinity, 1.0f },
        { 0.0f, 1.0f },
        { 0.25f, 1.5f },
        { 1.5f, 0.5f },
        { 2.75f, 3.25f },
        { 2.9999998f, 5.0f - 7.0f * (1.0f - 2.9999998f + 2.0f) },
        { 3.0f, 5.0f },       // size - 1: last entry
        { 7.5f, 5.0f },
        { infinity, 5.0f },
        { quietNaN, 5.0f },   // neither below 0 nor inside: the last entry, never an out-of-range read
    };

    // The output starts at -99 so an entry left unwritten fails.
    std::vector<float> positions, out (std::size (cases), -99.0f);
    for (const auto& c : cases)
        positions.push_back (c.position);

    interpolateTable (positions.data(), table.data(), table.size(), out.data(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR (out[i], cases[i].expected, 1.0e-5f) << "position " << cases[i].position;

    // In place, as the wavetable code uses it.
    interpolateTable (positions.data(), table.data(), table.size(), positions.data(), positions.size());
    // Writing over the positions must give exactly the values the separate output got.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (positions[i], out[i]);
}

TEST (BufferHelpers, InterpolateTableInterpolatesInDouble)
{
    // Entries and a position for which the single-precision blend rounds to a
    // different float (-0.190842867) than the double one does.
    const std::array<float, 2> table { -0.39533484f, 0.998081088f };
    const float position = 0.146755889f;
    float out = 0.0f;
    interpolateTable (&position, table.data(), table.size(), &out, 1);

    const double f = position;
    // table[0] * (1.0 - f) promotes to double, so this is the blend done in double and rounded to
    // float once.
    EXPECT_EQ (out, static_cast<float> (table[0] * (1.0 - f) + table[1] * f));
    EXPECT_EQ (out, -0.190842852f);
}

TEST (BufferHelpers, InterpolateTableOfOneEntryOrNone)
{
    const float single = 4.0f;
    const std::array<float, 3> positions { -1.0f, 0.0f, 0.5f };
    std::array<float, 3> out {};
    // With one entry every position, even a negative one, gives that entry.
    interpolateTable (positions.data(), &single, 1, out.data(), out.size());
    EXPECT_EQ (out, (std::array<float, 3> { 4.0f, 4.0f, 4.0f }));

    std::array<float, 3> untouched { 9.0f, 9.0f, 9.0f };
    // With a size of 0 nothing is written.
    interpolateTable (positions.data(), &single, 0, untouched.data(), untouched.size());
    EXPECT_EQ (untouched, (std::array<float, 3> { 9.0f, 9.0f, 9.0f }));
}

// signAroundLevel writes -amplitude for inputs below the level, +amplitude for inputs above it,
// and passes an input equal to the level through unchanged.
TEST (BufferHelpers, SignAroundLevel)
{
    constexpr float tiny = std::numeric_limits<float>::denorm_min();
    struct Case
    {
        float level, amplitude, in, expected;
    };
    const Case cases[] = {
        { 0.5f, 1.0f, 0.0f, -1.0f },
        { 0.5f, 1.0f, 0.49999997f, -1.0f },
        { 0.5f, 1.0f, 0.5f, 0.5f },           // exactly at the level: passes through
        { 0.5f, 1.0f, 0.50000006f, 1.0f },
        { 0.5f, 1.0f, 1.0f, 1.0f },
        { 0.5f, 0.25f, 0.9f, 0.25f },
        { 0.0f, 2.0f, -0.0f, -0.0f },         // -0 equals the level
        { 0.0f, 2.0f, tiny, tiny },           // above, but not by a normal float
        { 0.0f, 2.0f, -tiny, -2.0f },
        { 0.0f, 2.0f, 1.0e-37f, 2.0f },
        // Both comparisons look at the input, also where -amplitude lies above the level.
        { 0.5f, -1.0f, 0.0f, 1.0f },
        { 0.5f, -1.0f, 1.0f, -1.0f },
        { -5.0f, 1.0f, -6.0f, -1.0f },
        { -5.0f, 1.0f, -4.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        // Preset so that a skipped write shows.
        float out = 123.0f;
        signAroundLevel (&c.in, c.level, c.amplitude, &out, 1);
        EXPECT_EQ (out, c.expected) << "in " << c.in << " level " << c.level << " amplitude " << c.amplitude;
        // The sign bit is compared too, since -0 equals +0 under ==; an input of -0 must come out
        // as -0.
        EXPECT_EQ (std::signbit (out), std::signbit (c.expected));
    }

    // In place over a ramp of phase: a square wave.
    std::array<float, 5> phase { 0.0f, 0.25f, 0.5f, 0.75f, 0.999f };
    // Phase 0.5 lies exactly on the level and passes through as 0.5, so the square wave holds that
    // value for one sample.
    signAroundLevel (phase.data(), 0.5f, 1.0f, phase.data(), static_cast<std::uint32_t> (phase.size()));
    EXPECT_EQ (phase, (std::array<float, 5> { -1.0f, -1.0f, 0.5f, 1.0f, 1.0f }));
}

TEST (BufferHelpers, FillRangeAndSampleBuffer)
{
    // fillRange sets every element, to 0 by default or to the given value.
    std::vector<float> state (5, 7.5f);
    fillRange (state);
    EXPECT_EQ (state, std::vector<float> (5, 0.0f));
    fillRange (state, -3);
    EXPECT_EQ (state, std::vector<float> (5, -3.0f));
    fillRange ({}); // an empty range is fine

    // A SampleBuffer holds maxBlockSamples floats, all zero from construction, and clear sets them
    // back to zero.
    SampleBuffer buffer;
    ASSERT_NE (buffer.data(), nullptr);
    EXPECT_EQ (SampleBuffer::capacity(), maxBlockSamples);
    for (std::uint64_t i = 0; i < maxBlockSamples; ++i)
        ASSERT_EQ (buffer.data()[i], 0.0f) << "sample " << i;

    buffer.data()[100] = 1.0f;
    buffer.clear();
    EXPECT_EQ (buffer.data()[100], 0.0f);
}

//==============================================================================
std::vector<float> rendered (const ControlSignal& signal, std::size_t n)
{
    // Copies the first n rendered samples so they can be compared as a vector.
    return { signal.getBuffer(), signal.getBuffer() + n };
}

TEST (ControlSignal, ChangesApplyFromTheirOffsetAndCarryIntoTheNextBlock)
{
    // A ControlSignal starts at 0, and render fills the block with the current value, switching to
    // each change's value from its offset on. Here 1 at offset 2 and 0.5 at offset 5 give 0 0 1 1
    // 1 0.5 0.5 0.5, and 0.5 is the value carried out.
    ControlSignal gate;
    const ControlChange changes[] = { { 1.0f, 2 }, { 0.5f, 5 } };
    gate.render (changes, 8);
    EXPECT_EQ (rendered (gate, 8), (std::vector<float> { 0, 0, 1, 1, 1, 0.5f, 0.5f, 0.5f }));
    EXPECT_EQ (gate.getValue(), 0.5f);

    // A block with no changes is filled with the carried value.
    gate.render ({}, 4);
    EXPECT_EQ (rendered (gate, 4), (std::vector<float> { 0.5f, 0.5f, 0.5f, 0.5f }));
}

TEST (ControlSignal, ListOrderOffsetsOutsideTheBlockAndEmptyBlocks)
{
    // The constructor argument is the starting value.
    ControlSignal velocity (0.25f);

    // List order decides: the later change overwrites from its own offset on,
    // and the last one in the list is what carries.
    const ControlChange outOfOrder[] = { { 1.0f, 4 }, { 0.75f, 1 } };
    // Trace: 1 is written from offset 4, then 0.75 overwrites from offset 1 to the end, leaving
    // only the first sample at 0.25.
    velocity.render (outOfOrder, 6);
    EXPECT_EQ (rendered (velocity, 6), (std::vector<float> { 0.25f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f }));
    EXPECT_EQ (velocity.getValue(), 0.75f);

    // A negative offset covers the whole block; one at or past the end only carries.
    const ControlChange edges[] = { { 0.1f, -3 }, { 0.9f, 6 } };
    velocity.render (edges, 6);
    EXPECT_EQ (rendered (velocity, 6), std::vector<float> (6, 0.1f));
    EXPECT_EQ (velocity.getValue(), 0.9f);

    const ControlChange late[] = { { 0.3f, 0 } };
    // A change in a block of 0 samples renders nothing but still becomes the carried value.
    velocity.render (late, 0);
    EXPECT_EQ (velocity.getValue(), 0.3f);
    velocity.render ({}, 2);
    EXPECT_EQ (rendered (velocity, 2), (std::vector<float> { 0.3f, 0.3f }));
}

//==============================================================================
std::vector<std::int64_t> detectAll (EventDetector& detector, const std::vector<float>& signal)
{
    // Returns the detector's event list by value, a copy that later calls cannot change.
    return detector.detect (signal.data(), signal.size());
}

// In trigger mode index i is an event when its sample is above 0 and no later sample in the same
// block is greater. In { 0.5, 1, 0.3, -1 }, 0.5 is passed by 1; 1 and 0.3 have nothing greater
// after them; -1 is not positive.
TEST (EventDetector, TriggerModeListsPositiveSamplesNotBelowAnyLaterOne)
{
    struct Case
    {
        std::vector<float> signal;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        { { 0, 1, 0, 0, 1, 1, 0 }, { 1, 4, 5 } },   // a trigger buffer: every non-zero sample
        { { 1, 0, 0, 0 }, { 0 } },
        { { 0, 0, 0, 1 }, { 3 } },
        { { 0, 0, 0 }, {} },
        { { -1, -0.5f, 0 }, {} },
        { { 0.5f, 1, 0.3f, -1 }, { 1, 2 } },         // 0.5 is overtaken by the later 1
        { { 1, 0.5f, 1 }, { 0, 2 } },                // equal later values do not hide a sample
        { { 0.2f, 0.4f, 0.3f, 0.3f, 0.1f }, { 1, 2, 3, 4 } },
    };

    // One detector serves every case, so the results must not depend on the blocks before.
    EventDetector detector (EventDetector::triggerMode);
    for (const auto& c : cases)
        EXPECT_EQ (detectAll (detector, c.signal), c.expected);

    // A null signal gives no events.
    EXPECT_TRUE (detector.detect (nullptr, 16).empty());
}

TEST (EventDetector, FullBlockOfEventsDoesNotReallocate)
{
    EventDetector detector (EventDetector::triggerMode);
    const std::vector<float> allSet (maxBlockSamples, 1.0f);
    // The address of the list's storage before any detection, compared after a block where every
    // sample is an event.
    const auto* storage = detector.getEvents().data();

    const auto& events = detector.detect (allSet.data(), allSet.size());
    ASSERT_EQ (events.size(), maxBlockSamples);
    EXPECT_EQ (events.front(), 0);
    EXPECT_EQ (events.back(), static_cast<std::int64_t> (maxBlockSamples - 1));
    EXPECT_EQ (events.data(), storage) << "the list must be reserved for a full block at construction";
}

// The phase of an oscillator stepping a quarter cycle per sample, offset by
// half a cycle as the crossing detector expects: frac (phase + 0.5).
std::vector<float> offsetPhase (float startPhase, float increment, std::size_t n)
{
    std::vector<float> out;
    float phase = startPhase;
    for (std::size_t i = 0; i < n; ++i)
    {
        // A phase wrap from just below 1 to just above 0 shows here as an upward pass through 0.5.
        out.push_back (std::fmod (phase + 0.5f, 1.0f));
        phase = std::fmod (phase + increment, 1.0f);
    }
    return out;
}

TEST (EventDetector, CrossingModeMarksPhaseWraps)
{
    // Trace with half subtracted: outputs 0.625, 0.875, 0.125, 0.375, 0.625 become 0.125, 0.375,
    // -0.375, -0.125, 0.125, and the step from -0.125 to 0.125 at index 4 is the event; the same
    // happens again at index 8.
    EventDetector detector (EventDetector::crossingMode);
    // Phase 0.125, 0.375, 0.625, 0.875, 0.125 (wrap), ...
    EXPECT_EQ (detectAll (detector, offsetPhase (0.125f, 0.25f, 10)), (std::vector<std::int64_t> { 4, 8 }));
}

TEST (EventDetector, WrapExactlyAtABlockBoundaryReportsIndexZeroOnce)
{
    // In crossing mode an event is a sample of at least 0 after one below 0, with 0.5 subtracted
    // first. The first block ends on 0.25 - 0.5 = -0.25, which the detector keeps; the second
    // starts on exactly 0, so index 0 is the one crossing, and index 1, coming after a 0, is not.
    EventDetector detector (EventDetector::crossingMode);
    // Phase 0.25, 0.5, 0.75 | 0 (exact wrap), 0.25, 0.5, 0.75.
    const auto signal = offsetPhase (0.25f, 0.25f, 7);
    const std::vector<float> first (signal.begin(), signal.begin() + 3);
    const std::vector<float> second (signal.begin() + 3, signal.end());

    EXPECT_TRUE (detectAll (detector, first).empty());
    EXPECT_EQ (detector.getLast(), -0.25f);
    EXPECT_EQ (detectAll (detector, second), (std::vector<std::int64_t> { 0 }))
        << "a wrap landing exactly on 0.5 is one event, not one at the landing and another a sample later";
}

TEST (EventDetector, CrossingsDoNotDependOnHowTheSignalIsSplitIntoBlocks)
{
    // Phase increments that hit 0.5 exactly now and then, and one that never does.
    for (const float increment : { 0.25f, 0.125f, 0.0625f, 0.1f, 0.3f })
    {
        // Each increment gives 300 samples; the reference is the whole signal in one call.
        const auto signal = offsetPhase (0.0f, increment, 300);

        EventDetector whole (EventDetector::crossingMode);
        const auto reference = detectAll (whole, signal);
        ASSERT_FALSE (reference.empty());

        for (const std::size_t blockSize : { 1u, 2u, 3u, 7u, 64u })
        {
            EventDetector split (EventDetector::crossingMode);
            std::vector<std::int64_t> found;
            // Split calls report indices within their block, so the block's start is added back
            // before comparing.
            for (std::size_t start = 0; start < signal.size(); start += blockSize)
            {
                const auto length = std::min (blockSize, signal.size() - start);
                for (const auto index : split.detect (signal.data() + start, length))
                    found.push_back (static_cast<std::int64_t> (start) + index);
            }
            EXPECT_EQ (found, reference) << "increment " << increment << ", blocks of " << blockSize;
        }
    }
}

TEST (EventDetector, CrossingModeStartStateRawSignalAndReset)
{
    // A new detector starts as if the sample before the first block was not negative, so a block
    // that starts high and stays high finds nothing.
    EventDetector detector (EventDetector::crossingMode);
    // Nothing before the first block counts as negative.
    EXPECT_TRUE (detectAll (detector, { 0.9f, 0.6f }).empty());

    // Without the half subtracted the raw signal is tested. The carried sample is 0.6 - 0.5 = 0.1;
    // the crossings are -0.2 to 0.0 at index 2 and -0.1 to 0.2 at index 5.
    detector.setSubtractHalf (false);
    EXPECT_EQ (detectAll (detector, { 0.3f, -0.2f, 0.0f, 0.4f, -0.1f, 0.2f }), (std::vector<std::int64_t> { 2, 5 }));
    // This block ends below zero and leaves -0.3 as the carried value.
    EXPECT_EQ (detectAll (detector, { -0.3f }), (std::vector<std::int64_t> {}));

    // A null block finds nothing and keeps the carried value.
    EXPECT_TRUE (detector.detect (nullptr, 4).empty());
    // -0.3 survived the null call, so 0.1 at index 0 is a crossing.
    EXPECT_EQ (detectAll (detector, { 0.1f }), (std::vector<std::int64_t> { 0 }));

    detector.detect (std::vector<float> { -0.5f }.data(), 1);
    // reset returns the carried value to the start state, so the -0.5 before it no longer counts.
    detector.reset();
    EXPECT_TRUE (detectAll (detector, { 0.1f }).empty());
}
} // namespace
} // namespace kestrun
