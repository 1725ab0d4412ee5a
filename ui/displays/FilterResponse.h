#pragma once

#include "dsp/BiquadFilter.h"

#include <juce_graphics/juce_graphics.h>

namespace kestrun
{
/**
    The scale the filter displays draw on: eleven octaves from 12 Hz across
    the width, -24 dB at the bottom to +24 dB at the top. Responses are
    computed for a 44.1 kHz filter; the highest frequency drawn is 22050 / 1.005.
*/
namespace FilterScale
{
    inline constexpr float lowestFrequency = 12.0f;
    inline constexpr float highestFrequency = 21940.3f;
    inline constexpr int octaveCount = 11;
    inline constexpr float decibelRange = 24.0f;
    inline constexpr float sampleRate = 44100.0f;

    /** x of a frequency: log2 (f / 12) * width / 11. */
    float frequencyToX (float frequency, float width) noexcept;
    /** The frequency at the left edge of a pixel column, limited to the drawable range. */
    float columnFrequency (int column, int width) noexcept;
    /** y of a level: 0 dB on the middle line, +-24 dB at the edges (not clamped). */
    float decibelsToY (float decibels, float height) noexcept;
    /** The frequency (Hz) at position 0..1 between minimum and maximum, on the pitch scale; 0 Hz for a silent note. */
    float frequencyAtPitchPosition (float position, float minimum, float maximum) noexcept;

    /**
        The frequency a filter frequency's display slot stands for. The engine
        publishes the modulated cutoff in hertz (it converts its pitch-domain
        buffer back before publishing), so this is the value itself; kept in
        one place because every filter display reads it.
    */
    inline float liveFrequencyToHertz (float published) noexcept { return published; }
} // namespace FilterScale

/**
    |H| of a biquad (a0 = 1) at a normalised frequency (1 = half the sample
    rate), computed in double precision.
*/
double biquadMagnitude (const BiquadCoefficients& coefficients, double normalisedFrequency) noexcept;

/**
    A closed response outline for a width x height view: from the bottom-left
    corner through one point per pixel column (the product of the filters'
    magnitudes) to the bottom-right corner. Levels are limited to +24 dB, and
    to -24 dB too when clampBelow is set (otherwise they may fall below the view).
*/
juce::Path buildFilterResponsePath (const BiquadCoefficients* filters, int filterCount, int width, int height, bool clampBelow);
} // namespace kestrun
