#pragma once

#include "dsp/ProcessBlock.h"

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
*/
void designBiquad (BiquadCoefficients& c, float frequency, float resonanceDb, float gainDb, int type) noexcept;

/** Frequency (Hz), resonance (dB) and gain (dB). */
struct BiquadFilterParameters
{
    ParameterInput frequency;
    ParameterInput resonance;
    ParameterInput gain;
};

/**
    One or more identical sections in series per channel, in place. The design
    is redone whenever an input or the type changes, at most once per chunk of
    maximumBlockSize samples when frequency and resonance are both sample
    buffers (once per call otherwise); the filter memory carries across every
    coefficient change. reset() keeps the memory (the engine relies on filters
    running on across notes); prepare() clears it.
*/
class BiquadFilter final : public MultiChannelProcessBlock<BiquadFilterParameters>
{
public:
    BiquadFilter (int filterType, int stageCount);

    void prepare (int channels, double newSampleRate) override;
    void reset() override {}
    /** Channels that prepare() did not create are left untouched. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const BiquadFilterParameters& parameters) override;

    /** Clears the memory of every section. */
    void clearMemory() noexcept;

    const BiquadCoefficients& getCoefficients() const noexcept { return coefficients; }

    /** The type may be rewritten from another thread; it is read once per chunk. */
    std::atomic<int> type;
    /** Sections run in series, at most the number given to the constructor. */
    int numStages;

private:
    struct Memory
    {
        double z1 = 0.0, z2 = 0.0;
    };

    int allocatedStages;
    std::vector<Memory> states; // channel + stage * numChannels
    float lastFrequency = 0.0f, lastResonance = 0.0f, lastGain = 0.0f;
    bool dirty = false;
    int lastType = 0;
    BiquadCoefficients coefficients;
};
} // namespace kestrun
