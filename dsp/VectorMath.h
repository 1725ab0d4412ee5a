#pragma once

// Vector arithmetic on float buffers: the one place the engine's bulk maths
// lives. Every operation works element by element on n values and follows the
// same rules:
//   - n <= 0, or a null buffer, makes the call a no-op (reductions then
//     return the documented neutral result);
//   - the destination may be the same buffer as any source (in-place use), but
//     buffers must not partially overlap;
//   - nothing allocates, locks or throws, so everything here is safe on the
//     audio thread.
// The loops are written so that the compiler can vectorise them; there is no
// -ffast-math anywhere, so infinities, NaN and exact comparisons behave as the
// IEEE rules say.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <limits>

namespace kestrun::vec
{
using Length = std::int64_t;

namespace detail
{
inline bool empty (Length n) noexcept { return n <= 0; }

template <typename Op>
inline void unary (const float* src, float* dst, Length n, Op op) noexcept
{
    if (empty (n) || src == nullptr || dst == nullptr)
        return;
    for (Length i = 0; i < n; ++i)
        dst[i] = op (src[i]);
}

template <typename Op>
inline void binary (const float* a, const float* b, float* dst, Length n, Op op) noexcept
{
    if (empty (n) || a == nullptr || b == nullptr || dst == nullptr)
        return;
    for (Length i = 0; i < n; ++i)
        dst[i] = op (a[i], b[i]);
}

// Reductions keep this many independent partial results. Without -ffast-math
// the compiler may not reorder a single running min, max or sum into vector
// lanes itself, and one chain would also wait on every previous step.
constexpr Length lanes = 8;

/** Folds src into a result with keep (x, best) -> new best, lanes at a time.
    This changes the order in which values meet: harmless for min and max
    (NaN is skipped whatever its position), and for a sum of floats in double
    it moves the result by no more than double rounding, far below a float's. */
template <typename T, typename Keep>
inline T reduce (const float* src, Length n, T start, Keep keep) noexcept
{
    T part[lanes];
    for (auto& p : part)
        p = start;

    const Length whole = n - n % lanes;
    Length i = 0;
    for (; i < whole; i += lanes)
        for (Length j = 0; j < lanes; ++j)
            part[j] = keep (static_cast<T> (src[i + j]), part[j]);

    T result = start;
    for (const auto p : part)
        result = keep (p, result);
    for (; i < n; ++i)
        result = keep (static_cast<T> (src[i]), result);
    return result;
}

/** Bitwise choice between two floats. Written as a ternary, the compiler turns
    it into a branch around the arithmetic that feeds it, and as that arithmetic
    may raise floating-point exceptions it is then not allowed to run it for all
    lanes, so the loop stays scalar. Masking keeps the code straight-line. */
inline float select (bool condition, float ifTrue, float ifFalse) noexcept
{
    const auto mask = 0u - static_cast<std::uint32_t> (condition);
    return std::bit_cast<float> ((std::bit_cast<std::uint32_t> (ifTrue) & mask)
                                 | (std::bit_cast<std::uint32_t> (ifFalse) & ~mask));
}

/** 2^23: from here up every float is a whole number. */
constexpr float wholeNumbersFrom = 8388608.0f;

/** std::trunc without its library call, which would keep the loops scalar.
    Below 2^23 the conversion to int is exact; larger values, infinities and
    NaN come back unchanged. The sign is copied so that -0.5 gives -0. */
inline float truncateOne (float x) noexcept
{
    const float magnitude = std::fabs (x);
    const bool inRange = magnitude < wholeNumbersFrom; // false for NaN
    const auto whole = static_cast<float> (static_cast<std::int32_t> (select (inRange, magnitude, 0.0f)));
    return select (inRange, std::copysign (whole, x), x);
}
} // namespace detail

//==============================================================================
// Initialisation and copying

/** dst[i] = value */
inline void fill (float value, float* dst, Length n) noexcept
{
    if (detail::empty (n) || dst == nullptr)
        return;
    for (Length i = 0; i < n; ++i)
        dst[i] = value;
}

/** dst[i] = 0 */
inline void zero (float* dst, Length n) noexcept { fill (0.0f, dst, n); }

/** dst[i] = src[i]; overlapping ranges are allowed (memmove semantics). */
inline void copy (const float* src, float* dst, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr || dst == nullptr || src == dst)
        return;
    std::memmove (dst, src, static_cast<std::size_t> (n) * sizeof (float));
}

