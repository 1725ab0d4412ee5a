#include "core/NotesState.h"

#include <algorithm>
#include <atomic>

namespace kestrun
{
namespace
{
// One sequence for every instance: the voice allocator compares serials of the
// keyboard's notes with those the arpeggiator produces, and instances run on
// parallel audio threads.
std::atomic<std::int64_t> nextSerial { 1 };

std::int64_t takeSerial() noexcept
{
    return nextSerial.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

NotesState::NotesState (int capacityToReserve)
    : capacity (std::max (capacityToReserve, 1))
{
    const auto n = static_cast<size_t> (capacity);
    notes.reserve (n);
    heldNoteSet.reserve (n);
    releaseMarks.assign (n, 0);
}

NotesState::~NotesState() = default;

void NotesState::noteOn (int note, int velocity, int channel, int tag)
{
    const int clampedTag = std::clamp (tag, 0, maximumTag);
    std::erase_if (notes, [&] (const NoteEntry& e) { return e.note == note && e.tag == clampedTag; });

    const float keyTrack = static_cast<float> (note - 60) / 60.0f;
    if (keyTrackOutput != nullptr)
        *keyTrackOutput = keyTrack;

    const float countValue = noteCountCallback ? noteCountCallback (size()) : 0.0f;
    if (noteCountOutput != nullptr)
        *noteCountOutput = countValue;

    if (notes.size() >= static_cast<size_t> (capacity))
    {
        const int dropped = notes.front().note;
        notes.erase (notes.begin());
        if (std::none_of (notes.begin(), notes.end(), [dropped] (const NoteEntry& e) { return e.note == dropped; }))
            removeFromSet (dropped);
    }

    notes.push_back ({ note, velocity, channel, keyTrack, countValue, clampedTag, takeSerial(), false });
    addToSet (note);
    changed = true;
}

void NotesState::noteOff (int note, bool force)
{
    if (sustain && ! force)
    {
        for (auto& e : notes)
            if (e.note == note)
                e.sustained = true;
        return;
    }

    removeNote (note);
    changed = true;
}

void NotesState::setSustain (bool on)
{
    sustain = on;
    if (on)
        return;

    // Every note with a sustained entry ends, as if its notes were released one
    // after the other in the order their first sustained entries were held. The
    // set's positions stand in for those notes, so no list is built.
    const size_t setSize = heldNoteSet.size();
    std::fill_n (releaseMarks.begin(), setSize, static_cast<unsigned char> (0));

    bool any = false;
    int lastReleased = 0;
    for (const auto& e : notes)
    {
        if (! e.sustained)
            continue;
        const int position = findInSet (e.note);
        if (position >= 0 && releaseMarks[static_cast<size_t> (position)] == 0)
        {
            releaseMarks[static_cast<size_t> (position)] = 1;
            lastReleased = e.note;
            any = true;
        }
    }
    if (! any)
        return;

    const auto isReleased = [this] (const NoteEntry& e)
    {
        const int position = findInSet (e.note);
        return position >= 0 && releaseMarks[static_cast<size_t> (position)] != 0;
    };

    // When every entry goes, the list empties at the last of those notes, and
    // the latest of its entries is the last one removed.
    if (std::all_of (notes.begin(), notes.end(), isReleased))
    {
        const auto latest = std::find_if (notes.rbegin(), notes.rend(), [lastReleased] (const NoteEntry& e) { return e.note == lastReleased; });
        lastNote = lastReleased;
        lastChannel = latest->channel;
    }

    std::erase_if (notes, isReleased);

    size_t kept = 0;
    for (size_t i = 0; i < setSize; ++i)
        if (releaseMarks[i] == 0)
            heldNoteSet[kept++] = heldNoteSet[i];
    heldNoteSet.resize (kept);

    changed = true;
}

void NotesState::clear() noexcept
{
    notes.clear();
    heldNoteSet.clear();
    sustain = false;
    changed = true;
}

void NotesState::clearChanged()
{
    changed = false;
}

bool NotesState::isHeld (int note) const noexcept
{
    return findInSet (note) >= 0;
}

bool NotesState::hasNoteOnChannel (int channel) const noexcept
{
    return std::any_of (notes.begin(), notes.end(), [channel] (const NoteEntry& e) { return e.channel == channel; });
}

void NotesState::removeNote (int note)
{
    // Entries go in list order, so when the list empties the last one removed is the newest.
    if (! notes.empty() && std::all_of (notes.begin(), notes.end(), [note] (const NoteEntry& e) { return e.note == note; }))
    {
        lastNote = note;
        lastChannel = notes.back().channel;
    }

    std::erase_if (notes, [note] (const NoteEntry& e) { return e.note == note; });
    removeFromSet (note);
}

int NotesState::findInSet (int note) const noexcept
{
    const auto it = std::lower_bound (heldNoteSet.begin(), heldNoteSet.end(), note);
    return it != heldNoteSet.end() && *it == note ? static_cast<int> (it - heldNoteSet.begin()) : -1;
}

void NotesState::addToSet (int note)
{
    const auto it = std::lower_bound (heldNoteSet.begin(), heldNoteSet.end(), note);
    // The set never outgrows the list, whose room was reserved: no reallocation.
    if (it == heldNoteSet.end() || *it != note)
        heldNoteSet.insert (it, note);
}

void NotesState::removeFromSet (int note)
{
    const auto it = std::lower_bound (heldNoteSet.begin(), heldNoteSet.end(), note);
    if (it != heldNoteSet.end() && *it == note)
        heldNoteSet.erase (it);
}
} // namespace kestrun
