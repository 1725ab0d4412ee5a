#include "ControlTestProcessor.h"
#include "PresetTestLibrary.h"

#include "ui/framework/BrowserListBoxModel.h"
#include "ui/framework/CategoriesSelector.h"
#include "ui/framework/PresetDialogs.h"
#include "ui/framework/PresetPackInfoView.h"
#include "ui/framework/ProductInfo.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Records every call the model makes to its delegate, in call order, so tests can check the count,
// the order and the arguments of selections and favourite toggles.
struct RecordingModelDelegate final : public BrowserListBoxModelDelegate
{
    void rowSelected (BrowserListBoxModel* m, PresetObject* item, int row) override
    {
        // Holds only because SetUp stores the fixture's model here, so a selection reported by any
        // other model fails the test.
        EXPECT_EQ (m, model);
        selections.push_back ({ item, row });
    }
    void favouriteToggled (Preset* preset) override { toggled.push_back (preset); }

    BrowserListBoxModel* model = nullptr;
    // Each selection is kept as the reported entry paired with its row number.
    std::vector<std::pair<PresetObject*, int>> selections;
    std::vector<Preset*> toggled;
};

class BrowserLists : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        // Delegate and model point at each other before the list is given the model, so any row
        // work the list starts from then on already reports to a delegate that can check the model
        // pointer.
        delegate.model = &model;
        model.delegate = &delegate;
        list.setModel (&model);
        // The list sits inside the metrics host so its rows lay out with the product's metrics.
        // The 300 by 200 bounds with 20-pixel rows leave room for every entry the tests show.
        editorStandIn.place (list).setBounds (0, 0, 300, 200);
        list.setRowHeight (20);
    }

    void TearDown() override
    {
        // Detaches the model before the base tear-down, so the list keeps no model pointer once
        // the test body has run.
        list.setModel (nullptr);
        ProductMetricsTest::TearDown();
    }

    // setItems replaces the entries. updateContent then makes the list read the row count again
    // and rebind its visible row components to the new entries.
    void show (std::vector<PresetObject*> entries)
    {
        model.setItems (std::move (entries));
        list.updateContent();
    }

    // Returns the live component the list made for a row, cast to the model's row type. A missing
    // or foreign component records a failure carrying the row number, so callers ask only for rows
    // the list shows.
    BrowserListBoxItem& rowComponent (int row)
    {
        auto* item = dynamic_cast<BrowserListBoxItem*> (list.getComponentForRowNumber (row));
        EXPECT_NE (item, nullptr) << row;
        return *item;
    }

    // Owns the presets and folders listed in the tests; the all, user, favourites and pack folders
    // are used without any setup of their own.
    PresetTestLibrary library;
    RecordingModelDelegate delegate;
    BrowserListBoxModel model;
    juce::ListBox list;
};

// indexOf searches the rows in order. On an empty model every entry gives -1. With p listed at
// rows 0 and 2, the first match, row 0, is returned, and an entry not listed at all still gives
// -1.
TEST_F (BrowserLists, RowsAndLookUp)
{
    EXPECT_EQ (model.getNumRows(), 0);
    EXPECT_EQ (model.indexOf (library.all), -1);

    auto* p = library.addPreset ("BASS", PresetKind::Factory, library.pack);
    auto* q = library.addPreset ("LEAD", PresetKind::Factory, library.pack);
    show ({ p, q, p });
    EXPECT_EQ (model.getNumRows(), 3);
    EXPECT_EQ (model.indexOf (q), 1);
    EXPECT_EQ (model.indexOf (p), 0) << "a preset listed twice is found at its first row";
    EXPECT_EQ (model.indexOf (library.user), -1);
}

