#include "dsp/BufferHelpers.h"
#include "dsp/SampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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
} // namespace kestrun
