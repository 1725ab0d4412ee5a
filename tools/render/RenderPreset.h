#pragma once

#include <juce_core/juce_core.h>

namespace kestrun::render
{
/** A preset of the instrument, ready to hand to the plug-in as its state. */
struct PresetState
{
    /** The plug-in state (binary XML): every value of the preset, both wavetables, its name, unmodified. */
    juce::MemoryBlock state;
    /** Pack and preset as the instrument lists them ("ESSENTIALS/HYPERSAW"). */
    juce::String shownName;
    /** Why there is none; empty on success. */
    juce::String error;
};

/**
    Finds the preset pack/name (any letter case): a factory preset in the
    archive compiled into this build, or with the pack "User" a preset file of
    the user's "Presets" folder (or, from older versions, the product folder),
    and turns it into a plug-in state exactly as the instrument's own preset
    load would set its parameters.
*/
PresetState createPresetState (const juce::String& pack, const juce::String& name);
} // namespace kestrun::render
