#include "dsp/WavetableData.h"

#include <algorithm>

namespace kestrun
{
std::unique_ptr<const WavetableData> WavetableData::create (const float* samples, std::uint64_t sampleCount)
{
    const auto count = std::min (sampleCount / frameSize, maxFrames);
    if (samples == nullptr || count == 0)
        return nullptr;
    return std::unique_ptr<const WavetableData> (new WavetableData (samples, count));
}

WavetableData::WavetableData (const float* samples, std::uint64_t frameCount)
    : frames (frameCount),
      guarded (frameCount * guardedFrameSize),
      raw (samples, samples + frameCount * frameSize)
{
    for (std::uint64_t f = 0; f < frames; ++f)
    {
        const float* source = samples + f * frameSize;
        float* destination = guarded.data() + f * guardedFrameSize;
        std::copy (source, source + frameSize, destination);
        destination[frameSize] = source[0];
    }
}

//==============================================================================
WavetableSlotTable::~WavetableSlotTable()
{
    delete pending.exchange (nullptr, std::memory_order_acquire);
    delete retired.exchange (nullptr, std::memory_order_acquire);
    delete current;
}

void WavetableSlotTable::publish (std::unique_ptr<const WavetableData> table)
{
    collectRetired();
    if (table == nullptr)
        return;

    latest = table.get();

    // Release: the table's contents are visible to the audio thread's acquiring
    // exchange. Whatever comes back was never taken, so the audio thread never saw it.
    delete pending.exchange (table.release(), std::memory_order_acq_rel);
}

const WavetableData* WavetableSlotTable::acquire() noexcept
{
    // Only this thread makes `retired` non-null and only the message thread
    // clears it, so once seen empty it stays empty until the store below.
    if (retired.load (std::memory_order_acquire) != nullptr)
        return current;

    if (const auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        // Release: every read of the old table on this thread happens before the
        // message thread's acquiring exchange that leads to freeing it.
        retired.store (current, std::memory_order_release);
        current = next;
    }
    return current;
}

void WavetableSlotTable::collectRetired() noexcept
{
    delete retired.exchange (nullptr, std::memory_order_acq_rel);
}
} // namespace kestrun