// Paints single rows into a 50 by 20 image. The centre pixel shows the row fill, which differs
// between even and odd rows and changes when the row is selected. The corner pixel shows the
// margin left round each row.
TEST_F (BrowserLists, RowBackgroundsAlternateAndShowTheSelection)
{
    show ({ library.all, library.user, library.favourites });
    const auto rowPixel = [this] (int row, bool selected)
    {
        // The image starts cleared, so an alpha of 0 means the painter drew nothing at that pixel.
        juce::Image image (juce::Image::ARGB, 50, 20, true);
        juce::Graphics g (image);
        model.paintListBoxItem (row, g, 50, 20, selected);
        return std::make_pair (image.getPixelAt (25, 10), image.getPixelAt (0, 0));
    };

    EXPECT_EQ (rowPixel (0, false).first, juce::Colour (0xff252525));
    EXPECT_EQ (rowPixel (1, false).first, juce::Colour (0xff2d2d2d));
    EXPECT_EQ (rowPixel (1, true).first, juce::Colour (0xff00b8f8));
    EXPECT_EQ (rowPixel (0, false).second.getAlpha(), 0) << "a one-pixel gap round every row";
    // Rows 3 and -1 lie outside the three entries, so nothing is drawn there, not even with the
    // selected flag set.
    EXPECT_EQ (rowPixel (3, false).first.getAlpha(), 0) << "rows beyond the list paint nothing";
    EXPECT_EQ (rowPixel (-1, true).first.getAlpha(), 0);
}

// The star on a preset row flips the preset's favourite flag and adds FAVOURITES to its directory
// names or takes it out again. Each flip is reported to the delegate, and the row is never
// selected.
TEST_F (BrowserLists, StarTogglesTheFavouriteWithoutSelecting)
{
    auto* p = library.addPreset ("BASS", PresetKind::Factory, library.pack);
    show ({ p });
    auto& row = rowComponent (0);
    EXPECT_TRUE (row.button->isEnabled());
    EXPECT_FALSE (row.button->getToggleState());

    pressAndRelease (*row.button);
    EXPECT_TRUE (p->favourite);
    EXPECT_NE (std::find (p->directoryNames.begin(), p->directoryNames.end(), "FAVOURITES"), p->directoryNames.end());
    pressAndRelease (*row.button);
    EXPECT_FALSE (p->favourite);
    EXPECT_EQ (std::find (p->directoryNames.begin(), p->directoryNames.end(), "FAVOURITES"), p->directoryNames.end());

    // Two presses give two reports of the same preset, with no selection and no selected row in
    // the list.
    EXPECT_EQ (delegate.toggled, (std::vector<Preset*> { p, p }));
    EXPECT_TRUE (delegate.selections.empty());
    EXPECT_EQ (list.getSelectedRow(), -1);

    // A favourite set elsewhere shows when the row is bound again.
    p->setFavourite (true);
    // Passing the existing component rebinds it, so the star reads the favourite flag again
    // instead of keeping the state the button had.
    model.refreshComponentForRow (0, false, &row);
    EXPECT_TRUE (row.button->getToggleState());
}

// On folder entries the star is disabled and ignores the mouse. The row component ignores clicks
// itself but lets its children take them, so a click anywhere on a folder row reaches the list and
// selects the row.
TEST_F (BrowserLists, FolderIconsTakeNoClicks)
{
    show ({ library.all, library.user, library.favourites, library.pack });
    for (int r = 0; r < 4; ++r)
    {
        auto& row = rowComponent (r);
        EXPECT_FALSE (row.button->isEnabled()) << r;
        bool selfClicks = true, childClicks = true;
        row.button->getInterceptsMouseClicks (selfClicks, childClicks);
        EXPECT_FALSE (selfClicks) << r;
        row.getInterceptsMouseClicks (selfClicks, childClicks);
        EXPECT_FALSE (selfClicks) << "clicks beside the icon reach the list's row";
        EXPECT_TRUE (childClicks);
    }
}

// Selecting row 2 and then row 1 gives two reports. Selecting row 1 again and deselecting all give
// no further reports, so the delegate only hears when a different entry becomes selected.
TEST_F (BrowserLists, SelectionIsReportedWithTheEntry)
{
    show ({ library.all, library.user, library.pack });
    list.selectRow (2);
    list.selectRow (1);
    list.selectRow (1);
    list.deselectAllRows();
    ASSERT_EQ (delegate.selections.size(), 2u);
    // The folder pointer is cast to PresetObject so that it compares with the base-type pointer
    // the delegate stored.
    EXPECT_EQ (delegate.selections[0], std::make_pair (static_cast<PresetObject*> (library.pack), 2));
    EXPECT_EQ (delegate.selections[1], std::make_pair (static_cast<PresetObject*> (library.user), 1));
}

