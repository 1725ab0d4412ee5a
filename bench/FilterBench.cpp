// Cost of the biquad block per 512-sample block at 48 kHz, as the voice filter
// stage runs it: its cutoff moving, so every 64-sample chunk has a new design,
// or standing still (one design, as for the LFO and noise filters).

#include "dsp/BiquadFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using kestrun::BiquadFilter;
using kestrun::BiquadFilterParameters;
using kestrun::ParameterInput;

constexpr std::size_t blockSize = 512;
constexpr double sampleRate = 48000.0;

/** A saw-like test signal and a cutoff sweeping 200 Hz to 8 kHz and back over 64 blocks. */
struct Signals
{
    std::vector<float> audio, cutoff, resonance;
    Signals() : audio (blockSize * 64), cutoff (blockSize * 64), resonance (blockSize * 64, 12.0f)
    {
        for (std::size_t i = 0; i < audio.size(); ++i)
        {
            audio[i] = 2.0f * std::fmod (static_cast<float> (i) * 0.0091f, 1.0f) - 1.0f;
            const auto sweep = 0.5f - 0.5f * std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (cutoff.size()));
            cutoff[i] = 200.0f * std::pow (40.0f, sweep);
        }
    }
    BiquadFilterParameters at (std::size_t position, bool moving) const
    {
        if (! moving)
            return { ParameterInput::constant (1000.0f), ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) };
        return { ParameterInput::fromBuffer (cutoff.data() + position), ParameterInput::fromBuffer (resonance.data() + position), {} };
    }
};

/** One channel through `stages` sections, the cutoff moving (argument 1) or still (0). */
void BiquadBlock (benchmark::State& state)
{
    const auto stages = static_cast<int> (state.range (0));
    const bool moving = state.range (1) != 0;
    const Signals signals;
    BiquadFilter filter (kestrun::lowPassFilter, stages);
    filter.prepare (1, sampleRate);
    std::vector<float> x (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n (signals.audio.begin() + static_cast<std::ptrdiff_t> (position), blockSize, x.begin());
        filter.process (x.data(), blockSize, 0, signals.at (position, moving));
        benchmark::DoNotOptimize (x.data());
        benchmark::ClobberMemory();
        position = (position + blockSize) % signals.audio.size();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (BiquadBlock)->ArgNames ({ "stages", "moving" })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 2, 1 })->Args ({ 4, 1 });

/** Both sides of a bus through the voice filter's two sections together, the cutoff moving. */
void BiquadPairBlock (benchmark::State& state)
{
    const Signals signals;
    BiquadFilter filter (kestrun::lowPassFilter, 2);
    filter.prepare (2, sampleRate);
    std::vector<float> l (blockSize), r (blockSize);
    std::size_t position = 0;
    for (auto _ : state)
    {
        std::copy_n (signals.audio.begin() + static_cast<std::ptrdiff_t> (position), blockSize, l.begin());
        std::copy_n (signals.audio.begin() + static_cast<std::ptrdiff_t> (position), blockSize, r.begin());
        filter.processPair (l.data(), r.data(), blockSize, 0, 1, signals.at (position, true));
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
        position = (position + blockSize) % signals.audio.size();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (2 * blockSize));
}
BENCHMARK (BiquadPairBlock);
} // namespace
