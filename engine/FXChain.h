#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/Dynamics.h"
#include "dsp/FXDelay.h"
#include "dsp/Reverb.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrun
{
class ParameterBufferList;

/**
    The global effects after the voices: the three-band compressor, the delay
    and the reverb, each only while it is switched on. Their parameters are
    read as the global parameters' buffers (modulated by the display voice).
*/
class FXChain
{
public:
    explicit FXChain (ParameterBufferList& buffers);

    void prepare (int channels, double sampleRate);
    /** Audio thread: clears every effect's running state (tails stop). */
    void reset();
    void setTempo (double bpm) noexcept;
    /** Any thread: the effects' switches. */
    void parameterValueChanged (int index, float value) noexcept;
    /** Processes the first numChannels entries of channels in place (n samples each). */
    void process (float* const* channels, std::uint64_t numSamples);

    MultibandCompressorLegacy& getCompressor() noexcept { return *compressor; }
    const FXDelay& getDelay() const noexcept { return *delay; }
    const SimpleReverb& getReverb() const noexcept { return *reverb; }
    bool isCompressorEnabled() const noexcept { return compressorEnabled.load (std::memory_order_relaxed); }
    /** Whether the delay or the reverb sleeps through silence (see Sleep). */
    bool isDelayAsleep() const noexcept { return delaySleep.isAsleep(); }
    bool isReverbAsleep() const noexcept { return reverbSleep.isAsleep(); }

private:
    ParameterInput input (int index) const;

    ParameterBufferList& parameterBuffers;
    std::unique_ptr<MultibandCompressorLegacy> compressor;
    int channelCount = 2;
    std::unique_ptr<FXDelay> delay;
    std::unique_ptr<SimpleReverb> reverb;
    std::atomic<bool> compressorEnabled { false };
    SampleBuffer monoRight;

    /**
        Lets an effect stop working while it has nothing to play: once its input
        and its output have stayed below the silence level for longer than the
        effect remembers (its longest delay), its output would stay below that
        level too, so it is cleared and skipped until the next sound arrives.
    */
    struct Sleep
    {
        /** -140 dB: far below anything audible, above a float's rounding noise around silence. */
        static constexpr float silence = 1.0e-7f;

        void prepare (double sampleRate, float memoryMs) noexcept;
        void wake() noexcept { asleep = false; quiet = 0; }
        /** Before the effect: measures the input; true while the effect sleeps through it. */
        bool skips (float* const* channels, int channelCount, std::uint64_t n) noexcept;
        /** After the effect: true when this block put it to sleep (the caller clears it). */
        bool fallsAsleep (float* const* channels, int channelCount, std::uint64_t n) noexcept;
        bool isAsleep() const noexcept { return asleep; }

        std::uint64_t quietNeeded = 0;
        std::uint64_t quiet = 0;
        float inputPeak = 0.0f;
        bool asleep = false;
    };
    Sleep delaySleep, reverbSleep;
};
} // namespace kestrun
