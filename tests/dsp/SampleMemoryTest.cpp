#include "dsp/BufferHelpers.h"
#include "dsp/SampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrun
{
TEST (SampleMemory, BuffersStartZeroAndAReleasedBufferComesBackZero)
{
    std::vector<float*> buffers;
    for (int i = 0; i < 300; ++i) // more than one mapping's worth
    {
        float* buffer = sampleMemory::allocate();
        ASSERT_NE (buffer, nullptr);
        EXPECT_TRUE (std::all_of (buffer, buffer + maxBlockSamples, [] (float x) { return x == 0.0f; })) << i;
        if (sampleMemory::isPaged())
        {
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (buffer) % 4096, 0u) << "buffers start on a page";
        }
        std::fill (buffer, buffer + maxBlockSamples, 1.5f);
        buffers.push_back (buffer);
    }
    for (auto* buffer : buffers)
        sampleMemory::release (buffer);
    sampleMemory::release (nullptr);

    for (int i = 0; i < 300; ++i)
    {
        SampleBuffer reused;
        EXPECT_TRUE (std::all_of (reused.data(), reused.data() + maxBlockSamples, [] (float x) { return x == 0.0f; })) << i;
        reused[maxBlockSamples - 1] = 2.0f;
    }
}

namespace
{
/** How many of the first pages of a buffer are resident. */
int residentPages (const float* buffer, int pages)
{
    std::vector<unsigned char> resident (static_cast<size_t> (pages));
    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    if (::mincore (const_cast<float*> (buffer), static_cast<std::size_t> (pages) * page, resident.data()) != 0)
        return -1;
    return static_cast<int> (std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) != 0; }));
}
} // namespace

TEST (SampleMemory, PreparingMakesTheBlocksReachResidentAndKeepsWhatBuffersHold)
{
    if (! sampleMemory::isPaged())
        GTEST_SKIP() << "buffers come from the heap in this build";

    // One buffer in use, written before playback is prepared; one released (its pages
    // handed back) after a preparation and made again, whose pages must be touched anew.
    SampleBuffer used;
    for (std::uint64_t i = 0; i < maxBlockSamples; i += 97)
        used[i] = static_cast<float> (i) * 0.5f;
    float* released = sampleMemory::allocate();
    std::fill (released, released + maxBlockSamples, 3.0f);
    sampleMemory::prefault (maxBlockSamples);
    sampleMemory::release (released);
    SampleBuffer fresh;

    struct Case
    {
        std::uint64_t blockSize;
        int pages;
    };
    for (const Case c : { Case { 64, 1 }, Case { 512, 1 }, Case { 2000, 2 }, Case { maxBlockSamples, 4 } })
    {
        SCOPED_TRACE (c.blockSize);
        sampleMemory::prefault (c.blockSize);
        EXPECT_EQ (residentPages (fresh.data(), c.pages), c.pages);
        EXPECT_EQ (residentPages (used.data(), 4), 4);
        for (std::uint64_t i = 0; i < maxBlockSamples; ++i)
        {
            ASSERT_EQ (used[i], i % 97 == 0 ? static_cast<float> (i) * 0.5f : 0.0f) << i;
            ASSERT_EQ (fresh[i], 0.0f) << i;
        }
    }
}
} // namespace kestrun
