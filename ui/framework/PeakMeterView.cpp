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

void PeakMeterView::paint (juce::Graphics& g)
{
    const int bars = stereo ? 2 : 1;
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    const float area = narrow ? std::trunc (0.6f * width) : width;
    const float gap = 2.0f * getLineThickness (*this);
    const float barWidth = (area - static_cast<float> (bars - 1) * gap) / static_cast<float> (bars);
    const auto offset = static_cast<float> ((getWidth() - static_cast<int> (area)) / 2);
    const auto barColour = dimmed ? accentColour.withAlpha (static_cast<juce::uint8> (0x66)) : accentColour;

    for (int i = 0; i < bars; ++i)
    {
        const float x = (barWidth + gap) * static_cast<float> (i) + offset;
        g.setColour (accentColour.withAlpha (static_cast<juce::uint8> (0x26)));
        g.fillRect (x, 0.0f, barWidth, height);

        // Without a display value only the track shows.
        if (values == nullptr || i >= valueCount)
            continue;

        const float v = barFraction (values[i].load (std::memory_order_relaxed));
        juce::Rectangle<float> bar;
        if (bipolar)
            bar = v >= 0.0f ? juce::Rectangle<float> (x, height * 0.5f - v * height * 0.5f, barWidth, v * height * 0.5f)
                            : juce::Rectangle<float> (x, height * 0.5f, barWidth, -v * height * 0.5f);
        else if (fillToBottom)
            bar = { x, v * height, barWidth, (1.0f - v) * height };
        else
            bar = { x, 0.0f, barWidth, v * height };

        g.setColour (barColour);
        g.fillRect (bar);
    }
}
} // namespace kestrun
