#include "ui/framework/UIMetrics.h"

#include "ui/framework/EmbeddedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace kestrun
{
void UIMetrics::compute (float initialEditorHeight, int pageCount, bool hasPerformanceStrip) noexcept
{
    const float h = initialEditorHeight;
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
    return std::max (1.0f, getScale() * contentFraction * unit);
}

namespace
{
UIMetrics* scoped = nullptr;
UIMetrics* lastScoped = nullptr;

UIMetrics& defaults() noexcept
{
    static UIMetrics metrics;
    return metrics;
}

UIMetrics* metricsUnderMouse()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return nullptr;
    for (auto* c = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); c != nullptr; c = c->getParentComponent())
        if (auto* owner = dynamic_cast<UIMetricsOwner*> (c))
            return &owner->getMetrics();
    return nullptr;
}
} // namespace

UIMetrics& UIMetrics::get() noexcept
{
    if (scoped != nullptr)
        return *scoped;
    if (auto* underMouse = metricsUnderMouse())
        return *underMouse;
    return lastScoped != nullptr ? *lastScoped : defaults();
}

UIMetrics::Scope::Scope (UIMetrics& metricsToUse) noexcept : previous (scoped)
{
    scoped = &metricsToUse;
    lastScoped = &metricsToUse;
}

UIMetrics::Scope::~Scope()
{
    scoped = previous;
}

void UIMetrics::forget (const UIMetrics& metrics) noexcept
{
    if (scoped == &metrics)
        scoped = nullptr;
    if (lastScoped == &metrics)
        lastScoped = nullptr;
}

float getLineThickness() noexcept
{
    const auto& m = UIMetrics::get();
    return m.scaled (m.lineUnit);
}

float getHalfLineThickness() noexcept
{
    return 0.5f * getLineThickness();
}

float getMarginThickness() noexcept
{
    const auto& m = UIMetrics::get();
    return m.scaled (m.marginUnit);
}

float getDoubleMarginUnit() noexcept
{
    return 2.0f * getMarginThickness();
}

juce::Font getUIFont()
{
    const auto& m = UIMetrics::get();
    return withFontHeight (getEmbeddedTypeface(), m.getScale() * m.contentFraction * m.fontUnit);
}
} // namespace kestrun
