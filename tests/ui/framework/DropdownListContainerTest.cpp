/*
 * Tests DropdownListContainer and ComboBoxLookAndFeel against a ControlTestProcessor. It checks
 * how items come either from a bound slot's labels or from the given option names, and how host
 * changes and user picks move between the parameter tree and the combo box. It also covers the
 * arrows, grouped menus, colours, dimming, layout and painting. Bound lists are attached to the
 * processor's parameter tree and refreshed before the label or selected id is read, because those
 * are expected to update on refresh. The processor's undo step count shows whether an action wrote
 * the parameter.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/DropdownListContainer.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Fixture giving each test its own ControlTestProcessor, plus helpers that read back the entries
// the container put into its combo box's popup menu.
class Dropdowns : public ProductMetricsTest
{
protected:
    /** Text and colour of every item with an id, in menu order. */
    static std::vector<std::pair<int, juce::String>> menuItems (juce::ComboBox& box)
    {
        // The walk uses MenuItemIterator over the root menu and keeps only entries with a non-zero
        // id, so JUCE section headers are left out and only selectable items remain.
        std::vector<std::pair<int, juce::String>> found;
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            if (it.getItem().itemID != 0)
                found.emplace_back (it.getItem().itemID, it.getItem().text);
        return found;
    }

    // Same walk as menuItems, collecting each selectable entry's colour so tests can compare the
    // per-item colours the container assigned, in menu order.
    static std::vector<juce::Colour> menuColours (juce::ComboBox& box)
    {
        std::vector<juce::Colour> found;
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
            if (it.getItem().itemID != 0)
                found.push_back (it.getItem().colour);
        return found;
    }

    // Slots taken from this processor bind containers to its parameters, and undoSteps() counts
    // the writes those containers make.
    ControlTestProcessor processor;
};

// Stores every selection an unbound list reports, in call order, so a test can compare the whole
// sequence of index and text pairs.
struct RecordingListDelegate final : DropdownListContainerDelegate
{
    void dropdownItemSelected (DropdownListContainer*, int index, const std::string& text) override { chosen.emplace_back (index, text); }
    std::vector<std::pair<int, std::string>> chosen;
};

TEST_F (Dropdowns, ItemsComeFromTheLabelFunctionOrTheOptions)
{
    // A bound slot's label function takes precedence, so the option list passed here is expected
    // to be ignored; menu ids start at 1, so the item at index i has id i + 1.
    DropdownListContainer bound (processor.slot (Slot::Shape), "Shape", { "ignored" }, {});
    EXPECT_EQ (bound.items, juce::StringArray ({ "Sine", "Triangle", "Saw", "Ramp", "Square", "Random" }));
    const auto items = menuItems (*bound.comboBox);
    ASSERT_EQ (items.size(), 6u);
    EXPECT_EQ (items.front(), std::make_pair (1, juce::String ("Sine")));
    EXPECT_EQ (items.back(), std::make_pair (6, juce::String ("Random")));

    // With no slot the options are used, with a space put before each inner capital: LowPass
    // becomes Low Pass, LFO becomes L F O, Osc1Pitch becomes Osc1 Pitch, and all-lowercase none is
    // left as it is.
    DropdownListContainer options (nullptr, "Type", { "LowPass", "LFO", "Osc1Pitch", "none" }, {});
    EXPECT_EQ (options.items, juce::StringArray ({ "Low Pass", "L F O", "Osc1 Pitch", "none" }));
}

TEST_F (Dropdowns, HostChangesShowWithinOneRefreshWithoutBeingSentBack)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    list.attachToState (processor.getParameterTree());
    // After the first refresh the list shows the parameter's current value, index 1, as the label
    // Triangle and combo id 2.
    list.refresh();
    EXPECT_EQ (list.label->getText(), "Triangle");
    EXPECT_EQ (list.comboBox->getSelectedId(), 2);

    const int before = processor.undoSteps();
    // Value 4 is the fifth label, Square, with id 5. The undo count grows by one for the host's
    // own write, so the refresh must show the value without writing it back.
    processor.setFromHost (Slot::Shape, 4.0f);
    list.refresh();
    EXPECT_EQ (list.label->getText(), "Square");
    EXPECT_EQ (list.comboBox->getSelectedId(), 5);
    EXPECT_EQ (processor.undoSteps(), before + 1); // only the host's own change
}

