/*
 * Tests PresetBrowser, the panel holding the pack info, the folder list, the category buttons, the
 * preset list, the search box and the Save, Save As, Delete and Done buttons. It reports to a
 * RecordingBrowserDelegate. The fixture lists DEFAULT, BASSLINE and MY PAD in that order, so they
 * sit at rows 0, 1 and 2. showPreset selects the preset's row, enables Save and Delete only for a
 * user preset, outlines the preset's categories and fills the Save As dialog. Save and Delete
 * report only after the confirm dialog is accepted.
 */
#include "ControlTestProcessor.h"
#include "PresetTestLibrary.h"

#include "ui/framework/PresetBrowser.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Display names. The buttons show them in upper case, while presets and reports use lower case.
const std::vector<juce::String> categoryNames { "Bass", "Keys", "Lead", "Pads" };

class Browser : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        // true turns on the pack-info panel, which shifts the list area right.
        // LayoutGivesCategoryRowsTheirShare also shows the layout without the panel.
        browser = std::make_unique<PresetBrowser> (categoryNames, true);
        browser->delegate = &delegate;
        editorStandIn.place (*browser).setBounds (0, 0, 1400, 400);
        browser->setDirectories (library.directoryList());

        // BASSLINE is a factory preset in two categories, MY PAD is a user preset in one, and
        // DEFAULT has no categories.
        factory = library.addPreset ("BASSLINE", PresetKind::Factory, library.pack, { "bass", "lead" });
        user = library.addPreset ("MY PAD", PresetKind::User, library.user, { "pads" });
        defaultPreset = library.addPreset ("DEFAULT", PresetKind::Default, library.all);
        browser->setPresets ({ defaultPreset, factory, user });
    }

    void TearDown() override
    {
        browser.reset();
        ProductMetricsTest::TearDown();
    }

    // Finds the category button by its upper-case text and returns its off-state text colour,
    // which shows whether the shown preset is in that category. If no button matches, the test
    // fails and a default colour is returned.
    juce::Colour outlineOf (const juce::String& category)
    {
        for (auto& b : browser->categoriesSelector->buttons)
            if (b->getButtonText() == category)
                return b->findColour (juce::TextButton::textColourOffId);
        ADD_FAILURE() << category;
        return {};
    }

    PresetTestLibrary library;
    RecordingBrowserDelegate delegate;
    std::unique_ptr<PresetBrowser> browser;
    Preset* factory = nullptr;
    Preset* user = nullptr;
    Preset* defaultPreset = nullptr;
};

TEST_F (Browser, StartsWithSaveAndDeleteDisabled)
{
    EXPECT_FALSE (browser->saveButton->isEnabled());
    EXPECT_FALSE (browser->deleteButton->isEnabled());
    EXPECT_TRUE (browser->saveAsButton->isEnabled());
    EXPECT_FALSE (browser->confirmDialog->isVisible());
    EXPECT_FALSE (browser->saveAsDialog->isVisible());
    EXPECT_EQ (browser->searchBox->getTextToShowWhenEmpty(), "SEARCH...");
    // The library gives four folder rows, and setPresets gives three preset rows.
    EXPECT_EQ (browser->directoryModel->getNumRows(), 4);
    EXPECT_EQ (browser->presetModel->getNumRows(), 3);
}

