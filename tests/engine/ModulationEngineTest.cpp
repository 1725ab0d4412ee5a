#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace kestrun::test
{
namespace
{
/** The first sample of voice v's own copy of a parameter, this block. */
float voiceValue (Engine& engine, int v, const char* id)
{
    const auto index = engine.list().findById (id)->index;
    return engine.kernel->getParameterBuffers().getBuffer (static_cast<std::uint64_t> (v), index)[0];
}

TEST (ModulationEngine, SharedLfosAgreeAcrossVoicesAndRetriggeredOnesFollowTheirNotes)
{
    for (const bool retrigger : { false, true })
    {
        SCOPED_TRACE (retrigger ? "retriggered" : "shared");
        Engine engine;
        engine.kernel->displayEnabled.store (true); // as an open editor does
        engine.loadTable (sawToSquareTable());
        engine.set ("PolyMode", 1);
        engine.set ("Lfo1Destination1", 11); // Osc1WavetablePosition
        engine.set ("Lfo1Amount1", 50);
        engine.set ("Lfo1FreeRate", 3);
        engine.set ("Lfo1Retrigger", retrigger ? 1.0f : 0.0f);
        engine.set ("Osc1WavetablePosition", 50);
        engine.prepare (48000);
        engine.noteOn (60);
        engine.render (4000);
        engine.noteOn (67);
        engine.render (3000);
        const float first = voiceValue (engine, 0, "Osc1WavetablePosition");
        const float second = voiceValue (engine, 1, "Osc1WavetablePosition");
        if (retrigger)
            EXPECT_GT (std::fabs (first - second), 0.05f) << "each LFO runs from its own note";
        else
            EXPECT_EQ (first, second);
        EXPECT_NE (first, 0.5f) << "the LFO moves the position";
        EXPECT_NE (engine.kernel->getLiveValues (118)[0].load(), 0.0f) << "the LFO meter shows it";
    }
}

TEST (ModulationEngine, TheModulationWheelDrivesVibratoByDefault)
{
    // The default patch routes the wheel to the vibrato depth.
    const auto spread = [] (int wheel)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.prepare (48000);
        engine.midi (0xB0, 1, static_cast<std::uint8_t> (wheel));
        engine.noteOn (69);
        engine.render (48000);
        // The pitch the voice plays, at the start of the last block.
        return engine.voice (0).getPitch()[0];
    };
    EXPECT_NEAR (spread (0), 69.0f, 1e-4f);
    EXPECT_GT (std::fabs (spread (127) - 69.0f), 0.01f);
}
TEST (ModulationEngine, VibratoRisingFromZeroIsInStepWithOneThatRanAllAlong)
{
    // At depth 0 the vibrato oscillator still keeps time, so a depth that rises later
    // finds it where a vibrato that sounded all along would be.
    const auto pitchAfterRise = [] (float depthBefore)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.set ("VibratoSpeed", 5.5f);
        engine.set ("VibratoAmount", depthBefore);
        engine.prepare (48000);
        engine.noteOn (69);
        engine.render (24000, 64);
        engine.set ("VibratoAmount", 50.0f);
        engine.render (9600, 64);
        return engine.voice (0).getPitch()[0];
    };
    const float silentBefore = pitchAfterRise (0.0f), soundingBefore = pitchAfterRise (0.01f);
    EXPECT_GT (std::fabs (silentBefore - 69.0f), 0.01f) << "the vibrato sounds after the rise";
    EXPECT_NEAR (silentBefore, soundingBefore, 1e-3f);
}

} // namespace
} // namespace kestrun::test
