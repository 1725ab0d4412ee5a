#include "presets/FileAccess.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
/** Closes a descriptor on every way out. */
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int fd) noexcept : descriptor (fd) {}
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    const int descriptor;
};
} // namespace

std::optional<juce::MemoryBlock> readPlainFile (const juce::File& file, std::size_t maxBytes, int* readError)
{
    if (readError != nullptr)
        *readError = 0;
    if (file == juce::File())
        return std::nullopt;
    return readPlainFile (file.getFullPathName().toRawUTF8(), maxBytes, readError);
}

std::optional<juce::MemoryBlock> readPlainFile (const char* path, std::size_t maxBytes, int* readError)
{
    int ignored = 0;
    auto& error = readError != nullptr ? *readError : ignored;
    error = 0;

    // Looked at before it is opened: a FIFO or a device is never opened at all.
    struct stat before {};
    if (::stat (path, &before) != 0)
    {
        error = errno == ENOENT ? 0 : errno;
        return std::nullopt;
    }
    if (! S_ISREG (before.st_mode) || static_cast<std::size_t> (before.st_size) > maxBytes)
        return std::nullopt;

    // And again once open, in case something else took the name in between.
    const ScopedDescriptor fd (::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.descriptor < 0)
    {
        error = errno;
        return std::nullopt;
    }
    struct stat opened {};
    if (::fstat (fd.descriptor, &opened) != 0 || ! S_ISREG (opened.st_mode))
        return std::nullopt;

    // Read straight into a block of the size the file had, and one byte more to notice that it grew:
    // appending piece by piece would copy everything read so far at every piece.
    juce::MemoryBlock bytes (std::min (static_cast<std::size_t> (opened.st_size), maxBytes) + 1);
    std::size_t size = 0;
    for (;;)
    {
        if (size == bytes.getSize())
            bytes.setSize (std::min (2 * size, maxBytes + 1));
        const auto count = ::read (fd.descriptor, static_cast<char*> (bytes.getData()) + size, bytes.getSize() - size);
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            return std::nullopt;
        }
        if (count == 0)
            break;
        // A file that grows while it is read is refused like one that was too large to begin with.
        size += static_cast<std::size_t> (count);
        if (size > maxBytes)
            return std::nullopt;
    }
    bytes.setSize (size);
    return bytes;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    const auto bytes = readPlainFile (file, maximumDocumentBytes);
    if (! bytes.has_value())
        return nullptr;
    return readXmlDocument (bytes->getData(), bytes->getSize()).root;
}

