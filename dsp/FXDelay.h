#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/DelayLine.h"
#include "dsp/DryWet.h"
#include "dsp/ProcessBlock.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrun
{
/** Inputs of FXDelay in the user units of the instrument's parameters. */
struct FXDelayParameters
{
    ParameterInput feedback;  ///< gain 0..1 of each repeat, per sample
    ParameterInput mix;       ///< percent, per sample
    ParameterInput syncTime;  ///< whole notes (tempo sync on), per sample
    ParameterInput freeTime;  ///< ms (tempo sync off), per sample
    ParameterInput lowPass;   ///< Hz of the loop's low-pass, first sample of the block
    ParameterInput highPass;  ///< Hz of the loop's high-pass, first sample of the block
    ParameterInput stereo;    ///< ping-pong width 0..1, per sample
};

/**
    The feedback echo of the global effects chain, one channel per call.

    The loop runs in chunks of 64 samples: each chunk reads the line at the
    chunk's own delay times, builds the loop signal from the input and the
    feedback, filters it (high-pass, then low-pass, both designed once per
    block) and writes it back. The echo of an input arrives D + 65 samples
    later for a delay of D samples (D from 64 to the line's length - 67), and
    every echo, the first included, has passed both filters. Above full scale
    the loop is bent smoothly towards +3.5 dBFS, so that a steady input at 100 %
    feedback piles up to a fixed level instead of growing without end.

    Ping-pong alternates the echoes between the line and a partner line;
    channel 0 hears the line's echoes at weight (stereo + 1) / 2 and the
    partner's at the rest, every other channel the other way round.

    The switches and the tempo may be written from any thread; process() reads
    each of them once.
*/
class FXDelay : public MultiChannelProcessBlock<FXDelayParameters>
{
public:
    static constexpr float maximumDelayMs = 2100.0f;
    static constexpr int delayStateIndex = 90;
    static constexpr int delayPingPongIndex = 91;
    static constexpr int delaySyncModeIndex = 92;

    FXDelay();

    /** Prepares both lines, the filters and the mixer (overlapping law, no curve). */
    void prepare (int channels, double newSampleRate) override;
    /** Silences both lines and clears the loop filters' memory. */
    void reset() override;
    /** In place. Switched off, the audio stays dry and the first such call resets;
        a delay switched off and on again between two calls starts silent too. */
    void process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, const FXDelayParameters& parameters) override;

    /** Host tempo in bpm, for the synchronised delay time. Any thread. */
    void setTempo (double bpm) noexcept { tempo.store (static_cast<float> (bpm), std::memory_order_relaxed); }

    /** DelayState (90), DelayPingPong (91), DelaySyncMode (92): each on exactly when
        the value rounds to 1; other indices are ignored. Any thread. */
    void parameterValueChanged (int index, float value) noexcept;

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    bool isPingPong() const noexcept { return pingPong.load (std::memory_order_relaxed); }
    bool isTempoSynced() const noexcept { return tempoSync.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled { true };
    bool wasEnabled = false;
    /** Raised whenever DelayState switches off; process() resets when it moved. */
    std::atomic<std::uint32_t> switchedOff { 0 };
    std::uint32_t seenSwitchedOff = 0;
    DelayLine line, partnerLine;
    TarvenDSP::DryWet dryWet;
    BiquadFilter lowPass, highPass;
    std::atomic<bool> pingPong { true };
    std::atomic<bool> tempoSync { true };
    std::atomic<float> tempo { 120.0f };

    using Chunk = std::array<float, DelayLine::chunkSamples>;
    Chunk seconds {}, delayed {}, partnerDelayed {}, loop {}, wet {}, mixPercent {};
};
} // namespace kestrun
