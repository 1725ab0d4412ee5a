#pragma once

#include "dsp/BufferHelpers.h"

#include <cstdint>
#include <vector>

namespace kestrun
{
/**
    Finds the sample indices of events in a block of a control signal.

    Trigger mode: every sample that is positive and not smaller than any later
    sample of the block; on a trigger buffer (0 or 1 per sample) that is every
    non-zero sample.

    Crossing mode: every sample at which the signal (less 0.5 when subtractHalf
    is set) goes from negative to zero or above. The last value of each call is
    kept, so a crossing between the last sample of one block and the first of the
    next reports index 0, and splitting a signal into blocks differently finds the
    same crossings. Fed a phase offset by half a cycle, frac (phase + 0.5), this
    marks the sample at which the phase wraps.

    The event list is reserved for maxBlockSamples events at construction, so
    detect() does not allocate for blocks up to that length.
*/
class EventDetector
{
public:
    enum Mode : int
    {
        triggerMode = 0,
        crossingMode = 1
    };

    explicit EventDetector (int detectionMode);

    /** Replaces the event list with the events of signal[0..numSamples) and returns it.
        A null signal or an empty block gives an empty list and leaves the carried value. */
    const std::vector<std::int64_t>& detect (const float* signal, std::uint64_t numSamples);

    const std::vector<std::int64_t>& getEvents() const noexcept { return events; }

    void setSubtractHalf (bool shouldSubtract) noexcept { subtractHalf = shouldSubtract; }
    bool getSubtractHalf() const noexcept { return subtractHalf; }
    int getMode() const noexcept { return mode; }

    /** The (offset) value of the last sample seen in crossing mode; 0 before the first call. */
    float getLast() const noexcept { return last; }

    /** Forgets the carried value, as after construction. */
    void reset() noexcept { last = 0.0f; }

private:
    void detectTriggers (const float* signal, std::int64_t n);
    void detectCrossings (const float* signal, std::int64_t n);

    bool subtractHalf = true;
    int mode;
    std::vector<std::int64_t> events;
    SampleBuffer work;
    float last = 0.0f;
};
} // namespace kestrun
