// The heap functions of a binary that links this file are replaced here so
// that tests and measuring tools can prove code does not allocate: malloc,
// calloc, realloc and free (which the C library, JUCE's HeapBlock and any other
// C code call) and every form of operator new and delete. Outside an
// AllocationCounter::Scope they only pass each call on to the next
// implementation in the link order (the C library, or AddressSanitizer's when
// it is linked in), so a block is always released by the allocator that made it.
// A plug-in loaded into such a process calls these too.

#include "support/AllocationCounter.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// These functions can run before a sanitizer has set itself up (its own
// start-up looks symbols up, which allocates): they must not be instrumented.
#define KESTRUN_HEAP_HOOK __attribute__ ((no_sanitize ("address", "thread", "undefined")))

namespace
{
constinit thread_local bool counting = false;
constinit thread_local std::int64_t counted = 0;
constinit thread_local std::int64_t countedBytes = 0;

/** A call that asks for `bytes` (none for a release). */
KESTRUN_HEAP_HOOK void countCall (std::size_t bytes = 0) noexcept
{
    if (counting)
    {
        ++counted;
        countedBytes += static_cast<std::int64_t> (bytes);
    }
}

using MallocFunction = void* (*) (std::size_t);
using CallocFunction = void* (*) (std::size_t, std::size_t);
using ReallocFunction = void* (*) (void*, std::size_t);
using FreeFunction = void (*) (void*);
using AlignedAllocFunction = void* (*) (std::size_t, std::size_t);

// The next implementations, found once at start-up (single-threaded then).
MallocFunction nextMalloc = nullptr;
CallocFunction nextCalloc = nullptr;
ReallocFunction nextRealloc = nullptr;
FreeFunction nextFree = nullptr;
AlignedAllocFunction nextAlignedAlloc = nullptr;
bool resolving = false;

// dlsym may itself allocate while the next functions are being looked up; those
// few requests are served from here and never given back.
alignas (std::max_align_t) char bootstrap[16384];
std::size_t bootstrapUsed = 0;

KESTRUN_HEAP_HOOK bool isBootstrap (const void* p) noexcept
{
    const auto* c = static_cast<const char*> (p);
    return c >= bootstrap && c < bootstrap + sizeof (bootstrap);
}

KESTRUN_HEAP_HOOK void* bootstrapAllocate (std::size_t size) noexcept
{
    constexpr std::size_t align = alignof (std::max_align_t);
    const std::size_t rounded = (std::max<std::size_t> (size, 1) + align - 1) / align * align;
    if (bootstrapUsed + rounded > sizeof (bootstrap))
        std::abort();
    void* p = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return p;
}

template <typename Function>
KESTRUN_HEAP_HOOK Function lookUp (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

/** False only while the next functions are still being looked up. */
KESTRUN_HEAP_HOOK bool resolved() noexcept
{
    if (nextMalloc != nullptr)
        return true;
    if (resolving)
        return false;
    resolving = true;
    nextCalloc = lookUp<CallocFunction> ("calloc");
    nextRealloc = lookUp<ReallocFunction> ("realloc");
    nextFree = lookUp<FreeFunction> ("free");
    nextAlignedAlloc = lookUp<AlignedAllocFunction> ("aligned_alloc");
    const auto found = lookUp<MallocFunction> ("malloc");
    if (found == nullptr || nextCalloc == nullptr || nextRealloc == nullptr || nextFree == nullptr || nextAlignedAlloc == nullptr)
        std::abort();
    nextMalloc = found;
    resolving = false;
    return true;
}

KESTRUN_HEAP_HOOK void* allocate (std::size_t size) noexcept
{
    if (! resolved())
        return bootstrapAllocate (size);
    countCall (size);
    return nextMalloc (size == 0 ? 1 : size);
}

KESTRUN_HEAP_HOOK void release (void* p) noexcept
{
    if (p == nullptr || isBootstrap (p))
        return;
    countCall();
    if (resolved())
        nextFree (p);
}

KESTRUN_HEAP_HOOK void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    if (! resolved())
        return nullptr;
    const auto align = std::max (static_cast<std::size_t> (alignment), sizeof (void*));
    // aligned_alloc wants a size that is a multiple of the alignment.
    const auto rounded = (std::max<std::size_t> (size, 1) + align - 1) / align * align;
    countCall (rounded);
    return nextAlignedAlloc (align, rounded);
}

void* allocateOrThrow (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C" KESTRUN_HEAP_HOOK void* malloc (std::size_t size) noexcept
{
    return allocate (size);
}

extern "C" KESTRUN_HEAP_HOOK void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (! resolved())
        return count == 0 || size <= sizeof (bootstrap) / count ? bootstrapAllocate (count * size) : nullptr; // zeroed: never reused
    countCall (count * size);
    return nextCalloc (count, size);
}

extern "C" KESTRUN_HEAP_HOOK void* realloc (void* p, std::size_t size) noexcept
{
    if (p != nullptr && isBootstrap (p))
    {
        // Rare: a start-up block grows. Move it to the real heap.
        void* moved = allocate (size);
        if (moved != nullptr)
            std::memcpy (moved, p, std::min<std::size_t> (size, static_cast<std::size_t> (bootstrap + sizeof (bootstrap) - static_cast<char*> (p))));
        return moved;
    }
    if (! resolved())
        return bootstrapAllocate (size);
    countCall (size);
    return nextRealloc (p, size);
}

extern "C" KESTRUN_HEAP_HOOK void free (void* p) noexcept
{
    release (p);
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAligned (size, alignment); }

// Every operator new above allocates with malloc, so free is the matching
// release; optimised builds of GCC 12 cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#pragma GCC diagnostic pop

namespace kestrun::test
{
AllocationCounter::Scope::Scope() noexcept
    : start (counted), startBytes (countedBytes), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::Scope::~Scope()
{
    counting = wasCounting;
}

std::int64_t AllocationCounter::Scope::count() const noexcept
{
    return counted - start;
}

std::int64_t AllocationCounter::Scope::bytes() const noexcept
{
    return countedBytes - startBytes;
}

std::int64_t AllocationCounter::total() noexcept
{
    return counted;
}

bool AllocationCounter::isCounting() noexcept
{
    return counting;
}
} // namespace kestrun::test
