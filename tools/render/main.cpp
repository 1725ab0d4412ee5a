// kestrun-render: a small command-line host that loads a VST3 instrument from disk, plays a MIDI
// file or the built-in phrase through it block by block and writes the result to a WAV file.

#include "presets/XmlReader.h"
#include "tools/render/ParameterText.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderPreset.h"
#include "tools/render/RenderTimeline.h"
#include "tools/render/SignalStacks.h"
#include "tools/render/WavStreamWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

/** Set by a sanitizer's runtime, where the tool is built with one. */
extern "C" void __sanitizer_set_death_callback (void (*callback) (void)) __attribute__ ((weak));

namespace
{
using namespace kestrun::render;

/** Ends the run with a message for the user; main prints it and exits non-zero. Held as bytes: a
    message may name a path that is no text the framework's strings keep. */
struct ToolError final : std::runtime_error
{
    explicit ToolError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
    explicit ToolError (const std::string& message) : std::runtime_error (message) {}
    explicit ToolError (const char* message) : std::runtime_error (message) {}
};

//==============================================================================
// A run stopped by a signal ends without unwinding, so no destructor removes its temporary WAV;
// nor does one that dies of a fault, in the tool or in the plug-in. The handler may only do
// async-signal-safe work: it unlinks a file named beforehand in a folder kept open, then hands the
// signal on to the action it had before (the default one, or a sanitizer's report), so that
// whoever started the tool sees it killed by that signal.
struct FileToRemove
{
    int folder = -1;
    char name[NAME_MAX + 1] {};
};
FileToRemove temporaryFile;
std::atomic<const FileToRemove*> temporaryToRemove { nullptr };
static_assert (std::atomic<const FileToRemove*>::is_always_lock_free);

/** What the plug-in wrote on standard error while it was held (see PlugInErrorOutput), and the
    standard error it goes to: the handler hands it on too, so that a fault's report is seen. */
struct HeldErrorOutput
{
    int held = -1, standardError = -1;
};
HeldErrorOutput heldErrorOutput;
std::atomic<const HeldErrorOutput*> heldErrorsToHandOn { nullptr };

/** Writes what was held to standard error from its start, and gives standard error back. Only
    async-signal-safe calls. */
void handOnHeldErrors (const HeldErrorOutput& output) noexcept
{
    char block[1024];
    bool writing = ::lseek (output.held, 0, SEEK_SET) == 0;
    for (ssize_t count; writing && (count = ::read (output.held, block, sizeof (block))) > 0;)
        for (ssize_t written = 0; writing && written < count;)
        {
            const auto result = ::write (output.standardError, block + written, (std::size_t) (count - written));
            if (result > 0)
                written += result;
            else
                writing = result < 0 && errno == EINTR;
        }
    ::dup2 (output.standardError, STDERR_FILENO);
}

/** The code's own failures. A sanitizer may have a handler of its own for them, which the signal
    is handed on to. */
constexpr int faultSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS };
/** The other signals whose default action ends the process, besides the real-time ones (SIGKILL
    cannot be caught). */
constexpr int otherEndingSignals[] = { SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGPIPE,  SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,   SIGSTKFLT };
struct sigaction previousActions[NSIG] {};

/** A fault of an instruction, which happens again when the handler returns. */
bool recurs (int signalNumber, const siginfo_t* info)
{
    const auto isInstructionFault = signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL;
    return isInstructionFault && info != nullptr && info->si_code > 0;
}

/** Removes the unfinished WAV and hands on what the plug-in wrote while it was held. */
void removeTemporaryAndHandOn() noexcept
{
    if (const auto* file = temporaryToRemove.exchange (nullptr))
        ::unlinkat (file->folder, file->name, 0);
    if (const auto* output = heldErrorsToHandOn.exchange (nullptr))
        handOnHeldErrors (*output);
}

void removeTemporaryAndPassOn (int signalNumber, siginfo_t* info, void*)
{
    removeTemporaryAndHandOn();

    ::sigaction (signalNumber, &previousActions[signalNumber], nullptr);

    // A fault of the code happens again once this returns, and now reaches the previous action
    // with its own address. Anything sent (a stop, kill, abort, a trap) is sent again; blocked
    // while this runs, it is delivered once this returns.
    if (! recurs (signalNumber, info))
        ::raise (signalNumber);
}

