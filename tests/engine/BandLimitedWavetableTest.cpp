// High notes on a bright wavetable: no aliasing, the audible harmonics intact,
// and no step in level while a glide crosses the band-limited levels.

#include "EngineFixture.h"

#include "dsp/FFT.h"

#include <algorithm>
#include <complex>

namespace kestrun::test
{
namespace
{
/** One frame of a saw with every harmonic the frame can hold (1024), peak about 0.9. */
std::vector<float> brightSaw()
{
    std::vector<float> table (2048);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const double x = 2.0 * std::numbers::pi * static_cast<double> (i) / 2048.0;
        double sum = 0;
        for (int h = 1; h <= 1024; ++h)
            sum += std::sin (h * x) / h;
        table[i] = static_cast<float> (sum * 0.5);
    }
    return table;
}

double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-30)); }

constexpr size_t analysisSize = 1 << 15;

Engine& playSaw (Engine& engine, double sampleRate, int note)
{
    engine.loadTable (brightSaw());
    engine.set ("NoiseGain", -90);
    engine.prepare (sampleRate);
    engine.noteOn (note, 127);
    engine.render (4096 + analysisSize, 64);
    return engine;
}
} // namespace

TEST (BandLimitedWavetable, HighNotesDoNotAliasAndKeepTheirAudibleHarmonics)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
        for (const int note : { 69, 76, 84, 91, 96, 100, 103, 108 })
        {
            SCOPED_TRACE (std::to_string (sampleRate) + " Hz, note " + std::to_string (note));
            Engine engine;
            playSaw (engine, sampleRate, note);
            const auto magnitude = spectrum (engine.left, 4096, analysisSize, Window::blackmanHarris);
            const double binHz = sampleRate / analysisSize;
            const double f0 = 8.175799 * std::exp2 (note / 12.0);

            // The harmonics, each the strongest bin near its place.
            const auto harmonicPeak = [&] (int h)
            {
                const auto centre = static_cast<size_t> (std::lround (h * f0 / binHz));
                double peak = 0;
                for (size_t k = centre - 3; k <= centre + 3; ++k)
                    peak = std::max (peak, magnitude[k]);
                return peak;
            };
            const double fundamental = harmonicPeak (1);

            // Everything that is not a harmonic (or DC) is an alias.
            double alias = 0;
            for (size_t k = 8; k < magnitude.size(); ++k)
            {
                const double harmonic = static_cast<double> (k) * binHz / f0;
                if (std::fabs (harmonic - std::round (harmonic)) * f0 / binHz <= 8.0)
                    continue;
                alias = std::max (alias, magnitude[k]);
            }
            EXPECT_LT (decibels (alias / fundamental), -70.0);

            // Harmonics up to 0.3 × the sample rate keep the level the table gives them
            // (1/h, through the linear interpolation's gentle roll-off).
            const auto interpolation = [] (double h)
            {
                const double x = std::numbers::pi * h / 2048.0;
                return std::pow (std::sin (x) / x, 2.0);
            };
            for (int h = 2; h * f0 < 0.3 * sampleRate; ++h)
            {
                const double expected = (1.0 / h) * interpolation (h) / interpolation (1);
                EXPECT_NEAR (decibels (harmonicPeak (h) / fundamental / expected), 0.0, 1.0) << "harmonic " << h;
            }
        }
}

TEST (BandLimitedWavetable, AGlideOverThreeOctavesChangesLevelSmoothly)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        Engine engine;
        engine.loadTable (brightSaw());
        engine.set ("NoiseGain", -90);
        engine.set ("PolyMode", 0);
        engine.prepare (sampleRate);
        engine.noteOn (72, 127);
        engine.render (8192, 64);
        engine.set ("Glide", 3000); // from here on, not for the first note
        engine.render (8192, 64);
        const auto from = engine.left.size();
        engine.noteOn (108, 127); // legato: C5 glides to C8
        engine.render (static_cast<std::uint64_t> (sampleRate * 3.2), 64);

        // Level in windows of 2048 samples at half-window hops: neighbours differ by
        // the harmonics the rising pitch leaves behind, never by a jump.
        std::vector<double> levels;
        for (size_t start = from; start + 2048 <= engine.left.size(); start += 1024)
            levels.push_back (decibels (rms (engine.left, start, start + 2048)));
        double largestStep = 0;
        for (size_t i = 1; i < levels.size(); ++i)
            largestStep = std::max (largestStep, std::fabs (levels[i] - levels[i - 1]));
        EXPECT_LT (largestStep, 0.5) << "levels from " << levels.front() << " to " << levels.back() << " dB over " << levels.size();
    }
}
} // namespace kestrun::test
