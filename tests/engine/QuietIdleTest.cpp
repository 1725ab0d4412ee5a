// An instance with nothing to play does next to nothing: effects sleep once
// their tails have ended, and display work waits for an editor.

#include "EngineFixture.h"

#include "core/KestrunParameterList.h"

#include <string>
#include <utility>

namespace kestrun::test
{
namespace
{
double peak (const std::vector<float>& signal, size_t from, size_t to)
{
    double result = 0;
    for (size_t i = from; i < to; ++i)
        result = std::max (result, static_cast<double> (std::fabs (signal[i])));
    return result;
}

void echoingPatch (Engine& engine)
{
    engine.loadTable (sawToSquareTable());
    engine.set ("AmpRelease", 5);
    engine.set ("DelayState", 1);
    engine.set ("DelaySyncMode", 0); // free time
    engine.set ("DelayFreeTime", 300);
    engine.set ("DelayFeedback", 50);
    engine.set ("DelayMix", 50);
    engine.set ("ReverbState", 1);
    engine.set ("ReverbLength", 1);
    engine.set ("ReverbMix", 30);
}
} // namespace

TEST (QuietIdle, DelayAndReverbSleepAfterTheirTailsAndWakeWithTheNextNote)
{
    Engine engine;
    echoingPatch (engine);
    engine.prepare (48000);
    const auto& effects = engine.kernel->getEffects();

    engine.noteOn (60);
    engine.render (4800, 64);
    engine.noteOff (60);
    engine.render (48000, 64);
    EXPECT_FALSE (effects.isDelayAsleep()) << "one second after the note its echoes still sound";
    EXPECT_FALSE (effects.isReverbAsleep());
    EXPECT_GT (peak (engine.left, engine.left.size() - 4800, engine.left.size()), 1e-4);

    engine.render (48000 * 30, 64);
    EXPECT_TRUE (effects.isDelayAsleep());
    EXPECT_TRUE (effects.isReverbAsleep());
    EXPECT_EQ (peak (engine.left, engine.left.size() - 48000, engine.left.size()), 0.0);

    // The next note wakes both: its echo 300 ms later is there.
    const auto start = engine.left.size();
    engine.noteOn (60);
    engine.render (2400, 64);
    engine.noteOff (60);
    engine.render (48000, 64);
    EXPECT_FALSE (effects.isDelayAsleep());
    EXPECT_FALSE (effects.isReverbAsleep());
    const double note = peak (engine.left, start, start + 2400);
    const double echo = peak (engine.left, start + 14400 + 480, start + 14400 + 2400);
    EXPECT_GT (echo, note * 0.1) << "the delay repeats the note after waking";
}

TEST (QuietIdle, SleepingEffectsSoundAsIfTheyHadRunThroughTheSilence)
{
    // A note, a long silence, another note: with sleep the second note's sound
    // matches a run in which the effects were cleared as the silence began.
    const auto render = [] (bool clearAtSilence)
    {
        Engine engine;
        echoingPatch (engine);
        engine.prepare (48000);
        engine.noteOn (60);
        engine.render (4800, 64);
        engine.noteOff (60);
        engine.render (48000 * 20, 64);
        if (clearAtSilence)
            engine.kernel->reset (0, 0);
        const auto start = engine.left.size();
        engine.noteOn (64);
        engine.render (48000, 64);
        return std::vector<float> (engine.left.begin() + static_cast<std::ptrdiff_t> (start), engine.left.end());
    };
    const auto slept = render (false);
    const auto cleared = render (true);
    ASSERT_EQ (slept.size(), cleared.size());
    EXPECT_GT (peak (slept, 0, slept.size()), 0.01);
    double worst = 0;
    for (size_t i = 0; i < slept.size(); ++i)
        worst = std::max (worst, static_cast<double> (std::fabs (slept[i] - cleared[i])));
    EXPECT_LT (worst, 1e-5);
}

TEST (QuietIdle, DisplayWorkWaitsForAnEditor)
{
    Engine engine;
    engine.loadTable (sawToSquareTable());
    engine.set ("Osc1WavetableFold", 60);
    engine.prepare (48000);
    auto& kernel = *engine.kernel;
    EXPECT_FALSE (kernel.displayEnabled.load()) << "no editor yet";

    engine.noteOn (60);
    engine.render (4800, 64);
    const auto* peakSlot = kernel.getLiveValues (ParameterIndex::Peak);
    ASSERT_NE (peakSlot, nullptr);
    EXPECT_EQ (peakSlot[0].load(), 0.0f) << "no meter runs without an editor";

    // An editor opens: meters follow, and the message thread rebuilds the preview for the fold heard.
    auto& slot = kernel.getWavetableSlot (0);
    std::vector<float> straight (slot.preview.get(), slot.preview.get() + 400);
    kernel.displayEnabled.store (true);
    engine.render (4800, 64);
    EXPECT_GT (peakSlot[0].load(), 0.0f);
    EXPECT_TRUE (std::equal (straight.begin(), straight.end(), slot.preview.get())) << "the audio thread builds no preview";
    kernel.releaseRetiredResources();
    EXPECT_FALSE (std::equal (straight.begin(), straight.end(), slot.preview.get())) << "the fold bends the preview";
    EXPECT_TRUE (slot.previewChanged.load());
}

TEST (QuietIdle, FreeRunningLfosCarryOnThroughSilenceAsIfTheyHadRun)
{
    // With no voice sounding and no editor, nothing reads the free-running LFOs.
    // A note after the silence must hear them as it would have had they run all
    // along, as they do while an editor shows their meters; so must a routing made
    // while the note plays to an LFO that nothing read until then.
    const auto render = [] (bool editorOpen, double sampleRate, std::uint64_t block)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        const std::pair<const char*, float> settings[] = {
            { "Lfo1FreeRate", 3.3f }, { "Lfo1TimeOffset", 30 }, { "Lfo1Amount1", 60 },
            { "Lfo2FreeRate", 7 }, { "Lfo2Waveform", 4 }, { "Lfo2TimeShape", 40 }, { "Lfo2Amount1", 50 },
            { "Lfo3SyncMode", 1 }, { "Lfo3Waveform", 1 }, { "Lfo3Amount1", 40 },
            { "Lfo4FreeRate", 1.7f }, { "Lfo4Waveform", 3 }, { "Lfo4Smooth", 20 }, { "Lfo4Amount1", 40 },
            { "LowPassFilterState", 15 }, { "LowPassFilterFrequency", 2000 },
        };
        for (const auto& [id, value] : settings)
            engine.set (id, value);
        engine.set ("Lfo1Destination1", static_cast<float> (destinationIndex (engine, "Lfo1Destination1", "Osc1WavetablePosition")));
        engine.set ("Lfo3Destination1", static_cast<float> (destinationIndex (engine, "Lfo3Destination1", "Osc1Pan")));
        engine.set ("Lfo4Destination1", static_cast<float> (destinationIndex (engine, "Lfo4Destination1", "Osc1Pitch")));
        engine.kernel->displayEnabled.store (editorOpen);
        engine.prepare (sampleRate);

        engine.render (static_cast<std::uint64_t> (sampleRate * 1.3), block);
        engine.set ("Lfo1FreeRate", 5.1f); // a rate that glides while nothing plays
        engine.render (static_cast<std::uint64_t> (sampleRate * 0.7), block);
        const auto start = engine.left.size();
        engine.noteOn (48);
        engine.render (static_cast<std::uint64_t> (sampleRate * 0.2), block);
        // An LFO that nothing read while the note played is routed: it is where it would have been.
        engine.set ("Lfo2Destination1", static_cast<float> (destinationIndex (engine, "Lfo2Destination1", "LowPassFilterFrequency")));
        engine.render (static_cast<std::uint64_t> (sampleRate * 0.3), block);
        std::vector<float> heard (engine.left.begin() + static_cast<std::ptrdiff_t> (start), engine.left.end());
        heard.insert (heard.end(), engine.right.begin() + static_cast<std::ptrdiff_t> (start), engine.right.end());
        return heard;
    };

    const std::pair<double, std::uint64_t> runs[] = { { 48000.0, 64 }, { 192000.0, 4096 }, { 22050.0, 7 } };
    for (const auto& [sampleRate, block] : runs)
    {
        SCOPED_TRACE (std::to_string (sampleRate) + " Hz in blocks of " + std::to_string (block));
        const auto shown = render (true, sampleRate, block);
        const auto unseen = render (false, sampleRate, block);
        ASSERT_EQ (shown.size(), unseen.size());
        EXPECT_GT (peak (shown, 0, shown.size()), 0.05);
        double worst = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            worst = std::max (worst, static_cast<double> (std::fabs (shown[i] - unseen[i])));
        EXPECT_LT (worst, 1e-5);
    }
}
} // namespace kestrun::test