TEST_F (Dropdowns, PickingWritesTheParameterOnlyWhenItChanges)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    list.attachToState (processor.getParameterTree());
    list.refresh();
    const int before = processor.undoSteps();

    // Re-selecting the shown id fires the combo box's synchronous change callback, but an
    // unchanged value must not be written, so no undo step appears.
    list.comboBox->setSelectedId (2, juce::sendNotificationSync); // the item already chosen
    EXPECT_EQ (processor.undoSteps(), before);

    // Id 6 is index 5, Random: picking it stores 5.0 and adds exactly one undo step.
    list.comboBox->setSelectedId (6, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Shape), 5.0f);
    EXPECT_EQ (processor.undoSteps(), before + 1);
}

TEST_F (Dropdowns, ArrowsWrapAroundAndEachClickIsAnUndoStep)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    list.setBounds (0, 0, 200, 50);
    list.attachToState (processor.getParameterTree());
    // Starting from the last index, 5, the next arrow has to wrap to 0 and the previous arrow back
    // to 5, and each click counts as its own undo step.
    processor.setFromHost (Slot::Shape, 5.0f);
    const int before = processor.undoSteps();

    pressAndRelease (*list.nextButton);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Shape), 0.0f); // after the last comes the first
    EXPECT_EQ (processor.undoSteps(), before + 1);
    pressAndRelease (*list.previousButton);
    EXPECT_FLOAT_EQ (processor.userValue (Slot::Shape), 5.0f); // before the first comes the last
    EXPECT_EQ (processor.undoSteps(), before + 2);
}

TEST_F (Dropdowns, UnboundListsReportToTheirDelegate)
{
    DropdownListContainer tables (nullptr, "", {}, {});
    // Groups are flattened in order into items, while the menu gets one section header per group.
    // Ids keep counting across groups, so Mine, the third item, has id 3.
    tables.setGroupedItems ({ { "Basics", { "Basic", "Saw" } }, { "User", { "Mine" } } });
    EXPECT_EQ (tables.items, juce::StringArray ({ "Basic", "Saw", "Mine" }));
    const auto items = menuItems (*tables.comboBox);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[2], std::make_pair (3, juce::String ("Mine"))); // ids count across the groups
    // Lists every menu entry, headers included, marking section headers with a leading "# " so the
    // group layout can be compared as plain strings.
    const auto layout = [&tables]
    {
        juce::StringArray entries;
        for (juce::PopupMenu::MenuItemIterator it (*tables.comboBox->getRootMenu()); it.next();)
            entries.add ((it.getItem().isSectionHeader ? "# " : "") + it.getItem().text);
        return entries;
    };
    const juce::StringArray grouped { "# Basics", "Basic", "Saw", "# User", "Mine" };
    EXPECT_EQ (layout(), grouped);
    tables.setAccentColour (juce::Colour (0xff977be4)); // recolouring keeps the groups
    EXPECT_EQ (layout(), grouped);

    // Without a delegate the index moves but nothing shows until something marks it pending.
    tables.attachToState (processor.getParameterTree());
    // The unbound list is attached and refreshed like a bound one; selectNext then moves
    // selectedIndex from 0 to 1 while pending stays false.
    tables.refresh();
    tables.selectNext();
    EXPECT_EQ (tables.selectedIndex.load(), 1);
    EXPECT_FALSE (tables.pending);

    RecordingListDelegate delegate;
    tables.listDelegate = &delegate;
    // With the delegate set, the index goes from 1 to 2 (Mine), then wraps from the last item to 0
    // (Basic). The programmatic pick of id 3 then reports index 2 again, each report carrying the
    // item text.
    tables.selectNext();
    tables.selectNext(); // across the group boundary and round
    tables.comboBox->setSelectedId (3, juce::sendNotificationSync);
    const std::vector<std::pair<int, std::string>> expected { { 2, "Mine" }, { 0, "Basic" }, { 2, "Mine" } };
    EXPECT_EQ (delegate.chosen, expected);
    // A reported selection leaves pending set, and the following refresh copies the selected
    // item's text into the label.
    EXPECT_TRUE (tables.pending);
    tables.refresh();
    EXPECT_EQ (tables.label->getText(), "Mine");
}

