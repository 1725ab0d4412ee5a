/*
 * Maps frequencies and levels onto the filter displays' logarithmic frequency and linear decibel
 * scale and turns biquad coefficients into filled outlines. buildFilterResponsePath walks the
 * pixel columns, takes each column's frequency from columnFrequency, multiplies the magnitudes of
 * all given filters from biquadMagnitude and places the level with decibelsToY.
 */
#include "ui/displays/FilterResponse.h"

#include "dsp/NoteFrequency.h"
#include "ui/displays/DisplaySupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrun
{
namespace FilterScale
{
float frequencyToX (float frequency, float width) noexcept
{
    // 1536 Hz is 7 octaves above 12 Hz, so on a 550 px width x = 7 * 550 / 11 = 350.
    return std::log2 (frequency / lowestFrequency) * width / static_cast<float> (octaveCount);
}

float columnFrequency (int column, int width) noexcept
{
    // The inverse of frequencyToX, with the width taken as at least 1 so zero cannot divide;
    // column 350 of 550 gives 12 * 2^7 = 1536 Hz, while the rightmost columns exceed 21940.3 Hz
    // and are clamped to it.
    const float f = lowestFrequency
                    * std::exp2 (static_cast<float> (column) * static_cast<float> (octaveCount) / static_cast<float> (std::max (width, 1)));
    return std::clamp (f, lowestFrequency, highestFrequency);
}

float decibelsToY (float decibels, float height) noexcept
{
    // With height 200, +24 dB gives y = 0, 0 dB gives 100 and -24 dB gives 200.
    return height - height / (2.0f * decibelRange) * (decibelRange + decibels);
}

float frequencyAtPitchPosition (float position, float minimum, float maximum) noexcept
{
    // Interpolating note numbers rather than hertz makes equal position steps equal musical
    // intervals.
    const float low = frequencyToMidiNote (minimum);
    const float high = frequencyToMidiNote (maximum);
    return midiNoteToFrequency (low + (high - low) * position);
}
} // namespace FilterScale

double biquadMagnitude (const BiquadCoefficients& c, double normalisedFrequency) noexcept
{
    // Evaluates H at z = e^(jw) with numerator and denominator multiplied by z^2, giving b0
    // e^(2jw) + b1 e^(jw) + b2 over e^(2jw) + a1 e^(jw) + a2; that factor has unit modulus, so the
    // ratio of the two moduli is |H|.
    const double w = std::numbers::pi * normalisedFrequency;
    const double cos1 = std::cos (w), cos2 = std::cos (2.0 * w);
    const double sin1 = std::sin (w), sin2 = std::sin (2.0 * w);
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;

    const double numeratorRe = b0 * cos2 + b1 * cos1 + b2;
    const double numeratorIm = b0 * sin2 + b1 * sin1;
    const double denominatorRe = cos2 + a1 * cos1 + a2;
    const double denominatorIm = sin2 + a1 * sin1;
    return std::hypot (numeratorRe, numeratorIm) / std::hypot (denominatorRe, denominatorIm);
}

juce::Path buildFilterResponsePath (const BiquadCoefficients* filters, int filterCount, int width, int height, bool clampBelow)
{
    const auto h = static_cast<float> (height);
    const float nyquist = 0.5f * FilterScale::sampleRate;

    juce::Path path;
    // Starting and ending on the bottom edge closes the outline along the bottom so it can be
    // filled.
    path.startNewSubPath (0.0f, h);
    for (int column = 0; column < width; ++column)
    {
        const float f = FilterScale::columnFrequency (column, width);
        double magnitude = 1.0;
        for (int i = 0; i < filterCount; ++i)
            magnitude *= biquadMagnitude (filters[i], static_cast<double> (f / nyquist));

        // Without clampBelow a deep notch still ends far below the view rather
        // than at minus infinity, which no rasteriser can take.
        const float floor = clampBelow ? -FilterScale::decibelRange : -10.0f * FilterScale::decibelRange;
        const auto level = clampForDrawing (static_cast<float> (20.0 * std::log10 (magnitude)), floor, FilterScale::decibelRange);
        path.lineTo (static_cast<float> (column), FilterScale::decibelsToY (level, h));
    }
    path.lineTo (static_cast<float> (width), h);
    path.closeSubPath();
    return path;
}
} // namespace kestrun
