/*
 * Defines fsync, renameat, write, flock, nanosleep, pthread_create and open for the whole test
 * binary. Each logs into the static members of FileSystemCalls, under its mutex, and then passes
 * the call on, either as a raw syscall or to the next definition found with dlsym(RTLD_NEXT). Each
 * logging helper checks FileSystemCalls::recording first, so nothing is logged while it is false.
 * Flags set by a test can make fsync, the open of one path, or thread creation fail with a chosen
 * error, and can hold every flock try until they are cleared.
 */
#include "FileSystemCalls.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include <dlfcn.h>
#include <time.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** The path an open descriptor names, as the system tells it. */
std::string pathOf (int descriptor)
{
    // AT_FDCWD is no real descriptor and has no /proc entry, so it is shown as ".".
    if (descriptor == AT_FDCWD)
        return ".";
    char path[PATH_MAX];
    const auto link = "/proc/self/fd/" + std::to_string (descriptor);
    // readlink writes no terminating null, so the string is built from the returned length; a
    // failure gives "?".
    const auto length = ::readlink (link.c_str(), path, sizeof (path));
    return length > 0 ? std::string (path, static_cast<std::size_t> (length)) : std::string ("?");
}

std::string pathAt (int folder, const char* name)
{
    // An absolute name stands alone, while a relative one is joined to its folder: folder "/tmp/x"
    // with name "a" gives "/tmp/x/a".
    return name != nullptr && name[0] == '/' ? std::string (name) : pathOf (folder) + "/" + name;
}

void record (const std::string& call)
{
    using kestrun::test::FileSystemCalls;
    // The flag is checked before the mutex is taken, so a call that is not recorded never waits on
    // the lock.
    if (! FileSystemCalls::recording)
        return;
    const std::scoped_lock guard (FileSystemCalls::lock);
    FileSystemCalls::log.push_back (call);
}

void recordLockCall (const std::string& call)
{
    using kestrun::test::FileSystemCalls;
    if (! FileSystemCalls::recording)
        return;
    const std::scoped_lock guard (FileSystemCalls::lock);
    // Each entry starts with the kernel thread id, as in "1234 flock /tmp/x/.lock".
    FileSystemCalls::lockLog.push_back (std::to_string (::gettid()) + " " + call);
}

void recordLockWait (std::string path, std::chrono::nanoseconds sleep)
{
    using kestrun::test::FileSystemCalls;
    if (! FileSystemCalls::recording)
        return;
    // The moment is taken before the mutex, so time spent waiting for the lock does not shift it.
    const auto at = std::chrono::steady_clock::now();
    const std::scoped_lock guard (FileSystemCalls::lock);
    FileSystemCalls::lockWaits.push_back ({ ::gettid(), at, std::move (path), sleep });
}
} // namespace

// These take the place of the C library's functions for the whole test binary.
extern "C" int fsync (int descriptor)
{
    record ("fsync " + pathOf (descriptor));
    // The file is left unflushed, and the call reports the error through errno and -1, as the C
    // library's fsync does.
    if (const auto error = kestrun::test::FileSystemCalls::failFlushesWith.load(); error != 0)
    {
        errno = error;
        return -1;
    }
    // The raw syscall is used so that the call cannot come back into this definition.
    return static_cast<int> (::syscall (SYS_fsync, descriptor));
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    record ("rename " + pathAt (fromFolder, from) + " -> " + pathAt (toFolder, to));
    return static_cast<int> (::syscall (SYS_renameat, fromFolder, from, toFolder, to));
}

extern "C" ssize_t write (int descriptor, const void* bytes, size_t size)
{
    // Only regular files are logged. A failed fstat, a pipe or a socket is skipped.
    if (struct stat status {}; kestrun::test::FileSystemCalls::recording && ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode))
    {
        char mode[16];
        // The mode is masked to its twelve permission bits and printed as four octal digits, for
        // example 0644.
        std::snprintf (mode, sizeof (mode), "%04o", static_cast<unsigned> (status.st_mode & 07777));
        record ("write " + pathOf (descriptor) + " " + mode + " " + std::to_string (status.st_uid) + ":" + std::to_string (status.st_gid));
    }
    return ::syscall (SYS_write, descriptor, bytes, size);
}

extern "C" int flock (int descriptor, int operation) noexcept
{
    recordLockCall ("flock " + pathOf (descriptor));
    // The check spares the readlink when nothing is recorded. A try goes into lockWaits with a
    // zero sleep and an empty path is never used for it.
    if (kestrun::test::FileSystemCalls::recording)
        recordLockWait (pathOf (descriptor), {});
    while (kestrun::test::FileSystemCalls::holdLockTries)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return static_cast<int> (::syscall (SYS_flock, descriptor, operation));
}

extern "C" int nanosleep (const timespec* duration, timespec* left)
{
    // A null duration is passed on without being recorded.
    if (duration != nullptr)
        recordLockWait ({}, std::chrono::seconds (duration->tv_sec) + std::chrono::nanoseconds (duration->tv_nsec));
    // The next definition: the sanitizer's, where there is one, else the C library's.
    using Sleep = int (*) (const timespec*, timespec*);
    // The lookup is static, so it runs only on the first call.
    static const auto next = reinterpret_cast<Sleep> (::dlsym (RTLD_NEXT, "nanosleep"));
    return next (duration, left);
}

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument)
{
    // pthread_create reports failure through its return value, not errno, so the error is returned
    // directly.
    if (const auto error = kestrun::test::FileSystemCalls::failThreadsWith.load(); error != 0)
        return error;
    // The next definition: the sanitizer's, where there is one, else the C library's.
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto next = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "pthread_create"));
    return next (thread, attributes, start, argument);
}

extern "C" int open (const char* path, int flags, ...)
{
    mode_t mode = 0;
    // The variadic mode is only read when the flags promise one. O_TMPFILE includes the
    // O_DIRECTORY bit, so the whole mask is compared.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start (arguments, flags);
        mode = static_cast<mode_t> (va_arg (arguments, unsigned));
        va_end (arguments);
    }
    using kestrun::test::FileSystemCalls;
    // O_TMPFILE opens carry O_DIRECTORY, so they are logged here as folder opens too.
    if ((flags & O_DIRECTORY) != 0)
        recordLockCall (std::string ("open ") + path);
    if (const auto error = FileSystemCalls::failOpensWith.load(); error != 0)
    {
        // failOpensOf is a plain string, so it is compared only while the mutex is held.
        const std::scoped_lock guard (FileSystemCalls::lock);
        if (FileSystemCalls::failOpensOf == path)
        {
            errno = error;
            return -1;
        }
    }
    return static_cast<int> (::syscall (SYS_openat, AT_FDCWD, path, flags, mode));
}
