#pragma once

#include "dsp/ProcessBlock.h"

#include <cstdint>

namespace kestrun::TarvenDSP
{
/**
    White noise from a 32-bit linear congruential generator.

    Each sample is the low 31 bits of the state, centred and scaled by 2^-30,
    so it lies in [-1, 1] (the top 32 of the 2^31 values round up to exactly
    1.0 in float); the state then steps as state * 435898247 + 382842987
    modulo 2^32. The sequence carries from call to call and is deliberately
    never reseeded: reset() is the base's and leaves the state alone, so a
    voice that is reset keeps producing fresh noise. Write `state` to start a
    known sequence.
*/
class Noise : public ProcessBlock
{
public:
    static constexpr std::uint32_t initialState = 404933;
    static constexpr std::uint32_t multiplier = 435898247;
    static constexpr std::uint32_t increment = 382842987;

    /** Fills out[0..numSamples) with noise. Allocates nothing; a null buffer does nothing. */
    void process (float* out, std::uint64_t numSamples) noexcept;

    std::uint32_t state = initialState;
};
} // namespace kestrun::TarvenDSP
