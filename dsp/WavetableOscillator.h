#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/Phasor.h"
#include "dsp/ProcessBlock.h"
#include "dsp/WavetableData.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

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

    /**
        Renders channels firstChannel to firstChannel + channelCount - 1 (the unison voices of one
        oscillator), each at its own frequency (a buffer, or a constant for the whole call) into its
        output, with the position, fold and phase modulation of parameters (whose frequency is
        ignored): the same as process() per channel, with the frame mix worked out once for all.
    */
    void processChannels (float* const* outs, const ParameterInput* frequencies, std::uint64_t firstChannel, int channelCount,
                          std::uint64_t numSamples, const WavetableOscillatorParameters& parameters);

    /** Audio thread, between blocks: the table to play from now on; null is silence. */
    void setTable (const WavetableData* newTable) noexcept { table = newTable; }
    const WavetableData* getTable() const noexcept { return table; }

private:
    /** Harmonics at or below this fraction of the sample rate play in full at every pitch. */
    static constexpr double completeLimit = 0.32;

    /** The frames a block reads: one, two neighbours (weights in firstWeight and weight), or a span. */
    struct FrameMix
    {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        bool valid = false;
    };
    FrameMix mixFrames (const float* position, std::uint64_t count) noexcept;
    void frameWeight (std::uint64_t k, vec::Length n, float* out) const noexcept;
    /** One channel of a chunk; curve is the chunk's fold, or null when it is 0 throughout. */
    void renderChannel (float* out, std::uint64_t count, std::uint64_t channel, const ParameterInput& frequency,
                        const WavetableOscillatorParameters& parameters, std::uint64_t offset, const float* curve,
                        const FrameMix& mix);

    /** Per level: its aliasing limit (top, Hz) and where its fade into the next level starts (bottom);
        the level's weight is clamp ((top - |f|) × scale, 0, 1). */
    struct Fade
    {
        float top = 0.0f;
        float bottom = 0.0f;
        float scale = 0.0f;

        /** Falls as the frequency rises, so a block whose highest frequency weighs 1 weighs 1 throughout. */
        float weight (float frequency) const noexcept
        {
            return std::min (1.0f, std::max (0.0f, (top - frequency) * scale));
        }
    };
    std::array<Fade, WavetableData::levelCount> fades {};
    void prepareLevels() noexcept;
    int levelFor (float frequency) const noexcept;

    /** The band-limited levels of a block: one level alone or fading by one weight, one level fading
        by a weight per sample (levelWeight), or a level and weight per sample (levelIndex, levelWeight). */
    struct Levels
    {
        int level = 0;
        /** The level's weight against the next when it is the same for every sample. */
        float weight = 1.0f;
        bool fading = false;
        bool perSample = false;
    };
    Levels chooseLevels (const ParameterInput& frequency, std::uint64_t count) noexcept;

    /** Per channel: the levels last chosen for a constant frequency, and that frequency. A steady
        pitch chooses them once rather than every block. */
    struct SteadyLevels
    {
        float frequency = std::numeric_limits<float>::quiet_NaN(); // equals no frequency
        Levels levels;
    };
    std::vector<SteadyLevels> steadyLevels;

#if defined(__SSE2__)
    /** readFrames' one-level path four samples at a time; returns how many samples it wrote. */
    std::uint64_t readFramesFourAtATime (const float* a, const float* b, const float* poorA, const float* poorB, bool fade, float w,
                                         const float* firstWeights, const float* secondWeights, float* out,
                                         std::uint64_t count) const noexcept;
#endif

    /** Linear interpolation at the phase in one frame, or in two frames mixed by their weights. */
    void readFrames (const Levels& levels, std::uint64_t first, std::uint64_t second, const float* firstWeights,
                     const float* secondWeights, float* out, std::uint64_t count) noexcept;

    Phasor phasor;
    const WavetableData* table = nullptr;
    SampleBuffer phase, framePosition, lookup, firstWeight, weight, levelIndex, levelWeight;
};
} // namespace kestrun