// Covers every kind of entry, a name too long for its row and a favourite star, at row heights
// from 1 to 60 pixels. The snapshots only have to finish without asserting.
TEST_F (BrowserLists, RowsPaintEveryKindOfEntry)
{
    auto* p = library.addPreset ("A PRESET WITH A NAME FAR TOO LONG FOR ITS ROW", PresetKind::User, library.user);
    p->setFavourite (true);
    auto* q = library.addPreset ("PLAIN", PresetKind::Factory, library.pack);
    show ({ library.all, library.user, library.favourites, library.pack, p, q });
    for (const int height : { 1, 3, 20, 60 })
    {
        list.setRowHeight (height);
        (void) list.createComponentSnapshot (list.getLocalBounds());
    }

    // Rows past the end are empty; binding them clears their entry.
    auto& row = rowComponent (0);
    // Row 99 is past the six entries. Rebinding to it clears the entry of both the row and its
    // star, and the emptied row must still paint.
    model.refreshComponentForRow (99, false, &row);
    EXPECT_EQ (row.item, nullptr);
    EXPECT_EQ (row.button->item, nullptr);
    paintAtSizes (row, { { 0, 0, 200, 20 } });
}

//==============================================================================
struct RecordingCategoriesDelegate final : public CategoriesSelectorDelegate
{
    // Keeps a copy of each report, so earlier reports do not change as the selector's selection
    // grows.
    void categoriesChanged (std::vector<juce::String> selected) override { reports.push_back (std::move (selected)); }
    std::vector<std::vector<juce::String>> reports;
};

// The ten categories, in the order the selector creates its buttons. The buttons show the names in
// upper case, for example ARPEGGIATOR.
const std::vector<juce::String> productCategories { "Arpeggiator", "Bass", "Drum", "Experimental", "Fxs",
                                                     "Keys", "Lead", "Mpe", "Pads", "Sequence" };

// Finds a selector button by the upper-case text it shows. If no button matches, a failure is
// recorded and the first button is returned so the test can go on.
juce::ToggleButton& buttonNamed (CategoriesSelector& selector, const juce::String& text)
{
    for (auto& b : selector.buttons)
        if (b->getButtonText() == text)
            return *b;
    ADD_FAILURE() << text;
    return *selector.buttons.front();
}

// Each click toggles one category and reports the whole lower-case selection in click order. PADS,
// BASS and LEAD build up pads, bass, lead. A second click on PADS takes pads off the front and
// leaves bass, lead. Four clicks give four reports.
TEST (Categories, ClicksKeepLowerCaseNamesInSelectionOrder)
{
    CategoriesSelector selector;
    RecordingCategoriesDelegate delegate;
    selector.delegate = &delegate;
    selector.addCategories (productCategories);
    ASSERT_EQ (selector.buttons.size(), productCategories.size());
    EXPECT_EQ (selector.buttons[0]->getButtonText(), "ARPEGGIATOR");

    pressAndRelease (buttonNamed (selector, "PADS"));
    pressAndRelease (buttonNamed (selector, "BASS"));
    pressAndRelease (buttonNamed (selector, "LEAD"));
    pressAndRelease (buttonNamed (selector, "PADS"));
    EXPECT_EQ (selector.selected, (std::vector<juce::String> { "bass", "lead" }));
    ASSERT_EQ (delegate.reports.size(), 4u);
    EXPECT_EQ (delegate.reports[0], (std::vector<juce::String> { "pads" }));
    EXPECT_EQ (delegate.reports[2], (std::vector<juce::String> { "pads", "bass", "lead" }));
    EXPECT_EQ (delegate.reports[3], selector.selected);
}

