/*
 * These tests cover `NotesState`, which keeps a list of held-note entries in press order and a
 * sorted set of the distinct note numbers held. `noteOn`, `noteOff`, `setSustain` and `clear`
 * update the list and the set together. A note-on can write a key-track value and a note-count
 * value through the output pointers, using an optional callback for the count. A changed flag
 * records changes until `clearChanged` resets it. The capacity is fixed at construction; a full
 * list drops its oldest entry, and nothing is allocated afterwards.
 */
#include "core/NotesState.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun
{
namespace
{
// Note numbers in list order, oldest entry first.
std::vector<int> notesInOrder (const NotesState& state)
{
    std::vector<int> result;
    for (const auto& e : state.getNotes())
        result.push_back (e.note);
    return result;
}

// Copies the held set into a vector so that it can be compared with a literal.
std::vector<int> heldSet (const NotesState& state)
{
    const auto held = state.getHeldNoteNumbers();
    return { held.begin(), held.end() };
}

TEST (NotesState, NoteOnAppendsAnEntryWithItsKeyTrackTagAndAFreshSerial)
{
    NotesState state;
    // The sentinel shows whether `noteOn` wrote the output.
    float keyTrack = -99.0f;
    state.keyTrackOutput = &keyTrack;

    // These three presses give key-track values of 1, -1 and 0 for notes 120, 0 and 60, which fit
    // (note - 60) / 60.
    state.noteOn (120, 100, 3, 0);
    EXPECT_FLOAT_EQ (keyTrack, 1.0f);
    state.noteOn (0, 1, 15, -5);
    EXPECT_FLOAT_EQ (keyTrack, -1.0f);
    state.noteOn (60, 127, 0, 9000);
    EXPECT_FLOAT_EQ (keyTrack, 0.0f);

    const auto notes = state.getNotes();
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_EQ (notes[0].note, 120);
    EXPECT_EQ (notes[0].velocity, 100);
    EXPECT_EQ (notes[0].channel, 3);
    EXPECT_FLOAT_EQ (notes[0].keyTrack, 1.0f);
    EXPECT_EQ (notes[1].tag, 0) << "tags below the range are clamped";
    EXPECT_EQ (notes[2].tag, NotesState::maximumTag) << "tags above the range are clamped";
    EXPECT_FALSE (notes[0].sustained);
    // Serials rise strictly with each note-on, and the first is at least 1.
    EXPECT_LT (notes[0].serial, notes[1].serial);
    EXPECT_LT (notes[1].serial, notes[2].serial);
    EXPECT_GE (notes[0].serial, 1);
    EXPECT_TRUE (state.hasChanged());

    state.clearChanged();
    EXPECT_FALSE (state.hasChanged());
}

// Serials come from a counter shared by all instances, so entries from two states keep one order.
TEST (NotesState, SerialsIncreaseAcrossInstances)
{
    NotesState keyboard, arpeggiator;
    keyboard.noteOn (60, 100, 0, 0);
    arpeggiator.noteOn (64, 100, 0, 0);
    keyboard.noteOn (67, 100, 0, 0);

    const auto first = keyboard.getNotes()[0].serial;
    const auto second = arpeggiator.getNotes()[0].serial;
    const auto third = keyboard.getNotes()[1].serial;
    EXPECT_LT (first, second);
    EXPECT_LT (second, third);
}

TEST (NotesState, SameNoteAndTagReplacesTheEntryWhileOtherTagsCoexist)
{
    NotesState state;
    state.noteOn (60, 10, 0, 0);
    state.noteOn (64, 20, 0, 0);
    // The same note with tag 1 is a separate entry rather than a replacement.
    state.noteOn (60, 30, 0, 1);
    state.noteOn (60, 40, 0, 0); // replaces the first entry and becomes the newest

    // The list reads 64, then 60 with tag 1, then the replacing 60 with tag 0 at the end.
    EXPECT_EQ (notesInOrder (state), (std::vector<int> { 64, 60, 60 }));
    EXPECT_EQ (state.getNotes()[1].tag, 1);
    EXPECT_EQ (state.getNotes()[2].velocity, 40);
    // The set lists 60 once, although two entries hold it.
    EXPECT_EQ (heldSet (state), (std::vector<int> { 60, 64 }));

    state.noteOff (60, false); // ends every tag of the note
    EXPECT_EQ (notesInOrder (state), (std::vector<int> { 64 }));
    EXPECT_EQ (heldSet (state), (std::vector<int> { 64 }));
    EXPECT_FALSE (state.isHeld (60));
    EXPECT_TRUE (state.isHeld (64));
}

TEST (NotesState, HeldSetIsAscendingAndDistinctForAnyNoteNumber)
{
    NotesState state;
    // The arpeggiator adds octaves above MIDI's range.
    for (int note : { 67, 187, 60, 64, 60, 127 + 12, -3 })
        state.noteOn (note, 100, 0, note == 60 ? state.size() : 0);

    // Note 60 was pressed with tags 2 and 4 (the list size at each press) and still appears once.
    // Numbers outside 0..127 are kept and sorted with the rest.
    EXPECT_EQ (heldSet (state), (std::vector<int> { -3, 60, 64, 67, 139, 187 }));
    state.noteOff (187, false);
    state.noteOff (-3, false);
    EXPECT_EQ (heldSet (state), (std::vector<int> { 60, 64, 67, 139 }));
}

TEST (NotesState, CountCallbackSeesTheEntriesHeldBeforeTheNewNote)
{
    NotesState state;
    std::vector<int> seen;
    float output = -1.0f;
    state.noteCountOutput = &output;
    // The callback gets its context pointer and the count of entries held before the new one. Its
    // return value goes to `noteCountOutput` and into the new entry's `countValue`.
    state.noteCountCallback = { [] (void* context, int held)
                                {
                                    static_cast<std::vector<int>*> (context)->push_back (held);
                                    return static_cast<float> (held) * 0.5f;
                                },
                                &seen };

    state.noteOn (60, 100, 0, 0);
    state.noteOn (64, 100, 0, 0);
    // The second press saw one held entry, which gives 1 × 0.5 = 0.5.
    EXPECT_FLOAT_EQ (output, 0.5f);
    state.noteOn (60, 100, 0, 0); // the entry it replaces is gone before counting

    // The third press replaces the 60 entry before counting, so only 64 is counted and the
    // callback sees 1 rather than 2.
    EXPECT_EQ (seen, (std::vector<int> { 0, 1, 1 }));
    // Index 1 is the re-pressed 60, now newest, with its count value of 1 × 0.5.
    EXPECT_FLOAT_EQ (state.getNotes()[1].countValue, 0.5f);

    NotesState noCallback;
    noCallback.noteCountOutput = &output;
    noCallback.noteOn (60, 100, 0, 0);
    // Without a callback, the count output is set to 0.
    EXPECT_FLOAT_EQ (output, 0.0f);
}

TEST (NotesState, LastNoteFollowsTheRemovalThatEmptiesTheList)
{
    NotesState state;
    state.noteOn (60, 100, 4, 0);
    state.noteOn (64, 100, 5, 0);

    state.noteOff (60, false);
    EXPECT_EQ (state.lastNote, 60) << "the list is not empty yet: default kept";
    // `lastNote` and `lastChannel` change only when a removal empties the list, so removing 60
    // here leaves both at their defaults.
    EXPECT_EQ (state.lastChannel, 0);

    state.clearChanged();
    // Note 72 is not held; nothing is removed, but the changed flag is still set.
    state.noteOff (72, false);
    EXPECT_TRUE (state.hasChanged()) << "a note-off always counts as a change";
    EXPECT_EQ (state.size(), 1);

    state.noteOff (64, false);
    // Removing 64 empties the list, so its note and channel 5 are recorded.
    EXPECT_EQ (state.lastNote, 64);
    EXPECT_EQ (state.lastChannel, 5);

    state.noteOff (50, false);
    EXPECT_EQ (state.lastNote, 64) << "removing nothing from an empty list empties nothing";

    // Two entries of one note: the newest is removed last.
    state.noteOn (48, 100, 2, 0);
    // Two entries of 48 are added, with tags 0 and 1 on channels 2 and 9. The note-off removes
    // both, and the channel recorded is the newer entry's 9.
    state.noteOn (48, 100, 9, 1);
    state.noteOff (48, false);
    EXPECT_EQ (state.lastNote, 48);
    EXPECT_EQ (state.lastChannel, 9);
}

TEST (NotesState, SustainHoldsReleasedKeysUntilThePedalGoesUp)
{
    NotesState state;
    state.setSustain (true);
    state.noteOn (60, 100, 0, 0);
    state.noteOn (64, 100, 0, 0);
    state.clearChanged();

    // With the pedal down, a note-off only marks the entry as sustained and leaves it in the list.
    state.noteOff (60, false);
    EXPECT_EQ (state.size(), 2);
    EXPECT_TRUE (state.getNotes()[0].sustained);
    EXPECT_FALSE (state.getNotes()[1].sustained);
    EXPECT_FALSE (state.hasChanged()) << "marking an entry sustained changes nothing that sounds";

    // Pedal up removes every sustained entry, updates the set and sets the changed flag.
    state.setSustain (false);
    EXPECT_FALSE (state.isSustainOn());
    EXPECT_EQ (notesInOrder (state), (std::vector<int> { 64 }));
    EXPECT_EQ (heldSet (state), (std::vector<int> { 64 }));
    EXPECT_TRUE (state.hasChanged());

    state.clearChanged();
    // A pedal cycle with nothing sustained leaves the flag clear.
    state.setSustain (true);
    state.setSustain (false);
    EXPECT_FALSE (state.hasChanged()) << "nothing sustained, nothing released";
    EXPECT_EQ (state.size(), 1);
}

TEST (NotesState, ForcedNoteOffIgnoresThePedal)
{
    NotesState state;
    state.setSustain (true);
    state.noteOn (60, 100, 0, 0);
    // A note-off with `true` removes the entry despite the pedal and leaves the pedal state alone.
    state.noteOff (60, true);
    EXPECT_TRUE (state.isEmpty());
    EXPECT_FALSE (state.isHeld (60));
    EXPECT_TRUE (state.isSustainOn());
}

TEST (NotesState, RepressedKeyUnderSustainIsOneEntryThatSurvivesTheRelease)
{
    NotesState state;
    state.setSustain (true);
    state.noteOn (60, 90, 0, 0);
    state.noteOff (60, false);
    // The re-press replaces the sustained entry with a new, unsustained one at velocity 110, so
    // pedal up leaves it held.
    state.noteOn (60, 110, 0, 0);

    ASSERT_EQ (state.size(), 1);
    EXPECT_FALSE (state.getNotes()[0].sustained);
    EXPECT_EQ (state.getNotes()[0].velocity, 110);

    state.setSustain (false);
    ASSERT_EQ (state.size(), 1);
    EXPECT_TRUE (state.isHeld (60));
}

TEST (NotesState, PedalReleaseEndsEveryEntryOfASustainedNoteAndKeepsTheRest)
{
    NotesState state;
    state.setSustain (true);
    state.noteOn (60, 100, 0, 0);
    state.noteOn (64, 100, 0, 0);
    state.noteOn (60, 100, 0, 7); // same note, other tag, key still down
    state.noteOn (67, 100, 0, 0);
    state.noteOff (60, false);    // marks both entries of 60
    state.noteOn (60, 100, 0, 7); // the tag-7 entry is pressed again: one entry of 60 is still sustained

    state.setSustain (false);
    // Pedal up removes 60 by note number. The tag-0 entry was still sustained, so the re-pressed
    // tag-7 entry goes as well, although it is unsustained.
    EXPECT_EQ (notesInOrder (state), (std::vector<int> { 64, 67 }));
    EXPECT_EQ (heldSet (state), (std::vector<int> { 64, 67 }));
}

TEST (NotesState, PedalReleaseThatEmptiesTheListReportsTheLastNoteInListOrder)
{
    // The notes go in the order their sustained entries are held, whatever
    // the order the keys went up: the list empties at 67 here.
    NotesState state;
    state.setSustain (true);
    state.noteOn (60, 100, 1, 0);
    state.noteOn (64, 100, 2, 0);
    state.noteOn (67, 100, 3, 0);
    state.noteOn (67, 100, 4, 1);
    // The keys go up in the order 67, 60, 64, but the list order is 60, 64, 67 (tag 0), 67 (tag
    // 1).
    for (int note : { 67, 60, 64 })
        state.noteOff (note, false);

    state.setSustain (false);
    EXPECT_TRUE (state.isEmpty());
    EXPECT_TRUE (state.getHeldNoteNumbers().empty());
    EXPECT_EQ (state.lastNote, 67);
    // The last entry removed is the tag-1 entry of 67, so channel 4 is recorded.
    EXPECT_EQ (state.lastChannel, 4);
}

TEST (NotesState, FullListDropsTheOldestEntrySoTheNewestSounds)
{
    NotesState state (4);
    EXPECT_EQ (state.getCapacity(), 4);
    for (int note : { 60, 62, 64, 60 + 12, 65 })
        state.noteOn (note, 100, 0, 0);

    // With a capacity of 4, the fifth press drops the oldest entry, 60; the set stays sorted with
    // 72 after 65.
    EXPECT_EQ (notesInOrder (state), (std::vector<int> { 62, 64, 72, 65 }));
    EXPECT_EQ (heldSet (state), (std::vector<int> { 62, 64, 65, 72 }));

    // A dropped entry whose note is still held by another tag keeps the note in the set.
    NotesState tagged (2);
    tagged.noteOn (60, 100, 0, 0);
    tagged.noteOn (60, 100, 0, 1);
    tagged.noteOn (61, 100, 0, 0);
    // The third press drops 60 with tag 0, but 60 with tag 1 remains, so 60 stays in the set.
    EXPECT_EQ (notesInOrder (tagged), (std::vector<int> { 60, 61 }));
    EXPECT_EQ (heldSet (tagged), (std::vector<int> { 60, 61 }));
}

TEST (NotesState, ClearEmptiesEverythingButKeepsTheLastNote)
{
    NotesState state;
    state.noteOn (50, 100, 6, 0);
    state.noteOff (50, false);
    state.setSustain (true);
    state.noteOn (60, 100, 0, 0);
    state.clearChanged();

    // `clear` empties the list and the set, turns the pedal off and sets the changed flag. The
    // note and channel recorded by the earlier note-off of 50 remain.
    state.clear();
    EXPECT_TRUE (state.isEmpty());
    EXPECT_TRUE (state.getHeldNoteNumbers().empty());
    EXPECT_FALSE (state.isSustainOn());
    EXPECT_TRUE (state.hasChanged());
    EXPECT_EQ (state.lastNote, 50);
    EXPECT_EQ (state.lastChannel, 6);
}

TEST (NotesState, ClearChangedCanBeExtended)
{
    struct CountingState final : NotesState
    {
        // `clearChanged` is virtual, so a call through a `NotesState&` reaches this override.
        void clearChanged() override
        {
            ++clears;
            NotesState::clearChanged();
        }
        int clears = 0;
    };

    CountingState state;
    NotesState& base = state;
    state.noteOn (60, 100, 0, 0);
    base.clearChanged();
    EXPECT_EQ (state.clears, 1);
    EXPECT_FALSE (state.hasChanged());
}

TEST (NotesState, NothingAllocatesAfterConstruction)
{
    NotesState state (8);
    float keyTrack = 0.0f, count = 0.0f;
    state.keyTrackOutput = &keyTrack;
    state.noteCountOutput = &count;
    state.noteCountCallback = { [] (void*, int held) { return static_cast<float> (held); }, nullptr };

    // The counting scope opens only after construction and the wiring of the outputs. Every call
    // below, including overflowing, sustaining, forced note-offs and `clear`, must leave its count
    // at 0.
    test::AllocationCounter::Scope scope;
    for (int round = 0; round < 3; ++round)
    {
        // Twenty notes into a capacity of 8 force repeated drops of the oldest entry. Note mod 16
        // varies the channels and note mod 3 varies the tags.
        for (int note = 40; note < 60; ++note) // more than the capacity
            state.noteOn (note, 100, note % 16, note % 3);
        state.setSustain (true);
        for (int note = 40; note < 60; note += 2)
            state.noteOff (note, false);
        state.noteOn (52, 100, 0, 1);
        state.setSustain (false);
        state.noteOff (55, true);
        state.clearChanged();
        // `clear` runs in round 1 only, so round 2 starts from an empty list.
        if (round == 1)
            state.clear();
    }
    EXPECT_EQ (scope.count(), 0);
    EXPECT_LE (state.size(), 8);
}
} // namespace
} // namespace kestrun
