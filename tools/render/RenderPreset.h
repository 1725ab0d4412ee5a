#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace kestrun::render
{
/** A preset of the instrument, ready to hand to the plug-in as its state. */
struct PresetState
{
    /** The plug-in state (binary XML): every value of the preset, both wavetables, its name, unmodified. */
    juce::MemoryBlock state;
    /** Pack and preset as the instrument lists them ("ESSENTIALS/HYPERSAW"). */
    juce::String shownName;
    /** Why there is none, naming it in the bytes given; empty on success. */
    std::string error;
};

/**
    Finds the preset pack/name (any letter case): a factory preset in the
    archive compiled into this build, or with the pack "User" a preset file of
    the user's "Presets" folder (or, from older versions, the product folder),
    and turns it into a plug-in state exactly as the instrument's own preset
    load would set its parameters. Both are given as bytes: a user preset's
    name is a file's, which need not be text.
*/
PresetState createPresetState (const std::string& pack, const std::string& name);
} // namespace kestrun::render