TEST_F (Dropdowns, ItemColoursAndAccentChanges)
{
    DropdownListContainer plain (processor.slot (Slot::Shape), "Shape", {}, {});
    plain.attachToState (processor.getParameterTree());
    plain.refresh();
    const int before = processor.undoSteps();
    // Changing the accent rebuilds the menu with every item in that colour. The selection is put
    // back as id 2 without counting as a user pick, so the undo count does not move.
    plain.setAccentColour (juce::Colour (0xff54bd61));
    for (const auto& colour : menuColours (*plain.comboBox))
        EXPECT_EQ (colour, juce::Colour (0xff54bd61));
    EXPECT_EQ (plain.comboBox->getSelectedId(), 2); // rebuilt without a user choice
    EXPECT_EQ (processor.undoSteps(), before);

    const std::vector<juce::Colour> own { juce::Colours::red, juce::Colours::green, juce::Colours::blue };
    // Passing item colours marks the list as coloured; such a list keeps its own colours when the
    // accent changes.
    DropdownListContainer coloured (nullptr, "Destination", { "None", "Osc1Pitch", "Volume" }, own);
    EXPECT_TRUE (coloured.colouredItems);
    coloured.setAccentColour (juce::Colour (0xffff6759));
    EXPECT_EQ (menuColours (*coloured.comboBox), own);

    // Only one colour is given for three items, so item 0 takes white and the items past the end
    // of the list take the current accent.
    coloured.setItemColours ({ juce::Colours::white });
    const auto recoloured = menuColours (*coloured.comboBox);
    EXPECT_EQ (recoloured[0], juce::Colours::white);
    EXPECT_EQ (recoloured[2], juce::Colour (0xffff6759)); // missing colours take the accent
}

TEST_F (Dropdowns, DimmingFadesLabelAndArrows)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    // Dimming keeps the accent's colour channels but drops alpha from 0xff to 0x66. It applies
    // that to the label text, both arrows and the look-and-feel accent, and marks the title dirty
    // for a redraw.
    list.setDimmed (true);
    EXPECT_EQ (list.label->findColour (juce::Label::textColourId), juce::Colour (0x6600b8f8));
    EXPECT_EQ (list.nextButton->arrowColour, juce::Colour (0x6600b8f8));
    EXPECT_EQ (list.lookAndFeel.accentColour, juce::Colour (0x6600b8f8));
    EXPECT_TRUE (list.titleDirty);
    // Undimming restores full alpha on the arrows and leaves the stored accent at its full-alpha
    // value.
    list.setDimmed (false);
    EXPECT_EQ (list.previousButton->arrowColour, juce::Colour (0xff00b8f8));
    EXPECT_EQ (list.accentColour, juce::Colour (0xff00b8f8));
}

