#include "dsp/BufferHelpers.h"
#include "dsp/SampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrun
{
TEST (SampleMemory, BuffersStartZeroAndAReleasedBufferComesBackZero)
{
    // The shared pool gives a released buffer's pages back at once; an instance's arena keeps
    // them until it hands the buffer out again. Either way it must read as zero then.
    for (const bool ownArena : { false, true })
    {
        SCOPED_TRACE (ownArena ? "an instance's arena" : "the shared pool");
        std::vector<SampleBuffer> reused; // outlives the scope: the arena goes with its last buffer
        std::optional<sampleMemory::Scope> scope;
        if (ownArena)
            scope.emplace();

        std::vector<float*> buffers;
        std::set<std::uintptr_t> offsetsInPage;
        for (int i = 0; i < 1200; ++i) // more than one mapping's worth
        {
            const auto buffer = sampleMemory::allocate();
            ASSERT_NE (buffer, nullptr);
            EXPECT_TRUE (std::all_of (buffer, buffer + maxBlockSamples, [] (float x) { return x == 0.0f; })) << i;
            if (sampleMemory::isPaged())
            {
                // On a cache line, and a block of 512 samples within the buffer's first page, so that
                // such blocks keep one resident page a buffer; neighbours start at different offsets
                // in their pages, so that the starts of many buffers do not crowd the same cache sets.
                const auto offset = reinterpret_cast<std::uintptr_t> (buffer) % 4096;
                EXPECT_EQ (offset % 64, 0u) << i;
                EXPECT_LE (offset + 512 * sizeof (float), 4096u) << i;
                offsetsInPage.insert (offset);
            }
            std::fill (buffer, buffer + maxBlockSamples, 1.5f);
            buffers.push_back (buffer);
        }
        if (sampleMemory::isPaged())
        {
            EXPECT_GE (offsetsInPage.size(), 8u);
        }
        std::set<const float*> released;
        for (const auto& buffer : buffers)
        {
            sampleMemory::release (buffer);
            released.insert (buffer);
        }
        sampleMemory::release (nullptr);

        // Until every released buffer has been handed out again (an arena takes its fresh slots
        // first); the heap gives no promise of the addresses it hands out.
        const std::size_t most = sampleMemory::isPaged() ? 100000 : buffers.size();
        while (! released.empty() && reused.size() < most)
        {
            const auto& buffer = reused.emplace_back();
            EXPECT_TRUE (std::all_of (buffer.data(), buffer.data() + maxBlockSamples, [] (float x) { return x == 0.0f; })) << reused.size();
            released.erase (buffer.data());
        }
        if (sampleMemory::isPaged())
        {
            EXPECT_TRUE (released.empty()) << released.size() << " released buffers never came back";
        }
    }
}

namespace
{
/** Per page that the first samples of a buffer lie on: whether it is resident (empty when the system cannot tell). */
std::vector<bool> pagesResident (const float* buffer, std::uint64_t samples)
{
    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t> (buffer) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t> (buffer + samples);
    std::vector<unsigned char> pages ((end - first + page - 1) / page);
    if (::mincore (reinterpret_cast<void*> (first), end - first, pages.data()) != 0)
        return {};
    std::vector<bool> resident;
    for (const auto r : pages)
        resident.push_back ((r & 1) != 0);
    return resident;
}

bool resident (const float* buffer, std::uint64_t samples)
{
    const auto pages = pagesResident (buffer, samples);
    return ! pages.empty() && std::all_of (pages.begin(), pages.end(), [] (bool r) { return r; });
}

bool nothingResident (const float* buffer, std::uint64_t samples)
{
    const auto pages = pagesResident (buffer, samples);
    return ! pages.empty() && std::none_of (pages.begin(), pages.end(), [] (bool r) { return r; });
}
} // namespace

TEST (SampleMemory, PreparingAnArenaMakesItsBlocksReachResidentKeepsWhatBuffersHoldAndTouchesNoOtherBuffer)
{
    if (! sampleMemory::isPaged())
        GTEST_SKIP() << "buffers come from the heap in this build";

    // Buffers of another instance's arena and of the shared pool, which nothing writes.
    std::optional<SampleBuffer> another;
    {
        const sampleMemory::Scope anotherInstance;
        another.emplace();
    }
    const SampleBuffer pooled;

    // One buffer in use, written before playback is prepared; one released after a
    // preparation and made again, whose pages must read as zero and be touched anew.
    const sampleMemory::Scope ownMemory;
    SampleBuffer used;
    for (std::uint64_t i = 0; i < maxBlockSamples; i += 97)
        used[i] = static_cast<float> (i) * 0.5f;
    const auto released = sampleMemory::allocate();
    std::fill (released, released + maxBlockSamples, 3.0f);
    sampleMemory::prefault (ownMemory.arena(), maxBlockSamples);
    sampleMemory::release (released);
    std::vector<SampleBuffer> made; // until the released one comes back: the arena's fresh slots go first
    while (made.empty() || (made.back().data() != released && made.size() < 100000))
        made.emplace_back();
    ASSERT_EQ (made.back().data(), released);
    SampleBuffer fresh = std::move (made.back());
    made.clear();

    for (const std::uint64_t blockSize : { std::uint64_t { 64 }, std::uint64_t { 512 }, std::uint64_t { 2000 }, maxBlockSamples })
    {
        SCOPED_TRACE (blockSize);
        sampleMemory::prefault (ownMemory.arena(), blockSize);
        EXPECT_TRUE (resident (fresh.data(), blockSize));
        EXPECT_TRUE (resident (used.data(), maxBlockSamples));
        EXPECT_TRUE (nothingResident (another->data(), maxBlockSamples));
        EXPECT_TRUE (nothingResident (pooled.data(), maxBlockSamples));
        for (std::uint64_t i = 0; i < maxBlockSamples; ++i)
        {
            ASSERT_EQ (used[i], i % 97 == 0 ? static_cast<float> (i) * 0.5f : 0.0f) << i;
            ASSERT_EQ (fresh[i], 0.0f) << i;
        }
    }
}
} // namespace kestrun
