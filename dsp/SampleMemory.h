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
    all compete for the same cache sets. A released buffer hands its pages back
    and reads as zero when reused.

    Not for the audio thread (it may map memory and takes a lock); the engine
    allocates its buffers at construction. Builds with AddressSanitizer use
    the ordinary heap instead, so that overruns are still caught.
*/
float* allocate();

/** Gives a buffer from allocate() back; null does nothing. */
void release (float* buffer) noexcept;

/**
    Makes the first samples of every buffer handed out so far resident and mapped, as many as
    a block of blockSize samples reaches, without changing their contents: called when
    playback is prepared, so that the audio thread's first block does not stop for each page
    it touches first. Pages an earlier call made resident (for a buffer not released since)
    are left alone.
*/
void prefault (std::uint64_t blockSize) noexcept;

/** Whether buffers come from the lazily committed mappings (false under AddressSanitizer). */
bool isPaged() noexcept;
} // namespace kestrun::sampleMemory
