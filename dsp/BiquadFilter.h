#pragma once

#include "dsp/ProcessBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kestrun
{
/** One second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
struct BiquadCoefficients
{
    float sampleRate = 44100.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
};

/** Filter type codes. */
enum BiquadType : int
{
    lowPassFilter = 0,
    highPassFilter = 1,
    bandPassFilter = 2,
    notchFilter = 3,
    peakFilter = 4,
    lowShelfFilter = 5,
    highShelfFilter = 6,
    allPassFilter = 7
};

/**
    Designs one section from a frequency (Hz), a resonance (dB: Q = 10^(dB/20))
    and a gain (dB; the shelves take theirs from the resonance input) at
    c.sampleRate. A type outside 0..7 leaves c unchanged. The editor's response
    displays call this too.

    The frequency is held between designFrequencyFloor and designFrequencyCeiling
    times the sample rate (NaN at the floor): at or above Nyquist the design would
    have poles outside the unit circle and the filter would run away. Resonance and
    gain are held within +-designLevelLimit dB (NaN as 0 dB).
*/
void designBiquad (BiquadCoefficients& c, float frequency, float resonanceDb, float gainDb, int type) noexcept;

/** The design range of the frequency, as fractions of the sample rate. */
inline constexpr float designFrequencyFloor = 1.0e-5f;
inline constexpr float designFrequencyCeiling = 0.49f;
/** The design range of the resonance and the gain, in dB either way. */
inline constexpr float designLevelLimit = 48.0f;

/** Frequency (Hz), resonance (dB) and gain (dB). */
struct BiquadFilterParameters
{
    ParameterInput frequency;
    ParameterInput resonance;
    ParameterInput gain;
};

/**
    One or more identical sections in series per channel, in place.

    The design is redone whenever an input or the type changes, at most once per
    chunk of maximumBlockSize samples when frequency and resonance are both
    sample buffers (once per call, from the values at its first sample,
    otherwise). The chunks lie on a fixed grid of each channel's own sample
    count, not of the calls: a call that starts inside a chunk goes on with the
    values taken at that chunk's start, so the output does not depend on how a
    signal is cut into calls. restartGrid() puts a channel at a grid point.

    Each section runs as a trapezoidal state-variable structure that computes the
    designed H(z): its two integrator gains and its damping follow from a1 and
    a2, the mix of its input, band and low outputs from b0, b1 and b2. A direct
    form's memory means something different to every set of coefficients, so a
    resonant one swept fast pumps itself up without bound; this memory is the
    two integrators' contents, and no change of coefficients can add to their
    energy. Swept as fast as the grid allows, a section stays about as loud as
    it can be standing still.

    The filter memory carries across every coefficient change. reset() keeps it
    (the engine relies on filters running on across notes) apart from memory
    that has gone non-finite, which reset() and every call clear: one bad
    number never sticks. prepare() clears it all.
*/
class BiquadFilter final : public MultiChannelProcessBlock<BiquadFilterParameters>
{
public:
    BiquadFilter (int filterType, int stageCount);

    void prepare (int channels, double newSampleRate) override;
    /** Clears only memory that holds a non-finite value. */
    void reset() override;
    /** Channels that prepare() did not create are left untouched. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const BiquadFilterParameters& parameters) override;

    /**
        Two channels through the same inputs, as two process() calls would filter them and
        to the bit: where both channels stand at the same place on their grids they run side
        by side in the lanes of one register.
    */
    void processPair (float* first, float* second, std::uint64_t numSamples, std::uint64_t firstChannel,
                      std::uint64_t secondChannel, const BiquadFilterParameters& parameters) noexcept;

    /** Clears the memory of every section. */
    void clearMemory() noexcept;
    /** Clears the memory of one channel's sections. */
    void clearMemory (std::uint64_t channel) noexcept;

    /**
        Sets one channel's memory to where a constant input would have brought it
        with the design of the given inputs (read at their first sample): the
        output then starts at the filter's steady value instead of moving
        towards it. Also puts the channel at a grid point.
    */
    void settle (std::uint64_t channel, float input, const BiquadFilterParameters& parameters) noexcept;

    /** The next sample of a channel starts a new chunk (a design from its inputs there). */
    void restartGrid (std::uint64_t channel) noexcept;

    /** Everything one channel carries from call to call: its sections' memory and its place on the grid. */
    struct ChannelState
    {
        static constexpr int maxStages = 4;
        std::array<double, 2 * maxStages> memory {};
        float frequency = 0.0f, resonance = 0.0f, gain = 0.0f;
        std::uint64_t position = 0;
        bool valid = false; // false for a channel prepare() did not create, or more sections than kept here

        /** The same to the bit: the channel would give the same output for the same input. */
        bool operator== (const ChannelState& other) const noexcept;
    };
    ChannelState getChannelState (std::uint64_t channel) const noexcept;
    /** Does nothing unless the state is valid and the channel exists. */
    void setChannelState (std::uint64_t channel, const ChannelState& state) noexcept;

    const BiquadCoefficients& getCoefficients() const noexcept { return coefficients; }

    /** The type may be rewritten from another thread; it is read once per chunk. */
    std::atomic<int> type;
    /** Sections run in series, at most the number given to the constructor. */
    int numStages;

private:
    struct Memory
    {
        double band = 0.0, low = 0.0; // the integrators' contents
    };

    /**
        The designed section as the state-variable structure runs it, one sample as one step
        of its two integrators: with v = in - low, band' = f band + g2 v, low' = low + g2 band
        + h2 v and out = mb band + ml low + mi in. Silent until a design.
    */
    struct Realisation
    {
        double f = 0.0, g2 = 0.0, h2 = 0.0;
        double mb = 0.0, ml = 0.0, mi = 0.0;
    };
    static Realisation realise (const BiquadCoefficients& c) noexcept;
    /** Stores a section's integrators after a chunk; contents gone non-finite start again from silence. */
    static void keep (Memory& memory, double band, double low) noexcept;

    /** The inputs a chunk is designed from, and where the channel stands in its chunk. */
    struct ChannelGrid
    {
        float frequency = 0.0f, resonance = 0.0f, gain = 0.0f;
        std::uint64_t position = 0; // samples into the current chunk; 0 at a grid point
    };

    /** Takes a block along the channel's coefficient grid: inputs are read at each grid point only, so
        the sound does not depend on how the host cuts its blocks. run (offset, length) filters a piece. */
    template <typename Run>
    void walkGrid (ChannelGrid& grid, std::uint64_t numSamples, const BiquadFilterParameters& p, Run&& run) noexcept;

    /** Designs again when the inputs or the type differ from the last design. */
    void designFor (float frequency, float resonance, float gain) noexcept;
    void runSections (float* x, std::uint64_t length, std::uint64_t channel, int stages) noexcept;
    void runSectionsPair (float* x, float* y, std::uint64_t length, std::uint64_t xChannel, std::uint64_t yChannel,
                          int stages) noexcept;

    int allocatedStages;
    std::vector<Memory> states; // channel + stage * numChannels
    std::vector<ChannelGrid> grids;
    float lastFrequency = 0.0f, lastResonance = 0.0f, lastGain = 0.0f;
    bool dirty = false;
    int lastType = 0;
    BiquadCoefficients coefficients;
    Realisation section;
};
} // namespace kestrun
