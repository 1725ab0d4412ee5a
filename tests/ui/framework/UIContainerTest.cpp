/*
 * Tests the behaviour that every container gets from the base class: turning identifiers into
 * display labels, upper-case titles, the right-click request for a value editor, margins, the
 * title row, and the title rules painted into a snapshot. PlainContainer binds nothing, so only
 * the base's own logic runs. ContainerBase adds a test processor for slots and a recording
 * delegate that counts editor requests.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/UIContainer.h"
#include "ui/framework/UIMetrics.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

/** The base alone: binds nothing. */
class PlainContainer final : public UIContainer
{
public:
    using UIContainer::UIContainer;
    // The override is empty, so only what the base class does itself is under test.
    void attachToState (juce::AudioProcessorValueTreeState&) override {}
};

class ContainerBase : public ProductMetricsTest
{
protected:
    ControlTestProcessor processor;
    RecordingDelegate delegate;
};

TEST (DisplayLabel, SpacesBeforeCapitalsThenUpperCase)
{
    // A space goes before each capital except a leading one, and digits stay joined to the word
    // before them. Every capital in a run is split off, so "LFO" becomes three letters. An empty
    // identifier stays empty.
    const std::pair<const char*, const char*> cases[] = {
        { "AmpAttack", "AMP ATTACK" },
        { "Osc1WavetablePosition", "OSC1 WAVETABLE POSITION" },
        { "OutputVolume", "OUTPUT VOLUME" },
        { "LowAboveThreshold", "LOW ABOVE THRESHOLD" },
        { "LFO", "L F O" },
        { "lowercase", "LOWERCASE" },
        { "X", "X" },
        { "", "" },
    };
    for (const auto& [identifier, label] : cases)
        EXPECT_EQ (toDisplayLabel (identifier), label) << identifier;
}

TEST_F (ContainerBase, TitleIsKeptInUpperCase)
{
    // The title is upper-cased both when it comes from the constructor and when it comes from
    // setTitle.
    PlainContainer container (processor.slot (Slot::Volume), "Master Level");
    EXPECT_EQ (container.name, "MASTER LEVEL");
    EXPECT_EQ (container.titleLabel->getText(), "MASTER LEVEL");
    container.setTitle ("wave");
    EXPECT_EQ (container.titleLabel->getText(), "WAVE");
    EXPECT_EQ (container.parameter, processor.slot (Slot::Volume));
}

TEST_F (ContainerBase, RightClickAsksForTheValueEditor)
{
    struct Case
    {
        const char* title;
        int slot;
        const char* expectedLabel;
        bool expectsParameter;
    };
    // Without a title, the label comes from the slot identifier through toDisplayLabel. A
    // display-only slot still asks for the editor, but with a null parameter.
    const Case cases[] = {
        { "Level", Slot::Volume, "LEVEL", true },
        { "", Slot::Volume, "OUTPUT VOLUME", true }, // no title: labelled from the identifier
        { "", Slot::Peak, "PEAK", false },           // a display-only slot gives a null parameter
    };
    for (const auto& c : cases)
    {
        PlainContainer container (processor.slot (c.slot), c.title);
        container.setBounds (0, 0, 80, 100);
        container.delegate = &delegate;
        // The one delegate is shared by all cases, so its count is reset for each.
        delegate.calls = 0;

        container.mouseDown (mouseEventAt (container, { 10, 10 }, rightButton));
        ASSERT_EQ (delegate.calls, 1) << c.expectedLabel;
        ASSERT_EQ (delegate.last.size(), 1u);
        EXPECT_EQ (delegate.last[0].label, c.expectedLabel);
        EXPECT_EQ (delegate.last[0].parameter, c.expectsParameter ? processor.parameter (c.slot) : nullptr);
        EXPECT_FALSE (delegate.last[0].hasCustomMapping);
    }
}

TEST_F (ContainerBase, OtherClicksOrMissingLinksOpenNothing)
{
    // No slot, no delegate and a left button are three ways to open nothing. The shared delegate
    // must see no call from any of them.
    PlainContainer unbound ("Level");
    unbound.delegate = &delegate;
    unbound.mouseDown (mouseEventAt (unbound, { 1, 1 }, rightButton));

    PlainContainer noDelegate (processor.slot (Slot::Volume), "Level");
    noDelegate.mouseDown (mouseEventAt (noDelegate, { 1, 1 }, rightButton));

    PlainContainer left (processor.slot (Slot::Volume), "Level");
    left.delegate = &delegate;
    left.mouseDown (mouseEventAt (left, { 1, 1 }, leftButton));

    EXPECT_EQ (delegate.calls, 0);
}

