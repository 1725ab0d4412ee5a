// The libFuzzer entry points of one fuzz target, chosen when this file is
// compiled (KESTRUN_FUZZ_TARGET). The instrument is made once per process,
// before the first input; every input ends by restoring its starting state.

#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace
{
kestrun::fuzz::FuzzInstrument* instrument = nullptr;
kestrun::fuzz::FuzzTarget target = nullptr;

/** Passes messages on to stderr; a failed assertion of the framework is a finding like any other. */
class AssertionsFail final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    target = kestrun::fuzz::findFuzzTarget (KESTRUN_FUZZ_TARGET);
    if (target == nullptr)
        std::abort();
    static AssertionsFail logger;
    juce::Logger::setCurrentLogger (&logger);
    instrument = new kestrun::fuzz::FuzzInstrument();
    // The instrument and the framework shut down before the framework's own static objects go.
    std::atexit ([]
    {
        delete instrument;
        juce::Logger::setCurrentLogger (nullptr);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto problem = target (*instrument, data, size);
    if (! problem.empty())
    {
        std::fprintf (stderr, "==kestrun-fuzz== %s: %s\n", KESTRUN_FUZZ_TARGET, problem.c_str());
        std::abort();
    }
    return 0;
}
