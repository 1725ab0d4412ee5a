/*
 * Computes the editor's scale units once from its initial height and finds, for any component, the
 * metrics of its nearest owning editor; the free functions are shorthands for that lookup.
 */
#include "ui/framework/UIMetrics.h"

#include "ui/framework/EmbeddedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace kestrun
{
void UIMetrics::compute (float initialEditorHeight, int pageCount, bool hasPerformanceStrip) noexcept
{
    const float h = initialEditorHeight;
    // Example: a 720 px editor gives u = 2, a 70 px header, 50 px tabs and a 100 px strip when
    // present, so contentFraction = 500 / 720.
    const float u = h / 360.0f;

    initialHeight = h;
    currentHeight = h;
    lineUnit = 1.5f * u;
    fontUnit = 20.0f * u;
    marginUnit = 2.2f * u;
    headerHeight = 35.0f * u;
    tabHeight = pageCount > 1 ? 25.0f * u : 0.0f;
    stripHeight = hasPerformanceStrip ? 50.0f * u : 0.0f;
    contentFraction = (h - headerHeight - tabHeight - stripHeight) / h;
}

float UIMetrics::scaled (float unit) const noexcept
{
    // Clamped so that a line or margin never drops below one pixel in a small window.
    return std::max (1.0f, getScale() * contentFraction * unit);
}

juce::Font UIMetrics::getUIFont() const
{
    return withFontHeight (getEmbeddedTypeface(), getScale() * contentFraction * fontUnit);
}

const UIMetrics& UIMetrics::defaults() noexcept
{
    // Built on first use and shared by every caller.
    static const UIMetrics metrics;
    return metrics;
}

const UIMetrics& UIMetrics::of (const juce::Component& component) noexcept
{
    // Walks from the component up through its parents, so the innermost owner wins.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (const auto* owner = dynamic_cast<const UIMetricsOwner*> (c))
            return owner->getMetrics();
    return defaults();
}

float getLineThickness (const juce::Component& inside) noexcept
{
    return UIMetrics::of (inside).getLineThickness();
}

float getHalfLineThickness (const juce::Component& inside) noexcept
{
    return UIMetrics::of (inside).getHalfLineThickness();
}

float getMarginThickness (const juce::Component& inside) noexcept
{
    return UIMetrics::of (inside).getMarginThickness();
}

float getDoubleMarginUnit (const juce::Component& inside) noexcept
{
    return UIMetrics::of (inside).getDoubleMarginUnit();
}

juce::Font getUIFont (const juce::Component& inside)
{
    return UIMetrics::of (inside).getUIFont();
}
} // namespace kestrun
