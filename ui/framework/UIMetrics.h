#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrun
{
/**
    Editor-wide scale values. Every size on screen (lines, fonts, margins,
    header, tabs and keyboard strip) is derived from these, so the whole
    window scales together when the user drags the resize corner.

    One set for all editors of the module; all values are 1 until an editor
    computes them. Message thread only.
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

    /** The module-wide values. */
    static UIMetrics& get() noexcept;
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
