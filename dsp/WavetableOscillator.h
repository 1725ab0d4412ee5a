#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/Phasor.h"
#include "dsp/ProcessBlock.h"
#include "dsp/WavetableData.h"

#include <cstdint>

namespace kestrun
{
/** Every entry is read from its buffer when that is not null; value and useBuffer are ignored. */
struct WavetableOscillatorParameters
{
    ParameterInput frequency; ///< Hz, per sample; no buffer holds the phase still
    ParameterInput position;  ///< frame position 0..1 across the table, per sample; no buffer reads frame 0
    ParameterInput fold;      ///< phase-warp amount per sample; no buffer leaves the phase straight
    /** Per-channel phase modulation in cycles (FM); the array and each entry may be null. */
    const float* const* channelPhaseInputs = nullptr;
};

/**
    Plays a wavetable: a per-channel phase from a Phasor (bent by the fold
    amount and offset by the channel's phase modulation) reads the frames with
    linear interpolation between neighbouring samples, and neighbouring frames
    are cross-faded linearly by the fractional frame position. Only the frames
    that the block's positions reach are read.

    It reads the table's band-limited levels (WavetableData): per sample the
    richest level whose harmonics all stay below Nyquist at that sample's
    frequency, faded into the next level as the frequency nears that level's
    limit, so that a glide or a vibrato never steps and
    nothing aliases. The fold and FM add harmonics of their own, which are not
    band-limited.

    The oscillator does not own its table: the voice hands it the table of its
    slot with setTable() at the start of every block (WavetableSlotTable keeps
    that table alive for the block). Without a table the output is silent, but
    the phase still runs so that the waveform is in step when a table arrives.
*/
class WavetableOscillator final : public MultiChannelProcessBlock<WavetableOscillatorParameters>
{
public:
    WavetableOscillator();

    /** Stores both and sizes the phasor's per-channel phases. Not for the audio thread. */
    void prepare (int channels, double newSampleRate) override;

    /** Every channel's phase returns to 0. */
    void reset() override;

    /** Writes numSamples samples of the channel into buffer (-1..1 for a table in that
        range); a channel beyond the prepared count is silent. Audio thread: allocates nothing. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                  const WavetableOscillatorParameters& parameters) override;

    /** Audio thread, between blocks: the table to play from now on; null is silence. */
    void setTable (const WavetableData* newTable) noexcept { table = newTable; }
    const WavetableData* getTable() const noexcept { return table; }

private:
    /** Harmonics at or below this fraction of the sample rate play in full at every pitch. */
    static constexpr double completeLimit = 0.32;

    void processChunk (float* out, std::uint64_t n, std::uint64_t channel, const WavetableOscillatorParameters& parameters,
                       std::uint64_t offset);

    /** Per sample, the band-limited level to read (as a float) and its weight against the next, poorer
        level. Returns true when every sample reads the first sample's level alone. */
    bool chooseLevels (const float* frequency, std::uint64_t count, float* levels, float* weights) const noexcept;

    /** Linear interpolation in one frame. */
    static void readFrame (const float* frame, const float* phase, float* out, std::uint64_t count) noexcept;
    /** Linear interpolation in frame k, per sample in its level, faded into the next level by its weight. */
    static void readFrame (const WavetableData& table, std::uint64_t k, const float* levels, const float* weights,
                           const float* phase, float* out, std::uint64_t count) noexcept;

    Phasor phasor;
    const WavetableData* table = nullptr;
    SampleBuffer phase, framePosition, lookup, weight, levelIndex, levelWeight;
};
} // namespace kestrun
