/*
 * Tests the switch-style containers built on the UI container base: on/off toggles, per-bit
 * toggles laid out in a grid, groups of toggles, and radio button columns. Each test builds a
 * container on a slot of a test processor and attaches it to the processor's parameter tree. It
 * then drives the container from the host side with setFromHost followed by refresh, or from the
 * user side with simulated presses. Finally it reads back the toggle states, the stored user value
 * and the undo step count. Layout tests place containers in editorStandIn, so margins and line
 * thickness come from its metrics.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/OnOffContainer.h"
#include "ui/framework/RadioContainer.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Each test gets its own processor, so parameter values and undo history do not carry over from
// one test to the next.
class SwitchContainers : public ProductMetricsTest
{
protected:
    ControlTestProcessor processor;
};

TEST_F (SwitchContainers, HostChangesShowOnTheNextRefreshOnly)
{
    OnOffContainer poly (processor.slot (Slot::Poly), "Poly", {});
    poly.attachToState (processor.getParameterTree());
    poly.refresh();
    EXPECT_TRUE (poly.button->getToggleState()); // default on

    // Host writes are only recorded. The button keeps its old state until refresh reads the value,
    // and refresh then sees only the last of the three writes.
    processor.setFromHost (Slot::Poly, 0.0f);
    processor.setFromHost (Slot::Poly, 1.0f);
    processor.setFromHost (Slot::Poly, 0.0f);
    EXPECT_TRUE (poly.button->getToggleState()); // not at once
    poly.refresh();
    EXPECT_FALSE (poly.button->getToggleState()); // the last of several changes
}

TEST_F (SwitchContainers, AClickIsOneUndoStep)
{
    OnOffContainer poly (processor.slot (Slot::Poly), "Poly", {});
    poly.setBounds (0, 0, 60, 60);
    poly.attachToState (processor.getParameterTree());
    const int before = processor.undoSteps();

    // Each press and release toggles the value inside exactly one undo transaction, so two clicks
    // raise the count by two.
    pressAndRelease (*poly.button);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Poly), 0.0f);
    EXPECT_EQ (processor.undoSteps(), before + 1);
    pressAndRelease (*poly.button);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Poly), 1.0f);
    EXPECT_EQ (processor.undoSteps(), before + 2);

    // Undo reverts only the second click, taking the value from 1 back to 0. The toggle shows this
    // only after refresh.
    processor.getUndoManager().undo();
    poly.refresh();
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Poly), 0.0f);
    EXPECT_FALSE (poly.button->getToggleState());
}

TEST_F (SwitchContainers, UnboundSwitchIgnoresClicks)
{
    // With a null parameter, a click changes neither the visible toggle nor isOn, and attaching to
    // the tree must still succeed.
    OnOffContainer orphan (nullptr, "Orphan", {});
    orphan.attachToState (processor.getParameterTree());
    pressAndRelease (*orphan.button);
    EXPECT_FALSE (orphan.button->getToggleState());
    EXPECT_FALSE (orphan.isOn);
}

TEST_F (SwitchContainers, StateTexts)
{
    struct Case
    {
        std::vector<std::string> texts;
        const char* on;
        const char* off;
    };
    // The length of the text list picks the state texts. No texts gives the ON/OFF defaults, one
    // text serves both states, two are on then off, and three or more fall back to the defaults.
    const Case cases[] = {
        { {}, "ON", "OFF" },
        { { "No Triplets" }, "No Triplets", "No Triplets" },
        { { "Snap ON", "Snap OFF" }, "Snap ON", "Snap OFF" },
        { { "a", "b", "c" }, "ON", "OFF" },
    };
    for (const auto& c : cases)
    {
        OnOffContainer container (processor.slot (Slot::Poly), "", c.texts);
        EXPECT_EQ (container.lookAndFeel.onText, c.on);
        EXPECT_EQ (container.lookAndFeel.offText, c.off);
    }
}

TEST_F (SwitchContainers, BitSwitchesOwnOneBitEach)
{
    BitFlagsGroupContainer group (processor.slot (Slot::StageState), "State", { "Osc1", "Osc2", "Osc3", "Noise" });
    group.setBounds (0, 0, 100, 100);
    ASSERT_EQ (group.items.size(), 4u);
    const char* labels[] = { "Osc1", "Osc2", "Osc3", "Noise" };
    for (size_t i = 0; i < 4; ++i)
    {
        auto* bit = dynamic_cast<BitFlagsContainer*> (group.items[i].get());
        ASSERT_NE (bit, nullptr);
        // Item i owns the mask 1 << i, so the four labels get masks 1, 2, 4 and 8. Each item shows
        // its label in both states, with no title and no left margin.
        EXPECT_EQ (bit->mask, 1 << i);
        EXPECT_EQ (bit->lookAndFeel.onText, labels[i]);
        EXPECT_EQ (bit->lookAndFeel.offText, labels[i]);
        EXPECT_FALSE (bit->titleVisible);
        EXPECT_FLOAT_EQ (bit->getLeftMargin(), 0.0f);
    }

    // 5 is binary 0101, so items 0 and 2 light and item 1 stays dark.
    group.attachToState (processor.getParameterTree()); // default 5: bits 0 and 2
    group.refresh();
    auto& bit4 = dynamic_cast<BitFlagsContainer&> (*group.items[2]);
    EXPECT_TRUE (dynamic_cast<BitFlagsContainer&> (*group.items[0]).button->getToggleState());
    EXPECT_FALSE (dynamic_cast<BitFlagsContainer&> (*group.items[1]).button->getToggleState());
    EXPECT_TRUE (bit4.button->getToggleState());

    // Clicking item 2 clears only its own bit: 5 & ~4 = 1. Clicking it again sets the bit back: 1
    // | 4 = 5.
    pressAndRelease (*bit4.button);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::StageState), 1.0f); // only bit 2 cleared
    group.refresh();
    EXPECT_FALSE (bit4.button->getToggleState());
    pressAndRelease (*bit4.button);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::StageState), 5.0f);

    // 10 is binary 1010, so after refresh exactly items 1 and 3 light.
    processor.setFromHost (Slot::StageState, 10.0f);
    group.refresh();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (dynamic_cast<BitFlagsContainer&> (*group.items[i]).button->getToggleState(), ((10 >> i) & 1) != 0) << i;
}

TEST_F (SwitchContainers, GridPlacesItemsInRows)
{
    BitFlagsGroupContainer group (processor.slot (Slot::StageState), "", { "A", "B", "C", "D" });
    group.setMargins (false, false, false, false);
    group.setTitleShown (false);

    // Three shown items in two columns: the third spans the second row.
    group.visibleCount = 3;
    // Two columns on 200 pixels make cells 100 wide with u/2 of margin on each side. The first
    // item is therefore 100 - u wide, and the second starts at 100 + u/2. The third item takes the
    // whole second row, 200 - u wide.
    editorStandIn.place (group).setBounds (0, 0, 200, 100);
    group.resized();
    const float u = editorStandIn.metrics.getMarginThickness();
    const auto& third = *group.items[2];
    EXPECT_EQ (third.getX(), static_cast<int> (u / 2.0f));
    EXPECT_EQ (third.getWidth(), static_cast<int> (200.0f - u));
    EXPECT_EQ (group.items[0]->getWidth(), static_cast<int> (100.0f - u));
    EXPECT_EQ (group.items[1]->getX(), static_cast<int> (100.0f + u / 2.0f));
    EXPECT_FALSE (group.items[3]->isVisible());

    // Two shown items: one row, the others hidden.
    group.visibleCount = 2;
    // Two shown items fill one row, so both share a y and each is the full 100 high less u.
    group.resized();
    EXPECT_EQ (group.items[0]->getY(), group.items[1]->getY());
    EXPECT_EQ (group.items[0]->getHeight(), static_cast<int> (100.0f - u));
    EXPECT_TRUE (group.items[1]->isVisible());
    EXPECT_FALSE (group.items[2]->isVisible());

    // One per row: a column of four.
    group.visibleCount = 0;
    // visibleCount 0 shows all four items. With one column each row is 100 / 4 = 25 high, so item
    // i starts at 25 * i + u/2.
    group.maxColumns = 1;
    group.resized();
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (group.items[i]->getY(), static_cast<int> (25.0f * static_cast<float> (i) + u / 2.0f));
        EXPECT_EQ (group.items[i]->getWidth(), static_cast<int> (200.0f - u));
    }
}

TEST_F (SwitchContainers, GroupForwardsColourAndDimming)
{
    // Only the first item receives a text. The second falls back to the default ON.
    OnOffGroupContainer group ({ processor.slot (Slot::Poly), processor.slot (Slot::StageState) }, "Group", { "Poly" });
    ASSERT_EQ (group.items.size(), 2u);
    auto& first = dynamic_cast<OnOffContainer&> (*group.items[0]);
    auto& second = dynamic_cast<OnOffContainer&> (*group.items[1]);
    EXPECT_EQ (first.lookAndFeel.onText, "Poly");
    EXPECT_EQ (second.lookAndFeel.onText, "ON");

    // Colour and dimming set on the group reach each item's look and feel, and the group's own
    // title is marked dirty.
    group.setAccentColour (juce::Colour (0xffff6759));
    group.setDimmed (true);
    EXPECT_EQ (second.lookAndFeel.accentColour, juce::Colour (0xffff6759));
    EXPECT_TRUE (second.lookAndFeel.dimmed);
    EXPECT_TRUE (group.titleDirty);
}

TEST_F (SwitchContainers, RadioButtonsFromOptionsOrTheParameterLabels)
{
    // With no options the buttons take the parameter's six labels. Options, when given, replace
    // the labels and set the button count.
    RadioContainer fromLabels (processor.slot (Slot::Shape), "Mode", {});
    ASSERT_EQ (fromLabels.buttons.size(), 6u);
    EXPECT_EQ (fromLabels.buttons[0]->getButtonText(), "Sine");
    EXPECT_EQ (fromLabels.buttons[5]->getButtonText(), "Random");

    RadioContainer fromOptions (processor.slot (Slot::Shape), "Shape", { "sin", "tri", "saw" });
    ASSERT_EQ (fromOptions.buttons.size(), 3u);
    EXPECT_EQ (fromOptions.buttons[2]->getButtonText(), "saw");

    // A slot with neither labels nor options yields no buttons, and painting that empty container
    // must still work.
    RadioContainer none (processor.slot (Slot::Volume), "Empty", {});
    EXPECT_TRUE (none.buttons.empty());
    paintAtSizes (none, { { 0, 0, 50, 50 } });
}

TEST_F (SwitchContainers, RadioFollowsTheHostAndWritesClicks)
{
    RadioContainer radio (processor.slot (Slot::Shape), "Mode", {});
    radio.setBounds (0, 0, 80, 200);
    radio.attachToState (processor.getParameterTree());
    radio.refresh();
    EXPECT_TRUE (radio.buttons[1]->getToggleState()); // default 1

    // As with the switches, the host value 3 shows only after refresh, which moves the light from
    // button 1 to button 3.
    processor.setFromHost (Slot::Shape, 3.0f);
    EXPECT_TRUE (radio.buttons[1]->getToggleState());
    radio.refresh();
    EXPECT_TRUE (radio.buttons[3]->getToggleState());
    EXPECT_FALSE (radio.buttons[1]->getToggleState());

    const int before = processor.undoSteps();
    // The click writes the button's index as the value inside a single undo transaction.
    clickHovered (*radio.buttons[4]);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Shape), 4.0f); // the button switched off sent nothing
    EXPECT_EQ (processor.undoSteps(), before + 1);

    // The lit button again: the same value, a new (empty) undo transaction, nothing visible.
    clickHovered (*radio.buttons[4]);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Shape), 4.0f);
    EXPECT_TRUE (radio.buttons[4]->getToggleState());
}

TEST_F (SwitchContainers, RadioIndexIsTruncatedAndOutOfRangeKeepsTheLight)
{
    RadioContainer radio (processor.slot (Slot::Shape), "Mode", {});
    // parameterChanged is called directly, and the value 2.7 is truncated to index 2.
    radio.parameterChanged ("LfoShape", 2.7f);
    radio.refresh();
    EXPECT_TRUE (radio.buttons[2]->getToggleState());

    // 9.0 lies past the six buttons, so the previous index stays and button 2 keeps the light.
    radio.parameterChanged ("LfoShape", 9.0f);
    radio.refresh();
    EXPECT_TRUE (radio.buttons[2]->getToggleState());

    RadioContainer scale (processor.slot (Slot::Amount), "", { "Chrom", "Major", "Minor" });
    // With normalised set, 0.5 over three options selects the middle index 1. selectedIndex holds
    // it even before any refresh.
    scale.normalised = true;
    scale.parameterChanged ("Amount", 0.5f);
    EXPECT_EQ (scale.selectedIndex.load(), 1);
}

TEST_F (SwitchContainers, RadioColumnLayout)
{
    RadioContainer radio (processor.slot (Slot::Shape), "", { "a", "b", "c" });
    radio.setMargins (false, false, false, false);
    radio.setTitleShown (false);
    editorStandIn.place (radio).setBounds (0, 0, 100, 62);
    const float gap = editorStandIn.metrics.getHalfLineThickness();
    // Three buttons share the 62-pixel height with two half-line gaps between them. Each button is
    // therefore (62 - 2 * gap) / 3 high, and button i starts at i * (h + gap).
    const float h = (62.0f - 2.0f * gap) / 3.0f;
    for (size_t i = 0; i < 3; ++i)
    {
        const auto fi = static_cast<float> (i);
        EXPECT_EQ (radio.buttons[i]->getBounds(), juce::Rectangle<int> (0, static_cast<int> (fi * h + fi * gap), 100, static_cast<int> (h)));
    }

    // With compactWidth the buttons become 62 wide, the container's height, and are centred at
    // (100 - 62) / 2 = 19.
    radio.compactWidth = true;
    radio.resized();
    EXPECT_EQ (radio.buttons[0]->getWidth(), 62);
    EXPECT_EQ (radio.buttons[0]->getX(), 19);
}

TEST_F (SwitchContainers, PaintAtAnySize)
{
    OnOffContainer poly (processor.slot (Slot::Poly), "Poly", {});
    BitFlagsGroupContainer bits (processor.slot (Slot::StageState), "State", { "Osc1", "Osc2", "Osc3", "Noise" });
    RadioContainer radio (processor.slot (Slot::Shape), "Shape", { "sin", "tri", "saw", "isaw", "sqr", "rand" });
    radio.lookAndFeel.iconMode = true;
    OnOffGroupContainer group ({ processor.slot (Slot::Poly), processor.slot (Slot::StageState), processor.slot (Slot::Shape) }, "Group", {});
    // Each kind of container is attached, refreshed, dimmed and then painted at a tall, a tiny, an
    // empty and a wide size. The test passes if none of these paints fails.
    for (UIContainer* c : std::initializer_list<UIContainer*> { &poly, &bits, &radio, &group })
    {
        c->attachToState (processor.getParameterTree());
        c->refresh();
        c->setDimmed (true);
        paintAtSizes (*c, { { 0, 0, 80, 160 }, { 0, 0, 3, 3 }, { 0, 0, 0, 0 }, { 0, 0, 400, 20 } });
    }
}
} // namespace
} // namespace kestrun
