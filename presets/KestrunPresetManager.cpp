#include "presets/KestrunPresetManager.h"

namespace kestrun
{
void KestrunPresetManager::loadWavetable (int, int)
{
    // The wavetable library is not part of the instrument yet: every index lies outside it.
}
} // namespace kestrun
