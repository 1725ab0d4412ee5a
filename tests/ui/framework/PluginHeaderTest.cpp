/*
 * Tests PluginHeader, the bar holding the preset name, the previous and next arrows, the icon
 * buttons and the overlays it opens. The fixture wires it to a PresetManager and a
 * RecordingHeaderDelegate. Its delegate loads whatever gets selected by setting both currentPreset
 * and pendingPreset, so each step starts from the preset loaded last. Stepping, saving and the
 * browser's reports all pass through the header to the delegate, which records each one as a text
 * line. With no delegate set, those reports are dropped. The web-address check used for links and
 * the white icon images are tested here too.
 */
#include "ControlTestProcessor.h"
#include "PresetTestLibrary.h"

#include "ui/framework/IconPath.h"
#include "ui/framework/PluginHeader.h"
#include "ui/framework/ProductInfo.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

/**
    A header wired as the editor wires it: a preset manager holding the test
    library's presets, and a delegate that loads (makes current) what the
    browser selects.
*/
class Header : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        // Two categories are given and pack info is shown. The images are empty and there is no
        // logo, so the header parents its image button rather than its app button.
        header = std::make_unique<PluginHeader> (nullptr, juce::Image(), juce::Image(), std::vector<juce::String> { "Bass", "Lead" }, true);
        header->presetManager = &manager;
        header->delegate = &delegate;
        // Loading sets both pointers, so the next step starts from the preset just loaded.
        delegate.onPresetSelected = [this] (Preset* p)
        {
            manager.currentPreset = p;
            manager.pendingPreset = p;
        };
        // The browser gets its own 1400 by 400 bounds, separate from the 57-pixel-high header.
        editorStandIn.place (*header).setBounds (0, 0, 1400, 57);
        editorStandIn.place (*header->browser).setBounds (0, 0, 1400, 400);
        header->browser->setDirectories (library.directoryList());

        // ALPHA and BRAVO are factory presets in the pack folder. CHARLIE is a user preset in the
        // user folder.
        a = library.addPreset ("ALPHA", PresetKind::Factory, library.pack);
        b = library.addPreset ("BRAVO", PresetKind::Factory, library.pack);
        c = library.addPreset ("CHARLIE", PresetKind::User, library.user);
    }

    void TearDown() override
    {
        header.reset();
        ProductMetricsTest::TearDown();
    }

    PresetTestLibrary library;
    PresetManager manager;
    RecordingHeaderDelegate delegate;
    std::unique_ptr<PluginHeader> header;
    Preset* a = nullptr;
    Preset* b = nullptr;
    Preset* c = nullptr;
};

TEST_F (Header, PresetNameCarriesTheModifiedStar)
{
    // The star prefix comes from the manager's modified flag, read when setPresetName runs.
    manager.modified = false;
    header->setPresetName ("PAD");
    EXPECT_EQ (header->presetNameButton->getButtonText(), "PAD");
    manager.modified = true;
    header->setPresetName ("PAD");
    EXPECT_EQ (header->presetNameButton->getButtonText(), "*PAD");

    // update takes the current preset's name once per raise of the flag.
    manager.currentPreset = b;
    manager.headerNeedsUpdate = true;
    header->update();
    // The modified flag is still set, so the loaded name comes back with the star.
    EXPECT_EQ (header->presetNameButton->getButtonText(), "*BRAVO");
    EXPECT_FALSE (manager.headerNeedsUpdate.load());

    manager.modified = false;
    header->update();
    EXPECT_EQ (header->presetNameButton->getButtonText(), "*BRAVO") << "nothing new without the flag";

    // No current preset: the flag is cleared, the name stays.
    manager.currentPreset = nullptr;
    manager.headerNeedsUpdate = true;
    header->update();
    EXPECT_EQ (header->presetNameButton->getButtonText(), "*BRAVO");
    EXPECT_FALSE (manager.headerNeedsUpdate.load());
}

