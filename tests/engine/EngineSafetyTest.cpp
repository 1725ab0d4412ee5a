#include "EngineFixture.h"
#include "support/FilterGain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrun::test
{
namespace
{
double peak (const std::vector<float>& x, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        p = std::max (p, static_cast<double> (std::fabs (x[i])));
    return p;
}

double decibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-12)); }

bool allFinite (const std::vector<float>& x, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}

/** The first frame of the fixture's table: a band-limited saw. */
std::vector<float> sawTable()
{
    auto table = sawToSquareTable();
    table.resize (2048);
    return table;
}

TEST (EngineFilters, ANoteStartsAtItsSteadyLevelWhateverTheResonance)
{
    // A held note through one filter stage: its first 100 ms peak within a few dB
    // of the held sound (or, for a high-pass above all its partials, of the note
    // unfiltered). The stages used to sweep up from a stale cutoff and burst near
    // Nyquist at every note-on: +12 dBFS at 20 kHz and 24 dB, where the note holds
    // -11. What remains is the resonance ringing as the oscillator starts, up to
    // about 4 dB above the held peak at 44.1 kHz.
    struct Case
    {
        const char* stage;
        float cutoff, resonance;
        double sampleRate;
    };
    const Case cases[] = {
        { "LowPass", 20000, 0, 48000 },  { "LowPass", 20000, 12, 48000 },  { "LowPass", 20000, 24, 48000 },
        { "LowPass", 20000, 24, 44100 }, { "LowPass", 20000, 24, 96000 },  { "LowPass", 5000, 24, 48000 },
        { "HighPass", 20000, 24, 48000 }, { "HighPass", 2000, 24, 48000 }, { "HighPass", 20, 24, 48000 },
    };
    const auto play = [] (const Case* c, double sampleRate)
    {
        Engine engine;
        engine.loadTable (sawTable());
        engine.set ("AmpSustain", 1);
        if (c != nullptr)
        {
            engine.set (std::string (c->stage) + "FilterState", 1);
            engine.set (std::string (c->stage) + "FilterFrequency", c->cutoff);
            engine.set (std::string (c->stage) + "FilterResonance", c->resonance);
        }
        engine.prepare (sampleRate);
        engine.noteOn (60, 100);
        engine.render (static_cast<std::uint64_t> (sampleRate));
        return engine.left;
    };

    for (const auto& c : cases)
    {
        const auto unfiltered = play (nullptr, c.sampleRate);
        const auto filtered = play (&c, c.sampleRate);
        const auto tenth = static_cast<size_t> (c.sampleRate / 10), half = static_cast<size_t> (c.sampleRate / 2);
        const double onset = peak (filtered, 0, tenth);
        const double held = std::max (peak (filtered, half, filtered.size()), peak (unfiltered, half, unfiltered.size()));
        EXPECT_LT (decibels (onset), decibels (held) + 6.0)
            << c.stage << " " << c.cutoff << " Hz, " << c.resonance << " dB at " << c.sampleRate << " Hz: onset "
            << decibels (onset) << " dBFS, held " << decibels (held);
    }
}

/** A note event at a sample of the rendering. */
struct NoteEvent
{
    std::uint64_t at;
    int note, velocity; // velocity 0: note-off
};

/** Renders as a host does: blocks of blockSize from sample 0, each cut where an event falls. */
void renderAsHost (Engine& engine, std::uint64_t total, std::uint64_t blockSize, const std::vector<NoteEvent>& events)
{
    size_t next = 0;
    for (std::uint64_t start = 0; start < total;)
    {
        const auto blockEnd = std::min (total, (start / blockSize + 1) * blockSize);
        while (next < events.size() && events[next].at <= start)
        {
            const auto& e = events[next++];
            if (e.velocity > 0)
                engine.noteOn (e.note, e.velocity);
            else
                engine.noteOff (e.note);
        }
        const auto end = next < events.size() ? std::min (blockEnd, events[next].at) : blockEnd;
        engine.render (end - start, end - start);
        start = end;
    }
}

