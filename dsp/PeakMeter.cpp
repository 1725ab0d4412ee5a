/*
 * Slides each channel's input into a 1024-sample history and publishes that history's peak
 * atomically, so other threads can read it without locks.
 */
#include "dsp/PeakMeter.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
void PeakMeter::process (const float* buffer, std::uint64_t numSamples, int channel) noexcept
{
    if (buffer == nullptr || channel < 0 || channel > 1)
        return;
    float* past = history[static_cast<size_t> (channel)].data();
    constexpr auto size = static_cast<std::uint64_t> (window);
    // The input is taken at most one window at a time, and a level is stored per chunk, so
    // getLevel sees the level after the last chunk.
    for (std::uint64_t start = 0; start < numSamples; start += size)
    {
        const auto length = std::min (size, numSamples - start);
        // The newest samples sit at the front of the window.
        vec::copy (past, past + length, static_cast<vec::Length> (size - length));
        vec::copy (buffer + start, past, static_cast<vec::Length> (length));
        const float peak = vec::maximumAbsolute (past, window);
        // The 0.000001 floor makes silence -120 dB; a peak of 0.5 gives about -6.02 dB, or 93.98
        // with offsetScale.
        float level = 20.0f * std::log10 (std::max (peak, 0.000001f));
        if (offsetScale)
            level = std::max (level + 100.0f, 0.0f);
        levels[static_cast<size_t> (channel)].store (level, std::memory_order_relaxed);
    }
}
} // namespace kestrun
