#include "ui/framework/LEDView.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
LEDView::LEDView()
{
    setCount (1);
}

void LEDView::setCount (int lights)
{
    count = std::max (lights, 0);
    levels.assign (static_cast<size_t> (count), 0.0f);
}

bool LEDView::updateLevels()
{
    if (values == nullptr)
        return false;

    bool changed = false;
    const int n = std::min ({ count, valueCount, static_cast<int> (levels.size()) });
    for (int i = 0; i < n; ++i)
    {
        auto& shown = levels[static_cast<size_t> (i)];
        const float live = values[i].load (std::memory_order_relaxed);
        if (! decays)
        {
            // A NaN on either side counts as a change.
            if (! (shown == live))
            {
                shown = live;
                changed = true;
            }
        }
        else if (live > 0.0f)
        {
            shown = live;
            values[i].store (0.0f, std::memory_order_relaxed);
            changed = true;
        }
        else if (shown > 0.0f)
        {
            shown = std::max (shown - (1.2f - shown * shown * shown * shown) * 0.6f, 0.0f);
            changed = true;
        }
    }
    return changed;
}

void LEDView::paint (juce::Graphics& g)
{
    if (count < 1)
        return;

    const auto width = static_cast<float> (getWidth());
    const float cell = static_cast<float> (getHeight()) / static_cast<float> (count);
    const float d = std::min (0.6f * width, cell);
    for (int i = 0; i < count; ++i)
    {
        const float level = i < static_cast<int> (levels.size()) ? levels[static_cast<size_t> (i)] : 0.0f;
        const float alpha = std::clamp (level * 0.6f + 0.4f, 0.0f, 1.0f);
        g.setColour (accentColour.withAlpha (std::isnan (alpha) ? 0.4f : alpha));
        g.fillEllipse ((width - d) * 0.5f, static_cast<float> (i) * cell + (cell - d) * 0.5f, d, d);
    }
}
} // namespace kestrun
