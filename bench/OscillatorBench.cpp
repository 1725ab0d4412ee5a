// Cost of the oscillator blocks per 512-sample block on one channel, the
// amount a voice renders per oscillator and unison voice in a typical host
// callback. Every oscillator is prepared as the voice prepares it (8 channels
// at 48 kHz) and runs on channel 3.

#include "FreshProcess.h"

#include "dsp/Oscillator.h"
#include "dsp/Phasor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using kestrun::ParameterInput;
using kestrun::Phasor;
using kestrun::PhasorParameters;
using kestrun::TarvenDSP::HarmonicTables;
using kestrun::TarvenDSP::MultitimbralOscillator;
using kestrun::TarvenDSP::MultitimbralOscillatorParameters;
using kestrun::TarvenDSP::Oscillator;

constexpr std::size_t blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr std::uint64_t channel = 3;

/** A glide from 110 Hz up two octaves over the block, with a little vibrato. */
std::vector<float> glidingFrequency()
{
    std::vector<float> hz (blockSize);
    for (std::size_t i = 0; i < blockSize; ++i)
    {
        const double t = static_cast<double> (i) / blockSize;
        hz[i] = static_cast<float> (110.0 * std::pow (4.0, t) * (1.0 + 0.01 * std::sin (40.0 * t)));
    }
    return hz;
}

// The construction of the shared tables, timed in a fresh process where nothing
// has used them yet (any row that makes a voice would have built them before).
kestrun::bench::Figures harmonicTablesTask (const std::vector<std::string>&)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (HarmonicTables::get().saw());
    return { { "seconds", std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() } };
}
const bool harmonicTablesRegistered = kestrun::bench::registerChildTask ("harmonicTables", harmonicTablesTask);

void HarmonicTablesFirstUse (benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string error;
        const auto figures = kestrun::bench::runInFreshProcess ("harmonicTables", {}, error);
        if (figures.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.SetIterationTime (figures.at ("seconds"));
    }
}
BENCHMARK (HarmonicTablesFirstUse)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

void BandLimitedSaw (benchmark::State& state)
{
    const bool glide = state.range (0) != 0;
    Oscillator saw (Oscillator::sawWave, Oscillator::plainPhase, true);
    saw.prepare (8, sampleRate);
    const auto hz = glidingFrequency();
    const auto frequency = glide ? ParameterInput::fromBuffer (hz.data()) : ParameterInput::constant (220.0f);

    std::vector<float> out (blockSize);
    for (auto _ : state)
    {
        saw.process (out.data(), blockSize, channel, { frequency, {}, nullptr, false });
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (BandLimitedSaw)->ArgName ("glide")->Arg (0)->Arg (1);

void MultitimbralMorph (benchmark::State& state)
{
    // The voice's group (sine, triangle, saw, curved square) between saw and square.
    const bool bandLimited = state.range (0) != 0;
    MultitimbralOscillator group ({ { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 1 } }, bandLimited);
    group.prepare (8, sampleRate);
    group.setPhaseOffsets ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f });

    const auto hz = glidingFrequency();
    const std::vector<float> position (blockSize, 0.8f);
    const std::vector<float> shape (blockSize, 0.6f);
    MultitimbralOscillatorParameters parameters;
    parameters.frequency = ParameterInput::fromBuffer (hz.data());
    parameters.shape = ParameterInput::fromBuffer (shape.data());
    parameters.position = ParameterInput::fromBuffer (position.data());

    std::vector<float> out (blockSize);
    for (auto _ : state)
    {
        group.process (out.data(), blockSize, channel, parameters);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (MultitimbralMorph)->ArgName ("bandLimited")->Arg (0)->Arg (1);

void PhasorGlide (benchmark::State& state)
{
    const bool glide = state.range (0) != 0;
    Phasor phasor;
    phasor.prepare (8, sampleRate);
    const auto hz = glidingFrequency();
    PhasorParameters parameters;
    parameters.frequency = glide ? ParameterInput::fromBuffer (hz.data()) : ParameterInput::constant (220.0f);

    std::vector<float> out (blockSize);
    for (auto _ : state)
    {
        phasor.process (out.data(), blockSize, channel, parameters);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (PhasorGlide)->ArgName ("glide")->Arg (0)->Arg (1);
} // namespace
