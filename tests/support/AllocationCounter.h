#pragma once

#include <cstdint>

namespace kestrun::test
{
/**
    Counts the calls to the heap (malloc, calloc, realloc and free, and global
    operator new and delete in every form) that the current thread makes while
    a Scope is open: the check that audio-thread code never allocates or frees.
    Releasing a null pointer is not counted.

    Backed by the replaced heap functions in tests/core/AllocationCountingTest.cpp,
    which must be linked into the same test binary. Outside a Scope they only
    pass each call on to the C library (or the sanitizer's allocator); other
    threads are never counted.
*/
class AllocationCounter
{
public:
    /** Counts this thread's allocations from construction until destruction. Scopes may nest. */
    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        /** Heap calls this thread made since the scope opened. */
        std::int64_t count() const noexcept;
        /** Bytes those calls asked for, whether or not they were ever touched. */
        std::int64_t bytes() const noexcept;

    private:
        std::int64_t start, startBytes;
        bool wasCounting;
    };

    /** Heap calls this thread has made inside scopes so far. */
    static std::int64_t total() noexcept;
    static bool isCounting() noexcept;
};
} // namespace kestrun::test
