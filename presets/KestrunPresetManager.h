#pragma once

#include "presets/PresetManager.h"

namespace kestrun
{
/** The instrument's preset service. */
class KestrunPresetManager final : public PresetManager
{
};
} // namespace kestrun
