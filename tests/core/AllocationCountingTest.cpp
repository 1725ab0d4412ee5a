// The global allocation functions of this test binary are replaced here so
// that tests can prove audio-thread code does not allocate. Outside an
// AllocationCounter::Scope they do nothing but forward to malloc/free; every
// form is replaced, so a block is always freed by the family that allocated
// it (also under AddressSanitizer, which would flag a mix).

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
constinit thread_local bool counting = false;
constinit thread_local std::int64_t counted = 0;

void* allocate (std::size_t size) noexcept
{
    if (counting)
        ++counted;
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    if (counting)
        ++counted;
    const auto align = std::max (static_cast<std::size_t> (alignment), sizeof (void*));
    // aligned_alloc wants a size that is a multiple of the alignment.
    const auto rounded = (std::max<std::size_t> (size, 1) + align - 1) / align * align;
    return std::aligned_alloc (align, rounded);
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
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#pragma GCC diagnostic pop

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
    return counting;
}

namespace
{
// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile sink = nullptr;

struct alignas (64) OverAligned
{
    float values[16];
};

TEST (AllocationCounter, CountsEveryFormOfNewInsideAScopeOnly)
{
    const auto before = AllocationCounter::total();
    {
        auto* single = new int (1);
        sink = single;
        delete single;
    }
    EXPECT_EQ (AllocationCounter::total(), before) << "nothing is counted outside a scope";

    AllocationCounter::Scope scope;
    EXPECT_TRUE (AllocationCounter::isCounting());

    auto* single = new int (1);
    sink = single;
    delete single;
    EXPECT_EQ (scope.count(), 1);

    auto* array = new float[64];
    sink = array;
    delete[] array;
    EXPECT_EQ (scope.count(), 2);

    auto* aligned = new OverAligned();
    sink = aligned;
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (aligned) % alignof (OverAligned), 0u);
    delete aligned;
    EXPECT_EQ (scope.count(), 3);

    auto* quiet = new (std::nothrow) int (2);
    sink = quiet;
    delete quiet;
    EXPECT_EQ (scope.count(), 4);

    std::vector<int> grown;
    grown.push_back (1);
    sink = grown.data();
    EXPECT_EQ (scope.count(), 5) << "library containers go through the same functions";
}

TEST (AllocationCounter, NestedScopesCountTheirOwnSpanAndRestoreTheOuterState)
{
    AllocationCounter::Scope outer;
    sink = std::make_unique<int> (1).get();
    {
        AllocationCounter::Scope inner;
        sink = std::make_unique<int> (2).get();
        sink = std::make_unique<int> (3).get();
        EXPECT_EQ (inner.count(), 2);
    }
    EXPECT_TRUE (AllocationCounter::isCounting()) << "closing the inner scope must not stop the outer one";
    sink = std::make_unique<int> (4).get();
    EXPECT_EQ (outer.count(), 4);
}

TEST (AllocationCounter, OtherThreadsAreNotCounted)
{
    std::atomic<int> stage { 0 };
    std::thread worker ([&stage]
    {
        while (stage.load() != 1)
            std::this_thread::yield();
        sink = std::make_unique<std::string> (1000, 'x').get();
        stage.store (2);
    });

    {
        AllocationCounter::Scope scope;
        stage.store (1);
        while (stage.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ (scope.count(), 0);
    }
    worker.join();
}
} // namespace
} // namespace kestrun::test
