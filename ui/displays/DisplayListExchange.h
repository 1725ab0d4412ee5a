#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace kestrun
{
/**
    Hands a short list of display items (grains, read heads, dots) from one
    producing thread, the audio thread for instance, to the message thread
    without a lock and without allocating: a triple buffer of fixed
    capacity. The producer writes a whole list and publishes it; the
    consumer takes the newest published list and keeps it until a newer
    one arrives. A list longer than the capacity is cut to it.

    One producer thread and one consumer thread at a time.
*/
template <typename Item, size_t Capacity>
class DisplayListExchange
{
public:
    static constexpr size_t capacity = Capacity;

    /** Producer: publishes a copy of count items (at most the capacity); no items (null) publish an empty list. */
    void publish (const Item* items, size_t count) noexcept
    {
        auto& slot = slots[static_cast<size_t> (back)];
        slot.count = items != nullptr ? std::min (count, Capacity) : 0;
        if (slot.count > 0)
            std::copy_n (items, slot.count, slot.items.begin());
        back = shared.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** Consumer: takes the newest published list, if one arrived since the last call; true when it did. */
    bool collect() noexcept
    {
        if ((shared.load (std::memory_order_relaxed) & freshBit) == 0)
            return false;
        front = shared.exchange (front, std::memory_order_acq_rel) & indexMask;
        return true;
    }

    /** Consumer: the list taken by the last collect (empty before the first). */
    const Item* begin() const noexcept { return slots[static_cast<size_t> (front)].items.data(); }
    const Item* end() const noexcept { return begin() + size(); }
    size_t size() const noexcept { return slots[static_cast<size_t> (front)].count; }
    bool empty() const noexcept { return size() == 0; }

private:
    static constexpr int indexMask = 3;
    static constexpr int freshBit = 4;

    struct Slot
    {
        std::array<Item, Capacity> items {};
        size_t count = 0;
    };

    std::array<Slot, 3> slots {};
    /** The slot between the two sides, with freshBit while it holds a list the consumer has not taken. */
    std::atomic<int> shared { 1 };
    int back = 0;  // the producer's
    int front = 2; // the consumer's
};
} // namespace kestrun
