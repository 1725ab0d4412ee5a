#include "FileSystemCalls.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** The path an open descriptor names, as the system tells it. */
std::string pathOf (int descriptor)
{
    if (descriptor == AT_FDCWD)
        return ".";
    char path[PATH_MAX];
    const auto link = "/proc/self/fd/" + std::to_string (descriptor);
    const auto length = ::readlink (link.c_str(), path, sizeof (path));
    return length > 0 ? std::string (path, static_cast<std::size_t> (length)) : std::string ("?");
}

std::string pathAt (int folder, const char* name)
{
    return name != nullptr && name[0] == '/' ? std::string (name) : pathOf (folder) + "/" + name;
}

void record (const std::string& call)
{
    using kestrun::test::FileSystemCalls;
    if (! FileSystemCalls::recording)
        return;
    const std::scoped_lock guard (FileSystemCalls::lock);
    FileSystemCalls::log.push_back (call);
}
} // namespace

// These take the place of the C library's functions for the whole test binary.
extern "C" int fsync (int descriptor)
{
    record ("fsync " + pathOf (descriptor));
    if (const auto error = kestrun::test::FileSystemCalls::failFlushesWith.load(); error != 0)
    {
        errno = error;
        return -1;
    }
    return static_cast<int> (::syscall (SYS_fsync, descriptor));
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    record ("rename " + pathAt (fromFolder, from) + " -> " + pathAt (toFolder, to));
    return static_cast<int> (::syscall (SYS_renameat, fromFolder, from, toFolder, to));
}