/** dst[i] = offset + slope * i */
inline void ramp (float* dst, Length n, float offset, float slope) noexcept
{
    if (detail::empty (n) || dst == nullptr)
        return;

    // A 32-bit counter lets the loop vectorise (SSE2 has no packed conversion
    // from 64-bit integers); both give every index the same float.
    if (n <= std::numeric_limits<std::int32_t>::max())
    {
        const auto count = static_cast<std::int32_t> (n);
        for (std::int32_t i = 0; i < count; ++i)
            dst[i] = offset + slope * static_cast<float> (i);
        return;
    }

    for (Length i = 0; i < n; ++i)
        dst[i] = offset + slope * static_cast<float> (i);
}

//==============================================================================
// Element-wise arithmetic, vector with vector

/** dst = a + b */
inline void add (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return x + y; }); }

/** dst = a - b */
inline void subtract (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return x - y; }); }

/** dst = a * b */
inline void multiply (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return x * y; }); }

/** dst = a / b (IEEE division: x / 0 gives an infinity or NaN) */
inline void divide (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return x / y; }); }

/** dst = min (a, b) element-wise */
inline void minimumOf (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return y < x ? y : x; }); }

/** dst = max (a, b) element-wise */
inline void maximumOf (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return y > x ? y : x; }); }

/** dst = a ^ b element-wise (std::pow rules) */
inline void power (const float* a, const float* b, float* dst, Length n) noexcept
{ detail::binary (a, b, dst, n, [] (float x, float y) { return std::pow (x, y); }); }

/** dst = a * b + c */
inline void multiplyAdd (const float* a, const float* b, const float* c, float* dst, Length n) noexcept
{
    if (detail::empty (n) || a == nullptr || b == nullptr || c == nullptr || dst == nullptr)
        return;
    for (Length i = 0; i < n; ++i)
        dst[i] = a[i] * b[i] + c[i];
}

/** dst = a * k + c */
inline void multiplyConstantAdd (const float* a, float k, const float* c, float* dst, Length n) noexcept
{
    if (detail::empty (n) || a == nullptr || c == nullptr || dst == nullptr)
        return;
    for (Length i = 0; i < n; ++i)
        dst[i] = a[i] * k + c[i];
}

//==============================================================================
// Element-wise arithmetic, vector with constant

/** dst = src + k */
inline void addConstant (const float* src, float k, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return x + k; }); }

/** dst = src - k */
inline void subtractConstant (const float* src, float k, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return x - k; }); }

/** dst = k - src */
inline void subtractFromConstant (float k, const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return k - x; }); }

/** dst = src * k */
inline void multiplyConstant (const float* src, float k, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return x * k; }); }

/** dst = src / k (a true division, not a multiplication by 1/k) */
inline void divideConstant (const float* src, float k, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return x / k; }); }

/** dst = k / src */
inline void divideConstantBy (float k, const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return k / x; }); }

/** dst = src ^ k */
inline void powerConstant (const float* src, float k, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [k] (float x) { return std::pow (x, k); }); }

//==============================================================================
// Thresholds and clamps

/** Values below level become level. */
inline void thresholdBelow (const float* src, float level, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [level] (float x) { return x < level ? level : x; }); }

/** Values above level become level. */
inline void thresholdAbove (const float* src, float level, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [level] (float x) { return x > level ? level : x; }); }

/** Values below level become value. */
inline void replaceBelow (const float* src, float level, float value, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [level, value] (float x) { return x < level ? value : x; }); }

/** Values above level become value. */
inline void replaceAbove (const float* src, float level, float value, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [level, value] (float x) { return x > level ? value : x; }); }

/** dst = min (max (src, low), high) */
inline void clamp (const float* src, float low, float high, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [low, high] (float x)
    {
        x = x < low ? low : x;
        return x > high ? high : x;
    });
}

//==============================================================================
// Reductions. NaN values take no part in minimum, maximum, their combinations
// and maximumAbsolute (a vector of nothing but NaN gives the empty result);
// sum propagates them. When both -0 and +0 are the extreme, either may come back.