namespace
{
/** The text of a path as the system takes it: no lexical tidying of ".." (a ".." after a link leads out of its target). */
std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

std::string folderPart (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos || slash == 0 ? std::string ("/") : path.substr (0, slash);
}

std::string namePart (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

/** The folder without any link in it, or nothing when it does not resolve (missing, a loop). */
std::optional<std::string> realFolder (const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath (folder.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string (resolved);
}

/** path with its folder resolved to the real one where it can be; the name stays (it may be a link or missing). */
juce::File withRealFolder (const std::string& path)
{
    const auto name = namePart (path);
    if (name.empty() || name == "." || name == "..")
    {
        if (const auto whole = realFolder (path))
            return juce::File (*whole);
        return juce::File (path);
    }
    if (const auto folder = realFolder (folderPart (path)))
        return juce::File (*folder == "/" ? "/" + name : *folder + "/" + name);
    return juce::File (path);
}

/** What went wrong, with the system's own words for the error. */
juce::Result failure (const juce::String& what, int error)
{
    return juce::Result::fail (what + ": " + juce::String (std::strerror (error)));
}

/** Makes the call again while a signal interrupts it. */
template <typename Call>
auto retryInterrupted (Call&& call)
{
    for (;;)
    {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

bool isTemporaryName (const char* name)
{
    const std::string_view text (name);
    const std::string_view prefix (UserFileChange::temporaryPrefix), extension (UserFileChange::temporaryExtension);
    if (text.size() <= prefix.size() + extension.size() || text.substr (0, prefix.size()) != prefix
        || text.substr (text.size() - extension.size()) != extension)
        return false;
    const auto number = text.substr (prefix.size(), text.size() - prefix.size() - extension.size());
    return number.size() <= 16 && std::all_of (number.begin(), number.end(), [] (char c) { return std::isxdigit (static_cast<unsigned char> (c)) != 0; });
}
} // namespace

juce::File followLinks (const juce::File& file, int& error)
{
    // As many links as the system itself follows in one path; one more is a loop to it.
    constexpr int longestChain = 40;
    error = 0;
    auto path = pathOf (file);
    for (int followed = 0;; ++followed)
    {
        struct stat status {};
        if (path.empty() || ::lstat (path.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
            return path.empty() ? file : withRealFolder (path);
        if (followed == longestChain)
        {
            error = ELOOP;
            return {};
        }
        char text[PATH_MAX];
        const auto length = ::readlink (path.c_str(), text, sizeof (text));
        if (length <= 0 || static_cast<std::size_t> (length) >= sizeof (text))
        {
            error = length < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        const std::string linkTarget (text, static_cast<std::size_t> (length));
        if (linkTarget.front() == '/')
        {
            path = linkTarget;
            continue;
        }
        // The link lies in its folder as the system finds it, whatever links the path took to get there.
        const auto folder = realFolder (folderPart (path));
        if (! folder.has_value())
        {
            error = errno;
            return {};
        }
        path = (*folder == "/" ? std::string() : *folder) + "/" + linkTarget;
    }
}

//==============================================================================
namespace
{
/**
    Takes the exclusive lock of descriptor, trying again until the deadline.
    The wait changes nothing of the process (no signal, no signal mask, no
    timer), so it can neither disturb a host that uses signals of its own nor
    outlive anything the process tears down as it ends: it tries without
    blocking and sleeps between tries. The sleeps grow from half a
    millisecond to 16 ms, so that a short wait costs little and a long one
    about a hundred tries a second; in the second half of its patience a
    waiter tries every millisecond or so instead, so that a change that has
    waited long takes the lock before newer ones when it comes free, and
    waiting changes take their turns roughly by age (a fresh change of the
    process that just gave the lock back tries at once, and would otherwise
    win it again and again while older waiters sleep). Each sleep is drawn
    at random from the second half of its step, so that waiters do not try
    in step with each other. 0 once the lock is held, ETIMEDOUT when the
    deadline passed, or the system's error (ENOLCK, EBADF: a file system
    without such locks).
*/
int lockWithin (int descriptor, int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    const auto tryOnce = [descriptor] { return retryInterrupted ([descriptor] { return ::flock (descriptor, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno; };
    if (const auto error = tryOnce(); error != EWOULDBLOCK)
        return error;

    constexpr auto firstStep = microseconds (500), longestStep = microseconds (16000), lateStep = microseconds (1000);
    const auto patience = std::chrono::duration_cast<microseconds> (std::chrono::milliseconds (milliseconds));
    const auto deadline = Clock::now() + patience;
    // Seeded by the thread and the moment, so that waiters in other processes draw other sleeps.
    std::minstd_rand draw (static_cast<std::uint_fast32_t> (Clock::now().time_since_epoch().count()) ^ static_cast<std::uint_fast32_t> (::gettid()));
    for (auto step = firstStep;; step = std::min (2 * step, longestStep))
    {
        const auto left = std::chrono::duration_cast<microseconds> (deadline - Clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        const auto half = (2 * left < patience ? lateStep : step).count() / 2;
        const auto sleep = microseconds (half + static_cast<long long> (draw() % static_cast<std::uint_fast32_t> (half + 1)));
        std::this_thread::sleep_for (std::min (sleep, left));
        if (const auto error = tryOnce(); error != EWOULDBLOCK)
            return error;
    }
}

/**
    How a file that is to replace another is made: for writing, and never over
    anything that is there. It starts out readable by its owner alone when it
    replaces a file, and with what the umask leaves when it is new, as any
    program's new file.
*/
constexpr int replacementOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
constexpr mode_t privateMode = 0600, newFileMode = 0666;

/**
    Gives a new, still empty file the owner and permission bits of the plain
    file it is to replace, before the first byte goes in: a writer killed
    halfway then leaves nothing that more people may read than could read the
    old file. The descriptor is open for writing, so a mode without write
    permission (0400) still takes the bytes.
*/
juce::Result takeOwnerAndMode (int descriptor, const struct stat& old, const juce::String& targetPath)
{
    // The owner first: changing it may clear bits that the mode then sets again. Only a
    // privileged process may give a file away; for any other the file stays its own.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown (descriptor, old.st_uid, old.st_gid) != 0)
        (void) ::fchown (descriptor, static_cast<uid_t> (-1), old.st_gid);
    if (::fchmod (descriptor, old.st_mode & 07777) != 0)
        return failure ("cannot give the new \"" + targetPath + "\" the permissions of the old one", errno);
    return juce::Result::ok();
}
} // namespace

UserFileChange::UserFileChange (const juce::File& file, int patienceMilliseconds, std::chrono::steady_clock::time_point askedAt)
{
    int linkError = 0;
    target = followLinks (file, linkError);
    if (linkError != 0)
    {
        status = failure ("cannot follow the links of \"" + file.getFullPathName() + "\"", linkError);
        return;
    }
    const auto folder = target.getParentDirectory();
    if (target == juce::File() || folder == target)
    {
        status = juce::Result::fail ("\"" + file.getFullPathName() + "\" names no file");
        return;
    }

    folderDescriptor = retryInterrupted ([&] { return ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (folderDescriptor < 0)
    {
        status = failure ("cannot open the folder \"" + folder.getFullPathName() + "\"", errno);
        return;
    }

    // Every change of a file in this folder, by any instance of any process, takes this lock
    // from reading the file to renaming the new one over it. A file system without such locks
    // (some network mounts) gets the change all the same, as it did before there was a lock.
    if (lockWithin (folderDescriptor, patienceMilliseconds) == ETIMEDOUT)
    {
        // As long as the change waited, in tenths of a second it waited in full.
        auto waited = patienceMilliseconds / 1000.0;
        if (askedAt != std::chrono::steady_clock::time_point())
            waited = std::floor (10.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - askedAt).count()) / 10.0;
        busy = true;
        status = juce::Result::fail ("\"" + target.getFullPathName() + "\" is busy: another change of it did not end within "
                                     + juce::String (waited, 1) + " s, so nothing was changed");
        return;
    }

    // A folder, a device, a FIFO or a socket under the name is never moved aside or replaced, nor
    // a link that took the place of the file since its links were followed.
    struct stat existing {};
    if (::lstat (target.getFullPathName().toRawUTF8(), &existing) == 0)
    {
        if (! S_ISREG (existing.st_mode))
        {
            status = juce::Result::fail ("\"" + target.getFullPathName() + "\" is not a plain file");
            return;
        }
    }
    else if (errno != ENOENT)
    {
        status = failure ("cannot look at \"" + target.getFullPathName() + "\"", errno);
        return;
    }

    removeAbandonedTemporaries();
}

UserFileChange::~UserFileChange()
{
    // Closing the folder gives the lock back.
    if (folderDescriptor >= 0)
        ::close (folderDescriptor);
}

void UserFileChange::removeAbandonedTemporaries()
{
    // Only a change holding the lock makes temporary files here, and only until it renames or
    // removes them: an old one is what a process that died while writing left behind.
    const auto listing = ::openat (folderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    auto* folder = ::fdopendir (listing);
    if (folder == nullptr)
    {
        ::close (listing);
        return;
    }
    const auto now = ::time (nullptr);
    while (const auto* entry = ::readdir (folder))
    {
        struct stat left {};
        if (isTemporaryName (entry->d_name) && ::fstatat (folderDescriptor, entry->d_name, &left, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG (left.st_mode) && now - left.st_mtime > abandonedTemporaryAgeSeconds)
            ::unlinkat (folderDescriptor, entry->d_name, 0);
    }
    ::closedir (folder);
}

juce::Result UserFileChange::replaceTarget (const void* data, std::size_t size)
{
    if (status.failed())
        return status;

    const auto targetPath = target.getFullPathName();
    const auto targetName = target.getFileName();
    const auto folderPath = target.getParentDirectory().getFullPathName();

    // The old file's permission bits and owner go to the new one: a private file stays private.
    struct stat old {};
    const bool replacing = ::stat (targetPath.toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode);

    // A short, hidden name in the same folder: the rename below then replaces the target in one
    // step, and no name is too long for the temporary file when it fits the target.
    juce::String temporaryName;
    int descriptor = -1;
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
    {
        temporaryName = temporaryPrefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + temporaryExtension;
        descriptor = retryInterrupted (
            [&]
            {
                return ::openat (folderDescriptor, temporaryName.toRawUTF8(), replacementOpenFlags, replacing ? privateMode : newFileMode);
            });
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return failure ("cannot create a file in \"" + folderPath + "\"", errno);

    const auto written = [&]() -> juce::Result
    {
        const ScopedDescriptor file (descriptor);
        if (replacing)
            if (auto taken = takeOwnerAndMode (file.descriptor, old, targetPath); taken.failed())
                return taken;
        for (std::size_t done = 0; done < size;)
        {
            const auto count = retryInterrupted ([&] { return ::write (file.descriptor, static_cast<const char*> (data) + done, size - done); });
            if (count < 0)
                return failure ("cannot write \"" + targetPath + "\"", errno);
            done += static_cast<std::size_t> (count);
        }
        // On the disk before it takes the name: otherwise a power cut can leave an empty file
        // under the name on file systems that do not order the two.
        if (::fsync (file.descriptor) != 0)
            return failure ("cannot write \"" + targetPath + "\" to the disk", errno);
        return juce::Result::ok();
    }();

    auto result = written;
    if (result.wasOk() && ::renameat (folderDescriptor, temporaryName.toRawUTF8(), folderDescriptor, targetName.toRawUTF8()) != 0)
        result = failure ("cannot replace \"" + targetPath + "\"", errno);
    if (result.failed())
    {
        ::unlinkat (folderDescriptor, temporaryName.toRawUTF8(), 0);
        return result;
    }

    // The new name on the disk too. The change is made whatever this gives: some file systems
    // cannot flush a folder, and the file is already in place.
    (void) ::fsync (folderDescriptor);
    return juce::Result::ok();
}

juce::Result createReplacementFile (const juce::File& temporary, const juce::File& replaced)
{
    struct stat old {};
    const bool replacing = ::stat (replaced.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode);
    const ScopedDescriptor file (retryInterrupted ([&]
                                                   { return ::open (temporary.getFullPathName().toRawUTF8(), replacementOpenFlags, replacing ? privateMode : newFileMode); }));
    if (file.descriptor < 0)
        return failure ("cannot create \"" + temporary.getFullPathName() + "\"", errno);
    if (replacing)
        if (auto taken = takeOwnerAndMode (file.descriptor, old, replaced.getFullPathName()); taken.failed())
        {
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return taken;
        }
    return juce::Result::ok();
}

juce::Result replaceFileWithData (const juce::File& file, const void* data, std::size_t size)
{
    UserFileChange change (file);
    return change.replaceTarget (data, size);
}

juce::Result replaceFileWithXml (const juce::File& file, const juce::XmlElement& document)
{
    const auto text = document.toString();
    return replaceFileWithData (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace kestrun
