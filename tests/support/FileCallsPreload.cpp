// Preloaded into a program (LD_PRELOAD) by a test, writes down the calls that put a file on the disk
// and give it its name, in the order the program makes them, passing each on to the system:
//   KESTRUN_FILE_CALLS_LOG   the file the lines go to: "fsync <file> <path>", "fdatasync <file>
//                            <path>" and "rename <file> <from path> -> <to path>", where <file> is
//                            the file's device and inode ("2049:1234": the system names no path
//                            longer than it takes, which a file's may be) and the paths are as
//                            the system names them ("?" for one it does not)
// Without KESTRUN_FILE_CALLS_LOG it only passes the calls on.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{
/** The path an open descriptor names (the working folder for AT_FDCWD). */
std::string pathOf (int descriptor)
{
    char path[PATH_MAX];
    const auto link = descriptor == AT_FDCWD ? std::string ("/proc/self/cwd") : "/proc/self/fd/" + std::to_string (descriptor);
    const auto length = ::readlink (link.c_str(), path, sizeof (path));
    return length > 0 ? std::string (path, static_cast<std::size_t> (length)) : std::string ("?");
}

std::string pathAt (int folder, const char* name)
{
    return name != nullptr && name[0] == '/' ? std::string (name) : pathOf (folder) + "/" + name;
}

std::string identify (const struct stat& status)
{
    return std::to_string (status.st_dev) + ":" + std::to_string (status.st_ino);
}

std::string fileOf (int descriptor)
{
    struct stat status {};
    return ::fstat (descriptor, &status) == 0 ? identify (status) : std::string ("?");
}

std::string fileAt (int folder, const char* name)
{
    struct stat status {};
    return ::fstatat (folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? identify (status) : std::string ("?");
}

void record (const std::string& line)
{
    const auto* log = std::getenv ("KESTRUN_FILE_CALLS_LOG");
    if (log == nullptr)
        return;
    // Opened for each line, so that nothing of the program's own descriptors is taken for long.
    const auto descriptor = ::open (log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return;
    const auto text = line + "\n";
    (void) ! ::write (descriptor, text.data(), text.size());
    ::close (descriptor);
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (::dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" int fsync (int descriptor)
{
    static const auto system = next<int (*) (int)> ("fsync");
    record ("fsync " + fileOf (descriptor) + " " + pathOf (descriptor));
    return system (descriptor);
}

extern "C" int fdatasync (int descriptor)
{
    static const auto system = next<int (*) (int)> ("fdatasync");
    record ("fdatasync " + fileOf (descriptor) + " " + pathOf (descriptor));
    return system (descriptor);
}

extern "C" int rename (const char* from, const char* to) noexcept
{
    static const auto system = next<int (*) (const char*, const char*)> ("rename");
    record ("rename " + fileAt (AT_FDCWD, from) + " " + pathAt (AT_FDCWD, from) + " -> " + pathAt (AT_FDCWD, to));
    return system (from, to);
}

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto system = next<int (*) (int, const char*, int, const char*)> ("renameat");
    record ("rename " + fileAt (fromFolder, from) + " " + pathAt (fromFolder, from) + " -> " + pathAt (toFolder, to));
    return system (fromFolder, from, toFolder, to);
}

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    static const auto system = next<int (*) (int, const char*, int, const char*, unsigned int)> ("renameat2");
    record ("rename " + fileAt (fromFolder, from) + " " + pathAt (fromFolder, from) + " -> " + pathAt (toFolder, to));
    return system (fromFolder, from, toFolder, to, flags);
}
