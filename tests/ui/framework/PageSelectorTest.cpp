/*
 * Checks the tab strip that picks a page. Tabs are spread evenly inside a one-pixel border, and
 * one tab is on at a time. A click reports the tab's index to a PageSelectorDelegate, and a second
 * setPages call adds tabs to the existing ones. RecordingPages keeps every reported index in
 * order, so a test can compare the whole sequence, repeats included.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/PageSelector.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Appends each reported index, so two clicks on the same tab show up as two equal entries.
struct RecordingPages final : public PageSelectorDelegate
{
    void pageSelected (int pageIndex) override { selected.push_back (pageIndex); }
    std::vector<int> selected;
};

TEST (PageSelector, TabsShareTheWidthInsideAOnePixelBorder)
{
    RecordingPages pages;
    PageSelector selector (&pages);
    // 302 wide minus one border pixel on each side leaves 300, so each of the three tabs gets 100,
    // at x 1, 101 and 201. The 30-pixel height minus both borders leaves 28.
    selector.setBounds (0, 0, 302, 30);
    selector.setPages ({ "ONE", "TWO", "THREE" }, 1);

    ASSERT_EQ (selector.tabs.size(), 3u);
    EXPECT_EQ (selector.tabs[0]->getBounds(), juce::Rectangle<int> (1, 1, 100, 28));
    EXPECT_EQ (selector.tabs[1]->getBounds(), juce::Rectangle<int> (101, 1, 100, 28));
    EXPECT_EQ (selector.tabs[2]->getBounds(), juce::Rectangle<int> (201, 1, 100, 28));
    EXPECT_EQ (selector.tabs[2]->getButtonText(), "THREE");

    // Uneven widths: left edges are rounded down from the exact positions.
    selector.setSize (102, 30);
    // At 102 wide the inner 100 splits into thirds of 33.33. The edges at 34.33 and 67.67 become
    // 34 and 67, and the last tab is 33 wide.
    EXPECT_EQ (selector.tabs[1]->getX(), 34);
    EXPECT_EQ (selector.tabs[2]->getX(), 67);
    EXPECT_EQ (selector.tabs[2]->getWidth(), 33);
}

TEST (PageSelector, OneTabIsOnAndClicksReportTheirIndex)
{
    RecordingPages pages;
    PageSelector selector (&pages);
    selector.setBounds (0, 0, 300, 30);
    selector.setPages ({ "A", "B", "C" }, 1);
    EXPECT_FALSE (selector.tabs[0]->getToggleState());
    EXPECT_TRUE (selector.tabs[1]->getToggleState());
    EXPECT_TRUE (pages.selected.empty());

    pressAndRelease (*selector.tabs[2]);
    EXPECT_EQ (pages.selected, std::vector<int> { 2 });
    EXPECT_TRUE (selector.tabs[2]->getToggleState());
    EXPECT_FALSE (selector.tabs[1]->getToggleState());

    // The tab that is on stays on and still reports.
    pressAndRelease (*selector.tabs[2]);
    EXPECT_EQ (pages.selected, (std::vector<int> { 2, 2 }));
    EXPECT_TRUE (selector.tabs[2]->getToggleState());

    // Paints at the laid-out size and at 3 by 1 pixels, which is narrower than one pixel per tab.
    paintAtSizes (selector, { { 0, 0, 300, 30 }, { 0, 0, 3, 1 } });
}

TEST (PageSelector, ACurrentIndexOutsideTheTabsLeavesAllOff)
{
    // -1 lies below the first index, and 3 and 42 lie past the last of the three tabs.
    for (int current : { -1, 3, 42 })
    {
        PageSelector selector (nullptr);
        selector.setPages ({ "A", "B", "C" }, current);
        for (auto& tab : selector.tabs)
            EXPECT_FALSE (tab->getToggleState()) << current;
        // Without a delegate a click only switches the tab.
        selector.setBounds (0, 0, 300, 30);
        pressAndRelease (*selector.tabs[0]);
        EXPECT_TRUE (selector.tabs[0]->getToggleState());
    }
}

TEST (PageSelector, ASecondCallAppendsTabs)
{
    PageSelector selector (nullptr);
    selector.setPages ({ "A" }, 0);
    // The current index counts within the newly added names: index 0 turns on "B", which sits at
    // overall index 1, and the earlier "A" stays off.
    selector.setPages ({ "B", "C" }, 0);
    ASSERT_EQ (selector.tabs.size(), 3u);
    EXPECT_EQ (selector.tabs[1]->getButtonText(), "B");
    EXPECT_TRUE (selector.tabs[1]->getToggleState());
    EXPECT_FALSE (selector.tabs[0]->getToggleState());
}
} // namespace
} // namespace kestrun
