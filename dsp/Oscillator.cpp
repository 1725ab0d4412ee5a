/*
 * Builds shared band-limited saw and triangle tables once, where row k holds the harmonics up to k
 * summed and scaled to a peak of 1, and reads them by linear interpolation at a row picked from
 * the frequency against a ceiling, so higher notes get fewer harmonics. Oscillator turns a phase,
 * from its phasor or from the caller, into a waveform: phase offset, then curving or sigmoid
 * shaping, then the wave itself. MultitimbralOscillator runs one phasor for a group and mixes the
 * members nearest a position, each fed the same phase.
 */
#include "dsp/Oscillator.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kestrun::TarvenDSP
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr auto rowLength = static_cast<std::size_t> (HarmonicTables::rowLength);

/** Writes row k of a table: the running partial sum scaled to a peak of exactly 1. */
void writeRow (float* table, int row, const std::vector<double>& sum)
{
    // The peak is the largest magnitude in the row; a zero peak writes zeros instead of dividing.
    double peak = 0.0;
    for (const double v : sum)
        peak = std::max (peak, std::fabs (v));

    float* out = table + static_cast<std::size_t> (row) * rowLength;
    for (std::size_t i = 0; i < rowLength; ++i)
        out[i] = peak > 0.0 ? static_cast<float> (sum[i] / peak) : 0.0f;
}

/** Partial sums over the harmonics, one row per added harmonic. sin (n x_i)
    is the exact table entry (n i) mod 1024, so each row costs 1024 additions. */
