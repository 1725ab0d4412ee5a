#include "dsp/RandomGenerator.h"

#include <atomic>
#include <chrono>

namespace kestrun
{
namespace
{
constexpr std::uint64_t pcgMultiplier = 6364136223846793005ull;
// Any odd increment selects a full-period stream; this is the customary one.
constexpr std::uint64_t pcgIncrement = 1442695040888963407ull;
constexpr std::uint64_t defaultSeed = 0x853c49e6748fea9bull;

// splitmix64's finaliser: neighbouring inputs give unrelated outputs.
std::uint64_t mix64 (std::uint64_t x) noexcept
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::atomic<std::uint64_t> clockSeedCounter { 0 };
} // namespace

RandomGenerator::RandomGenerator() noexcept
{
    seed (defaultSeed);
}

RandomGenerator::RandomGenerator (std::uint64_t seedValue) noexcept
{
    seed (seedValue);
}

void RandomGenerator::seed (std::uint64_t seedValue) noexcept
{
    // PCG's own initialisation: one step from zero, add the seed, one more step.
    state = 0;
    nextRaw();
    state += seedValue;
    nextRaw();
}

void RandomGenerator::seedFromClock() noexcept
{
    const auto ticks = static_cast<std::uint64_t> (std::chrono::steady_clock::now().time_since_epoch().count());
    const auto count = clockSeedCounter.fetch_add (1, std::memory_order_relaxed);
    const auto address = static_cast<std::uint64_t> (reinterpret_cast<std::uintptr_t> (this));
    seed (mix64 (mix64 (mix64 (ticks) ^ count) ^ address));
}

std::uint32_t RandomGenerator::nextRaw() noexcept
{
    const auto old = state;
    state = old * pcgMultiplier + pcgIncrement;
    const auto xorShifted = static_cast<std::uint32_t> (((old >> 18u) ^ old) >> 27u);
    const auto rotation = static_cast<std::uint32_t> (old >> 59u);
    return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
}

int RandomGenerator::next() noexcept
{
    return static_cast<int> (nextRaw() >> 17u);
}
} // namespace kestrun
