#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/Noise.h"
#include "dsp/PhaseCurver.h"
#include "dsp/Phasor.h"
#include "dsp/ProcessBlock.h"
#include "dsp/Waveshaper.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun::TarvenDSP
{
/**
    One-cycle tables of the classic waveforms with a limited number of
    harmonics, for alias-free playback. Row k (0..734) of each table holds 1024
    samples of one cycle of the sum of the first k harmonics, scaled so that its
    largest absolute sample is exactly 1; row 0 is silence.
      saw:      sum over n = 1..k of sin (n x) / n, a ramp falling from +1 to -1
      triangle: sum over odd n <= k of (-1)^((n - 1) / 2) sin (n x) / n^2,
                0 at x = 0 and rising; rows 2m - 1 and 2m are equal
    with x = 2 pi i / 1024. Rows follow each other in one array; reads that run
    past the end of a row reach the start of the next one, and past the last row
    two guard samples continue the last row's cycle.

    Built once per process on first use (from an oscillator's constructor, never
    on the audio thread) and shared read-only by every oscillator.
*/
class HarmonicTables
{
public:
    static constexpr int numRows = 735;
    static constexpr int rowLength = 1024;
    static constexpr int lastRow = numRows - 1;
    /** Samples after the last row that carry its cycle on (its samples 0 and 1). */
    static constexpr std::uint64_t guardSamples = 2;
    static constexpr std::uint64_t size = static_cast<std::uint64_t> (numRows) * rowLength + guardSamples;

    /** The shared tables; the first call builds them (a few milliseconds, thread-safe). */
    static const HarmonicTables& get();

    const float* saw() const noexcept { return sawTable.get(); }
    const float* triangle() const noexcept { return triangleTable.get(); }

    /**
        The row that plays a frequency without partials above the ceiling (the
        oscillator's Nyquist frequency): with h = trunc (ceiling / |f|), the even
        row 2 floor (h / 2), at most 734. So at 22050 Hz, 30 Hz and below (and
        0 Hz) use row 734, 11025 Hz row 2; from half the ceiling to the ceiling
        (h = 1) the one-harmonic row plays a sine, and above it (and for NaN)
        row 0 is silence.
    */
    static int rowForFrequency (float frequency, float ceiling = 22050.0f) noexcept;

    /** row * rowLength of rowForFrequency for each frequency. */
    static void rowStartsForFrequencies (const float* frequencies, std::int32_t* rowStarts, std::uint64_t numSamples,
                                         float ceiling = 22050.0f) noexcept;

    HarmonicTables (const HarmonicTables&) = delete;
    HarmonicTables& operator= (const HarmonicTables&) = delete;

private:
    HarmonicTables();

    std::unique_ptr<float[]> sawTable, triangleTable;
};

/**
    Reads a harmonic table: out[i] = the row's samples at 1 + 1024 * phase[i],
    linearly interpolated (in double). rowStarts[i] is row * 1024 of that
    sample's row (row 0..734, see HarmonicTables::rowStartsForFrequencies), or
    rowStarts is null and constantRowStart serves every sample.

    The read starts one sample into the row and, over the last 2/1024 of the
    cycle, interpolates into the first two samples of the following row. The
    whole and fractional parts of the position come from the phase alone, so
    the position is exact in every row (a single float index into the whole
    table would keep only 1/16 of a sample in the upper rows). Phases outside
    [0, 1) are held at the ends of the cycle. out may be phase.
*/
void readHarmonicTable (const float* table, const float* phase, const std::int32_t* rowStarts,
                        std::int32_t constantRowStart, float* out, std::uint64_t numSamples) noexcept;

struct OscillatorParameters
{
    ParameterInput frequency; ///< Hz: drives the phase and picks the band-limited table row
    ParameterInput shape;     ///< phase-warp amount for the curver (0..1, 0.5 neutral) or the shaper
    const float* const* channelPhaseInputs = nullptr;
    /** The buffer already holds the phase in cycles: the oscillator's own phasor does not run. */
    bool phaseIsInput = false;
};

/**
    One of seven fixed waveforms from a phase, optionally band-limited by the
    harmonic tables and optionally with the phase bent first.

    Waveforms (p = phase after offset and warp, 0 <= p < 1):
      0 cos (2 pi p)      1 sin (2 pi p)
      2 triangle 1 - 4 min (p, 1 - p) (+1 at p = 0);  band-limited: triangle table (0 at p = 0, rising)
      3 rising saw 2p - 1;                            band-limited: saw table (falling)
      4 square, -1 below p = 0.5, +1 above;           band-limited: saw (p + 0.5) - saw (p)
      5 white noise (the phase is ignored)            6 falling saw 1 - 2p
    Kinds: 0 plain phase, 1 PhaseCurver with the shape input, 2 the sigmoid
    Waveshaper with the shape input as its amount.
*/
class Oscillator final : public MultiChannelProcessBlock<OscillatorParameters>
{
public:
    enum Waveform : int
    {
        cosineWave = 0,
        sineWave,
        triangleWave,
        sawWave,
        squareWave,
        noiseWave,
        fallingSawWave,
        numWaveforms
    };

    enum Kind : int
    {
        plainPhase = 0,
        curvedPhase,
        shapedPhase
    };

    using PhaseOffsets = std::array<float, numWaveforms>;
    /** Phase added before each waveform: the square starts a quarter cycle in. */
    static constexpr PhaseOffsets defaultPhaseOffsets { 0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f };

    /** Builds the harmonic tables on first use when bandLimited is set (not for the audio thread). */
    Oscillator (int waveformIndex, int phaseKind, bool useBandLimitedTables);

    void prepare (int channels, double newSampleRate) override;
    /** Returns the phases to 0; the noise sequence carries on. */
    void reset() override;

    /**
        Writes the waveform into buffer[0..numSamples), numSamples at most
        maxBlockSamples (longer calls are cut to it). With phaseIsInput set the
        buffer holds the phase on entry; otherwise this channel's phasor runs at
        the record's frequency with its channelPhaseInputs. Allocates nothing.
    */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const OscillatorParameters& parameters) override;

    int getKind() const noexcept { return kind; }
    bool isBandLimited() const noexcept { return tables != nullptr; }
    Phasor& getPhasor() noexcept { return phasor; }
    Noise& getNoise() noexcept { return noise; }

    /** 0..6; an owner may rewrite it from any thread, and each call reads it once.
        Other values give silence. */
    std::atomic<int> waveform;
    /** Owners replace these between blocks (the voice and the LFOs use their own sets). */
    PhaseOffsets phaseOffsets = defaultPhaseOffsets;

private:
    void renderWaveform (int wave, float* buffer, std::int64_t n, const ParameterInput& frequency) noexcept;
    /** Row starts for this call: per sample in rowStarts (returned), or null with constantRowStart set. */
    const std::int32_t* chooseRows (const ParameterInput& frequency, std::int64_t n, std::int32_t& constantRowStart) noexcept;
    /** The band-limited tables keep their partials below this (half the sample rate). */
    float nyquist() const noexcept { return static_cast<float> (sampleRate * 0.5); }

    const int kind;
    const HarmonicTables* tables = nullptr;
    Phasor phasor;
    std::unique_ptr<PhaseCurver> curver;
    std::unique_ptr<Waveshaper> shaper;
    Noise noise;
    SampleBuffer shiftedPhase, shiftedSaw;
    std::unique_ptr<std::int32_t[]> rowStarts;
};

