#pragma once

#include <cstdint>

namespace kestrun::sampleMemory
{
/**
    Storage for the engine's work buffers (maxBlockSamples floats each, zero).

    A buffer reserves room for the largest block, but a host that plays in
    blocks of 64 or 512 samples only ever touches its first few hundred
    floats. Buffers therefore come from large anonymous mappings whose pages the
    system provides, zero, only when first touched: an instance's resident
    memory follows the block size it actually plays at, not the largest it
    could. Each buffer starts a few cache lines into its first page, neighbours
    at different offsets (a block of up to 512 samples still stays on that one
    page), so that the starts of the many buffers a small block touches do not
    all compete for the same cache sets.

    An instance's engine takes its buffers from an arena of its own (a Scope
    around its construction): a few mappings that no other instance's buffers
    share. Giving pages back makes every processor that runs one of the
    process's threads (the host's audio thread among them) drop its address
    translations, and the caller waits until all have; on a busy machine that
    wait grows far faster than the work. So when an instance goes, its arena
    hands its mappings back whole, a few calls for thousands of buffers. A
    buffer released while its arena lives keeps its pages: the arena hands out
    its fresh slots first, and a released one only rather than map more, its
    pages given back then so that it reads as zero. Preparing an
    instance touches only its own arena's buffers, never those of another
    instance that its own thread may be building or playing meanwhile.
    Buffers made outside any scope come from a pool that the process shares,
    where a released buffer gives its pages back at once. A buffer is known by
    its address alone (release() finds the arena whose mapping holds it), so
    that the engine's objects, which hold thousands and read them every block,
    keep one pointer per buffer.

    Not for the audio thread (it may map memory and takes a lock); the engine
    allocates its buffers at construction. Builds with AddressSanitizer use
    the ordinary heap instead, so that overruns are still caught.
*/
class Arena;

/**
    A counted hold on an arena: the arena and its mappings go when the last
    hold and the last of its buffers have gone. An empty one stands for the
    shared pool.
*/
class ArenaReference
{
public:
    ArenaReference() noexcept = default;
    ArenaReference (const ArenaReference& other) noexcept;
    ArenaReference (ArenaReference&& other) noexcept;
    ArenaReference& operator= (ArenaReference other) noexcept;
    ~ArenaReference();

    Arena* get() const noexcept { return arena; }
    explicit operator bool() const noexcept { return arena != nullptr; }

private:
    friend class Scope;
    /** Takes a hold of its own on arena (which may be null). */
    explicit ArenaReference (Arena* arena) noexcept;
    Arena* arena = nullptr;
};

/**
    While one lives, the buffers its thread allocates come from its arena: a
    new one, or the one given (an empty reference: the shared pool). Scopes
    nest, the innermost one counts; each ends on the thread that began it.
*/
class Scope
{
public:
    /** A new arena, for the buffers of one instance. */
    Scope();
    explicit Scope (ArenaReference arena) noexcept;
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    const ArenaReference& arena() const noexcept { return held; }

    /** The arena of this thread's innermost scope; empty outside any. */
    static ArenaReference current() noexcept;

private:
    ArenaReference held;
    Arena* previous;
};

/** A zero buffer from the arena of this thread's innermost scope, else from the shared pool. */
float* allocate();

/** Gives a buffer from allocate() back (to the arena it came from); null does nothing. */
void release (float* buffer) noexcept;

/**
    Makes the first samples of every buffer the arena holds resident and mapped, as many
    as a block of blockSize samples reaches, without changing their contents: called when
    playback is prepared, so that the audio thread's first block does not stop for each
    page it touches first. Pages an earlier call made resident (for a buffer not released
    since) are left alone. Touches nothing for an empty reference: the shared pool's
    buffers belong to whoever made them.
*/
void prefault (const ArenaReference& arena, std::uint64_t blockSize) noexcept;

/** Whether buffers come from the lazily committed mappings (false under AddressSanitizer). */
bool isPaged() noexcept;
} // namespace kestrun::sampleMemory
