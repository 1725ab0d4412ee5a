#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/** A text laid out for a box: its lines, joined by line breaks, all in one font. */
struct FittedText
{
    juce::String text;
    juce::Font font;
    int lines = 1;
};

/**
    Lays a text out in a box of width x height at the largest font height, up
    to the given font's, at which every line fits the width and the lines
    together fit the height: on one line, or, where maxLines allows it, on
    two lines broken at the space that leaves the longer line shortest. Both
    lines share one height. The layout with the larger height wins, one line
    on a tie; a box too small for the text gives the smallest font.
*/
FittedText fitText (const juce::String& text, const juce::Font& largest, float width, float height, int maxLines);

/**
    Shows a text in a label, laid out by fitText inside the label's bounds
    less its border, so that the label neither squeezes, wraps nor cuts it.
    Call it again after the label's bounds change.
*/
void showFittedText (juce::Label& label, const juce::String& text, const juce::Font& largest, int maxLines);
} // namespace kestrun
