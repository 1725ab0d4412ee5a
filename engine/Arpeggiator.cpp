/*
 * Turns held notes into an arpeggio. rebuildPattern orders the input's notes, spreads them over
 * octaves and lays them out as steps, reversed or pendulum as the mode and flags ask. processBlock
 * walks a trigger buffer sample by sample: it calls step on positive triggers and ends notes after
 * the gate length, or on an external note-off trigger. step and emit turn the chosen steps into
 * note-ons with velocities in a NotesStateArpeggiatorOut, which keeps note-ons and note-offs in
 * one bounded list. soundingNotes links the two paths: emit adds to it, endNote sends the matching
 * note-off by output serial, and step plays whatever pattern the last rebuildPattern left.
 */
#include "engine/Arpeggiator.h"

#include "dsp/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrun
{
namespace
{
void addToNoteSet (std::vector<int>& set, int note)
{
    // The set stays sorted and free of duplicates, so a binary search finds the insertion point
    // and an equal note is never added twice.
    const auto it = std::lower_bound (set.begin(), set.end(), note);
    if (it == set.end() || *it != note)
        set.insert (it, note);
}

/** Drops the oldest entry (the list is full), and its note from the set when no other entry holds it. */
void dropOldest (std::vector<NoteEntry>& list, std::vector<int>& set)
{
    if (list.empty())
        return;
    // Copied before the erase, because front() is invalid once the entry is gone.
    const int note = list.front().note;
    list.erase (list.begin());
    if (std::none_of (list.begin(), list.end(), [note] (const NoteEntry& e) { return e.note == note; }))
        if (const auto it = std::lower_bound (set.begin(), set.end(), note); it != set.end() && *it == note)
            set.erase (it);
}

std::int64_t floorMod (std::int64_t x, std::int64_t m) noexcept
{
    // The remainder that C++ gives takes the sign of x; this shifts it into 0..m-1, e.g. x = -1, m
    // = 5 gives r = -1, returned as 4. m must be positive.
    const auto r = x % m;
    return r < 0 ? r + m : r;
}

/** Samples as a count: truncated, NaN and negatives as 0, huge values held far below overflow. */
std::uint64_t toSampleCount (double samples) noexcept
{
    constexpr double longest = 1099511627776.0; // 2^40
    // Written as a negated test so that NaN, which fails every comparison, returns 0 too; infinity
    // is held at 2^40.
    if (! (samples > 0.0))
        return 0;
    return static_cast<std::uint64_t> (std::min (samples, longest));
}

int clampTag (std::uint64_t sample) noexcept
{
    return static_cast<int> (std::min<std::uint64_t> (sample, NotesState::maximumTag));
}
} // namespace

//==============================================================================
NotesStateArpeggiatorOut::NotesStateArpeggiatorOut (int listCapacity)
    : NotesState (listCapacity)
{
    // addNoteOff stops recording at this capacity, so no push into releasedSerials reallocates.
    releasedSerials.reserve (static_cast<std::size_t> (getCapacity()));
}

std::int64_t NotesStateArpeggiatorOut::addNoteOn (int note, int velocity, int channel, int sampleOffset)
{
    auto& list = entries();
    const int tag = std::clamp (sampleOffset, 0, maximumTag);

    // Searches from the newest entry for a note-off (velocity 0) of the same pitch at the same
    // sample.
    const auto endedHere = std::find_if (list.rbegin(), list.rend(), [&] (const NoteEntry& e)
                                         { return e.note == note && e.tag == tag && e.velocity == 0; });
    const bool keepNoteOff = endedHere != list.rend();
    const NoteEntry noteOff = keepNoteOff ? *endedHere : NoteEntry {};

    // The serial read next is that of the entry noteOn appended last.
    noteOn (note, velocity, channel, tag);
    const std::int64_t serial = list.back().serial;

    // A copy of the note-off goes just ahead of the new note-on, so readers meet the old note's
    // end before the new start at the same sample. This needs room for two entries; a full list
    // first drops its oldest.
    if (keepNoteOff && getCapacity() > 1)
    {
        if (list.size() >= static_cast<std::size_t> (getCapacity()))
            dropOldest (list, noteSet());
        list.insert (list.end() - 1, noteOff);
    }
    return serial;
}

void NotesStateArpeggiatorOut::addNoteOff (const NoteEntry& started, int sampleOffset)
{
    auto& list = entries();
    auto& set = noteSet();

    // A copy of the started note with velocity 0 is the note-off; it keeps the serial, so
    // clearChanged can find the note it ends.
    NoteEntry entry = started;
    entry.velocity = 0;
    entry.tag = std::clamp (sampleOffset, 0, maximumTag);
    entry.sustained = false;

    if (list.size() >= static_cast<std::size_t> (getCapacity()))
        dropOldest (list, set);
    list.push_back (entry);
    addToNoteSet (set, entry.note);
    changed = true;

    // Only the keeping mode needs the serials; they stop at the reserved capacity so the audio
    // thread does not allocate.
    if (! clearEachBlock && releasedSerials.size() < releasedSerials.capacity())
        releasedSerials.push_back (entry.serial);
}

void NotesStateArpeggiatorOut::clearChanged()
{
    if (clearEachBlock)
    {
        // The pedal state is read before clear() and restored after it, so a held pedal outlives
        // the block.
        const bool pedal = isSustainOn();
        clear();
        if (pedal)
            setSustain (true);
    }
    else
    {
        auto& list = entries();
        // The block's note-offs have been read; the notes they end go, or stay
        // as sustained while the pedal is down. A later note-on of the same
        // pitch (a different serial) stays.
        std::erase_if (list, [] (const NoteEntry& e) { return e.velocity == 0; });
        for (const auto serial : releasedSerials)
        {
            const auto it = std::find_if (list.begin(), list.end(), [serial] (const NoteEntry& e) { return e.serial == serial; });
            if (it == list.end())
                continue;
            if (isSustainOn())
                it->sustained = true;
            else
                list.erase (it);
        }

        // Rebuilt from what is left, because entries that were erased may have been the last
        // holders of their notes.
        auto& set = noteSet();
        set.clear();
        for (const auto& e : list)
            addToNoteSet (set, e.note);
    }

    releasedSerials.clear();
    changed = false;
}

//==============================================================================
namespace TarvenDSP
{
std::vector<ArpeggiatorMode> instrumentArpeggiatorModes()
{
    return {
        { ArpeggiatorMode::arrivalOrder, "Normal", 0, 0 },
        { ArpeggiatorMode::sorted, "Up", 0, 0 },
        { ArpeggiatorMode::sorted, "Down", ArpeggiatorMode::reverse, 0 },
        { ArpeggiatorMode::sorted, "Up & Down", ArpeggiatorMode::pendulum, 0 },
        { ArpeggiatorMode::randomPick, "Random", 0, 0 },
    };
}

Arpeggiator::Arpeggiator (std::vector<ArpeggiatorMode> modeList, int maxHeldNotes)
    : modes (std::move (modeList))
{
    // At least one held note, so a zero or negative limit still leaves room. Each pattern room
    // holds every held note in every octave, e.g. 8 held notes with an octave bound of 3 give 8 ×
    // 4 × 2 = 64 steps.
    const auto held = static_cast<std::size_t> (std::max (maxHeldNotes, 1));
    // Every held note in every octave, twice over for the pendulum's way back.
    const auto patternRoom = held * static_cast<std::size_t> (maxOctaveRange + 1) * 2;

    orderedNotes.reserve (held);
    patternNotes.reserve (patternRoom);
    pattern.reserve (patternRoom);
    stepScratch.reserve (patternRoom);
    bassNotes.reserve (1);
    stepNotes.reserve (patternRoom + 1);
    // One step's notes while the previous step's still sound.
    soundingNotes.reserve (2 * (patternRoom + 1));
}

const ArpeggiatorMode* Arpeggiator::currentMode() const noexcept
{
    if (modes.empty())
        return nullptr;
    // An out-of-range playMode is clamped to the first or last mode rather than rejected.
    return &modes[static_cast<std::size_t> (std::clamp (playMode, 0, static_cast<int> (modes.size()) - 1))];
}

std::span<const NoteEntry> Arpeggiator::getPatternStep (int index) const noexcept
{
    if (index < 0 || index >= getPatternLength())
        return {};
    const auto& s = pattern[static_cast<std::size_t> (index)];
    return { patternNotes.data() + s.first, s.count };
}

void Arpeggiator::restartPattern() noexcept
{
    cycleCounter = 0;
    muted = false;
    position = 0;
    // The largest count, so the next step() finds repeatCounter >= repeat and starts a new step at
    // once.
    repeatCounter = std::numeric_limits<std::int32_t>::max();
}

void Arpeggiator::rebuildPattern()
{
    pattern.clear();
    patternNotes.clear();
    bassNotes.clear();
    if (input == nullptr)
        return;

    const auto* mode = currentMode();
    const std::int32_t kind = mode != nullptr ? mode->kind : ArpeggiatorMode::arrivalOrder;
    const std::int32_t flags = mode != nullptr ? mode->flags : 0;
    const bool reverse = (flags & ArpeggiatorMode::reverse) != 0 || forceReverse;
    const bool pendulum = (flags & ArpeggiatorMode::pendulum) != 0 || forcePendulum;
    const bool keepEnds = (flags & ArpeggiatorMode::keepEnds) != 0;

    orderedNotes.clear();
    // Copies at most the reserved number of held notes; any beyond that are left out of the
    // pattern.
    for (const auto& e : input->getNotes())
    {
        if (orderedNotes.size() == orderedNotes.capacity())
            break;
        orderedNotes.push_back (e);
    }
    if (orderedNotes.empty())
        return;

    // By ascending note number, equal notes in arrival order (an insertion
    // sort: stable, in place, and the list is short).
    if (kind != ArpeggiatorMode::arrivalOrder)
        for (std::size_t i = 1; i < orderedNotes.size(); ++i)
            for (std::size_t j = i; j > 0 && orderedNotes[j - 1].note > orderedNotes[j].note; --j)
                std::swap (orderedNotes[j - 1], orderedNotes[j]);

    if (bassOctaves != 0)
    {
        // Only the lowest held note becomes the bass, moved down by bassOctaves octaves; it joins
        // every step rather than the pattern.
        auto lowest = *std::min_element (orderedNotes.begin(), orderedNotes.end(),
                                         [] (const NoteEntry& a, const NoteEntry& b) { return a.note < b.note; });
        lowest.note -= 12 * bassOctaves;
        bassNotes.push_back (lowest);
    }

    const int octaves = std::clamp (octaveRange, 0, maxOctaveRange);
    for (int k = 0; k <= octaves; ++k)
    {
        for (std::size_t i = 0; i < orderedNotes.size(); ++i)
        {
            // A step per note, or with chordMode one step for all of them.
            if (! chordMode || i == 0)
                pattern.push_back ({ static_cast<std::uint32_t> (patternNotes.size()), 0, false });

            auto note = orderedNotes[i];
            note.note += 12 * k;
            patternNotes.push_back (note);
            ++pattern.back().count;
        }
    }

    // Reverses the order of the steps; the notes inside a chord step keep their order.
    if (reverse)
        std::reverse (pattern.begin(), pattern.end());

    // The way back shares the notes of the way there.
    if (pendulum && pattern.size() >= 2)
    {
        const auto length = pattern.size();
        stepScratch.assign (pattern.begin(), pattern.end());
        // With steps A B C D, keepEnds appends D C B A (A B C D D C B A); without it, the loop
        // takes indices 2 and 1 only, giving A B C D C B, so neither end plays twice in a row.
        if (keepEnds)
            for (auto i = length; i-- > 0;)
                pattern.push_back (stepScratch[i]);
        else
            for (auto i = length - 1; i-- > 1;)
                pattern.push_back (stepScratch[i]);
    }

    // Applied after the pattern is laid out, so it moves the bass note and every step alike.
    if (octaveShift != 0)
    {
        for (auto& note : patternNotes)
            note.note += 12 * octaveShift;
        for (auto& note : bassNotes)
            note.note += 12 * octaveShift;
    }
}

std::uint64_t Arpeggiator::computeStepLength() const noexcept
{
    if (syncToTempo)
    {
        if (! (stepsPerBeat > 0.0))
            return toSampleCount (std::numeric_limits<double>::infinity());
        // Samples per beat divided by steps per beat, e.g. 120 BPM at 48000 Hz with 4 steps per
        // beat gives 0.5 × 48000 / 4 = 6000 samples. A zero, negative or NaN stepsPerBeat yields
        // the capped infinite length.
        return toSampleCount (std::floor (60.0 / usableTempo (tempo) * sampleRate / stepsPerBeat));
    }
    return toSampleCount (static_cast<double> (freeStepMs) / 1000.0 * sampleRate);
}

int Arpeggiator::patternIndex (std::int64_t u, bool firstOfStep) const noexcept
{
    const auto length = static_cast<std::int64_t> (pattern.size());
    const std::int64_t x = u + indexOffset;
    // The first index of a step, and every index outside wrapMode 1, simply wrap around the
    // pattern.
    if (firstOfStep || wrapMode != 1)
        return static_cast<int> (floorMod (x, length));

    // Ping-pong: every other pass through the pattern runs down from the end.
    const auto within = floorMod (x, length);
    // Counts whole passes; e.g. length 4 and x = 5 give within 1 and pass 1, so an odd pass reads
    // index 4 - 1 - 1 = 2.
    const auto pass = (x - within) / length;
    return static_cast<int> ((pass & 1) != 0 ? length - 1 - within : within);
}

void Arpeggiator::addStepNotes (const NoteEntry* notes, std::size_t count)
{
    // The note sounds transposed, while held keeps the note as played; any notes past the reserved
    // room are left out.
    for (std::size_t k = 0; k < count && stepNotes.size() < stepNotes.capacity(); ++k)
        stepNotes.push_back ({ notes[k], notes[k].note + transpose, 0, true, 0 });
}

void Arpeggiator::step (std::uint64_t sample, bool silent)
{
    if (input == nullptr || input->isEmpty() || pattern.empty())
        return;

    // A step is repeated until it has been emitted repeat times; only then, or on a restart, are
    // new notes chosen.
    const bool newStep = restartRequested || repeatCounter >= repeat;
    if (restartRequested)
    {
        cycleCounter = 0;
        muted = false;
        position = 0;
        restartRequested = false;
    }

    if (newStep)
    {
        repeatCounter = 0;
        const auto length = static_cast<std::int64_t> (pattern.size());
        const auto wrapped = static_cast<std::int32_t> (floorMod (position, length));
        // A position that wraps has run past either end of the pattern, which counts as one
        // finished cycle. After cycleLimit cycles the arpeggio mutes until a restart.
        if (cycleLimit > 0 && wrapped != position && ++cycleCounter >= cycleLimit)
        {
            cycleCounter = 0;
            muted = true;
        }
        position = wrapped;
        stepNotes.clear();

        const auto* mode = currentMode();
        const bool randomPositions = mode != nullptr && mode->kind == ArpeggiatorMode::randomPick;
        // With notesPerStep above 1, a step plays that many pattern steps at once (at most the
        // whole pattern), each chordStride beyond the last; chordMode steps already hold a chord,
        // so they play one.
        const std::int64_t indices = notesPerStep > 1 && length > 1 && ! chordMode ? std::min<std::int64_t> (length, notesPerStep) : 1;

        std::int64_t u = position;
        for (std::int64_t k = 0; k < indices; ++k, u += chordStride)
        {
            const int w = randomPositions ? (length < 2 ? 0 : randomSource().nextBelow (static_cast<int> (length)))
                                          : patternIndex (u, k == 0);
            auto& chosen = pattern[static_cast<std::size_t> (w)];
            addStepNotes (patternNotes.data() + chosen.first, chosen.count);
            chosen.played = true;
        }
        addStepNotes (bassNotes.data(), bassNotes.size());

        // Left unwrapped, and stepIncrement may carry it past either end; the next new step wraps
        // it and counts the cycle.
        position = static_cast<std::int32_t> (position + static_cast<std::int64_t> (stepIncrement));
    }

    // Runs on every call, so a repeated step sounds its previous notes again.
    emit (sample, silent);
}

void Arpeggiator::emit (std::uint64_t sample, bool silent)
{
    // A new note of a pitch that still sounds ends the old one at this sample first.
    for (const auto& note : stepNotes)
        for (auto& sounding : soundingNotes)
            if (sounding.active && sounding.playedNote == note.playedNote)
                endNote (sounding, sample);

    const auto count = static_cast<int> (stepNotes.size());
    for (int k = 0; k < count; ++k)
    {
        auto& note = stepNotes[static_cast<std::size_t> (k)];
        // stepNotes is reused on repeats, so each emit resets its per-note state.
        note.samples = 0;
        note.active = true;
        note.outputSerial = 0;

        int v = note.held.velocity;
        if (fixedVelocity)
        {
            const double percent = velocityBuffer != nullptr ? static_cast<double> (velocityBuffer[sample]) : velocity;
            // Maps a 0..100 percent to 1..127: 0 gives 1, 100 gives 127.
            v = static_cast<int> (percent * 1.26 + 1.0);
        }

        double spread = 0.0;
        if (count > 1)
            spread = ((count - 1) - k - (count - 1) * 0.5) / (count - 1) * velocitySpread * 0.01 * 126.0;

        const double randomPercent = velocityRandomnessBuffer != nullptr ? static_cast<double> (velocityRandomnessBuffer[sample]) : velocityRandomness;
        const double range = std::round (randomPercent * 1.27);
        // A random offset between -range and +range as nextUnit runs from 0 to 1; 100 percent
        // gives a range of 127.
        const double offset = std::round (static_cast<double> (randomSource().nextUnit()) * 2.0 * range - range);

        v = static_cast<int> (std::clamp (static_cast<double> (v) + offset + std::round (spread), 1.0, 127.0));

        // Muted or silent notes still join soundingNotes, but their outputSerial stays 0, so
        // endNote sends no note-off for them.
        if (! muted && ! silent)
            note.outputSerial = output.addNoteOn (note.playedNote, v, note.held.channel, clampTag (sample));
    }

    removeEndedNotes();
    for (const auto& note : stepNotes)
    {
        // Full (only with a gate far beyond a step): the oldest note makes room.
        if (soundingNotes.size() == soundingNotes.capacity())
        {
            endNote (soundingNotes.front(), sample);
            soundingNotes.erase (soundingNotes.begin());
        }
        soundingNotes.push_back (note);
    }
    ++repeatCounter;
}

void Arpeggiator::endNote (ArpNote& note, std::uint64_t sample)
{
    // A note that never reached the output has no note-on to end; either way it is marked inactive
    // so removeEndedNotes drops it.
    if (note.active && note.outputSerial != 0)
    {
        NoteEntry started = note.held;
        started.note = note.playedNote;
        started.serial = note.outputSerial;
        output.addNoteOff (started, clampTag (sample));
    }
    note.active = false;
}

void Arpeggiator::removeEndedNotes() noexcept
{
    std::erase_if (soundingNotes, [] (const ArpNote& n) { return ! n.active; });
}

void Arpeggiator::processBlock (float* triggers, std::uint64_t numSamples)
{
    stepLength = computeStepLength();
    const double gateSamples = static_cast<double> (stepLength) * gate;

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        const float t = triggers != nullptr ? triggers[i] : 0.0f;
        if (t > 0.0f)
        {
            // stepProbability is read as a percent scaled to 0..1000 against a draw below 1001; at
            // 100 the left side is 1000.
            const bool play = std::llround (stepProbability * 10.0) >= randomSource().nextBelow (1001);
            if (advanceOnSkip)
            {
                // With advanceOnSkip, a skipped trigger still moves the pattern on, silently. A
                // trigger of exactly 0.5 always plays silently. Skipped triggers are zeroed in the
                // buffer, so the caller sees which steps did not play.
                step (i, ! play || t == 0.5f);
                if (! play)
                    triggers[i] = 0.0f;
            }
            else if (! play)
            {
                triggers[i] = 0.0f;
            }
            else
            {
                step (i, t == 0.5f);
            }
        }

        if (externalNoteOff)
        {
            // A -1 trigger ends every sounding note at this sample; there is no gate timing in
            // this mode.
            if (t == -1.0f)
                for (auto& note : soundingNotes)
                    endNote (note, i);
        }
        else
        {
            // A note sounds for ceil (stepLength × gate) samples: its note-off
            // lands that many samples after its note-on.
            for (auto& note : soundingNotes)
            {
                if (! note.active)
                    continue;
                // A note's own sample counts as 0, so with a 6000-sample step and gate 0.5 the
                // note-off lands 3000 samples after the note-on; gate 0 ends it on the same
                // sample.
                if (static_cast<double> (note.samples) >= gateSamples)
                    endNote (note, i);
                else
                    ++note.samples;
            }
        }
    }

    removeEndedNotes();
}
} // namespace TarvenDSP
} // namespace kestrun
