/*
 * Draws a column of round lights whose brightness comes from an engine display slot, with an
 * optional fade after each event. updateLevels copies or decays the slot into levels, and paint
 * uses the alpha and bounds helpers to draw those levels as circles.
 */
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
    // A negative count gives no lights.
    count = std::max (lights, 0);
    levels.assign (static_cast<size_t> (count), 0.0f);
    shownAlphas.assign (static_cast<size_t> (count), -2);
}

float LEDView::getLightAlpha (int light) const noexcept
{
    const float level = light >= 0 && light < static_cast<int> (levels.size()) ? levels[static_cast<size_t> (light)] : 0.0f;
    // Level 0 gives 0.4, 0.5 gives 0.7 and 1 gives 1; an index outside levels shows as unlit.
    const float alpha = std::clamp (level * 0.6f + 0.4f, 0.0f, 1.0f);
    return std::isnan (alpha) ? 0.4f : alpha;
}

juce::Rectangle<float> LEDView::getLightBounds (int light) const noexcept
{
    const auto width = static_cast<float> (getWidth());
    const float cell = static_cast<float> (getHeight()) / static_cast<float> (std::max (count, 1));
    // Each light takes an equal cell of the height; its circle is the smaller of 60 % of the width
    // and the cell, centred in that cell.
    const float d = std::min (0.6f * width, cell);
    return { (width - d) * 0.5f, static_cast<float> (light) * cell + (cell - d) * 0.5f, d, d };
}

bool LEDView::updateLevels()
{
    if (values == nullptr)
        return false;

    bool changed = false;
    // Never reads past the slot, the light count or the levels.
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
            // Zeroing the slot consumes the event, so the next refresh fades the light instead of
            // relighting it.
            values[i].store (0.0f, std::memory_order_relaxed);
            changed = true;
        }
        else if (shown > 0.0f)
        {
            // The step grows as the level falls, so a full light goes from 1 to 0.88, then to
            // about 0.52, then to 0.
            shown = std::max (shown - (1.2f - shown * shown * shown * shown) * 0.6f, 0.0f);
            changed = true;
        }
    }
    return changed;
}

void LEDView::paint (juce::Graphics& g)
{
    for (int i = 0; i < count; ++i)
    {
        g.setColour (accentColour.withAlpha (getLightAlpha (i)));
        g.fillEllipse (getLightBounds (i));
    }
}
} // namespace kestrun
