/*
 * Tests the MIDI decoding, queueing and per-block processing of MidiKernel through a subclass that
 * records each hook it receives, in order, together with the note details and event time. Messages
 * arrive either straight through handleMidiEvent, by way of send, or through the message-thread
 * queue, which decodes nothing until drainQueuedMidi runs. Most tests compare a snapshot of the
 * kernel's public fields, and the recorded hook sequence, against expected values. The
 * duringDecode callback lets a test act in the middle of a drain, and decodedNotes lets a second
 * thread pace its sends against decoding.
 */
#include "core/MidiKernel.h"

#include "core/KestrunParameterList.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrun
{
namespace
{
// One value per recorded hook, so that whole hook sequences can be compared with EXPECT_EQ.
enum class Hook
{
    NoteOn,
    NoteOff,
    ReleaseVelocities,
    PitchBend,
    ChannelPitchBend,
    Slide,
    Pressure,
    Controller75,
    ModWheel,
    Controller113,
    Controller114,
    Notes,
    Reset
};

// Gives googletest a readable name for each Hook, through PrintTo.
const char* nameOf (Hook hook)
{
    switch (hook)
    {
        case Hook::NoteOn: return "NoteOn";
        case Hook::NoteOff: return "NoteOff";
        case Hook::ReleaseVelocities: return "ReleaseVelocities";
        case Hook::PitchBend: return "PitchBend";
        case Hook::ChannelPitchBend: return "ChannelPitchBend";
        case Hook::Slide: return "Slide";
        case Hook::Pressure: return "Pressure";
        case Hook::Controller75: return "Controller75";
        case Hook::ModWheel: return "ModWheel";
        case Hook::Controller113: return "Controller113";
        case Hook::Controller114: return "Controller114";
        case Hook::Notes: return "Notes";
        case Hook::Reset: return "Reset";
    }
    // Reached only for a value outside the listed enumerators. Without this return, the function
    // could end without returning a value.
    return "?";
}

// Found by googletest through argument-dependent lookup when it prints a Hook in a failed
// expectation. Nothing in this file calls it directly, hence maybe_unused.
[[maybe_unused]] void PrintTo (Hook hook, std::ostream* os)
{
    *os << nameOf (hook);
}

// One recorded hook. Only the note hooks fill eventTime. Hooks that carry no note keep the
// defaults of 0 and -1.
struct Call
{
    Hook hook;
    std::int64_t eventTime = 0;
    /** For NoteOn: the newest held entry. */
    int note = -1;
    // -1 marks a hook that carries no note.
    int velocity = -1;
};

/** Implements the two abstract operations and records every hook in order. */
class RecordingKernel final : public MidiKernel
{
public:
    // The reserve keeps record's push_back from reallocating during the allocation test, as long
    // as one round records fewer than 4096 calls. The tests clear calls with clear, which keeps
    // this capacity.
    RecordingKernel()
    {
        setParameterList (std::make_unique<KestrunParameterList>());
        calls.reserve (4096);
    }

    // Both arguments are ignored; only the fact that reset ran is recorded.
    void reset (std::uint64_t, std::uint64_t) override { record ({ Hook::Reset }); }
    // Parameter changes are not part of any expected hook sequence, so they are not recorded.
    void parameterValueChanged (int, float) override {}

    // Reads the newest entry of notes at the moment of the call. The note-on cases expect that
    // entry to be the note just played, so the decoder has added it before calling this hook.
    void noteOnReceived (std::int64_t eventTime) override
    {
        const auto& newest = notes.getNotes().back();
        record ({ Hook::NoteOn, eventTime, newest.note, newest.velocity });
        // The queue test's writer thread reads this counter to see how many queued messages have
        // been decoded.
        decodedNotes.fetch_add (1, std::memory_order_relaxed);
    }
    void noteOffReceived (std::int64_t eventTime) override
    {
        // A note-off carries no note details here, so note and velocity stay -1.
        record ({ Hook::NoteOff, eventTime });
        decodedNotes.fetch_add (1, std::memory_order_relaxed);
    }
    void releaseVelocitiesChanged() override { record ({ Hook::ReleaseVelocities }); }
    void pitchBendChanged() override { record ({ Hook::PitchBend }); }
    void channelPitchBendChanged() override { record ({ Hook::ChannelPitchBend }); }
    void slideChanged() override { record ({ Hook::Slide }); }
    void pressureChanged() override { record ({ Hook::Pressure }); }
    void controller75Changed() override { record ({ Hook::Controller75 }); }
    void modWheelChanged() override { record ({ Hook::ModWheel }); }
    void controller113Changed() override { record ({ Hook::Controller113 }); }
    void controller114Changed() override { record ({ Hook::Controller114 }); }
    void notesChanged() override { record ({ Hook::Notes }); }
    // Lets a test switch decoding off. With midiEnabled false, the tests expect handleMidiEvent,
    // process and clearNotes to leave the notes and the hooks untouched.
    bool isMidiEnabled() const override { return midiEnabled; }

    // Takes the byte count as an int. The last argument to handleMidiEvent is always 0 in these
    // tests.
    void send (const std::vector<std::uint8_t>& bytes, std::int64_t eventTime = 0)
    {
        handleMidiEvent (bytes.data(), static_cast<int> (bytes.size()), eventTime, 0);
    }

    /** Builds no vector, for the allocation test. */
    void send (std::initializer_list<std::uint8_t> bytes, std::int64_t eventTime = 0)
    {
        // A braced list such as { 0x90, 60, 100 } binds to this overload rather than the vector
        // one, because initializer_list needs no user-defined conversion. begin() already yields a
        // const std::uint8_t pointer.
        handleMidiEvent (bytes.begin(), static_cast<int> (bytes.size()), eventTime, 0);
    }

    /** Runs once, at the next hook: stands for the message thread acting while a drain is under way. */
    std::function<void()> duringDecode;

    // Drops event times and note details, for tests that only check which hooks ran and in what
    // order.
    std::vector<Hook> hooks() const
    {
        std::vector<Hook> result;
        for (const auto& c : calls)
            result.push_back (c.hook);
        return result;
    }

    // Public so that tests can clear it between phases and look through it.
    std::vector<Call> calls;
    bool midiEnabled = true;
    /** Note-ons and note-offs decoded: every message of the queue test is one of them. */
    std::atomic<int> decodedNotes { 0 };

private:
    // Appends first, so the callback runs with this hook already recorded. std::exchange empties
    // duringDecode before the old function is called. That way it runs only once, even if more
    // hooks are recorded during the call, and a new function assigned inside the call is kept.
    void record (Call call)
    {
        calls.push_back (call);
        if (duringDecode)
            std::exchange (duringDecode, nullptr)();
    }
};

/** Every value the decoding can change, by name. */
using Snapshot = std::map<std::string, float>;

// Flattens the decoded state into named floats, so a DecodeCase lists only what changes. Flags
// become 1 or 0, and the held count becomes a float. The newest note's fields read -1 when no note
// is held: for example, a note-off that empties the list moves newestNote from 60 to -1.
Snapshot snapshot (const MidiKernel& k)
{
    Snapshot s;
    s["pitchBend"] = k.pitchBend;
    s["modWheel"] = k.modWheel;
    s["controller113Value"] = k.controller113Value;
    s["controller114Value"] = k.controller114Value;
    s["notesChanged"] = k.notesHaveChanged ? 1.0f : 0.0f;
    s["sustain"] = k.notes.isSustainOn() ? 1.0f : 0.0f;
    s["held"] = static_cast<float> (k.notes.size());
    const bool any = ! k.notes.isEmpty();
    s["newestNote"] = any ? static_cast<float> (k.notes.getNotes().back().note) : -1.0f;
    s["newestVelocity"] = any ? static_cast<float> (k.notes.getNotes().back().velocity) : -1.0f;
    s["newestChannel"] = any ? static_cast<float> (k.notes.getNotes().back().channel) : -1.0f;

    // Each per-channel array gets a key per index, such as "pressure[4]", so a case can name a
    // single channel. The loop uses only size() and operator[] of ChannelValues.
    const std::pair<const char*, const MidiKernel::ChannelValues*> arrays[] = {
        { "releaseVelocity", &k.releaseVelocity }, { "channelPitchBend", &k.channelPitchBend },
        { "pressure", &k.pressure },               { "slide", &k.slide },
        { "controller75", &k.controller75 },       { "slideReference", &k.slideReference },
        { "slideInput", &k.slideInput },
    };
    for (const auto& [name, values] : arrays)
        for (size_t ch = 0; ch < values->size(); ++ch)
            s[std::string (name) + "[" + std::to_string (ch) + "]"] = (*values)[ch];
    return s;
}

using Bytes = std::vector<std::uint8_t>;

// One decoding check: a fresh kernel, optional setup messages, then one message whose effects on
// the snapshot and hooks are compared exactly.
struct DecodeCase
{
    // Shown through SCOPED_TRACE when the case fails.
    const char* name;
    // Assigned to the kernel's slideMode before the setup messages are sent.
    bool slideMode;
    /** Sent first; their hooks and the notes-changed flag are then cleared. */
    std::vector<Bytes> setup;
    Bytes message;
    /** The values the message changes; every other value must stay. */
    std::vector<std::pair<std::string, float>> changes;
    // The exact hooks the message alone produces, in order. An empty list means the message must
    // produce no hook.
    std::vector<Hook> hooks;
};

// Maps a 7-bit value onto 0..1. For example, 64 * step is about 0.50394, and 127 * step is 1.
constexpr float step = 1.0f / 127.0f;

// Worked values from the table. Pressure 64 gives (64/127)^2 ≈ 0.253952. Controllers 113, 114 and
// 75 map 0 to -1, 64 to 0 and 127 to 1, with steps of 1/64 below 64 and 1/63 above; so 32 gives
// -0.5 and 96 gives 32/63. Bends on channels 2 to 16 use both bytes: 127,127 is 16383, and 48 ×
// (16383 − 8192) / 8192 ≈ 47.994141. A relative slide of twice the change, 2 × 127/127, is
// expected at 1, and −2 is expected at −1.
const std::vector<DecodeCase> decodeCases {
    // Notes.
    { "note-on", false, {}, { 0x90, 60, 100 },
      { { "held", 1 }, { "newestNote", 60 }, { "newestVelocity", 100 }, { "newestChannel", 0 }, { "notesChanged", 1 } },
      { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide, Hook::NoteOn } },
    { "note-on on channel 4", false, {}, { 0x93, 61, 1 },
      { { "held", 1 }, { "newestNote", 61 }, { "newestVelocity", 1 }, { "newestChannel", 3 }, { "notesChanged", 1 } },
      { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide, Hook::NoteOn } },
    { "note-on resets its channel's controller 75 and release velocity and takes the slide reference", false,
      { { 0x92, 60, 100 }, { 0xB2, 75, 127 }, { 0x82, 60, 90 }, { 0xB2, 74, 100 } }, { 0x92, 62, 100 },
      { { "controller75[2]", 0 }, { "releaseVelocity[2]", 0 }, { "slideReference[2]", 100 * step },
        { "held", 1 }, { "newestNote", 62 }, { "newestVelocity", 100 }, { "newestChannel", 2 }, { "notesChanged", 1 } },
      { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide, Hook::NoteOn } },
    { "velocity 0 ends the note and still resets the channel (slide mode)", true,
      { { 0x92, 60, 100 }, { 0xB2, 75, 0 }, { 0xB2, 74, 127 }, { 0x82, 70, 90 } }, { 0x92, 60, 0 },
      { { "controller75[2]", 0 }, { "releaseVelocity[2]", 0 }, { "slideReference[2]", 1 }, { "slide[2]", 0 },
        { "held", 0 }, { "newestNote", -1 }, { "newestVelocity", -1 }, { "newestChannel", -1 }, { "notesChanged", 1 } },
      { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide, Hook::NoteOff } },
    { "note-on with a note byte of 128 or more only resets the channel", false, { { 0x80, 70, 64 } }, { 0x90, 200, 100 },
      { { "releaseVelocity[0]", 0 } }, { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide } },
    { "note-on with a velocity byte of 128 or more only resets the channel", false, {}, { 0x90, 60, 128 },
      {}, { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide } },
    { "note-off", false, { { 0x90, 60, 100 } }, { 0x80, 60, 64 },
      { { "held", 0 }, { "newestNote", -1 }, { "newestVelocity", -1 }, { "newestChannel", -1 },
        { "releaseVelocity[0]", 64 * step }, { "notesChanged", 1 } },
      { Hook::NoteOff, Hook::ReleaseVelocities } },
    { "note-off with a velocity byte of 128 or more is ignored", false, { { 0x90, 60, 100 } }, { 0x80, 60, 200 }, {}, {} },
    { "note-off with a note byte of 128 or more is ignored", false, { { 0x90, 60, 100 } }, { 0x80, 188, 20 }, {}, {} },
    { "note-on missing its velocity is ignored", false, {}, { 0x90, 60 }, {}, {} },
    { "note-off missing its velocity is ignored", false, { { 0x90, 60, 100 } }, { 0x80, 60 }, {}, {} },

    // Controllers.
    { "sustain at 63 is off", false, { { 0xB0, 64, 127 } }, { 0xB0, 64, 63 }, { { "sustain", 0 }, { "notesChanged", 1 } }, {} },
    { "sustain at 64 is on", false, {}, { 0xB0, 64, 64 }, { { "sustain", 1 }, { "notesChanged", 1 } }, {} },
    { "mod wheel from any channel", false, {}, { 0xB5, 1, 127 }, { { "modWheel", 1 } }, { Hook::ModWheel } },
    { "mod wheel at 64", false, {}, { 0xB0, 1, 64 }, { { "modWheel", 64 * step } }, { Hook::ModWheel } },
    { "controller 74 absolute", false, {}, { 0xB3, 74, 64 }, { { "slideInput[3]", 64 * step }, { "slide[3]", 64 * step } }, { Hook::Slide } },
    { "controller 74 relative, 0 to 127 after the note-on", true, { { 0xB3, 74, 0 }, { 0x93, 60, 100 } }, { 0xB3, 74, 127 },
      { { "slideInput[3]", 1 }, { "slide[3]", 1 } }, { Hook::Slide } },
    { "controller 74 relative, 127 to 0 after the note-on", true, { { 0xB3, 74, 127 }, { 0x93, 60, 100 } }, { 0xB3, 74, 0 },
      { { "slideInput[3]", 0 }, { "slide[3]", -1 } }, { Hook::Slide } },
    { "controller 74 relative is twice the change", true, { { 0xB3, 74, 0 }, { 0x93, 60, 100 } }, { 0xB3, 74, 32 },
      { { "slideInput[3]", 32 * step }, { "slide[3]", 64 * step } }, { Hook::Slide } },
    { "controller 75 with a note held on the channel", false, { { 0x92, 60, 100 } }, { 0xB2, 75, 0 },
      { { "controller75[2]", -1 } }, { Hook::Controller75 } },
    { "controller 75 upper half steps by 1/63", false, { { 0x92, 60, 100 } }, { 0xB2, 75, 96 },
      { { "controller75[2]", 32.0f / 63.0f } }, { Hook::Controller75 } },
    { "controller 75 without a note on its channel changes nothing", false, { { 0x91, 60, 100 } }, { 0xB2, 75, 127 }, {}, {} },
    { "controller 75 after the channel's note ended changes nothing", false, { { 0x92, 60, 100 }, { 0x82, 60, 0 } }, { 0xB2, 75, 127 }, {}, {} },
    { "controller 113 at 0", false, {}, { 0xB0, 113, 0 }, { { "controller113Value", -1 } }, { Hook::Controller113 } },
    { "controller 113 at 64", false, { { 0xB0, 113, 127 } }, { 0xB0, 113, 64 }, { { "controller113Value", 0 } }, { Hook::Controller113 } },
    { "controller 113 at 127", false, {}, { 0xB0, 113, 127 }, { { "controller113Value", 1 } }, { Hook::Controller113 } },
    { "controller 113 at 32", false, {}, { 0xB0, 113, 32 }, { { "controller113Value", -0.5f } }, { Hook::Controller113 } },
    { "controller 114 at 0", false, {}, { 0xB0, 114, 0 }, { { "controller114Value", -1 } }, { Hook::Controller114 } },
    { "controller 114 at 64", false, { { 0xB0, 114, 0 } }, { 0xB0, 114, 64 }, { { "controller114Value", 0 } }, { Hook::Controller114 } },
    { "controller 114 at 127", false, {}, { 0xB9, 114, 127 }, { { "controller114Value", 1 } }, { Hook::Controller114 } },
    { "other controllers are ignored", false, {}, { 0xB0, 7, 100 }, {}, {} },
    { "controller value of 128 or more is ignored", false, {}, { 0xB0, 1, 200 }, {}, {} },
    { "controller number of 128 or more is ignored", false, {}, { 0xB0, 129, 100 }, {}, {} },

    // Pressure and pitch bend.
    { "channel pressure 127", false, {}, { 0xD4, 127 }, { { "pressure[4]", 1 } }, { Hook::Pressure } },
    { "channel pressure 64 is squared", false, {}, { 0xD0, 64 }, { { "pressure[0]", 0.253952f } }, { Hook::Pressure } },
    { "channel pressure of 128 or more is ignored", false, {}, { 0xD0, 200 }, {}, {} },
    { "channel pressure missing its value is ignored", false, {}, { 0xD0 }, {}, {} },
    { "pitch bend on channel 1, high byte 127", false, {}, { 0xE0, 0, 127 }, { { "pitchBend", 1 } }, { Hook::PitchBend } },
    { "pitch bend on channel 1 ignores the low byte", false, {}, { 0xE0, 127, 127 }, { { "pitchBend", 1 } }, { Hook::PitchBend } },
    { "pitch bend on channel 1, high byte 0", false, {}, { 0xE0, 127, 0 }, { { "pitchBend", -1 } }, { Hook::PitchBend } },
    { "pitch bend on channel 1 back to the centre", false, { { 0xE0, 0, 127 } }, { 0xE0, 0, 64 }, { { "pitchBend", 0 } }, { Hook::PitchBend } },
    { "pitch bend on channel 2, full up", false, {}, { 0xE1, 127, 127 }, { { "channelPitchBend[1]", 47.994141f } }, { Hook::ChannelPitchBend } },
    { "pitch bend on channel 2, centre", false, { { 0xE1, 0, 0 } }, { 0xE1, 0, 64 }, { { "channelPitchBend[1]", 0 } }, { Hook::ChannelPitchBend } },
    { "pitch bend on channel 16, full down", false, {}, { 0xEF, 0, 0 }, { { "channelPitchBend[15]", -48 } }, { Hook::ChannelPitchBend } },
    { "pitch bend with a data byte of 128 or more is ignored", false, {}, { 0xE1, 0, 200 }, {}, {} },
    { "pitch bend missing its high byte is ignored", false, {}, { 0xE0, 0 }, {}, {} },

    // Everything else.
    { "polyphonic pressure is ignored", false, { { 0x90, 60, 100 } }, { 0xA0, 60, 100 }, {}, {} },
    { "program change is ignored", false, {}, { 0xC0, 5 }, {}, {} },
    { "clock is ignored", false, {}, { 0xF8 }, {}, {} },
    { "a lone data byte is ignored", false, {}, { 0x40, 0x40, 0x40 }, {}, {} },
};

// Each case gets a new kernel, so no state carries over from one case to the next.
TEST (MidiKernel, DecodesEachMessageIntoItsFieldsAndHooks)
{
    for (const auto& c : decodeCases)
    {
        SCOPED_TRACE (c.name);
        RecordingKernel kernel;
        kernel.slideMode = c.slideMode;
        for (const auto& bytes : c.setup)
            kernel.send (bytes);
        // Clearing after the setup leaves only the effects of the message under test to compare.
        kernel.calls.clear();
        kernel.notesHaveChanged = false;

        // The expected state starts from the state before the message, then takes the listed
        // changes.
        auto expected = snapshot (kernel);
        for (const auto& [name, value] : c.changes)
        {
            // Stops the case if a name is misspelled. Otherwise operator[] would add a new key
            // that actual.at would then throw on.
            ASSERT_EQ (expected.count (name), 1u) << "unknown value " << name;
            expected[name] = value;
        }

        kernel.send (c.message, 77);

        const auto actual = snapshot (kernel);
        // Every value is compared, not only the listed ones, so any change the case does not list
        // fails it.
        for (const auto& [name, value] : expected)
            EXPECT_NEAR (actual.at (name), value, 1.0e-5f) << name;
        EXPECT_EQ (kernel.hooks(), c.hooks);
    }
}

// Each note hook must get the time passed to handleMidiEvent unchanged, negative values included.
// A note-on with velocity 0 must report a NoteOff.
TEST (MidiKernel, NoteHooksReceiveTheEventTime)
{
    RecordingKernel kernel;
    kernel.send ({ 0x90, 60, 100 }, 1234);
    kernel.send ({ 0x80, 60, 0 }, 5678);
    kernel.send ({ 0x90, 61, 100 }, -3);
    kernel.send ({ 0x90, 61, 0 }, 9);

    std::vector<std::pair<Hook, std::int64_t>> noteCalls;
    for (const auto& c : kernel.calls)
        if (c.hook == Hook::NoteOn || c.hook == Hook::NoteOff)
            noteCalls.emplace_back (c.hook, c.eventTime);

    const std::vector<std::pair<Hook, std::int64_t>> expected {
        { Hook::NoteOn, 1234 }, { Hook::NoteOff, 5678 }, { Hook::NoteOn, -3 }, { Hook::NoteOff, 9 }
    };
    EXPECT_EQ (noteCalls, expected);
}

// The velocity curve comes from noteOnVelocityCurve and is applied when a note-on is decoded.
TEST (MidiKernel, VelocityCurveBendsVelocitiesButNeverBelowOne)
{
    struct Case
    {
        float curve;
        int velocity, expected;
    };
    // With a curve of 0, velocities pass through unchanged. A positive curve lowers them (0.5
    // takes 64 to 32) and a negative one raises them (-0.5 takes 64 to 95). Velocity 127 stays
    // 127, and no result falls below 1.
    const Case cases[] = {
        { 0.0f, 1, 1 },     { 0.0f, 64, 64 },    { 0.0f, 127, 127 }, { 0.5f, 64, 32 },  { -0.5f, 64, 95 },
        { 0.5f, 10, 3 },    { 0.95f, 1, 1 },     { -0.95f, 1, 30 },  { 0.95f, 127, 127 }, { -0.95f, 127, 127 },
    };
    RecordingKernel kernel;
    // One kernel serves every case. Only the newest held entry is read, so the notes left over
    // from earlier cases do not matter.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << c.curve << ", velocity " << c.velocity);
        kernel.noteOnVelocityCurve = c.curve;
        kernel.send ({ 0x90, 60, static_cast<std::uint8_t> (c.velocity) });
        EXPECT_EQ (kernel.notes.getNotes().back().velocity, c.expected);
    }

    // Sweeps every input velocity for each curve. The results must stay within 1 to 127, must
    // never decrease as the input rises, and must equal the input when the curve is 0.
    for (const float curve : { -0.95f, -0.3f, 0.0f, 0.3f, 0.95f })
    {
        SCOPED_TRACE (testing::Message() << "curve " << curve);
        kernel.noteOnVelocityCurve = curve;
        // Starting at 1 means the first comparison with previous also checks the floor.
        int previous = 1;
        for (int v = 1; v <= 127; ++v)
        {
            kernel.send ({ 0x90, 60, static_cast<std::uint8_t> (v) });
            const int result = kernel.notes.getNotes().back().velocity;
            EXPECT_GE (result, 1) << "velocity " << v;
            EXPECT_LE (result, 127) << "velocity " << v;
            EXPECT_GE (result, previous) << "velocity " << v << ": the curve must not fold back";
            if (curve == 0.0f)
            {
                EXPECT_EQ (result, v) << "no curve, no change";
            }
            previous = result;
        }
    }
}

// With the pedal down, 62 and 64 are pressed and released, so both stay held by the sustain.
// Pressing 62 again leaves two entries, not three. Lifting the pedal then drops the released 64
// and keeps 62 with its new velocity, 110.
TEST (MidiKernel, KeyPressedAgainUnderSustainIsOneNoteThatOutlivesThePedal)
{
    RecordingKernel kernel;
    kernel.send ({ 0xB0, 64, 127 });
    kernel.send ({ 0x90, 62, 90 });
    kernel.send ({ 0x90, 64, 90 });
    kernel.send ({ 0x80, 62, 0 });
    kernel.send ({ 0x80, 64, 0 });
    kernel.send ({ 0x90, 62, 110 });
    ASSERT_EQ (kernel.notes.size(), 2);

    kernel.send ({ 0xB0, 64, 0 });
    ASSERT_EQ (kernel.notes.size(), 1);
    EXPECT_EQ (kernel.notes.getNotes()[0].note, 62);
    EXPECT_EQ (kernel.notes.getNotes()[0].velocity, 110);
    EXPECT_EQ (kernel.notes.lastNote, 60) << "64 was released but the list never emptied: the default stays";
}

/** Two output channels around a null pointer, filled with a marker value. */
class ProcessTest : public ::testing::Test
{
protected:
    // The number of samples in each output channel.
    static constexpr size_t length = 64;

    // Every sample starts at 7, so the tests can tell which samples process overwrote. The null
    // middle pointer, within a channel count of 3, checks that a missing channel is skipped.
    ProcessTest()
    {
        left.assign (length, 7.0f);
        right.assign (length, 7.0f);
        pointers[0] = left.data();
        pointers[1] = nullptr;
        pointers[2] = right.data();
        kernel.channelPointers = pointers;
        kernel.channelCount = 3;
    }

    RecordingKernel kernel;
    std::vector<float> left, right;
    float* pointers[3] {};
};

TEST_F (ProcessTest, ClearsOnlyItsRangeOfEachChannel)
{
    // Going by the expectation below, the first two arguments are the sample count and the start
    // index: 16 samples from 8 clears indices 8 to 23.
    kernel.process (16, 8, 0);
    for (const auto* channel : { &left, &right })
        for (size_t i = 0; i < length; ++i)
            EXPECT_EQ ((*channel)[i], i >= 8 && i < 24 ? 0.0f : 7.0f) << "sample " << i;
}

// The note hooks run only from the first sub-block, and only while notesHaveChanged is set.
// Running them clears the flag.
TEST_F (ProcessTest, RunsTheNoteHooksOnceAfterANoteChangeInTheFirstSubBlockOnly)
{
    kernel.send ({ 0x90, 60, 100 });
    kernel.calls.clear();

    // A sub-block index of 1 runs no hooks and leaves the flag set for the first sub-block of a
    // later call.
    kernel.process (16, 0, 1);
    EXPECT_TRUE (kernel.calls.empty()) << "a later sub-block leaves the hooks to the first";
    EXPECT_TRUE (kernel.notesHaveChanged);

    kernel.resetRequested = true;
    kernel.process (16, 16, 0);
    // With resetRequested set, Reset comes first, followed by the note hooks in this fixed order.
    EXPECT_EQ (kernel.hooks(), (std::vector<Hook> { Hook::Reset, Hook::Notes, Hook::ChannelPitchBend, Hook::Pressure, Hook::Slide }));
    EXPECT_FALSE (kernel.notesHaveChanged);

    kernel.calls.clear();
    kernel.send ({ 0xB0, 1, 100 });
    kernel.process (16, 32, 0);
    // The ModWheel hook comes from send itself; process adds nothing, because no note has changed.
    EXPECT_EQ (kernel.hooks(), (std::vector<Hook> { Hook::ModWheel })) << "no note change since the hooks ran";
}

// Even with the flag already set, disabled MIDI stops both the decoding and the note hooks, while
// process still clears the output.
TEST_F (ProcessTest, WithMidiDisabledNothingIsDecodedAndNoNoteHooksRun)
{
    kernel.notesHaveChanged = true;
    kernel.midiEnabled = false;
    kernel.send ({ 0x90, 60, 100 });
    kernel.send ({ 0xB0, 1, 127 });
    kernel.process (16, 0, 0);

    EXPECT_TRUE (kernel.notes.isEmpty());
    EXPECT_EQ (kernel.modWheel, 0.0f);
    EXPECT_TRUE (kernel.calls.empty());
    EXPECT_EQ (left[0], 0.0f) << "the output is still cleared";
}

// Covers three ways of dropping notes. prepare clears the notes and the sustain and marks both
// change flags. allNotesOff records a Reset. clearNotes does nothing while MIDI is disabled.
TEST (MidiKernel, ClearNotesAndAllNotesOffDropEverythingHeld)
{
    RecordingKernel kernel;
    kernel.send ({ 0xB0, 64, 127 });
    kernel.send ({ 0x90, 60, 100 });
    kernel.send ({ 0x91, 64, 100 });
    kernel.notes.clearChanged();
    kernel.notesHaveChanged = false;

    kernel.prepare();
    EXPECT_TRUE (kernel.notes.isEmpty());
    EXPECT_TRUE (kernel.notes.getHeldNoteNumbers().empty());
    EXPECT_FALSE (kernel.notes.isSustainOn());
    EXPECT_TRUE (kernel.notes.hasChanged());
    EXPECT_TRUE (kernel.notesHaveChanged);

    kernel.send ({ 0x90, 62, 100 });
    kernel.calls.clear();
    kernel.allNotesOff();
    EXPECT_TRUE (kernel.notes.isEmpty());
    EXPECT_EQ (kernel.hooks(), (std::vector<Hook> { Hook::Reset }));

    kernel.send ({ 0x90, 62, 100 });
    kernel.midiEnabled = false;
    kernel.clearNotes();
    EXPECT_EQ (kernel.notes.size(), 1) << "clearing is part of MIDI handling";
}

// Queued messages are decoded only by drainQueuedMidi, in the order they were queued, and each
// note hook gets the drain's time rather than a time of its own.
TEST (MidiKernel, QueuedMessagesAreDecodedInOrderWithTheDrainsEventTime)
{
    RecordingKernel kernel;
    const Bytes messages[] = { { 0x90, 60, 100 }, { 0xB0, 1, 127 }, { 0x80, 60, 10 } };
    for (const auto& m : messages)
        kernel.queueMidiFromMessageThread (m.data(), static_cast<int> (m.size()));
    EXPECT_TRUE (kernel.calls.empty()) << "queueing decodes nothing";

    kernel.drainQueuedMidi (42);
    EXPECT_EQ (kernel.hooks(), (std::vector<Hook> { Hook::Controller75, Hook::ReleaseVelocities, Hook::Slide, Hook::NoteOn,
                                                    Hook::ModWheel, Hook::NoteOff, Hook::ReleaseVelocities }));
    // Indices 3 and 5 are the NoteOn and NoteOff in the expected list above.
    EXPECT_EQ (kernel.calls[3].eventTime, 42);
    EXPECT_EQ (kernel.calls[5].eventTime, 42);
    EXPECT_FLOAT_EQ (kernel.releaseVelocity[0], 10 * step);

    kernel.calls.clear();
    kernel.drainQueuedMidi (43);
    EXPECT_TRUE (kernel.calls.empty()) << "a message is decoded once";
}

// When the queue is full, new messages are dropped and counted, and the ones already queued are
// kept.
TEST (MidiKernel, FullQueueDropsAndCountsNewMessagesAndKeepsTheQueuedOnes)
{
    RecordingKernel kernel;
    // Sending 88 messages more than the capacity should make exactly those 88 drop.
    const int sent = MidiKernel::queueCapacity + 88;
    for (int i = 0; i < sent; ++i)
    {
        // i % 128 keeps each data byte a valid 7-bit value, and it tells the messages apart.
        const Bytes message { 0xB0, 1, static_cast<std::uint8_t> (i % 128) };
        kernel.queueMidiFromMessageThread (message.data(), 3);
    }
    EXPECT_EQ (kernel.getDroppedQueuedMidiCount(), 88u);

    kernel.drainQueuedMidi (0);
    // Each queued mod-wheel message records exactly one hook, so the call count equals the number
    // of messages decoded.
    ASSERT_EQ (kernel.calls.size(), static_cast<size_t> (MidiKernel::queueCapacity));
    // Message capacity − 1 was the last one accepted, so its value is the one left in modWheel.
    EXPECT_FLOAT_EQ (kernel.modWheel, static_cast<float> ((MidiKernel::queueCapacity - 1) % 128) * step)
        << "the last message decoded is the last one that fitted";

    // Room again after the drain.
    const Bytes noteOn { 0x90, 60, 100 };
    kernel.queueMidiFromMessageThread (noteOn.data(), 3);
    kernel.drainQueuedMidi (0);
    EXPECT_EQ (kernel.notes.size(), 1);
    // The drop count is cumulative: draining the queue does not reset it.
    EXPECT_EQ (kernel.getDroppedQueuedMidiCount(), 88u);
}

/** Queues a controller message until the queue turns one away. */
void fillQueue (MidiKernel& kernel)
{
    // Any valid controller message will do. Each one records a ModWheel hook when decoded, which
    // the next test uses to find the last queued message.
    const std::uint8_t filler[3] = { 0xB0, 1, 100 };
    const auto dropped = kernel.getDroppedQueuedMidiCount();
    // Stops as soon as the drop counter rises, which means the queue turned one message away and
    // is now full.
    while (kernel.getDroppedQueuedMidiCount() == dropped)
        kernel.queueMidiFromMessageThread (filler, 3);
}

TEST (MidiKernel, AReleaseTheFullQueueTurnedAwayEndsTheNoteOnceAfterWhatWasQueuedBeforeIt)
{
    const std::uint8_t noteOn[3] = { 0x90, 60, 100 };
    // Counts the calls recorded for one hook.
    const auto count = [] (const RecordingKernel& k, Hook hook)
    { return std::count_if (k.calls.begin(), k.calls.end(), [hook] (const Call& c) { return c.hook == hook; }); };
    // Returns the index of the last call for a hook, or -1 if there is none.
    const auto lastIndex = [] (const RecordingKernel& k, Hook hook)
    {
        const auto found = std::find_if (k.calls.rbegin(), k.calls.rend(), [hook] (const Call& c) { return c.hook == hook; });
        // The distance from a reverse iterator to rend() is the forward index plus one. For 5
        // calls with the last match at index 3, found is rbegin() + 1, so 5 − 1 = 4, and
        // subtracting 1 gives 3.
        return static_cast<long> (k.calls.rend() - found) - 1;
    };
    {
        RecordingKernel kernel;
        kernel.queueMidiFromMessageThread (noteOn, 3);
        fillQueue (kernel);
        // The queue is full at this point, so the release cannot be queued the normal way. The
        // test expects it to take effect anyway, once, after every message queued before it.
        kernel.releaseNoteFromMessageThread (60);
        kernel.drainQueuedMidi (3);
        EXPECT_FALSE (kernel.notes.isHeld (60));
        EXPECT_EQ (count (kernel, Hook::NoteOff), 1);
        EXPECT_GT (lastIndex (kernel, Hook::NoteOff), lastIndex (kernel, Hook::ModWheel)) << "after every queued message";
        kernel.calls.clear();
        kernel.drainQueuedMidi (4);
        EXPECT_TRUE (kernel.calls.empty()) << "once";
    }

    // Turned away while a drain is under way, behind messages that drain does not take; meanwhile the key may be played again.
    for (const bool playedAgain : { false, true })
    {
        SCOPED_TRACE (playedAgain ? "played again" : "not played again");
        RecordingKernel kernel;
        kernel.queueMidiFromMessageThread (noteOn, 3);
        // Runs at the first hook of the first drain, which is still in progress while the queue is
        // filled and the release is turned away.
        kernel.duringDecode = [&kernel]
        {
            fillQueue (kernel);
            kernel.releaseNoteFromMessageThread (60);
        };
        kernel.drainQueuedMidi (0);
        EXPECT_TRUE (kernel.notes.isHeld (60)) << "the release waits for the messages queued before it";

        // The new note-on is queued at the first hook of the next drain, after the release was
        // turned away. The test expects that release never to end this note.
        if (playedAgain)
            kernel.duringDecode = [&kernel, &noteOn] { kernel.queueMidiFromMessageThread (noteOn, 3); }; // as soon as the drain makes room
        kernel.drainQueuedMidi (1);
        kernel.drainQueuedMidi (2);
        // Two more drains, so that the messages queued behind the first drain are decoded too.
        EXPECT_EQ (kernel.notes.isHeld (60), playedAgain);
        EXPECT_EQ (count (kernel, Hook::NoteOff), playedAgain ? 0 : 1);
    }
}

// A writer thread queues 5000 note-on/note-off pairs while this thread drains. None may be
// dropped, and the hooks must come out in the order sent.
TEST (MidiKernel, MessageThreadQueueLosesNothingAndKeepsOrderUnderConcurrentDraining)
{
    RecordingKernel kernel;
    constexpr int pairs = 5000;
    constexpr int total = 2 * pairs;

    const auto noteOf = [] (int k) { return k % 128; };
    // Velocities run from 1 to 127 and never reach 0, so no note-on is decoded as a note-off.
    const auto velocityOf = [] (int k) { return 1 + k % 127; };

    std::thread writer ([&]
    {
        for (int k = 0; k < pairs; ++k)
        {
            const std::uint8_t on[] = { 0x90, static_cast<std::uint8_t> (noteOf (k)), static_cast<std::uint8_t> (velocityOf (k)) };
            const std::uint8_t off[] = { 0x80, static_cast<std::uint8_t> (noteOf (k)), 0 };
            for (const auto* message : { on, off })
            {
                // Stay within the queue's room: at most capacity messages not yet decoded.
                const int sentSoFar = 2 * k + (message == off ? 1 : 0);
                // Waits while capacity messages or more are still undecoded, so the queue never
                // has to turn one away.
                while (sentSoFar - kernel.decodedNotes.load (std::memory_order_relaxed) >= MidiKernel::queueCapacity)
                    std::this_thread::yield();
                kernel.queueMidiFromMessageThread (message, 3);
            }
        }
    });

    std::int64_t block = 0;
    // Each drain gets a larger time. The loop ends once every message has produced its note hook.
    while (kernel.decodedNotes.load (std::memory_order_relaxed) < total)
    {
        kernel.drainQueuedMidi (block++);
        std::this_thread::yield();
    }
    writer.join();

    EXPECT_EQ (kernel.getDroppedQueuedMidiCount(), 0u);
    EXPECT_TRUE (kernel.notes.isEmpty());

    std::vector<Call> noteCalls;
    for (const auto& c : kernel.calls)
        if (c.hook == Hook::NoteOn || c.hook == Hook::NoteOff)
            noteCalls.push_back (c);
    ASSERT_EQ (noteCalls.size(), static_cast<size_t> (total));

    int wrong = 0;
    // Stops checking after five wrong pairs, which keeps the failure output short.
    for (int k = 0; k < pairs && wrong < 5; ++k)
    {
        const auto& on = noteCalls[static_cast<size_t> (2 * k)];
        const auto& off = noteCalls[static_cast<size_t> (2 * k + 1)];
        const bool inOrder = on.hook == Hook::NoteOn && on.note == noteOf (k) && on.velocity == velocityOf (k) && off.hook == Hook::NoteOff;
        EXPECT_TRUE (inOrder) << "pair " << k;
        wrong += inOrder ? 0 : 1;
    }
}

// Drives decoding, queueing, draining, process and allNotesOff inside an AllocationCounter scope,
// which must count no allocations.
TEST (MidiKernel, DecodingProcessingAndTheQueueNeverAllocate)
{
    // Everything set up before the scope is created, including the reserved call list and these
    // buffers, is left out of the count.
    RecordingKernel kernel;
    std::vector<float> left (256, 1.0f), right (256, 1.0f);
    float* pointers[] = { left.data(), right.data() };
    kernel.channelPointers = pointers;
    kernel.slideMode = true;
    kernel.noteOnVelocityCurve = 0.4f;

    // Covers every decoded message kind, along with ignored and short messages that must still
    // allocate nothing.
    const Bytes traffic[] = {
        { 0xB0, 64, 127 }, { 0x90, 60, 100 }, { 0x92, 64, 90 },  { 0xB2, 75, 20 }, { 0xB2, 74, 100 },
        { 0xD2, 80 },      { 0xE0, 0, 90 },   { 0xE2, 10, 70 },  { 0xB0, 1, 50 },   { 0xB0, 113, 10 },
        { 0xB0, 114, 90 }, { 0x80, 60, 30 },  { 0x92, 64, 0 },   { 0xB0, 64, 0 },   { 0xC0, 3 },
        { 0xF8 },          { 0x90, 60 },
    };

    test::AllocationCounter::Scope scope;
    for (int round = 0; round < 20; ++round)
    {
        // clear keeps the capacity reserved in the constructor, so record does not allocate during
        // the round.
        kernel.calls.clear();
        for (const auto& m : traffic)
            kernel.queueMidiFromMessageThread (m.data(), static_cast<int> (m.size()));
        kernel.drainQueuedMidi (round);
        for (const auto& m : traffic)
            kernel.send (m, round);
        // Holds all 128 notes at once, which fills the note list within the round.
        for (int note = 0; note < 128; ++note)
            kernel.send ({ 0x90, static_cast<std::uint8_t> (note), 64 }, round);
        kernel.process (128, 64, 0);
    }
    kernel.allNotesOff();
    EXPECT_EQ (scope.count(), 0);
}
} // namespace
} // namespace kestrun
