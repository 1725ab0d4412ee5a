#include "presets/PresetManager.h"

namespace kestrun
{
void PresetManager::initialise (PresetManagerDelegate& delegateToUse, DSPKernel&, juce::ValueTree)
{
    delegate = &delegateToUse;
}

void PresetManager::storeFavourites()
{
}
} // namespace kestrun
