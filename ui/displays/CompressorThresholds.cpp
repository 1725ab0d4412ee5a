/*
 * Converts threshold levels between decibels and proportions of a 60 dB display height, and
 * carries out a press-then-drag edit of one or two threshold parameters. press records the
 * pointer's proportion and each grabbed threshold's starting proportion. drag adds the pointer's
 * travel since the press to each start and writes the result to the host. release empties the grab
 * list, so drag must follow a press to move anything.
 */
#include "ui/displays/CompressorThresholds.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
float ThresholdDrag::proportionForDecibels (float decibels) noexcept
{
    // Example: -15 dB gives (60 - 15) / 60 = 0.75; anything at or above 0 dB gives 1.
    return clampForDrawing ((decibelRange + decibels) / decibelRange, 0.0f, 1.0f);
}

float ThresholdDrag::decibelsForProportion (float proportion) noexcept
{
    // The inverse of proportionForDecibels: 0.75 gives 60 * 0.75 - 60 = -15 dB; proportions above
    // 1 or below 0 end at 0 or -60 dB.
    return std::clamp (decibelRange * proportion - decibelRange, -decibelRange, 0.0f);
}

ThresholdDrag::Pick ThresholdDrag::pick (float decibels, float upperThreshold, float lowerThreshold) noexcept
{
    // With the upper threshold at -10 and the lower at -30: -8 and -12 pick upper, -28 picks
    // lower, -20 picks both.
    constexpr float nearby = 3.0f;
    if (decibels > upperThreshold || std::abs (decibels - upperThreshold) < nearby)
        return Pick::upper;
    if (decibels < lowerThreshold || std::abs (decibels - lowerThreshold) < nearby)
        return Pick::lower;
    return Pick::both;
}

void ThresholdDrag::press (float proportion, std::vector<juce::RangedAudioParameter*> thresholds)
{
    pressProportion = proportion;
    // Each press starts a fresh grab list; null thresholds are skipped, so a missing one is never
    // written.
    grabs.clear();
    for (auto* parameter : thresholds)
        if (parameter != nullptr)
            grabs.push_back ({ parameter, proportionForDecibels (getHostValue (*parameter)) });
}

void ThresholdDrag::drag (float proportion, juce::RangedAudioParameter* upper, juce::RangedAudioParameter* lower)
{
    for (const auto& grab : grabs)
    {
        // Example: a press at 0.5 on a threshold at 0.75 (-15 dB), then a drag to 0.6, gives (0.6
        // - 0.5 + 0.75) * 60 - 60 = -9 dB.
        const float value = std::clamp ((proportion - pressProportion + grab.proportion) * decibelRange - decibelRange, -decibelRange, 0.0f);
        setHostValue (*grab.parameter, value);

        // The upper threshold never ends below the lower one: the one moved pushes the other.
        if (grab.parameter == upper && lower != nullptr && value < getHostValue (*lower))
            setHostValue (*lower, value);
        else if (grab.parameter == lower && upper != nullptr && value > getHostValue (*upper))
            setHostValue (*upper, value);
    }
}
} // namespace kestrun
