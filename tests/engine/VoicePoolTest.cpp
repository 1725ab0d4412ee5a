/*
 * Checks two things: the static unison layout and gain that KestrunMonoSynth computes, and how the
 * engine hands its 14 voices to notes in poly and mono mode. The VoicePool fixture sets Osc3Gain
 * to 0, a short AmpRelease and a 48000 Hz rate before each test. Each test then sets PolyMode and
 * renders one block before sending notes. It inspects the result by scanning the voices for
 * note-on state, the current note, gate and activity, and by querying the held-key set the kernel
 * keeps.
 */
#include "EngineFixture.h"
#include "engine/KestrunMonoSynth.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrun::test
{
namespace
{
struct UnisonCase
{
    int count;
    std::vector<float> offsets; // per unison voice, in units of the scale 0.5
    std::vector<bool> centre;
    // Falls by 1.4 dB per extra voice from -3 dB for one voice, e.g. seven voices give -3 - 6 *
    // 1.4 = -11.4 dB.
    float gainDb;
};

TEST (Unison, VoicesFanOutInPairsAroundTheCentre)
{
    // Voices after the centre alternate +0.5/k and -0.5/k for k = 1, 2, 3. With an even count
    // there is no centre, so voice 0 takes the last slot: for four voices that is -0.5/2 = -0.25,
    // and voice 3 takes +0.25.
    const UnisonCase cases[] = {
        { 1, { 0 }, { true }, -3.0f },
        { 2, { -0.5f, 0.5f }, { false, false }, -4.4f },
        { 3, { 0, 0.5f, -0.5f }, { true, false, false }, -5.8f },
        { 4, { -0.25f, 0.5f, -0.5f, 0.25f }, { false, false, false, false }, -7.2f },
        { 5, { 0, 0.5f, -0.5f, 0.25f, -0.25f }, { true, false, false, false, false }, -8.6f },
        { 6, { -1.0f / 6, 0.5f, -0.5f, 0.25f, -0.25f, 1.0f / 6 }, { false, false, false, false, false, false }, -10.0f },
        { 7, { 0, 0.5f, -0.5f, 0.25f, -0.25f, 1.0f / 6, -1.0f / 6 }, { true, false, false, false, false, false, false }, -11.4f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.count);
        for (int u = 0; u < c.count; ++u)
        {
            // Passing 0.5 as the scale puts the outermost pair at exactly ±0.5, so the expected
            // offsets read as fractions of it.
            const auto voice = KestrunMonoSynth::unisonVoice (u, c.count, 0.5f);
            EXPECT_NEAR (voice.offset, c.offsets[static_cast<size_t> (u)], 1e-6f) << "voice " << u;
            EXPECT_EQ (voice.centre, c.centre[static_cast<size_t> (u)]) << "voice " << u;
        }
        // Converts the linear gain to dB so it can be compared with the table above within 1e-4
        // dB.
        EXPECT_NEAR (20.0f * std::log10 (KestrunMonoSynth::unisonGain (c.count)), c.gainDb, 1e-4f);
    }
}

class VoicePool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.set ("Osc3Gain", 0);
        engine.set ("AmpRelease", 50);
        engine.prepare (48000);
    }

    // Collects notes into a set, so a note held on two voices is listed once.
    std::set<int> soundingNotes()
    {
        std::set<int> notes;
        for (int v = 0; v < 14; ++v)
            if (engine.voice (v).isNoteOn())
                notes.insert (engine.voice (v).getCurrentNote().note);
        return notes;
    }

    // Returns the lowest-numbered voice holding the note with its gate on, or -1 when no voice
    // does.
    int voicePlaying (int note)
    {
        for (int v = 0; v < 14; ++v)
            if (engine.voice (v).isNoteOn() && engine.voice (v).getCurrentNote().note == note)
                return v;
        return -1;
    }

    Engine engine;
};

