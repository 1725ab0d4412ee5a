#pragma once

#include <juce_core/juce_core.h>

namespace kestrun
{
/**
    The instrument's two folder trees: a shared one for installed content (the
    factory wavetables) and a per-user one (user presets, user wavetables).
    Both have the levels "TARVEN" / "TARVEN Kestrun" / subfolder below their
    root; every missing level is created on the way.

    Roots: the shared tree lives in the user's application data folder (on
    Linux ~/.local/share), the user tree in the documents folder. The
    environment variables KESTRUN_DATA_DIR and KESTRUN_USER_DIR replace the
    two roots (tests, tools, portable installs).
*/

/** The product folder of the shared tree with subfolder below it; an empty path when a level cannot be created. */
juce::File getSharedDataFolder (const juce::String& subfolder);

/** The product folder of the user tree, or its subfolder when not empty; an empty path when a level cannot be created. */
juce::File getUserDataFolder (const juce::String& subfolder);

/** The per-user settings file (favourites): ~/.config/TARVEN/TARVEN Kestrun.settings, or below KESTRUN_USER_DIR. */
juce::File getSettingsFile();

/** True when something exists at the (non-empty) path, else whether the folder could be created. */
bool ensureFolderExists (const juce::File& folder);
} // namespace kestrun
