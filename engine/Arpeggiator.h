#pragma once

#include "core/NotesState.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RandomGenerator.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrun
{
/**
    The arpeggiator's output: note-on and note-off events of one block, each
    tagged with its sample offset in the block, for the voice allocator.

    A note-off carries the serial of the note-on it ends, so the allocator
    finds the voice that plays it; a note-off and a note-on of the same pitch
    at the same sample are both kept, the note-off first.

    With clearEachBlock (the default) clearChanged() empties the list: it only
    ever holds the current block's events. Without it the note-ons stay until
    their note-off has been read, or stay marked as sustained while the pedal
    is down.

    Audio thread; nothing allocates after construction.
*/
class NotesStateArpeggiatorOut : public NotesState
{
public:
    static constexpr int defaultOutputCapacity = 1024;

    explicit NotesStateArpeggiatorOut (int listCapacity = defaultOutputCapacity);

    /** Appends a note-on at sampleOffset (0..8192) and returns its serial. */
    std::int64_t addNoteOn (int note, int velocity, int channel, int sampleOffset);

    /** Appends a note-off at sampleOffset for the note-on `started` (its note, channel, key fields and serial). */
    void addNoteOff (const NoteEntry& started, int sampleOffset);

    /** After the allocator has read the block's events: see the class description. */
    void clearChanged() override;

    bool clearEachBlock = true;

private:
    /** Serials of the note-ons ended since the last clearChanged() (without clearEachBlock). */
    std::vector<std::int64_t> releasedSerials;
};

namespace TarvenDSP
{
/** One play mode: how the pattern is built from the held notes. */
struct ArpeggiatorMode
{
    enum Flags : std::int32_t
    {
        reverse = 1,   ///< the pattern runs backwards
        pendulum = 2,  ///< the pattern is followed by itself backwards, without its end steps
        keepEnds = 4   ///< the pendulum repeats the end steps
    };

    /** Kinds the instrument's modes use. */
    static constexpr std::int32_t arrivalOrder = 0;  ///< held notes in the order they were pressed
    static constexpr std::int32_t sorted = 1;        ///< held notes by ascending note number
    static constexpr std::int32_t randomPick = 15;   ///< sorted; every step picks a random position

    std::int32_t kind = arrivalOrder;
    std::string name;
    std::int32_t flags = 0;
    std::int32_t variant = 0;
};

/** The five modes the instrument offers, in ArpeggiatorPlayMode order:
    "Normal", "Up", "Down", "Up & Down", "Random". */
std::vector<ArpeggiatorMode> instrumentArpeggiatorModes();

/** A step of the pattern: `count` notes from `first` in the pattern's note list. */
struct PatternStep
{
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool played = false;
};

/** A note the arpeggiator started (or would have, on a muted or silent step). */
struct ArpNote
{
    NoteEntry held;                  ///< the held note it comes from (octave, bass and shift applied)
    std::int32_t playedNote = 0;     ///< held.note + transpose
    std::uint64_t samples = 0;       ///< samples sounded
    bool active = true;
    std::int64_t outputSerial = 0;   ///< serial of its note-on in the output; 0 when it never sounded
};

/**
    Turns the held notes into a rhythmic note stream: builds a pattern from
    them for the selected play mode and octave range, moves through it on the
    trigger samples of its clock, and writes note-ons and note-offs, tagged
    with their sample offsets in the block, into `output`.

    The owner sets `input` (the held notes), calls rebuildPattern() whenever
    they or the pattern settings change and restartPattern() at the first note
    after silence, writes syncToTempo, freeStepMs, stepsPerBeat and tempo each
    block, then calls processBlock() with the clock's triggers and hands
    `output` to the voice allocator, which clears it.

    Only the instrument's modes are built: kinds 0 (arrival order), 1 (sorted)
    and 15 (random position) with the reverse, pendulum and keep-ends flags.
    The further reorderings and shuffles of the wider mode table (kinds 2 to
    14, 16, 17) are not offered by the instrument and play as kind 1.

    Audio thread only. All lists are reserved at construction for
    maxHeldNotes held notes and maxOctaveRange octaves; nothing allocates
    afterwards.
*/
class Arpeggiator : public ProcessBlock
{
public:
    static constexpr int maxOctaveRange = 5;

    explicit Arpeggiator (std::vector<ArpeggiatorMode> modeList, int maxHeldNotes = NotesState::defaultCapacity);

    /** Rebuilds the pattern and the bass notes from `input`. */
    void rebuildPattern();

    /**
        Runs the steps and note ends of one block. triggers (the clock's
        buffer; may be null) holds 1 at a step, 0.5 at a step that plays
        silently, and -1 where every note ends when externalNoteOff is set; a
        trigger that fails the probability test is set to 0.
    */
    void processBlock (float* triggers, std::uint64_t numSamples);

    /** The next trigger begins a new step at the start of the pattern, unmuted (first note after silence). */
    void restartPattern() noexcept;

    /** The generator for probability, random positions and velocity randomness; null uses the arpeggiator's own. Not owned. */
    void setRandomGenerator (RandomGenerator* generator) noexcept { random = generator; }

    /** Step length in samples for the current settings (as processBlock() computes it). */
    std::uint64_t computeStepLength() const noexcept;

    int getPatternLength() const noexcept { return static_cast<int> (pattern.size()); }
    /** The notes of one pattern step. */
    std::span<const NoteEntry> getPatternStep (int index) const noexcept;
    std::span<const NoteEntry> getBassNotes() const noexcept { return { bassNotes.data(), bassNotes.size() }; }
    std::span<const ArpNote> getSoundingNotes() const noexcept { return { soundingNotes.data(), soundingNotes.size() }; }
    const std::vector<ArpeggiatorMode>& getModes() const noexcept { return modes; }

    bool externalNoteOff = false;
    bool syncToTempo = false;
    double gate = 0.5;                 ///< note length as a fraction of the step
    std::int32_t cycleLimit = 0;       ///< pattern wraps after which the output mutes (0 = never)
    std::int32_t repeat = 1;           ///< plays of each pattern position
    double stepsPerBeat = 4.0;
    float freeStepMs = 250.0f;
    double velocityRandomness = 0.0;   ///< percent
    const float* velocityRandomnessBuffer = nullptr;  ///< per sample, when given
    bool fixedVelocity = false;
    double velocity = 100.0;           ///< percent, with fixedVelocity
    const float* velocityBuffer = nullptr;            ///< per sample, when given
    double stepProbability = 100.0;    ///< percent
    std::int32_t stepIncrement = 1;
    std::int32_t indexOffset = 0;
    std::int32_t notesPerStep = 1;
    std::int32_t chordStride = 1;
    std::int32_t velocitySpread = 0;   ///< percent across the notes of a step
    std::int32_t wrapMode = 0;         ///< 0 modulo; 1 ping-pong for a step's further notes
    bool advanceOnSkip = false;
    bool forceReverse = false;
    bool forcePendulum = false;
    std::int32_t playMode = 0;         ///< index into the modes
    std::int32_t octaveShift = 0;
    std::int32_t octaveRange = 0;      ///< 0..maxOctaveRange extra octaves
    bool chordMode = false;
    std::int32_t bassOctaves = 0;

    NotesState* input = nullptr;       ///< held notes; not owned
    NotesStateArpeggiatorOut output;

    std::int32_t position = 0;
    std::uint64_t stepLength = 0;
    std::int32_t cycleCounter = 0;
    bool muted = false;
    std::int32_t repeatCounter = 0;
    double tempo = 120.0;
    std::int32_t transpose = 0;
    bool restartRequested = false;

private:
    void step (std::uint64_t sample, bool silent);
    void emit (std::uint64_t sample, bool silent);
    void addStepNotes (const NoteEntry* notes, std::size_t count);
    void endNote (ArpNote& note, std::uint64_t sample);
    void removeEndedNotes() noexcept;
    int patternIndex (std::int64_t u, bool firstOfStep) const noexcept;
    const ArpeggiatorMode* currentMode() const noexcept;
    RandomGenerator& randomSource() noexcept { return random != nullptr ? *random : ownRandom; }

    std::vector<ArpeggiatorMode> modes;
    std::vector<PatternStep> pattern;
    std::vector<NoteEntry> patternNotes;
    std::vector<NoteEntry> bassNotes;
    std::vector<ArpNote> stepNotes;
    std::vector<ArpNote> soundingNotes;
    /** Work lists of rebuildPattern(). */
    std::vector<NoteEntry> orderedNotes;
    std::vector<PatternStep> stepScratch;

    RandomGenerator* random = nullptr;
    RandomGenerator ownRandom;
};
} // namespace TarvenDSP
} // namespace kestrun
