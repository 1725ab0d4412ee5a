#pragma once

#include <cstdint>

namespace kestrun
{
/** Longest run of samples any engine call processes; every work buffer holds this many floats. */
inline constexpr std::uint64_t maxBlockSamples = 4096;
} // namespace kestrun
