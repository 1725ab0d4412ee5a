#include "dsp/WavetableData.h"

#include "dsp/FFT.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

namespace kestrun
{
struct WavetableData::Store
{
    std::uint64_t frames = 0;
    std::uint64_t hash = 0;
    /** The frames as loaded less their means, without guards. */
    std::vector<float> raw;
    /** Level 0, then every distinct band-limited level: frames × guardedFrameSize floats each. */
    std::vector<float> guarded;
    /** Per level, the index of the stored level it reads. */
    std::array<std::uint64_t, levelCount> storedLevel {};
};

namespace
{
std::uint64_t contentHash (const float* samples, std::uint64_t count) noexcept
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a over the sample bits
    for (std::uint64_t i = 0; i < count; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, samples + i, sizeof (bits));
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
}

/** Tables alive in the process, found again by content. Off the audio thread only. */
struct Registry
{
    std::mutex lock;
    std::vector<std::weak_ptr<const WavetableData::Store>> stores;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

void writeGuarded (const float* source, float* destination) noexcept
{
    std::copy (source, source + WavetableData::frameSize, destination);
    destination[WavetableData::frameSize] = source[0];
}

/** The spectra of all frames (bins 0 to frameSize / 2), two frames per complex transform. */
std::vector<std::complex<double>> frameSpectra (const float* samples, std::uint64_t frames, const FFT& fft)
{
    constexpr auto n = WavetableData::frameSize;
    constexpr auto bins = n / 2 + 1;
    std::vector<std::complex<double>> spectra (frames * bins);
    std::vector<std::complex<double>> work (n);
    for (std::uint64_t f = 0; f < frames; f += 2)
    {
        const float* a = samples + f * n;
        const float* b = f + 1 < frames ? samples + (f + 1) * n : nullptr;
        for (std::uint64_t i = 0; i < n; ++i)
            work[i] = { static_cast<double> (a[i]), b != nullptr ? static_cast<double> (b[i]) : 0.0 };
        fft.transform (work.data(), false);
        for (std::uint64_t k = 0; k < bins; ++k)
        {
            // Two real signals in one transform: split by symmetry.
            const auto z = work[k];
            const auto mirror = std::conj (work[(n - k) % n]);
            spectra[f * bins + k] = 0.5 * (z + mirror);
            if (b != nullptr)
                spectra[(f + 1) * bins + k] = std::complex<double> (0.0, -0.5) * (z - mirror);
        }
    }
    return spectra;
}

/** The highest harmonic with content above -100 dB of the table's strongest, in any frame. */
int topHarmonic (const std::vector<std::complex<double>>& spectra, std::uint64_t frames)
{
    constexpr auto bins = WavetableData::frameSize / 2 + 1;
    double strongest = 0.0;
    for (const auto& bin : spectra)
        strongest = std::max (strongest, std::abs (bin));
    const double floor = strongest * 1.0e-5;
    int top = 0;
    for (std::uint64_t f = 0; f < frames; ++f)
        for (auto k = static_cast<int> (bins - 1); k > top; --k)
            if (std::abs (spectra[f * bins + static_cast<std::uint64_t> (k)]) > floor)
            {
                top = k;
                break;
            }
    return top;
}

/**
    Takes each frame's mean out of it. A wavetable oscillator plays the shape of
    a cycle, not a level: an offset would sound as DC for as long as a note holds,
    take headroom from everything after the voice and click at every note-on and
    note-off. A frame with a sample that is not a finite number has no mean to
    take; it is left as it is (the voice deals with what such a frame plays).
*/
void removeOffsets (float* samples, std::uint64_t frames) noexcept
{
    constexpr auto n = WavetableData::frameSize;
    for (std::uint64_t f = 0; f < frames; ++f)
    {
        float* frame = samples + f * n;
        double sum = 0.0;
        for (std::uint64_t i = 0; i < n; ++i)
            sum += static_cast<double> (frame[i]);
        const double mean = sum / static_cast<double> (n);
        if (mean == 0.0 || ! std::isfinite (mean))
            continue;
        for (std::uint64_t i = 0; i < n; ++i)
            frame[i] = static_cast<float> (static_cast<double> (frame[i]) - mean);
    }
}

/** Frames of one level: the harmonics up to limit, two frames per inverse transform. */
void renderLevel (const std::vector<std::complex<double>>& spectra, std::uint64_t frames, int limit, const FFT& fft,
                  float* destination)
{
    constexpr auto n = WavetableData::frameSize;
    constexpr auto bins = n / 2 + 1;
    const auto kept = static_cast<std::uint64_t> (limit);
    std::vector<std::complex<double>> work (n);
    std::vector<float> frame (n);
    for (std::uint64_t f = 0; f < frames; f += 2)
    {
        const bool pair = f + 1 < frames;
        std::fill (work.begin(), work.end(), std::complex<double> {});
        // Bin 0 stays empty: the frames carry no offset (removeOffsets), and what
        // rounding left in it must not come back as DC at the higher pitches.
        for (std::uint64_t k = 1; k <= kept && k < bins - 1; ++k)
        {
            const auto a = spectra[f * bins + k];
            const auto b = pair ? spectra[(f + 1) * bins + k] : std::complex<double> {};
            // a + i b for the positive bin, conj (a) + i conj (b) for its mirror: the inverse
            // transform then gives frame f in its real part and frame f + 1 in its imaginary part.
            work[k] = a + std::complex<double> (0.0, 1.0) * b;
            work[n - k] = std::conj (a) + std::complex<double> (0.0, 1.0) * std::conj (b);
        }
        fft.transform (work.data(), true);
        const double scale = 1.0 / static_cast<double> (n);
        for (std::uint64_t i = 0; i < n; ++i)
            frame[i] = static_cast<float> (work[i].real() * scale);
        writeGuarded (frame.data(), destination + f * WavetableData::guardedFrameSize);
        if (pair)
        {
            for (std::uint64_t i = 0; i < n; ++i)
                frame[i] = static_cast<float> (work[i].imag() * scale);
            writeGuarded (frame.data(), destination + (f + 1) * WavetableData::guardedFrameSize);
        }
    }
}

std::shared_ptr<const WavetableData::Store> buildStore (const float* samples, std::uint64_t frames, std::uint64_t hash)
{
    auto store = std::make_shared<WavetableData::Store>();
    store->frames = frames;
    store->hash = hash;
    store->raw.assign (samples, samples + frames * WavetableData::frameSize);

    const FFT fft (WavetableData::frameSize);
    const auto spectra = frameSpectra (samples, frames, fft);
    const int top = topHarmonic (spectra, frames);

    // Levels that keep every harmonic the table has read the table itself.
    std::uint64_t stored = 1;
    for (int level = 0; level < WavetableData::levelCount; ++level)
    {
        const bool distinct = level > 0 && WavetableData::harmonicLimit (level) < top;
        store->storedLevel[static_cast<size_t> (level)] = distinct ? stored++ : 0;
    }

    const auto levelSize = frames * WavetableData::guardedFrameSize;
    store->guarded.resize (stored * levelSize);
    for (std::uint64_t f = 0; f < frames; ++f)
        writeGuarded (samples + f * WavetableData::frameSize, store->guarded.data() + f * WavetableData::guardedFrameSize);
    for (int level = 1; level < WavetableData::levelCount; ++level)
        if (const auto index = store->storedLevel[static_cast<size_t> (level)]; index != 0)
            renderLevel (spectra, frames, WavetableData::harmonicLimit (level), fft, store->guarded.data() + index * levelSize);
    return store;
}

std::shared_ptr<const WavetableData::Store> sharedStore (const float* samples, std::uint64_t frames)
{
    const auto count = frames * WavetableData::frameSize;
    const auto hash = contentHash (samples, count);
    auto& shared = registry();
    {
        const std::lock_guard<std::mutex> guard (shared.lock);
        std::erase_if (shared.stores, [] (const auto& entry) { return entry.expired(); });
        for (const auto& entry : shared.stores)
            if (auto store = entry.lock())
                if (store->frames == frames && store->hash == hash && std::equal (samples, samples + count, store->raw.begin()))
                    return store;
    }

    // Built outside the lock: a second thread loading the same new table at the
    // same moment builds its own copy rather than waiting.
    auto store = buildStore (samples, frames, hash);
    const std::lock_guard<std::mutex> guard (shared.lock);
    shared.stores.push_back (store);
    return store;
}
} // namespace

std::unique_ptr<const WavetableData> WavetableData::create (const float* samples, std::uint64_t sampleCount)
{
    const auto count = std::min (sampleCount / frameSize, maxFrames);
    if (samples == nullptr || count == 0)
        return nullptr;
    // Tables that differ only in their offsets play alike and share one store.
    std::vector<float> centred (samples, samples + count * frameSize);
    removeOffsets (centred.data(), count);
    return std::unique_ptr<const WavetableData> (new WavetableData (sharedStore (centred.data(), count)));
}

WavetableData::WavetableData (std::shared_ptr<const Store> shared)
    : store (std::move (shared))
{
    const auto levelSize = store->frames * guardedFrameSize;
    for (size_t level = 0; level < levels.size(); ++level)
        levels[level] = store->guarded.data() + store->storedLevel[level] * levelSize;
}

WavetableData::~WavetableData() = default;

std::uint64_t WavetableData::frameCount() const noexcept
{
    return store->frames;
}

std::span<const float> WavetableData::samples() const noexcept
{
    return { store->raw.data(), store->raw.size() };
}

//==============================================================================
WavetableSlotTable::~WavetableSlotTable()
{
    delete pending.exchange (nullptr, std::memory_order_acquire);
    delete retired.exchange (nullptr, std::memory_order_acquire);
    delete current;
}

void WavetableSlotTable::publish (std::unique_ptr<const WavetableData> table)
{
    collectRetired();
    if (table == nullptr)
        return;

    latest = table.get();

    // Release: the table's contents are visible to the audio thread's acquiring
    // exchange. Whatever comes back was never taken, so the audio thread never saw it.
    delete pending.exchange (table.release(), std::memory_order_acq_rel);
}

const WavetableData* WavetableSlotTable::acquire() noexcept
{
    // Only this thread makes `retired` non-null and only the message thread
    // clears it, so once seen empty it stays empty until the store below.
    if (retired.load (std::memory_order_acquire) != nullptr)
        return current;

    if (const auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        // Release: every read of the old table on this thread happens before the
        // message thread's acquiring exchange that leads to freeing it.
        retired.store (current, std::memory_order_release);
        current = next;
    }
    return current;
}

void WavetableSlotTable::collectRetired() noexcept
{
    delete retired.exchange (nullptr, std::memory_order_acq_rel);
}
} // namespace kestrun
