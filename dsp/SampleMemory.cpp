#include "dsp/SampleMemory.h"

#include "dsp/DspConstants.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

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
constexpr std::size_t buffersPerMapping = 128;

/*
    Where a buffer sits in its slot. A block touches the first samples of hundreds of
    buffers; were they all page-aligned, those samples would share the few cache sets that
    the start of a page maps to, and evict each other however small the block. The
    buffers of neighbouring slots therefore start 256 bytes apart within their first page
    (8 offsets, up to 1792 bytes, so that a block of 512 samples still fits that page),
    and a slot is one page longer than a buffer to leave room for the offset.
*/
constexpr std::size_t slotBytes = bufferBytes + 4096;
constexpr std::size_t colours = 8;
constexpr std::size_t colourStep = 256;

std::size_t offsetOf (std::size_t slot) noexcept
{
    return (slot % colours) * colourStep;
}

struct Pool
{
    std::mutex lock;
    std::vector<float*> unused;
    std::size_t leftInMapping = 0;
    std::size_t made = 0;
    std::vector<char*> mappings;
    /** Per mapping and slot: how many bytes from the slot's start prefault() has touched (0 after a release). */
    std::vector<std::array<std::uint32_t, buffersPerMapping>> touched;
};

/** The slot a buffer of the pool occupies, as its mapping and index there. */
bool findSlot (const Pool& shared, const char* buffer, std::size_t& mapping, std::size_t& slot) noexcept
{
    for (std::size_t m = 0; m < shared.mappings.size(); ++m)
        if (buffer >= shared.mappings[m] && buffer < shared.mappings[m] + slotBytes * buffersPerMapping)
        {
            mapping = m;
            slot = static_cast<std::size_t> (buffer - shared.mappings[m]) / slotBytes;
            return true;
        }
    return false;
}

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
        void* mapping = ::mmap (nullptr, slotBytes * buffersPerMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        shared.mappings.push_back (static_cast<char*> (mapping));
        shared.touched.emplace_back().fill (0);
        shared.leftInMapping = buffersPerMapping;
        shared.made += buffersPerMapping;
        shared.unused.reserve (shared.made); // so that release never allocates
    }
    const auto slot = buffersPerMapping - shared.leftInMapping;
    --shared.leftInMapping;
    return reinterpret_cast<float*> (shared.mappings.back() + slot * slotBytes + offsetOf (slot));
#endif
}

void prefault (std::uint64_t blockSize) noexcept
{
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    (void) blockSize;
#else
    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    const auto wanted = std::min<std::size_t> (static_cast<std::size_t> (blockSize) * sizeof (float), bufferBytes);
    if (wanted == 0)
        return;
    auto& shared = pool();
    const std::lock_guard<std::mutex> guard (shared.lock);
    for (size_t m = 0; m < shared.mappings.size(); ++m)
    {
        // Every slot of a full mapping; of the newest one, those handed out.
        const auto slots = m + 1 < shared.mappings.size() ? buffersPerMapping : buffersPerMapping - shared.leftInMapping;
        for (std::size_t slot = 0; slot < slots; ++slot)
        {
            // Only the pages beyond what an earlier call touched: the buffers of an
            // instance that plays meanwhile are left alone as far as its blocks reach.
            const auto bytes = (offsetOf (slot) + wanted + page - 1) / page * page;
            auto& done = shared.touched[m][slot];
            if (done >= bytes)
                continue;
            char* start = shared.mappings[m] + slot * slotBytes;
            ::madvise (start + done, bytes - done, MADV_POPULATE_WRITE); // no effect where unsupported
            // Committed pages are not yet mapped for this process everywhere: under some
            // virtual machines the first access to each page stops for the hypervisor, a
            // few microseconds a page and thousands of pages an instance. One access per
            // page here, an atomic add of nothing, maps it for writing without changing it.
            for (std::size_t offset = done; offset < bytes; offset += page)
                __atomic_fetch_add (reinterpret_cast<std::uint32_t*> (start + offset), 0u, __ATOMIC_RELAXED);
            done = static_cast<std::uint32_t> (bytes);
        }
    }
#endif
}

void release (float* buffer) noexcept
{
    if (buffer == nullptr)
        return;
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    delete[] buffer;
#else
    auto& shared = pool();
    const std::lock_guard<std::mutex> guard (shared.lock);
    std::size_t mapping = 0, slot = 0;
    if (findSlot (shared, reinterpret_cast<const char*> (buffer), mapping, slot))
    {
        // The pages go back to the system and read as zero when the buffer is reused.
        ::madvise (shared.mappings[mapping] + slot * slotBytes, slotBytes, MADV_DONTNEED);
        shared.touched[mapping][slot] = 0; // the next prefault() touches them again
    }
    shared.unused.push_back (buffer); // capacity reserved with each mapping: no allocation here
#endif
}
} // namespace kestrun::sampleMemory