TEST_F (Header, NextAndPreviousStepThroughTheListAndWrap)
{
    header->setPresetList ({ a, b, c });
    EXPECT_EQ (header->presetList.size(), 3u);

    struct Step
    {
        Preset* from;
        bool next;
        const char* loads;
    };
    // Each step starts at one preset. Next from CHARLIE wraps to ALPHA, previous from ALPHA wraps
    // to CHARLIE, and previous from BRAVO lands on ALPHA.
    const Step steps[] = { { a, true, "BRAVO" }, { c, true, "ALPHA" }, { b, false, "ALPHA" }, { a, false, "CHARLIE" } };
    for (const auto& step : steps)
    {
        // The row selection is cleared first because choosing a row that is already selected loads
        // nothing, as the next test shows.
        header->browser->presetList->deselectAllRows();
        manager.pendingPreset = step.from;
        delegate.calls.clear();
        step.next ? header->selectNextPreset() : header->selectPreviousPreset();
        ASSERT_EQ (delegate.calls.size(), 1u) << step.from->name;
        EXPECT_EQ (delegate.calls[0], std::string ("presetSelected ") + step.loads);
    }
}

TEST_F (Header, PresetOutsideTheListStepsToTheEnds)
{
    auto* hidden = library.addPreset ("DELTA", PresetKind::Factory, library.pack);
    header->setPresetList ({ a, b, c });

    // DELTA is not in the list, so next goes to the first entry and previous goes to the last.
    manager.pendingPreset = hidden;
    header->selectNextPreset();
    manager.pendingPreset = hidden;
    // The next step left ALPHA's row selected. Clearing it lets the previous step's choice of
    // CHARLIE load.
    header->browser->presetList->deselectAllRows();
    header->selectPreviousPreset();
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "presetSelected ALPHA", "presetSelected CHARLIE" }));

    // Already the selected row: selecting it again loads nothing.
    header->setPresetList ({ c });
    // In a one-entry list, next and previous both land on row 0, which is already selected.
    header->browser->presetList->selectRow (0);
    delegate.calls.clear();
    header->selectNextPreset();
    header->selectPreviousPreset();
    EXPECT_TRUE (delegate.calls.empty());

    // An empty list ignores both.
    header->setPresetList ({});
    header->selectNextPreset();
    header->selectPreviousPreset();
    EXPECT_TRUE (delegate.calls.empty());
}

TEST_F (Header, ArrowButtonsStepThePresets)
{
    header->setPresetList ({ a, b, c });
    // Starting from ALPHA, the presses next, next, previous load BRAVO, CHARLIE, BRAVO, because
    // each load moves pendingPreset.
    manager.pendingPreset = a;
    pressAndRelease (*header->nextButton);
    pressAndRelease (*header->nextButton);
    pressAndRelease (*header->previousButton);
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "presetSelected BRAVO", "presetSelected CHARLIE", "presetSelected BRAVO" }));
}

TEST_F (Header, OverlaysShowOneAtATime)
{
    auto& about = *header->overlays->getAboutOverlay();
    auto& browser = *header->browser;

    // About and the browser are exclusive: showing one hides the other.
    header->togglePresetBrowser();
    EXPECT_TRUE (browser.isVisible());
    EXPECT_FALSE (about.isVisible());

    // The product name shows About and hides the browser, without a report.
    header->toggleAboutOverlay();
    EXPECT_TRUE (about.isVisible());
    EXPECT_FALSE (browser.isVisible());
    EXPECT_TRUE (delegate.calls.empty());

    // The preset name hides About and shows the browser, without a report.
    header->togglePresetBrowser();
    EXPECT_TRUE (browser.isVisible());
    EXPECT_FALSE (about.isVisible());
    EXPECT_TRUE (delegate.calls.empty());

    // Closing the browser from the header reports it.
    header->togglePresetBrowser();
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "presetBrowserClosed" }));

    // Opening and closing About while the browser is closed sends nothing, so only the earlier
    // report remains.
    header->toggleAboutOverlay();
    header->toggleAboutOverlay();
    EXPECT_FALSE (about.isVisible());
    EXPECT_FALSE (browser.isVisible());
    EXPECT_EQ (delegate.calls.size(), 1u);
}

