/*
 * Runs the whole engine to check the arpeggiator and the step sequencer. An arpeggiated chord must
 * sound one voice at a time and walk through its notes. The sequencer must move its destination,
 * the wavetable position, from step to step at tempo, and a step valued at one half must leave the
 * base untouched.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace kestrun::test
{
namespace
{
TEST (SequencingEngine, TheArpeggiatorPlaysAHeldChordOneNoteAtATime)
{
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.set ("PolyMode", 1);
    engine.set ("ArpeggiatorState", 1);
    engine.set ("ArpeggiatorPlayMode", 1); // Up
    engine.set ("ArpeggiatorSyncMode", 0); // free
    engine.set ("ArpeggiatorFreeRate", 100);
    engine.prepare (48000);
    engine.noteOn (60);
    engine.noteOn (64);
    engine.noteOn (67);

    // Every 25 ms, note which notes sound: the arpeggiator moves up the chord, one note at a time.
    std::vector<int> sounding;
    for (int step = 0; step < 40; ++step)
    {
        // 1200 samples is 25 ms at 48 kHz, rendered in 256-sample host blocks; all 14 voices are
        // scanned after each render.
        engine.render (1200, 256);
        int note = -1, count = 0;
        for (int v = 0; v < 14; ++v)
            if (engine.voice (v).isNoteOn())
            {
                note = engine.voice (v).getCurrentNote().note;
                ++count;
            }
        EXPECT_LE (count, 1) << "a gate of 50 % never overlaps two steps";
        // A note is recorded only when it differs from the last one, so a note heard across
        // several polls counts once and the list keeps the order of the steps.
        if (note >= 0 && (sounding.empty() || sounding.back() != note))
            sounding.push_back (note);
    }
    ASSERT_GE (sounding.size(), 6u);
    // Any three consecutive recorded notes must make up the whole chord, as they do when the
    // arpeggiator plays all three before repeating one.
    for (size_t i = 0; i + 2 < sounding.size(); ++i)
    {
        const std::set<int> three { sounding[i], sounding[i + 1], sounding[i + 2] };
        EXPECT_EQ (three, (std::set<int> { 60, 64, 67 })) << "each step plays the next chord note";
    }
}

TEST (SequencingEngine, TheSequencerMovesItsDestinationStepByStep)
{
    Engine engine;
    engine.kernel->displayEnabled.store (true); // as an open editor does
    engine.loadTable (sawToSquareTable());
    engine.set ("SequencerState", 1);
    engine.set ("SequencerMotionMode", 0); // tempo time
    engine.set ("SequencerStepsPerBeat", 5); // 1/4: one step per beat
    engine.set ("SequencerLength", 4);
    engine.set ("SequencerDestination1", 11); // Osc1WavetablePosition
    engine.set ("SequencerAmount1", 100);
    for (int step = 1; step <= 4; ++step)
    {
        char value[32], curve[32];
        std::snprintf (value, sizeof (value), "SequencerStep%02dValue", step);
        std::snprintf (curve, sizeof (curve), "SequencerStep%02dCurve", step);
        // Odd steps hold 0 and even steps hold 1, so neighbouring steps give the destination
        // different values.
        engine.set (value, step % 2 == 0 ? 1.0f : 0.0f);
        engine.set (curve, 0); // hold
    }
    engine.prepare (48000);
    engine.noteOn (60);

    // At 120 bpm a beat lasts 24000 samples: the position alternates between the steps.
    std::set<float> positions;
    for (int block = 0; block < 12; ++block)
    {
        // 12000 samples is half a beat at 120 bpm, so two reads fall in each one-beat step; voice
        // 0's position is rounded to a tenth before it is collected.
        engine.render (12000, 512);
        const auto index = engine.list().findById ("Osc1WavetablePosition")->index;
        positions.insert (std::round (engine.kernel->getParameterBuffers().getBuffer (0, index)[0] * 10.0f) / 10.0f);
    }
    EXPECT_GE (positions.size(), 2u) << "the destination takes the steps' values in turn";
    EXPECT_NE (engine.kernel->getLiveValues (227)[0].load(), 0.0f) << "the sequencer's position is shown";
}

TEST (SequencingEngine, AStepAtHalfLeavesTheDestinationAlone)
{
    Engine engine;
    engine.loadTable (sawToSquareTable());
    engine.set ("Osc1WavetablePosition", 50);
    engine.set ("SequencerState", 1);
    engine.set ("SequencerMotionMode", 0);
    engine.set ("SequencerStepsPerBeat", 5); // one step per beat
    engine.set ("SequencerLength", 3);
    engine.set ("SequencerDestination1", 11); // Osc1WavetablePosition
    engine.set ("SequencerAmount1", 50);
    const float steps[] = { 0.5f, 1.0f, 0.0f };
    for (int step = 1; step <= 3; ++step)
    {
        char value[32], curve[32];
        std::snprintf (value, sizeof (value), "SequencerStep%02dValue", step);
        std::snprintf (curve, sizeof (curve), "SequencerStep%02dCurve", step);
        engine.set (value, steps[step - 1]);
        engine.set (curve, 0); // hold
    }
    engine.prepare (48000);
    engine.noteOn (60);

    // Half-way through each beat the position is the base moved by half the amount up or down.
    std::set<float> positions;
    const auto index = engine.list().findById ("Osc1WavetablePosition")->index;
    // The first 12000 samples reach half-way through the first beat, and each later 24000-sample
    // render moves one beat on, so every read falls mid-step.
    engine.render (12000, 512);
    for (int beat = 0; beat < 3; ++beat)
    {
        positions.insert (std::round (engine.kernel->getParameterBuffers().getBuffer (0, index)[0] * 100.0f) / 100.0f);
        engine.render (24000, 512);
    }
    // With base 0.5 and amount 50, step 0.5 leaves 0.5, step 1 adds 0.5 to reach 1, and step 0
    // subtracts 0.5 to reach 0.
    EXPECT_EQ (positions, (std::set<float> { 0.0f, 0.5f, 1.0f }));
}
} // namespace
} // namespace kestrun::test