void buildTable (float* table, bool triangle)
{
    // One cycle of sine at 1024 points in double; every harmonic reuses it by stepping the index n
    // points at a time.
    std::vector<double> sine (rowLength);
    for (std::size_t i = 0; i < rowLength; ++i)
        sine[i] = std::sin (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (rowLength));

    std::vector<double> sum (rowLength, 0.0);
    // Rows start at 1: row 0 is never written and stays zero from the value-initialised
    // allocation, which reads as silence.
    for (int n = 1; n < HarmonicTables::numRows; ++n)
    {
        double weight = 1.0 / n;
        if (triangle)
            weight = n % 2 == 0 ? 0.0 : (((n - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / (static_cast<double> (n) * n);

        // A zero weight leaves the sum unchanged, so each even triangle row repeats the row before
        // it.
        if (weight != 0.0)
        {
            std::size_t index = 0; // n * i mod 1024, stepped without a multiplication
            for (std::size_t i = 0; i < rowLength; ++i)
            {
                sum[i] += weight * sine[index];
                // The mask acts as mod 1024 only because the row length is a power of two; for n =
                // 3 the index runs 0, 3, 6 and so on.
                index = (index + static_cast<std::size_t> (n)) & (rowLength - 1);
            }
        }
        // The sum is written after each harmonic is added, so rows are cumulative: row n holds
        // every harmonic from 1 to n.
        writeRow (table, n, sum);
    }

    // Reads of the last row run two samples past it, as every other row's reads
    // run into its successor; continue the last cycle there.
    const float* last = table + static_cast<std::size_t> (HarmonicTables::lastRow) * rowLength;
    float* guard = table + static_cast<std::size_t> (HarmonicTables::numRows) * rowLength;
    guard[0] = last[0];
    guard[1] = last[1];
}

/** frac (p + 0.5) for p in [0, 1). */
void halfCycleLater (const float* phase, float* out, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i)
    {
        // Example: 0.25 gives 0.75, and 0.75 gives 1.25, which wraps to 0.25; inputs outside [0,
        // 1) are not brought back into range.
        const float q = phase[i] + 0.5f;
        out[i] = q >= 1.0f ? q - 1.0f : q;
    }
}

/** The last in-row position a read may take, the float just below 1024: with
    the one-sample start it reaches, at most, the second sample after the row. */
constexpr float lastReadPosition = 1023.99994f;

inline float readAt (const float* table, std::int32_t rowStart, float phase) noexcept
{
    // phase * 1024 is exact, so the whole part and the fraction are too.
    float position = phase * static_cast<float> (HarmonicTables::rowLength);
    // Negative and NaN phases read the row's first point; phases of 1 or more are held at its
    // last.
    position = position >= 0.0f ? position : 0.0f; // also NaN
    position = position < lastReadPosition ? position : lastReadPosition;
    const auto whole = static_cast<std::int32_t> (position);
    const double fraction = static_cast<double> (position - static_cast<float> (whole));
    // Reads begin one float into the row: phase 0.25 gives position 256, fraction 0, and the float
    // at rowStart + 257.
    const float* at = table + rowStart + 1 + whole;
    return static_cast<float> (static_cast<double> (at[0]) * (1.0 - fraction) + static_cast<double> (at[1]) * fraction);
}
} // namespace

//==============================================================================
const HarmonicTables& HarmonicTables::get()
{
    // Built on the first call and shared afterwards; C++ initialises this static exactly once,
    // even across threads.
    static const HarmonicTables tables;
    return tables;
}

// The empty parentheses zero both arrays, which row 0 relies on.
HarmonicTables::HarmonicTables() : sawTable (new float[size]()), triangleTable (new float[size]())
{
    buildTable (sawTable.get(), false);
    buildTable (triangleTable.get(), true);
}

int HarmonicTables::rowForFrequency (float frequency, float ceiling) noexcept
{
    const float harmonics = ceiling / std::fabs (frequency); // +inf at 0 Hz
    // Above half the ceiling only the fundamental fits: the one-harmonic row keeps such a
    // note sounding (as a sine) instead of falling silent; above the ceiling (and NaN) is silence.
    if (! (harmonics >= 2.0f))
        return harmonics >= 1.0f ? 1 : 0;
    // An infinite count at 0 Hz reaches this clamp and takes the last row.
    const float clamped = harmonics < static_cast<float> (lastRow) ? harmonics : static_cast<float> (lastRow);
    // Rounds down to an even count: a ceiling of 22050 at 3000 Hz gives 7.35 harmonics and row 6;
    // at 15000 Hz, 1.47 and row 1; at 30000 Hz, 0.735 and row 0.
    return static_cast<int> (clamped) & ~1;
}

void HarmonicTables::rowStartsForFrequencies (const float* frequencies, std::int32_t* rowStarts, std::uint64_t numSamples,
                                              float ceiling) noexcept
{
    const auto n = toVectorLength (numSamples);
    if (frequencies == nullptr || rowStarts == nullptr)
        return;
    // Stores row starts (row times row length), ready for readAt, not row numbers.
    for (std::int64_t i = 0; i < n; ++i)
        rowStarts[i] = rowForFrequency (frequencies[i], ceiling) * rowLength;
}

void readHarmonicTable (const float* table, const float* phase, const std::int32_t* rowStarts,
                        std::int32_t constantRowStart, float* out, std::uint64_t numSamples) noexcept
{
    const auto n = toVectorLength (numSamples);
    if (table == nullptr || phase == nullptr || out == nullptr || n <= 0)
        return;

    if (rowStarts == nullptr)
    {
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = readAt (table, constantRowStart, phase[i]);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = readAt (table, rowStarts[i], phase[i]);
}

//==============================================================================
Oscillator::Oscillator (int waveformIndex, int phaseKind, bool useBandLimitedTables)
    : waveform (waveformIndex), kind (phaseKind)
{
    // Tables and the row-start buffer exist only for band-limited oscillators; sizing the buffer
    // here means process() needs no allocation.
    if (useBandLimitedTables)
    {
        tables = &HarmonicTables::get();
        rowStarts.reset (new std::int32_t[maxBlockSamples]());
    }

    // The phase kind selects at most one phase modifier: a curver, a sigmoid shaper with positive
    // polarity, or neither.
    if (kind == curvedPhase)
        curver = std::make_unique<PhaseCurver>();

    if (kind == shapedPhase)
    {
        shaper = std::make_unique<Waveshaper>();
        shaper->type = Waveshaper::sigmoid;
        shaper->positivePolarity = true;
    }
}

void Oscillator::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    phasor.prepare (channels, newSampleRate);
    if (curver != nullptr)
        curver->prepare (channels, newSampleRate);
    if (shaper != nullptr)
        shaper->prepare (channels, newSampleRate);
    noise.prepare (channels, newSampleRate);
}

void Oscillator::reset()
{
    // The noise state is not reset, so its sequence carries on; the waveform setting also stays.
    phasor.reset();
    if (curver != nullptr)
        curver->reset();
    if (shaper != nullptr)
        shaper->reset();
}

void Oscillator::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                          const OscillatorParameters& parameters)
{
    // Calls longer than maxBlockSamples are cut to it, the size of the row-start buffer.
    const auto count = std::min (numSamples, maxBlockSamples);
    const auto n = toVectorLength (count);
    if (buffer == nullptr || n <= 0)
        return;

    // With phaseIsInput set, buffer already holds the phase and the phasor neither runs nor
    // advances.
    if (! parameters.phaseIsInput)
        phasor.process (buffer, count, channel, { parameters.channelPhaseInputs, nullptr, nullptr, nullptr, parameters.frequency });

    const int wave = waveform.load (std::memory_order_relaxed);
    // The waveform is read once per call from an atomic; an index out of range gives silence,
    // though the phasor has already moved on.
    if (wave < 0 || wave >= numWaveforms)
    {
        vec::zero (buffer, n);
        return;
    }

    const float offset = phaseOffsets[static_cast<std::size_t> (wave)];
    // Only a positive offset is added, followed by wrapPhase over the block; an offset of 0 or
    // below skips both.
    if (offset > 0.0f)
    {
        vec::addConstant (buffer, offset, buffer, n);
        wrapPhase (buffer, count);
    }

    // The constructor makes at most one of these, so at most one of them bends the phase before
    // the wave reads it.
    if (curver != nullptr)
        curver->process (buffer, count, { parameters.shape });
    else if (shaper != nullptr)
        shaper->process (buffer, count, channel, { parameters.shape, {}, {}, {} });

    renderWaveform (wave, buffer, n, parameters.frequency);
}

