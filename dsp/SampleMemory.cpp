#include "dsp/SampleMemory.h"

#include "dsp/DspConstants.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
namespace
{
#ifndef KESTRUN_SAMPLE_MEMORY_ON_HEAP
constexpr std::size_t bufferBytes = static_cast<std::size_t> (maxBlockSamples) * sizeof (float);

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

/**
    Commits ranges of pages for writing (MADV_POPULATE_WRITE), gathered so that one call
    takes a thousand: process_madvise() does where the system lets a process give itself
    that advice (recent kernels; older ones refuse it, and so may a sandbox), else each
    range takes a madvise() of its own. Ranges that meet are joined.
*/
class Populator
{
public:
    Populator() noexcept = default;
    Populator (const Populator&) = delete;
    Populator& operator= (const Populator&) = delete;

    ~Populator()
    {
        flush();
        if (pidfd >= 0)
            ::close (pidfd);
    }

    void add (char* start, std::size_t bytes) noexcept
    {
        if (count > 0 && static_cast<char*> (ranges[count - 1].iov_base) + ranges[count - 1].iov_len == start)
        {
            ranges[count - 1].iov_len += bytes;
            return;
        }
        if (count == ranges.size())
            flush();
        ranges[count++] = { start, bytes };
    }

private:
    void flush() noexcept
    {
        if (count > 0 && ! inOneCall())
            for (std::size_t r = 0; r < count; ++r)
                ::madvise (ranges[r].iov_base, ranges[r].iov_len, MADV_POPULATE_WRITE); // no effect where unsupported
        count = 0;
    }

    bool inOneCall() noexcept
    {
        static std::atomic<bool> refused { false };
        if (refused.load (std::memory_order_relaxed))
            return false;
        if (pidfd < 0)
            pidfd = static_cast<int> (::syscall (SYS_pidfd_open, ::getpid(), 0));
        std::size_t bytes = 0;
        for (std::size_t r = 0; r < count; ++r)
            bytes += ranges[r].iov_len;
        const auto done = pidfd >= 0 ? ::process_madvise (pidfd, ranges.data(), count, MADV_POPULATE_WRITE, 0) : -1;
        if (done >= 0 && static_cast<std::size_t> (done) == bytes)
            return true;
        if (done < 0 && (pidfd < 0 || errno == EINVAL || errno == ENOSYS || errno == EPERM))
            refused.store (true, std::memory_order_relaxed);
        return false; // a range it stopped at, or all: one call each (those done already cost little)
    }

    std::array<iovec, 1024> ranges {}; // as many as one call takes (IOV_MAX)
    std::size_t count = 0;
    int pidfd = -1;
};

/** Slots of an arena's first mapping when no instance has shown how many it takes (10 MiB of addresses, none resident). */
constexpr std::size_t smallestMapping = 512;

/**
    The most buffers an instance's arena has held so far in this process: the next
    arena maps that many slots at once, so that an instance like the ones before it
    needs one mapping (one call to make, one to give back). Addresses cost nothing
    until their pages are touched.
*/
std::atomic<std::size_t> largestArena { 0 };
#endif

/** The arena of this thread's innermost scope (null: the shared pool). */
thread_local Arena* building = nullptr;

#ifndef KESTRUN_SAMPLE_MEMORY_ON_HEAP
/**
    Which arena each mapping belongs to, so that a buffer is known by its address alone: a
    work buffer is one pointer wide, and the engine's objects hold thousands of them, which
    the audio thread reads every block (a second pointer each made small blocks slower).
*/
class MappingOwners
{
public:
    static MappingOwners& process()
    {
        // Never deleted, like the shared pool: buffers may be released during static destruction.
        static MappingOwners* const owners = new MappingOwners();
        return *owners;
    }

    void add (const char* start, std::size_t bytes, Arena* arena)
    {
        const std::lock_guard<std::mutex> guard (lock);
        byEnd.emplace (start + bytes, Owner { start, arena });
    }

    void remove (const char* start, std::size_t bytes) noexcept
    {
        const std::lock_guard<std::mutex> guard (lock);
        byEnd.erase (start + bytes);
    }

    /** The arena a buffer's mapping belongs to; null for an address of none. */
    Arena* find (const void* buffer) const noexcept
    {
        const auto* address = static_cast<const char*> (buffer);
        const std::lock_guard<std::mutex> guard (lock);
        const auto owner = byEnd.upper_bound (address);
        return owner != byEnd.end() && owner->second.start <= address ? owner->second.arena : nullptr;
    }

private:
    struct Owner
    {
        const char* start;
        Arena* arena;
    };

    mutable std::mutex lock;
    std::map<const char*, Owner> byEnd; // by the end of each mapping
};
#endif
} // namespace

