// The whole instrument through its processor, as a host drives it: the factory
// start-up sound with held chords, an idle instance, a long render with
// automation every block (its worst block against the median), and, measured
// in fresh processes, the memory an instance costs and the time its build,
// prepareToPlay and delete take. "realtime" is seconds of audio per second of
// work. The first block after prepareToPlay has rows of its own
// (FirstBlockBench.cpp).

#include "FreshProcess.h"
#include "ProcessorRig.h"
#include "core/MemoryCalls.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace kestrun::bench;

/** 14 notes held past their attack and decay: the steady cost of a full chord. */
void processorHypersawHeldChord (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const bool bothOscillators = state.range (1) != 0;
    Rig rig (48000.0, blockSize, bothOscillators ? hypersawBothOscillators() : Settings {});
    rig.chord (14);
    for (int i = 0; i < 48000 / blockSize; ++i) // one second: past the attack and decay
        rig.block();

    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    state.counters["realtime"] = benchmark::Counter (blockSize / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

/** The start-up preset's chord through both filter stages of every voice, the low-pass at 12 dB
    resonance swept by Lfo1: the voice filters' cost with a new design at every chunk. */
void processorHeldChordFiltersSwept (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    Rig rig (48000.0, blockSize,
             { { "LowPassFilterState", "1" }, { "HighPassFilterState", "1" }, { "LowPassFilterResonance", "12 dB" },
               { "Lfo1Destination1", "LowPassFilterFrequency" }, { "Lfo1FreeRate", "5 Hz" }, { "Lfo1Amount1", "50" } });
    rig.chord (14);
    for (int i = 0; i < 48000 / blockSize; ++i)
        rig.block();

    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    state.counters["realtime"] = benchmark::Counter (blockSize / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void processorIdle (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    // The start-up preset has the delay and the reverb on; a note long gone leaves their tails to end.
    Rig rig (48000.0, blockSize, {});
    rig.chord (1);
    for (int i = 0; i < 48000 / blockSize; ++i)
        rig.block();
    rig.midi.addEvent (juce::MidiMessage::noteOff (1, 40), 0);
    for (int i = 0; i < 20 * 48000 / blockSize; ++i)
        rig.block();

    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
    state.counters["realtime"] = benchmark::Counter (blockSize / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

/** 60 s of 14 held notes with both oscillators at unison, and a sweep of
    parameters written every block as a host's automation does: reports the
    slowest block against the median block.

    The render is repeated from a fresh instance (KESTRUN_BENCH_RENDERS times,
    3 by default) and each block keeps its fastest CPU time: a block that is
    slow because of real work is slow in every render, while a block that a
    shared machine interrupted (another process, a virtual machine's stolen
    time) is not. The single-render figures are reported as well. With
    KESTRUN_BENCH_WORST set it lists the slowest blocks. */
void processorAutomatedWorstBlock (benchmark::State& state)
{
    const int blockSize = 64;
    const double sampleRate = 48000.0;
    const int blocks = static_cast<int> (60.0 * sampleRate / blockSize);
    const char* automated[] = { "LowPassFilterFrequency", "Osc1WavetablePosition", "Osc2WavetablePosition",
                                "Osc1WavetableFold", "UnisonDetune", "FmAmount", "ReverbMix", "DelayMix" };
    const int renders = std::max (1, std::getenv ("KESTRUN_BENCH_RENDERS") != nullptr ? std::atoi (std::getenv ("KESTRUN_BENCH_RENDERS")) : 3);

    // Wall time, and this thread's CPU time, which a busy machine's other work does not inflate.
    std::vector<double> times (static_cast<size_t> (blocks)), cpuTimes (static_cast<size_t> (blocks));
    std::vector<double> bestCpu (static_cast<size_t> (blocks));
    const auto medianOf = [] (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    };

    double ratio = 0.0, median = 0.0, worst = 0.0, cpuRatio = 0.0, cpuMedian = 0.0, bestRatio = 0.0, bestMedian = 0.0;
    double chordStartRatio = 0.0;
    size_t worstBlock = 0;
    for (auto _ : state)
    {
        std::fill (bestCpu.begin(), bestCpu.end(), 1.0e9);
        for (int r = 0; r < renders; ++r)
        {
            Rig rig (sampleRate, blockSize, hypersawBothOscillators());
            std::vector<juce::RangedAudioParameter*> parameters;
            for (const auto* id : automated)
                if (auto* parameter = findParameter (*rig.processor, id))
                    parameters.push_back (parameter);

            // The host has been running for a second when the chord arrives at the first measured block.
            for (int b = 0; b < static_cast<int> (sampleRate) / blockSize; ++b)
                rig.block();

            rig.chord (14);
            for (int b = 0; b < blocks; ++b)
            {
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = threadCpuSeconds();
                const float t = static_cast<float> (b) / static_cast<float> (blocks);
                for (size_t p = 0; p < parameters.size(); ++p)
                {
                    const float phase = t * 30.0f + static_cast<float> (p) * 0.13f;
                    parameters[p]->setValueNotifyingHost (0.5f + 0.45f * std::sin (6.2831855f * phase));
                }
                rig.block();
                cpuTimes[static_cast<size_t> (b)] = threadCpuSeconds() - cpuStart;
                times[static_cast<size_t> (b)] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            }
            for (size_t b = 0; b < bestCpu.size(); ++b)
                bestCpu[b] = std::min (bestCpu[b], cpuTimes[b]);
        }

        // The last render's own figures, as one render on a shared machine gives them.
        median = medianOf (times);
        worst = *std::max_element (times.begin(), times.end());
        ratio = worst / median;
        cpuMedian = medianOf (cpuTimes);
        cpuRatio = *std::max_element (cpuTimes.begin(), cpuTimes.end()) / cpuMedian;

        // Every block at its fastest over the renders.
        bestMedian = medianOf (bestCpu);
        worstBlock = static_cast<size_t> (std::max_element (bestCpu.begin(), bestCpu.end()) - bestCpu.begin());
        bestRatio = bestCpu[worstBlock] / bestMedian;
        chordStartRatio = bestCpu[0] / bestMedian;
        if (std::getenv ("KESTRUN_BENCH_WORST") != nullptr)
        {
            std::vector<size_t> order (bestCpu.size());
            for (size_t b = 0; b < order.size(); ++b)
                order[b] = b;
            std::partial_sort (order.begin(), order.begin() + 10, order.end(),
                               [&] (size_t a, size_t b) { return bestCpu[a] > bestCpu[b]; });
            for (size_t k = 0; k < 10; ++k)
                std::fprintf (stderr, "block %zu: %.1f us cpu at best (%.2f x median)\n", order[k], bestCpu[order[k]] * 1e6,
                              bestCpu[order[k]] / bestMedian);
        }
    }
    state.counters["best_worst_over_median"] = bestRatio;
    state.counters["best_median_us"] = bestMedian * 1e6;
    state.counters["best_worst_block"] = static_cast<double> (worstBlock);
    state.counters["best_chord_start_over_median"] = chordStartRatio;
    state.counters["worst_over_median"] = ratio;
    state.counters["cpu_worst_over_median"] = cpuRatio;
    state.counters["cpu_median_us"] = cpuMedian * 1e6;
    state.counters["median_us"] = median * 1e6;
    state.counters["worst_us"] = worst * 1e6;
}

std::uint64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

/** Resident memory of one instance, prepared at 48 kHz and playing a chord for
    100 blocks, and of a second one beside it: the first pays for what the
    process shares, the second does not. Runs in a process of its own, since
    a process that made and dropped instances before reuses their memory. */
Figures instanceMemoryTask (const std::vector<std::string>&)
{
    const auto before = residentBytes();
    auto first = std::make_unique<Rig> (48000.0, 512, hypersawBothOscillators());
    first->chord (14);
    for (int i = 0; i < 100; ++i)
        first->block();
    const auto withOne = residentBytes();
    auto second = std::make_unique<Rig> (48000.0, 512, hypersawBothOscillators());
    second->chord (14);
    for (int i = 0; i < 100; ++i)
        second->block();
    const auto withTwo = residentBytes();
    return { { "first_MB", static_cast<double> (withOne - before) / 1048576.0 },
             { "another_MB", static_cast<double> (withTwo - withOne) / 1048576.0 } };
}
const bool instanceMemoryRegistered = registerChildTask ("instanceMemory", instanceMemoryTask);

/** The instance memory, each repetition in a fresh process ($KESTRUN_BENCH_PROCESSES, 3 by default): medians. */
void processorInstanceMemory (benchmark::State& state)
{
    std::vector<double> first, another;
    for (auto _ : state)
    {
        for (int r = 0; r < processRepetitions (3); ++r)
        {
            std::string error;
            const auto figures = runInFreshProcess ("instanceMemory", {}, error);
            if (figures.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            first.push_back (figures.at ("first_MB"));
            another.push_back (figures.at ("another_MB"));
        }
    }
    state.counters["first_MB"] = median (first);
    state.counters["another_MB"] = median (another);
    state.counters["processes"] = static_cast<double> (first.size());
}
/** Times the build, prepareToPlay and delete of an instance on the calling thread, and counts
    the calls that map memory, give it back or advise on it (mmap, munmap, madvise,
    process_madvise) that each makes there:
    the first instance of the process, and another one beside it while the first plays (a
    track added to a project). Each instance plays a chord for 100 blocks of 512 samples
    between its prepareToPlay and its delete, so that its buffers hold what a block writes. */
Figures instanceBuildAndDeleteTask (const std::vector<std::string>&)
{
    useBenchDataFolders();
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    Figures figures;
    const auto measure = [&] (const std::string& name, const std::function<void()>& phase)
    {
        const kestrun::test::MemoryCalls::Recording calls;
        const auto start = std::chrono::steady_clock::now();
        phase();
        figures[name + "_ms"] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() * 1e3;
        figures[name + "_calls"] = static_cast<double> (calls.count());
    };
    const auto buildAndPrepare = [&] (const std::string& prefix)
    {
        std::unique_ptr<kestrun::KestrunProcessor> instance;
        measure (prefix + "build", [&] { instance = std::make_unique<kestrun::KestrunProcessor>(); });
        for (const auto& [id, text] : hypersawBothOscillators())
            setText (*instance, id, text);
        instance->setRateAndBufferSizeDetails (48000.0, 512);
        measure (prefix + "prepare", [&] { instance->prepareToPlay (48000.0, 512); });
        for (int n = 0; n < 14; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, static_cast<juce::uint8> (100)), 0);
        for (int block = 0; block < 100; ++block)
        {
            instance->processBlock (audio, midi);
            midi.clear();
        }
        return instance;
    };
    auto first = buildAndPrepare ("first_");
    auto another = buildAndPrepare ("");
    measure ("delete", [&] { another.reset(); });
    measure ("first_delete", [&] { first.reset(); });
    return figures;
}
const bool instanceBuildAndDeleteRegistered = registerChildTask ("instanceBuildAndDelete", instanceBuildAndDeleteTask);

/** Medians over fresh processes ($KESTRUN_BENCH_PROCESSES, 5 by default); the row's time is the delete of the instance beside the first. */
void processorBuildAndDelete (benchmark::State& state)
{
    std::map<std::string, std::vector<double>> gathered;
    for (auto _ : state)
    {
        std::string error;
        gathered = gatherFromFreshProcesses ("instanceBuildAndDelete", {}, processRepetitions (5), error);
        if (! error.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.SetIterationTime (median (gathered["delete_ms"]) / 1e3);
    }
    for (const auto& [name, values] : gathered)
    {
        state.counters[name] = median (values);
        if (name.ends_with ("_ms"))
            state.counters[name + "_max"] = *std::max_element (values.begin(), values.end());
    }
    state.counters["processes"] = static_cast<double> (gathered["delete_ms"].size());
}
} // namespace

BENCHMARK (processorHypersawHeldChord)->ArgNames ({ "block", "bothOscs" })->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 0 })->Args ({ 512, 0 })->Unit (benchmark::kMicrosecond);
BENCHMARK (processorHeldChordFiltersSwept)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorIdle)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (processorAutomatedWorstBlock)->Iterations (1)->Unit (benchmark::kSecond);
BENCHMARK (processorInstanceMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (processorBuildAndDelete)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
