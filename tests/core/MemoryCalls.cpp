#include "MemoryCalls.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
/** What one call was: recorded without touching the heap, which may map memory itself. */
struct Entry
{
    const char* name;
    int advice;
    std::size_t bytes;
};

constexpr std::size_t capacity = 256;
thread_local bool recording = false;
thread_local std::size_t made = 0;
thread_local std::array<Entry, capacity> entries;

/*
    A sanitizer's runtime maps memory through these functions while it starts, before it
    can look up the next definition or check any access: until this file's statics are
    initialised, the calls go straight to the system, and the functions themselves are
    never instrumented.
*/
#define KESTRUN_UNCHECKED __attribute__ ((no_sanitize ("address", "thread", "undefined")))
bool started = false; // read and written with the compiler's atomics, which need no call
const bool startedNow = []
{
    __atomic_store_n (&started, true, __ATOMIC_RELEASE);
    return true;
}();

KESTRUN_UNCHECKED void record (const char* name, int advice, std::size_t bytes) noexcept
{
    if (! recording)
        return;
    if (made < capacity)
        entries[made] = { name, advice, bytes };
    ++made;
}

template <typename Function>
KESTRUN_UNCHECKED Function next (const char* name) noexcept
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

// These take the place of the C library's functions for the whole test binary, and pass each
// call on to the next definition: the sanitizer's, where there is one, else the C library's.
extern "C" KESTRUN_UNCHECKED void* mmap (void* address, size_t length, int protection, int flags, int descriptor, off_t offset) noexcept
{
    if (! __atomic_load_n (&started, __ATOMIC_ACQUIRE))
        return reinterpret_cast<void*> (::syscall (SYS_mmap, address, length, protection, flags, descriptor, offset));
    record ("mmap", 0, length);
    static const auto call = next<void* (*) (void*, size_t, int, int, int, off_t)> ("mmap");
    return call (address, length, protection, flags, descriptor, offset);
}

extern "C" KESTRUN_UNCHECKED int munmap (void* address, size_t length) noexcept
{
    if (! __atomic_load_n (&started, __ATOMIC_ACQUIRE))
        return static_cast<int> (::syscall (SYS_munmap, address, length));
    record ("munmap", 0, length);
    static const auto call = next<int (*) (void*, size_t)> ("munmap");
    return call (address, length);
}

extern "C" KESTRUN_UNCHECKED int madvise (void* address, size_t length, int advice) noexcept
{
    if (! __atomic_load_n (&started, __ATOMIC_ACQUIRE))
        return static_cast<int> (::syscall (SYS_madvise, address, length, advice));
    record ("madvise", advice, length);
    static const auto call = next<int (*) (void*, size_t, int)> ("madvise");
    return call (address, length, advice);
}

extern "C" KESTRUN_UNCHECKED ssize_t process_madvise (int pidfd, const struct iovec* ranges, size_t count, int advice, unsigned int flags) noexcept
{
    if (! __atomic_load_n (&started, __ATOMIC_ACQUIRE))
        return ::syscall (SYS_process_madvise, pidfd, ranges, count, advice, flags);
    std::size_t bytes = 0;
    for (size_t r = 0; r < count; ++r)
        bytes += ranges[r].iov_len;
    record ("process_madvise", advice, bytes);
    static const auto call = next<ssize_t (*) (int, const struct iovec*, size_t, int, unsigned int)> ("process_madvise");
    return call (pidfd, ranges, count, advice, flags);
}

namespace kestrun::test
{
MemoryCalls::Recording::Recording() noexcept
{
    made = 0;
    recording = true;
}

MemoryCalls::Recording::~Recording()
{
    recording = false;
}

std::size_t MemoryCalls::Recording::count() const noexcept
{
    return made;
}

std::vector<MemoryCalls::Call> MemoryCalls::Recording::calls() const
{
    const auto shown = std::min (made, capacity);
    std::vector<Call> result;
    for (std::size_t i = 0; i < shown; ++i)
    {
        const auto& entry = entries[i];
        result.push_back ({ entry.advice != 0 ? std::string (entry.name) + " " + std::to_string (entry.advice) : std::string (entry.name), entry.bytes });
    }
    return result;
}

std::string describe (const std::vector<MemoryCalls::Call>& calls)
{
    std::string text;
    for (const auto& call : calls)
        text += call.what + " of " + std::to_string (call.bytes) + " bytes\n";
    return text;
}
} // namespace kestrun::test
