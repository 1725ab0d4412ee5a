#pragma once

#include <cstdint>

namespace kestrun::test
{
/**
    Counts the heap allocations (global operator new in every form) that the
    current thread makes while a Scope is open: the check that audio-thread
    code never allocates.

    Backed by the replaced global operator new in
    tests/core/AllocationCountingTest.cpp, which must be linked into the same
    test binary. Outside a Scope the replacement only passes through to
    malloc/free; other threads are never counted.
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

        /** Allocations this thread made since the scope opened. */
        std::int64_t count() const noexcept;

    private:
        std::int64_t start;
        bool wasCounting;
    };

    /** Allocations this thread has made inside scopes so far. */
    static std::int64_t total() noexcept;
    static bool isCounting() noexcept;
};
} // namespace kestrun::test
