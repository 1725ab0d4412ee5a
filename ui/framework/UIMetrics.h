#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/**
    Editor-wide scale values. Every size on screen (lines, fonts, margins,
    header, tabs and keyboard strip) is derived from these, so the whole
    window scales together when the user drags the resize corner.

    Every editor owns its own set, and everything inside an editor reads that
    set through its parent chain (UIMetrics::of), so two instances open at
    different sizes never draw with each other's sizes, whichever of them
    paints or has the mouse. A component outside any editor reads the module
    defaults, whose values are all 1. Message thread only.
*/
struct UIMetrics
{
    /** Editor height at which the units were computed (H0). */
    float initialHeight = 1.0f;
    /** The editor's present height; the editor updates it at every resize. */
    float currentHeight = 1.0f;
    float lineUnit = 1.0f;
    float fontUnit = 1.0f;
    float marginUnit = 1.0f;
    float headerHeight = 1.0f;
    float tabHeight = 1.0f;
    float stripHeight = 1.0f;
    /** Share of the height left to the pages: (H0 - header - tabs - strip) / H0. */
    float contentFraction = 1.0f;

    /**
        Derives every unit from the editor's initial height: u = height / 360,
        line 1.5 u, font 20 u, margin 2.2 u, header 35 u, tabs 25 u (only with
        more than one page), strip 50 u (only with a performance strip).
        The current height becomes the initial height.
    */
    void compute (float initialEditorHeight, int pageCount, bool hasPerformanceStrip) noexcept;

    /** current height / initial height. */
    float getScale() const noexcept { return currentHeight / initialHeight; }

    /** A unit at the current size, never thinner than one pixel: max (1, scale * fraction * unit). */
    float scaled (float unit) const noexcept;

    /** Line thickness of every control and view: scaled line unit. */
    float getLineThickness() const noexcept { return scaled (lineUnit); }
    float getHalfLineThickness() const noexcept { return 0.5f * getLineThickness(); }
    /** The side margin of a container: scaled margin unit. */
    float getMarginThickness() const noexcept { return scaled (marginUnit); }
    /** Top and bottom margins of a container: twice the scaled margin unit. */
    float getDoubleMarginUnit() const noexcept { return 2.0f * getMarginThickness(); }
    /** The interface font (Oswald Light) at scale * fraction * font unit (no lower bound of one pixel). */
    juce::Font getUIFont() const;

    /** The module defaults (every value 1), read by components that are in no editor. */
    static const UIMetrics& defaults() noexcept;

    /**
        The set of the editor a component lives in: the nearest owner of
        metrics among the component and its parents, else the defaults.
    */
    static const UIMetrics& of (const juce::Component& component) noexcept;
};

/** A component (the editor) that owns the metrics of everything inside it. */
class UIMetricsOwner
{
public:
    virtual ~UIMetricsOwner() = default;
    virtual const UIMetrics& getMetrics() const noexcept = 0;
};

/** The line thickness of the editor the component lives in (UIMetrics::of). */
float getLineThickness (const juce::Component& inside) noexcept;
float getHalfLineThickness (const juce::Component& inside) noexcept;
/** The side margin of a container in the component's editor. */
float getMarginThickness (const juce::Component& inside) noexcept;
/** Top and bottom margins of a container in the component's editor. */
float getDoubleMarginUnit (const juce::Component& inside) noexcept;
/** The interface font of the component's editor. */
juce::Font getUIFont (const juce::Component& inside);
} // namespace kestrun
