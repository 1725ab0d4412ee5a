/*
 * Tests a fixed-capacity exchange through which a producer publishes item lists and a consumer
 * collects the newest one. Collect returns true only when a newer list arrived, and the collected
 * list stays readable until the next one. Lists longer than the capacity of 8 are cut, and a null
 * pointer publishes an empty list. A threaded run checks that lists arrive whole, in order, and
 * that the last one is not lost.
 */
#include "ui/displays/DisplayListExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrun::test
{
namespace
{
using Exchange = DisplayListExchange<int, 8>;

std::vector<int> taken (const Exchange& exchange)
{
    return { exchange.begin(), exchange.end() };
}

TEST (DisplayListExchange, TheConsumerTakesTheNewestListOnce)
{
    Exchange exchange;
    EXPECT_FALSE (exchange.collect());
    EXPECT_TRUE (exchange.empty());

    const int first[] = { 1, 2, 3 };
    const int second[] = { 4, 5 };
    exchange.publish (first, 3);
    // Two publishes before one collect mean the consumer sees only the second list.
    exchange.publish (second, 2);
    ASSERT_TRUE (exchange.collect());
    EXPECT_EQ (taken (exchange), (std::vector<int> { 4, 5 })) << "an older list is overtaken";
    EXPECT_FALSE (exchange.collect()) << "nothing new";
    EXPECT_EQ (taken (exchange), (std::vector<int> { 4, 5 })) << "the list stays until a newer one";

    // A list beyond the capacity is cut; an empty list empties the display.
    const int many[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    exchange.publish (many, 11);
    ASSERT_TRUE (exchange.collect());
    EXPECT_EQ (exchange.size(), 8u);
    exchange.publish (nullptr, 0);
    ASSERT_TRUE (exchange.collect());
    EXPECT_TRUE (exchange.empty());

    // No items with a count: an empty list too, nothing read from the null pointer.
    exchange.publish (many, 4);
    exchange.publish (nullptr, 5);
    ASSERT_TRUE (exchange.collect());
    EXPECT_TRUE (exchange.empty());
}

TEST (DisplayListExchange, ListsArriveWholeWhileAnotherThreadPublishes)
{
    // Each list holds one number n, n times (at most 8): a torn list would mix numbers or lengths.
    Exchange exchange;
    std::atomic<bool> done { false };
    std::thread producer ([&]
    {
        int list[8];
        for (int n = 1; n <= 200000; ++n)
        {
            // Lengths cycle from 1 to 8. For example, n = 9 publishes two items, both 9, so a torn
            // list shows as a wrong count or a foreign number.
            const int length = n % 8 + 1;
            for (int i = 0; i < length; ++i)
                list[i] = n;
            exchange.publish (list, static_cast<size_t> (length));
        }
        done = true;
    });

    int last = 0;
    int lists = 0;
    bool torn = false;
    bool outOfOrder = false;
    for (;;)
    {
        // done is read before collect. If it was already true, every publish had finished before
        // this collect, so a failed collect means nothing is left and the loop may stop.
        const bool finished = done.load();
        if (! exchange.collect())
        {
            if (finished)
                break;
            continue;
        }
        ++lists;
        const auto items = taken (exchange);
        const int n = items.empty() ? -1 : items.front();
        bool whole = items.size() == static_cast<size_t> (n % 8 + 1);
        for (const int item : items)
            whole = whole && item == n;
        torn = torn || ! whole;
        // Lists may be skipped when the producer overtakes the consumer, but n must still rise
        // strictly.
        outOfOrder = outOfOrder || n <= last;
        last = n;
    }
    producer.join();
    EXPECT_FALSE (torn);
    EXPECT_FALSE (outOfOrder) << "lists arrive in order";
    EXPECT_EQ (last, 200000) << "the last list is never lost";
    EXPECT_GT (lists, 0);
}
} // namespace
} // namespace kestrun::test
