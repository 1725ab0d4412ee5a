#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/DspConstants.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrun
{
/**
    A linearly smoothed value followed on the audio thread. Its momentary value
    is end + remaining * step; fillBuffer() writes the next block of it into a
    buffer of maxBlockSamples floats that the value owns.

    Two ways in:
      - setTarget() runs on the audio thread (or before playback starts) and
        rewrites the ramp directly;
      - publishTarget() is for every other thread: it stores the new target
        (and the ramp length to use) atomically and raises the change counter;
        the audio thread starts the ramp at its next restartIfChanged(). The
        ramp fields are therefore only ever written by one thread, and the
        audio thread never sees a half-written ramp. The published value and
        its ramp length travel as one atomic word, so the audio thread never
        pairs one publication's value with another's length.

    Every value the buffer holds lies between the value a ramp started from
    and its end, so the output never leaves the range spanned by the initial
    value and the targets set since (float rounding in the step would
    otherwise let a ramp start an ulp beyond its starting value).
*/
class RampedValue
{
public:
    /** Ramp length that tells restartIfChanged() to use the length it is given. */
    static constexpr std::uint64_t useCallerRampLength = ~std::uint64_t { 0 };

    explicit RampedValue (float initial = 0.0f);

    RampedValue (const RampedValue&) = delete;
    RampedValue& operator= (const RampedValue&) = delete;

    /** Audio thread: ramp from the present value to value over rampSamples (0 jumps). */
    void setTarget (float value, std::uint64_t rampSamples, bool roundToInteger);

    /** Any thread: ask for a ramp to value, started by the audio thread's next restartIfChanged(). */
    void publishTarget (float value, std::uint64_t rampSamples = useCallerRampLength, bool roundToInteger = false) noexcept;

    /** Audio thread: starts the ramp towards the last published target, if one arrived. */
    void restartIfChanged (std::uint64_t rampSamples);

    /** Audio thread: writes the next numSamples values; changed reports whether they may differ from the last fill. */
    const float* fillBuffer (std::uint64_t numSamples, bool& changed);

    /** The value last requested, by either path. Safe on any thread. */
    float getTarget() const noexcept { return target.load (std::memory_order_relaxed); }

    /** The value the next sample would take. Audio thread. */
    float getCurrentValue() const noexcept;

    float getEnd() const noexcept { return end; }
    std::uint64_t getRemaining() const noexcept { return remaining; }
    bool isRamping() const noexcept { return remaining > 0; }
    const float* getBuffer() const noexcept { return buffer.data(); }

private:
    void startRamp (float value, std::uint64_t rampSamples);

    // Written by any thread. published packs the float bits of the published
    // value (low half) with its ramp length (high half; all ones = the caller's).
    std::atomic<float> target;
    std::atomic<std::uint64_t> published;
    std::atomic<std::uint32_t> changeCounter { 0 };

    // Audio thread only.
    float end;
    float step = 0.0f;
    float rampStart; // the value the running ramp started from
    std::uint64_t remaining = 0;
    std::uint32_t seenCounter = 0;
    bool bufferIsConstant = false;
    std::uint64_t constantLength = 0;
    SampleBuffer buffer;
};
} // namespace kestrun
