// The first block after prepareToPlay, as a host meets it when the instrument
// is inserted, when playback or an export starts, or when the buffer size
// changes. Each repetition makes a fresh instance in a fresh process (nothing
// in it has touched the instance's memory before), prepares it at 48 kHz and
// times its first block, then a second of blocks after it:
//
//   first_x          the first block's wall time as a multiple of its duration
//                    (median over the processes; first_x_max the worst)
//   first_cpu_x      the same in this thread's CPU time, which other work on a
//                    busy machine does not inflate
//   first_faults     page faults the audio thread took in the first block
//   later_worst_x    the slowest later block, as a multiple of its duration
//                    (wall and CPU time), and later_faults in all of them
//
// Hosts: "processor" drives the instrument's processor in this program;
// "bundle" loads the built VST3 bundle as a host does. Scenarios: "chord", a
// 14-note chord starting in the first block; "chordBothOscs", the same with
// both wavetable oscillators at seven-voice unison (processor only: a hosted
// instance would receive those settings inside its first block); "silent", no
// note; "reprepared", an instance that played a chord at 44.1 kHz in blocks of
// the other size, prepared again and given the chord in its first block.
// The time column is the median first block. $KESTRUN_BENCH_PROCESSES sets the
// number of processes per row (5 by default); $KESTRUN_BENCH_BUNDLE names another
// build's bundle for the "bundle" rows, to compare two builds side by side.

#include "FreshProcess.h"
#include "ProcessorRig.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace kestrun::bench;

constexpr double sampleRate = 48000.0;
constexpr int chordNotes = 14;

/** The bundle this tree builds, or $KESTRUN_BENCH_BUNDLE (another build's, to compare). */
juce::String bundlePath()
{
    const auto other = juce::SystemStats::getEnvironmentVariable ("KESTRUN_BENCH_BUNDLE", {});
    return other.isNotEmpty() ? other : juce::String (KESTRUN_VST3_BUNDLE);
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (double rate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    if (instance == nullptr)
        return nullptr;
    auto layout = instance->getBusesLayout();
    for (auto& input : layout.inputBuses)
        input = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance->setBusesLayout (layout);
    return instance;
}

void addChord (juce::MidiBuffer& midi, bool on)
{
    for (int n = 0; n < chordNotes; ++n)
        midi.addEvent (on ? juce::MidiMessage::noteOn (1, 40 + 3 * n, static_cast<juce::uint8> (100))
                          : juce::MidiMessage::noteOff (1, 40 + 3 * n),
                       0);
}

/** One fresh instance: arguments host, block size, scenario. */
Figures firstBlockTask (const std::vector<std::string>& arguments)
{
    if (arguments.size() != 3)
        return {};
    const bool bundle = arguments[0] == "bundle";
    const int blockSize = std::stoi (arguments[1]);
    const auto& scenario = arguments[2];

    std::unique_ptr<juce::AudioProcessor> instance;
    if (bundle)
    {
        instance = loadBundle (sampleRate, blockSize);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "could not load %s\n", bundlePath().toRawUTF8());
            return {};
        }
    }
    else
    {
        useBenchDataFolders();
        auto processor = std::make_unique<kestrun::KestrunProcessor>();
        if (scenario == "chordBothOscs")
            for (const auto& [id, text] : hypersawBothOscillators())
                setText (*processor, id, text);
        instance = std::move (processor);
    }

    const auto prepare = [&] (double rate, int size)
    {
        if (! bundle)
            instance->setRateAndBufferSizeDetails (rate, size); // as a plug-in wrapper does
        instance->prepareToPlay (rate, size);
    };

    const int channels = std::max (2, instance->getTotalNumOutputChannels());
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    if (scenario == "reprepared")
    {
        // Played before, in blocks of the other size and at another rate.
        const int earlierSize = blockSize == 64 ? 512 : 64;
        prepare (44100.0, earlierSize);
        juce::AudioBuffer<float> earlier (channels, earlierSize);
        addChord (midi, true);
        for (int b = 0; b < 44100 / earlierSize; ++b)
        {
            if (b == 44100 / earlierSize / 2)
                addChord (midi, false);
            instance->processBlock (earlier, midi);
            midi.clear();
        }
        instance->releaseResources();
    }
    prepare (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    if (scenario != "silent")
        addChord (midi, true);

    const double duration = blockSize / sampleRate;
    const auto timeBlock = [&] (double& cpuSeconds, long& faults)
    {
        const long faultsBefore = threadPageFaults();
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        instance->processBlock (buffer, midi);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        cpuSeconds = threadCpuSeconds() - cpuBefore;
        faults = threadPageFaults() - faultsBefore;
        midi.clear();
        return wall;
    };

    double firstCpu = 0.0;
    long firstFaults = 0;
    const double first = timeBlock (firstCpu, firstFaults);

    double laterWorst = 0.0, laterWorstCpu = 0.0;
    long laterFaults = 0;
    for (int b = 0; b < static_cast<int> (sampleRate) / blockSize; ++b)
    {
        double cpu = 0.0;
        long faults = 0;
        laterWorst = std::max (laterWorst, timeBlock (cpu, faults));
        laterWorstCpu = std::max (laterWorstCpu, cpu);
        laterFaults += faults;
    }
    instance->releaseResources();

    return { { "first_x", first / duration },
             { "first_cpu_x", firstCpu / duration },
             { "first_faults", static_cast<double> (firstFaults) },
             { "first_seconds", first },
             { "later_worst_x", laterWorst / duration },
             { "later_worst_cpu_x", laterWorstCpu / duration },
             { "later_faults", static_cast<double> (laterFaults) } };
}
const bool firstBlockRegistered = registerChildTask ("firstBlock", firstBlockTask);

void firstBlockAfterPrepare (benchmark::State& state, const std::string& host, const std::string& scenario, int blockSize)
{
    std::map<std::string, std::vector<double>> gathered;
    for (auto _ : state)
    {
        std::string error;
        for (const auto& [name, values] : gatherFromFreshProcesses ("firstBlock", { host, std::to_string (blockSize), scenario }, processRepetitions (5), error))
            gathered[name].insert (gathered[name].end(), values.begin(), values.end());
        if (! error.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.SetIterationTime (median (gathered["first_seconds"]));
    }
    for (const auto* name : { "first_x", "first_cpu_x", "first_faults", "later_worst_x", "later_worst_cpu_x", "later_faults" })
        state.counters[name] = median (gathered[name]);
    const auto& firsts = gathered["first_x"];
    state.counters["first_x_max"] = firsts.empty() ? 0.0 : *std::max_element (firsts.begin(), firsts.end());
    state.counters["processes"] = static_cast<double> (firsts.size());
}

const bool firstBlockRowsRegistered = []
{
    for (const char* host : { "processor", "bundle" })
        for (const char* scenario : { "chord", "chordBothOscs", "silent", "reprepared" })
        {
            if (std::string (host) == "bundle" && std::string (scenario) == "chordBothOscs")
                continue;
            for (const int blockSize : { 64, 512 })
            {
                const auto name = std::string ("firstBlockAfterPrepare/") + host + "/" + scenario + "/block:" + std::to_string (blockSize);
                benchmark::RegisterBenchmark (name.c_str(), firstBlockAfterPrepare, std::string (host), std::string (scenario), blockSize)
                    ->Iterations (1)
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond);
            }
        }
    return true;
}();
} // namespace
