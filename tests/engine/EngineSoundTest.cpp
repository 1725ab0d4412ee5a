#include "EngineFixture.h"

#include <gtest/gtest.h>

namespace kestrun::test
{
namespace
{
TEST (EngineSound, ANoteOnTheWavetableSoundsAtItsPitchAndLevel)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.prepare (rate);
        engine.render (256);
        engine.noteOn (69, 127);
        engine.render (static_cast<std::uint64_t> (rate * 1.5));

        // After the attack and decay (4 ms, 100 ms) the note holds at sustain.
        const auto settled = static_cast<size_t> (rate * 0.6);
        const double frequency = zeroCrossingFrequency (engine.left, settled, rate);
        EXPECT_NEAR (1200.0 * std::log2 (frequency / 440.0), 0.0, 1.0) << frequency << " Hz";

        // Saw at 0.9 (rms 0.9 / sqrt 3), squared sustain 0.85, voice sum 0.501, output -6 dB.
        const double expected = 0.9 / std::sqrt (3.0) * 0.85 * 0.85 * 0.501 * std::pow (10.0, -6.0 / 20.0);
        EXPECT_NEAR (rms (engine.left, settled, engine.left.size()), expected, expected * 0.03);
        EXPECT_EQ (engine.left, engine.right) << "one centred voice is the same on both sides";
    }
}

TEST (EngineSound, TheWavetablePositionMorphsBetweenFrames)
{
    // The square frame has no even harmonics: its second harmonic is far below the saw's.
    const auto secondHarmonic = [] (float position)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.set ("Osc1WavetablePosition", position);
        engine.prepare (48000);
        engine.render (256);
        engine.noteOn (57); // 220 Hz: the analysis window below holds whole cycles
        engine.render (48000);
        double re = 0, im = 0;
        const size_t from = 24000, count = 4800; // 22 cycles of 220 Hz... 4800 samples = 22 cycles
        for (size_t i = 0; i < count; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * 440.0 * static_cast<double> (i) / 48000.0;
            re += engine.left[from + i] * std::cos (phase);
            im += engine.left[from + i] * std::sin (phase);
        }
        return std::hypot (re, im) / static_cast<double> (count);
    };
    const double saw = secondHarmonic (0);
    const double square = secondHarmonic (100);
    const double halfway = secondHarmonic (50);
    EXPECT_GT (saw, 0.01);
    EXPECT_LT (square, saw * 0.01);
    EXPECT_NEAR (halfway, saw * 0.5, saw * 0.05) << "halfway is an even mix of the two frames";
}

TEST (EngineSound, UnisonSpreadsTheVoicesAcrossTheStereoField)
{
    const auto render = [] (float stereo)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.set ("UnisonState", 1);
        engine.set ("UnisonVoiceCount", 4);
        engine.set ("UnisonDetune", 30);
        engine.set ("UnisonStereo", stereo);
        engine.prepare (48000);
        engine.render (256);
        engine.noteOn (60);
        engine.render (48000);
        double side = 0, mid = 0;
        for (size_t i = 24000; i < engine.left.size(); ++i)
        {
            const double l = engine.left[i], r = engine.right[i];
            side += (l - r) * (l - r);
            mid += (l + r) * (l + r);
        }
        return side / mid;
    };
    EXPECT_EQ (render (0), 0.0) << "no spread: both sides are the same";
    const double wide = render (100);
    EXPECT_GT (wide, 0.2);
    EXPECT_GT (render (200), wide) << "beyond 100 % the outer voices go fully to one side";
}

TEST (EngineSound, TheClassicOscillatorPlaysAChord)
{
    Engine engine;
    engine.set ("Osc3Gain", 0);
    engine.set ("Osc3Waveform", 0.3f);
    engine.set ("PolyMode", 1);
    engine.prepare (48000);
    engine.render (256);
    for (const int note : { 60, 64, 67 })
        engine.noteOn (note, 100);
    engine.render (24000);
    EXPECT_GT (rms (engine.left, 12000, 24000), 0.05);
    for (const float sample : engine.left)
        ASSERT_TRUE (std::isfinite (sample));
}

