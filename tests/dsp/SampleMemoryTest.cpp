#include "dsp/BufferHelpers.h"
#include "dsp/SampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace kestrun
{
TEST (SampleMemory, BuffersStartZeroAndAReleasedBufferComesBackZero)
{
    std::vector<float*> buffers;
    std::set<std::uintptr_t> offsetsInPage;
    for (int i = 0; i < 300; ++i) // more than one mapping's worth
    {
        float* buffer = sampleMemory::allocate();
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
/** Whether every page that the first samples of a buffer lie on is resident. */
bool resident (const float* buffer, std::uint64_t samples)
{
    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t> (buffer) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t> (buffer + samples);
    std::vector<unsigned char> pages ((end - first + page - 1) / page);
    if (::mincore (reinterpret_cast<void*> (first), end - first, pages.data()) != 0)
        return false;
    return std::all_of (pages.begin(), pages.end(), [] (unsigned char r) { return (r & 1) != 0; });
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

    for (const std::uint64_t blockSize : { std::uint64_t { 64 }, std::uint64_t { 512 }, std::uint64_t { 2000 }, maxBlockSamples })
    {
        SCOPED_TRACE (blockSize);
        sampleMemory::prefault (blockSize);
        EXPECT_TRUE (resident (fresh.data(), blockSize));
        EXPECT_TRUE (resident (used.data(), maxBlockSamples));
        for (std::uint64_t i = 0; i < maxBlockSamples; ++i)
        {
            ASSERT_EQ (used[i], i % 97 == 0 ? static_cast<float> (i) * 0.5f : 0.0f) << i;
            ASSERT_EQ (fresh[i], 0.0f) << i;
        }
    }
}
} // namespace kestrun
