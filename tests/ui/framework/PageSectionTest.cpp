/*
 * Tests Section, which puts a title over a grid of columns whose cells hold controls by id, and
 * Page, which places sections in rows by width and height weights. SectionLayout builds a fixed
 * three-column section, and place() adds a ColourContainer for each id from 1 to 6. Expected
 * bounds are worked out from the editor metrics' margin, the title height, the column width and
 * the unit height. After finish() every control is parented, coloured and, for alternates, hidden,
 * while setBounds runs the layout. The Page tests build empty sections directly and check natural
 * sizes and bounds.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/Page.h"
#include "ui/framework/Section.h"
#include "ui/framework/UIMetrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun
{
namespace
{
using namespace test;

// A minimal UIContainer whose state attachment does nothing, so it can serve as a cell's control.
class ColourContainer final : public UIContainer
{
public:
    ColourContainer() : UIContainer ("c") {}
    void attachToState (juce::AudioProcessorValueTreeState&) override {}
};

class SectionLayout : public ProductMetricsTest
{
protected:
    /**
        Three columns of weight 1:
          0: id 1 (1 unit, span 2), id 2 (2 units)          = 3 units
          1: id 3 (gap 1, 2 units)                           = 3 units
          2: id 4 (1 unit) with alternates 5 and 6           = 1 unit
    */
    Section makeSection (const std::string& title)
    {
        // The title is passed as given, and the colour becomes each control's accent after
        // finish().
        return Section ({ LayoutColumn ({ LayoutCell (1, {}, 1.0f, 0.0f, 2.0f), LayoutCell (2, {}, 2.0f) }, 1.0f),
                          LayoutColumn ({ LayoutCell (3, {}, 2.0f, 1.0f) }, 1.0f),
                          LayoutColumn ({ LayoutCell (4, { 5, 6 }, 1.0f) }, 1.0f) },
                        title, juce::Colour (0xffff6759));
    }

    void place (Section& section)
    {
        for (int id = 1; id <= 6; ++id)
            section.addControl (id, &controls[static_cast<size_t> (id)]);
    }

    // Seven entries, so ids 1 to 6 index the array directly; entry 0 is never added.
    std::array<ColourContainer, 7> controls;
};

TEST_F (SectionLayout, TitleIsUpperCaseInTheSectionColour)
{
    auto section = makeSection ("Osc 1");
    // The title is upper-cased on construction.
    EXPECT_EQ (section.title, "OSC 1");
    EXPECT_EQ (section.titleLabel->getText(), "OSC 1");
    EXPECT_EQ (section.titleLabel->findColour (juce::Label::textColourId), juce::Colour (0xffff6759));
    EXPECT_TRUE (section.titleLabel->isVisible());
}