TEST_F (VoicePool, PolyGivesEachNoteItsOwnVoice)
{
    engine.set ("PolyMode", 1);
    engine.render (64);
    engine.noteOn (60);
    engine.noteOn (64);
    engine.noteOn (67);
    engine.render (512);
    EXPECT_EQ (soundingNotes(), (std::set<int> { 60, 64, 67 }));
    EXPECT_EQ (engine.activeVoices(), 3);

    engine.noteOff (64);
    engine.render (512);
    EXPECT_EQ (soundingNotes(), (std::set<int> { 60, 67 }));
    // Expects note 64 on voice 1, so in this setup the voices are filled in the order the notes
    // arrive.
    EXPECT_TRUE (engine.voice (1).active) << "a released voice sounds on through its release";
    // 4800 samples, a tenth of a second, must cover the 50 release set in SetUp.
    engine.render (48000 / 10);
    EXPECT_FALSE (engine.voice (1).active) << "and stops once its envelope is silent";
}

TEST (VoicePoolModes, AMonoPatchPlaysAChordInItsVeryFirstBlockOnOneVoice)
{
    // A mono preset restored before playback: the mode must already hold for the first notes.
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.set ("AmpRelease", 50);
    engine.set ("PolyMode", 0);
    engine.prepare (48000);
    engine.noteOn (60);
    engine.noteOn (64);
    engine.render (512);
    // Both notes arrive before the first block and still share one voice.
    EXPECT_EQ (engine.activeVoices(), 1);

    engine.noteOff (60);
    engine.noteOff (64);
    // A full second of rendering must also let voice 0 finish its release.
    engine.render (48000);
    for (int v = 0; v < 14; ++v)
        EXPECT_FALSE (engine.voice (v).active) << "voice " << v << " still sounds after the release";
}

TEST_F (VoicePool, FifteenNotesAtOnceLeaveTheLastWithoutAVoice)
{
    engine.set ("PolyMode", 1);
    engine.render (64);
    // Sends 15 notes, 40 to 54, in one block. Only 40 to 53 find voices, because the 14 voices are
    // all taken by notes of this same pass.
    for (int note = 40; note < 55; ++note)
        engine.noteOn (note);
    engine.render (512);
    std::set<int> expected;
    for (int note = 40; note < 54; ++note)
        expected.insert (note);
    EXPECT_EQ (soundingNotes(), expected) << "no voice is stolen from a note of the same pass";
}

TEST_F (VoicePool, TheCapFadesTheOldestNoteButKeepsAKeyHeldElsewhere)
{
    engine.set ("PolyMode", 1);
    // With a long release, a released voice stays active and keeps counting towards the cap.
    engine.set ("AmpRelease", 5000); // released voices keep sounding
    engine.render (64);

    // Key 50 is pressed, pressed again (a new voice), then more keys one block at a time.
    engine.noteOn (50);
    engine.render (256);
    const int firstVoice = voicePlaying (50);
    // Pressing key 50 again while its first voice still holds it moves that voice into its
    // release.
    engine.noteOn (50);
    engine.render (256);
    const int secondVoice = voicePlaying (50);
    EXPECT_NE (firstVoice, secondVoice) << "a re-pressed key gets a new voice";
    EXPECT_FALSE (engine.voice (firstVoice).isNoteOn());

    // One key per block leaves twelve voices in play by the end, which the test expects to exceed
    // the cap.
    for (int note = 60; note < 70; ++note)
    {
        engine.noteOn (note);
        engine.render (256);
    }
    // The first voice (oldest, still releasing 50) was cut by the cap, but key 50 is still down.
    EXPECT_EQ (engine.voice (firstVoice).isSilent(), true);
    // The key stays held in the kernel's note list, because another voice still plays it.
    EXPECT_TRUE (engine.kernel->notes.isHeld (50));
    EXPECT_EQ (voicePlaying (50), secondVoice);
    EXPECT_TRUE (engine.voice (secondVoice).isNoteOn());
}

