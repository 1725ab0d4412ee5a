// Render cost of the engine per block. "realtime" is seconds of audio rendered
// per second of processing (the real-time factor): above 1 keeps up.

#include "core/KestrunParameterList.h"
#include "engine/KestrunDSPKernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The value sets the number of held notes in makeKernel: idle 0, oneVoice 1, both fourteen-voice
// scenarios 14.
enum Scenario
{
    idle = 0,
    oneVoice,
    fourteenVoices,
    fourteenVoicesUnison
};

// Turns a parameter id into its index in the kernel's parameter list and sets the value at that
// index.
void set (kestrun::KestrunDSPKernel& kernel, const char* id, float value)
{
    kernel.setParameterValue (kernel.getParameterList().findById (id)->index, value, 0);
}

std::unique_ptr<kestrun::KestrunDSPKernel> makeKernel (Scenario scenario, double sampleRate)
{
    auto kernel = std::make_unique<kestrun::KestrunDSPKernel>();

    // A 64-frame table, so that position sweeps and folds have real frames to cross.
    std::vector<float> table (64 * 2048);
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Each frame is 2048 samples and blends from a sine at frame 0 toward a saw: at i = 32 *
        // 2048 + 512, frame 32 and phase 0.25 give 1 * 0.5 + (-0.5) * 0.5 = 0.25.
        const auto frame = static_cast<float> (i / 2048);
        const auto phase = static_cast<float> (i % 2048) / 2048.0f;
        table[i] = std::sin (6.2831855f * phase) * (1.0f - frame / 64.0f) + (2.0f * phase - 1.0f) * frame / 64.0f;
    }
    // The same 131072-sample table goes into slots 0 and 1.
    kernel->loadWavetable (0, table.data(), table.size());
    kernel->loadWavetable (1, table.data(), table.size());

    set (*kernel, "PolyMode", 1);
    set (*kernel, "Osc1WavetablePosition", 40);
    if (scenario == fourteenVoicesUnison)
    {
        set (*kernel, "UnisonState", 7);
        set (*kernel, "UnisonVoiceCount", 7);
        set (*kernel, "UnisonDetune", 25);
        set (*kernel, "UnisonStereo", 100);
        set (*kernel, "Osc2Gain", -6);
        set (*kernel, "Osc3Gain", -6);
    }

    kernel->sampleRate = sampleRate;
    kernel->channelCount = 2;
    kernel->restartChangedRamps (0);
    // Twenty milliseconds of samples: 882 at 44.1 kHz, 960 at 48 kHz.
    kernel->rampLength = static_cast<std::uint64_t> (sampleRate * 0.02);
    kernel->prepare();

    const int notes = scenario == idle ? 0 : (scenario == oneVoice ? 1 : 14);
    for (int n = 0; n < notes; ++n)
    {
        // Status 0x90 is a note-on on MIDI channel 1 at velocity 100; 14 notes run from 40 up to
        // 79 in minor thirds.
        const std::uint8_t on[] = { 0x90, static_cast<std::uint8_t> (40 + 3 * n), 100 };
        kernel->handleMidiEvent (on, 3, n, 0);
    }
    return kernel;
}

void kernelRender (benchmark::State& state, Scenario scenario, double sampleRate, std::uint64_t blockSize)
{
    auto kernel = makeKernel (scenario, sampleRate);
    std::vector<float> left (blockSize), right (blockSize);
    float* channels[] = { left.data(), right.data() };
    // The kernel is given the address of a local array, so it is only used within this function.
    kernel->channelPointers = channels;

    // Past the attack, so that every voice is in its steady state.
    for (int i = 0; i < 40; ++i)
        kernel->process (blockSize, 0, 0);

    for (auto _ : state)
    {
        kernel->process (blockSize, 0, 0);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    // The rate counter multiplies blockSize / sampleRate (1.33 ms for 64 at 48 kHz) by the
    // iterations and divides by elapsed time, giving seconds of audio per second.
    state.counters["realtime"] = benchmark::Counter (static_cast<double> (blockSize) / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// Rows named by what they play: kernelRender/<scenario>/rate:<Hz>/block:<samples>.
const bool registered = []
{
    const std::pair<Scenario, const char*> scenarios[] = {
        { idle, "idle" }, { oneVoice, "oneVoice" }, { fourteenVoices, "fourteenVoices" }, { fourteenVoicesUnison, "fourteenVoicesUnison" }
    };
    for (const auto& [scenario, name] : scenarios)
        for (const double rate : { 44100.0, 48000.0 })
            for (const std::uint64_t block : { 64u, 512u })
            {
                // Gives sixteen rows, for example kernelRender/oneVoice/rate:48000/block:64.
                const auto row = std::string ("kernelRender/") + name + "/rate:" + std::to_string (static_cast<int> (rate))
                                 + "/block:" + std::to_string (block);
                benchmark::RegisterBenchmark (row.c_str(), kernelRender, scenario, rate, block)->Unit (benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace
