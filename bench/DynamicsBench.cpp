// Cost of the three-band compressor per 512-sample stereo block at 48 kHz,
// set up as the effects chain runs it (trim 20 dB, block-peak detection,
// per-parameter inputs as buffers), on a signal that keeps every band's
// compressors working. The crossover and a single compressor are timed on
// their own to show where the time goes.

#include "dsp/Dynamics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace
{
using kestrun::Compressor;
using kestrun::CompressorParameters;
using kestrun::MultibandCompressorBandLegacyParameters;
using kestrun::MultibandCompressorLegacy;
using kestrun::MultibandCompressorLegacyParameters;
using kestrun::ParameterInput;
using kestrun::ThreeBandsEqualizer;
using kestrun::ThreeBandsEqualizerParameters;

// Every parameter buffer below and every block handed to a process call is this long, so the
// buffers cover exactly one block.
constexpr std::size_t blockSize = 512;
constexpr double sampleRate = 48000.0;

/** Tones in all three bands with a slow swell, so levels cross the thresholds. */
std::vector<float> testSignal (double phase)
{
    // The signal is 64 blocks long: 32768 samples, about 0.68 s at 48 kHz. That is close to one
    // full 1.5 Hz swell cycle, so each pass over the signal sweeps levels from quiet to loud.
    constexpr std::size_t length = blockSize * 64;
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        // The swell runs from 0 to 1, so the three-tone mix ranges from silence up to an amplitude
        // of at most 0.4 + 0.3 + 0.2 = 0.9.
        const double swell = 0.5 + 0.5 * std::sin (2.0 * std::numbers::pi * 1.5 * t);
        // The phase shifts every tone alike, so the right channel (0.7) does not simply repeat the
        // left.
        x[i] = static_cast<float> (swell * (0.4 * std::sin (2.0 * std::numbers::pi * 80.0 * t + phase)
                                            + 0.3 * std::sin (2.0 * std::numbers::pi * 700.0 * t + phase)
                                            + 0.2 * std::sin (2.0 * std::numbers::pi * 6000.0 * t + phase)));
    }
    return x;
}

// parameters() hands out these vectors' data pointers, so an instance is kept alive, unchanged,
// for as long as the parameters it produced are in use.
struct ChainInputs
{
    std::vector<float> lowCrossover = std::vector<float> (blockSize, 120.0f);
    std::vector<float> highCrossover = std::vector<float> (blockSize, 2500.0f);
    std::vector<float> attack = std::vector<float> (blockSize, 1.0f);
    std::vector<float> release = std::vector<float> (blockSize, 50.0f);
    std::vector<float> above = std::vector<float> (blockSize, -25.0f);
    std::vector<float> below = std::vector<float> (blockSize, -35.0f);
    std::vector<float> bandOutput = std::vector<float> (blockSize, 0.0f);
    std::vector<float> outputGain = std::vector<float> (blockSize, 0.0f);

    // All three bands share one set of inputs, so every band compresses the same way and no band
    // is cheaper to run.
    MultibandCompressorLegacyParameters parameters() const
    {
        const MultibandCompressorBandLegacyParameters band {
            ParameterInput::fromBuffer (attack.data()), ParameterInput::fromBuffer (release.data()),
            ParameterInput::fromBuffer (below.data()),  ParameterInput::constant (4),
            ParameterInput::fromBuffer (above.data()),  ParameterInput::constant (6),
            ParameterInput::fromBuffer (bandOutput.data()), ParameterInput::constant (0)
        };
        // The crossovers at 120 Hz and 2500 Hz place the 80, 700 and 6000 Hz test tones each in a
        // band of their own.
        return { { ParameterInput::fromBuffer (lowCrossover.data()), ParameterInput::fromBuffer (highCrossover.data()),
                   ParameterInput::constant (1), ParameterInput::constant (1), ParameterInput::constant (1) },
                 band,
                 band,
                 band,
                 ParameterInput::fromBuffer (outputGain.data()),
                 {},
                 ParameterInput::constant (0),
                 {} };
    }
};

