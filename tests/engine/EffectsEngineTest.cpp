#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace kestrun::test
{
namespace
{
double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return sum;
}

TEST (EffectsEngine, SwitchesRoundToTheirState)
{
    struct Case
    {
        float value;
        bool on;
    };
    // Values beyond the 0..1 range are held at its ends before they are rounded: 2 is on, -1 off.
    for (const auto& c : { Case { 0.4f, false }, Case { 0.6f, true }, Case { 1.4f, true }, Case { 2.0f, true }, Case { -1.0f, false } })
    {
        Engine engine;
        engine.set ("DelayState", c.value);
        engine.set ("CompressorState", c.value);
        engine.set ("ReverbState", c.value);
        engine.prepare (48000);
        engine.render (16); // switches take effect at the next block
        EXPECT_EQ (engine.kernel->getEffects().isCompressorEnabled(), c.on) << c.value;
        EXPECT_EQ (engine.kernel->getEffects().getDelay().isEnabled(), c.on) << c.value;
        EXPECT_EQ (engine.kernel->getEffects().getReverb().isEnabled(), c.on) << c.value;
    }
}

TEST (EffectsEngine, TailsRingOnAndStopAtAReset)
{
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.set ("AmpRelease", 2);
    engine.set ("DelayState", 1);
    engine.set ("DelaySyncMode", 0);
    engine.set ("DelayFreeTime", 200);
    engine.set ("DelayFeedback", 70);
    engine.set ("ReverbState", 1);
    engine.prepare (48000);
    engine.noteOn (60);
    engine.render (2400);
    engine.noteOff (60);
    engine.render (4800); // the voice is silent after its 2 ms release
    ASSERT_FALSE (engine.voice (0).active);

    // The delay repeats at 200 ms and the reverb rings: there is sound long after the note.
    engine.render (48000);
    EXPECT_GT (energy (engine.left, 7200 + 24000, 7200 + 48000), 1e-3);

    // A reset request stops the tails at the next block.
    engine.kernel->resetRequested.store (true);
    const auto before = engine.left.size();
    engine.render (9600);
    EXPECT_EQ (energy (engine.left, before, before + 9600), 0.0);
}

TEST (EffectsEngine, AResetKeepsHeldVoicesSounding)
{
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.prepare (48000);
    engine.noteOn (60);
    engine.render (9600);
    engine.kernel->resetRequested.store (true);
    const auto before = engine.left.size();
    engine.render (4800);
    EXPECT_GT (energy (engine.left, before, before + 4800), 1.0);
    EXPECT_TRUE (engine.voice (0).active);
}

TEST (EffectsEngine, TheCompressorShowsItsBandsAndThePeakMeterItsChannels)
{
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        Engine engine;
        engine.kernel->displayEnabled.store (true); // as an open editor does
        engine.set ("Osc3Gain", 0);
        engine.set ("CompressorState", 1);
        engine.prepare (48000, channels);
        engine.noteOn (48);
        engine.render (9600);
        const auto* peak = engine.kernel->getLiveValues (1);
        EXPECT_GT (peak[0].load(), 50.0f) << "a loud note on the 0..100 scale";
        if (channels == 1)
            EXPECT_EQ (peak[1].load(), 0.0f) << "one channel: only its level changes";
        else
            EXPECT_GT (peak[1].load(), 50.0f);
        const auto* bands = engine.kernel->getLiveValues (77);
        EXPECT_GT (bands[0].load(), -120.0f) << "the low band's input level";
        for (const float x : engine.left)
            ASSERT_TRUE (std::isfinite (x));
    }
}
} // namespace
} // namespace kestrun::test
