#pragma once

#include "presets/PresetManager.h"

namespace kestrun
{
/** The ZIP of the factory packs compiled into the module ("Presets/<Pack>/<Name>.ksprs"). */
EmbeddedData getFactoryArchive();

/** The PNG of the USER folder, assets/images/UserPack.png (the browser's folder icon draws it too); empty when the module has none. */
EmbeddedData userPackImage();
} // namespace kestrun