TEST (Categories, SetSelectionMatchesLowerCaseOnly)
{
    CategoriesSelector selector;
    RecordingCategoriesDelegate delegate;
    selector.delegate = &delegate;
    selector.addCategories (productCategories);

    // The list is stored exactly as given. Only buttons whose lower-case name is in it light up,
    // so Bass and unknown are kept but light nothing. A selection set by code sends no report.
    selector.setSelectedCategories ({ "lead", "Bass", "unknown" });
    EXPECT_TRUE (buttonNamed (selector, "LEAD").getToggleState());
    EXPECT_FALSE (buttonNamed (selector, "BASS").getToggleState());
    EXPECT_EQ (selector.selected, (std::vector<juce::String> { "lead", "Bass", "unknown" }));
    EXPECT_TRUE (delegate.reports.empty());

    // Without a delegate a click changes only the selector's own selection.
    CategoriesSelector own;
    // This selector never gets a delegate, so the click can only update its own selected list.
    own.addCategories (productCategories);
    pressAndRelease (buttonNamed (own, "KEYS"));
    EXPECT_EQ (own.selected, (std::vector<juce::String> { "keys" }));
}

// In single-row mode all ten buttons share one row. The row starts at x 0 and ends at the given
// width, both at 300 and at 1000.
TEST (Categories, SingleRowWidthsFollowTheTextLength)
{
    CategoriesSelector selector;
    selector.singleRow = true;
    selector.addCategories (productCategories);
    for (const float width : { 300.0f, 1000.0f })
    {
        EXPECT_EQ (selector.layoutRows (width), 1);
        ASSERT_EQ (selector.rows.size(), 1u);
        const auto& row = selector.rows[0];
        // Widths follow the letter count plus one. MPE weighs 3 + 1 = 4 and ARPEGGIATOR weighs 11
        // + 1 = 12, which gives the factor of three at both widths.
        EXPECT_NEAR (row[7].width * 3.0f, row[0].width, 1e-3f) << "MPE is a third of ARPEGGIATOR";
        EXPECT_NEAR (row.back().x + row.back().width, width, 1e-2f);
        EXPECT_FLOAT_EQ (row[0].x, 0.0f);
    }
}

TEST (Categories, WrappingRowsAreCentred)
{
    CategoriesSelector selector;
    // With no categories there is nothing to lay out, so layoutRows returns zero rows.
    EXPECT_EQ (selector.layoutRows (100.0f), 0);
    selector.addCategories (productCategories);

    const float width = 200.0f;
    // At 200 pixels the ten buttons need more than one row. Each row is centred, so its left and
    // right margins match, and no row fills the whole width.
    const int rows = selector.layoutRows (width);
    EXPECT_GT (rows, 1);
    EXPECT_EQ (static_cast<int> (selector.rows.size()), rows);
    for (const auto& row : selector.rows)
    {
        ASSERT_FALSE (row.empty());
        const float left = row.front().x;
        const float right = width - (row.back().x + row.back().width);
        EXPECT_NEAR (left, right, 1e-3f);
        float used = 0.0f;
        for (const auto& cell : row)
            used += cell.width;
        EXPECT_LT (used, width);
    }

    // Buttons are placed from the rows: one row's height each.
    selector.setBounds (0, 0, 200, 30 * rows);
    EXPECT_EQ (selector.rows[1][0].button->getY(), 30);
    EXPECT_EQ (selector.rows[1][0].button->getHeight(), 30);
}