TEST_F (ContainerBase, MarginsFollowTheirFlagsAndNeverDropBelowOnePixel)
{
    PlainContainer container (processor.slot (Slot::Volume), "Level");
    editorStandIn.place (container);
    const float m = editorStandIn.metrics.getMarginThickness();
    EXPECT_GT (m, 2.0f);
    EXPECT_FLOAT_EQ (container.getLeftMargin(), m);
    EXPECT_FLOAT_EQ (container.getRightMargin(), m);
    EXPECT_FLOAT_EQ (container.getTopMargin(), 2.0f * m);
    EXPECT_FLOAT_EQ (container.getBottomMargin(), 2.0f * m);

    // At this height the sides are floored at 1 pixel, and the top stays at twice that, 2.
    editorStandIn.metrics.currentHeight = 10.0f; // a tiny editor
    EXPECT_FLOAT_EQ (container.getLeftMargin(), 1.0f);
    EXPECT_FLOAT_EQ (container.getTopMargin(), 2.0f);

    container.setMargins (false, false, false, false);
    EXPECT_FLOAT_EQ (container.getLeftMargin(), 0.0f);
    EXPECT_FLOAT_EQ (container.getRightMargin(), 0.0f);
    EXPECT_FLOAT_EQ (container.getTopMargin(), 0.0f);
    EXPECT_FLOAT_EQ (container.getBottomMargin(), 0.0f);
}

TEST_F (ContainerBase, TitleRowFollowsTheInterfaceFontAndCanBeHidden)
{
    PlainContainer container (processor.slot (Slot::Volume), "Level");
    editorStandIn.place (container).setBounds (0, 0, 90, 120);
    // The title row is 1.2 times the interface font height, and the label font is 0.8 of the row.
    // The label spans the full 90-pixel width.
    const float expected = 1.2f * editorStandIn.metrics.getUIFont().getHeight();
    EXPECT_FLOAT_EQ (container.getTitleHeight(), expected);
    EXPECT_FLOAT_EQ (container.titleHeight, expected);
    EXPECT_EQ (container.titleLabel->getBounds(), juce::Rectangle<int> (0, 0, 90, static_cast<int> (expected)));
    EXPECT_NEAR (container.titleLabel->getFont().getHeight(), 0.8f * expected, 1e-3f);

    // Hiding the title zeroes both the computed and the stored title height. Showing it again
    // restores the stored value.
    container.setTitleShown (false);
    EXPECT_FLOAT_EQ (container.getTitleHeight(), 0.0f);
    EXPECT_FLOAT_EQ (container.titleHeight, 0.0f);
    EXPECT_FALSE (container.titleLabel->isVisible());

    container.setTitleShown (true);
    EXPECT_FLOAT_EQ (container.titleHeight, expected);
    EXPECT_TRUE (container.titleLabel->isVisible());
}

TEST_F (ContainerBase, DimmingAlwaysMarksTheTitle)
{
    PlainContainer container (processor.slot (Slot::Volume), "Level");
    // Dimming marks the title dirty on every call, even when the dimmed state does not change.
    container.setDimmed (true);
    EXPECT_TRUE (container.dimmed);
    EXPECT_TRUE (container.titleDirty);
    container.titleDirty = false;
    container.setDimmed (true);
    EXPECT_TRUE (container.titleDirty);
}

/** Rows of the image that hold any visible pixel in a column. */
std::vector<int> paintedRows (const juce::Image& image, int x)
{
    // Collects the y of each pixel in column x with non-zero alpha, so a horizontal rule shows up
    // as a short run of rows.
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() > 0)
            rows.push_back (y);
    return rows;
}

TEST_F (ContainerBase, TitleRulesSitAtTheMiddleBelowTheTitle)
{
    PlainContainer container (processor.slot (Slot::Volume), "");
    container.titleLabel->setVisible (false);
    container.setBounds (0, 0, 60, 100);
    container.setAccentColour (juce::Colours::red);

    auto image = container.createComponentSnapshot (container.getLocalBounds());
    EXPECT_TRUE (paintedRows (image, 0).empty()); // both flags off: nothing

    container.titleLineFlags = { true, false };
    image = container.createComponentSnapshot (container.getLocalBounds());
    const float t = container.getTitleHeight();
    // The left rule is centred on the area below the title row, at t + (100 - t) / 2. The centre
    // of the painted run must be within a pixel of it.
    const float middle = t + (100.0f - t) * 0.5f;
    const auto rows = paintedRows (image, 0);
    ASSERT_FALSE (rows.empty());
    EXPECT_NEAR (0.5f * static_cast<float> (rows.front() + rows.back()), middle, 1.0f);
    EXPECT_TRUE (paintedRows (image, 59).empty()); // only the left rule

    container.titleLineFlags = { false, true };
    container.setTitleShown (false); // without a title the rules sit at the middle of the whole container
    image = container.createComponentSnapshot (container.getLocalBounds());
    // The right flag paints only the rightmost column, centred at y 50 of the 100-high container.
    const auto right = paintedRows (image, 59);
    ASSERT_FALSE (right.empty());
    EXPECT_NEAR (0.5f * static_cast<float> (right.front() + right.back()), 50.0f, 1.0f);
    EXPECT_TRUE (paintedRows (image, 0).empty());
}
} // namespace
} // namespace kestrun