TEST_F (VoicePool, TheCapDropsTheOldestKeyWhenNoOtherVoicePlaysIt)
{
    engine.set ("PolyMode", 1);
    engine.render (64);
    // Here each key has only one voice, so the cap releases the key itself rather than just a
    // voice.
    for (int note = 60; note < 72; ++note)
    {
        engine.noteOn (note);
        engine.render (256);
    }
    EXPECT_FALSE (engine.kernel->notes.isHeld (60)) << "the oldest key is released by force";
    EXPECT_EQ (voicePlaying (60), -1);
    EXPECT_TRUE (engine.kernel->notes.isHeld (71));
}

TEST_F (VoicePool, MonoFollowsTheNewestKeyOnVoiceZero)
{
    engine.set ("PolyMode", 0);
    engine.render (64);
    engine.noteOn (60);
    engine.render (256);
    engine.noteOn (67);
    engine.render (256);
    EXPECT_EQ (engine.voice (0).getCurrentNote().note, 67);
    EXPECT_EQ (engine.activeVoices(), 1);

    // Releasing the newest key falls back to the one still held; the gate never drops.
    engine.noteOff (67);
    engine.render (256);
    EXPECT_EQ (engine.voice (0).getCurrentNote().note, 60);
    EXPECT_TRUE (engine.voice (0).isNoteOn());
    // Sample 255 is the last one of the 256-sample block, so the gate stayed high throughout.
    EXPECT_EQ (engine.voice (0).getGate()[255], 1.0f);
    EXPECT_NEAR (engine.voice (0).getCurrentPitch(), 60.0f, 1e-4f) << "no glide: the pitch jumps";

    engine.noteOff (60);
    engine.render (256);
    EXPECT_FALSE (engine.voice (0).isNoteOn()) << "the last key up ends the note";
}

TEST_F (VoicePool, SwitchingToMonoKeepsOnlyVoiceZero)
{
    engine.set ("PolyMode", 1);
    engine.render (64);
    engine.noteOn (60);
    engine.noteOn (64);
    engine.noteOn (67);
    engine.render (256);
    ASSERT_EQ (engine.activeVoices(), 3);
    // Reads whichever note voice 0 holds instead of assuming one, since only that note must
    // survive.
    const int note0 = engine.voice (0).getCurrentNote().note;

    engine.set ("PolyMode", 0);
    engine.render (256);
    EXPECT_EQ (engine.activeVoices(), 1);
    EXPECT_TRUE (engine.voice (0).isNoteOn());
    EXPECT_EQ (engine.voice (0).getCurrentNote().note, note0);
}

TEST_F (VoicePool, SustainHoldsReleasedKeys)
{
    engine.set ("PolyMode", 1);
    engine.render (64);
    // Status 0xB0 is a control change on MIDI channel 1. Controller 64 is the sustain pedal: 127
    // presses it and 0 at 436 lifts it.
    engine.midi (0xB0, 64, 127);
    engine.noteOn (60);
    engine.render (256);
    engine.noteOff (60);
    engine.render (256);
    EXPECT_EQ (soundingNotes(), (std::set<int> { 60 })) << "the pedal holds the key";
    engine.midi (0xB0, 64, 0);
    engine.render (256);
    EXPECT_TRUE (soundingNotes().empty());
}
} // namespace
} // namespace kestrun::test
namespace kestrun::test
{
// Unlike the test at 408, this one renders a full second after the mode change, so the released
// voices have time to go silent.
TEST (VoicePoolModes, LeavingPolyModeReleasesTheOtherVoices)
{
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.set ("AmpRelease", 50);
    engine.set ("PolyMode", 1);
    engine.prepare (48000);
    engine.noteOn (60);
    engine.noteOn (64);
    engine.render (512);
    EXPECT_EQ (engine.activeVoices(), 2);
    engine.set ("PolyMode", 0);
    engine.render (48000);
    int sounding = 0;
    for (int v = 0; v < 14; ++v)
        sounding += engine.voice (v).active ? 1 : 0;
    EXPECT_EQ (sounding, 1) << "only the voice that keeps its note sounds on";
}
} // namespace kestrun::test
