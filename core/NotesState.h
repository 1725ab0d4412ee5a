#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrun
{
/** One held note, as the voice allocator and the arpeggiator see it. */
struct NoteEntry
{
    int note = 0;
    /** 1 to 127 from MIDI. */
    int velocity = 0;
    /** 0 to 15 (MIDI channel 1 is 0). */
    int channel = 0;
    /** (note - 60) / 60. */
    float keyTrack = 0.0f;
    /** What the note-count callback gave when the note started. */
    float countValue = 0.0f;
    /** 0 to 8192: lets one caller hold the same note number more than once (the arpeggiator's octaves). */
    int tag = 0;
    /** Unique across every NotesState in the process; a larger serial means a later note-on. */
    std::int64_t serial = 0;
    /** The key went up while the sustain pedal was down. */
    bool sustained = false;
};

/**
    A function of the number of entries held before a new note, giving a
    float (the arpeggiator uses it to spread its notes). A plain function
    pointer with a context so that calling it never allocates.
*/
struct NoteCountCallback
{
    float (*function) (void* context, int heldCount) = nullptr;
    void* context = nullptr;

    explicit operator bool() const noexcept { return function != nullptr; }
    float operator() (int heldCount) const { return function (context, heldCount); }
};

/**
    The notes that are held, in order of arrival, with the sustain pedal and
    the ascending set of held note numbers.

    Runs on the audio thread: every buffer is reserved at construction and
    nothing allocates afterwards. When the list is full, a new note drops the
    oldest entry, so the latest note always sounds.

    Invariant: the held-note set holds exactly the distinct note numbers of
    the entries in the list.
*/
class NotesState
{
public:
    static constexpr int defaultCapacity = 256;
    static constexpr int maximumTag = 8192;

    /** Reserves room for capacity entries (at least one). Allocates: construct before playback. */
    explicit NotesState (int capacity = defaultCapacity);
    virtual ~NotesState();

    NotesState (const NotesState&) = delete;
    NotesState& operator= (const NotesState&) = delete;

    /**
        Starts a note: replaces any entry with the same note and tag (the tag
        is clamped to 0..8192 first), writes the key-track and count outputs,
        and appends the entry with the next serial.
    */
    void noteOn (int note, int velocity, int channel, int tag);

    /**
        Ends every entry of this note. While the pedal is down and force is
        false the entries are only marked as sustained.
    */
    void noteOff (int note, bool force);

    /** Pedal down or up; releasing it ends every note that has a sustained entry. */
    void setSustain (bool on);

    /** Empties the list and the set and releases the pedal; lastNote and lastChannel stay. */
    void clear() noexcept;

    /** Forgets that the notes changed. */
    virtual void clearChanged();

    /** The held entries, oldest first. */
    std::span<const NoteEntry> getNotes() const noexcept { return { notes.data(), notes.size() }; }

    /** The distinct held note numbers, ascending. */
    std::span<const int> getHeldNoteNumbers() const noexcept { return { heldNoteSet.data(), heldNoteSet.size() }; }

    bool isHeld (int note) const noexcept;
    bool hasNoteOnChannel (int channel) const noexcept;

    int size() const noexcept { return static_cast<int> (notes.size()); }
    bool isEmpty() const noexcept { return notes.empty(); }
    int getCapacity() const noexcept { return capacity; }

    bool isSustainOn() const noexcept { return sustain; }
    /** Set by every change of the notes until clearChanged(). */
    bool hasChanged() const noexcept { return changed; }

    /** The note of the entry whose removal last emptied the list. */
    int lastNote = 60;
    /** The channel of that entry. */
    int lastChannel = 0;

    /** When set, receives the key track of each new note. Not owned. */
    float* keyTrackOutput = nullptr;
    /** When set, receives the count value of each new note. Not owned. */
    float* noteCountOutput = nullptr;
    /** When set, gives each new note its count value from the number of entries held before it. */
    NoteCountCallback noteCountCallback;

protected:
    bool changed = false;

    /** For lists that place entries themselves (the arpeggiator's output): the entries and the
        ascending set of their note numbers. The set must keep holding exactly the list's notes. */
    std::vector<NoteEntry>& entries() noexcept { return notes; }
    std::vector<int>& noteSet() noexcept { return heldNoteSet; }

private:
    /** Removes every entry of note (keeping the others' order) and the note from the set. */
    void removeNote (int note);
    void addToSet (int note);
    void removeFromSet (int note);
    /** Position of note in the set, or -1. */
    int findInSet (int note) const noexcept;

    int capacity;
    bool sustain = false;
    std::vector<NoteEntry> notes;
    std::vector<int> heldNoteSet;
    /** Scratch for the pedal release, one flag per position of the set. */
    std::vector<unsigned char> releaseMarks;
};
} // namespace kestrun
