#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kestrun
{
namespace
{
using namespace testing;

/** Many factory presets ahead of one user preset, so that the slow scan reaches it late. */
class CategoryScan : public LibraryFixture
{
protected:
    void SetUp() override
    {
        folders.userPresets().createDirectory();
        userFile().replaceWithText (presetText ({ "before" }));
        std::vector<std::pair<juce::String, juce::String>> entries { { "Presets/", "" }, { "Presets/Bank/", "" } };
        for (int i = 0; i < 150; ++i)
            entries.emplace_back ("Presets/Bank/A" + juce::String (i).paddedLeft ('0', 3) + ".ksprs", presetText ({ "factory" }));
        start (entries);
    }

    juce::File userFile() const { return folders.userPresets().getChildFile ("Zed.ksprs"); }

    /** Waits for the scan's task; nothing runs the message loop meanwhile. The scan takes well
        under a second on a quiet machine: the limit only keeps a stuck one from holding the run up, on a
        machine however loaded. */
    void waitForScan()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (10);
        while (! manager->isCategoryScanFinished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_TRUE (manager->isCategoryScanFinished());
    }
};

TEST_F (CategoryScan, CategoriesEditedAfterStartUpReachTheListOnTheMessageThread)
{
    auto* zed = find ("ZED");
    ASSERT_NE (zed, nullptr);
    EXPECT_EQ (zed->categories, std::vector<juce::String> { "before" });

    // Edited outside the instrument while the scan walks the factory presets.
    userFile().replaceWithText (presetText ({ "After", "edit" }));
    waitForScan();

    // The scan's thread never writes a preset: nothing changed until the message thread takes the result.
    EXPECT_EQ (zed->categories, std::vector<juce::String> { "before" });
    manager->selectedCategories = { "after" };
    EXPECT_EQ (namesOf (manager->getFilteredPresets()), std::vector<juce::String> { "ZED" });
    EXPECT_EQ (zed->categories, (std::vector<juce::String> { "after", "edit" }));
    EXPECT_EQ (find ("A000")->categories, std::vector<juce::String> { "factory" });
}

TEST_F (CategoryScan, ARescanStartsTheScanAgainOverTheNewList)
{
    ASSERT_TRUE (manager->saveUserPreset ("New", { "fresh" }));
    EXPECT_EQ (find ("NEW")->categories, std::vector<juce::String> { "fresh" });

    // The new scan walks the rebuilt list: an edit made after the save reaches the new preset objects.
    EXPECT_FALSE (manager->isCategoryScanFinished());
    userFile().replaceWithText (presetText ({ "late" }));
    waitForScan();
    manager->applyScannedCategories();
    EXPECT_EQ (find ("ZED")->categories, std::vector<juce::String> { "late" });
    EXPECT_EQ (find ("NEW")->categories, std::vector<juce::String> { "fresh" });

    // And again after the next rescan.
    ASSERT_TRUE (manager->deleteUserPreset (find ("NEW")));
    userFile().replaceWithText (presetText ({ "later" }));
    waitForScan();
    manager->applyScannedCategories();
    EXPECT_EQ (find ("ZED")->categories, std::vector<juce::String> { "later" });
}

TEST_F (CategoryScan, AManagerDestroyedRightAfterStartUpStopsItsScan)
{
    // The destructor waits for the task; with the sanitizers this also shows it no longer touches the manager.
    manager.reset();
    userFile().replaceWithText (presetText ({ "gone" }));
    SUCCEED();
}
} // namespace
} // namespace kestrun