void removeTemporaryOnFatalSignals()
{
    // Ways out that raise no signal: an exit() of the plug-in's, and a sanitizer's report that
    // ends the process (when the tool is built with one).
    std::atexit ([] { removeTemporaryAndHandOn(); });
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback ([] { removeTemporaryAndHandOn(); });
    // The undefined-behaviour runtime, where it is a library of its own beside the address
    // runtime, ends the process through its own copy of the call, which the one above never reaches.
    if (auto* library = ::dlopen ("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD))
    {
        using SetCallback = void (*) (void (*) (void));
        if (const auto set = reinterpret_cast<SetCallback> (::dlsym (library, "__sanitizer_set_death_callback")))
            set ([] { removeTemporaryAndHandOn(); });
        ::dlclose (library);
    }

    // A stack overflow leaves the handler no stack but one of its own; the threads the process
    // starts get theirs as they start.
    giveThisThreadASignalStack();

    struct sigaction action {};
    action.sa_sigaction = removeTemporaryAndPassOn;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    // A signal the caller chose to ignore (nohup, a background job) stays ignored. Besides the
    // faults, only a signal left at its default is taken: one that something else handles does
    // not necessarily end the process.
    const auto take = [&action] (int signalNumber, bool whateverHandlesIt)
    {
        auto& previous = previousActions[signalNumber];
        if (::sigaction (signalNumber, nullptr, &previous) != 0)
            return;
        const auto handled = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
        const auto ignored = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN;
        if (! ignored && (whateverHandlesIt || ! handled))
            ::sigaction (signalNumber, &action, nullptr);
    };

    for (const auto signalNumber : faultSignals)
        take (signalNumber, true);
    for (const auto signalNumber : otherEndingSignals)
        take (signalNumber, false);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        take (signalNumber, false);
}

/** The system's words for an error number, as a message goes on after a colon. */
std::string describeError (int error)
{
    return juce::String (std::strerror (error)).toLowerCase().toStdString();
}

/** A descriptor closed when it goes. */
struct Descriptor
{
    explicit Descriptor (int d = -1) noexcept : value (d) {}
    ~Descriptor() { reset(); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    Descriptor (Descriptor&& other) noexcept : value (std::exchange (other.value, -1)) {}
    Descriptor& operator= (Descriptor&& other) noexcept
    {
        reset (std::exchange (other.value, -1));
        return *this;
    }
    void reset (int d = -1) noexcept
    {
        if (value >= 0)
            ::close (value);
        value = d;
    }
    int value;
};

/** What a call that a signal may interrupt gives once it is not interrupted. */
template <typename Call>
auto retryInterrupted (Call&& call)
{
    for (;;)
        if (const auto result = call(); result >= 0 || errno != EINTR)
            return result;
}

/** Whether the bytes are text the framework's strings keep as they are. */
bool isText (const std::string& bytes)
{
    return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size());
}

/** The folder part of a path as the system reads it ("." for a bare name, "/" for a name at the root). */
std::string folderPart (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string namePart (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

//==============================================================================
/**
    The descriptor of this process that `path` leads to when the system would reach it through
    the process's descriptor folder (/dev/stdout, /dev/stdin, /dev/fd/N, /proc/self/fd/N, or a link
    to one of them); -1 when it leads anywhere else. Opening such a name would open the file
    behind the descriptor anew (or a new file under the name the system shows for it), not the
    descriptor: the caller's offset, its mode and a file without a name would be lost. Found by
    names alone, opening nothing, so that it is asked before the tool opens descriptors of its own.
*/
int namedDescriptor (std::string path)
{
    const auto process = "/proc/" + std::to_string (::getpid());
    for (int followed = 0; followed <= 40 && ! path.empty(); ++followed)
    {
        char folder[PATH_MAX];
        if (::realpath (folderPart (path).c_str(), folder) == nullptr)
            return -1;
        // The main thread's own folder lists the same descriptors as the process's.
        if (folder == process + "/fd" || folder == process + "/task/" + std::to_string (::gettid()) + "/fd")
        {
            const auto name = namePart (path);
            const bool isNumber = ! name.empty() && name.size() <= 9 && name.find_first_not_of ("0123456789") == std::string::npos
                                  && (name == "0" || name.front() != '0');
            return isNumber ? std::stoi (name) : -1;
        }

        struct stat status {};
        if (::lstat (path.c_str(), &status) != 0 || ! S_ISLNK (status.st_mode))
            return -1;
        char text[PATH_MAX];
        const auto length = ::readlink (path.c_str(), text, sizeof (text));
        if (length <= 0 || (std::size_t) length >= sizeof (text))
            return -1;
        // A relative link counts from the folder the link really lies in.
        path = text[0] == '/' ? std::string (text, (std::size_t) length) : std::string (folder) + "/" + std::string (text, (std::size_t) length);
    }
    return -1;
}

/** A descriptor the caller handed the tool through a name, taken before the tool opens any of
    its own, or why it cannot be used. */
struct CallerDescriptor
{
    /** A duplicate of the caller's, sharing its offset and mode; -1 when the name leads to none. */
    int descriptor = -1;
    std::string problem;
};

/** Takes the descriptor that `path` leads to (see namedDescriptor), if any, when it is open for
    writing (or for reading); `what` begins the message that refuses it ("cannot write <name>"). */
CallerDescriptor claimDescriptor (const std::string& path, bool forWriting, const std::string& what)
{
    const auto number = namedDescriptor (path);
    if (number < 0)
        return {};

    const char* const standardNames[] = { "standard input", "standard output", "standard error" };
    const auto named = number <= 2 ? std::string (standardNames[number]) : "descriptor " + std::to_string (number);
    const auto flags = ::fcntl (number, F_GETFL);
    if (flags < 0)
        return { -1, what + ": " + named + " is not open" };
    const auto mode = flags & O_ACCMODE;
    if ((flags & O_PATH) != 0)
        return { -1, what + ": " + named + " is open for neither reading nor writing" };
    if (forWriting && mode == O_RDONLY)
        return { -1, what + ": " + named + " is open for reading only" };
    if (! forWriting && mode == O_WRONLY)
        return { -1, what + ": " + named + " is open for writing only" };

    const auto taken = ::fcntl (number, F_DUPFD_CLOEXEC, 3);
    if (taken < 0)
        return { -1, what + ": " + describeError (errno) };
    return { taken, {} };
}

/** Gives standard input, output and error that the caller left closed a descriptor that leads
    nowhere (/dev/null), so that none of the descriptors the tool, the framework or the plug-in
    open later takes their numbers and receives what is meant for them. */
void fillClosedStandardDescriptors()
{
    for (int number = 0; number <= 2; ++number)
        if (::fcntl (number, F_GETFD) < 0 && errno == EBADF)
            if (const auto opened = ::open ("/dev/null", O_RDWR); opened >= 0 && opened != number)
                ::close (opened);
}

/** The output's path as messages name it: whole, from the root, its bytes as given. */
std::string showPath (const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    char folder[PATH_MAX];
    return ::getcwd (folder, sizeof (folder)) != nullptr ? std::string (folder) + "/" + path : path;
}

/** A file the WAV must not be written into (the MIDI file it plays), and how messages name it. */
struct KeptFile
{
    dev_t device;
    ino_t inode;
    std::string shownName;
};

/**
    Where the WAV goes: a plain file is replaced by a sibling written first, once it is complete;
    whatever else the system opens for writing (a character device such as /dev/null or a
    terminal, a FIFO) is written straight into, as it cannot be replaced; anything else is
    refused. A descriptor of the caller's, reached through /dev/stdout or /dev/fd/N, is written
    into as it is, whatever it leads to. The sibling is removed on every other way out: by the
    destructor on an error, by the signal handler on a stop or a fault. The MIDI file played is
    never written into.

    Paths are bytes from the command line to the system calls. The file and its sibling are
    reached from their folder's descriptor, so a path as long as the system takes stays one
    however long the sibling's name.
*/
class RenderOutput
{
public:
    /** `asked` as given, `shown` as messages name it. Refuses what it cannot write, naming it. */
    RenderOutput (const std::string& asked, std::string shown, const std::optional<KeptFile>& kept) : shownName (std::move (shown))
    {
        // The system's own view first, through every link.
        struct stat reached {};
        if (::stat (asked.c_str(), &reached) == 0)
        {
            refuseIfKept (reached, kept);

            if (S_ISDIR (reached.st_mode))
                throw ToolError ("the output path is a directory: " + shownName);

            if (S_ISBLK (reached.st_mode) || S_ISSOCK (reached.st_mode))
                throw ToolError ("cannot write " + shownName + ": it is " + (S_ISBLK (reached.st_mode) ? "a block device" : "a socket")
                                 + ", and the tool writes a plain file, a character device or a FIFO");

            if (! S_ISREG (reached.st_mode))
            {
                // Waits for a reader, as a program writing to a FIFO does.
                descriptor = retryInterrupted ([&] { return ::open (asked.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
                if (descriptor < 0)
                    throw ToolError ("cannot write " + shownName + ": " + describeError (errno));
                return;
            }
        }
        else if (errno != ENOENT)
        {
            throw ToolError ("cannot write " + shownName + ": " + describeError (errno));
        }

        findTarget (asked);

        // Asked of the folder before anything is rendered: the name is given to the file only at the end.
        const auto longest = ::fpathconf (folder.value, _PC_NAME_MAX);
        if (targetName.size() > (longest > 0 ? (std::size_t) longest : (std::size_t) NAME_MAX))
            throw ToolError ("cannot write " + shownName + ": " + describeError (ENAMETOOLONG));

        // Made with the owner and permissions of the file it replaces before the first byte goes in.
        struct stat old {};
        const bool replacing = ::fstatat (folder.value, targetName.c_str(), &old, 0) == 0 && S_ISREG (old.st_mode);
        temporaryFile.folder = folder.value;
        for (;;)
        {
            const auto name = makeTemporaryName (targetName);
            temporaryToRemove.store (nullptr); // not while its name changes
            std::copy (name.begin(), name.end(), temporaryFile.name);
            temporaryFile.name[name.size()] = '\0';
            temporaryToRemove.store (&temporaryFile); // known to the handler before the file exists
            descriptor = retryInterrupted ([&]
                                           {
                                               return ::openat (folder.value, temporaryFile.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                                                replacing ? 0600 : 0666);
                                           });
            if (descriptor >= 0 || errno != EEXIST)
                break;
        }
        if (descriptor < 0)
        {
            const auto error = errno;
            temporaryToRemove.store (nullptr);
            throw ToolError ("cannot write " + shownName + ": " + describeError (error));
        }
        writingTemporary = true;

        if (replacing)
        {
            // The owner first: changing it may clear bits that the mode then sets again. Only a
            // privileged process may give a file away; for any other the file stays its own.
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown (descriptor, old.st_uid, old.st_gid) != 0)
                (void) ::fchown (descriptor, (uid_t) -1, old.st_gid);
            if (::fchmod (descriptor, old.st_mode & 07777) != 0)
            {
                const auto error = errno;
                removeTemporary();
                throw ToolError ("cannot write " + shownName + ": cannot give it the permissions of the old file: " + describeError (error));
            }
        }
    }

    /** The caller's descriptor (see claimDescriptor), taken over: written from where it stands,
        in the mode it was opened in (appending where it appends). */
    RenderOutput (int callersDescriptor, std::string shown, const std::optional<KeptFile>& kept)
        : shownName (std::move (shown)), descriptor (callersDescriptor)
    {
        struct stat reached {};
        if (::fstat (descriptor, &reached) == 0)
            refuseIfKept (reached, kept);
    }

    ~RenderOutput()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        removeTemporary();
    }

    RenderOutput (const RenderOutput&) = delete;
    RenderOutput& operator= (const RenderOutput&) = delete;

    int getDescriptor() const noexcept { return descriptor; }

    /** Closes the file and, when it was written beside its target, puts it in the target's place. */
    void complete()
    {
        // A file that replaces another is on the disk before it takes its place, so that a crash of
        // the system cannot leave the target empty; a device or a FIFO has nothing to flush.
        if (writingTemporary && ::fsync (descriptor) != 0)
            throw ToolError ("writing the WAV file failed: " + describeError (errno));

        const auto closed = ::close (descriptor);
        const auto closeError = errno;
        descriptor = -1;
        if (closed != 0 && closeError != EINTR)
            throw ToolError ("writing the WAV file failed: " + describeError (closeError));

        if (! writingTemporary)
            return;

        if (::renameat (folder.value, temporaryFile.name, folder.value, targetName.c_str()) != 0)
            throw ToolError ("cannot move the rendered file into place at " + shownName + ": " + describeError (errno));
        temporaryToRemove.store (nullptr);
        writingTemporary = false;
    }

private:
    void refuseIfKept (const struct stat& reached, const std::optional<KeptFile>& kept) const
    {
        if (kept && S_ISREG (reached.st_mode) && reached.st_dev == kept->device && reached.st_ino == kept->inode)
            throw ToolError ("cannot write " + shownName + ": it is the MIDI file " + kept->shownName + " that the render plays");
    }

    /** Follows `asked` through its symbolic links to the folder and name of the file the WAV takes
        the place of, as the system follows them: a relative link from the folder it really lies
        in, up to the system's 40 links. The links stay links. */
    void findTarget (const std::string& asked)
    {
        constexpr int longestChain = 40;
        auto path = asked;
        for (int followed = 0;; ++followed)
        {
            const auto start = followed == 0 || path.front() == '/' ? AT_FDCWD : folder.value;
            Descriptor next (retryInterrupted ([&] { return ::openat (start, folderPart (path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
            if (next.value < 0)
                throw ToolError ("cannot write " + shownName + ": " + describeError (errno));
            folder = std::move (next);
            targetName = namePart (path);
            if (targetName.empty() || targetName == "." || targetName == "..")
                throw ToolError ("the output path is a directory: " + shownName);

            struct stat status {};
            if (::fstatat (folder.value, targetName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            {
                if (errno == ENOENT)
                    return; // made at the end
                throw ToolError ("cannot write " + shownName + ": " + describeError (errno));
            }
            if (! S_ISLNK (status.st_mode))
            {
                if (! S_ISREG (status.st_mode))
                    throw ToolError ("cannot write " + shownName + ": it is no plain file");
                return;
            }
            if (followed == longestChain)
                throw ToolError ("cannot write " + shownName + ": " + describeError (ELOOP));

            char text[PATH_MAX];
            const auto length = ::readlinkat (folder.value, targetName.c_str(), text, sizeof (text));
            if (length <= 0 || (std::size_t) length >= sizeof (text))
                throw ToolError ("cannot write " + shownName + ": " + describeError (length < 0 ? errno : ENAMETOOLONG));
            path.assign (text, (std::size_t) length);
        }
    }

    /** A name for the sibling, after the target's: `<name>_temp<number>.wav`, no longer than the
        target's name, or than 32 bytes where that is shorter (every file system takes names of 32
        bytes). The name is cut short to fit, never inside a character of several bytes. */
    static std::string makeTemporaryName (const std::string& target)
    {
        const auto longest = std::max<std::size_t> (32, target.size());
        char mark[32];
        std::snprintf (mark, sizeof (mark), "_temp%08x.wav", (unsigned) juce::Random::getSystemRandom().nextInt());
        const auto dot = target.find_last_of ('.');
        auto stemLength = std::min (dot == std::string::npos ? target.size() : dot, longest - std::strlen (mark));
        while (stemLength > 0 && stemLength < target.size() && ((unsigned char) target[stemLength] & 0xc0) == 0x80)
            --stemLength;
        return target.substr (0, stemLength) + mark;
    }

    void removeTemporary()
    {
        // Removed before the handler forgets it, so a signal in between cannot leave it.
        if (! writingTemporary)
            return;
        ::unlinkat (folder.value, temporaryFile.name, 0);
        temporaryToRemove.store (nullptr);
        writingTemporary = false;
    }

    const std::string shownName;
    /** The folder of the file replaced, and that file's name in it. */
    Descriptor folder;
    std::string targetName;
    bool writingTemporary = false;
    int descriptor = -1;
};

//==============================================================================
/** Where a Linux VST3 bundle keeps its code: Contents/<machine>-linux/<bundle name>.so. */
juce::File getBundleLibrary (const juce::File& bundle)
{
    utsname system {};
    const juce::String machine = uname (&system) == 0 ? system.machine : "x86_64";
    return bundle.getChildFile ("Contents")
        .getChildFile (machine + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/**
    A bundle as the framework's loader takes it: a path in text, from the root. One whose folder's
    name is no text, or that is relative to a working folder the system names no path for, is
    reached through a descriptor of its folder, held for the run (/proc/self/fd/N/<bundle>); the
    bundle's own name must be text, for the loader finds the code inside by it.
*/
struct PlugInBundle
{
    juce::File path;
    Descriptor folder;
};

PlugInBundle findBundle (const std::string& asked, const std::string& shown)
{
    PlugInBundle bundle;
    if (const auto whole = showPath (asked); whole.front() == '/' && isText (whole))
    {
        bundle.path = juce::File (juce::String::fromUTF8 (whole.data(), (int) whole.size()));
        return bundle;
    }

    const auto name = namePart (asked);
    bundle.folder.reset (retryInterrupted ([&] { return ::open (folderPart (asked).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (bundle.folder.value < 0)
        throw ToolError (errno == ENOENT ? "plug-in bundle not found: " + shown : "cannot open the plug-in bundle " + shown + ": " + describeError (errno));
    if (! isText (name) || name.empty() || name == "." || name == "..")
        throw ToolError ("not a loadable VST3 plug-in: " + shown + " (the name of a bundle must be text, for the code inside is found by it)");
    bundle.path = juce::File ("/proc/self/fd/" + juce::String (bundle.folder.value) + "/" + juce::String::fromUTF8 (name.data(), (int) name.size()));
    return bundle;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, const std::string& shown, double sampleRate, int blockSize)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        throw ToolError ("plug-in bundle not found: " + shown);

    // Checked here rather than left to the VST3 loader, which only asserts on a bundle without
    // its shared object and then reports nothing useful.
    if (const auto library = getBundleLibrary (bundle); ! library.existsAsFile())
        throw ToolError ("not a loadable VST3 plug-in: " + shown + " (no " + library.getRelativePathFrom (bundle).toStdString() + " inside)");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
        throw ToolError ("not a loadable VST3 plug-in: " + shown);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        throw ToolError ("could not create the plug-in from " + shown + (error.isNotEmpty() ? ": " + error.toStdString() : std::string()));

    return instance;
}

/**
    Holds what the plug-in writes on standard error while it loads and takes its preset, in a file
    in memory, and hands it on to standard error when it is let go (on every way out, a stop or a
    fault too, from the signal handler). The instrument tells there, in a line of its own, that it
    could not read wavetables it plays (its bundle lacks them, no descriptor was left): the render
    would not sound as it should, which the tool must not let pass. The tool hosts the plug-in as
    any host does, and this is the line the instrument gives every host; nothing else of it is
    changed.
*/
class PlugInErrorOutput
{
public:
    PlugInErrorOutput()
    {
        std::cerr.flush();
        std::fflush (stderr);
        heldErrorOutput.held = ::memfd_create ("kestrun-render plug-in output", MFD_CLOEXEC);
        heldErrorOutput.standardError = heldErrorOutput.held >= 0 ? ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
        if (heldErrorOutput.standardError < 0 || ::dup2 (heldErrorOutput.held, STDERR_FILENO) < 0)
        {
            const auto error = errno;
            closeBoth();
            throw ToolError ("cannot load the plug-in: " + describeError (error));
        }
        heldErrorsToHandOn.store (&heldErrorOutput);
    }

    ~PlugInErrorOutput() { letGo(); }

    PlugInErrorOutput (const PlugInErrorOutput&) = delete;
    PlugInErrorOutput& operator= (const PlugInErrorOutput&) = delete;

    /** Hands on what was held and gives standard error back; returns what the plug-in wrote. */
    std::string letGo()
    {
        if (heldErrorsToHandOn.exchange (nullptr) == nullptr)
            return {};
        std::cerr.flush();
        std::fflush (stderr);
        handOnHeldErrors (heldErrorOutput);
        std::string written;
        char block[4096];
        if (::lseek (heldErrorOutput.held, 0, SEEK_SET) == 0)
            for (ssize_t count; (count = ::read (heldErrorOutput.held, block, sizeof (block))) > 0;)
                written.append (block, (std::size_t) count);
        closeBoth();
        return written;
    }

    /** The first line the instrument wrote to say it could not read wavetables, without its
        "Kestrun: "; empty when there is none. */
    static std::string tellsOfUnreadableWavetables (const std::string& written)
    {
        constexpr std::string_view prefix = "Kestrun: ", told = "the wavetables could not be read";
        for (std::size_t at = 0; at < written.size();)
        {
            const auto end = std::min (written.find ('\n', at), written.size());
            const std::string_view line (written.data() + at, end - at);
            if (line.substr (0, prefix.size()) == prefix && line.substr (prefix.size(), told.size()) == told)
                return std::string (line.substr (prefix.size()));
            at = end + 1;
        }
        return {};
    }

private:
    static void closeBoth()
    {
        for (auto* descriptor : { &heldErrorOutput.held, &heldErrorOutput.standardError })
            if (*descriptor >= 0)
                ::close (std::exchange (*descriptor, -1));
    }
};

/** Stereo on the main output; inputs and extra outputs off where the plug-in allows it. */
void setStereoOutput (juce::AudioPluginInstance& instance)
{
    if (instance.getBusCount (false) < 1)
        throw ToolError (instance.getName() + " has no audio output");

    auto minimal = instance.getBusesLayout();

    for (auto& input : minimal.inputBuses)
        input = juce::AudioChannelSet::disabled();

    for (int i = 1; i < minimal.outputBuses.size(); ++i)
        minimal.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    minimal.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    auto keepOthers = instance.getBusesLayout();
    keepOthers.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! instance.setBusesLayout (minimal) && ! instance.setBusesLayout (keepOthers))
        throw ToolError (instance.getName() + " does not support a stereo output");
}

bool isMidiControllerProxy (const juce::AudioProcessorParameter& parameter)
{
    // The VST3 wrapper's stand-ins through which a host sends controllers; 16 x 130 of them.
    return parameter.getName (1024).startsWith ("MIDI CC ");
}

juce::String getIdentifier (const juce::AudioProcessorParameter& parameter)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return juce::String (parameter.getParameterIndex());
}

/** Finds a parameter by the plug-in's own identifier. A hosted VST3 parameter reports only its
    numeric VST3 ID; a JUCE plug-in derives that ID from its identifier (hash code with the sign
    bit cleared), so the identifier is matched through the same derivation. The name is the last
    resort, for plug-ins that number their parameters some other way. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& identifier)
{
    const auto derivedId = juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);

    const auto firstWhere = [&instance] (auto&& matches) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : instance.getParameters())
            if (matches (*parameter))
                return parameter;

        return nullptr;
    };

    if (auto* exact = firstWhere ([&] (const auto& p) { return getIdentifier (p) == identifier; }))
        return exact;

    if (auto* derived = firstWhere ([&] (const auto& p) { return getIdentifier (p) == derivedId; }))
        return derived;

    return firstWhere ([&] (const auto& p) { return p.getName (1024) == identifier; });
}

void applySettings (juce::AudioPluginInstance& instance, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (instance, setting.identifier);

        if (parameter == nullptr)
            throw ToolError ("unknown parameter '" + setting.identifier + "'");

        if (const auto problem = checkValueText (*parameter, setting.valueText); problem.isNotEmpty())
            throw ToolError (problem);

        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->getValueForText (setting.valueText)));
        std::cout << "Set " << setting.identifier << " to " << parameter->getCurrentValueAsText() << " (from \""
                  << setting.valueText << "\")\n";
    }
}

/** Loads a preset through the plug-in's own state restore, which also loads its wavetables. */
void applyPreset (juce::AudioPluginInstance& instance, const std::string& pack, const std::string& name)
{
    const auto preset = createPresetState (pack, name);
    if (! preset.error.empty())
        throw ToolError (preset.error);

    // The framework's VST3 host hands a plug-in its component state inside a wrapper of its own.
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (preset.state.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));

    // The instrument names the preset it took in its state; anything else means it refused it.
    instance.getStateInformation (hostState);
    juce::MemoryBlock componentState;
    if (const auto saved = kestrun::readXmlState (hostState.getData(), hostState.getSize()).root)
        if (const auto* component = saved->getChildByName ("IComponent"))
            componentState.fromBase64Encoding (component->getAllSubText());
    const auto restored = kestrun::readXmlState (componentState.getData(), componentState.getSize()).root;
    const auto presetName = preset.shownName.fromFirstOccurrenceOf ("/", false, false);
    if (restored == nullptr || restored->getStringAttribute ("PresetName") != presetName)
        throw ToolError (instance.getName() + " did not take the preset " + preset.shownName);
    std::cout << "Preset " << preset.shownName << '\n';
}

void listParameters (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
    {
        if (isMidiControllerProxy (*parameter))
            continue;

        std::cout << getIdentifier (*parameter) << '\t' << parameter->getName (1024) << '\t'
                  << parameter->getCurrentValueAsText() << '\t'
                  << juce::String (parameter->getDefaultValue(), 6) << '\n';
    }
}

juce::String formatPeak (float peak)
{
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) + " dBFS" : "-inf dBFS";
}

struct RenderReport
{
    juce::int64 samples = 0;
    double processSeconds = 0.0;
    float peak = 0.0f;
};

RenderReport render (juce::AudioPluginInstance& instance, const Timeline& timeline, const RenderOptions& options,
                     juce::int64 totalSamples, WavStreamWriter& writer)
{
    const auto channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    BlockScheduler scheduler (timeline, options.sampleRate);
    TimelinePlayHead playHead (timeline, options.sampleRate);
    instance.setPlayHead (&playHead);

    RenderReport report;
    std::chrono::steady_clock::duration processing {};

    for (juce::int64 start = 0; start < totalSamples; start += options.blockSize)
    {
        const auto numSamples = (int) juce::jmin<juce::int64> (options.blockSize, totalSamples - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numSamples);
        block.clear();
        scheduler.fillBlock (start, numSamples, midi);
        playHead.setSamplePosition (start);

        const auto before = std::chrono::steady_clock::now();
        instance.processBlock (block, midi);
        processing += std::chrono::steady_clock::now() - before;

        // The main output is the first two channels.
        report.peak = juce::jmax (report.peak, block.getMagnitude (0, 0, numSamples), block.getMagnitude (1, 0, numSamples));

        if (const auto written = writer.write (block.getArrayOfReadPointers(), numSamples); written.failed())
            throw ToolError ("writing the WAV file failed: " + written.getErrorMessage());
    }

    instance.setPlayHead (nullptr);
    report.samples = totalSamples;
    report.processSeconds = std::chrono::duration<double> (processing).count();
    return report;
}

/** The descriptors of the caller's that --out and --midi name, taken at the start. */
struct CallersDescriptors
{
    Descriptor output, midi;
};

int run (const RenderOptions& options, CallersDescriptors& callers)
{
    const auto shownOutput = showPath (options.output);
    const auto shownMidi = showPath (options.midiFile);

    Timeline timeline;
    std::optional<KeptFile> midiFile;

    if (! options.listParameters)
    {
        if (! options.midiFile.empty())
        {
            std::string error;
            Descriptor midi (callers.midi.value >= 0 ? std::exchange (callers.midi.value, -1) : openMidiFile (options.midiFile, shownMidi, error));
            if (midi.value < 0)
                throw ToolError (error);

            if (struct stat status {}; ::fstat (midi.value, &status) == 0 && S_ISREG (status.st_mode))
                midiFile = KeptFile { status.st_dev, status.st_ino, shownMidi };

            std::vector<std::string> warnings;
            if (error = loadMidiFile (midi.value, shownMidi, timeline, warnings); ! error.empty())
                throw ToolError (error);

            // What the file holds that a well-formed one would not, and that was passed over.
            for (const auto& warning : warnings)
                std::cerr << "kestrun-render: warning: " << warning << '\n';
        }
        else
        {
            timeline = createDemoPhrase();
        }
    }

    // Refused before anything is written: a short file can ask for years of audio.
    if (! options.listParameters)
    {
        const auto source = ! options.midiFile.empty() ? "the MIDI file " + shownMidi : std::string ("the built-in phrase");

        if (const auto tooLong = checkRenderLength (timeline, options.tailSeconds, options.lengthSeconds, source); ! tooLong.empty())
            throw ToolError (tooLong);
    }

    const auto totalSamples = computeRenderLength (timeline, options.sampleRate, options.tailSeconds, options.lengthSeconds);

    if (! options.listParameters && totalSamples <= 0)
        throw ToolError ("nothing to render: the MIDI file has no events; give --tail or --length");

    // Opened now, so that a path it cannot write is told before the plug-in is loaded; a plain
    // file is replaced only once the WAV is complete, so a failed run leaves nothing behind.
    std::unique_ptr<RenderOutput> output;
    std::unique_ptr<WavStreamWriter> writer;

    if (! options.listParameters)
    {
        output = callers.output.value >= 0 ? std::make_unique<RenderOutput> (std::exchange (callers.output.value, -1), shownOutput, midiFile)
                                           : std::make_unique<RenderOutput> (options.output, shownOutput, midiFile);

        // A WAV going out where standard output goes (--out /dev/stdout into a pipe or a file)
        // takes it for itself: the report, and whatever the plug-in prints, go to standard error
        // instead.
        struct stat wav {}, standardOutput {};
        if (::fstat (output->getDescriptor(), &wav) == 0 && ::fstat (STDOUT_FILENO, &standardOutput) == 0
            && wav.st_dev == standardOutput.st_dev && wav.st_ino == standardOutput.st_ino)
        {
            std::cout.flush();
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
        }
        writer = std::make_unique<WavStreamWriter> (output->getDescriptor(), (juce::uint32) options.sampleRate, totalSamples);
    }

    const auto shownPlugin = showPath (options.plugin);
    const auto bundle = findBundle (options.plugin, shownPlugin);
    std::unique_ptr<juce::AudioPluginInstance> instance;
    {
        PlugInErrorOutput pluginErrors;
        instance = loadPlugin (bundle.path, shownPlugin, options.sampleRate, options.blockSize);
        if (! options.presetPack.empty())
            applyPreset (*instance, options.presetPack, options.presetName);

        // Another sound than the instrument's is no render of it. A list of parameters does not
        // depend on the tables.
        if (const auto unreadable = PlugInErrorOutput::tellsOfUnreadableWavetables (pluginErrors.letGo());
            ! unreadable.empty() && ! options.listParameters)
            throw ToolError ("the plug-in cannot play as it should: " + unreadable);
    }
    applySettings (*instance, options.settings);

    if (options.listParameters)
    {
        listParameters (*instance);
        return 0;
    }

    setStereoOutput (*instance);
    instance->setNonRealtime (true);
    instance->prepareToPlay (options.sampleRate, options.blockSize);
    const auto report = render (*instance, timeline, options, totalSamples, *writer);
    instance->releaseResources();

    if (const auto written = writer->finish(); written.failed())
        throw ToolError ("writing the WAV file failed: " + written.getErrorMessage());

    output->complete();

    const auto audioSeconds = (double) report.samples / options.sampleRate;
    const auto processSeconds = juce::jmax (report.processSeconds, 1.0e-9);

    std::cout << "Wrote " << shownOutput << " (" << juce::String (audioSeconds, 3) << " s, "
              << countOf (report.samples, "sample") << ", " << juce::String (options.sampleRate, 0) << " Hz, 24-bit stereo)\n"
              << "Real-time factor: " << juce::String (audioSeconds / processSeconds, 1) << "x ("
              << juce::String (audioSeconds, 3) << " s of audio in " << juce::String (processSeconds, 3)
              << " s of processing, block " << options.blockSize << ")\n"
              << "Peak level: " << formatPeak (report.peak) << '\n';
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The tool shows nothing: neither it nor the plug-in may open a connection to an X server,
    // whose end (a display closed, a remote session dropped) would end the process mid-render
    // through the X library's exit. A name that names no display makes the framework's X code
    // find none (before anything starts it) and go on without one, whatever the caller's
    // environment says; an empty or missing one would make it try ":0".
    ::setenv ("DISPLAY", "none", 1);

    const juce::File defaultPlugin (KESTRUN_DEFAULT_VST3_BUNDLE);
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    const auto parsed = parseCommandLine (arguments, defaultPlugin);

    // The descriptors the caller named, before the tool opens any of its own: one left closed
    // would otherwise be taken by one of them.
    const auto& options = parsed.options;
    const auto rendering = ! options.showHelp && parsed.error.isEmpty() && ! options.listParameters;
    auto output = rendering ? claimDescriptor (options.output, true, "cannot write " + showPath (options.output)) : CallerDescriptor {};
    auto midi = rendering && ! options.midiFile.empty() ? claimDescriptor (options.midiFile, false, "cannot read MIDI file " + showPath (options.midiFile))
                                                        : CallerDescriptor {};
    CallersDescriptors callers;
    callers.output.reset (output.descriptor);
    callers.midi.reset (midi.descriptor);
    fillClosedStandardDescriptors();

    if (options.showHelp)
    {
        std::cout << getUsage (defaultPlugin);
        return 0;
    }

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "kestrun-render: " << parsed.error << "\n\n" << getUsage (defaultPlugin);
        return 2;
    }

    for (const auto* problem : { &output.problem, &midi.problem })
    {
        if (! problem->empty())
        {
            std::cerr << "kestrun-render: " << *problem << '\n';
            return 1;
        }
    }

    removeTemporaryOnFatalSignals();

    // The plug-in expects a message thread: this one, for the whole run.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Every exception is caught here, so that unwinding removes the temporary file.
    try
    {
        return run (options, callers);
    }
    catch (const std::exception& error)
    {
        std::cerr << "kestrun-render: " << error.what() << '\n';
    }
    catch (...)
    {
        std::cerr << "kestrun-render: stopped by an unexpected error\n";
    }

    return 1;
}