TEST_F (Header, OverlaysManagerTogglesItsExclusiveList)
{
    // Built with null arguments and no categories. Its exclusive list holds About first, then the
    // browser.
    OverlaysManager overlays (nullptr, nullptr, {}, false, {});
    const auto& list = overlays.getExclusiveOverlays();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0], overlays.getAboutOverlay());
    EXPECT_EQ (list[1], overlays.getPresetBrowser());

    // About over an open browser: the browser goes; About again: both hidden.
    overlays.toggle (*overlays.getPresetBrowser());
    overlays.toggle (*overlays.getAboutOverlay());
    EXPECT_TRUE (overlays.getAboutOverlay()->isVisible());
    EXPECT_FALSE (overlays.getPresetBrowser()->isVisible());
    overlays.toggle (*overlays.getAboutOverlay());
    EXPECT_FALSE (overlays.getAboutOverlay()->isVisible());
    EXPECT_FALSE (overlays.getPresetBrowser()->isVisible());
}

TEST_F (Header, IconButtonsReportToTheDelegate)
{
    // Undo and redo start disabled and are enabled here, because a disabled button ignores
    // presses.
    EXPECT_FALSE (header->undoButton->isEnabled());
    EXPECT_FALSE (header->redoButton->isEnabled());
    header->undoButton->setEnabled (true);
    header->redoButton->setEnabled (true);
    pressAndRelease (*header->randomButton);
    pressAndRelease (*header->undoButton);
    pressAndRelease (*header->redoButton);
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "randomiseParameters", "undo", "redo" }));

    // With the delegate cleared, the random press and the browser's open and close are dropped, so
    // the count stays at 3.
    header->delegate = nullptr;
    pressAndRelease (*header->randomButton);
    header->togglePresetBrowser();
    header->togglePresetBrowser();
    EXPECT_EQ (delegate.calls.size(), 3u);
}

TEST_F (Header, SaveOverwritesOnlyTheChosenUserPreset)
{
    manager.selectedCategories = { "bass" };

    // No current preset (after a delete, say): Save and Delete do nothing, not
    // even after a Save As, whose name Save must not reuse.
    header->savePreset();
    header->deletePreset();
    // Save As reports its name and categories. The Save that follows still finds no current preset
    // and sends nothing.
    header->savePresetAs ("MY PAD", { "pads" });
    header->savePreset();
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "savePresetAs MY PAD [pads]" }));

    // A factory preset is never overwritten.
    delegate.calls.clear();
    // ALPHA is a factory preset, so Save is refused.
    manager.currentPreset = a;
    header->savePreset();
    EXPECT_TRUE (delegate.calls.empty());

    // CHARLIE is a user preset, so Save and Delete both reach the delegate with its name.
    manager.currentPreset = c;
    header->savePreset();
    header->deletePreset();
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "savePreset CHARLIE", "deletePreset CHARLIE" }));

    // Without a delegate a Save As stores no name either.
    header->delegate = nullptr;
    header->savePresetAs ("OTHER", {});
    // lastSavedName still holds the name from the earlier Save As that had a delegate.
    EXPECT_EQ (header->lastSavedName, "MY PAD");
}

TEST (WebLinks, OnlyPlainWebAddressesAreOpened)
{
    // Accepted addresses use http or https in any letter case and have a host; a path, query and
    // fragment are allowed. Refused: other schemes, a missing host, quotes, spaces, backticks, a
    // newline, a leading dash and the empty string.
    const std::pair<const char*, bool> cases[] = {
        { "https://tarven.example", true },
        { "http://tarven.example/packs/one?x=1&y=%20#top", true },
        { "HTTPS://Tarven.Example/Path_(2)", true },
        { "file:///etc/passwd", false },
        { "ftp://tarven.example", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///local", false },
        { "https://a.example/\"; touch /tmp/x\"", false },
        { "https://a.example/ space", false },
        { "https://a.example/`id`", false },
        { "https://a.example/\n", false },
        { "-https://a.example", false },
        { "", false },
    };
    for (const auto& [address, openable] : cases)
        EXPECT_EQ (isOpenableWebAddress (juce::String::fromUTF8 (address)), openable) << address;

    // A refused address starts nothing and reports so.
    EXPECT_FALSE (openWebLink (juce::URL ("file:///etc/passwd")));
}

TEST_F (Header, BrowserReportsReachTheDelegate)
{
    // The categories are joined with commas in the order given, not sorted.
    header->categoriesChanged ({ "lead", "bass" });
    header->searchTextChanged ("sub");
    header->favouritesChanged();
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "setCategoryFilter lead,bass", "setSearchText sub", "favouritesChanged" }));
}

