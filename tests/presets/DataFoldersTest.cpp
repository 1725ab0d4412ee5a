/*
 * Checks that the data-folder getters create each missing folder level below the scoped test roots
 * and return the expected paths, and that a plain file standing where a folder belongs ends the
 * walk with an empty juce::File.
 */
#include "PresetTestSupport.h"

#include "presets/DataFolders.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace testing;

TEST (DataFolders, CreateEveryMissingLevelBelowTheirRoots)
{
    ScopedDataFolders folders;
    const auto presets = getUserDataFolder ("Presets");
    EXPECT_EQ (presets, folders.user().getChildFile ("TARVEN/TARVEN Kestrun/Presets"));
    EXPECT_TRUE (presets.isDirectory());

    // An empty name gives the user root itself, not a child of it.
    EXPECT_EQ (getUserDataFolder ({}), folders.userRoot());
    EXPECT_EQ (getSharedDataFolder ("Wavetables"), folders.factoryWavetables());
    EXPECT_TRUE (folders.factoryWavetables().isDirectory());
    EXPECT_EQ (getSharedDataFolder ({}), folders.shared().getChildFile ("TARVEN/TARVEN Kestrun"));
    EXPECT_EQ (getSettingsFile(), folders.user().getChildFile ("TARVEN/TARVEN Kestrun.settings"));
}

TEST (DataFolders, AFileInTheWayEndsTheWalk)
{
    ScopedDataFolders folders;
    folders.user().createDirectory();
    ASSERT_TRUE (folders.user().getChildFile ("TARVEN").replaceWithText ("a file"));
    // A file named TARVEN blocks the first level, so both the named folder and the root come back
    // empty.
    EXPECT_EQ (getUserDataFolder ("Presets"), juce::File());
    EXPECT_EQ (getUserDataFolder ({}), juce::File());

    // At the last level the path is returned; what uses it then finds no folder there.
    ASSERT_TRUE (folders.shared().getChildFile ("TARVEN/TARVEN Kestrun").createDirectory());
    ASSERT_TRUE (folders.shared().getChildFile ("TARVEN/TARVEN Kestrun/Wavetables").replaceWithText ("a file"));
    // The file sits at the last level, so the walk still returns the full path even though no
    // folder exists there.
    EXPECT_EQ (getSharedDataFolder ("Wavetables"), folders.factoryWavetables());
    EXPECT_FALSE (getSharedDataFolder ("Wavetables").isDirectory());

    // An empty juce::File is refused, while two missing levels under the root are both created.
    EXPECT_FALSE (ensureFolderExists (juce::File()));
    EXPECT_TRUE (ensureFolderExists (folders.root.getChildFile ("new/deeper")));
}
} // namespace
} // namespace kestrun