TEST (Categories, WrappingEdgeCases)
{
    // Weight 9 each (8 letters + 1): a button takes 9 / 25.5 of the width, so the third one wraps.
    CategoriesSelector selector;
    selector.addCategories ({ "ABCDEFGH", "ABCDEFGH", "ABCDEFGH" });
    // One button is 100 * 9 / 25.5, about 35.3 pixels wide. Two buttons use about 70.6, and a
    // third would reach about 105.9, past 100, so it starts row 1.
    EXPECT_EQ (selector.layoutRows (100.0f), 2);
    EXPECT_EQ (selector.rows[0].size(), 2u);
    EXPECT_EQ (selector.rows[1].size(), 1u);
    EXPECT_NEAR (selector.rows[0][0].width, 900.0f / 25.5f, 1e-3f);

    // A single button wider than the width sits alone in row 1 after an empty row 0.
    CategoriesSelector wide;
    wide.addCategories ({ "A CATEGORY NAME FAR TOO LONG FOR ITS ROW" });
    // An empty first row still counts, so one button gives two rows. The lone button is centred
    // even though it is wider than 10, which makes its x negative.
    EXPECT_EQ (wide.layoutRows (10.0f), 2);
    EXPECT_TRUE (wide.rows[0].empty());
    ASSERT_EQ (wide.rows[1].size(), 1u);
    EXPECT_NEAR (wide.rows[1][0].x, (10.0f - wide.rows[1][0].width) / 2.0f, 1e-3f);
    // Painting at 10 by 20 and at zero size must cope with a button wider than the selector.
    paintAtSizes (wide, { { 0, 0, 10, 20 }, { 0, 0, 0, 0 } });
}

//==============================================================================
TEST (PackPanel, ShowsTheFolderInformation)
{
    // showDirectory copies a folder's pack name, description, picture and link into the panel and
    // counts the folder's presets, with "preset" for one and "presets" for more.
    PresetTestLibrary library;
    PresetPackInfoView panel;
    panel.setBounds (0, 0, 400, 500);

    library.pack->packInfo.packName = "Basics";
    library.pack->packInfo.packDescription = "Plain sounds.";
    library.pack->packInfo.webLink = juce::URL ("https://tarven.example/basics");
    library.pack->image = juce::Image (juce::Image::RGB, 8, 8, true);
    library.addPreset ("ONE", PresetKind::Factory, library.pack);

    panel.showDirectory (library.pack);
    EXPECT_EQ (panel.nameLabel->getText(), "Basics");
    EXPECT_EQ (panel.descriptionLabel->getText(), "Plain sounds.");
    EXPECT_EQ (panel.countLabel->getText(), "1 preset");
    EXPECT_TRUE (panel.image->isVisible());
    EXPECT_TRUE (panel.webLinkButton->isVisible());
    // The panel points at the folder's own packInfo rather than keeping a copy of it.
    EXPECT_EQ (panel.info, &library.pack->packInfo);

    library.addPreset ("TWO", PresetKind::Factory, library.pack);
    // The count is read again on each showDirectory call, so the preset added in between makes it
    // 2.
    panel.showDirectory (library.pack);
    EXPECT_EQ (panel.countLabel->getText(), "2 presets");

    // A folder without presets, picture or link: empty count, hidden picture and button; the old link stays stored.
    panel.showDirectory (library.favourites);
    EXPECT_EQ (panel.countLabel->getText(), "");
    EXPECT_FALSE (panel.image->isVisible());
    EXPECT_FALSE (panel.webLinkButton->isVisible());
    EXPECT_EQ (panel.webUrl.toString (false), "https://tarven.example/basics");
    EXPECT_EQ (panel.nameLabel->getText(), "");

    // Painting at zero, tiny and full size happens after the empty folder, so hidden parts and
    // empty labels get drawn too.
    paintAtSizes (panel, { { 0, 0, 0, 0 }, { 0, 0, 30, 10 }, { 0, 0, 400, 500 } });
}

TEST (PackPanel, LayoutFollowsTheWidth)
{
    PresetPackInfoView panel;
    panel.setBounds (0, 0, 400, 500);
    // m = 20, inner width 360, picture 122.4 square.
    EXPECT_EQ (panel.image->getBounds(), juce::Rectangle<int> (24, 24, 112, 112));
    EXPECT_EQ (panel.nameLabel->getBounds(), juce::Rectangle<int> (142, 20, 237, 122));
    // The name label starts at 142, just past the 20-pixel margin plus the 122.4 picture area. It
    // is as tall as that area, and the count label ends at its bottom edge, 20 + 122 = 142.
    EXPECT_EQ (panel.countLabel->getBounds().getBottom(), 142);
    EXPECT_FLOAT_EQ (panel.nameLabel->getFont().getHeight(), 45.0f);
    EXPECT_FLOAT_EQ (panel.countLabel->getFont().getHeight(), 30.0f);
}

