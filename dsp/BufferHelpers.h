#pragma once

#include "dsp/DspConstants.h"
#include "dsp/VectorMath.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>

namespace kestrun
{
/** An unsigned sample count as a vector length. Counts above the signed range
    (typically a negative count that wrapped) become 0, so the step does nothing. */
constexpr vec::Length toVectorLength (std::uint64_t n) noexcept
{
    return n > static_cast<std::uint64_t> (std::numeric_limits<vec::Length>::max()) ? 0 : static_cast<vec::Length> (n);
}

/** out[i] = a[i] * b[i] + c[i]; out may be any of the inputs. */
void multiplyAdd (const float* a, const float* b, const float* c, float* out, std::uint64_t n) noexcept;

/** out[i] = a[i] * k + c[i]; out may be a or c. */
void multiplyConstantAdd (const float* a, float k, const float* c, float* out, std::uint64_t n) noexcept;

/**
    Linear interpolation into a table at fractional positions:
    p < 0 gives table[0], p >= size - 1 (and NaN) gives table[size - 1], and in
    between table[k] * (1 - f) + table[k + 1] * f with k = floor (p), f = p - k,
    worked out in double. out may be positions. Does nothing for an empty table.
*/
void interpolateTable (const float* positions, const float* table, std::uint64_t size, float* out, std::uint64_t n) noexcept;

/**
    Two-level output around a threshold: inputs below level give -amplitude,
    inputs above level (by more than the smallest normal float) give +amplitude,
    and an input equal to the level passes through unchanged. With a 0..1 phase
    and level 0.5 this is a square wave. out may be in.
*/
void signAroundLevel (const float* in, float level, float amplitude, float* out, std::uint32_t n) noexcept;

/** Sets every float of range to value (as a float); blocks clear per-channel state with it. */
inline void fillRange (std::span<float> range, int value = 0) noexcept
{
    vec::fill (static_cast<float> (value), range.data(), static_cast<vec::Length> (range.size()));
}

/**
    A work buffer of maxBlockSamples floats, zero at construction. Move-only.
    Its memory becomes resident only as far as it is used; made inside a
    sampleMemory::Scope, it comes from that scope's arena (see sampleMemory).
*/
class SampleBuffer
{
public:
    SampleBuffer();

    float* data() noexcept { return storage.get(); }
    const float* data() const noexcept { return storage.get(); }
    static constexpr std::uint64_t capacity() noexcept { return maxBlockSamples; }
    float& operator[] (std::uint64_t i) noexcept { return storage[i]; }
    float operator[] (std::uint64_t i) const noexcept { return storage[i]; }

    /** Zeroes all samples. */
    void clear() noexcept;

private:
    struct Release
    {
        void operator() (float* buffer) const noexcept;
    };
    /** One pointer wide: the engine's objects hold thousands, read every block. */
    std::unique_ptr<float[], Release> storage;
};

/** One step of a ControlSignal: from sample offset on, the signal takes value. */
struct ControlChange
{
    float value = 0.0f;
    std::int64_t offset = 0;
};

/**
    A stepwise control buffer (gate, velocity, ...) that changes value at given
    sample offsets within a block; the value reached at the end of a block
    carries into the next one.
*/
class ControlSignal
{
public:
    explicit ControlSignal (float initial = 0.0f);

    /**
        Renders numSamples samples (at most maxBlockSamples): the carried value,
        then each change in list order from its offset to the end of the block.
        Offsets below 0 count as 0; a change at or past the end of the block only
        sets the carried value. Audio thread; the caller keeps the list.
    */
    void render (std::span<const ControlChange> changes, std::uint64_t numSamples) noexcept;

    float getValue() const noexcept { return value; }
    void setValue (float newValue) noexcept { value = newValue; }
    const float* getBuffer() const noexcept { return buffer.data(); }

private:
    float value;
    SampleBuffer buffer;
};
} // namespace kestrun
