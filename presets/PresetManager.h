#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace kestrun
{
class DSPKernel;
class ParameterList;

/** What the preset service needs of the processor. */
class PresetManagerDelegate
{
public:
    virtual ~PresetManagerDelegate() = default;

    /** Replaces the whole parameter state (a preset load or a restored state). */
    virtual void applyPresetState (juce::ValueTree state) = 0;
    virtual void saveFavourites (const juce::String& text) = 0;
    virtual void loadFavourites() = 0;
    virtual ParameterList& getParameterList() = 0;
    /** A deep copy of the current parameter state. */
    virtual juce::ValueTree copyCurrentState() = 0;
};

/**
    The preset service of one plug-in instance: the catalogue of presets, the
    current preset and the flags through which the editor's header learns
    that it changed or was modified.
*/
class PresetManager
{
public:
    virtual ~PresetManager() = default;

    /** Start-up: reads the presets and loads the default one. */
    virtual void initialise (PresetManagerDelegate& delegateToUse, DSPKernel& kernel, juce::ValueTree defaultState);

    /** Hands the favourites text to the delegate for storing. */
    virtual void storeFavourites();

    /** The current state differs from the loaded preset. Written from any thread. */
    std::atomic<bool> modified { false };
    /** The header should redraw the preset name. Written from any thread. */
    std::atomic<bool> headerNeedsUpdate { true };

protected:
    PresetManagerDelegate* delegate = nullptr;
};
} // namespace kestrun
