#pragma once

#include <cstdint>

namespace kestrun
{
/**
    A small per-instance pseudo-random generator for the audio thread: a 64-bit
    permuted congruential generator (PCG, XSH-RR output). It holds no lock,
    allocates nothing and shares no state, unlike the C library's rand().

    next() covers 0..maxValue like a 15-bit rand(); it is taken from the top of
    the 32-bit output, whose bits are the best mixed. Owners seed each instance
    from the clock when playback is prepared; a default-constructed generator
    starts from a fixed seed.
*/
class RandomGenerator
{
public:
    static constexpr int maxValue = 32767;

    RandomGenerator() noexcept;
    explicit RandomGenerator (std::uint64_t seedValue) noexcept;

    /** Restarts the sequence; the same seed gives the same sequence. */
    void seed (std::uint64_t seedValue) noexcept;

    /** Seeds from the steady clock, mixed with a per-process counter and this
        instance's address, so generators seeded at the same moment still differ. */
    void seedFromClock() noexcept;

    /** Uniform over 0..maxValue inclusive. */
    int next() noexcept;

    /** next() / maxValue: uniform over 0..1, both ends included. */
    float nextUnit() noexcept { return static_cast<float> (next()) / static_cast<float> (maxValue); }

    /** next() % n for n > 0 (so never above maxValue), 0 for n <= 0. */
    int nextBelow (int n) noexcept { return n > 0 ? next() % n : 0; }

private:
    std::uint32_t nextRaw() noexcept;

    std::uint64_t state = 0;
};
} // namespace kestrun