TEST (PackPanel, OnlyWebAddressesAreOpened)
{
    // openWebLink returns false for each of these: file, javascript and ftp schemes, an empty URL
    // and a bare path.
    for (const auto* link : { "file:///etc/passwd", "javascript:alert(1)", "ftp://tarven.example/x", "", "/home/user/file" })
        EXPECT_FALSE (openWebLink (juce::URL (link))) << link;
}

//==============================================================================
void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    // Each edge is compared on its own with a tolerance, because the dialog boxes are laid out in
    // floats.
    EXPECT_NEAR (actual.getX(), expected.getX(), 1e-3f);
    EXPECT_NEAR (actual.getY(), expected.getY(), 1e-3f);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1e-3f);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1e-3f);
}

// One recorder implements both dialog delegate interfaces, so the same object can be handed to
// either dialog.
struct RecordingDialogDelegate final : public ConfirmDialogDelegate,
                                       public SaveAsDialogDelegate
{
    void confirmed (int kind) override { confirmations.push_back (kind); }
    void saveAs (juce::String name, std::vector<juce::String> categories) override { saves.push_back ({ name, categories }); }

    std::vector<int> confirmations;
    std::vector<std::pair<juce::String, std::vector<juce::String>>> saves;
};

TEST (Dialogs, ConfirmationAsksTheQuestionOfItsKind)
{
    RecordingDialogDelegate delegate;
    ConfirmDialog dialog (&delegate);
    dialog.setBounds (0, 0, 800, 400);

    // setKind changes the button text, the button's text colour and the message together.
    dialog.setKind (ConfirmDialog::overwriteQuestion);
    EXPECT_EQ (dialog.confirmButton->getButtonText(), "SAVE");
    EXPECT_EQ (dialog.confirmButton->findColour (juce::TextButton::textColourOnId), juce::Colour (0xff00b8f8));
    EXPECT_EQ (dialog.messageLabel->getText(), "Are your sure you want to overwrite this preset?");

    dialog.setKind (ConfirmDialog::deleteQuestion);
    EXPECT_EQ (dialog.confirmButton->getButtonText(), "DELETE");
    EXPECT_EQ (dialog.confirmButton->findColour (juce::TextButton::textColourOnId), juce::Colour (0xffff6759));
    EXPECT_EQ (dialog.messageLabel->getText(), "Are you sure you want to delete this preset?");
}

TEST (Dialogs, ConfirmationAnswers)
{
    RecordingDialogDelegate delegate;
    ConfirmDialog dialog (&delegate);
    dialog.setBounds (0, 0, 800, 400);

    // Cancel: nothing reported, the dialog hides.
    dialog.setVisible (true);
    // Cancel hides the dialog and makes no delegate call.
    pressAndRelease (*dialog.cancelButton);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_TRUE (delegate.confirmations.empty());

    for (const int kind : { ConfirmDialog::overwriteQuestion, ConfirmDialog::deleteQuestion })
    {
        dialog.setKind (kind);
        dialog.setVisible (true);
        pressAndRelease (*dialog.confirmButton);
        EXPECT_FALSE (dialog.isVisible());
    }
    // Each confirm reports the kind that was set and hides the dialog. The test expects
    // overwriteQuestion and then deleteQuestion to arrive as 1 and then 0.
    EXPECT_EQ (delegate.confirmations, (std::vector<int> { 1, 0 }));

    // Without a delegate the confirm button does nothing, not even hide.
    ConfirmDialog orphan (nullptr);
    orphan.setBounds (0, 0, 800, 400);
    orphan.setVisible (true);
    pressAndRelease (*orphan.confirmButton);
    EXPECT_TRUE (orphan.isVisible());

    // The box is 320 by 80 and centred in 800 by 400: (800 - 320) / 2 = 240 and (400 - 80) / 2 =
    // 160.
    expectNear (dialog.box, { 240.0f, 160.0f, 320.0f, 80.0f });
    paintAtSizes (dialog, { { 0, 0, 0, 0 }, { 0, 0, 5, 5 }, { 0, 0, 800, 400 } });
}

