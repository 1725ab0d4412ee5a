/*
 * Tests fitText, which picks one font size and breaks a name into at most the allowed number of
 * lines so that every line fits a box, and showFittedText, which puts that result on a
 * juce::Label. Every box in the cases is sized from widths measured with one 20-point embedded
 * font, so the expectations follow whatever that typeface measures rather than fixed pixel counts.
 */
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/FittedText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrun
{
namespace
{
// Built once on first use as a function-local static; every size in these tests comes from it, and
// 20 is the largest height fitText may return.
const juce::Font& largest()
{
    static const juce::Font font = withFontHeight (getEmbeddedTypeface(), 20.0f);
    return font;
}

// Measures at another height by rescaling the largest font, the same way a fitted font differs
// from it.
float widthOf (const juce::String& text, float height) { return withFontHeight (largest(), height).getStringWidthFloat (text); }

TEST (FittedText, OneOrTwoLinesInOneSizeThatFitTheBox)
{
    const juce::String name ("Low Pass Filter Frequency");
    // Natural is the one-line width at full size; box widths are fractions of it, so 0.6 of it
    // forces two lines, yet at 45 high two 20-point lines still fit.
    const float natural = widthOf (name, 20.0f);
    struct Case
    {
        const char* what;
        float width, height;
        int maxLines;
        int lines;
        bool full; // at the largest size
    };
    const Case cases[] = {
        { "room enough: one line at full size", natural + 5.0f, 30.0f, 2, 1, true },
        { "narrow, one line allowed: one smaller line", 0.5f * natural, 30.0f, 1, 1, false },
        { "narrow and tall: two lines at full size", 0.6f * natural, 45.0f, 2, 2, true },
        { "narrow and low: two smaller lines", 0.5f * natural, 30.0f, 2, 2, false },
        { "very narrow: still two lines, never three", 0.1f * natural, 200.0f, 2, 2, false },
        { "wide but low: one line as tall as the box", 3.0f * natural, 12.0f, 2, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The result carries the text with its line breaks, its own count of lines and the chosen
        // font, and the checks below compare all three.
        const auto fitted = fitText (name, largest(), c.width, c.height, c.maxLines);
        const auto lines = juce::StringArray::fromLines (fitted.text);
        EXPECT_EQ (lines.size(), c.lines);
        EXPECT_EQ (fitted.lines, c.lines);
        EXPECT_EQ (lines.joinIntoString (" "), name) << "the words stay, in order";
        const float h = fitted.font.getHeight();
        EXPECT_LE (h, 20.0f);
        EXPECT_EQ (h == 20.0f, c.full) << h;
        // The lines stacked at the chosen height must fit the box height; the small tolerances
        // here and below absorb float rounding.
        EXPECT_LE (static_cast<float> (lines.size()) * h, c.height + 1e-3f);
        for (const auto& line : lines)
            EXPECT_LE (widthOf (line, h), c.width + 1e-2f) << line;
    }

    // Two lines break where the longer one is shortest.
    const auto split = juce::StringArray::fromLines (fitText (name, largest(), 0.5f * natural, 30.0f, 2).text);
    ASSERT_EQ (split.size(), 2);
    // The longer of two lines at full size is what the chosen split must keep smallest among the
    // three other break points.
    const auto longer = [] (const juce::String& a, const juce::String& b) { return std::max (widthOf (a, 20.0f), widthOf (b, 20.0f)); };
    for (const auto* other : { "Low\nPass Filter Frequency", "Low Pass\nFilter Frequency", "Low Pass Filter\nFrequency" })
    {
        const auto lines = juce::StringArray::fromLines (other);
        EXPECT_LE (longer (split[0], split[1]), longer (lines[0], lines[1])) << other;
    }

    // One word cannot break; nothing at all is an empty line.
    EXPECT_EQ (fitText ("Hyperbolic", largest(), 10.0f, 100.0f, 2).lines, 1);
    // An empty name gives empty text rather than a line of spaces.
    EXPECT_TRUE (fitText ({}, largest(), 10.0f, 10.0f, 2).text.isEmpty());
    EXPECT_GT (fitText ("Saw", largest(), 0.0f, 0.0f, 1).font.getHeight(), 0.0f) << "a box of nothing gives the smallest font";
}

TEST (FittedText, ALabelShowsItsTextUnsqueezedInsideItsBorder)
{
    juce::Label label;
    label.setBounds (0, 0, 60, 40);
    showFittedText (label, "Hyperbolic Tangent", largest(), 1);
    EXPECT_EQ (label.getText(), "Hyperbolic Tangent");
    EXPECT_FLOAT_EQ (label.getMinimumHorizontalScale(), 1.0f);
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    EXPECT_LE (label.getFont().getStringWidthFloat (label.getText()), static_cast<float> (area.getWidth()));
}
} // namespace
} // namespace kestrun
