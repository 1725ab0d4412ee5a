#pragma once

#include "presets/PresetManager.h"

namespace kestrun
{
/** The instrument's preset service. */
class KestrunPresetManager final : public PresetManager
{
public:
    /** Loads entry libraryIndex of the wavetable library into oscillator 0 or 1; an index outside the library is ignored. */
    void loadWavetable (int oscillator, int libraryIndex);
};
} // namespace kestrun
