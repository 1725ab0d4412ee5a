#pragma once

#include "presets/PresetManager.h"

namespace kestrun
{
/** The ZIP of the factory packs compiled into the module ("Presets/<Pack>/<Name>.ksprs"). */
EmbeddedData getFactoryArchive();

/** The PNG of the USER folder (also drawn by the browser's folder icon); empty when the module has none. */
EmbeddedData userPackImage();
} // namespace kestrun
