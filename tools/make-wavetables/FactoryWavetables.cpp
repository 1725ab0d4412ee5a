#include "tools/make-wavetables/FactoryWavetables.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <utility>

namespace kestrun::content
{
namespace
{
using Complex = std::complex<double>;

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2.0 * std::numbers::pi;

/**
    The harmonics of one frame: entry h is harmonic h as a complex amplitude c,
    which sounds as Re(c · e^(i·2π·h·x)) over the cycle x = 0..1. Entry 0 (DC)
    is never synthesised.
*/
using Spectrum = std::vector<Complex>;

Spectrum emptySpectrum()
{
    return Spectrum (static_cast<size_t> (harmonicLimit), Complex {});
}

/** A harmonic in sine phase: amplitude · sin(2π·h·x). */
Complex sinePhase (double amplitude)
{
    return { 0.0, -amplitude };
}

// Written out rather than through std::complex's operator*, which takes a slow
// library path for infinities; the results are the same on every build.
Complex multiply (Complex a, Complex b)
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

/** In-place radix-2 FFT of a power-of-two length; the inverse uses e^(+i·…) and does not scale. */
void fft (std::vector<Complex>& data, bool inverse)
{
    const auto n = data.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    const double sign = inverse ? 1.0 : -1.0;

    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto half = length / 2;
        for (size_t k = 0; k < half; ++k)
        {
            const double angle = sign * twoPi * static_cast<double> (k) / static_cast<double> (length);
            const Complex twiddle (std::cos (angle), std::sin (angle));
            for (size_t start = 0; start < n; start += length)
            {
                const auto even = data[start + k];
                const auto odd = multiply (data[start + k + half], twiddle);
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
            }
        }
    }
}

/** Level of harmonic h in every frame: full up to fullLevelHarmonics, a half-cosine down to harmonicLimit. */
double bandTaper (int h)
{
    if (h <= fullLevelHarmonics)
        return 1.0;
    if (h >= harmonicLimit)
        return 0.0;
    const double x = static_cast<double> (h - fullLevelHarmonics) / static_cast<double> (harmonicLimit - fullLevelHarmonics);
    return 0.5 + 0.5 * std::cos (pi * x);
}

/** One frame of 2048 samples from a spectrum, band-tapered. */
std::vector<double> synthesise (const Spectrum& spectrum)
{
    constexpr auto size = static_cast<size_t> (wavetableFrameSize);
    std::vector<Complex> bins (size);

    for (int h = 1; h < harmonicLimit; ++h)
    {
        const auto c = spectrum[static_cast<size_t> (h)] * (0.5 * bandTaper (h));
        bins[static_cast<size_t> (h)] = c;
        bins[size - static_cast<size_t> (h)] = std::conj (c);
    }

    fft (bins, true);

    std::vector<double> frame (size);
    for (size_t i = 0; i < size; ++i)
        frame[i] = bins[i].real();
    return frame;
}

/**
    The harmonics of a waveform given as a function of the phase (0..1): the
    shape is sampled eight times finer than a frame, so that what its edges
    and corners fold back into the kept harmonics lies far below audibility.
*/
Spectrum analyse (const std::function<double (double)>& shape)
{
    constexpr size_t size = static_cast<size_t> (wavetableFrameSize) * 8;
    std::vector<Complex> samples (size);
    for (size_t i = 0; i < size; ++i)
        samples[i] = shape (static_cast<double> (i) / static_cast<double> (size));

    fft (samples, false);

    auto spectrum = emptySpectrum();
    for (size_t h = 1; h < spectrum.size(); ++h)
        spectrum[h] = samples[h] * (2.0 / static_cast<double> (size));
    return spectrum;
}

double smoothstep (double x)
{
    x = std::clamp (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

double fraction (double x)
{
    return x - std::floor (x);
}

Spectrum blend (const Spectrum& a, const Spectrum& b, double weightOfB)
{
    auto result = emptySpectrum();
    for (size_t h = 0; h < result.size(); ++h)
        result[h] = a[h] * (1.0 - weightOfB) + b[h] * weightOfB;
    return result;
}

/** Crossfades neighbouring anchors with an eased weight, so the knob lingers near each anchor. */
Spectrum morph (const std::vector<Spectrum>& anchors, double t)
{
    const double position = std::clamp (t, 0.0, 1.0) * static_cast<double> (anchors.size() - 1);
    const auto index = std::min (static_cast<size_t> (position), anchors.size() - 2);
    return blend (anchors[index], anchors[index + 1], smoothstep (position - static_cast<double> (index)));
}

/** Each harmonic scaled by gain(h). */
Spectrum shaped (Spectrum spectrum, const std::function<double (double)>& gain)
{
    for (size_t h = 1; h < spectrum.size(); ++h)
        spectrum[h] *= gain (static_cast<double> (h));
    return spectrum;
}

/** Harmonics in sine phase with amplitude(h); zero amplitudes stay silent. */
Spectrum additive (const std::function<double (int)>& amplitude)
{
    auto spectrum = emptySpectrum();
    for (int h = 1; h < harmonicLimit; ++h)
        spectrum[static_cast<size_t> (h)] = sinePhase (amplitude (h));
    return spectrum;
}

//==============================================================================
// The classic shapes, as Fourier series (all begin with a positive sine fundamental)

Spectrum sine()
{
    return additive ([] (int h) { return h == 1 ? 1.0 : 0.0; });
}

Spectrum saw()
{
    return additive ([] (int h) { return 2.0 / (pi * h); });
}

Spectrum square()
{
    return additive ([] (int h) { return h % 2 == 1 ? 4.0 / (pi * h) : 0.0; });
}

Spectrum triangle()
{
    return additive ([] (int h)
                     {
                         if (h % 2 == 0)
                             return 0.0;
                         const double sign = ((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
                         return sign * 8.0 / (pi * pi * h * h);
                     });
}

/** A two-pole low-pass response at harmonic h (cutoff in harmonics). */
double lowPassGain (double h, double cutoff, double q)
{
    const double r = h / cutoff;
    return 1.0 / std::sqrt ((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
}

/** Exponential sweep from a to b as t runs 0..1. */
double sweep (double a, double b, double t)
{
    return a * std::pow (b / a, t);
}

//==============================================================================
// Voices: a glottal-like source shaped by three formant resonances

struct Formants
{
    std::array<double, 3> frequency; // Hz
};

/** Average formant frequencies of sung vowels, male and female voices. */
namespace Vowel
{
    const Formants maleI { { 270.0, 2290.0, 3010.0 } };
    const Formants maleE { { 530.0, 1840.0, 2480.0 } };
    const Formants maleA { { 730.0, 1090.0, 2440.0 } };
    const Formants maleO { { 570.0, 840.0, 2410.0 } };
    const Formants maleU { { 300.0, 870.0, 2240.0 } };
    const Formants femaleA { { 850.0, 1220.0, 2810.0 } };
    const Formants femaleO { { 590.0, 920.0, 2710.0 } };
    const Formants femaleU { { 370.0, 950.0, 2670.0 } };
} // namespace Vowel

Formants interpolate (const Formants& a, const Formants& b, double w)
{
    Formants result {};
    for (size_t k = 0; k < 3; ++k)
        result.frequency[k] = a.frequency[k] * std::pow (b.frequency[k] / a.frequency[k], w);
    return result;
}

/**
    A voiced frame sung at the given fundamental: a source falling by tilt
    (amplitude h^-tilt) through three resonances of 0, -7 and -14 dB.
*/
Spectrum voice (const Formants& formants, double fundamental, double tilt)
{
    static constexpr std::array<double, 3> gains { 1.0, 0.4467, 0.1995 };
    static constexpr std::array<double, 3> bandwidths { 90.0, 110.0, 160.0 };

    return additive ([&] (int h)
                     {
                         const double frequency = h * fundamental;
                         double resonance = 0.015; // a little air between the formants
                         for (size_t k = 0; k < 3; ++k)
                         {
                             const double offset = (frequency - formants.frequency[k]) / (0.5 * bandwidths[k]);
                             resonance += gains[k] / std::sqrt (1.0 + offset * offset);
                         }
                         return resonance * std::pow (static_cast<double> (h), -tilt);
                     });
}

/** Walks through the vowels, each transition taking an equal share of the table. */
Spectrum vowelPath (const std::vector<Formants>& path, double fundamental, double tilt, double t)
{
    const double position = std::clamp (t, 0.0, 1.0) * static_cast<double> (path.size() - 1);
    const auto index = std::min (static_cast<size_t> (position), path.size() - 2);
    const auto formants = interpolate (path[index], path[index + 1], smoothstep (position - static_cast<double> (index)));
    return voice (formants, fundamental, tilt);
}

//==============================================================================
// Fixed random material: the same numbers on every machine

class Dice
{
public:
    explicit Dice (std::uint32_t seed) : engine (seed) {}

    /** Uniform in [0, 1), from the engine's bits (std::mt19937's sequence is fixed by the standard). */
    double next() { return static_cast<double> (engine() >> 8) / 16777216.0; }

private:
    std::mt19937 engine;
};

Spectrum randomSpectrum (Dice& dice, double slope, double fundamental)
{
    auto spectrum = emptySpectrum();
    for (int h = 1; h < harmonicLimit; ++h)
    {
        const double amplitude = h == 1 ? fundamental : (0.15 + 0.85 * dice.next()) * std::pow (static_cast<double> (h), -slope);
        spectrum[static_cast<size_t> (h)] = std::polar (amplitude, twoPi * dice.next());
    }
    return spectrum;
}

//==============================================================================
struct Recipe
{
    std::string category;
    std::string name;
    int frames;
    /** The frame at morph position t (0 for the first frame, 1 for the last). */
    std::function<Spectrum (double)> frame;
};

std::vector<Recipe> basics()
{
    return {
        { "Basics", "Basic", 16, [] (double t) { return morph ({ sine(), triangle(), saw(), square() }, t); } },
        { "Basics", "Saw", 32, [] (double t)
          {
              const double cutoff = sweep (harmonicLimit, 1.5, t);
              return shaped (saw(), [cutoff] (double h) { return lowPassGain (h, cutoff, 0.6); });
          } },
        { "Basics", "Square", 32, [] (double t)
          {
              const double cutoff = sweep (harmonicLimit, 1.5, t);
              return shaped (square(), [cutoff] (double h) { return lowPassGain (h, cutoff, 0.6); });
          } },
        { "Basics", "Triangle Saw", 32, [] (double t)
          {
              // A triangle whose peak slides to the end of the cycle, becoming a ramp.
              const double peak = 0.5 - 0.49 * t;
              return analyse ([peak] (double x)
                              { return x < peak ? -1.0 + 2.0 * x / peak : 1.0 - 2.0 * (x - peak) / (1.0 - peak); });
          } },
    };
}

std::vector<Recipe> analog()
{
    return {
        { "Analog", "Pulse Width", 32, [] (double t)
          {
              const double duty = 0.5 - 0.46 * t;
              return analyse ([duty] (double x) { return x < duty ? 1.0 : -1.0; });
          } },
        // Hard sync changes the end of the cycle quickly: these tables take more, closer frames.
        { "Analog", "Sync Saw", 128, [] (double t)
          {
              const double ratio = 1.0 + 6.0 * t;
              return analyse ([ratio] (double x) { return 1.0 - 2.0 * fraction (x * ratio); });
          } },
        { "Analog", "Sync Square", 64, [] (double t)
          {
              const double ratio = 1.0 + 3.0 * t;
              return analyse ([ratio] (double x) { return fraction (x * ratio) < 0.5 ? 1.0 : -1.0; });
          } },
        { "Analog", "Resonant Saw", 32, [] (double t)
          {
              const double cutoff = sweep (2.0, 80.0, t);
              return shaped (saw(), [cutoff] (double h) { return lowPassGain (h, cutoff, 6.0); });
          } },
        { "Analog", "Resonant Square", 32, [] (double t)
          {
              const double cutoff = sweep (3.0, 81.0, t);
              return shaped (square(), [cutoff] (double h) { return lowPassGain (h, cutoff, 5.0); });
          } },
    };
}

std::vector<Recipe> additiveTables()
{
    return {
        { "Additive", "Odd Harmonics", 32, [] (double t)
          {
              // Odd harmonics join one after another: a sine grows into a square.
              const double count = 1.0 + 39.0 * t;
              return additive ([count] (int h)
                               { return h % 2 == 1 ? std::clamp (count - (h - 1) / 2, 0.0, 1.0) / h : 0.0; });
          } },
        { "Additive", "Even Harmonics", 32, [] (double t)
          {
              const double count = 40.0 * t;
              return additive ([count] (int h)
                               {
                                   if (h == 1)
                                       return 1.0;
                                   return h % 2 == 0 ? std::clamp (count - (h / 2 - 1), 0.0, 1.0) / h : 0.0;
                               });
          } },
        { "Additive", "Harmonic Sweep", 64, [] (double t)
          {
              // A narrow band of harmonics climbs over a steady fundamental.
              const double centre = sweep (2.0, 48.0, t);
              const double width = 0.7 + 0.1 * centre;
              return additive ([centre, width] (int h)
                               {
                                   const double d = (h - centre) / width;
                                   return (h == 1 ? 0.5 : 0.0) + std::exp (-0.5 * d * d);
                               });
          } },
        { "Additive", "Organ", 16, [] (double t)
          {
              // Drawbar registrations, 16' first; each drawbar step is 3 dB.
              static constexpr std::array<int, 9> footages { 1, 3, 2, 4, 6, 8, 10, 12, 16 };
              const auto registration = [] (const char* levels)
              {
                  auto spectrum = emptySpectrum();
                  for (size_t bar = 0; bar < footages.size(); ++bar)
                  {
                      const int level = levels[bar] - '0';
                      if (level > 0)
                          spectrum[static_cast<size_t> (footages[bar])] = sinePhase (std::pow (10.0, -3.0 * (8 - level) / 20.0));
                  }
                  return spectrum;
              };
              return morph ({ registration ("806000000"), registration ("808500000"), registration ("868000000"),
                              registration ("888400000"), registration ("888888888") },
                            t);
          } },
        { "Additive", "Spectral Tilt", 32, [] (double t)
          {
              // From dark to buzzing; spread phases keep the crest factor low at every tilt.
              const double slope = 2.0 - 1.7 * t;
              auto spectrum = emptySpectrum();
              for (int h = 1; h < harmonicLimit; ++h)
                  spectrum[static_cast<size_t> (h)] = std::polar (std::pow (static_cast<double> (h), -slope),
                                                                  pi * h * (h - 1) / harmonicLimit);
              return spectrum;
          } },
        { "Additive", "Octaves", 32, [] (double t)
          {
              // Octave partials (2, 4, 8 … 128) fade in one by one above the fundamental.
              return additive ([t] (int h)
                               {
                                   const int octave = static_cast<int> (std::lround (std::log2 (h)));
                                   if ((1 << octave) != h)
                                       return 0.0;
                                   const double level = octave == 0 ? 1.0 : std::clamp (t * 7.0 - (octave - 1), 0.0, 1.0);
                                   return level * std::pow (0.75, octave);
                               });
          } },
    };
}

std::vector<Recipe> formant()
{
    // Male tables sing their vowels right at C3, the female one at C4.
    constexpr double c3 = 130.8128;
    constexpr double c4 = 261.6256;
    return {
        { "Formant", "Vowels", 32, [] (double t)
          {
              using namespace Vowel;
              return vowelPath ({ maleA, maleE, maleI, maleO, maleU }, c3, 1.0, t);
          } },
        { "Formant", "Choir", 32, [] (double t)
          {
              using namespace Vowel;
              return vowelPath ({ femaleA, femaleO, femaleU }, c4, 1.4, t);
          } },
        { "Formant", "Talking", 32, [] (double t)
          {
              using namespace Vowel;
              return vowelPath ({ maleI, maleE, maleA }, c3, 1.0, t);
          } },
    };
}

std::vector<Recipe> digital()
{
    return {
        { "Digital", "FM Sine", 64, [] (double t)
          {
              const double index = 8.0 * std::pow (t, 1.5);
              return analyse ([index] (double x) { return std::sin (twoPi * x + index * std::sin (twoPi * x)); });
          } },
        { "Digital", "FM Bright", 32, [] (double t)
          {
              const double index = 5.0 * t;
              return analyse ([index] (double x) { return std::sin (twoPi * x + index * std::sin (3.0 * twoPi * x)); });
          } },
        { "Digital", "FM Hollow", 32, [] (double t)
          {
              const double index = 6.0 * t;
              return analyse ([index] (double x) { return std::sin (twoPi * x + index * std::sin (2.0 * twoPi * x)); });
          } },
        { "Digital", "Wavefold", 64, [] (double t)
          {
              // A sine driven ever harder into a triangle folder.
              const double drive = 1.0 + 7.0 * t;
              return analyse ([drive] (double x)
                              {
                                  const double s = drive * std::sin (twoPi * x);
                                  return 1.0 - std::abs (std::fmod (s + 401.0, 4.0) - 2.0);
                              });
          } },
        { "Digital", "Phase Distortion", 32, [] (double t)
          {
              // A cosine read through a bent phase: the bend moves towards the cycle start.
              const double knee = 0.5 - 0.48 * t;
              return analyse ([knee] (double x)
                              {
                                  const double phase = x < knee ? 0.5 * x / knee : 0.5 + 0.5 * (x - knee) / (1.0 - knee);
                                  return -std::cos (twoPi * phase);
                              });
          } },
        { "Digital", "Stepped", 32, [] (double t)
          {
              // A sine with ever fewer levels and ever fewer steps per cycle.
              const double levelStep = 2.0 / std::pow (2.0, 6.0 - 4.0 * t);
              const double steps = std::pow (2.0, 7.0 - 3.0 * t);
              return analyse ([levelStep, steps] (double x)
                              {
                                  const double held = (std::floor (x * steps) + 0.5) / steps;
                                  return levelStep * std::round (std::sin (twoPi * held) / levelStep);
                              });
          } },
        { "Digital", "Window Sync", 64, [] (double t)
          {
              // A windowed burst of a faster sine: a formant that climbs with the ratio. The burst's
              // phase is pinned at the window's centre, where it is loudest, so neighbours stay close.
              const double ratio = 1.0 + 8.0 * t;
              return analyse ([ratio] (double x)
                              { return -std::sin (twoPi * ratio * (x - 0.5)) * (0.5 - 0.5 * std::cos (twoPi * x)); });
          } },
    };
}

std::vector<Recipe> experimental()
{
    return {
        { "Experimental", "Random Spectra", 32, [] (double t)
          {
              Dice dice (0x4b455354u);
              std::vector<Spectrum> anchors;
              for (int i = 0; i < 4; ++i)
                  anchors.push_back (randomSpectrum (dice, 0.9, 1.0));
              return morph (anchors, t);
          } },
        { "Experimental", "Metallic", 32, [] (double t)
          {
              // Prime-numbered partials whose levels drift at different speeds over the table.
              static constexpr std::array<int, 12> primes { 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43 };
              auto spectrum = emptySpectrum();
              spectrum[1] = sinePhase (0.35);
              for (size_t k = 0; k < primes.size(); ++k)
              {
                  const double speed = 1.0 + static_cast<double> (k % 3);
                  const double level = 0.5 + 0.5 * std::sin (twoPi * (t * speed + 0.37 * static_cast<double> (k)));
                  spectrum[static_cast<size_t> (primes[k])] = sinePhase (level / std::sqrt (static_cast<double> (primes[k])));
              }
              return spectrum;
          } },
        { "Experimental", "Noise Cycle", 16, [] (double t)
          {
              // Single cycles of band-limited noise over a quiet fundamental.
              Dice dice (0x6e6f6973u);
              const auto first = randomSpectrum (dice, 0.5, 0.6);
              const auto second = randomSpectrum (dice, 0.5, 0.6);
              return blend (first, second, t);
          } },
        { "Experimental", "Comb Sweep", 32, [] (double t)
          {
              // Comb teeth every six harmonics slide up by one period: the last frame meets the first.
              return additive ([t] (int h)
                               {
                                   const double comb = 0.5 + 0.5 * std::cos (twoPi * (h / 6.0 - t));
                                   return (0.15 + 0.85 * comb) * std::pow (static_cast<double> (h), -0.7);
                               });
          } },
    };
}

/** Scales a frame to the common peak and rounds it to 16 bits. */
void appendFrame (std::vector<std::int16_t>& samples, const std::vector<double>& frame)
{
    double peak = 0.0;
    for (const auto x : frame)
        peak = std::max (peak, std::abs (x));

    const double gain = peak > 0.0 ? framePeak * 32767.0 / peak : 0.0;
    for (const auto x : frame)
        samples.push_back (static_cast<std::int16_t> (std::lround (x * gain)));
}
} // namespace

std::vector<FactoryWavetable> makeFactoryWavetables()
{
    std::vector<Recipe> recipes;
    for (auto group : { basics(), analog(), additiveTables(), formant(), digital(), experimental() })
        for (auto& recipe : group)
            recipes.push_back (std::move (recipe));

    std::vector<FactoryWavetable> tables;
    for (const auto& recipe : recipes)
    {
        FactoryWavetable table { recipe.category, recipe.name, {} };
        table.samples.reserve (static_cast<size_t> (recipe.frames * wavetableFrameSize));
        for (int f = 0; f < recipe.frames; ++f)
        {
            const double t = recipe.frames > 1 ? static_cast<double> (f) / static_cast<double> (recipe.frames - 1) : 0.0;
            appendFrame (table.samples, synthesise (recipe.frame (t)));
        }
        tables.push_back (std::move (table));
    }
    return tables;
}

juce::MemoryBlock encodeWavetable (const FactoryWavetable& table)
{
    juce::MemoryBlock block;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns it now

        // Integer writers take samples left-aligned in 32 bits and keep the top 16.
        std::vector<int> aligned (table.samples.size());
        std::transform (table.samples.begin(), table.samples.end(), aligned.begin(),
                        [] (std::int16_t s) { return static_cast<int> (s) * 65536; });
        const int* channels[] = { aligned.data(), nullptr };
        if (! writer->write (channels, static_cast<int> (aligned.size())))
            return {};
    } // the header is completed when the writer closes
    return block;
}

juce::File getWavetableFile (const juce::File& folder, const FactoryWavetable& table)
{
    return folder.getChildFile (juce::String (table.category)).getChildFile (juce::String (table.name) + ".wav");
}

bool writeFileIfChanged (const juce::File& file, const juce::MemoryBlock& data, bool& changed)
{
    juce::MemoryBlock existing;
    changed = ! (file.existsAsFile() && file.loadFileAsData (existing) && existing == data);
    if (! changed)
        return true;

    if (! file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (file);
    return temporary.getFile().replaceWithData (data.getData(), data.getSize()) && temporary.overwriteTargetFileWithTemporary();
}
} // namespace kestrun::content
