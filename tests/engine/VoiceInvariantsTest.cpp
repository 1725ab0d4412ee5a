// What the voice must keep whatever way it is computed: where each unison voice
// sits in pitch, pan and level, and the sound of a patch with every stage on.

#include "EngineFixture.h"

#include "core/ModulationDestinations.h"
#include "core/Parameter.h"
#include "dsp/FFT.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrun::test
{
namespace
{
/** One frame of a pure sine: every way of playing it gives one partial per unison voice. */
std::vector<float> sineTable()
{
    std::vector<float> table (2048);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float> (std::sin (2.0 * std::numbers::pi * static_cast<double> (i) / 2048.0));
    return table;
}

struct Partial
{
    double frequency = 0;
    double amplitude = 0;
};

/** The partial nearest to a frequency: the local peak, interpolated on the log magnitude. */
Partial partialNear (const std::vector<double>& magnitude, double frequency, double binHz)
{
    auto k = static_cast<size_t> (std::lround (frequency / binHz));
    for (int step = 0; step < 4; ++step)
    {
        if (magnitude[k + 1] > magnitude[k])
            ++k;
        else if (magnitude[k - 1] > magnitude[k])
            --k;
    }
    const double a = std::log (magnitude[k - 1]), b = std::log (magnitude[k]), c = std::log (magnitude[k + 1]);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    const double peak = b - 0.25 * (a - c) * offset;
    return { (static_cast<double> (k) + offset) * binHz, std::exp (peak) };
}

constexpr double sampleRate = 48000;
constexpr size_t analysisSize = 1 << 16;
constexpr int note = 96;

double noteFrequency (double n) { return 8.175799 * std::exp2 (n / 12.0); }

/** Renders the sine table at note 96, unison count voices on oscillator 1 (0: unison off). */
Engine& renderUnison (Engine& engine, int count, float detunePercent, float stereoPercent)
{
    engine.loadTable (sineTable());
    engine.set ("UnisonState", count > 0 ? 1.0f : 0.0f);
    engine.set ("UnisonVoiceCount", static_cast<float> (std::max (count, 1)));
    engine.set ("UnisonDetune", detunePercent);
    engine.set ("UnisonStereo", stereoPercent);
    engine.set ("NoiseGain", -90);
    engine.prepare (sampleRate);
    engine.render (256);
    engine.noteOn (note, 127);
    engine.render (8192 + analysisSize, 64);
    return engine;
}
} // namespace

TEST (VoiceInvariants, EachUnisonVoiceSitsAtItsDetunePanAndLevel)
{
    // The reference: the same note without unison, one centred voice at full level.
    Engine plain;
    renderUnison (plain, 0, 0, 0);
    const double binHz = sampleRate / analysisSize;
    const auto reference = partialNear (spectrum (plain.left, 8448, analysisSize, Window::hann), noteFrequency (note), binHz);
    ASSERT_NEAR (reference.frequency, noteFrequency (note), 0.05);

    struct Case
    {
        int count;
        float detune;
        float stereo;
    };
    for (const auto& c : { Case { 2, 60, 100 }, Case { 4, 80, 50 }, Case { 5, 70, 100 }, Case { 7, 100, 100 }, Case { 7, 60, 150 } })
    {
        SCOPED_TRACE ("unison " + std::to_string (c.count) + ", detune " + std::to_string (c.detune) + " %, stereo "
                      + std::to_string (c.stereo) + " %");
        Engine engine;
        renderUnison (engine, c.count, c.detune, c.stereo);
        const auto left = spectrum (engine.left, 8448, analysisSize, Window::hann);
        const auto right = spectrum (engine.right, 8448, analysisSize, Window::hann);

        // Unison voices fan out in pairs around the note: +1/1, -1/1, +1/2, -1/2 ... of half the
        // detune in semitones; an odd count keeps one voice in the centre.
        const double s = c.stereo / 100.0;
        const int half = (c.count + 1) / 2;
        const double step = 0.5 / half;
        const double spread = std::clamp (s, -1.0, 1.0) + ((std::clamp (s, 1.0, 2.0) - 1.0) + (std::clamp (s, -2.0, -1.0) + 1.0)) * (1.0 / step - 1.0);
        const double gain = std::pow (10.0, (97.0 - 1.4 * (c.count - 1) - 100.0) / 20.0);
        for (int u = 0; u < c.count; ++u)
        {
            double offset = 0;
            if (! (c.count % 2 == 1 && u == 0))
            {
                const int m = u != 0 ? u : c.count;
                offset = (m % 2 == 1 ? 1.0 : -1.0) * 0.5 / ((m + 1) / 2);
            }
            const double expected = noteFrequency (note + c.detune / 100.0 * offset);
            const auto l = partialNear (left, expected, binHz);
            const auto r = partialNear (right, expected, binHz);
            const double pan = spread * 2.0 * offset;
            const double leftGain = 1.0 - std::clamp (pan, 0.0, 1.0), rightGain = 1.0 + std::clamp (pan, -1.0, 0.0);

            // The pitch where the voice sounds (a voice panned hard to one side is absent from the other).
            const double cents = 1200.0 * std::log2 ((leftGain >= rightGain ? l : r).frequency / expected);
            EXPECT_NEAR (cents, 0.0, 0.1) << "voice " << u << " at " << expected << " Hz";
            EXPECT_NEAR (l.amplitude / reference.amplitude, gain * leftGain, 0.01) << "voice " << u << " left";
            EXPECT_NEAR (r.amplitude / reference.amplitude, gain * rightGain, 0.01) << "voice " << u << " right";
        }
    }
}

namespace
{
/** A held chord on a patch with every source, bus stage, modulator and effect on. */
std::vector<float> renderEveryStage()
{
    Engine engine;
    engine.loadTable (sawToSquareTable());
    const std::pair<const char*, float> settings[] = {
        { "PolyMode", 1 }, { "Osc1WavetablePosition", 30 }, { "Osc1Gain", -3 },
        { "Osc2Gain", -6 }, { "Osc2WavetablePosition", 80 }, { "Osc2WavetableFold", 25 }, { "Osc2Tune", 7 },
        { "Osc3Gain", -12 }, { "Osc3Waveform", 0.4f }, { "Osc3Octave", -1 },
        { "NoiseGain", -30 }, { "NoiseLowPass", 5000 }, { "NoiseHighPass", 400 },
        { "UnisonState", 7 }, { "UnisonVoiceCount", 5 }, { "UnisonDetune", 40 }, { "UnisonStereo", 120 },
        { "FmState", 3 }, { "FmAmount", 12 },
        { "VibratoAmount", 20 }, { "VibratoSpeed", 5 },
        { "PostProcessAlgorithm", 2 },
        { "WaveshaperState", 15 }, { "WaveshaperDrive", 30 },
        { "BitCrusherState", 15 }, { "BitCrusherDepth", 16 }, { "BitCrusherRate", 100 },
        { "HighPassFilterState", 15 }, { "HighPassFilterFrequency", 120 },
        { "LowPassFilterState", 15 }, { "LowPassFilterFrequency", 3000 }, { "LowPassFilterResonance", 3 },
        { "LowPassFilterEnvelope", 30 }, { "LowPassFilterKeyboard", 20 },
        { "Lfo1FreeRate", 3 }, { "Lfo1Amount1", 40 }, { "Lfo2FreeRate", 0.7f }, { "Lfo2Amount1", 30 },
        { "Envelope1Amount1", 50 },
        { "CompressorState", 1 }, { "DelayState", 1 }, { "DelayMix", 30 }, { "ReverbState", 1 }, { "ReverbMix", 25 },
    };
    for (const auto& [id, value] : settings)
        engine.set (id, value);
    engine.set ("Lfo1Destination1", static_cast<float> (destinationIndex (engine, "Lfo1Destination1", "Osc1WavetablePosition")));
    engine.set ("Lfo2Destination1", static_cast<float> (destinationIndex (engine, "Lfo2Destination1", "LowPassFilterFrequency")));
    engine.set ("Envelope1Destination1", static_cast<float> (destinationIndex (engine, "Envelope1Destination1", "Osc2WavetablePosition")));
    engine.prepare (sampleRate);
    engine.render (1000, 100);
    for (const int n : { 36, 43, 48 })
        engine.noteOn (n, 110);
    engine.render (12000, 100);

    // Every 8th sample of both channels. The notes stay low enough that every
    // harmonic of the table plays below the Nyquist frequency.
    std::vector<float> picked;
    for (size_t i = 0; i < engine.left.size(); i += 8)
    {
        picked.push_back (engine.left[i]);
        picked.push_back (engine.right[i]);
    }
    return picked;
}
} // namespace

TEST (VoiceInvariants, APatchWithEveryStageOnKeepsItsSound)
{
    const std::string path = KESTRUN_TEST_DATA_DIR "/every-stage-reference.txt";
    const auto rendered = renderEveryStage();
    for (const float sample : rendered)
        ASSERT_TRUE (std::isfinite (sample));

    // KESTRUN_WRITE_REFERENCE=1 records the present sound, when a change to it is intended.
    if (const char* write = std::getenv ("KESTRUN_WRITE_REFERENCE"); write != nullptr && std::string (write) == "1")
    {
        std::ofstream file (path);
        file.precision (9);
        for (const float sample : rendered)
            file << sample << '\n';
        GTEST_SKIP() << "reference written to " << path;
    }

    std::ifstream file (path);
    ASSERT_TRUE (file.good()) << path;
    std::vector<float> reference;
    for (float sample; file >> sample;)
        reference.push_back (sample);
    ASSERT_EQ (reference.size(), rendered.size());

    double peak = 0, worst = 0, errorEnergy = 0, energy = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max (peak, static_cast<double> (std::fabs (reference[i])));
        const double error = static_cast<double> (rendered[i]) - reference[i];
        worst = std::max (worst, std::fabs (error));
        errorEnergy += error * error;
        energy += static_cast<double> (reference[i]) * reference[i];
    }
    ASSERT_GT (peak, 0.05) << "the patch sounds";
    EXPECT_LT (worst, 1e-4 * peak);
    EXPECT_LT (std::sqrt (errorEnergy / energy), 1e-5);
}
} // namespace kestrun::test
