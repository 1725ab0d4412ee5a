#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun::test
{
/**
    The calls that put a file on the disk, as this test binary makes them: it
    defines fsync and renameat itself (passing them on to the system), so a
    test can see the order of flushes and renames, and can make a flush fail
    as a failing disk would.
*/
struct FileSystemCalls
{
    /** While set, each call is added to log: "fsync <path>" or "rename <from path> -> <to path>". */
    static inline std::atomic<bool> recording { false };
    /** When not 0, fsync fails with this error instead of flushing. */
    static inline std::atomic<int> failFlushesWith { 0 };
    static inline std::mutex lock;
    static inline std::vector<std::string> log;

    static std::vector<std::string> takeLog()
    {
        const std::scoped_lock guard (lock);
        auto taken = std::move (log);
        log.clear();
        return taken;
    }
};

/** Records the calls while it exists. */
struct RecordedFileSystemCalls
{
    RecordedFileSystemCalls()
    {
        FileSystemCalls::takeLog();
        FileSystemCalls::recording = true;
    }
    ~RecordedFileSystemCalls() { FileSystemCalls::recording = false; }
};
} // namespace kestrun::test
