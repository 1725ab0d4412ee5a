#include "dsp/SampleMemory.h"

#include "dsp/DspConstants.h"

#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUN_SAMPLE_MEMORY_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUN_SAMPLE_MEMORY_ON_HEAP 1
#endif
#endif

namespace kestrun::sampleMemory
{
#ifndef KESTRUN_SAMPLE_MEMORY_ON_HEAP
namespace
{
constexpr std::size_t bufferBytes = static_cast<std::size_t> (maxBlockSamples) * sizeof (float);
constexpr std::size_t buffersPerMapping = 128; // 2 MB of address space at a time

struct Pool
{
    std::mutex lock;
    std::vector<float*> unused;
    char* next = nullptr;
    std::size_t leftInMapping = 0;
    std::size_t made = 0;
};

Pool& pool()
{
    static Pool instance; // lives as long as the process: buffers may be released during static destruction
    return instance;
}
} // namespace
#endif

bool isPaged() noexcept
{
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    return false;
#else
    return true;
#endif
}

float* allocate()
{
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    return new float[maxBlockSamples]();
#else
    auto& shared = pool();
    const std::lock_guard<std::mutex> guard (shared.lock);
    if (! shared.unused.empty())
    {
        float* buffer = shared.unused.back();
        shared.unused.pop_back();
        return buffer;
    }
    if (shared.leftInMapping == 0)
    {
        void* mapping = ::mmap (nullptr, bufferBytes * buffersPerMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        shared.next = static_cast<char*> (mapping);
        shared.leftInMapping = buffersPerMapping;
        shared.made += buffersPerMapping;
        shared.unused.reserve (shared.made); // so that release never allocates
    }
    auto* buffer = reinterpret_cast<float*> (shared.next);
    shared.next += bufferBytes;
    --shared.leftInMapping;
    return buffer;
#endif
}

void release (float* buffer) noexcept
{
    if (buffer == nullptr)
        return;
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    delete[] buffer;
#else
    // The pages go back to the system and read as zero when the buffer is reused.
    ::madvise (buffer, bufferBytes, MADV_DONTNEED);
    auto& shared = pool();
    const std::lock_guard<std::mutex> guard (shared.lock);
    shared.unused.push_back (buffer); // capacity reserved with each mapping: no allocation here
#endif
}
} // namespace kestrun::sampleMemory
