/*
 * Implements the block helpers: wrappers that turn unsigned sample counts into vector lengths
 * before calling vec, scalar loops for table interpolation and the two-level output, the glue that
 * frees a SampleBuffer, and ControlSignal's stepwise rendering. SampleBuffer takes its storage
 * from sampleMemory::allocate and hands it back through Release. ControlSignal renders each block
 * into its own SampleBuffer and carries its last value into the next block.
 */
#include "dsp/BufferHelpers.h"

#include "dsp/SampleMemory.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
void multiplyAdd (const float* a, const float* b, const float* c, float* out, std::uint64_t n) noexcept
{
    // Element by element, each input read before its output is written, so any aliasing is safe.
    vec::multiplyAdd (a, b, c, out, toVectorLength (n));
}

void multiplyConstantAdd (const float* a, float k, const float* c, float* out, std::uint64_t n) noexcept
{
    vec::multiplyConstantAdd (a, k, c, out, toVectorLength (n));
}

void interpolateTable (const float* positions, const float* table, std::uint64_t size, float* out, std::uint64_t n) noexcept
{
    // A count too large for vec::Length comes back as 0, so it takes the early return below.
    const auto length = toVectorLength (n);
    if (positions == nullptr || table == nullptr || out == nullptr || size == 0 || length <= 0)
        return;

    // Only positions below size - 1 reach the middle branch, so index + 1 is at most size - 1.
    // With size 4 and p = 2.25: k = 2, f = 0.25, and out = table[2] * 0.75 + table[3] * 0.25.
    const double lastIndex = static_cast<double> (size - 1);
    for (vec::Length i = 0; i < length; ++i)
    {
        const double p = positions[i];
        if (p < 0.0)
        {
            out[i] = table[0];
        }
        else if (p < lastIndex)
        {
            const double k = std::floor (p);
            const double f = p - k;
            const auto index = static_cast<std::uint64_t> (k);
            out[i] = static_cast<float> (static_cast<double> (table[index]) * (1.0 - f)
                                         + static_cast<double> (table[index + 1]) * f);
        }
        else
        {
            // NaN fails both p < 0 and p < lastIndex, so it lands here along with positions past
            // the end.
            out[i] = table[size - 1];
        }
    }
}

void signAroundLevel (const float* in, float level, float amplitude, float* out, std::uint32_t n) noexcept
{
    if (in == nullptr || out == nullptr || n == 0)
        return;

    // Both comparisons look at the input, so the result does not depend on
    // whether -amplitude itself lies above the level.
    const float upper = level + 1.1754944e-38f;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float x = in[i];
        out[i] = x < level ? -amplitude : (x > upper ? amplitude : x);
    }
}

SampleBuffer::SampleBuffer() : storage (sampleMemory::allocate())
{
}

void SampleBuffer::Release::operator() (float* buffer) const noexcept
{
    sampleMemory::release (buffer);
}

void SampleBuffer::clear() noexcept
{
    vec::zero (storage.get(), toVectorLength (maxBlockSamples));
}

ControlSignal::ControlSignal (float initial) : value (initial)
{
}

void ControlSignal::render (std::span<const ControlChange> changes, std::uint64_t numSamples) noexcept
{
    // Capping numSamples at the buffer's capacity keeps every fill below inside the buffer.
    const auto n = static_cast<vec::Length> (std::min (numSamples, maxBlockSamples));
    float* out = buffer.data();

    vec::fill (value, out, n);
    for (const auto& change : changes)
    {
        // With n = 64, offsets -5, 10 and 80 start filling at 0, 10 and 64. The last fills nothing
        // but still sets value, which carries into the next block. Later changes in the list
        // overwrite earlier ones from their offset on, so list order wins over offset order.
        const auto from = std::clamp<vec::Length> (change.offset, 0, n);
        vec::fill (change.value, out + from, n - from);
        value = change.value;
    }
}
} // namespace kestrun
