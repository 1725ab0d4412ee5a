/*
 * Writes noise from the stored generator state, stepping a local copy and storing it back once, so
 * the sequence continues across calls.
 */
#include "dsp/Noise.h"

namespace kestrun::TarvenDSP
{
void Noise::process (float* out, std::uint64_t numSamples) noexcept
{
    if (out == nullptr)
        return;

    constexpr std::int64_t lowBits = 0x7fffffff;
    constexpr std::int64_t centre = std::int64_t { 1 } << 30;
    constexpr double scale = 1.0 / static_cast<double> (centre);

    // Unsigned 32-bit arithmetic wraps, which is the modulo 2^32 the sequence needs.
    std::uint32_t s = state;
    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        const auto value = static_cast<std::int64_t> (s) & lowBits;
        // Value 0 gives -1.0 and value 2^30 gives 0.0; the value is read before the state steps.
        out[i] = static_cast<float> (static_cast<double> (value - centre) * scale);
        s = s * multiplier + increment;
    }
    state = s;
}
} // namespace kestrun::TarvenDSP
