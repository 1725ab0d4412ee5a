// Stars stored while other processes change the same settings file: what is refused as busy, and
// what the message thread (the editor's) pays. Every writer is an instance of the instrument in a
// fresh process of its own, all started at one moment over one shared user folder.
//
//   favouritesContention/writers:8/changes:30/flush_ms:F  eight processes flip 30 stars each, one
//       change after the other, on a settings file of 3.5 MiB (every change rewrites and flushes
//       it), on this disk (F = 0) or one whose every flush takes F ms more
//   favouritesSlowDisk/writers:2               two processes flip one star each at the same
//       moment, on a disk whose every flush takes 1.5 s
//   favouritesHeldLock/clicks:10               one process: ten stars clicked 0.3 s apart while
//       another program holds the settings folder's lock throughout; the message thread's time
//       inside the clicks and the messages they bring, in all and at most at once
//   favouritesDeleteHeldLock/instances:10/host_thread:H  ten instances, each with a star whose
//       write waits for the lock that another program holds and a second star clicked meanwhile,
//       deleted one after another on the message thread (H = 0) or on a thread of the host's
//       (H = 1); the time the deletes take in all, and the stars the file holds once the lock goes
//
// Counters: refused (as busy), failed (any other reason), stored; blocked_ms and longest_block_ms
// for the held lock. The figures of one row are sums over its writers.

#include "FreshProcess.h"
#include "ProcessorRig.h"

#include "core/KestrunProcessor.h"
#include "presets/DataFolders.h"
#include "presets/SettingsFile.h"
#if __has_include("presets/FavouritesWriter.h")
 #include "presets/FavouritesWriter.h"
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** How long each flush takes in this process, for a slow disk; 0 for the disk's own speed. */
std::atomic<int> flushMilliseconds { 0 };
} // namespace

// Takes the place of the C library's fsync for this program: a slow disk on request.
extern "C" int fsync (int descriptor)
{
    if (const auto delay = flushMilliseconds.load(); delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    return static_cast<int> (::syscall (SYS_fsync, descriptor));
}

namespace
{
using namespace kestrun::bench;
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Waits for the stars handed to the writer, where the instrument has one (an older one stored them in the click). */
template <typename Manager>
void finishWrites (Manager& manager)
{
    if constexpr (requires { manager.finishFavouriteWrites(); })
        manager.finishFavouriteWrites();
}

/** Serves the message thread's messages until the moment given; the time spent in them. */
double serveMessagesUntil (Clock::time_point until, double& longest)
{
    double spent = 0.0;
    while (Clock::now() < until)
    {
        const auto start = Clock::now();
        const bool served = juce::dispatchNextMessageOnSystemQueue (true);
        const auto took = secondsSince (start);
        if (! served)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }
        spent += took;
        longest = std::max (longest, took);
    }
    return spent;
}

/**
    Arguments: the shared user folder, this writer's number, the number of changes, the time
    between clicks in ms (0: each change stored before the next is made), the time a flush takes
    in ms. Waits for the folder's "go" file once its instance stands.
*/
Figures favouritesWriterTask (const std::vector<std::string>& arguments)
{
    if (arguments.size() != 5)
        return {};
    useBenchDataFolders();
    const juce::File folder (arguments[0]);
    ::setenv ("KESTRUN_USER_DIR", folder.getFullPathName().toRawUTF8(), 1);
    const int index = std::stoi (arguments[1]);
    const int changes = std::stoi (arguments[2]);
    const int intervalMilliseconds = std::stoi (arguments[3]);
    flushMilliseconds.store (std::stoi (arguments[4]));

    auto instance = std::make_unique<kestrun::KestrunProcessor>();
    auto& manager = instance->getPresetManager();
    std::vector<kestrun::Preset*> factory;
    for (auto* preset : manager.presets)
        if (preset->kind == kestrun::PresetKind::Factory)
            factory.push_back (preset);
    if (factory.empty())
        return {};

    folder.getChildFile ("ready-" + juce::String (index)).create();
    while (! folder.getChildFile ("go").exists())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    double refused = 0, failed = 0, stored = 0, blocked = 0, longest = 0;
    const auto count = [&]
    {
        if (manager.writeProblem.isEmpty())
            ++stored;
        else if (manager.writeProblem.contains ("is busy"))
            ++refused;
        else
            ++failed;
    };
    const auto start = Clock::now();
    for (int change = 0; change < changes; ++change)
    {
        auto* preset = factory[static_cast<size_t> (index * changes + change) % factory.size()];
        preset->setFavourite (! preset->favourite);
        const auto clicked = Clock::now();
        manager.storeFavourites();
        const auto took = secondsSince (clicked);
        blocked += took;
        longest = std::max (longest, took);
        if (intervalMilliseconds == 0)
        {
            finishWrites (manager);
            count();
        }
        else
        {
            // As an editor: the messages until the next click.
            blocked += serveMessagesUntil (clicked + std::chrono::milliseconds (intervalMilliseconds), longest);
        }
    }
    finishWrites (manager);
    const auto seconds = secondsSince (start);
    if (intervalMilliseconds > 0)
    {
        // Each click starred a preset of its own: those the file does not hold were refused.
        const auto text = kestrun::SettingsFile (kestrun::getSettingsFile()).getValue ("favourites");
        for (int change = 0; change < changes; ++change)
        {
            const auto* preset = factory[static_cast<size_t> (index * changes + change) % factory.size()];
            if (text.contains (preset->directory->name + "/" + preset->name + "\n"))
                ++stored;
            else
                ++refused;
        }
    }
    instance.reset();
    return { { "refused", refused }, { "failed", failed }, { "stored", stored }, { "blocked_seconds", blocked },
             { "longest_block_seconds", longest }, { "seconds", seconds } };
}
const bool favouritesWriterRegistered = registerChildTask ("favouritesWriter", favouritesWriterTask);
} // namespace

