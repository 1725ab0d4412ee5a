#include "dsp/Noise.h"
#include "dsp/Oscillator.h"
#include "dsp/Phasor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kestrun
{
namespace
{
using TarvenDSP::HarmonicTables;
using TarvenDSP::MultitimbralOscillator;
using TarvenDSP::MultitimbralOscillatorParameters;
using TarvenDSP::Oscillator;
using TarvenDSP::OscillatorParameters;

constexpr Oscillator::PhaseOffsets voiceOffsets { 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f };
constexpr double twoPi = 2.0 * std::numbers::pi;

/** Runs an oscillator on given phases (the phase-input mode of the LFOs and groups). */
std::vector<float> shapePhases (Oscillator& oscillator, const std::vector<float>& phases, float frequency = 440.0f,
                                ParameterInput shape = ParameterInput::constant (0.5f))
{
    auto buffer = phases;
    oscillator.process (buffer.data(), buffer.size(), 0, { ParameterInput::constant (frequency), shape, nullptr, true });
    return buffer;
}

/** One table row summed directly, harmonic by harmonic, and scaled to a peak of 1. */
std::vector<double> directRow (bool triangle, int harmonics)
{
    std::vector<double> row (HarmonicTables::rowLength, 0.0);
    for (int n = 1; n <= harmonics; ++n)
    {
        if (triangle && n % 2 == 0)
            continue;
        const double weight = triangle ? (((n - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / (double (n) * n) : 1.0 / n;
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] += weight * std::sin (twoPi * n * double (i) / HarmonicTables::rowLength);
    }
    double peak = 0.0;
    for (const double v : row)
        peak = std::max (peak, std::fabs (v));
    if (peak > 0.0)
        for (auto& v : row)
            v /= peak;
    return row;
}

//==============================================================================
const std::vector<float> gridPhases { 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 0.1f, 0.3f, 0.8f };

struct WaveformCase
{
    int waveform;
    bool voicePhaseOffsets;
    std::vector<float> expected; // at gridPhases
};

TEST (Oscillator, ClassicWaveformsAtKnownPhases)
{
    constexpr float r = 0.70710678f;
    const WaveformCase cases[] = {
        { 0, false, { 1, r, 0, -r, -1, -r, 0, r, 0.809017f, -0.309017f, 0.309017f } },
        { 1, false, { 0, r, 1, r, 0, -r, -1, -r, 0.587785f, 0.951057f, -0.951057f } },
        // triangle: +1 at 0, -1 at half a cycle
        { 2, false, { 1, 0.5f, 0, -0.5f, -1, -0.5f, 0, 0.5f, 0.6f, -0.2f, 0.2f } },
        // rising saw
        { 3, false, { -1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, -0.8f, -0.4f, 0.6f } },
        // square a quarter cycle in: -1 up to 0.25, +1 to 0.75, then -1. At 0.25 the
        // shifted phase sits exactly on the switching level and passes through.
        { 4, false, { -1, -1, 0.5f, 1, 1, 1, -1, -1, -1, 1, -1 } },
        // with the voice's offsets the square is +1 for the first half cycle
        { 4, true, { 0.5f, 1, 1, 1, -1, -1, -1, -1, 1, 1, -1 } },
        { 6, false, { 1, 0.75f, 0.5f, 0.25f, 0, -0.25f, -0.5f, -0.75f, 0.8f, 0.4f, -0.6f } },
        // the other waveforms ignore the offsets
        { 1, true, { 0, r, 1, r, 0, -r, -1, -r, 0.587785f, 0.951057f, -0.951057f } },
        { 3, true, { -1, -0.75f, -0.5f, -0.25f, 0, 0.25f, 0.5f, 0.75f, -0.8f, -0.4f, 0.6f } },
    };

    for (const auto& c : cases)
    {
        // cos, sin and the falling saw are the same whether band-limited or not
        for (const bool bandLimited : { false, true })
        {
            if (bandLimited && c.waveform >= 2 && c.waveform <= 4)
                continue;
            Oscillator oscillator (c.waveform, 0, bandLimited);
            oscillator.prepare (1, 48000.0);
            if (c.voicePhaseOffsets)
                oscillator.phaseOffsets = voiceOffsets;
            const auto out = shapePhases (oscillator, gridPhases);
            for (std::size_t i = 0; i < gridPhases.size(); ++i)
                EXPECT_NEAR (out[i], c.expected[i], 2.0e-6f) << "waveform " << c.waveform << (c.voicePhaseOffsets ? " voice" : "")
                                                             << (bandLimited ? " band-limited" : "") << " at phase " << gridPhases[i];
        }
    }
}

TEST (Oscillator, BandLimitedWaveformsReadTheRowOfTheFrequencyOneSampleIn)
{
    // Phases on the 1/8 grid land exactly on table samples 1 + 128 k, so the
    // output must equal the directly summed row there. At 44.1 kHz the rows keep
    // their partials below 22050 Hz.
    struct Case
    {
        float frequency;
        int row;
    };
    const Case cases[] = { { 30.0f, 734 }, { 1000.0f, 22 }, { 7350.0f, 2 }, { 11025.0f, 2 }, { 15000.0f, 1 }, { 23000.0f, 0 } };
    const std::vector<float> phases { 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f };

    for (const auto& c : cases)
    {
        const auto saw = directRow (false, c.row);
        const auto triangle = directRow (true, c.row);
        auto sawAt = [&] (float p) { return saw[static_cast<std::size_t> (1 + 1024 * p)]; };

        for (const bool voice : { false, true })
        {
            Oscillator sawOsc (3, 0, true);
            sawOsc.prepare (1, 44100.0);
            Oscillator triangleOsc (2, 0, true);
            triangleOsc.prepare (1, 44100.0);
            Oscillator squareOsc (4, 0, true);
            squareOsc.prepare (1, 44100.0);
            if (voice)
                squareOsc.phaseOffsets = voiceOffsets;
            const auto sawOut = shapePhases (sawOsc, phases, c.frequency);
            const auto triangleOut = shapePhases (triangleOsc, phases, c.frequency);
            const auto squareOut = shapePhases (squareOsc, phases, c.frequency);

            const float offset = voice ? 0.5f : 0.25f;
            for (std::size_t i = 0; i < phases.size(); ++i)
            {
                const float p = phases[i];
                const float shifted = std::fmod (p + offset, 1.0f);
                const float later = std::fmod (shifted + 0.5f, 1.0f);
                EXPECT_NEAR (sawOut[i], sawAt (p), 1.0e-6) << c.frequency << " Hz saw at " << p;
                EXPECT_NEAR (triangleOut[i], triangle[static_cast<std::size_t> (1 + 1024 * p)], 1.0e-6)
                    << c.frequency << " Hz triangle at " << p;
                EXPECT_NEAR (squareOut[i], sawAt (later) - sawAt (shifted), 2.0e-6)
                    << c.frequency << " Hz square at " << p << (voice ? " voice" : "");
            }
        }
    }
}

TEST (Oscillator, EndOfTheCycleInTheLastRowRunsIntoItsOwnStart)
{
    // The read runs 2/1024 of a cycle past the row's end. For every other row
    // that is the next row's start (0, then nearly the same first sample); the
    // last row has no successor and must not hold its last sample there, which
    // would put a hard step into the lowest notes.
    const auto row = directRow (false, HarmonicTables::lastRow);
    Oscillator saw (3, 0, true);
    saw.prepare (1, 44100.0);
    const auto out = shapePhases (saw, { 1022.5f / 1024.0f, 1023.0f / 1024.0f, 1023.5f / 1024.0f }, 27.5f);
    EXPECT_NEAR (out[0], 0.5 * row[1023], 1.0e-6);
    EXPECT_NEAR (out[1], 0.0, 1.0e-6);
    EXPECT_NEAR (out[2], 0.5 * row[1], 1.0e-6);
}

TEST (Oscillator, BandLimitedShapesFollowTheirPlainCounterparts)
{
    // Low in the range the tables are close to the ideal shapes: the saw falls
    // from +1 to -1, the triangle starts at 0 and rises, the square is +-1.
    Oscillator saw (3, 0, true);
    saw.prepare (1, 48000.0);
    Oscillator triangle (2, 0, true);
    triangle.prepare (1, 48000.0);
    Oscillator square (4, 0, true);
    square.prepare (1, 48000.0);
    square.phaseOffsets = voiceOffsets;
    const std::vector<float> phases { 0.1f, 0.25f, 0.4f, 0.6f, 0.75f, 0.9f };
    const auto s = shapePhases (saw, phases, 100.0f);
    const auto t = shapePhases (triangle, phases, 100.0f);
    const auto q = shapePhases (square, phases, 100.0f);

    // Gibbs' overshoot puts the saw table's peak about 1.18 times above the ideal ramp.
    constexpr float gibbs = 1.179f;
    for (std::size_t i = 0; i < phases.size(); ++i)
    {
        const float p = phases[i];
        EXPECT_NEAR (s[i], (1.0f - 2.0f * p) / gibbs, 0.03f) << p;
        EXPECT_NEAR (t[i], (p < 0.25f ? 4.0f * p : p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f), 0.03f) << p;
        // saw (p + 1/2) - saw (p): the ramps cancel, leaving half of the saw's jump
        EXPECT_NEAR (q[i], (p < 0.5f ? 1.0f : -1.0f) / gibbs, 0.03f) << p;
    }
}

// Between 11025 and 22050 Hz only the fundamental fits: those notes play it
// alone rather than falling silent.
TEST (Oscillator, RowChoiceKeepsPartialsAtOrBelow22050Hz)
{
    struct Case
    {
        float frequency;
        int row;
    };
    const Case cases[] = {
        { 30.0f, 734 },    { 20.0f, 734 },   { 0.0f, 734 },      { 30.05f, 732 },   { 1000.0f, 22 },
        { -1000.0f, 22 },  { 5512.5f, 4 },   { 7350.0f, 2 },     { 11025.0f, 2 },   { 11025.5f, 1 },
        { 22050.0f, 1 },   { 22050.5f, 0 },  { 30000.0f, 0 },    { std::nanf (""), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HarmonicTables::rowForFrequency (c.frequency), c.row) << c.frequency << " Hz";
}

TEST (Oscillator, HarmonicTableRowsPeakAtOneAndMatchTheirHarmonicSums)
{
    const auto& tables = HarmonicTables::get();
    EXPECT_EQ (&tables, &HarmonicTables::get()) << "one shared instance";

    for (const bool triangle : { false, true })
    {
        const float* table = triangle ? tables.triangle() : tables.saw();
        for (int row = 0; row < HarmonicTables::numRows; ++row)
        {
            float peak = 0.0f;
            for (int i = 0; i < HarmonicTables::rowLength; ++i)
                peak = std::max (peak, std::fabs (table[row * HarmonicTables::rowLength + i]));
            ASSERT_EQ (peak, row == 0 ? 0.0f : 1.0f) << (triangle ? "triangle" : "saw") << " row " << row;
        }

        for (const int row : { 1, 2, 3, 57, 512, 733, 734 })
        {
            const auto expected = directRow (triangle, row);
            for (int i = 0; i < HarmonicTables::rowLength; ++i)
                ASSERT_NEAR (table[row * HarmonicTables::rowLength + i], expected[static_cast<std::size_t> (i)], 1.0e-6)
                    << (triangle ? "triangle" : "saw") << " row " << row << " sample " << i;
        }
    }

    for (int m = 1; 2 * m < HarmonicTables::numRows; ++m)
        ASSERT_TRUE (std::equal (tables.triangle() + (2 * m - 1) * HarmonicTables::rowLength,
                                 tables.triangle() + (2 * m) * HarmonicTables::rowLength,
                                 tables.triangle() + (2 * m) * HarmonicTables::rowLength))
            << "triangle rows " << 2 * m - 1 << " and " << 2 * m;
}

//==============================================================================
TEST (Oscillator, OwnPhasorRunsAcrossBlocksWithPhaseModulation)
{
    constexpr double sampleRate = 48000.0;
    constexpr float hz = 1234.5f;
    Oscillator oscillator (1, 0, false);
    oscillator.prepare (2, sampleRate);

    std::vector<float> fm (300);
    for (std::size_t i = 0; i < fm.size(); ++i)
        fm[i] = 0.2f * std::sin (0.05f * static_cast<float> (i));

    std::vector<float> out (300);
    for (std::size_t start = 0; start < out.size(); start += 100)
    {
        const float* inputs[2] = { nullptr, fm.data() + start };
        oscillator.process (out.data() + start, 100, 1, { ParameterInput::constant (hz), {}, inputs, false });
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], std::sin (twoPi * (double (i) * hz / sampleRate + fm[i])), 1.0e-5) << "sample " << i;

    oscillator.reset();
    float first = 1.0f;
    oscillator.process (&first, 1, 1, { ParameterInput::constant (hz), {}, nullptr, false });
    EXPECT_EQ (first, 0.0f) << "reset returns the phase to 0";
}

TEST (Oscillator, PhaseCurverMovesTheSquaresPulseWidth)
{
    // The voice's square: offset half a cycle, then bent by the shape input.
    struct Case
    {
        float shape;
        double highFraction;
    };
    const Case cases[] = { { 0.5f, 0.5 }, { 0.75f, 1.0 / 6.0 }, { 0.25f, 5.0 / 6.0 }, { 0.975f, 0.0128 } };

    constexpr std::size_t n = 4000;
    std::vector<float> phases (n);
    for (std::size_t i = 0; i < n; ++i)
        phases[i] = (static_cast<float> (i) + 0.5f) / n;

    for (const auto& c : cases)
    {
        Oscillator square (4, Oscillator::curvedPhase, false);
        square.prepare (1, 48000.0);
        square.phaseOffsets = voiceOffsets;
        const auto out = shapePhases (square, phases, 440.0f, ParameterInput::constant (c.shape));
        const auto high = std::count (out.begin(), out.end(), 1.0f);
        EXPECT_NEAR (static_cast<double> (high) / n, c.highFraction, 0.002) << "shape " << c.shape;
        EXPECT_EQ (std::count (out.begin(), out.end(), -1.0f), static_cast<std::ptrdiff_t> (n) - high);
    }
}

TEST (Oscillator, PhaseShaperBendsThePhaseThroughThePositiveSigmoid)
{
    Oscillator saw (3, Oscillator::shapedPhase, false);
    saw.prepare (1, 48000.0);
    const auto out = shapePhases (saw, { 0.5f, 0.0f, 0.25f }, 440.0f, ParameterInput::constant (1.0f));
    EXPECT_NEAR (out[0], 2.0f * 0.01f - 1.0f, 1.0e-6f); // sigmoid (0.5) = 0.01 at amount 1
    EXPECT_NEAR (out[1], -1.0f, 1.0e-6f);
    EXPECT_NEAR (out[2], 2.0f * (0.25f * 0.02f / (1.98f - 0.49f)) - 1.0f, 1.0e-6f);

    Oscillator neutral (3, Oscillator::shapedPhase, false);
    neutral.prepare (1, 48000.0);
    EXPECT_EQ (shapePhases (neutral, { 0.3f }, 440.0f, ParameterInput::constant (0.0f))[0], 2.0f * 0.3f - 1.0f);
}

TEST (Oscillator, NoiseIgnoresThePhaseAndCarriesOnAfterReset)
{
    Oscillator oscillator (5, 0, false);
    oscillator.prepare (1, 48000.0);
    TarvenDSP::Noise reference;
    std::vector<float> expected (64);

    const auto first = shapePhases (oscillator, std::vector<float> (64, 0.3f));
    reference.process (expected.data(), expected.size());
    EXPECT_EQ (first, expected);

    oscillator.reset();
    std::vector<float> second (64, 0.0f);
    oscillator.process (second.data(), second.size(), 0, { ParameterInput::constant (100.0f), {}, nullptr, false });
    reference.process (expected.data(), expected.size());
    EXPECT_EQ (second, expected);
}

TEST (Oscillator, WaveformIsReadPerCallAndUnknownIndicesAreSilent)
{
    Oscillator oscillator (0, 0, false);
    oscillator.prepare (1, 48000.0);
    EXPECT_NEAR (shapePhases (oscillator, { 0.25f })[0], 0.0f, 3e-7f); // the cosine, a quarter cycle in
    oscillator.waveform = 6;
    EXPECT_EQ (shapePhases (oscillator, { 0.25f })[0], 0.5f);
    oscillator.waveform = 7;
    EXPECT_EQ (shapePhases (oscillator, { 0.25f, 0.5f }), std::vector<float> (2, 0.0f));
}

//==============================================================================
/** The voice's group: sine, triangle, rising saw, square with a phase curver. */
const std::vector<OscillatorEntry> voiceGroup { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 1 } };

/** Renders the group at a constant frequency and, alongside, each member on the
    same phase (from a separate phasor), so the mix can be checked sample by sample. */
struct GroupRun
{
    std::vector<float> mixed;
    std::vector<std::vector<float>> members;
};

GroupRun runGroup (const std::vector<OscillatorEntry>& entries, bool bandLimited, bool shapeFromPosition,
                   const std::vector<float>& positions, float shape, const std::vector<float>& memberShapes = {})
{
    constexpr float hz = 523.25f;
    constexpr double sampleRate = 44100.0;
    const auto n = positions.size();

    MultitimbralOscillator group (entries, bandLimited);
    group.prepare (2, sampleRate);
    group.setPhaseOffsets (voiceOffsets);
    group.shapeFromPosition = shapeFromPosition;

    GroupRun run;
    run.mixed.assign (n, 0.0f);
    // Two blocks, so that the shared phase must carry over exactly once per call.
    const std::size_t half = n / 2;
    for (const auto& [start, length] : { std::pair { std::size_t { 0 }, half }, std::pair { half, n - half } })
    {
        MultitimbralOscillatorParameters p;
        p.frequency = ParameterInput::constant (hz);
        p.shape = ParameterInput::constant (shape);
        p.position = ParameterInput::fromBuffer (positions.data() + start);
        group.process (run.mixed.data() + start, length, 1, p);
    }

    Phasor phasor;
    phasor.prepare (1, sampleRate);
    std::vector<float> phase (n);
    PhasorParameters pp;
    pp.frequency = ParameterInput::constant (hz);
    phasor.process (phase.data(), half, 0, pp);
    phasor.process (phase.data() + half, n - half, 0, pp);

    for (const auto& entry : entries)
    {
        Oscillator member (entry.waveform, entry.kind, bandLimited);
        member.prepare (1, sampleRate);
        member.phaseOffsets = voiceOffsets;
        auto out = phase;
        const auto memberShape = memberShapes.empty() ? ParameterInput::constant (shape) : ParameterInput::fromBuffer (memberShapes.data());
        member.process (out.data(), n, 0, { ParameterInput::constant (hz), memberShape, nullptr, true });
        run.members.push_back (std::move (out));
    }
    return run;
}

TEST (MultitimbralOscillator, PositionsCrossFadeNeighbouringMembers)
{
    struct Case
    {
        float position;
        std::array<float, 4> weights;
    };
    const Case cases[] = {
        { 0.0f, { 1, 0, 0, 0 } },
        { 1.0f / 3.0f, { 0, 1, 0, 0 } },
        { 2.0f / 3.0f, { 0, 0, 1, 0 } },
        { 1.0f, { 0, 0, 0, 1 } },
        { 0.5f, { 0, 0.5f, 0.5f, 0 } },
        { 1.0f / 12.0f, { 0.75f, 0.25f, 0, 0 } },
        { -0.5f, { 1, 0, 0, 0 } },    // clamped
        { 1.7f, { 0, 0, 0, 1 } },
    };

    for (const bool bandLimited : { false, true })
    {
        for (const auto& c : cases)
        {
            const auto run = runGroup (voiceGroup, bandLimited, false, std::vector<float> (256, c.position), 0.6f);
            for (std::size_t i = 0; i < run.mixed.size(); ++i)
            {
                float expected = 0.0f;
                for (std::size_t u = 0; u < 4; ++u)
                    expected += c.weights[u] * run.members[u][i];
                ASSERT_NEAR (run.mixed[i], expected, 2.0e-6f)
                    << "position " << c.position << (bandLimited ? " band-limited" : "") << ", sample " << i;
            }
        }
    }
}

TEST (MultitimbralOscillator, MovingPositionFollowsTheTriangleWeights)
{
    constexpr std::size_t n = 1024;
    std::vector<float> positions (n);
    for (std::size_t i = 0; i < n; ++i)
        positions[i] = 0.2f + 0.75f * static_cast<float> (i) / n;

    const auto run = runGroup (voiceGroup, false, false, positions, 0.5f);
    for (std::size_t i = 0; i < n; ++i)
    {
        float expected = 0.0f;
        for (std::size_t u = 0; u < 4; ++u)
            expected += std::max (0.0f, 1.0f - std::fabs (3.0f * positions[i] - static_cast<float> (u))) * run.members[u][i];
        ASSERT_NEAR (run.mixed[i], expected, 1.0e-5f) << "sample " << i;
    }
}

TEST (MultitimbralOscillator, APositionThatHoldsStillSoundsAsTheSamePositionMovingLater)
{
    // A block whose position holds still takes a shorter road than one whose position moves;
    // up to the sample where it moves, both must give the same samples, shape included.
    for (const bool shapeFromPosition : { false, true })
    {
        for (const float position : { 0.0f, 0.25f, 1.0f / 3.0f, 0.5f, 0.9f, 1.2f })
        {
            const std::vector<float> still (256, position);
            auto moving = still;
            moving.back() = position > 0.5f ? position - 0.4f : position + 0.3f;

            const auto steady = runGroup (voiceGroup, true, shapeFromPosition, still, 0.6f);
            const auto moved = runGroup (voiceGroup, true, shapeFromPosition, moving, 0.6f);
            for (std::size_t i = 0; i + 1 < still.size(); ++i)
                ASSERT_FLOAT_EQ (moved.mixed[i], steady.mixed[i])
                    << "position " << position << (shapeFromPosition ? " with shape" : "") << ", sample " << i;
        }
    }
}

TEST (MultitimbralOscillator, TopOfThePositionRangeMovesTheShapeWhenAsked)
{
    struct Case
    {
        float position;
        std::array<float, 4> weights;
        float shape;
    };
    // m = 4/5: positions below it stretch by 5/4, positions from it on hold the
    // last member and move the shape from 0.5 to 0.975.
    const Case cases[] = {
        { 0.8f, { 0, 0, 0, 1 }, 0.5f },
        { 0.9f, { 0, 0, 0, 1 }, 0.7375f },
        { 1.0f, { 0, 0, 0, 1 }, 0.975f },
        { 0.4f, { 0, 0.5f, 0.5f, 0 }, 0.5f },
        { 0.0f, { 1, 0, 0, 0 }, 0.5f },
    };

    for (const auto& c : cases)
    {
        const std::vector<float> shapes (256, c.shape);
        const auto run = runGroup (voiceGroup, false, true, std::vector<float> (256, c.position), 0.2f, shapes);
        for (std::size_t i = 0; i < run.mixed.size(); ++i)
        {
            float expected = 0.0f;
            for (std::size_t u = 0; u < 4; ++u)
                expected += c.weights[u] * run.members[u][i];
            ASSERT_NEAR (run.mixed[i], expected, 2.0e-6f) << "position " << c.position << ", sample " << i;
        }
    }
}

TEST (MultitimbralOscillator, PhaseInputReplacesTheSharedPhasor)
{
    MultitimbralOscillator group (voiceGroup, false);
    group.prepare (1, 48000.0);
    const std::vector<float> position (4, 1.0f / 3.0f); // the triangle alone
    std::vector<float> buffer { 0.0f, 0.25f, 0.5f, 0.75f };
    MultitimbralOscillatorParameters p;
    p.frequency = ParameterInput::constant (1000.0f);
    p.position = ParameterInput::fromBuffer (position.data());
    p.phaseIsInput = true;
    group.process (buffer.data(), buffer.size(), 0, p);
    const std::vector<float> expected { 1.0f, 0.0f, -1.0f, 0.0f };
    for (std::size_t i = 0; i < buffer.size(); ++i)
        EXPECT_NEAR (buffer[i], expected[i], 1.0e-6f) << "sample " << i;
    EXPECT_EQ (group.getPhasor().getPhase (0), 0.0) << "the shared phasor did not run";
}

TEST (MultitimbralOscillator, GroupOfOnePlaysItsMemberEverywhere)
{
    for (const float position : { 0.0f, 0.4f, 1.0f })
    {
        const auto run = runGroup ({ { 0, 0 } }, false, false, std::vector<float> (64, position), 0.5f);
        for (std::size_t i = 0; i < run.mixed.size(); ++i)
            ASSERT_NEAR (run.mixed[i], run.members[0][i], 1.0e-6f) << "position " << position;
    }
}

//==============================================================================
// Aliasing of the band-limited waveforms.

void fft (std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const auto step = std::polar (1.0, -twoPi / static_cast<double> (length));
        for (std::size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

/** Level of the strongest component that is not a harmonic of f, relative to
    the fundamental, in dB: the waveform is rendered by the oscillator at a
    constant frequency, Blackman-Harris windowed and transformed. */
double strongestAliasDb (int waveform, double sampleRate, float frequency)
{
    std::size_t n = 8192; // at least 16 bins between harmonics
    while (static_cast<double> (n) * frequency / sampleRate < 16.0)
        n *= 2;

    Oscillator oscillator (waveform, 0, true);
    oscillator.prepare (1, sampleRate);
    const OscillatorParameters parameters { ParameterInput::constant (frequency), {}, nullptr, false };
    std::vector<float> out (n + 256);
    for (std::size_t start = 0; start < out.size(); start += maxBlockSamples)
        oscillator.process (out.data() + start, std::min<std::size_t> (maxBlockSamples, out.size() - start), 0, parameters);

    std::vector<std::complex<double>> spectrum (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = twoPi * static_cast<double> (i) / static_cast<double> (n);
        const double window = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) - 0.01168 * std::cos (3.0 * x);
        spectrum[i] = out[i + 256] * window;
    }
    fft (spectrum);

    // The window's main lobe is 4 bins either side; 6 leaves room for leakage.
    constexpr double lobe = 6.0;
    const double binWidth = sampleRate / static_cast<double> (n);
    double fundamental = 0.0, alias = 0.0;
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        const double hz = static_cast<double> (k) * binWidth;
        const double harmonic = std::round (hz / frequency);
        const double binsAway = std::fabs (hz - harmonic * frequency) / binWidth;
        const double magnitude = std::abs (spectrum[k]);
        if (binsAway > lobe)
            alias = std::max (alias, magnitude);
        else if (harmonic == 1.0)
            fundamental = std::max (fundamental, magnitude);
    }
    return 20.0 * std::log10 (std::max (alias, 1.0e-300) / fundamental);
}

TEST (Oscillator, BandLimitedWaveformsKeepAliasesFiftyDecibelsDown)
{
    // Every third of an octave from A0 to 10 kHz, at rates from 22.05 kHz up: the
    // rows follow the actual Nyquist frequency. Frequencies whose period is a
    // whole number of samples fold their aliases onto harmonics, so the sweep
    // avoids round numbers.
    std::vector<float> frequencies;
    for (int k = 0; 27.5 * std::pow (2.0, k / 3.0) < 10000.0; ++k)
        frequencies.push_back (static_cast<float> (27.5 * std::pow (2.0, k / 3.0)));
    frequencies.push_back (9999.0f);

    for (const double sampleRate : { 22050.0, 32000.0, 44100.0, 48000.0 })
        for (const int waveform : { 2, 3, 4 })
            for (const float frequency : frequencies)
                EXPECT_LT (strongestAliasDb (waveform, sampleRate, frequency), -50.0)
                    << "waveform " << waveform << " at " << frequency << " Hz, " << sampleRate << " Hz";
}
} // namespace
} // namespace kestrun
