// The start of an instance as a host loading a project sees it: constructing
// the processor, which reads the per-user settings file and marks the
// favourites it holds. The settings file is prepared with N distinct
// favourites, most of them naming user presets that are not there (as on a
// drive that is not mounted), so that every line is looked at and kept.
// Each repetition runs in a fresh process: the first instance of a process
// pays for what the process then shares, the second one beside it does not.

#include "FreshProcess.h"
#include "ProcessorRig.h"

#include "core/KestrunProcessor.h"
#include "presets/DataFolders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace kestrun::bench;

/** A user folder of its own holding a settings file with count favourites; empty on failure. */
juce::File prepareUserFolder (int count)
{
    const auto folder = juce::File::createTempFile ("kestrun-bench-start");
    if (! folder.createDirectory().wasOk())
        return {};
    ::setenv ("KESTRUN_USER_DIR", folder.getFullPathName().toRawUTF8(), 1);

    juce::String text;
    text.preallocateBytes (static_cast<size_t> (count) * 24);
    // Two that are listed, the rest not.
    for (int i = 0; i < count; ++i)
        text << (i == 0 ? juce::String ("ALL/DEFAULT") : i == 1 ? juce::String ("ESSENTIALS/BRASS") : "USER/FAVOURITE " + juce::String (i)) << "\n";
    juce::XmlElement document ("PROPERTIES");
    auto* value = document.createNewChildElement ("VALUE");
    value->setAttribute ("name", "favourites");
    value->setAttribute ("val", text);
    const auto file = kestrun::getSettingsFile();
    if (! file.getParentDirectory().createDirectory().wasOk() || ! document.writeTo (file))
        return {};
    return folder;
}

/** Arguments: the number of favourites. Times the first instance of the process and a second one beside it. */
Figures processorStartTask (const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return {};
    useBenchDataFolders();
    const auto folder = prepareUserFolder (std::stoi (arguments[0]));
    if (folder == juce::File())
        return {};

    const auto timeStart = [] (std::unique_ptr<kestrun::KestrunProcessor>& instance)
    {
        const auto start = std::chrono::steady_clock::now();
        instance = std::make_unique<kestrun::KestrunProcessor>();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    std::unique_ptr<kestrun::KestrunProcessor> first, another;
    const double firstSeconds = timeStart (first);
    const double anotherSeconds = timeStart (another);
    another.reset();
    first.reset();
    folder.deleteRecursively();
    return { { "first_seconds", firstSeconds }, { "another_seconds", anotherSeconds } };
}
const bool processorStartRegistered = registerChildTask ("processorStart", processorStartTask);

/** Medians over $KESTRUN_BENCH_PROCESSES fresh processes (3 by default); the row's time is the first instance's. */
void processorStart (benchmark::State& state)
{
    const auto count = std::to_string (state.range (0));
    std::map<std::string, std::vector<double>> gathered;
    for (auto _ : state)
    {
        std::string error;
        for (const auto& [name, values] : gatherFromFreshProcesses ("processorStart", { count }, processRepetitions (3), error))
            gathered[name].insert (gathered[name].end(), values.begin(), values.end());
        if (! error.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.SetIterationTime (median (gathered["first_seconds"]));
    }
    state.counters["first_ms"] = median (gathered["first_seconds"]) * 1e3;
    state.counters["another_ms"] = median (gathered["another_seconds"]) * 1e3;
    state.counters["processes"] = static_cast<double> (gathered["first_seconds"].size());
}
} // namespace

BENCHMARK (processorStart)->ArgName ("favourites")->Arg (0)->Arg (30000)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
