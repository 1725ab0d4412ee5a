// The benchmark program's entry. The framework's runtime (message manager and
// everything deleted at its shutdown) belongs to main and ends before static
// destruction begins: as a function-local static it outlived the framework's
// own list of objects to delete at shutdown, and the program crashed at exit.
//
// Started with --kestrun-child <task> (see FreshProcess.h), the program runs
// one measurement in a process of its own instead of the benchmarks.

#include "FreshProcess.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI runtime;

    if (const int childResult = kestrun::bench::runChildTaskIfAsked (argc, argv); childResult >= 0)
        return childResult;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