TEST_F (Header, FolderChangeShowsTheSelectedPresetWhenListed)
{
    // BRAVO is pending and is listed at row 1.
    header->setPresetList ({ a, b });
    manager.pendingPreset = b;
    header->directorySelected (library.pack);
    // Showing the preset selects its row, which asks for it like a click (the library ignores a reload).
    EXPECT_EQ (delegate.calls, (std::vector<std::string> { "directorySelected BASICS", "presetSelected BRAVO" }));
    EXPECT_EQ (header->browser->presetList->getSelectedRow(), 1);

    // Not listed: the selection stays as the folder change left it.
    header->browser->presetList->deselectAllRows();
    // CHARLIE is pending but not listed, so no row gets selected.
    manager.pendingPreset = c;
    header->directorySelected (library.user);
    EXPECT_EQ (header->browser->presetList->getSelectedRow(), -1);
}

TEST_F (Header, LaysOutAndPaintsAtSeveralSizes)
{
    header->setBounds (0, 0, 1400, 57);
    // The preset area is a quarter of the inner width, centred; random sits one arrow width to its right.
    const auto area = header->presetArea->getBounds();
    // Centred to within 2 px of 700, which is half of 1400.
    EXPECT_NEAR (area.getCentreX(), 700, 2);
    EXPECT_EQ (header->randomButton->getX(), area.getRight() + header->previousButton->getWidth());
    EXPECT_EQ (header->redoButton->getX(), header->undoButton->getRight());
    EXPECT_LT (header->logoButton->getRight(), 1400);
    // The app name button ends 4 px left of the preset area.
    EXPECT_EQ (header->appNameButton->getRight() + 4, area.getX());

    header->setPresetName ("A VERY LONG PRESET NAME THAT DOES NOT FIT");
    // The sizes run from zero to 1680 by 68, with a name too long to fit. Painting must finish at
    // each size.
    paintAtSizes (*header, { { 0, 0, 0, 0 }, { 0, 0, 20, 5 }, { 0, 0, 700, 28 }, { 0, 0, 1680, 68 } });

    const auto logo = juce::XmlDocument::parse (R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="4"/></svg>)");
    // With a logo, the header parents appButton and leaves headerImageButton without a parent. The
    // fixture's header, built without a logo, does the reverse.
    PluginHeader withLogo (logo.get(), {}, {}, {}, false);
    EXPECT_EQ (withLogo.appButton->getParentComponent(), &withLogo);
    EXPECT_EQ (withLogo.headerImageButton->getParentComponent(), nullptr);
    EXPECT_EQ (header->headerImageButton->getParentComponent(), header.get());
    EXPECT_EQ (header->appButton->getParentComponent(), nullptr);
    paintAtSizes (withLogo, { { 0, 0, 1400, 57 } });
}

TEST (HeaderIcons, IconImagesAreStrokedInWhite)
{
    // A die path is drawn at 100 px with a stroke of 1. Its top edge at (50, 18) is opaque white,
    // while (5, 5) outside the die stays transparent.
    const auto image = PluginHeader::createIconImage (DicePath().createPath (0.0f, 0.0f, 100.0f, 100.0f), 100, 1.0f);
    EXPECT_EQ (image.getWidth(), 100);
    EXPECT_EQ (image.getPixelAt (50, 18), juce::Colour (0xffffffff)); // the die's top edge
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);

    // An empty path still gives an image, and that image is transparent at the centre.
    const auto empty = PluginHeader::createIconImage ({}, 100, 1.0f);
    EXPECT_EQ (empty.getPixelAt (50, 50).getAlpha(), 0);
}
} // namespace
} // namespace kestrun
