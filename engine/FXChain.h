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

private:
    ParameterInput input (int index) const;

    ParameterBufferList& parameterBuffers;
    std::unique_ptr<MultibandCompressorLegacy> compressor;
    int channelCount = 2;
    std::unique_ptr<FXDelay> delay;
    std::unique_ptr<SimpleReverb> reverb;
    std::atomic<bool> compressorEnabled { false };
    SampleBuffer monoRight;
};
} // namespace kestrun