class Arena
{
public:
    explicit Arena (bool isSharedPool) noexcept : sharedPool (isSharedPool) {}

    Arena (const Arena&) = delete;
    Arena& operator= (const Arena&) = delete;

    void retain() noexcept { holds.fetch_add (1, std::memory_order_relaxed); }

    /** The last hold going takes the arena with it. */
    void drop() noexcept
    {
        if (holds.fetch_sub (1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    static Arena& shared()
    {
        // Never deleted: buffers of the pool may be released during static destruction.
        static Arena* const pool = []
        {
            auto* made = new Arena (true);
            made->retain();
            return made;
        }();
        return *pool;
    }

#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    float* take() { return new float[maxBlockSamples](); }
    void prefault (std::uint64_t) noexcept {}
#else
    float* take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The shared pool's released buffers are clean and taken first. An instance's still
        // hold their pages, which giving back would cost a call: its fresh slots go first,
        // and a released one only when a new mapping would be needed.
        if (! unused.empty() && (sharedPool || slots.size() == capacity))
        {
            const auto index = unused.back();
            unused.pop_back();
            auto& slot = slots[index];
            if (slot.holdsPages)
                ::madvise (slotStart (index), slotBytes, MADV_DONTNEED); // reads as zero again
            slot = {};
            return bufferAt (index);
        }
        if (slots.size() == capacity)
            grow();
        const auto index = slots.size();
        slots.emplace_back(); // capacity reserved with the mapping
        if (! sharedPool)
        {
            auto largest = largestArena.load (std::memory_order_relaxed);
            while (slots.size() > largest && ! largestArena.compare_exchange_weak (largest, slots.size(), std::memory_order_relaxed))
            {
            }
        }
        return bufferAt (index);
    }

    void giveBack (float* buffer) noexcept
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto index = indexOf (reinterpret_cast<const char*> (buffer));
        if (index >= slots.size())
            return;
        auto& slot = slots[index];
        slot.free = true;
        slot.touched = 0; // the next prefault() touches it again once it is handed out
        // The shared pool hands the pages back now. An instance's arena keeps them until the
        // buffer is handed out again, or until the arena goes: an instance being deleted
        // releases thousands of buffers, whose pages go back together with their mappings.
        slot.holdsPages = ! sharedPool;
        if (sharedPool)
            ::madvise (slotStart (index), slotBytes, MADV_DONTNEED);
        unused.push_back (index); // capacity reserved with each mapping: no allocation here
    }

    void prefault (std::uint64_t blockSize) noexcept
    {
        const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
        const auto wanted = std::min<std::size_t> (static_cast<std::size_t> (blockSize) * sizeof (float), bufferBytes);
        if (wanted == 0)
            return;
        const std::lock_guard<std::mutex> guard (lock);
        // Only the pages of buffers in use, beyond what an earlier call touched: first
        // committed, in as few calls as the system takes, then each touched.
        const auto forEachRange = [&] (auto&& use)
        {
            for (const auto& mapping : mappings)
            {
                const auto end = std::min (mapping.firstSlot + mapping.slots, slots.size());
                for (auto index = mapping.firstSlot; index < end; ++index)
                {
                    auto& slot = slots[index];
                    const auto bytes = (offsetOf (index) + wanted + page - 1) / page * page;
                    if (! slot.free && slot.touched < bytes)
                        use (slot, mapping.start + (index - mapping.firstSlot) * slotBytes, static_cast<std::uint32_t> (bytes));
                }
            }
        };
        {
            Populator populator;
            forEachRange ([&] (const Slot& slot, char* start, std::uint32_t bytes) { populator.add (start + slot.touched, bytes - slot.touched); });
        }
        forEachRange ([&] (Slot& slot, char* start, std::uint32_t bytes)
        {
            // One write per page, an atomic add of nothing, maps it for writing without
            // changing what it holds: under some virtual machines the first access to each
            // committed page still stops for the hypervisor, a few microseconds a page and
            // thousands of pages an instance, which this access takes instead of the audio thread.
            for (std::size_t offset = slot.touched; offset < bytes; offset += page)
                __atomic_fetch_add (reinterpret_cast<std::uint32_t*> (start + offset), 0u, __ATOMIC_RELAXED);
            slot.touched = bytes;
        });
    }

private:
    struct Mapping
    {
        char* start = nullptr;
        /** The arena's index of its first slot. */
        std::size_t firstSlot = 0;
        std::size_t slots = 0;
    };

    struct Slot
    {
        /** How many bytes from the slot's start prefault() has touched. */
        std::uint32_t touched = 0;
        bool free = false;
        /** Released, but its pages not yet given back. */
        bool holdsPages = false;
    };

    /** Maps room for as many slots again as the arena has (at least as many as the largest instance's arena). */
    void grow()
    {
        auto count = std::max (smallestMapping, capacity);
        if (capacity == 0 && ! sharedPool)
            count = std::max (count, largestArena.load (std::memory_order_relaxed));
        mappings.reserve (mappings.size() + 1);
        slots.reserve (capacity + count);
        unused.reserve (capacity + count); // so that giveBack() never allocates
        void* mapping = ::mmap (nullptr, count * slotBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        try
        {
            MappingOwners::process().add (static_cast<char*> (mapping), count * slotBytes, this);
        }
        catch (...)
        {
            ::munmap (mapping, count * slotBytes);
            throw;
        }
        mappings.push_back ({ static_cast<char*> (mapping), capacity, count });
        capacity += count;
    }

    char* slotStart (std::size_t index) const noexcept
    {
        for (const auto& mapping : mappings)
            if (index - mapping.firstSlot < mapping.slots)
                return mapping.start + (index - mapping.firstSlot) * slotBytes;
        return nullptr;
    }

    float* bufferAt (std::size_t index) const noexcept { return reinterpret_cast<float*> (slotStart (index) + offsetOf (index)); }

    /** The slot a buffer of the arena occupies; past the end when it is none of the arena's. */
    std::size_t indexOf (const char* buffer) const noexcept
    {
        for (const auto& mapping : mappings)
            if (buffer >= mapping.start && buffer < mapping.start + mapping.slots * slotBytes)
                return mapping.firstSlot + static_cast<std::size_t> (buffer - mapping.start) / slotBytes;
        return capacity;
    }

    std::mutex lock;
    std::vector<Mapping> mappings;
    /** Every slot handed out so far, in use or free. */
    std::vector<Slot> slots;
    std::size_t capacity = 0;
    std::vector<std::size_t> unused;
#endif

private:
    /** Only drop() deletes an arena: with its last buffer, its mappings go. */
    ~Arena()
    {
#ifndef KESTRUN_SAMPLE_MEMORY_ON_HEAP
        for (const auto& mapping : mappings)
            MappingOwners::process().remove (mapping.start, mapping.slots * slotBytes);
        // Mappings the system placed end to end go back in one call.
        std::sort (mappings.begin(), mappings.end(), [] (const Mapping& a, const Mapping& b) { return a.start < b.start; });
        for (std::size_t m = 0; m < mappings.size();)
        {
            char* const start = mappings[m].start;
            char* end = start + mappings[m].slots * slotBytes;
            for (++m; m < mappings.size() && mappings[m].start == end; ++m)
                end += mappings[m].slots * slotBytes;
            ::munmap (start, static_cast<std::size_t> (end - start));
        }
#endif
    }

    std::atomic<std::size_t> holds { 0 };
    [[maybe_unused]] const bool sharedPool; // the heap build has no pages to keep
};

ArenaReference::ArenaReference (Arena* held) noexcept : arena (held)
{
    if (arena != nullptr)
        arena->retain();
}

ArenaReference::ArenaReference (const ArenaReference& other) noexcept : ArenaReference (other.arena)
{
}

ArenaReference::ArenaReference (ArenaReference&& other) noexcept : arena (std::exchange (other.arena, nullptr))
{
}

ArenaReference& ArenaReference::operator= (ArenaReference other) noexcept
{
    std::swap (arena, other.arena);
    return *this;
}

ArenaReference::~ArenaReference()
{
    if (arena != nullptr)
        arena->drop();
}

Scope::Scope() : held (new Arena (false)), previous (building)
{
    building = held.get();
}

Scope::Scope (ArenaReference arena) noexcept : held (std::move (arena)), previous (building)
{
    building = held.get();
}

Scope::~Scope()
{
    building = previous;
}

ArenaReference Scope::current() noexcept
{
    return ArenaReference (building);
}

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
    auto& arena = building != nullptr ? *building : Arena::shared();
    float* data = arena.take();
#ifndef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    arena.retain(); // the heap's buffers need no arena to go back to
#endif
    return data;
}

void release (float* buffer) noexcept
{
    if (buffer == nullptr)
        return;
#ifdef KESTRUN_SAMPLE_MEMORY_ON_HEAP
    delete[] buffer;
#else
    if (auto* arena = MappingOwners::process().find (buffer))
    {
        arena->giveBack (buffer);
        arena->drop();
    }
#endif
}

void prefault (const ArenaReference& arena, std::uint64_t blockSize) noexcept
{
    if (arena)
        arena.get()->prefault (blockSize);
}
} // namespace kestrun::sampleMemory
