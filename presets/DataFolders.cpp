/*
 * Each tree's root comes from an environment variable when it names an absolute path, otherwise
 * from a platform location, and walkDown then creates the "TARVEN" / "TARVEN Kestrun" levels and
 * any subfolder below it. The settings file shares the user tree's variable but falls back to the
 * application data folder instead of the documents folder.
 */
#include "presets/DataFolders.h"

namespace kestrun
{
namespace
{
/** An absolute folder named by an environment variable, or an empty path. */
juce::File folderFromEnvironment (const char* variable)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    // An empty or relative value is ignored, so the caller falls back to the platform default.
    if (value.isEmpty() || ! juce::File::isAbsolutePath (value))
        return {};
    return juce::File (value);
}

juce::File sharedRoot()
{
    if (auto root = folderFromEnvironment ("KESTRUN_DATA_DIR"); root != juce::File())
        return root;
   #if JUCE_LINUX || JUCE_BSD
    // Installed content a user can write without root: the XDG data home.
    if (auto root = folderFromEnvironment ("XDG_DATA_HOME"); root != juce::File())
        return root;
    // Used when XDG_DATA_HOME is unset or relative.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
   #else
    return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
   #endif
}

juce::File userRoot()
{
    if (auto root = folderFromEnvironment ("KESTRUN_USER_DIR"); root != juce::File())
        return root;
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

/** Descends from root through the product levels and subfolder, creating each; the root itself is left alone. */
juce::File walkDown (const juce::File& root, const juce::String& subfolder)
{
    if (root == juce::File())
        return {};
    auto folder = root;
    // The first level that cannot be created ends the walk with an empty path, leaving any levels
    // already made in place.
    for (const auto* level : { "TARVEN", "TARVEN Kestrun" })
    {
        folder = folder.getChildFile (level);
        if (! ensureFolderExists (folder))
            return {};
    }
    // An empty subfolder yields the product folder itself.
    if (subfolder.isEmpty())
        return folder;
    folder = folder.getChildFile (subfolder);
    return ensureFolderExists (folder) ? folder : juce::File();
}
} // namespace

bool ensureFolderExists (const juce::File& folder)
{
    if (folder == juce::File())
        return false;
    if (folder.exists())
        return true;
    return folder.createDirectory().wasOk();
}

juce::File getSettingsFile()
{
    auto root = folderFromEnvironment ("KESTRUN_USER_DIR");
    if (root == juce::File())
        root = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // Only the path is built; no folder is created for it here.
    return root.getChildFile ("TARVEN").getChildFile ("TARVEN Kestrun.settings");
}

juce::File getSharedDataFolder (const juce::String& subfolder)
{
    return walkDown (sharedRoot(), subfolder);
}

juce::File getUserDataFolder (const juce::String& subfolder)
{
    return walkDown (userRoot(), subfolder);
}
} // namespace kestrun