const std::int32_t* Oscillator::chooseRows (const ParameterInput& frequency, std::int64_t n, std::int32_t& constantRowStart) noexcept
{
    if (frequency.isBuffered())
    {
        float low = 0.0f, high = 0.0f;
        vec::minimumAndMaximum (frequency.buffer, n, low, high);
        // One row serves the block when every frequency equals the first sample; otherwise each
        // sample gets its own row in rowStarts, which is returned.
        if (! (low == high && frequency.buffer[0] == low))
        {
            HarmonicTables::rowStartsForFrequencies (frequency.buffer, rowStarts.get(), static_cast<std::uint64_t> (n), nyquist());
            return rowStarts.get();
        }
    }
    constantRowStart = HarmonicTables::rowForFrequency (frequency.valueAt (0), nyquist()) * HarmonicTables::rowLength;
    return nullptr;
}

void Oscillator::renderWaveform (int wave, float* x, std::int64_t n, const ParameterInput& frequency) noexcept
{
    const auto count = static_cast<std::uint64_t> (n);
    switch (wave)
    {
        case cosineWave:
            vec::cosTurns (x, x, n);
            break;

        case sineWave:
            vec::sinTurns (x, x, n);
            break;

        case triangleWave:
            if (tables != nullptr)
            {
                std::int32_t row = 0;
                const auto* rows = chooseRows (frequency, n, row);
                readHarmonicTable (tables->triangle(), x, rows, row, x, count);
                break;
            }
            // Naive triangle: phase 0 gives 1, 0.25 gives 0, 0.5 gives -1.
            for (std::int64_t i = 0; i < n; ++i)
                x[i] = 1.0f - 4.0f * std::min (x[i], 1.0f - x[i]);
            break;

        case sawWave:
            if (tables != nullptr)
            {
                std::int32_t row = 0;
                const auto* rows = chooseRows (frequency, n, row);
                readHarmonicTable (tables->saw(), x, rows, row, x, count);
                break;
            }
            // Naive rising saw 2p - 1: phase 0 gives -1, 0.5 gives 0.
            vec::multiplyConstant (x, 2.0f, x, n);
            vec::subtractConstant (x, 1.0f, x, n);
            break;

        case squareWave:
            if (tables != nullptr)
            {
                float* later = shiftedPhase.data();
                float* laterSaw = shiftedSaw.data();
                std::int32_t row = 0;
                const auto* rows = chooseRows (frequency, n, row);
                // The shifted phase must be taken before x is overwritten by its own saw reading;
                // two band-limited saws half a cycle apart differ by a square wave, their ramps
                // cancelling.
                halfCycleLater (x, later, n);
                readHarmonicTable (tables->saw(), later, rows, row, laterSaw, count);
                readHarmonicTable (tables->saw(), x, rows, row, x, count);
                vec::subtract (laterSaw, x, x, n);
                break;
            }
            signAroundLevel (x, 0.5f, 1.0f, x, static_cast<std::uint32_t> (n));
            break;

        case noiseWave:
            // Noise replaces the phase in x and advances the noise state by n samples.
            noise.process (x, count);
            break;

        case fallingSawWave:
            // Falling saw 1 - 2p: phase 0 gives 1 and 0.5 gives 0; this wave has no table form
            // even when tables exist.
            vec::multiplyConstant (x, -2.0f, x, n);
            vec::addConstant (x, 1.0f, x, n);
            break;

        default:
            break;
    }
}