TEST (EngineSound, BlockSizeDoesNotChangeTheSound)
{
    // A held note on a static patch sounds the same whatever the host's block size.
    const auto render = [] (std::uint64_t blockSize)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        engine.set ("Osc1WavetablePosition", 35);
        engine.set ("Osc3Gain", -6);
        engine.set ("Osc3Waveform", 0.6f);
        engine.set ("UnisonState", 5);
        engine.set ("UnisonVoiceCount", 3);
        engine.set ("FmState", 1);
        engine.set ("FmAmount", 20);
        engine.set ("NoiseGain", -90);
        engine.set ("VibratoAmount", 40);
        engine.prepare (48000);
        engine.noteOn (62, 110);
        engine.render (4096 * 6, blockSize);
        return engine.left;
    };
    const auto reference = render (4096);
    for (const std::uint64_t blockSize : { 64u, 512u })
    {
        const auto other = render (blockSize);
        ASSERT_EQ (other.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max (worst, static_cast<double> (std::fabs (other[i] - reference[i])));
        EXPECT_LT (worst, 1e-4) << "block size " << blockSize;
    }
}

TEST (EngineSound, ATableOffTheLinePlaysNoOffsetHeldNorAtNoteOnAndOff)
{
    // A table drawn off zero used to play its offset as a steady level, which took the headroom
    // and stepped in and out with the amplitude envelope: a click at every note-on and note-off.
    // Its mean over whole cycles now stays near zero from before the note to after its release.
    struct Shape
    {
        const char* name;
        double (*value) (double x);
    };
    const Shape shapes[] = {
        { "constant", [] (double) { return 0.75; } },
        { "full-wave rectified sine", [] (double x) { return std::fabs (std::sin (2.0 * std::numbers::pi * x)); } },
        { "drawn above the line", [] (double x) { return 0.5 + 0.4 * std::sin (2.0 * std::numbers::pi * x); } },
    };
    constexpr double rate = 48000;
    for (const auto& shape : shapes)
        for (const int note : { 36, 60, 84 })
        {
            SCOPED_TRACE (std::string (shape.name) + ", note " + std::to_string (note));
            std::vector<float> table (2048);
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = static_cast<float> (shape.value (static_cast<double> (i) / 2048.0));
            Engine engine;
            engine.loadTable (table);
            engine.set ("AmpRelease", 30);
            engine.prepare (rate);
            engine.render (4800);
            engine.noteOn (note, 127);
            engine.render (24000);
            engine.noteOff (note);
            engine.render (14400);

            double peak = 0;
            for (const float x : engine.left)
                peak = std::max (peak, static_cast<double> (std::fabs (x)));
            // Windows of 20 whole cycles (to within a sample) back to back over the whole render.
            // Where the note starts or ends inside one, the part-cycle it holds leaves up to
            // 1 / (20 pi) of the peak in its mean; an offset leaves half the peak and more.
            const double period = rate / (8.175799 * std::exp2 (note / 12.0));
            const auto window = static_cast<size_t> (std::lround (20.0 * period));
            for (size_t from = 0; from + window <= engine.left.size(); from += window)
            {
                double sum = 0;
                for (size_t i = from; i < from + window; ++i)
                    sum += engine.left[i];
                ASSERT_LT (std::fabs (sum / static_cast<double> (window)), 0.03 * peak + 1e-5)
                    << "samples " << from << " to " << from + window << ", peak " << peak;
            }
        }
}

TEST (EngineSound, SilenceWithoutNotesAndNoNoteOnATableOfNoFrames)
{
    Engine engine;
    const std::vector<float> tooShort (2047, 0.5f);
    EXPECT_FALSE (engine.kernel->loadWavetable (0, tooShort.data(), tooShort.size()));
    engine.prepare (48000);
    engine.render (4096);
    for (const float sample : engine.left)
        ASSERT_EQ (sample, 0.0f);
}
} // namespace
} // namespace kestrun::test