TEST_F (Dropdowns, LayoutWithAndWithoutArrows)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    editorStandIn.place (list).setBounds (0, 0, 240, 60);
    const float lw = editorStandIn.metrics.getLineThickness();
    const float t = list.titleHeight;
    // The arrow width a is the smallest of 18 line thicknesses, 80% of the height below the title
    // and a quarter of the width. For 240 by 60 the quarter gives 60, so a is at most 48 once a
    // title takes height. The previous arrow is inset by 2 line thicknesses, the next arrow ends
    // at the right edge, and the combo box spans the full width under the title.
    const float a = std::min ({ 18.0f * lw, 0.8f * (60.0f - t), 0.25f * 240.0f });
    EXPECT_EQ (list.previousButton->getBounds(), juce::Rectangle<int> (static_cast<int> (2.0f * lw), static_cast<int> (t), static_cast<int> (a),
                                                                       static_cast<int> (60.0f - t)));
    EXPECT_EQ (list.nextButton->getX(), static_cast<int> (240.0f - a));
    EXPECT_EQ (list.comboBox->getBounds(), juce::Rectangle<int> (0, static_cast<int> (t), 240, static_cast<int> (60.0f - t)));

    // With arrows hidden, the buttons get zero width and the label takes the full width less a
    // 2-line-thickness inset on each side.
    list.arrowsVisible = false;
    list.resized();
    EXPECT_EQ (list.nextButton->getWidth(), 0);
    EXPECT_EQ (list.label->getWidth(), static_cast<int> (240.0f - 4.0f * lw));
}

TEST_F (Dropdowns, PopupLooks)
{
    ComboBoxLookAndFeel look;
    juce::ComboBox box;
    juce::Label label;
    struct Case
    {
        int items;
        int columns;
    };
    // The popup asks for more columns as the count grows: 19 items fit one column, 20 need two, 40
    // need three.
    for (const auto& c : { Case { 19, 1 }, Case { 20, 2 }, Case { 40, 3 } })
    {
        box.clear (juce::dontSendNotification);
        for (int i = 1; i <= c.items; ++i)
            box.addItem (juce::String (i), i);
        EXPECT_EQ (look.getOptionsForComboBoxPopupMenu (box, label).getMinimumNumColumns(), c.columns) << c.items;
    }

    const juce::Colour accent (0xff00b8f8);
    // Item colours all use alpha 0xb2. With the first flag set the accent is brightened by 0.2,
    // with both flags clear it drops in brightness, and a non-null colour pointer replaces the
    // accent.
    EXPECT_EQ (look.getItemColour (false, true, nullptr), accent.withAlpha (static_cast<juce::uint8> (0xb2)));
    EXPECT_EQ (look.getItemColour (true, false, nullptr), accent.brighter (0.2f).withAlpha (static_cast<juce::uint8> (0xb2)));
    EXPECT_EQ (look.getItemColour (false, false, nullptr), juce::Colour (0xb2005c7c)); // half brightness
    const juce::Colour own (0xffff6759);
    EXPECT_EQ (look.getItemColour (false, true, &own), own.withAlpha (static_cast<juce::uint8> (0xb2)));
}

TEST_F (Dropdowns, PaintAtAnySize)
{
    DropdownListContainer list (processor.slot (Slot::Shape), "Shape", {}, {});
    list.attachToState (processor.getParameterTree());
    list.refresh();
    // The sizes include 8 by 8 and 0 by 0, smaller than the title and arrows need, so painting
    // must cope with degenerate layouts.
    paintAtSizes (list, { { 0, 0, 200, 50 }, { 0, 0, 8, 8 }, { 0, 0, 0, 0 }, { 0, 0, 600, 200 } });

    ComboBoxLookAndFeel look;
    juce::Image image (juce::Image::ARGB, 200, 400, true);
    juce::Graphics g (image);
    look.drawPopupMenuBackground (g, 200, 400);
    // The popup drawing methods are called directly on an image-backed Graphics, outside any open
    // menu.
    look.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, true, true, false, false, "Item", {}, nullptr, nullptr);
    look.drawPopupMenuSectionHeader (g, { 0, 30, 200, 30 }, "Basics");

    // The arrow button is drawn wide, narrower than its height, and square.
    CustomArrowButton arrow ("next", 0.0f, juce::Colours::white);
    paintAtSizes (arrow, { { 0, 0, 30, 20 }, { 0, 0, 6, 20 }, { 0, 0, 10, 10 } });
}
} // namespace
} // namespace kestrun
