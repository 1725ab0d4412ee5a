// The allocation counter of the fuzz harnesses: the sanitizer's allocator
// reports every malloc, calloc, realloc, free and operator new or delete to
// these hooks, so the heap functions need not be replaced (libFuzzer and the
// sanitizer runtime own them in these programs).

#include "support/AllocationCounter.h"

#include <sanitizer/allocator_interface.h>

#include <cstdlib>

namespace
{
constinit thread_local bool counting = false;
constinit thread_local std::int64_t counted = 0;

void onAllocate (const volatile void*, std::size_t) noexcept
{
    if (counting)
        ++counted;
}

void onRelease (const volatile void* p) noexcept
{
    if (counting && p != nullptr)
        ++counted;
}

const bool installed = []
{
    if (__sanitizer_install_malloc_and_free_hooks (onAllocate, onRelease) == 0)
        std::abort();
    return true;
}();
} // namespace

namespace kestrun::test
{
AllocationCounter::Scope::Scope() noexcept
    : start (counted), wasCounting (counting)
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

std::int64_t AllocationCounter::total() noexcept
{
    return counted;
}

bool AllocationCounter::isCounting() noexcept
{
    return counting && installed;
}
} // namespace kestrun::test
