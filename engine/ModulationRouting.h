#pragma once

#include <atomic>
#include <cstdint>

namespace kestrun
{
class ModulationDestinationTable;

/**
    One routing of a modulation source to a destination of its table: adds
    source x amount to the destination's buffer for this block, through the
    destination's curve, steps and range.
*/
struct ModulationRouting
{
    /**
        Adds this block's contribution (n samples). scratch is a work buffer of
        n floats; bipolarise recentres the source around 0.5 for bipolar
        destinations (the modulation wheel's routings). Audio thread.
    */
    void apply (std::uint64_t n, const float* source, float* scratch, const ModulationDestinationTable& table, bool bipolarise,
                bool isDisplayVoice, float sourceScale = 1.0f) const noexcept;

    /** Index into the table; 0 is "None". Written from the parameter thread. */
    std::atomic<int> destination { 0 };
    /** This block's amount in percent, set by the voice before apply(). */
    const float* amount = nullptr;
};
} // namespace kestrun
