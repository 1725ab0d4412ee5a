#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrun
{
/**
    The threshold editing the compressor displays share: 60 dB over the
    height, 0 dB at the top. A press picks one threshold or both; a drag
    moves every picked threshold by the same distance, each kept within
    -60..0 dB, and keeps the upper threshold at or above the lower one.
*/
class ThresholdDrag
{
public:
    /** Which thresholds a press at a level picks. */
    enum class Pick
    {
        upper,
        lower,
        both
    };

    static constexpr float decibelRange = 60.0f;

    /** (60 + dB) / 60, clamped to 0..1. */
    static float proportionForDecibels (float decibels) noexcept;
    /** The level at a proportion of the height (1 = top), clamped to -60..0 dB. */
    static float decibelsForProportion (float proportion) noexcept;
    /** Above the upper threshold or within 3 dB of it: upper; else below or near the lower: lower; else both. */
    static Pick pick (float decibels, float upperThreshold, float lowerThreshold) noexcept;

    /** A press at proportion: the grab list becomes the given thresholds, each with its proportion now. */
    void press (float proportion, std::vector<juce::RangedAudioParameter*> thresholds);
    /** A drag to proportion: each grabbed threshold moves by the distance since the press (the host is told). */
    void drag (float proportion, juce::RangedAudioParameter* upper, juce::RangedAudioParameter* lower);
    void release() { grabs.clear(); }

    struct Grab
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float proportion = 0.0f;
    };

    std::vector<Grab> grabs;
    float pressProportion = 0.0f;
};
} // namespace kestrun
