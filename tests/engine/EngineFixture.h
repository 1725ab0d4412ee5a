/*
 * Lets tests drive the DSP kernel without a host, and measures what it renders. Engine owns one
 * kernel: set() writes parameters by identifier, noteOn and noteOff send three-byte MIDI with
 * rising event times, and render() calls process block by block, appending to left and right.
 * Tests load tables and set values, then call prepare(), then send notes and render. The free
 * functions read those vectors back: a windowed magnitude spectrum, RMS, a pitch from zero
 * crossings, and the index of a routing destination.
 */
#pragma once

#include "core/KestrunParameterList.h"
#include "dsp/FFT.h"
#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kestrun::test
{
enum class Window
{
    hann, ///< narrow main lobe, for finding partials
    blackmanHarris ///< leakage below -92 dB, for measuring what lies far beneath the partials
};

/** Windowed magnitude spectrum of signal[from, from + size); size is a power of two. */
inline std::vector<double> spectrum (const std::vector<float>& signal, size_t from, size_t size, Window window)
{
    FFT fft (size);
    std::vector<std::complex<double>> bins (size);
    for (size_t i = 0; i < size; ++i)
    {
        const double x = 2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (size);
        // Both windows divide by size rather than size - 1. The second is the four-term
        // Blackman-Harris.
        const double w = window == Window::hann ? 0.5 - 0.5 * std::cos (x)
                                                : 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        // No bounds check, so from + size must not exceed signal.size().
        bins[i] = signal[from + i] * w;
    }
    fft.transform (bins.data(), false);
    // Only bins below Nyquist are kept. Bin k lies at k × sampleRate / size, so 32768 points at 48
    // kHz give about 1.46 Hz per bin.
    std::vector<double> magnitude (size / 2);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = std::abs (bins[k]);
    return magnitude;
}

/** A saw frame followed by a square frame, 2048 samples each, band-limited to 64 harmonics. */
inline std::vector<float> sawToSquareTable()
{
    std::vector<float> table (2 * 2048, 0.0f);
    for (int i = 0; i < 2048; ++i)
    {
        const double x = 2.0 * std::numbers::pi * i / 2048.0;
        double saw = 0, square = 0;
        for (int h = 1; h <= 64; ++h)
        {
            saw += std::sin (h * x) / h;
            // Only odd harmonics build the square.
            if (h % 2 == 1)
                square += std::sin (h * x) / h;
        }
        // The sums tend to ±π/2 and ±π/4, so the scale factors bring each to ±1 and then 0.9. The
        // truncated series overshoot slightly near the edges.
        table[static_cast<size_t> (i)] = static_cast<float> (saw * 2.0 / std::numbers::pi * 0.9);
        table[static_cast<size_t> (2048 + i)] = static_cast<float> (square * 4.0 / std::numbers::pi * 0.9);
    }
    return table;
}

/** The engine without a host: settings by identifier, MIDI by bytes, rendering in chosen block sizes. */
class Engine
{
public:
    Engine() = default;

    /** Before prepare() values apply at once; afterwards they ramp as from a host. */
    void set (const std::string& id, float value)
    {
        const auto* parameter = list().findById (id);
        // On an unknown identifier the failure is recorded, set() returns, and the kernel is left
        // unchanged.
        ASSERT_NE (parameter, nullptr) << id;
        kernel->setParameterValue (parameter->index, value, 0);
    }

    void prepare (double sampleRate, int channels = 2)
    {
        kernel->sampleRate = sampleRate;
        kernel->channelCount = channels;
        kernel->nyquist = static_cast<float> (sampleRate * 0.5);
        kernel->inverseNyquist = 1.0f / kernel->nyquist;
        kernel->restartChangedRamps (0);
        // At 48 kHz this gives floor(959.99998…) = 959 samples.
        kernel->rampLength = static_cast<std::uint64_t> (std::floor (sampleRate * 0.019999999552965164));
        kernel->prepare();
    }

    void loadTable (const std::vector<float>& samples)
    {
        ASSERT_TRUE (kernel->loadWavetable (0, samples.data(), samples.size()));
        // The same samples go into both table slots.
        ASSERT_TRUE (kernel->loadWavetable (1, samples.data(), samples.size()));
    }

    void midi (std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
    {
        const std::uint8_t bytes[] = { status, d1, d2 };
        // Each event gets its own time, starting at 1 and rising by one per call.
        kernel->handleMidiEvent (bytes, 3, ++eventTime, 0);
    }
    void noteOn (int note, int velocity = 127, int channel = 0) { midi (static_cast<std::uint8_t> (0x90 | channel), static_cast<std::uint8_t> (note), static_cast<std::uint8_t> (velocity)); }
    void noteOff (int note, int channel = 0) { midi (static_cast<std::uint8_t> (0x80 | channel), static_cast<std::uint8_t> (note), 0); }

    /** Renders samples in blocks of blockSize, appending to left/right. */
    void render (std::uint64_t samples, std::uint64_t blockSize = 512)
    {
        while (samples > 0)
        {
            // The last block may be shorter: 1000 samples in blocks of 512 render as 512 and then
            // 488.
            const auto n = std::min (samples, blockSize);
            const auto start = left.size();
            left.resize (start + n);
            right.resize (start + n);
            // The pointers are taken after the resize, because resizing can move the vectors'
            // storage. Two channels are passed even after prepare with one channel.
            float* channels[] = { left.data(), right.data() };
            kernel->channelPointers = channels;
            kernel->process (n, start, 0);
            samples -= n;
        }
    }

    const ParameterList& list() const { return kernel->getParameterList(); }
    MonoSynth& voice (int v) { return kernel->getPolySynth().getVoice (v); }
    // Counts voices with a note held, so a voice that is still releasing is not counted.
    int activeVoices()
    {
        int count = 0;
        for (int v = 0; v < kernel->getPolySynth().getVoiceCount(); ++v)
            count += voice (v).isNoteOn() ? 1 : 0;
        return count;
    }

    // Each Engine owns its own kernel on the heap.
    std::unique_ptr<KestrunDSPKernel> kernel = std::make_unique<KestrunDSPKernel>();
    std::vector<float> left, right;
    std::int64_t eventTime = 0;
};

/** The index of a destination in a routing parameter's list, -1 when it has none of that name. */
inline int destinationIndex (const Engine& engine, const std::string& routing, const std::string& destination)
{
    const auto* parameter = engine.list().findById (routing);
    // Returns -1 both for an unknown identifier and for a parameter with no destination list.
    if (parameter == nullptr || parameter->destinations == nullptr)
        return -1;
    const auto& entries = parameter->destinations->entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == destination)
            return static_cast<int> (i);
    return -1;
}

/** Frequency from the rising zero crossings of a signal, interpolated between samples. */
inline double zeroCrossingFrequency (const std::vector<float>& signal, size_t from, double sampleRate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < signal.size(); ++i)
    {
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            // The previous sample is negative, so the crossing is placed by linear interpolation.
            // For example, -0.25 then 0.75 puts it 0.25 past sample i - 1.
            const double t = static_cast<double> (i - 1) + signal[i - 1] / static_cast<double> (signal[i - 1] - signal[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    // The span between the first and last crossings holds crossings - 1 periods. For example,
    // three crossings 200 samples apart end to end at 48 kHz give 2 × 48000 / 200 = 480 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

inline double rms (const std::vector<float>& signal, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (signal[i]) * signal[i];
    // Needs to > from, and the range must lie inside the signal.
    return std::sqrt (sum / static_cast<double> (to - from));
}
} // namespace kestrun::test