TEST (EngineFilters, BlockSizeDoesNotChangeTheSoundWithEveryFilterStageOn)
{
    const std::vector<NoteEvent> events { { 1000, 57, 100 }, { 8111, 64, 90 }, { 17000, 57, 0 }, { 21001, 69, 127 } };
    const auto render = [&events] (std::uint64_t blockSize)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.set ("PostProcessAlgorithm", 2); // four buses, each with both filters
        engine.set ("HighPassFilterState", 15);
        engine.set ("LowPassFilterState", 15);
        engine.set ("LowPassFilterFrequency", 900);
        engine.set ("LowPassFilterResonance", 18);
        engine.set ("LowPassFilterEnvelope", 60);
        engine.set ("LowPassFilterKeyboard", 50);
        engine.set ("HighPassFilterFrequency", 150);
        engine.set ("HighPassFilterResonance", 9);
        engine.set ("HighPassFilterEnvelope", 30);
        engine.set ("FilterAttack", 40);
        engine.set ("FilterDecay", 300);
        engine.set ("FilterSustain", 0.3f);
        engine.set ("Osc1WavetablePosition", 30);
        engine.set ("Osc2Gain", -6);
        engine.set ("Osc3Gain", -9);
        engine.set ("NoiseGain", -24);
        engine.set ("VibratoAmount", 30);
        engine.prepare (48000);
        renderAsHost (engine, 30000, blockSize, events);
        return engine.left;
    };
    const auto reference = render (4096);
    for (const std::uint64_t blockSize : { 1u, 64u, 512u })
    {
        const auto other = render (blockSize);
        ASSERT_EQ (other.size(), reference.size());
        double worst = 0;
        for (size_t i = events[0].at; i < reference.size(); ++i)
            worst = std::max (worst, static_cast<double> (std::fabs (other[i] - reference[i])));
        EXPECT_LT (worst, 1e-4) << "block size " << blockSize;
    }
}

TEST (EngineFilters, AResonantFilterSweptByTheFastestLfoStaysWithinItsStaticGain)
{
    // A +-1 square table through one filter stage whose cutoff Lfo1 sweeps at its top rate and
    // full amount: the note peaks no higher than the stage standing still at its worst cutoff
    // could bring it (the note's own peak times the largest gain of the two sections for a
    // +-1 signal), with room to spare for the sweep. It used to grow without end at 22.05 kHz
    // (1e37 within a second) and reach several times that bound at the other rates.
    struct Case
    {
        const char* stage;
        float resonance;
        double rate;
        std::uint64_t block;
    };
    const Case cases[] = {
        { "LowPass", 24, 22050, 512 }, { "LowPass", 24, 44100, 512 }, { "LowPass", 24, 48000, 4096 }, { "LowPass", 12, 96000, 512 },
        { "LowPass", 0, 48000, 1 },    { "HighPass", 24, 22050, 512 }, { "HighPass", 12, 44100, 64 }, { "HighPass", 12, 96000, 512 },
    };
    std::vector<float> square (2048);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i < square.size() / 2 ? 1.0f : -1.0f;
    const auto play = [&square] (const Case& c, bool filtered)
    {
        Engine engine;
        engine.loadTable (square);
        engine.set ("AmpSustain", 1);
        const std::string stage = c.stage;
        if (filtered)
        {
            engine.set (stage + "FilterState", 1);
            engine.set (stage + "FilterFrequency", 2000);
            engine.set (stage + "FilterResonance", c.resonance);
            engine.set ("Lfo1FreeRate", 40);
            engine.set ("Lfo1Amount1", 100);
            engine.set ("Lfo1Destination1", static_cast<float> (destinationIndex (engine, "Lfo1Destination1", stage + "FilterFrequency")));
        }
        engine.prepare (c.rate);
        engine.noteOn (48, 127);
        engine.render (static_cast<std::uint64_t> (c.rate), c.block);
        double loudest = 0;
        for (const auto* side : { &engine.left, &engine.right })
            for (const float x : *side)
                loudest = std::max (loudest, std::isfinite (x) ? static_cast<double> (std::fabs (x)) : HUGE_VAL);
        return loudest;
    };

    for (const auto& c : cases)
    {
        // The stage holds its cutoff between note 22 and the note of 0.97 times Nyquist.
        const double staticGain = test::worstStaticGain (std::string (c.stage) == "LowPass" ? lowPassFilter : highPassFilter, c.rate,
                                                         29.14f, static_cast<float> (0.485 * c.rate), c.resonance, 0.0f, 2);
        const double note = play (c, false);
        const double swept = play (c, true);
        EXPECT_LT (swept, 2.0 * note * staticGain) << c.stage << " at " << c.resonance << " dB, " << c.rate << " Hz, blocks of " << c.block
                                                   << ": the note alone peaks at " << note << ", the sections' static gain is "
                                                   << staticGain;
    }
}

TEST (EngineFilters, TheNoiseFiltersStayBelowNyquistAtEveryRate)
{
    // A noise low-pass at 20 kHz made every voice NaN at 22.05 and 32 kHz, even
    // with the noise turned down, and a reset and a new note did not cure it.
    for (const double rate : { 22050.0, 32000.0, 48000.0 })
    {
        for (const float noiseGain : { -90.0f, 0.0f })
        {
            Engine engine;
            engine.loadTable (sawTable());
            engine.set ("NoiseLowPass", 20000);
            engine.set ("NoiseHighPass", 20000);
            engine.set ("NoiseGain", noiseGain);
            engine.prepare (rate);
            engine.noteOn (60, 100);
            engine.render (static_cast<std::uint64_t> (rate / 2));
            engine.noteOff (60);
            engine.kernel->resetRequested.store (true);
            engine.noteOn (64, 100);
            engine.render (static_cast<std::uint64_t> (rate / 2));
            const auto label = std::to_string (rate) + " Hz, noise at " + std::to_string (noiseGain) + " dB";
            EXPECT_TRUE (allFinite (engine.left) && allFinite (engine.right)) << label;
            EXPECT_GT (rms (engine.left, engine.left.size() / 2, engine.left.size()), 0.01) << label;
            EXPECT_LT (peak (engine.left, 0, engine.left.size()), 2.0) << label;
        }
    }
}