/** Smallest value; +infinity for an empty vector. */
inline float minimum (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return INFINITY;
    return detail::reduce (src, n, INFINITY, [] (float x, float best) { return x < best ? x : best; });
}

/** Largest value; -infinity for an empty vector. */
inline float maximum (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return -INFINITY;
    return detail::reduce (src, n, -INFINITY, [] (float x, float best) { return x > best ? x : best; });
}

/** Every value has the same bits as the first: any computation gives each of them the
    same result (NaN, infinities and the sign of zero included). True for n <= 0. */
inline bool isConstant (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return true;
    const auto first = std::bit_cast<std::uint32_t> (src[0]);
    std::uint32_t differs = 0;
    for (Length i = 0; i < n; ++i)
        differs |= std::bit_cast<std::uint32_t> (src[i]) ^ first;
    return differs == 0;
}

/** Every value is +0 or -0 (never NaN). True for n <= 0. */
inline bool isZero (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return true;
    std::uint32_t bits = 0;
    for (Length i = 0; i < n; ++i)
        bits |= std::bit_cast<std::uint32_t> (src[i]) << 1; // the sign bit drops out
    return bits == 0;
}

/** Smallest and largest value in one pass (+inf / -inf for an empty vector);
    always the same as minimum() and maximum(). */
inline void minimumAndMaximum (const float* src, Length n, float& low, float& high) noexcept
{
    low = INFINITY;
    high = -INFINITY;
    if (detail::empty (n) || src == nullptr)
        return;

    float lo[detail::lanes], hi[detail::lanes];
    for (Length j = 0; j < detail::lanes; ++j)
    {
        lo[j] = INFINITY;
        hi[j] = -INFINITY;
    }

    Length i = 0;
    for (; i + detail::lanes <= n; i += detail::lanes)
    {
        for (Length j = 0; j < detail::lanes; ++j)
        {
            const float x = src[i + j];
            lo[j] = x < lo[j] ? x : lo[j];
            hi[j] = x > hi[j] ? x : hi[j];
        }
    }

    float resultLow = INFINITY, resultHigh = -INFINITY;
    for (Length j = 0; j < detail::lanes; ++j)
    {
        resultLow = lo[j] < resultLow ? lo[j] : resultLow;
        resultHigh = hi[j] > resultHigh ? hi[j] : resultHigh;
    }
    for (; i < n; ++i)
    {
        resultLow = src[i] < resultLow ? src[i] : resultLow;
        resultHigh = src[i] > resultHigh ? src[i] : resultHigh;
    }
    low = resultLow;
    high = resultHigh;
}

/** Largest value and the index of its first occurrence; -infinity and index -1
    when empty (or nothing but NaN). */
inline float maximumWithIndex (const float* src, Length n, Length& index) noexcept
{
    index = -1;
    const float best = maximum (src, n);
    if (detail::empty (n) || src == nullptr)
        return best;

    // The lane-parallel maximum() supplies the value, so NaN is treated exactly
    // as there; a second scan stops at the value's first occurrence.
    for (Length i = 0; i < n; ++i)
    {
        if (src[i] == best)
        {
            index = i;
            return src[i];
        }
    }
    return best;
}

/** Largest absolute value; 0 for an empty vector. */
inline float maximumAbsolute (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return 0.0f;
    return detail::reduce (src, n, 0.0f, [] (float x, float best)
    {
        const float a = std::fabs (x);
        return a > best ? a : best;
    });
}

/** Sum of the values (accumulated in double); 0 for an empty vector. */
inline float sum (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return 0.0f;
    return static_cast<float> (detail::reduce (src, n, 0.0, [] (double x, double total) { return x + total; }));
}

/** True when no value is NaN or infinite (true for an empty vector). */
inline bool allFinite (const float* src, Length n) noexcept
{
    if (detail::empty (n) || src == nullptr)
        return true;
    // x * 0 is 0 for every finite x and NaN otherwise; the sum keeps a NaN.
    float total = 0.0f;
    for (Length i = 0; i < n; ++i)
        total += src[i] * 0.0f;
    return total == 0.0f;
}

//==============================================================================
// Element-wise functions

