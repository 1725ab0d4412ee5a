#include "presets/PresetManager.h"

#include "presets/FileAccess.h"

#include <chrono>
#include <thread>

namespace kestrun
{
/**
    The background category scan's own record. The message thread fills
    files before the task starts and never changes them; the task writes
    results[i] and then publishes i + 1 in done (release), so the message
    thread may read every result below done (acquire). The task never sees a
    Preset: results reach the presets on the message thread, matched by file.
*/
struct PresetManager::CategoryScan
{
    std::vector<juce::File> files;
    std::vector<std::vector<juce::String>> results;
    std::atomic<size_t> done { 0 };
    std::atomic<bool> running { true };
    std::atomic<bool> finished { false };
    /** Message thread: results below this index were applied. */
    size_t applied = 0;
};

void PresetManager::startCategoryScan()
{
    stopCategoryScan();
    categoryScanEnabled = true;
    // Tasks that have ended leave their futures behind; only a running one needs keeping.
    std::erase_if (scanTasks, [] (const std::future<void>& task)
                   { return task.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });

    auto job = std::make_shared<CategoryScan>();
    for (const auto* preset : presets)
        job->files.push_back (preset->kind == PresetKind::Factory ? juce::File() : preset->file);
    job->results.resize (job->files.size());

    // Published before the task starts: the message thread may serve the first message it posts
    // at once, while a host is still building the instance on a thread of its own.
    scan = job;
    auto* owner = static_cast<juce::AsyncUpdater*> (this);
    try
    {
        scanTasks.push_back (std::async (std::launch::async, [job, owner]
        {
            for (size_t i = 0; i < job->files.size() && job->running.load(); ++i)
            {
                if (job->files[i] != juce::File())
                    job->results[i] = readPresetCategories (readXmlFile (job->files[i]).get());
                job->done.store (i + 1, std::memory_order_release);
                if (job->files[i] != juce::File())
                    owner->triggerAsyncUpdate();

                // A slow walk, so that the scan never competes with start-up.
                std::this_thread::sleep_for (std::chrono::milliseconds (4));
            }
            job->finished.store (true);
        }));
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the categories read at start-up stay.
        scan.reset();
    }
}

void PresetManager::stopCategoryScan()
{
    if (scan != nullptr)
        scan->running.store (false);
    scan.reset();
}

bool PresetManager::isCategoryScanFinished() const
{
    return scan == nullptr || scan->finished.load();
}

void PresetManager::applyScannedCategories()
{
    if (scan == nullptr)
        return;
    const auto available = scan->done.load (std::memory_order_acquire);
    for (; scan->applied < available; ++scan->applied)
    {
        const auto& file = scan->files[scan->applied];
        if (file == juce::File())
            continue;
        for (auto* preset : presets)
            if (preset->kind != PresetKind::Factory && preset->file == file)
                preset->categories = scan->results[scan->applied];
    }
}

void PresetManager::handleAsyncUpdate()
{
    // A host may delete the instance on a thread of its own: the destructor marks it closing
    // under this lock, after a message in progress here has ended.
    const juce::ScopedLock lock (stateLock);
    if (closing)
        return;
    runHandedOverTasks();
    applyScannedCategories();
    settleFavouritesWrite();
}
} // namespace kestrun
