#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrun
{
/**
    Editor-wide scale values. Every size on screen (lines, fonts, margins,
    header, tabs and keyboard strip) is derived from these, so the whole
    window scales together when the user drags the resize corner.

    Every editor owns its own set, so two instances open at different sizes
    never rescale each other. The free functions below read the set in force:
    the one an editor has put in scope while it builds, lays out, paints or
    ticks (every child paints inside its editor's paint), else the set of the
    editor under the mouse (mouse handlers of its controls), else the set of
    the editor that was last in scope, else module defaults whose values are
    all 1. Message thread only.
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

    /** The set in force (see above); the module defaults when no editor is open. */
    static UIMetrics& get() noexcept;

    /** While it lives, get() gives this set; scopes nest. */
    class Scope
    {
    public:
        explicit Scope (UIMetrics& metricsToUse) noexcept;
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        UIMetrics* previous;
    };

    /** An editor's set leaves every lookup before the set is freed. */
    static void forget (const UIMetrics& metrics) noexcept;
};

/** A component (the editor) that owns the metrics of everything inside it. */
class UIMetricsOwner
{
public:
    virtual ~UIMetricsOwner() = default;
    virtual UIMetrics& getMetrics() noexcept = 0;
};

/** Line thickness of every control and view: scaled line unit. */
float getLineThickness() noexcept;
float getHalfLineThickness() noexcept;
/** The side margin of a container: scaled margin unit. */
float getMarginThickness() noexcept;
/** Top and bottom margins of a container: twice the scaled margin unit. */
float getDoubleMarginUnit() noexcept;

/** The interface font (Oswald Light) at scale * fraction * font unit (no lower bound of one pixel). */
juce::Font getUIFont();
} // namespace kestrun