void MultibandCompressorStereoBlock (benchmark::State& state)
{
    MultibandCompressorLegacy compressor (20.0f);
    // Mode 0 selects block-peak detection, the chain's setting.
    compressor.setDetectorMode (0);
    // The six level slots live for the whole function, so they outlast every process call that
    // writes to them.
    std::atomic<float> display[6] {};
    compressor.setLevelsOutput (display);
    compressor.prepare (2, sampleRate);
    const ChainInputs inputs;
    const auto parameters = inputs.parameters();
    const auto left = testSignal (0.0), right = testSignal (0.7);

    std::vector<float> l (blockSize), r (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        // The source signal is copied in fresh before each block, because processing in place
        // overwrites l and r. The copy is included in the timed loop.
        std::copy_n (left.begin() + static_cast<std::ptrdiff_t> (position), blockSize, l.begin());
        std::copy_n (right.begin() + static_cast<std::ptrdiff_t> (position), blockSize, r.begin());
        float* channels[] = { l.data(), r.data() };
        compressor.processChannels (channels, {}, blockSize, parameters);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        // 32768 is a whole multiple of 512, so copy_n never runs past the end. After 64 blocks the
        // position wraps back to 0.
        position = (position + blockSize) % left.size();
    }
    // The counter holds seconds of audio processed, iterations × 512 / 48000. kIsRate divides it
    // by the measured time, so a value of 100 means one hundred times faster than real time.
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK (MultibandCompressorStereoBlock)->Unit (benchmark::kMicrosecond);

void CrossoverStereoBlock (benchmark::State& state)
{
    ThreeBandsEqualizer eq;
    eq.prepare (2, sampleRate);
    // These settings match the chain's crossover values, but they are passed as constants rather
    // than buffers.
    const ThreeBandsEqualizerParameters p { ParameterInput::constant (120), ParameterInput::constant (2500), ParameterInput::constant (1),
                                            ParameterInput::constant (1), ParameterInput::constant (1) };
    const auto left = testSignal (0.0), right = testSignal (0.7);
    std::vector<float> l (blockSize), r (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n (left.begin() + static_cast<std::ptrdiff_t> (position), blockSize, l.begin());
        std::copy_n (right.begin() + static_cast<std::ptrdiff_t> (position), blockSize, r.begin());
        // Each channel is processed separately, and its index picks one of the two channels set up
        // by prepare.
        eq.process (l.data(), blockSize, 0, p);
        eq.process (r.data(), blockSize, 1, p);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        position = (position + blockSize) % left.size();
    }
}
BENCHMARK (CrossoverStereoBlock)->Unit (benchmark::kMicrosecond);

/** One of the six compressors the three bands run, on per-sample detection
    (argument 1) or block peaks (argument 0, as in the chain). */
void CompressorStereoBlock (benchmark::State& state)
{
    Compressor compressor;
    // The benchmark argument, 0 or 1, selects the detector mode directly.
    compressor.detectorMode = static_cast<int> (state.range (0));
    compressor.prepare (2, sampleRate);
    // A -25 threshold matches the chain's upper threshold. It comes from a buffer, while the other
    // inputs stay constant.
    const std::vector<float> threshold (blockSize, -25.0f);
    const CompressorParameters p { ParameterInput::fromBuffer (threshold.data()), ParameterInput::constant (1),
                                   ParameterInput::constant (50), 0, ParameterInput::constant (6), ParameterInput::constant (0) };
    const auto left = testSignal (0.0), right = testSignal (0.7);
    std::vector<float> l (blockSize), r (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n (left.begin() + static_cast<std::ptrdiff_t> (position), blockSize, l.begin());
        std::copy_n (right.begin() + static_cast<std::ptrdiff_t> (position), blockSize, r.begin());
        float* channels[] = { l.data(), r.data() };
        // The same channel pointers are passed as both input and output, so the compressor works
        // in place.
        compressor.processChannels ({}, channels, channels, blockSize, p);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        position = (position + blockSize) % left.size();
    }
}
// Two rows are registered: perSampleDetection:0 for block peaks and perSampleDetection:1 for
// per-sample detection.
BENCHMARK (CompressorStereoBlock)->ArgName ("perSampleDetection")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