TEST (EngineSafety, ABadNumberInAVoiceDoesNotStickAndTheHostHearsOnlyFiniteSamples)
{
    // A damaged table plays through every stage that keeps memory (filters,
    // drive, crusher, compressor, delay and reverb). The host never receives a
    // NaN, and once a good table is loaded the note sounds again in the very
    // next block.
    const float inf = std::numeric_limits<float>::infinity();
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), inf, -inf })
    {
        Engine engine;
        auto damaged = sawTable();
        damaged[700] = bad;
        engine.loadTable (damaged);
        engine.set ("PostProcessAlgorithm", 2);
        engine.set ("Osc2Gain", -6);
        engine.set ("NoiseGain", -20);
        engine.set ("WaveshaperState", 15);
        engine.set ("BitCrusherState", 15);
        engine.set ("HighPassFilterState", 15);
        engine.set ("LowPassFilterState", 15);
        engine.set ("LowPassFilterResonance", 12);
        engine.set ("CompressorState", 1);
        engine.set ("DelayState", 1);
        engine.set ("ReverbState", 1);
        engine.prepare (48000);
        engine.noteOn (60, 100);
        engine.render (9600, 512);
        EXPECT_TRUE (allFinite (engine.left) && allFinite (engine.right)) << bad;

        engine.loadTable (sawTable());
        const auto switched = engine.left.size();
        engine.render (512, 512);
        EXPECT_GT (rms (engine.left, switched, switched + 512), 0.01) << bad << ": audible in the first block";
        engine.render (48000, 512);
        EXPECT_TRUE (allFinite (engine.left, switched) && allFinite (engine.right, switched)) << bad;
        EXPECT_GT (rms (engine.left, engine.left.size() - 4800, engine.left.size()), 0.01) << bad;
    }
}

TEST (EngineVoices, AVoicesFirstNoteGlidesFromTheInstrumentsLastNote)
{
    Engine engine;
    engine.loadTable (sawTable());
    engine.set ("Glide", 200);
    engine.prepare (48000);

    // The very first note has nothing to glide from: it starts at its pitch.
    engine.noteOn (60);
    engine.render (512, 512);
    EXPECT_EQ (engine.voice (0).getPitch()[0], 60.0f);
    engine.render (4800);

    // The next note takes a fresh voice (the first still releases): it glides
    // from 60, where it used to sweep up from note 0 (about 8 Hz).
    engine.noteOff (60);
    engine.noteOn (72);
    engine.render (512, 512);
    ASSERT_TRUE (engine.voice (1).isNoteOn());
    const float* pitch = engine.voice (1).getPitch();
    EXPECT_NEAR (pitch[0], 60.0f, 0.01f);
    EXPECT_GT (pitch[511], 60.5f);
    EXPECT_LT (pitch[511], 61.0f); // 12 semitones over 200 ms: 0.64 after 512 samples
    engine.render (9600);
    EXPECT_NEAR (engine.voice (1).getCurrentPitch(), 72.0f, 0.01f);
}

TEST (EngineEffects, TheReverbAndTheDelayStartSilentWhenSwitchedOnAgain)
{
    // A loud tail, the effect off for a block, then on again: nothing of the old
    // tail returns (the reverb, which the chain skips while it is off, used to
    // bring its tail back).
    for (const char* effect : { "ReverbState", "DelayState" })
    {
        Engine engine;
        engine.loadTable (sawTable());
        engine.set (effect, 1);
        engine.set ("DelayFeedback", 90);
        engine.set ("ReverbLength", 10);
        engine.set ("AmpRelease", 2);
        engine.prepare (48000);
        engine.noteOn (60);
        engine.render (24000);
        engine.noteOff (60);
        engine.render (4800);
        ASSERT_GT (rms (engine.left, engine.left.size() - 2400, engine.left.size()), 1e-3) << effect << " rings on";

        engine.set (effect, 0);
        engine.render (512);
        engine.set (effect, 1);
        const auto from = engine.left.size();
        engine.render (48000);
        EXPECT_EQ (peak (engine.left, from, engine.left.size()), 0.0) << effect;
    }
}
} // namespace
} // namespace kestrun::test
