#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrun
{
/**
    One loaded wavetable: up to 256 single-cycle frames of 2048 samples, and
    band-limited copies of every frame for playing it at higher pitches.

    Immutable once built, so any number of voices on the audio thread and the
    editor's views on the message thread may read it at the same time without
    coordination; only its lifetime needs managing (WavetableSlotTable).

    Each frame is stored with one extra guard sample, a copy of its first
    sample, so that interpolating between the frame's last sample and its
    first never reads outside the frame.

    Each frame's own mean is taken out when the table is built, so a table
    drawn above or below the line (a rectified sine, a constant) plays its
    shape without a steady offset; a constant frame becomes silence.

    Band-limited levels: level 0 is the table as loaded, less those offsets;
    level j keeps the harmonics 1 to harmonicLimit (j) of every frame, made
    with an FFT when the table is built. The limits fall by about a factor of
    1.5 per level, close enough for an oscillator to cross-fade between two neighbours
    that are both free of aliasing and both complete up to 0.32 × the sample
    rate (see WavetableOscillator). A level that would equal a richer one (the
    table has nothing above its limit) shares that level's samples.

    The samples of identical tables are built once per process and shared:
    two instances, or two slots, that load the same table hold one copy.
*/
class WavetableData
{
public:
    static constexpr std::uint64_t frameSize = 2048;
    static constexpr std::uint64_t guardedFrameSize = frameSize + 1;
    static constexpr std::uint64_t maxFrames = 256;
    static constexpr std::uint64_t maxSamples = frameSize * maxFrames;

    static constexpr int levelCount = 18;
    /** Harmonics kept at each level: each about 1/1.5 of the previous one. */
    static constexpr std::array<int, levelCount> harmonicLimits { 1024, 683, 456, 304, 203, 136, 91, 61, 41,
                                                                  28, 19, 13, 9, 6, 4, 3, 2, 1 };
    static constexpr int harmonicLimit (int level) noexcept { return harmonicLimits[static_cast<size_t> (level)]; }

    /**
        Builds a table from a mono sample buffer: whole frames of 2048 samples,
        at most 256 of them; a partial frame at the end and anything past
        256 frames are dropped, and each frame's mean is subtracted from it.
        Returns null when that leaves no frame (fewer than 2048 samples, or no
        buffer), so an empty table can never reach an oscillator. Allocates and band-limits (tens of milliseconds for a full
        table the first time): never on the audio thread.
    */
    static std::unique_ptr<const WavetableData> create (const float* samples, std::uint64_t sampleCount);

    WavetableData (const WavetableData&) = delete;
    WavetableData& operator= (const WavetableData&) = delete;
    ~WavetableData();

    /** 1..256. */
    std::uint64_t frameCount() const noexcept;

    /** Frame k (k < frameCount()) as loaded less its mean: guardedFrameSize floats, the last one equal to the first. */
    const float* frame (std::uint64_t k) const noexcept { return frame (k, 0); }

    /** Frame k of a band-limited level (0 <= level < levelCount), guarded like frame (k). */
    const float* frame (std::uint64_t k, int level) const noexcept
    {
        return levels[static_cast<size_t> (level)] + k * guardedFrameSize;
    }

    /** The frames as played at level 0, back to back without guards: frameCount() × frameSize floats, for display. */
    std::span<const float> samples() const noexcept;

    /** The samples of every table in the process, shared or not: for memory accounting. */
    struct Store;

private:
    explicit WavetableData (std::shared_ptr<const Store> store);

    std::shared_ptr<const Store> store;
    /** Per level, where its frames start (levels equal to a richer one point at that one's). */
    std::array<const float*, levelCount> levels {};
};

/**
    The table of one wavetable oscillator slot, and its hand-over from the
    message thread, which builds tables, to the audio thread, which plays them.

    Thread contract:
      - Publisher side: publish(), collectRetired(), latestPublished() and
        the destructor, from one thread at a time and never the audio thread
        (the message thread, or a host's thread restoring a state; the owner
        serialises them and keeps the latest table alive while it reads it).
      - Audio thread only: acquire(), once at the start of each block, before
        any voice reads the table. The pointer it returns stays valid until the
        next acquire() (or destruction); voices must not keep it longer.
      - Nothing the audio thread calls allocates, frees, locks or waits.

    Three pointers carry the tables: `pending` (published, not yet taken),
    the audio thread's `current`, and `retired` (a table the audio thread
    stopped using, waiting for the message thread to free it). Each changes
    hands with an atomic exchange, so exactly one thread owns every table at
    every moment: no table is freed while the audio thread may still read it,
    and none is lost. The audio thread only takes a new table once the previous
    retired one has been collected, so it never needs a second retired place;
    a table published meanwhile simply waits for the next acquire().

    Tables are only ever freed on the publisher side: by publish() (a pending
    table that was replaced before the audio thread took it, and anything
    retired), by collectRetired() and by the destructor, which must run when
    the audio thread no longer calls acquire().
*/
class WavetableSlotTable
{
public:
    WavetableSlotTable() = default;
    ~WavetableSlotTable();

    WavetableSlotTable (const WavetableSlotTable&) = delete;
    WavetableSlotTable& operator= (const WavetableSlotTable&) = delete;

    /** Publisher side: offers a table to the audio thread. A table published
        earlier and not yet taken is freed and replaced; a null table changes
        nothing (a slot, once filled, never goes back to silence). Also frees a
        retired table. */
    void publish (std::unique_ptr<const WavetableData> table);

    /** Audio thread, start of each block: takes a waiting table if there is one
        and the previously replaced table has been collected, and returns the
        table to play (null until the first table arrives). Lock-free; never
        allocates or frees. */
    const WavetableData* acquire() noexcept;

    /** Publisher side: frees the table the audio thread replaced, if any. Call it
        regularly (publish does too) so that the next table is not held back. */
    void collectRetired() noexcept;

    /** Publisher side: the table most recently published, whether or not the
        audio thread has taken it yet (null before the first). It stays alive at
        least until the next publish(), so the editor can draw from it. */
    const WavetableData* latestPublished() const noexcept { return latest; }

private:
    std::atomic<const WavetableData*> pending { nullptr };
    std::atomic<const WavetableData*> retired { nullptr };
    const WavetableData* current = nullptr; // the audio thread's
    const WavetableData* latest = nullptr;  // the message thread's view, never owned through this
};
} // namespace kestrun