TEST_F (SectionLayout, ElementIdsListCellsThenTheirAlternates)
{
    auto section = makeSection ("x");
    // Cell ids come first in column order, then the alternates.
    EXPECT_EQ (section.getElementIds(), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
}

TEST_F (SectionLayout, CellsFollowWeightsUnitsGapsAndSpans)
{
    auto section = makeSection ("Cells");
    place (section);
    editorStandIn.place (section).setBounds (0, 0, 303, 230);

    const float margin = editorStandIn.metrics.getMarginThickness();
    // The sides are inset by twice the margin and the top and bottom by one margin, each floored
    // to whole pixels.
    const int side = static_cast<int> (std::floor (2.0f * margin));
    const int top = static_cast<int> (std::floor (margin));
    const auto content = section.contentBounds;
    EXPECT_EQ (content, juce::Rectangle<int> (side, top, 303 - 2 * side, 230 - 2 * top));
    // The title row is 1.65 times the UI font height.
    EXPECT_NEAR (section.titleHeight, 1.65f * editorStandIn.metrics.getUIFont().getHeight(), 1e-3f);
    EXPECT_EQ (section.titleLabel->getBounds(), juce::Rectangle<int> (content.getX(), content.getY(), content.getWidth(), static_cast<int> (section.titleHeight)));

    const float columnWidth = static_cast<float> (content.getWidth()) / 3.0f;
    const float cellsTop = static_cast<float> (content.getY()) + section.titleHeight;
    // Divided by 3 because the tallest columns hold 3 units; every column uses this same unit.
    const float unit = (static_cast<float> (content.getHeight()) - section.titleHeight) / 3.0f;

    // Spanning two of three equal columns: two column widths plus the closing pixel.
    EXPECT_EQ (controls[1].getWidth(), static_cast<int> (2.0f * columnWidth + 1.0f));
    EXPECT_EQ (controls[1].getY(), static_cast<int> (cellsTop));
    // Gap 1 in a column of 3 units: one third of the way down under the title.
    EXPECT_EQ (controls[3].getY(), static_cast<int> (unit + cellsTop));
    EXPECT_EQ (controls[3].getX(), static_cast<int> (static_cast<float> (content.getX()) + columnWidth));
    // Two units plus the closing pixel, as for the span.
    EXPECT_EQ (controls[3].getHeight(), static_cast<int> (2.0f * unit + 1.0f));
    // The tallest column fills the content height; the short one leaves space below.
    EXPECT_NEAR (controls[2].getBottom(), content.getBottom(), 1);
    // Column 2 holds 1 unit of 3, so its cell ends in the upper half.
    EXPECT_LT (controls[4].getBottom(), content.getY() + content.getHeight() / 2);
    // Alternates overlap their cell exactly.
    EXPECT_EQ (controls[5].getBounds(), controls[4].getBounds());
    EXPECT_EQ (controls[6].getBounds(), controls[4].getBounds());
}

TEST_F (SectionLayout, EmptyTitleStillReservesItsRow)
{
    auto section = makeSection ("");
    place (section);
    section.setBounds (0, 0, 300, 200);
    // Even an empty title keeps a row taller than one pixel.
    EXPECT_GT (section.titleHeight, 1.0f);
    EXPECT_EQ (controls[1].getY(), static_cast<int> (static_cast<float> (section.contentBounds.getY()) + section.titleHeight));
}

TEST_F (SectionLayout, FinishColoursEveryControlAndHidesAlternates)
{
    auto section = makeSection ("x");
    place (section);
    section.finish();
    for (int id = 1; id <= 6; ++id)
    {
        EXPECT_EQ (controls[static_cast<size_t> (id)].accentColour, juce::Colour (0xffff6759)) << id;
        // Ids 5 and 6 are the alternates of cell 4 and start hidden.
        EXPECT_EQ (controls[static_cast<size_t> (id)].isVisible(), id < 5) << id;
        EXPECT_EQ (controls[static_cast<size_t> (id)].getParentComponent(), &section);
    }
}

TEST_F (SectionLayout, CellsWithoutAContainerStayEmpty)
{
    auto section = makeSection ("x");
    // Only id 3 gets a control; finish and layout must skip the cells that have none.
    section.addControl (3, &controls[3]);
    EXPECT_NO_THROW (section.finish());
    EXPECT_NO_THROW (section.setBounds (0, 0, 300, 200));
    EXPECT_GT (controls[3].getHeight(), 0);
}

TEST_F (SectionLayout, TinySectionsNeverGetNegativeContent)
{
    auto section = makeSection ("x");
    place (section);
    // At 2 × 1 the margins exceed the size, yet the content stays at zero or more.
    section.setBounds (0, 0, 2, 1);
    EXPECT_GE (section.contentBounds.getWidth(), 0);
    EXPECT_GE (section.contentBounds.getHeight(), 0);
    // Paints at the tiny size and then at a normal one.
    paintAtSizes (section, { { 0, 0, 2, 1 }, { 0, 0, 300, 200 } });
}

TEST (PageLayout, SectionsShareTheWidthByWeight)
{
    Section left ({}, "a", juce::Colours::red);
    Section right ({}, "b", juce::Colours::blue);
    // The third and fifth values pick the row and the item a later row starts under; here both
    // sections sit in row 0.
    Page page ({ PageItem (&left, 2.0f, 0, 1.0f, 0), PageItem (&right, 1.0f, 0, 1.0f, 0) }, "PAGE");
    EXPECT_EQ (left.getParentComponent(), &page);
    EXPECT_TRUE (right.isVisible());
    // The natural width is the sum of a row's width weights: 2 + 1.
    EXPECT_FLOAT_EQ (page.naturalWidth, 3.0f);
    EXPECT_FLOAT_EQ (page.naturalHeight, 1.0f);

    page.setBounds (0, 0, 900, 400);
    // 900 / 3 = 300 pixels per weight gives widths of 600 and 300, and each section takes the
    // whole height.
    EXPECT_EQ (left.getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    EXPECT_EQ (right.getBounds(), juce::Rectangle<int> (600, 0, 300, 400));
}

TEST (PageLayout, NaturalSizeTakesWidestRowAndSmallestHeights)
{
    Section a ({}, "a", juce::Colours::red);
    Section b ({}, "b", juce::Colours::red);
    Page page ({ PageItem (&a, 1.0f, 0, 1.0f, 0), PageItem (&b, 1.5f, 0, 2.0f, 0) }, "ONE ROW");
    // One row: the width is 1 + 1.5 = 2.5 and the height is the smaller of 1 and 2.
    EXPECT_FLOAT_EQ (page.naturalWidth, 2.5f);
    EXPECT_FLOAT_EQ (page.naturalHeight, 1.0f);
}

TEST (PageLayout, FurtherRowsStartUnderTheirAnchor)
{
    Section a ({}, "a", juce::Colours::red);
    Section b ({}, "b", juce::Colours::red);
    Section c ({}, "c", juce::Colours::red);
    Page page ({ PageItem (&a, 1.0f, 0, 1.0f, 0), PageItem (&b, 1.0f, 0, 1.0f, 0), PageItem (&c, 1.5f, 1, 1.0f, 1) }, "ROWS");
    EXPECT_FLOAT_EQ (page.naturalWidth, 2.0f);
    // Two rows of height 1 give 2; the widest row is row 0, with 1 + 1.
    EXPECT_FLOAT_EQ (page.naturalHeight, 2.0f);

    page.setBounds (0, 0, 400, 300);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (0, 0, 200, 150));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (200, 0, 200, 150));
    // 400 / 2 = 200 pixels per width unit and 300 / 2 = 150 per row, so c starts under item 1 (b)
    // at x = 200, y = 150 and is 1.5 × 200 = 300 wide.
    EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (200, 150, 300, 150));
}

TEST (PageLayout, EmptyPageHasNoNaturalSize)
{
    Page page ({}, "EMPTY");
    EXPECT_EQ (page.name, "EMPTY");
    EXPECT_FLOAT_EQ (page.naturalWidth, 0.0f);
    EXPECT_FLOAT_EQ (page.naturalHeight, 0.0f);
    // Lays out a page that has nothing to place.
    page.setBounds (0, 0, 100, 100);
}
} // namespace
} // namespace kestrun
