// Every input a fuzz harness ever failed on (a crash, a hang, a sanitizer
// report, non-finite output, a heap call on the audio thread) is kept in
// data/fuzz-findings/<target>/<what it was> and replayed here through the very
// target that found it, with the ordinary tests.

#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kestrun::fuzz
{
namespace
{
/** Ends the whole test program when one case runs longer than the limit: a hang must fail, not stall the run. */
class Watchdog
{
public:
    explicit Watchdog (std::chrono::seconds limitToUse) : limit (limitToUse), thread ([this] { watch(); }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void startCase (std::string name)
    {
        const std::lock_guard lock (mutex);
        current = std::move (name);
        started = std::chrono::steady_clock::now();
    }

private:
    void watch()
    {
        std::unique_lock lock (mutex);
        while (! wake.wait_for (lock, std::chrono::milliseconds (100), [this] { return stopping; }))
        {
            if (! current.empty() && std::chrono::steady_clock::now() - started > limit)
            {
                std::fprintf (stderr, "%s did not finish within %d s\n", current.c_str(), static_cast<int> (limit.count()));
                std::_Exit (1);
            }
        }
    }

    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::string current;
    std::chrono::steady_clock::time_point started;
    std::thread thread;
};

TEST (FuzzFindings, EveryInputThatOnceFailedIsHandledNow)
{
    const juce::File findings (KESTRUN_FUZZ_FINDINGS_DIR);
    auto folders = findings.findChildFiles (juce::File::findDirectories, false);
    folders.sort();
    ASSERT_FALSE (folders.isEmpty()) << findings.getFullPathName();

    FuzzInstrument instrument;
    // Far above what any case needs on a slow sanitizer build on a busy machine; a hang is endless.
    Watchdog watchdog (std::chrono::minutes (5));
    int cases = 0;
    for (const auto& folder : folders)
    {
        const auto target = findFuzzTarget (folder.getFileName().toStdString());
        ASSERT_NE (target, nullptr) << "no fuzz target named " << folder.getFileName();
        auto files = folder.findChildFiles (juce::File::findFiles, false);
        files.sort();
        for (const auto& file : files)
        {
            const auto name = (folder.getFileName() + "/" + file.getFileName()).toStdString();
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << name;
            watchdog.startCase (name);
            const auto problem = target (instrument, static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            EXPECT_EQ (problem, "") << name;
            ++cases;
        }
    }
    watchdog.startCase ({});
    EXPECT_GT (cases, 0);
}
} // namespace
} // namespace kestrun::fuzz