// Builds the save-as dialog with the recorder as its delegate, inside a test that provides the
// product's metrics.
class SaveAs : public ProductMetricsTest
{
protected:
    void type (const juce::String& text)
    {
        // setText is called without sending a change message, so onTextChange is called by hand to
        // run the dialog's name check as typing would.
        dialog.nameEditor->setText (text, false);
        dialog.nameEditor->onTextChange();
    }

    RecordingDialogDelegate delegate;
    SaveAsDialog dialog { &delegate };
};

// The name is checked on every change. Empty or blank names, dot names, path separators and
// control characters disable Save, and Return then leaves the dialog open. Any other name enables
// Save, and Return saves and hides the dialog.
TEST_F (SaveAs, SaveWorksOnlyForNamesTheLibraryCanStore)
{
    dialog.categoriesSelector->addCategories (productCategories);
    dialog.setBounds (0, 0, 800, 400);
    EXPECT_FALSE (dialog.saveButton->isEnabled());

    struct Case
    {
        const char* name;
        bool saves;
    };
    const Case cases[] = { { "", false },       { "   ", false },   { "..", false }, { ".", false },  { "a/b", false },
                           { "..\\up", false }, { "tab\there", false }, { "M", true },   { "My Pad 2", true }, { " spaced ", true } };
    for (const auto& c : cases)
    {
        type (c.name);
        EXPECT_EQ (dialog.saveButton->isEnabled(), c.saves) << c.name;
        dialog.setVisible (true);
        // Return in the name field acts like Save, so it saves only when the button is enabled.
        dialog.nameEditor->onReturnKey();
        EXPECT_EQ (dialog.isVisible(), ! c.saves) << c.name;
    }

    // Names go out exactly as typed.
    ASSERT_EQ (delegate.saves.size(), 3u);
    EXPECT_EQ (delegate.saves[0].first, "M");
    EXPECT_EQ (delegate.saves[2].first, " spaced ");
}

TEST_F (SaveAs, SavesTheDialogsOwnCategories)
{
    dialog.categoriesSelector->addCategories (productCategories);
    dialog.setBounds (0, 0, 800, 400);
    // The dialog's selector lays out in one row and has no delegate, so categories reach the save
    // delegate only through Save, which reads the selector's own list.
    EXPECT_TRUE (dialog.categoriesSelector->singleRow);
    EXPECT_EQ (dialog.categoriesSelector->delegate, nullptr);

    // setName fills in a valid name and enables Save without any typing.
    dialog.setName ("WARM PAD");
    EXPECT_TRUE (dialog.saveButton->isEnabled());
    dialog.categoriesSelector->setSelectedCategories ({ "pads" });
    // setSelectedCategories gives pads and the click appends keys, so the saved list is pads then
    // keys.
    pressAndRelease (buttonNamed (*dialog.categoriesSelector, "KEYS"));

    dialog.setVisible (true);
    pressAndRelease (*dialog.saveButton);
    ASSERT_EQ (delegate.saves.size(), 1u);
    EXPECT_EQ (delegate.saves[0].first, "WARM PAD");
    EXPECT_EQ (delegate.saves[0].second, (std::vector<juce::String> { "pads", "keys" }));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (dialog.nameEditor->getText(), "WARM PAD") << "the name stays for the next opening";

    // Cancel reports nothing.
    dialog.setVisible (true);
    pressAndRelease (*dialog.cancelButton);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (delegate.saves.size(), 1u);

    // The box is 400 by 160 and centred in 800 by 400, at (800 - 400) / 2 = 200 and (400 - 160) /
    // 2 = 120.
    expectNear (dialog.box, { 200.0f, 120.0f, 400.0f, 160.0f });
    paintAtSizes (dialog, { { 0, 0, 0, 0 }, { 0, 0, 7, 3 }, { 0, 0, 1400, 400 } });
}
} // namespace
} // namespace kestrun
