/*
 * Computes a radix-2 FFT in place. The constructor stores the N/2 twiddles e^(-2 pi i k / N) once.
 * transform() first reorders the data into bit-reversed index order, then merges butterflies of
 * span 2, 4, up to N. Inverse conjugates the twiddles and leaves the result unscaled.
 */
#include "dsp/FFT.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace kestrun
{
FFT::FFT (std::uint64_t size)
    : n (size), twiddles (size / 2)
{
    for (std::uint64_t k = 0; k < n / 2; ++k)
    {
        const double angle = -2.0 * std::numbers::pi * static_cast<double> (k) / static_cast<double> (n);
        twiddles[k] = { std::cos (angle), std::sin (angle) };
    }
}

void FFT::transform (std::complex<double>* data, bool inverse) const noexcept
{
    // Bit-reversed order first, then butterflies of growing span.
    for (std::uint64_t i = 1, j = 0; i < n; ++i)
    {
        // j steps as i reversed: clear its top set bits, then set the next one; n = 8, i = 3 moves
        // j from 2 to 6.
        std::uint64_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        // Swapping only when i < j exchanges each pair once.
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (std::uint64_t span = 2; span <= n; span <<= 1)
    {
        const std::uint64_t half = span / 2;
        // Span s needs e^(-2 pi i k / s), which is twiddles[k * n / s]; n = 8, span 4, k = 1 uses
        // twiddles[2].
        const std::uint64_t stride = n / span;
        for (std::uint64_t start = 0; start < n; start += span)
            for (std::uint64_t k = 0; k < half; ++k)
            {
                auto w = twiddles[k * stride];
                if (inverse)
                    w = std::conj (w);
                const auto a = data[start + k];
                const auto b = data[start + k + half] * w;
                data[start + k] = a + b;
                data[start + k + half] = a - b;
            }
    }
}
} // namespace kestrun