TEST_F (Browser, ShowPresetFollowsItsKind)
{
    browser->showPreset (user);
    EXPECT_EQ (browser->presetList->getSelectedRow(), 2);
    EXPECT_TRUE (browser->saveButton->isEnabled());
    EXPECT_TRUE (browser->deleteButton->isEnabled());
    // Only the shown preset's categories get the white outline.
    EXPECT_EQ (outlineOf ("PADS"), juce::Colours::white);
    EXPECT_EQ (outlineOf ("BASS"), juce::Colour (0x00000000));
    EXPECT_EQ (browser->packInfoView->nameLabel->getText(), "User Presets");
    EXPECT_EQ (browser->saveAsDialog->nameEditor->getText(), "MY PAD");
    EXPECT_TRUE (browser->saveAsDialog->saveButton->isEnabled());
    EXPECT_EQ (browser->saveAsDialog->categoriesSelector->selected, (std::vector<juce::String> { "pads" }));

    // A factory preset: no SAVE or DELETE, but its name and categories go to the save-as dialog.
    browser->showPreset (factory);
    EXPECT_FALSE (browser->saveButton->isEnabled());
    EXPECT_FALSE (browser->deleteButton->isEnabled());
    EXPECT_EQ (outlineOf ("BASS"), juce::Colours::white);
    EXPECT_EQ (outlineOf ("LEAD"), juce::Colours::white);
    EXPECT_EQ (outlineOf ("PADS"), juce::Colour (0x00000000));
    EXPECT_EQ (browser->saveAsDialog->nameEditor->getText(), "BASSLINE");
    EXPECT_EQ (browser->saveAsDialog->categoriesSelector->selected, (std::vector<juce::String> { "bass", "lead" }));

    // DEFAULT leaves the save-as dialog as it was.
    browser->showPreset (defaultPreset);
    EXPECT_FALSE (browser->saveButton->isEnabled());
    // Save As still holds BASSLINE's name from the factory preset shown before.
    EXPECT_EQ (browser->saveAsDialog->nameEditor->getText(), "BASSLINE");
    EXPECT_EQ (browser->presetList->getSelectedRow(), 0);
}

TEST_F (Browser, ShowPresetSelectsOnlyWhenTheRowChanges)
{
    browser->showPreset (factory);
    // Moving the selection to a new row reports presetSelected to the delegate.
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "presetSelected BASSLINE" }));
    browser->showPreset (factory);
    EXPECT_EQ (delegate.calls.size(), 1u) << "the selected preset is not selected again";

    // Not listed: the selection clears (reporting nothing); the pack panel still follows the preset.
    auto* other = library.addPreset ("ELSEWHERE", PresetKind::Factory, library.pack);
    // The pack name is set before showing the preset, so the panel's label shows it took the name
    // from the preset's folder.
    library.pack->packInfo.packName = "Basics";
    browser->showPreset (other);
    EXPECT_EQ (browser->presetList->getSelectedRow(), -1);
    EXPECT_EQ (delegate.calls.size(), 1u);
    EXPECT_EQ (browser->packInfoView->nameLabel->getText(), "Basics");
}

TEST_F (Browser, FolderSelectionClearsThePresetSelectionFirst)
{
    // Row 1 is BASSLINE, and folder row 3 is BASICS.
    browser->presetList->selectRow (1);
    browser->directoryList->selectRow (3);
    EXPECT_EQ (browser->presetList->getSelectedRow(), -1);
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "presetSelected BASSLINE", "directorySelected BASICS" }));
}

TEST_F (Browser, ButtonsOpenTheDialogsAndDoneHides)
{
    browser->setVisible (true);
    pressAndRelease (*browser->saveAsButton);
    EXPECT_TRUE (browser->saveAsDialog->isVisible());
    // Cancel closes Save As without any report.
    pressAndRelease (*browser->saveAsDialog->cancelButton);

    browser->showPreset (user);
    delegate.calls.clear();
    pressAndRelease (*browser->saveButton);
    EXPECT_TRUE (browser->confirmDialog->isVisible());
    EXPECT_EQ (browser->confirmDialog->messageLabel->getText(), "Are your sure you want to overwrite this preset?");
    pressAndRelease (*browser->confirmDialog->confirmButton);
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "savePreset" }));

    pressAndRelease (*browser->deleteButton);
    // The same confirm dialog relabels its button for a delete.
    EXPECT_EQ (browser->confirmDialog->confirmButton->getButtonText(), "DELETE");
    pressAndRelease (*browser->confirmDialog->confirmButton);
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "savePreset", "deletePreset" }));
    EXPECT_EQ (browser->presetList->getSelectedRow(), -1) << "a deleted preset's row is let go before the report";
    EXPECT_FALSE (browser->saveButton->isEnabled()) << "nothing is chosen after a delete";
    EXPECT_FALSE (browser->deleteButton->isEnabled());

    // Done hides the browser without a report.
    pressAndRelease (*browser->doneButton);
    EXPECT_FALSE (browser->isVisible());
    EXPECT_EQ (delegate.calls.size(), 2u);

    browser->showPreset (user);
    EXPECT_TRUE (browser->saveButton->isEnabled()) << "until a preset is chosen again";
}

