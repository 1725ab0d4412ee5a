/*
 * Draws each bar as a dim accent track with a filled part on top, reading the display floats
 * relaxed at paint time. getTrack splits the width, or its middle 60 % when narrow, into equal
 * columns with a gap of two line thicknesses; getFill maps a value through barFraction into part
 * of that column.
 */
#include "ui/framework/PeakMeterView.h"

#include "ui/framework/UIMetrics.h"

#include <algorithm>

namespace kestrun
{
float PeakMeterView::barFraction (float value) const noexcept
{
    if (decibelMapping)
        return std::clamp (1.5f * (1.0f - (value - 20.0f) / 80.0f), 0.0f, 1.0f);
    return std::clamp (value, bipolar ? -1.0f : 0.0f, 1.0f);
}

juce::Rectangle<float> PeakMeterView::getTrack (int bar) const
{
    const int bars = getBarCount();
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const float area = narrow ? std::trunc (0.6f * width) : width;
    const float gap = 2.0f * getLineThickness (*this);
    const float barWidth = (area - static_cast<float> (bars - 1) * gap) / static_cast<float> (bars);
    // The offset is half the leftover width in integers, which centres the bars: width 101 when
    // narrow gives area trunc (60.6) = 60 and offset (101 - 60) / 2 = 20.
    const auto offset = static_cast<float> ((getWidth() - static_cast<int> (area)) / 2);
    const float x = (barWidth + gap) * static_cast<float> (bar) + offset;
    return { x, 0.0f, barWidth, height };
}

juce::Rectangle<float> PeakMeterView::getFill (int bar, float value) const
{
    const auto track = getTrack (bar);
    const float x = track.getX(), barWidth = track.getWidth(), height = track.getHeight();
    const float v = barFraction (value);
    if (bipolar)
        return v >= 0.0f ? juce::Rectangle<float> (x, height * 0.5f - v * height * 0.5f, barWidth, v * height * 0.5f)
                         : juce::Rectangle<float> (x, height * 0.5f, barWidth, -v * height * 0.5f);
    if (fillToBottom)
        return { x, v * height, barWidth, (1.0f - v) * height };
    return { x, 0.0f, barWidth, v * height };
}

void PeakMeterView::paint (juce::Graphics& g)
{
    const int bars = getBarCount();
    const auto barColour = dimmed ? accentColour.withAlpha (static_cast<juce::uint8> (0x66)) : accentColour;

    for (int i = 0; i < bars; ++i)
    {
        g.setColour (accentColour.withAlpha (static_cast<juce::uint8> (0x26)));
        g.fillRect (getTrack (i));

        // Without a display value only the track shows.
        if (values == nullptr || i >= valueCount)
            continue;

        g.setColour (barColour);
        g.fillRect (getFill (i, values[i].load (std::memory_order_relaxed)));
    }
}
} // namespace kestrun
