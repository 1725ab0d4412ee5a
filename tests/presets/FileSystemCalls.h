#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrun::test
{
/**
    The calls that put a file on the disk, as this test binary makes them: it
    defines fsync, renameat, write, open and flock itself (passing them on to the
    system), so a test can see the order of flushes and renames, who may read
    a file at each write into it, and can make a flush fail as a failing disk
    would, or an open fail as a file the process may not read.
*/
/** A call that a wait for a lock makes, as recorded: a try, or a sleep between two tries. */
struct LockWaitCall
{
    /** The thread, as gettid gives it. */
    pid_t thread = 0;
    std::chrono::steady_clock::time_point at;
    /** What a try was for; empty for a sleep. */
    std::string path;
    /** How long a sleep asked to sleep; zero for a try. */
    std::chrono::nanoseconds sleep {};
};

struct FileSystemCalls
{
    /**
        While set, each call is added to log: "fsync <path>", "rename <from
        path> -> <to path>", and for each write into a plain file "write <path>
        <permission bits in octal> <owner>:<group>", as they are when the bytes
        go in.
    */
    static inline std::atomic<bool> recording { false };
    /** When not 0, fsync fails with this error instead of flushing. */
    static inline std::atomic<int> failFlushesWith { 0 };
    /** When not 0, opening failOpensOf fails with this error. */
    static inline std::atomic<int> failOpensWith { 0 };
    /** While set, a try for a lock waits (once it is logged) until it is cleared: a writer held just before its wait. */
    static inline std::atomic<bool> holdLockTries { false };
    /** When not 0, making a thread fails with this error, as in a process at its thread limit. */
    static inline std::atomic<int> failThreadsWith { 0 };
    static inline std::string failOpensOf;
    static inline std::mutex lock;
    static inline std::vector<std::string> log;
    /**
        While recording, in a log of its own (the log above stays as it
        was): each try for a lock, "<thread id> flock <path>", and each
        folder opened, "<thread id> open <path>", the thread id as gettid
        gives it. A write opens its folder once for each time it waits for
        the lock.
    */
    static inline std::vector<std::string> lockLog;
    /**
        While recording, in a log of its own: each try for a lock (flock) and
        each sleep (nanosleep) of any thread, with the moment it was made, so
        that a test can follow one thread's wait for a lock.
    */
    static inline std::vector<LockWaitCall> lockWaits;

    static std::vector<std::string> takeLog()
    {
        const std::scoped_lock guard (lock);
        auto taken = std::move (log);
        log.clear();
        lockLog.clear();
        lockWaits.clear();
        return taken;
    }

    /** The lock log so far, which stays. */
    static std::vector<std::string> lockLogSoFar()
    {
        const std::scoped_lock guard (lock);
        return lockLog;
    }

    /** The tries and sleeps so far, which stay. */
    static std::vector<LockWaitCall> lockWaitsSoFar()
    {
        const std::scoped_lock guard (lock);
        return lockWaits;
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

/** Holds every try for a lock just before it is made while it exists, or until released. */
struct HeldLockTries
{
    explicit HeldLockTries (bool held = true) { FileSystemCalls::holdLockTries = held; }
    ~HeldLockTries() { release(); }
    HeldLockTries (const HeldLockTries&) = delete;
    HeldLockTries& operator= (const HeldLockTries&) = delete;
    void release() { FileSystemCalls::holdLockTries = false; }
};
} // namespace kestrun::test