TEST_F (Browser, ReportsFiltersFavouritesAndSaveAs)
{
    // Button 2 is LEAD. The click leaves that one category selected and reports it in lower case.
    pressAndRelease (*browser->categoriesSelector->buttons[2]);
    browser->searchBox->setText ("pad", false);
    // setText with false sends no change notice, so onTextChange is called directly.
    browser->searchBox->onTextChange();

    browser->showPreset (user);
    // Row 2 holds MY PAD, and its favourite button toggles that preset's flag.
    auto* row = dynamic_cast<BrowserListBoxItem*> (browser->presetList->getComponentForRowNumber (2));
    ASSERT_NE (row, nullptr);
    pressAndRelease (*row->button);
    EXPECT_TRUE (user->favourite);

    browser->saveAsDialog->setName ("NEW ONE");
    // The saved categories come from the dialog, which showPreset filled with pads.
    browser->saveAsDialog->save();

    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "categoriesChanged lead", "searchTextChanged pad", "presetSelected MY PAD",
                                                           "favouritesChanged", "savePresetAs NEW ONE [pads]" }));

    // Without a delegate nothing is reported, but the browser's own state changes.
    browser->delegate = nullptr;
    // Without a delegate, this selection and the favourite toggle are not reported, so the count
    // stays at 5.
    browser->presetList->selectRow (1);
    pressAndRelease (*row->button);
    EXPECT_FALSE (user->favourite);
    EXPECT_EQ (delegate.calls.size(), 5u);
}

TEST_F (Browser, LayoutGivesCategoryRowsTheirShare)
{
    // W 1400, H 400: area from x 420, 980 wide; L = 356, the left column 331 wide.
    const float L = 0.89f * 400.0f;
    // The left column is 980 − 0.65 × 980 − 12 = 331 wide. layoutRows gives the number of rows the
    // category buttons wrap into at that width.
    const int rows = browser->categoriesSelector->layoutRows (980.0f - 0.65f * 980.0f - 12.0f);
    ASSERT_GE (rows, 1);
    const auto directory = browser->directoryList->getBounds();
    const auto presets = browser->presetList->getBounds();
    EXPECT_EQ (directory.getX(), 426);
    // Each category row takes 0.11 of L from the folder list. With one row, (0.89 − 0.11) × 356 −
    // 6 = 271.68, truncated to 271, while the preset list is 0.89 × 356 − 6 = 310.84, truncated to
    // 310.
    EXPECT_EQ (directory.getHeight(), static_cast<int> ((0.89f - 0.11f * static_cast<float> (rows)) * L - 6.0f));
    EXPECT_EQ (presets.getHeight(), static_cast<int> (L - 0.11f * L - 6.0f));
    EXPECT_EQ (browser->presetList->getRowHeight(), 35);
    // The pack panel sits 6 px inside the 420-pixel strip on every side, giving 408 by 388.
    EXPECT_EQ (browser->packInfoView->getBounds(), juce::Rectangle<int> (6, 6, 408, 388));

    // No categories: the folder list is as tall as the preset list; no pack panel: the area starts at 0.
    PresetBrowser plain ({}, false);
    plain.setBounds (0, 0, 1400, 400);
    EXPECT_EQ (plain.directoryList->getHeight(), plain.presetList->getHeight());
    EXPECT_EQ (plain.directoryList->getX(), 6);
    EXPECT_EQ (plain.categoriesSelector->getParentComponent(), nullptr);
    EXPECT_EQ (plain.packInfoView->getParentComponent(), nullptr);
    EXPECT_EQ (plain.saveButton->getX(), 6);
}

TEST_F (Browser, PaintsAtSeveralSizes)
{
    browser->showPreset (user);
    browser->confirmDialog->setVisible (true);
    // Covers zero and tiny sizes while the confirm dialog is visible.
    paintAtSizes (*browser, { { 0, 0, 0, 0 }, { 0, 0, 40, 12 }, { 0, 0, 700, 200 }, { 0, 0, 1680, 500 } });
}
} // namespace
} // namespace kestrun