namespace
{
/**
    A user folder of its own whose settings file holds one star and, beside it, a value of
    paddingBytes (as files that carry much more than the favourites do); KESTRUN_USER_DIR names it
    while the row runs. Empty on failure.
*/
juce::File prepareSharedFolder (int paddingBytes)
{
    useBenchDataFolders();
    const auto folder = juce::File::createTempFile ("kestrun-bench-favourites");
    if (! folder.createDirectory().wasOk())
        return {};
    ::setenv ("KESTRUN_USER_DIR", folder.getFullPathName().toRawUTF8(), 1);
    juce::XmlElement document ("PROPERTIES");
    auto* favourites = document.createNewChildElement ("VALUE");
    favourites->setAttribute ("name", "favourites");
    favourites->setAttribute ("val", "ALL/DEFAULT\n");
    auto* padding = document.createNewChildElement ("VALUE");
    padding->setAttribute ("name", "notes");
    padding->setAttribute ("val", juce::String::repeatedString ("x", paddingBytes));
    const auto file = kestrun::getSettingsFile();
    if (! file.getParentDirectory().createDirectory().wasOk() || ! document.writeTo (file))
        return {};
    return folder;
}

/** Puts KESTRUN_USER_DIR back as it was when the row began. */
struct UserFolderOfTheRow
{
    UserFolderOfTheRow()
    {
        useBenchDataFolders();
        if (const char* before = std::getenv ("KESTRUN_USER_DIR"))
            previous = before;
    }
    ~UserFolderOfTheRow()
    {
        ::setenv ("KESTRUN_USER_DIR", previous.c_str(), 1);
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    std::string previous;
    juce::File folder;
};

/**
    Starts writers fresh processes of favouritesWriter over folder and lets them begin at one
    moment, once every instance stands; their figures summed (the longest of their times). Empty,
    with error set, when a writer failed.
*/
Figures runWriters (const juce::File& folder, int writers, int changes, int intervalMilliseconds, int flushMs, std::string& error)
{
    std::vector<Figures> results (static_cast<size_t> (writers));
    std::vector<std::string> errors (static_cast<size_t> (writers));
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back ([&, i]
        {
            const auto at = static_cast<size_t> (i);
            results[at] = runInFreshProcess ("favouritesWriter",
                                             { folder.getFullPathName().toStdString(), std::to_string (i), std::to_string (changes),
                                               std::to_string (intervalMilliseconds), std::to_string (flushMs) },
                                             errors[at]);
        });
    const auto deadline = Clock::now() + std::chrono::minutes (2);
    const auto allReady = [&]
    {
        for (int i = 0; i < writers; ++i)
            if (! folder.getChildFile ("ready-" + juce::String (i)).exists())
                return false;
        return true;
    };
    while (! allReady() && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    folder.getChildFile ("go").create();
    for (auto& thread : threads)
        thread.join();

    Figures sum;
    for (size_t i = 0; i < results.size(); ++i)
    {
        if (results[i].empty())
        {
            error = errors[i];
            return {};
        }
        for (const auto& [name, value] : results[i])
            sum[name] = name == "longest_block_seconds" || name == "seconds" ? std::max (sum[name], value) : sum[name] + value;
    }
    return sum;
}

void report (benchmark::State& state, const Figures& figures)
{
    for (const auto* name : { "refused", "failed", "stored" })
        state.counters[name] = figures.count (name) > 0 ? figures.at (name) : 0.0;
}

/** Writers that store one change after the other, over a settings file of paddingBytes more than its star. */
void runWritersRow (benchmark::State& state, int paddingBytes, int writers, int changes, int flushMs)
{
    UserFolderOfTheRow row;
    for (auto _ : state)
    {
        row.folder = prepareSharedFolder (paddingBytes);
        std::string error;
        const auto figures = row.folder == juce::File() ? Figures {} : runWriters (row.folder, writers, changes, 0, flushMs, error);
        if (figures.empty())
        {
            state.SkipWithError (error.empty() ? "no shared folder" : error.c_str());
            return;
        }
        state.SetIterationTime (figures.at ("seconds"));
        report (state, figures);
    }
}

void favouritesContention (benchmark::State& state)
{
    runWritersRow (state, 3 * 1024 * 1024 + 512 * 1024, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)),
                   static_cast<int> (state.range (2)));
}

void favouritesSlowDisk (benchmark::State& state)
{
    runWritersRow (state, 0, static_cast<int> (state.range (0)), 1, 1500);
}

void favouritesHeldLock (benchmark::State& state)
{
    UserFolderOfTheRow row;
    for (auto _ : state)
    {
        row.folder = prepareSharedFolder (0);
        // Another program's change of the settings folder that does not end.
        const int lock = row.folder == juce::File() ? -1 : ::open (kestrun::getSettingsFile().getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock < 0 || ::flock (lock, LOCK_EX) != 0)
        {
            state.SkipWithError ("the settings folder could not be locked");
            return;
        }
        std::string error;
        const auto figures = runWriters (row.folder, 1, static_cast<int> (state.range (0)), 300, 0, error);
        ::close (lock);
        if (figures.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.SetIterationTime (figures.at ("blocked_seconds"));
        report (state, figures);
        state.counters["blocked_ms"] = figures.at ("blocked_seconds") * 1e3;
        state.counters["longest_block_ms"] = figures.at ("longest_block_seconds") * 1e3;
    }
}

void favouritesDeleteHeldLock (benchmark::State& state)
{
    UserFolderOfTheRow row;
    const int instanceCount = static_cast<int> (state.range (0));
    const bool onHostThread = state.range (1) != 0;
    for (auto _ : state)
    {
        row.folder = prepareSharedFolder (0);
        std::vector<std::unique_ptr<kestrun::KestrunProcessor>> instances;
        for (int i = 0; i < instanceCount; ++i)
            instances.push_back (std::make_unique<kestrun::KestrunProcessor>());
        // Another program's change of the settings folder, which lasts until the deletes are over.
        const int lock = ::open (kestrun::getSettingsFile().getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock < 0 || ::flock (lock, LOCK_EX) != 0)
        {
            state.SkipWithError ("the settings folder could not be locked");
            return;
        }
        std::vector<juce::String> starred;
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& manager = instances[static_cast<size_t> (i)]->getPresetManager();
            std::vector<kestrun::Preset*> factory;
            for (auto* preset : manager.presets)
                if (preset->kind == kestrun::PresetKind::Factory)
                    factory.push_back (preset);
            for (int star = 0; star < 2 && ! factory.empty(); ++star)
            {
                auto* preset = factory[static_cast<size_t> (2 * i + star) % factory.size()];
                preset->setFavourite (true);
                manager.storeFavourites();
                starred.push_back (preset->directory->name + "/" + preset->name);
            }
        }

        const auto start = Clock::now();
        for (auto& instance : instances)
        {
            if (! onHostThread)
            {
                instance.reset();
                continue;
            }
            std::atomic<bool> deleted { false };
            std::thread host ([&]
            {
                instance.reset();
                deleted = true;
            });
            while (! deleted)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            host.join();
        }
        const auto deleting = secondsSince (start);
        ::close (lock);
       #if __has_include("presets/FavouritesWriter.h")
        kestrun::FavouritesWriter::get().waitUntilIdle();
       #endif

        const auto text = kestrun::SettingsFile (kestrun::getSettingsFile()).getValue ("favourites");
        double stored = 0;
        for (const auto& line : starred)
            stored += text.contains (line + "\n") ? 1 : 0;
        state.SetIterationTime (deleting);
        state.counters["stored"] = stored;
        state.counters["starred"] = static_cast<double> (starred.size());
    }
}
} // namespace

BENCHMARK (favouritesContention)->ArgNames ({ "writers", "changes", "flush_ms" })->Args ({ 8, 30, 0 })->Args ({ 8, 30, 50 })->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (favouritesSlowDisk)->ArgName ("writers")->Arg (2)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (favouritesHeldLock)->ArgName ("clicks")->Arg (10)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (favouritesDeleteHeldLock)->ArgNames ({ "instances", "host_thread" })->Args ({ 10, 0 })->Args ({ 10, 1 })->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