struct MultitimbralOscillatorParameters
{
    ParameterInput frequency;
    ParameterInput shape;
    const float* const* channelPhaseInputs = nullptr;
    bool phaseIsInput = false;
    ParameterInput position; ///< buffer only, 0..1 across the oscillators (the constant is used without a buffer)
};
} // namespace kestrun::TarvenDSP

namespace kestrun
{
/** One member of an oscillator group. */
struct OscillatorEntry
{
    int waveform = 0;
    int kind = 0;
};

/**
    A list of oscillators that share one phasor: the base of the multitimbral
    oscillator. The oscillators keep no phase of their own; the group's phasor
    carries each channel's phase.
*/
template <typename Parameters>
class OscillatorGroup : public MultiChannelProcessBlock<Parameters>
{
public:
    using Entry = OscillatorEntry;

    OscillatorGroup (std::vector<OscillatorEntry> oscillatorEntries, bool bandLimited)
        : entries (std::move (oscillatorEntries))
    {
        oscillators.reserve (entries.size());
        for (const auto& entry : entries)
            oscillators.push_back (std::make_unique<TarvenDSP::Oscillator> (entry.waveform, entry.kind, bandLimited));
    }

    void prepare (int channels, double newSampleRate) override
    {
        ProcessBlock::prepare (channels, newSampleRate);
        phasor.prepare (channels, newSampleRate);
        for (auto& oscillator : oscillators)
            oscillator->prepare (channels, newSampleRate);
    }

    void reset() override
    {
        phasor.reset();
        for (auto& oscillator : oscillators)
            oscillator->reset();
    }

    /** Gives every member the same phase offsets (call between blocks). */
    void setPhaseOffsets (const TarvenDSP::Oscillator::PhaseOffsets& offsets) noexcept
    {
        for (auto& oscillator : oscillators)
            oscillator->phaseOffsets = offsets;
    }

    std::size_t getNumOscillators() const noexcept { return oscillators.size(); }
    TarvenDSP::Oscillator& getOscillator (std::size_t index) noexcept { return *oscillators[index]; }
    const std::vector<OscillatorEntry>& getEntries() const noexcept { return entries; }
    Phasor& getPhasor() noexcept { return phasor; }

protected:
    std::vector<OscillatorEntry> entries;
    std::vector<std::unique_ptr<TarvenDSP::Oscillator>> oscillators;
    Phasor phasor;
};
} // namespace kestrun

namespace kestrun::TarvenDSP
{
/**
    Several oscillators on one shared phase, cross-faded by a position input:
    with L = count - 1, oscillator u has full weight at position u / L and
    fades out linearly towards u +- 1 / L, so at most two play at once.

    With shapeFromPosition set, the top 1 / (count + 1) of the position range
    holds the last oscillator and moves every oscillator's shape input from 0.5
    to 0.975 instead; the rest of the range morphs as before.
*/
class MultitimbralOscillator final : public OscillatorGroup<MultitimbralOscillatorParameters>
{
public:
    MultitimbralOscillator (std::vector<OscillatorEntry> oscillatorEntries, bool bandLimited);

    /** Writes the morphed waveform of this channel into buffer[0..numSamples),
        numSamples at most maxBlockSamples. The shared phasor runs at the
        record's frequency with its channelPhaseInputs, unless phaseIsInput is
        set: then the buffer holds the shared phase on entry. Allocates nothing. */
    /** Moves the channel's phase on as process() would, without rendering: the waveforms
        keep no state of their own, so the next process() continues exactly in step. */
    void advance (std::uint64_t numSamples, std::uint64_t channel, const MultitimbralOscillatorParameters& parameters);

    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const MultitimbralOscillatorParameters& parameters) override;

    bool shapeFromPosition = false;

private:
    SampleBuffer phase, position, shapeValues, weight, voice;
};
} // namespace kestrun::TarvenDSP