inline void absolute (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::fabs (x); }); }

inline void square (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return x * x; }); }

inline void squareRoot (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::sqrt (x); }); }

inline void exp (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::exp (x); }); }

/** Natural logarithm (ln 0 = -inf, ln of a negative value = NaN). */
inline void ln (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::log (x); }); }

inline void log10 (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::log10 (x); }); }

inline void sin (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::sin (x); }); }

inline void cos (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::cos (x); }); }

namespace detail
{
/** cos (2 pi x) for |x| <= 0.75, by a polynomial on the phase folded onto [0, 0.25]. */
inline float cosOfNearCycle (float x) noexcept
{
    const float r = std::fabs (x - select (x > 0.5f, 1.0f, 0.0f));
    const bool far = r > 0.25f;
    const float y = select (far, 0.5f - r, r) * 6.28318530717958647692f;
    const float z = y * y;
    const float c = 1.0f + z * (-0.5f + z * (1.0f / 24.0f + z * (-1.0f / 720.0f + z * (1.0f / 40320.0f
                               + z * (-1.0f / 3628800.0f + z * (1.0f / 479001600.0f))))));
    return select (far, -c, c);
}

/** x less its nearest whole number, exactly: in [-0.5, 0.5]. Below 2^23 only. */
inline float offNearestCycle (float x) noexcept
{
    return x - truncateOne (x + select (x >= 0.0f, 0.5f, -0.5f));
}
} // namespace detail

/** dst[i] = cos (2 pi src[i]): the cosine of a phase in cycles, for any phase. A
    polynomial on the reduced phase (error below 3e-7) in straight-line code the
    compiler can vectorise, where the library cosine keeps the loop scalar. From
    2^23 cycles up every float is a whole cycle; an infinity or NaN gives NaN. */
inline void cosTurns (const float* src, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [] (float x)
    {
        const bool small = std::fabs (x) < detail::wholeNumbersFrom; // false for NaN
        const float c = detail::cosOfNearCycle (detail::offNearestCycle (detail::select (small, x, 0.0f)));
        return detail::select (small, c, detail::select (x - x == 0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN()));
    });
}

/** dst[i] = sin (2 pi src[i]), as cosTurns a quarter cycle later. */
inline void sinTurns (const float* src, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [] (float x)
    {
        const bool small = std::fabs (x) < detail::wholeNumbersFrom;
        const float s = detail::cosOfNearCycle (detail::offNearestCycle (detail::select (small, x, 0.0f)) - 0.25f);
        return detail::select (small, s, detail::select (x - x == 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()));
    });
}

inline void atan (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::atan (x); }); }

inline void tanh (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return std::tanh (x); }); }

// The rounding functions give exactly what std::round, floor, ceil and trunc
// give, including the sign of zero, but are built on detail::truncateOne so
// that they vectorise instead of calling the library once per value.

/** Nearest integer, halves away from zero. */
inline void round (const float* src, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [] (float x)
    {
        const float whole = detail::truncateOne (x);
        // x - whole is exact; for infinities it is NaN and adds nothing.
        const float up = detail::select (std::fabs (x - whole) >= 0.5f, 1.0f, 0.0f);
        return std::copysign (std::fabs (whole) + up, x);
    });
}

/** Largest integer not above the value. */
inline void floor (const float* src, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [] (float x)
    {
        const float whole = detail::truncateOne (x);
        return whole - detail::select (whole > x, 1.0f, 0.0f);
    });
}

/** Ceiling: smallest integer not below the value. */
inline void ceil (const float* src, float* dst, Length n) noexcept
{
    detail::unary (src, dst, n, [] (float x)
    {
        const float whole = detail::truncateOne (x);
        // copysign keeps ceil (-0.5) at -0, which -0 + 0 would lose.
        return std::copysign (whole + detail::select (whole < x, 1.0f, 0.0f), x);
    });
}

/** Integer part, towards zero. */
inline void truncate (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return detail::truncateOne (x); }); }

/** Fractional part with the sign of the value: x - trunc (x). */
inline void fraction (const float* src, float* dst, Length n) noexcept
{ detail::unary (src, dst, n, [] (float x) { return x - detail::truncateOne (x); }); }

} // namespace kestrun::vec
