#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace kestrun
{
/**
    A plain radix-2 FFT in double precision, for work off the audio thread
    (band-limiting wavetables) and for analysis in tests and tools. It
    allocates its twiddle table once; transform() allocates nothing.
*/
class FFT
{
public:
    /** size must be a power of two, at least 2. */
    explicit FFT (std::uint64_t size);

    std::uint64_t size() const noexcept { return n; }

    /** In place: data[k] = sum over t of data[t] * e^(-2 pi i k t / N) (forward),
        or with e^(+...) and no scaling (inverse). data holds size() values. */
    void transform (std::complex<double>* data, bool inverse) const noexcept;

private:
    std::uint64_t n;
    std::vector<std::complex<double>> twiddles;
};
} // namespace kestrun
