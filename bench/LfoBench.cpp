// Cost of one voice LFO per 512-sample block, set up as the voice runs it:
// one channel at 48 kHz, smoothing and the 1 kHz low-pass on, every entry
// fed from a parameter buffer.

#include "dsp/Lfo2.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
using kestrun::ParameterInput;
using kestrun::TarvenDSP::Lfo2;
using kestrun::TarvenDSP::Lfo2Parameters;

constexpr std::size_t blockSize = 512;
constexpr double sampleRate = 48000.0;

/** Waveform setting 0 (sine) or 5 (stepped random) in free mode at 7 Hz, 5 ms smoothing. */
void VoiceLfo (benchmark::State& state)
{
    Lfo2 lfo;
    lfo.smoothOn = true;
    lfo.filterOn = true;
    lfo.setWaveform (static_cast<int> (state.range (0)));
    lfo.prepare (1, sampleRate);

    const std::vector<float> rate (blockSize, 7.0f), sync (blockSize, 0.25f), offset (blockSize, 0.0f),
        shape (blockSize, 0.0f), smooth (blockSize, 5.0f), restart (blockSize, 0.0f);
    Lfo2Parameters p;
    p.freeRate = ParameterInput::fromBuffer (rate.data());
    p.syncRate = ParameterInput::fromBuffer (sync.data());
    p.phaseOffset = ParameterInput::fromBuffer (offset.data());
    p.retrigger = restart.data();
    p.timeShape = ParameterInput::fromBuffer (shape.data());
    p.smooth = ParameterInput::fromBuffer (smooth.data());

    std::vector<float> out (blockSize);
    for (auto _ : state)
    {
        lfo.process (out.data(), blockSize, 0, p);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (VoiceLfo)->ArgName ("waveform")->Arg (0)->Arg (5);
} // namespace