//==============================================================================
MultitimbralOscillator::MultitimbralOscillator (std::vector<OscillatorEntry> oscillatorEntries, bool bandLimited)
    : OscillatorGroup (std::move (oscillatorEntries), bandLimited)
{
}

void MultitimbralOscillator::advance (std::uint64_t numSamples, std::uint64_t channel, const MultitimbralOscillatorParameters& parameters)
{
    const auto count = std::min (numSamples, maxBlockSamples);
    // Nothing to skip when the caller supplies the phase.
    if (count == 0 || parameters.phaseIsInput)
        return;
    // Phase modulation and shaping move only the rendered samples, never the phase carried on.
    phasor.skip (count, channel, parameters.frequency);
}

void MultitimbralOscillator::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                                      const MultitimbralOscillatorParameters& parameters)
{
    const auto count = std::min (numSamples, maxBlockSamples);
    const auto n = toVectorLength (count);
    if (buffer == nullptr || n <= 0)
        return;

    float* shared = phase.data();
    // The group's one phase is kept in its own buffer, since each member renders over its input in
    // place.
    if (parameters.phaseIsInput)
        vec::copy (buffer, shared, n);
    else
        phasor.process (shared, count, channel, { parameters.channelPhaseInputs, nullptr, nullptr, nullptr, parameters.frequency });

    // An empty group still advances the phasor before giving silence.
    if (oscillators.empty())
    {
        vec::zero (buffer, n);
        return;
    }

    // A position that holds still over the block (the usual case) is worked out for one
    // sample, by the same steps, and gives each oscillator one weight.
    const bool steady = parameters.position.buffer == nullptr || vec::isConstant (parameters.position.buffer, n);
    const vec::Length m = steady ? 1 : n;
    float* pos = position.data();
    if (parameters.position.buffer != nullptr)
        vec::copy (parameters.position.buffer, pos, m);
    else
        vec::fill (parameters.position.value, pos, m);

    const auto groupSize = static_cast<float> (oscillators.size());
    ParameterInput shape = parameters.shape;
    if (shapeFromPosition)
    {
        // The top 1 / (N + 1) of the range moves the shape from 0.5 to 0.975;
        // below it the positions stretch over the whole morph.
        const float morphEnd = groupSize / (groupSize + 1.0f);
        float* s = shapeValues.data();
        vec::clamp (pos, morphEnd, 1.0f, s, m);
        vec::subtractConstant (s, morphEnd, s, m);
        // Example with 3 members: morphEnd is 0.75, so position 0.875 gives shape 0.5 + 0.125 *
        // 1.9 = 0.7375, position 1 gives 0.975, and positions up to 0.75 give 0.5.
        vec::multiplyConstant (s, 0.95f * 0.5f / (1.0f - morphEnd), s, m);
        vec::addConstant (s, 0.5f, s, m);
        // Members read the shape per sample, so a steady value is spread over the whole block.
        if (steady)
            vec::fill (s[0], s, n);
        shape = ParameterInput::fromBuffer (s);
        // Rescales so morphEnd maps to 1: with 3 members, 0.375 becomes 0.5, and anything above
        // 0.75 is clamped to 1 next.
        vec::multiplyConstant (pos, 1.0f / morphEnd, pos, m);
    }
    vec::clamp (pos, 0.0f, 1.0f, pos, m);

    // Members get phaseIsInput, so each renders from the phase copied into its buffer and runs no
    // phasor of its own.
    const OscillatorParameters inner { parameters.frequency, shape, parameters.channelPhaseInputs, true };
    float* out = voice.data();
    float* w = weight.data();

    const auto last = static_cast<int> (oscillators.size()) - 1;
    if (last == 0)
    {
        vec::copy (shared, out, n);
        oscillators[0]->process (out, count, channel, inner);
        vec::copy (out, buffer, n);
        return;
    }

    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (pos, m, low, high);
    const float span = static_cast<float> (last);
    const int first = std::max (0, static_cast<int> (std::floor (span * low)));
    // Only members within one step of the position range run: with 4 members (span 3), position
    // 0.5 gives 1.5 and members 1 and 2.
    const int lastUsed = std::min (last, std::max (0, static_cast<int> (std::ceil (span * high))));

    // A triangle over the position: 1 at u / L, 0 one step either side.
    const auto weigh = [&] (int u)
    {
        const float centre = static_cast<float> (u) / span;
        const float before = static_cast<float> (u - 1) / span;
        for (std::int64_t i = 0; i < m; ++i)
        {
            // Example, span 3 and position 0.5: member 1 gets min(0.5, 1) = 0.5 and member 2 gets
            // min(1, 0.5) = 0.5, so the neighbouring weights sum to 1.
            const float falling = 1.0f - std::clamp ((pos[i] - centre) * span, 0.0f, 1.0f);
            const float rising = std::clamp ((pos[i] - before) * span, 0.0f, 1.0f);
            w[i] = std::min (falling, rising);
        }
    };

    if (steady && first == lastUsed)
    {
        weigh (first);
        // Position 0 gives member 0 a weight of exactly 1; a weight short of 1 goes on to the mix
        // below.
        if (w[0] == 1.0f)
        {
            // A position on one member (the usual case): that member alone, at full weight.
            vec::copy (shared, buffer, n);
            oscillators[static_cast<std::size_t> (first)]->process (buffer, count, channel, inner);
            return;
        }
    }

    vec::zero (buffer, n);
    for (int u = first; u <= lastUsed; ++u)
    {
        weigh (u);
        // Each member starts from the same phase, copied again because the previous member
        // overwrote out.
        vec::copy (shared, out, n);
        oscillators[static_cast<std::size_t> (u)]->process (out, count, channel, inner);
        // A steady position scales each member by one weight; otherwise multiplyAdd takes the
        // per-sample weights.
        if (steady)
            vec::multiplyConstantAdd (out, w[0], buffer, buffer, n);
        else
            multiplyAdd (out, w, buffer, buffer, count);
    }
}
} // namespace kestrun::TarvenDSP
