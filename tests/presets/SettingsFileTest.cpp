#include "FileSystemCalls.h"
#include "PresetTestSupport.h"
#include "support/Watchdog.h"

#include "core/KestrunProcessor.h"
#include "presets/DataFolders.h"
#include "presets/FavouritesWriter.h"
#include "presets/FileAccess.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
using namespace testing;

std::string bytesOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void write (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    out.close();
    ASSERT_TRUE (out.good()) << file.getFullPathName();
}

std::string linkText (const juce::File& file)
{
    char text[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length > 0 ? std::string (text, static_cast<size_t> (length)) : std::string();
}

void makeLink (const juce::File& link, const std::string& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.c_str(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** The text as UTF-16, little-endian, after its byte-order mark. */
std::string utf16 (const std::string& ascii)
{
    std::string bytes = "\xff\xfe";
    for (const auto c : ascii)
        bytes += std::string { c, '\0' };
    return bytes;
}

/** The lines of a favourites text, as a set. */
std::set<std::string> linesOf (const juce::String& text)
{
    std::set<std::string> lines;
    for (const auto& line : juce::StringArray::fromTokens (text, "\n", ""))
        if (line.isNotEmpty())
            lines.insert (line.toStdString());
    return lines;
}

/**
    Starts a program with the given arguments, its input and output on pipes of this process,
    and its standard error stream into errors when that is given (else this process's).
*/
class Process
{
public:
    explicit Process (std::vector<std::string> arguments, const juce::File& errors = {})
    {
        int input[2] = { -1, -1 }, output[2] = { -1, -1 };
        if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
        if (errors != juce::File())
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (input[0]);
        ::close (output[1]);
        toProcess = input[1];
        fromProcess = output[0];
    }

    ~Process()
    {
        end();
        ::close (fromProcess);
    }

    /** Ends its input and waits until it has ended (a process stuck for minutes is killed). */
    void end()
    {
        ::close (toProcess);
        toProcess = -1;
        if (pid > 0)
        {
            // Its input ended: it ends too, unless it is stuck.
            for (int waited = 0; waited < 120000 && ::waitpid (pid, nullptr, WNOHANG) == 0; waited += 10)
                juce::Thread::sleep (10);
            if (::kill (pid, SIGKILL) == 0)
                ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    Process (const Process&) = delete;
    Process& operator= (const Process&) = delete;

    bool started() const { return pid > 0; }

    /** Ends its input, as a program's input ends. */
    void closeInput()
    {
        ::close (toProcess);
        toProcess = -1;
    }

    /**
        Ends its input and waits for it to end: its wait status (waitpid), or -1 when it is still
        there after minutes (it is killed then). The limit only catches a hang.
    */
    int waitForEnd()
    {
        closeInput();
        int status = -1;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (5); pid > 0;)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > until)
                break;
            juce::Thread::sleep (10);
        }
        if (pid > 0 && ::kill (pid, SIGKILL) == 0)
            ::waitpid (pid, nullptr, 0);
        pid = -1;
        return -1;
    }

    void send (const std::string& line)
    {
        const auto text = line + "\n";
        EXPECT_EQ (::write (toProcess, text.data(), text.size()), static_cast<ssize_t> (text.size()));
    }

    /** The next line it writes, without its line end; "(no answer)" when none comes within the time. */
    std::string receive (int milliseconds = 10 * 60 * 1000)
    {
        for (;;)
        {
            if (const auto end = pending.find ('\n'); end != std::string::npos)
            {
                auto line = pending.substr (0, end);
                pending.erase (0, end + 1);
                return line;
            }
            pollfd wait { fromProcess, POLLIN, 0 };
            char bytes[256];
            if (::poll (&wait, 1, milliseconds) <= 0)
                return "(no answer)";
            const auto count = ::read (fromProcess, bytes, sizeof (bytes));
            if (count <= 0)
                return "(no answer)";
            pending.append (bytes, static_cast<std::size_t> (count));
        }
    }

    pid_t pid = -1;

private:
    int toProcess = -1, fromProcess = -1;
    std::string pending;
};

/** The lock of a path held by another process until this object goes (the process then ends, and its lock with it). */
class LockOfAnotherProcess
{
public:
    explicit LockOfAnotherProcess (const juce::File& path)
        : holder ({ "/bin/sh", "-c", "exec 9<\"$0\" && flock -x 9 && echo locked && exec cat >/dev/null", path.getFullPathName().toStdString() })
    {
        EXPECT_EQ (holder.receive(), "locked");
    }

private:
    Process holder;
};

/** How a process ended, in words, from its wait status. */
std::string endOf (int status)
{
    if (status == -1)
        return "it did not end";
    if (WIFSIGNALED (status))
        return "killed by signal " + std::to_string (WTERMSIG (status));
    return "exit status " + std::to_string (WEXITSTATUS (status));
}

/** Waits until condition holds, checking every millisecond; false after minutes (a hang). */
bool waitUntil (const std::function<bool()>& condition)
{
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (5); ! condition();)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** The lock log's entries of a kind ("open", "flock") for a path, by any thread. */
std::vector<std::string> lockCallsFor (const char* kind, const juce::File& path)
{
    std::vector<std::string> found;
    const auto ending = std::string (" ") + kind + " " + path.getFullPathName().toStdString();
    for (const auto& call : test::FileSystemCalls::lockLogSoFar())
        if (call.size() > ending.size() && call.compare (call.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back (call);
    return found;
}

/**
    A thread's wait for a folder's lock, as recorded: its tries for it and the sleeps between them,
    from its first try to its last.
*/
std::vector<test::LockWaitCall> lockWaitOf (pid_t thread, const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    std::vector<test::LockWaitCall> wait;
    for (const auto& call : test::FileSystemCalls::lockWaitsSoFar())
        if (call.thread == thread && (call.path == path || (call.path.empty() && ! wait.empty())))
            wait.push_back (call);
    while (! wait.empty() && wait.back().path.empty())
        wait.pop_back();
    return wait;
}

/** What the sleeps of a wait asked for in all: never more than the patience, as a sleep is cut at the deadline. */
std::chrono::nanoseconds sleptIn (const std::vector<test::LockWaitCall>& wait)
{
    std::chrono::nanoseconds slept {};
    for (const auto& call : wait)
        slept += call.sleep;
    return slept;
}

/** Whether the process has the folder open (a write of its own waits for the folder's lock). */
bool holdsOpen (pid_t process, const juce::File& folder)
{
    char real[PATH_MAX];
    if (::realpath (folder.getFullPathName().toRawUTF8(), real) == nullptr)
        return false;
    const auto descriptors = "/proc/" + std::to_string (process) + "/fd";
    auto* listing = ::opendir (descriptors.c_str());
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = ::readdir (listing))
    {
        char target[PATH_MAX];
        const auto length = ::readlink ((descriptors + "/" + entry->d_name).c_str(), target, sizeof (target));
        found = found || (length > 0 && std::string (target, static_cast<size_t> (length)) == real);
    }
    ::closedir (listing);
    return found;
}

/** Whether the process has ended; it stays to be waited for. */
bool hasEnded (pid_t process)
{
    siginfo_t info {};
    return ::waitid (P_PID, static_cast<id_t> (process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == process;
}

/** The seconds a refusal as busy says the change waited ("did not end within 1.0 s"); -1 when it names none. */
double secondsWaitedIn (const std::string& reason)
{
    const std::string within = "did not end within ";
    const auto figure = reason.find (within);
    return figure != std::string::npos ? std::stod (reason.substr (figure + within.size())) : -1.0;
}

/** A line in which the favourites writer names what it could not store. */
struct LostStars
{
    /** "+LINE" for a star, "-LINE" for one taken away. */
    std::set<std::string> stars;
    /** Why, as the line says it. */
    std::string reason;
    /** The seconds it says the stars waited for the lock; -1 when it names none. */
    double waited = -1;
};

/** The lines naming lost stars in what a process wrote to its standard error stream. */
std::vector<LostStars> lostStarsIn (const std::string& told)
{
    const std::string start = "Kestrun: the favourites could not be saved (";
    std::vector<LostStars> found;
    for (const auto& line : juce::StringArray::fromLines (juce::String (told)))
    {
        const auto text = line.toStdString();
        const auto close = text.find ("): ");
        if (text.rfind (start, 0) != 0 || close == std::string::npos)
            continue;
        LostStars lost;
        for (const auto& star : juce::StringArray::fromTokens (juce::String (text.substr (start.size(), close - start.size())), ",", ""))
            lost.stars.insert (star.trim().toStdString());
        lost.reason = text.substr (close + 3);
        lost.waited = secondsWaitedIn (lost.reason);
        found.push_back (std::move (lost));
    }
    return found;
}

/** What this process writes to its standard error stream while this exists (kept in a file). */
class CapturedErrors
{
public:
    explicit CapturedErrors (const juce::File& fileToUse) : file (fileToUse)
    {
        std::fflush (stderr);
        const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE (descriptor, 0);
        ::dup2 (descriptor, STDERR_FILENO);
        ::close (descriptor);
    }

    ~CapturedErrors() { take(); }

    CapturedErrors (const CapturedErrors&) = delete;
    CapturedErrors& operator= (const CapturedErrors&) = delete;

    /** Gives the stream back, and what was written to it meanwhile (also written on to it). */
    std::string take()
    {
        if (original >= 0)
        {
            std::fflush (stderr);
            ::dup2 (original, STDERR_FILENO);
            ::close (original);
            original = -1;
            captured = bytesOf (file);
            std::cerr << captured;
        }
        return captured;
    }

private:
    const juce::File file;
    int original = ::dup (STDERR_FILENO);
    std::string captured;
};

/** Instances of the instrument sharing the user's settings file in a private data tree. */
class UserSettings : public ::testing::Test
{
protected:
    std::vector<juce::String> favouritesOf (KestrunProcessor& instance) const
    {
        std::vector<juce::String> names;
        for (const auto* preset : instance.getPresetManager().presets)
            if (preset->favourite)
                names.push_back (preset->name);
        return names;
    }

    /** Flips a preset's star as the preset browser does; the editor then stores the favourites. */
    void toggle (KestrunProcessor& instance, const juce::String& name)
    {
        auto& manager = instance.getPresetManager();
        const auto found = std::find_if (manager.presets.begin(), manager.presets.end(), [&] (const Preset* p) { return p->name == name; });
        ASSERT_NE (found, manager.presets.end()) << name;
        (*found)->setFavourite (! (*found)->favourite);
        manager.storeFavourites();
        manager.finishFavouriteWrites();
    }

    /** The favourites text lines of the presets the instance shows starred. */
    static std::set<std::string> starredLinesOf (KestrunProcessor& instance)
    {
        std::set<std::string> lines;
        for (const auto* preset : instance.getPresetManager().presets)
            if (preset->favourite)
                lines.insert ((preset->directory->name + "/" + preset->name).toStdString());
        return lines;
    }

    /** The favourites text line of a listed preset: its directory's name, "/", its name. */
    static std::string lineOf (KestrunProcessor& instance, const juce::String& name)
    {
        for (const auto* preset : instance.getPresetManager().presets)
            if (preset->name == name)
                return (preset->directory->name + "/" + preset->name).toStdString();
        ADD_FAILURE() << "no preset " << name;
        return {};
    }

    ScopedDataFolders folders;
    const juce::File settingsFile = getSettingsFile();
    /** Where a dotfile manager keeps the real file. */
    const juce::File dotfile = folders.root.getChildFile ("dotfiles/kestrun.settings");
};

/** The XML declaration as an editor with line feeds leaves it. */
constexpr const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

TEST_F (UserSettings, HandEditedFilesStayAsTheyAreAndAChangeAltersOnlyItsOwnLine)
{
    struct Case
    {
        const char* name;
        std::string before;
        std::vector<juce::String> favourites;
        const char* toggled;
        std::string after;
        bool throughLink = false;
    };
    const std::vector<Case> cases {
        { "the framework's own form, CRLF line ends",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\r\n"
          "  <VALUE name=\"window\" val=\"800 600\"/>\r\n</PROPERTIES>\r\n",
          { "DEFAULT" }, "BRASS",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\r\n"
          "  <VALUE name=\"window\" val=\"800 600\"/>\r\n</PROPERTIES>\r\n" },
        { "favourites with CRLF line ends",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#13;&#10;ESSENTIALS/ACID LINE&#13;&#10;\"/>\n</PROPERTIES>\n",
          { "DEFAULT", "ACID LINE" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#13;&#10;ESSENTIALS/ACID LINE&#13;&#10;ESSENTIALS/BRASS&#13;&#10;\"/>\n</PROPERTIES>\n" },
        { "no final line ends",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT\"/>\n</PROPERTIES>",
          { "DEFAULT" }, "BRASS",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>" },
        { "odd and duplicate lines",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;my own note&#10;A/B/C&#10;&#10;ALL/DEFAULT&#10;"
                                 "USER/ON A DRIVE NOT MOUNTED&#10;\"/>\n</PROPERTIES>\n",
          { "DEFAULT" }, "DEFAULT",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"my own note&#10;A/B/C&#10;&#10;USER/ON A DRIVE NOT MOUNTED&#10;\"/>\n</PROPERTIES>\n" },
        { "a value stored as a child element, a comment, attributes in another order and quoted otherwise",
          "<PROPERTIES>\n  <!-- kept by hand -->\n  <VALUE name=\"window\"><BOUNDS x=\"1\" y=\"2\"/></VALUE>\n"
          "  <VALUE val='ESSENTIALS/BRASS&#10;'   name=\"favourites\" />\n</PROPERTIES>\n",
          { "BRASS" }, "DEFAULT",
          "<PROPERTIES>\n  <!-- kept by hand -->\n  <VALUE name=\"window\"><BOUNDS x=\"1\" y=\"2\"/></VALUE>\n"
          "  <VALUE val='ESSENTIALS/BRASS&#10;ALL/DEFAULT&#10;'   name=\"favourites\" />\n</PROPERTIES>\n" },
        // The value is the attribute's, whatever the element holds besides, and all the rest of
        // the element stays.
        { "text inside the element and an attribute of the user's own",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" edited=\"by hand\" val=\"ALL/DEFAULT&#10;\">my note</VALUE>\n</PROPERTIES>\n",
          { "DEFAULT" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" edited=\"by hand\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\">my note</VALUE>\n</PROPERTIES>\n" },
        { "an end tag of its own",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"></VALUE>\n</PROPERTIES>\n", { "DEFAULT" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"></VALUE>\n</PROPERTIES>\n" },
        { "no value attribute yet", "<PROPERTIES>\n  <VALUE name=\"favourites\" />\n</PROPERTIES>\n", {}, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\" />\n</PROPERTIES>\n" },
        // A value stored as XML is the child's, as the framework reads it; a change stores text,
        // which the child would hide.
        { "favourites stored as a child element",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"><LIST/></VALUE>\n</PROPERTIES>\n", {}, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"&lt;LIST/&gt;&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n" },
        // A root without elements takes the first one, and nothing around it changes.
        { "an empty root after a declaration and a comment", std::string (header) + "<!-- mine -->\n<PROPERTIES />\n", {}, "BRASS",
          std::string (header) + "<!-- mine -->\n<PROPERTIES ><VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/></PROPERTIES>\n" },
        { "a root holding only a comment", "<PROPERTIES>\r\n  <!-- nothing yet -->\r\n</PROPERTIES>\r\n", {}, "BRASS",
          "<PROPERTIES>\r\n  <!-- nothing yet -->\r\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/>\r\n</PROPERTIES>\r\n" },
        { "a root holding only a comment, on one line", "<PROPERTIES><!-- nothing yet --></PROPERTIES>", {}, "BRASS",
          "<PROPERTIES><!-- nothing yet --><VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/></PROPERTIES>" },
        { "duplicate keys: the last one counts",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/ACID LINE&#10;\"/>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n"
          "  <VALUE name=\"window\" val=\"1\"/>\n  <VALUE name=\"window\" val=\"2\"/>\n</PROPERTIES>\n",
          { "DEFAULT" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/ACID LINE&#10;\"/>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n"
          "  <VALUE name=\"window\" val=\"1\"/>\n  <VALUE name=\"window\" val=\"2\"/>\n</PROPERTIES>\n" },
        { "no favourites yet, indented with a tab",
          "<PROPERTIES>\n\t<VALUE name=\"window\" val=\"1\"/>\n</PROPERTIES>\n", {}, "BRASS",
          "<PROPERTIES>\n\t<VALUE name=\"window\" val=\"1\"/>\n\t<VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n" },
        { "no favourites yet, all on one line", "<PROPERTIES><VALUE name=\"window\" val=\"1\"/></PROPERTIES>", {}, "BRASS",
          "<PROPERTIES><VALUE name=\"window\" val=\"1\"/><VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/></PROPERTIES>" },
        { "a symbolic link",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n", { "DEFAULT" }, "BRASS",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n", true },
        // UTF-16 is written anew, in UTF-8 and the framework's form, with every value it held.
        { "UTF-16", utf16 ("<PROPERTIES><VALUE name=\"window\" val=\"1\"/><VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/></PROPERTIES>"),
          { "DEFAULT" }, "BRASS",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"window\" val=\"1\"/>\r\n"
          "  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\r\n</PROPERTIES>\r\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.deleteFile();
        dotfile.deleteFile();
        const auto& file = c.throughLink ? dotfile : settingsFile;
        write (file, c.before);
        if (c.throughLink)
            makeLink (settingsFile, "../../dotfiles/kestrun.settings");

        // Opened, rescanned, read again as when the browser closes, and closed: nothing is written.
        {
            KestrunProcessor instance;
            EXPECT_EQ (favouritesOf (instance), c.favourites);
            instance.getPresetManager().scanUserPresets();
            instance.loadFavourites();
            instance.getPresetManager().storeFavourites();
            instance.getPresetManager().finishFavouriteWrites();
        }
        EXPECT_EQ (bytesOf (file), c.before) << "written with nothing changed";

        // One star flipped: that value alone changes, at once, and closing adds nothing.
        {
            KestrunProcessor instance;
            toggle (instance, c.toggled);
            EXPECT_EQ (bytesOf (file), c.after);
        }
        EXPECT_EQ (bytesOf (file), c.after);
        EXPECT_FALSE (juce::File (file.getFullPathName() + ".unreadable").exists());
        if (c.throughLink)
        {
            EXPECT_TRUE (isLink (settingsFile));
            EXPECT_EQ (linkText (settingsFile), "../../dotfiles/kestrun.settings");
        }
    }
}

TEST_F (UserSettings, InstancesAndOtherProcessesKeepEachOthersStarsInEitherOrderOfClosing)
{
    for (const bool firstClosesFirst : { true, false })
    {
        SCOPED_TRACE (firstClosesFirst ? "the first instance closes first" : "the second instance closes first");
        settingsFile.deleteFile();
        auto first = std::make_unique<KestrunProcessor>();
        auto second = std::make_unique<KestrunProcessor>();
        toggle (*first, "BRASS");
        toggle (*second, "ACID LINE");
        // Another process stars a preset meanwhile.
        ASSERT_TRUE (SettingsFile (settingsFile).changeValue ("favourites", [] (const juce::String& text) { return text + "EXPRESSIVE/METAL BELL\n"; }));
        toggle (*first, "DEFAULT");
        // The second one reads them again (as when its browser closes) and takes away the first one's star.
        second->loadFavourites();
        toggle (*second, "BRASS");
        (firstClosesFirst ? first : second).reset();
        (firstClosesFirst ? second : first).reset();

        KestrunProcessor again;
        EXPECT_EQ (favouritesOf (again), (std::vector<juce::String> { "DEFAULT", "ACID LINE", "METAL BELL" }));
    }
}

TEST_F (UserSettings, TwoProcessesStarringAtTheSameMomentKeepBothStarsEveryRound)
{
    // Each process's instance reads the file as it is when its star changes, so only a change
    // made between another one's reading and its rename can be lost: each round starts both at
    // once, and the file must hold every star of both after each.
    struct Case
    {
        const char* name;
        std::string before; // empty: no file
        std::set<std::string> kept;
        bool unreadable = false;
    };
    const std::vector<Case> cases {
        { "no settings file yet", "", {} },
        { "a file with a line of the user's own", std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"my own line&#10;\"/>\n</PROPERTIES>\n",
          { "my own line" } },
        // Both find it unreadable at first: it is kept beside once, and the second change goes into the new file.
        { "a file that cannot be read", "<PROPERTIES><VALUE", {}, true },
    };

    std::vector<juce::String> first, second;
    std::map<juce::String, std::string> lines;
    {
        KestrunProcessor instance;
        for (const auto* preset : instance.getPresetManager().presets)
        {
            (first.size() <= second.size() ? first : second).push_back (preset->name);
            lines[preset->name] = lineOf (instance, preset->name);
        }
    }
    const auto rounds = std::min (first.size(), second.size());
    ASSERT_GE (rounds, 10u);

    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.getParentDirectory().deleteRecursively();
        if (! c.before.empty())
            write (settingsFile, c.before);

        Process a ({ KESTRUN_FAVOURITES_PROCESS }), b ({ KESTRUN_FAVOURITES_PROCESS });
        ASSERT_TRUE (a.started() && b.started());
        ASSERT_EQ (a.receive(), "ready");
        ASSERT_EQ (b.receive(), "ready");
        // Each waits for the other's write for as long as it takes, however slow the disk or busy
        // the machine: what is checked is that no star is lost, not how soon the lock comes.
        for (auto* process : { &a, &b })
        {
            process->send ("patience " + std::to_string (std::chrono::milliseconds (untilTheLockGoes).count()));
            ASSERT_EQ (process->receive(), "set");
        }

        // Every preset starred, then every star taken away again.
        auto expected = c.kept;
        for (const bool starring : { true, false })
        {
            for (std::size_t round = 0; round < rounds; ++round)
            {
                a.send (first[round].toStdString());
                b.send (second[round].toStdString());
                ASSERT_EQ (a.receive(), "stored") << first[round];
                ASSERT_EQ (b.receive(), "stored") << second[round];
                for (const auto* name : { &first[round], &second[round] })
                    starring ? (void) expected.insert (lines[*name]) : (void) expected.erase (lines[*name]);
                ASSERT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), expected)
                    << (starring ? "starring " : "taking the stars of ") << first[round] << " and " << second[round];
            }
        }

        const auto kept = settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable*");
        if (c.unreadable)
        {
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (kept[0].getFileName(), settingsFile.getFileName() + ".unreadable");
            EXPECT_EQ (bytesOf (kept[0]), c.before);
        }
        else
        {
            EXPECT_TRUE (kept.isEmpty());
        }
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, AProcessEndingWhileAStarWaitsForTheLockEndsNormallyAfterTheStarsLastTry)
{
    // A host quits, or unloads the plug-in, while a star still waits for another program's lock
    // (here the test's), and a second star was clicked while the first waited: the instance is
    // deleted first, as most hosts do, or left alive, as hosts that quit fast do; either way the
    // writer takes over what the instance has not stored and gives both stars one last try as it
    // goes. The process ends as it would have without the stars (status 0, no signal): the stars
    // are stored when the lock is given back while the process ends, and named on the standard
    // error stream, with how long they waited, when it is not. Where the test gives the lock
    // back, the child's writer waits for as long as the test holds it, so that the stars' outcome
    // does not depend on how soon the test gets to give it back.
    enum class Ending
    {
        returnFromMain, // with the instance deleted, the framework shut down first
        exitCall,       // exit () while the framework still runs
        unloadedModule  // the instance's module unloaded, then main returns
    };
    enum class Lock
    {
        kept,
        givenBackAsItEnds,
        // The first star's write gave up while the instance lived (which never took that in),
        // and the lock goes only once the last try waits for it.
        givenBackDuringTheLastTry
    };
    struct Case
    {
        const char* name;
        Ending ending;
        bool instanceAlive;
        Lock lock;
    };
    const std::vector<Case> cases {
        { "main returns", Ending::returnFromMain, false, Lock::kept },
        { "exit is called", Ending::exitCall, false, Lock::kept },
        { "the module is unloaded", Ending::unloadedModule, false, Lock::kept },
        { "main returns, the lock given back as the process ends", Ending::returnFromMain, false, Lock::givenBackAsItEnds },
        { "exit is called, the lock given back as the process ends", Ending::exitCall, false, Lock::givenBackAsItEnds },
        { "the module is unloaded, the lock given back as the process ends", Ending::unloadedModule, false, Lock::givenBackAsItEnds },
        { "main returns with the instance alive", Ending::returnFromMain, true, Lock::kept },
        { "exit is called with the instance alive", Ending::exitCall, true, Lock::kept },
        { "main returns with the instance alive, the lock given back as the process ends", Ending::returnFromMain, true, Lock::givenBackAsItEnds },
        { "exit is called with the instance alive, the lock given back as the process ends", Ending::exitCall, true, Lock::givenBackAsItEnds },
        { "main returns with the instance alive, the lock given back during the last try", Ending::returnFromMain, true,
          Lock::givenBackDuringTheLastTry },
        { "exit is called with the instance alive, the lock given back during the last try", Ending::exitCall, true,
          Lock::givenBackDuringTheLastTry },
    };
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    const auto settingsFolder = settingsFile.getParentDirectory();
    const auto errors = folders.root.getChildFile ("errors.txt");
    const auto patienceLine = "patience " + std::to_string (std::chrono::milliseconds (untilTheLockGoes).count());
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFolder.deleteRecursively();
        write (settingsFile, before);
        Process child (c.ending == Ending::unloadedModule ? std::vector<std::string> { KESTRUN_FAVOURITES_MODULE_HOST, KESTRUN_FAVOURITES_MODULE }
                                                          : std::vector<std::string> { KESTRUN_FAVOURITES_PROCESS },
                       errors);
        ASSERT_TRUE (child.started());
        ASSERT_EQ (child.receive(), "ready");
        const auto ask = [&child] (const std::string& line, const char* answer)
        {
            child.send (line);
            ASSERT_EQ (child.receive(), answer) << line;
        };
        if (c.lock == Lock::givenBackAsItEnds)
            ask (patienceLine, "set");
        if (c.lock == Lock::givenBackDuringTheLastTry)
            ask ("patience 100", "set");
        HeldLock lock (settingsFolder);
        ask ("click BRASS", "clicked");
        if (c.lock == Lock::givenBackDuringTheLastTry)
        {
            ask ("idle", "idle");
            ask (patienceLine, "set");
        }
        // Held by the instance while the first star's write is under way.
        ask ("click ACID LINE", "clicked");
        if (c.ending == Ending::exitCall)
            child.send (c.instanceAlive ? "quit" : "exit");
        else if (c.instanceAlive)
            child.send ("leave");
        else
            child.closeInput();
        // What is left is the writer's as the process ends.
        ASSERT_EQ (child.receive(), "ending");
        if (c.lock == Lock::givenBackDuringTheLastTry)
        {
            // The last try has opened the folder and waits: it finds the lock taken for a while.
            EXPECT_TRUE (waitUntil ([&] { return holdsOpen (child.pid, settingsFolder) || hasEnded (child.pid); }));
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        if (c.lock != Lock::kept)
            lock.release();
        const auto status = child.waitForEnd();
        if (c.ending == Ending::unloadedModule)
        {
            EXPECT_EQ (child.receive(), "unloaded");
        }
        lock.release();

        EXPECT_TRUE (status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0) << endOf (status);
        const auto told = bytesOf (errors);
        const auto lost = lostStarsIn (told);
        if (c.lock != Lock::kept)
        {
            EXPECT_TRUE (lost.empty()) << told;
            EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")),
                       (std::set<std::string> { "ALL/DEFAULT", "ESSENTIALS/BRASS", "ESSENTIALS/ACID LINE" }));
        }
        else
        {
            // Both stars, in one line, which says how long they waited: the writer's whole
            // patience at least.
            EXPECT_EQ (lost.size(), 1u) << told;
            for (const auto& line : lost)
            {
                EXPECT_EQ (line.stars, (std::set<std::string> { "+ESSENTIALS/BRASS", "+ESSENTIALS/ACID LINE" })) << told;
                EXPECT_EQ (line.reason.rfind ("\"" + settingsFile.getFullPathName().toStdString() + "\" is busy", 0), 0u) << told;
                EXPECT_GE (line.waited, FavouritesWriter::lockPatienceMilliseconds / 1000.0) << told;
            }
            EXPECT_EQ (bytesOf (settingsFile), before);
        }
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, ChangesLandWhereTheSystemFollowsTheLinks)
{
    // The user folder, or the settings folder, reached through a folder link (a dotfile manager,
    // a moved home folder), and the settings file itself a link: a relative link counts from the
    // folder it really lies in, as the system reads it.
    const auto settingsFolder = settingsFile.getParentDirectory();
    const auto dotfiles = folders.root.getChildFile ("dotfiles");
    const auto elsewhere = folders.root.getChildFile ("elsewhere");
    const std::string empty = std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"\"/>\n</PROPERTIES>\n";

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        juce::File real;
        /** Where the path as written, not the path as the system follows it, leads. */
        juce::File stray;
    };
    const std::vector<Case> cases {
        { "the settings folder a link, the file a relative link in it",
          [&]
          {
              write (dotfiles.getChildFile ("config/kestrun.settings"), empty);
              ASSERT_TRUE (dotfiles.getChildFile ("config/TARVEN").createDirectory());
              makeLink (settingsFolder, dotfiles.getChildFile ("config/TARVEN").getFullPathName().toStdString());
              makeLink (settingsFile, "../kestrun.settings");
          },
          dotfiles.getChildFile ("config/kestrun.settings"), folders.user().getChildFile ("kestrun.settings") },
        { "the same link to a file that is not there yet",
          [&]
          {
              ASSERT_TRUE (dotfiles.getChildFile ("config/TARVEN").createDirectory());
              makeLink (settingsFolder, dotfiles.getChildFile ("config/TARVEN").getFullPathName().toStdString());
              makeLink (settingsFile, "../kestrun.settings");
          },
          dotfiles.getChildFile ("config/kestrun.settings"), folders.user().getChildFile ("kestrun.settings") },
        { "a chain whose second, relative link lies in another folder",
          [&]
          {
              write (elsewhere.getChildFile ("real/kestrun.settings"), empty);
              makeLink (elsewhere.getChildFile ("middle.settings"), "real/kestrun.settings");
              makeLink (settingsFile, elsewhere.getChildFile ("middle.settings").getFullPathName().toStdString());
          },
          elsewhere.getChildFile ("real/kestrun.settings"), settingsFolder.getChildFile ("real/kestrun.settings") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& folder : { settingsFolder, dotfiles, elsewhere })
            if (isLink (folder) ? ::unlink (folder.getFullPathName().toRawUTF8()) != 0 : ! folder.deleteRecursively())
                FAIL() << folder.getFullPathName();
        c.arrange();
        {
            KestrunProcessor instance;
            toggle (instance, "BRASS");
            EXPECT_EQ (instance.getPresetManager().writeProblem, "");
        }
        // Read through the links by the system itself, and where they end.
        std::ifstream throughTheLinks (settingsFile.getFullPathName().toStdString(), std::ios::binary);
        const std::string seen { std::istreambuf_iterator<char> (throughTheLinks), std::istreambuf_iterator<char>() };
        EXPECT_EQ (seen, bytesOf (c.real));
        EXPECT_EQ (SettingsFile (c.real).getValue ("favourites"), "ESSENTIALS/BRASS\n");
        EXPECT_TRUE (isLink (settingsFile));
        EXPECT_FALSE (c.stray.exists());
    }
}

TEST_F (UserSettings, TheNewFileIsMadeBesideTheLinksTargetNotBesideTheLink)
{
    // The link lies in a folder where nothing can be made: read-only, and, for a process that may
    // write anywhere, on another file system than its target, where no rename could reach.
    char pattern[] = "/dev/shm/kestrun-settings-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    ASSERT_NE (made, nullptr);
    const juce::File targetFolder (made);
    const auto target = targetFolder.getChildFile ("kestrun.settings");
    const auto linkFolder = settingsFile.getParentDirectory();
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    write (target, before);
    makeLink (settingsFile, target.getFullPathName().toStdString());
    ASSERT_EQ (::chmod (linkFolder.getFullPathName().toRawUTF8(), 0555), 0);

    struct stat linkSide {}, targetSide {};
    ASSERT_EQ (::stat (linkFolder.getFullPathName().toRawUTF8(), &linkSide), 0);
    ASSERT_EQ (::stat (targetFolder.getFullPathName().toRawUTF8(), &targetSide), 0);
    const bool checkable = ::geteuid() != 0 || linkSide.st_dev != targetSide.st_dev;

    const auto result = SettingsFile (settingsFile).setValue ("favourites", "ALL/DEFAULT\nESSENTIALS/BRASS\n");
    const auto after = bytesOf (target);
    ::chmod (linkFolder.getFullPathName().toRawUTF8(), 0755);
    targetFolder.deleteRecursively();
    if (! checkable)
        GTEST_SKIP() << "no folder here that this process cannot write to";

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (after, "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n");
    EXPECT_TRUE (isLink (settingsFile));
}

TEST_F (UserSettings, AStarTheFileSystemRefusesIsReportedAndShownNoLonger)
{
    const std::string readable = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    const std::string unreadable = "<PROPERTIES><VALUE";
    const auto settingsFolder = settingsFile.getParentDirectory();
    const auto special = folders.root.getChildFile ("special");
    const auto setImmutable = [this] (bool immutable) { return testing::setImmutable (settingsFile, immutable); };
    const auto failingFlushes = [] (const std::function<void()>& change)
    {
        test::FileSystemCalls::failFlushesWith = EIO;
        change();
        test::FileSystemCalls::failFlushesWith = 0;
    };

    struct Case
    {
        const char* name;
        /** The settings file the case starts from; empty when something else stands there. */
        std::string content;
        /** Makes the condition; false when this machine cannot (the case is then left out). */
        std::function<bool()> arrange;
        /** Runs the change while the condition holds, for conditions of this process only. */
        std::function<void (const std::function<void()>&)> around;
        std::function<void()> clear;
        /** Where the message says the favourites were to go, and why they could not. */
        juce::File where;
        const char* why;
        /** Whether the instance can read the file when it opens. */
        bool seen = true;
        /** Whether the file can be read while the condition holds. */
        bool readable = true;
    };
    const auto notReadableBy = [&] (mode_t mode)
    {
        // A process that may read anything reads it all the same.
        return [this, mode] { return ::geteuid() != 0 && ::chmod (settingsFile.getFullPathName().toRawUTF8(), mode) == 0; };
    };
    const auto readableAgain = [&] { ::chmod (settingsFile.getFullPathName().toRawUTF8(), 0644); };
    const auto failingOpens = [this] (int error)
    {
        return [this, error] (const std::function<void()>& change)
        {
            test::FileSystemCalls::failOpensOf = settingsFile.getFullPathName().toStdString();
            test::FileSystemCalls::failOpensWith = error;
            change();
            test::FileSystemCalls::failOpensWith = 0;
        };
    };
    const auto plainly = [] (const std::function<void()>& change) { change(); };
    const auto nothing = [] { return true; };
    const std::vector<Case> cases {
        { "the settings file is a folder", {}, [&] { return settingsFile.createDirectory().wasOk(); }, plainly,
          [&] { settingsFile.deleteRecursively(); }, settingsFile, "is not a plain file" },
        { "a link to a FIFO", {},
          [&]
          {
              makeLink (settingsFile, special.getFullPathName().toStdString());
              return ::mkfifo (special.getFullPathName().toRawUTF8(), 0644) == 0;
          },
          plainly, [&] { settingsFile.deleteFile(); }, special, "is not a plain file" },
        // As a settings file linked to /dev/null, to keep a program from remembering.
        { "a link to a device", {},
          [&]
          {
              makeLink (settingsFile, special.getFullPathName().toStdString());
              return ::mknod (special.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;
          },
          plainly, [&] { settingsFile.deleteFile(); }, special, "is not a plain file" },
        { "an immutable file", readable, [&] { return setImmutable (true); }, plainly, [&] { setImmutable (false); }, settingsFile,
          "Operation not permitted" },
        { "no room left on the disk", readable, nothing,
          [] (const std::function<void()>& change)
          {
              // Files of this process cannot grow past what the settings file holds now.
              rlimit unlimited {};
              ::getrlimit (RLIMIT_FSIZE, &unlimited);
              const auto previousHandler = ::signal (SIGXFSZ, SIG_IGN);
              const rlimit limit { 90, unlimited.rlim_max };
              ::setrlimit (RLIMIT_FSIZE, &limit);
              change();
              ::setrlimit (RLIMIT_FSIZE, &unlimited);
              ::signal (SIGXFSZ, previousHandler);
          },
          [] {}, settingsFile, "File too large" },
        { "the disk fails to flush", readable, nothing, failingFlushes, [] {}, settingsFile, "Input/output error" },
        // It is kept beside only when the new file takes its place.
        { "an unreadable file, and the disk fails to flush", unreadable, nothing, failingFlushes, [] {}, settingsFile, "Input/output error" },
        { "a folder this process may not write to", readable,
          [&] { return ::geteuid() != 0 && ::chmod (settingsFolder.getFullPathName().toRawUTF8(), 0555) == 0; }, plainly,
          [&] { ::chmod (settingsFolder.getFullPathName().toRawUTF8(), 0755); }, settingsFolder, "Permission denied" },
        { "another program keeping the folder locked", readable, nothing,
          [&] (const std::function<void()>& change)
          {
              const LockOfAnotherProcess lock (settingsFolder);
              change();
          },
          [] {}, settingsFile, "is busy" },
        // A file that cannot be read may hold every star the user has: it is not taken for damaged.
        { "a file its owner may not read", readable, notReadableBy (0000), plainly, readableAgain, settingsFile, "Permission denied", false, false },
        { "a file its owner may only write", readable, notReadableBy (0200), plainly, readableAgain, settingsFile, "Permission denied", false, false },
        { "a file the system will not open", readable, nothing, failingOpens (EACCES), [] {}, settingsFile, "Permission denied", true, false },
        { "a file the disk cannot read", readable, nothing, failingOpens (EIO), [] {}, settingsFile, "Input/output error", true, false },
    };

    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFolder.deleteRecursively();
        special.deleteFile();
        ASSERT_TRUE (settingsFolder.createDirectory());
        if (! c.content.empty())
            write (settingsFile, c.content);
        if (! c.arrange())
        {
            c.clear();
            std::cout << "left out on this machine: " << c.name << "\n";
            continue;
        }
        const bool starred = c.content == readable;

        KestrunProcessor instance;
        c.around ([&] { toggle (instance, "BRASS"); });
        const auto shown = favouritesOf (instance);
        EXPECT_EQ (std::set<juce::String> (shown.begin(), shown.end()),
                   starred && c.seen ? std::set<juce::String> { "DEFAULT" } : std::set<juce::String> {})
            << "shows a star the file never got";
        const auto problem = instance.getPresetManager().writeProblem;
        EXPECT_TRUE (problem.startsWith ("The favourites could not be saved")) << problem;
        EXPECT_TRUE (problem.contains (c.where.getFullPathName())) << problem;
        EXPECT_TRUE (problem.contains (c.why)) << problem;

        // Read again while the condition holds (as closing the browser does), it shows what the
        // file gives it now: nothing, when the system will not let it be read.
        c.around ([&]
        {
            instance.loadFavourites();
            EXPECT_EQ (starredLinesOf (instance), starred && c.readable ? std::set<std::string> { "ALL/DEFAULT" } : std::set<std::string> {})
                << "shows stars it cannot know the file holds";
        });
        c.clear();

        // The file, or what stands there, is as it was; nothing was kept beside or left over.
        if (! c.content.empty())
        {
            EXPECT_EQ (bytesOf (settingsFile), c.content);
        }
        if (special.getFullPathName() == c.where.getFullPathName())
        {
            struct stat status {};
            EXPECT_TRUE (::lstat (special.getFullPathName().toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode));
        }
        for (const auto& folder : { settingsFolder, folders.root })
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.unreadable*").isEmpty());
        EXPECT_TRUE (settingsFolder.findChildFiles (juce::File::findFiles, false, ".kestrun-*").isEmpty());

        // Once the file can be written, starring the preset again stores it, and only it.
        toggle (instance, "BRASS");
        EXPECT_EQ (instance.getPresetManager().writeProblem, "");
        const auto expectedAfter = starred ? std::set<std::string> { "ALL/DEFAULT", "ESSENTIALS/BRASS" } : std::set<std::string> { "ESSENTIALS/BRASS" };
        EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), expectedAfter);
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, ChangesGoThroughLinksToTheirLastTarget)
{
    const auto favourites = [] (const juce::File& file) { return SettingsFile (file).getValue ("favourites"); };

    // A chain: a relative link to an absolute one.
    const auto middle = folders.root.getChildFile ("middle.settings");
    write (dotfile, std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"\"/>\n</PROPERTIES>\n");
    makeLink (middle, dotfile.getFullPathName().toStdString());
    makeLink (settingsFile, "../../middle.settings");
    {
        KestrunProcessor instance;
        toggle (instance, "BRASS");
    }
    EXPECT_TRUE (isLink (settingsFile) && isLink (middle));
    EXPECT_EQ (favourites (dotfile), "ESSENTIALS/BRASS\n");

    // A link to a file that is not there yet: the file is made where it points.
    ASSERT_TRUE (settingsFile.deleteFile() && dotfile.deleteFile());
    makeLink (settingsFile, dotfile.getFullPathName().toStdString());
    {
        KestrunProcessor instance;
        EXPECT_TRUE (favouritesOf (instance).empty());
        toggle (instance, "BRASS");
    }
    EXPECT_TRUE (isLink (settingsFile));
    EXPECT_EQ (favourites (dotfile), "ESSENTIALS/BRASS\n");

}

TEST_F (UserSettings, AChainOfLinksIsWrittenThroughAsFarAsTheSystemFollowsItAndNoFurther)
{
    // The system follows 40 links in a path: a chain that long is the user's arrangement and is
    // written through; a longer one, or a loop, is refused in the system's words and stays.
    const auto chain = folders.root.getChildFile ("chain");
    struct Case
    {
        const char* name;
        int links; // the settings file's own link included; 0: a loop of two
        bool followed;
    };
    const std::vector<Case> cases {
        { "a chain of 40 links", 40, true },
        { "a chain of 41 links", 41, false },
        { "a loop", 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.deleteFile();
        chain.deleteRecursively();
        dotfile.deleteFile();
        write (dotfile, std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n");
        const auto before = bytesOf (dotfile);
        if (c.links == 0)
        {
            makeLink (chain.getChildFile ("other"), settingsFile.getFullPathName().toStdString());
            makeLink (settingsFile, chain.getChildFile ("other").getFullPathName().toStdString());
        }
        else
        {
            // settings -> chain/1 -> ... -> chain/(links - 1) -> the dotfile, each link relative but the first.
            makeLink (settingsFile, chain.getChildFile ("1").getFullPathName().toStdString());
            for (int link = 1; link < c.links; ++link)
                makeLink (chain.getChildFile (juce::String (link)), link + 1 < c.links ? std::to_string (link + 1) : "../dotfiles/kestrun.settings");
        }
        // What the system itself makes of the chain.
        struct stat status {};
        const bool systemFollows = ::stat (settingsFile.getFullPathName().toRawUTF8(), &status) == 0;
        const auto systemError = errno;
        ASSERT_EQ (systemFollows, c.followed);

        const auto links = [&]
        {
            std::vector<std::string> texts { linkText (settingsFile) };
            for (const auto& link : chain.findChildFiles (juce::File::findFiles, false))
                texts.push_back (link.getFileName().toStdString() + " " + linkText (link));
            std::sort (texts.begin(), texts.end());
            return texts;
        };
        const auto linksBefore = links();
        KestrunProcessor instance;
        EXPECT_EQ (favouritesOf (instance), c.followed ? std::vector<juce::String> { "DEFAULT" } : std::vector<juce::String> {});
        toggle (instance, "BRASS");
        const auto& problem = instance.getPresetManager().writeProblem;
        EXPECT_EQ (links(), linksBefore) << "a link was replaced";
        EXPECT_TRUE (isLink (settingsFile));
        if (c.followed)
        {
            EXPECT_EQ (problem, "");
            EXPECT_EQ (SettingsFile (dotfile).getValue ("favourites"), "ALL/DEFAULT\nESSENTIALS/BRASS\n");
        }
        else
        {
            EXPECT_TRUE (problem.contains (settingsFile.getFullPathName())) << problem;
            EXPECT_TRUE (problem.contains (std::strerror (systemError))) << problem;
            EXPECT_TRUE (favouritesOf (instance).empty());
            EXPECT_EQ (bytesOf (dotfile), before);
        }
        for (const auto& folder : { settingsFile.getParentDirectory(), chain, dotfile.getParentDirectory() })
        {
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.unreadable*").isEmpty());
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".kestrun-*").isEmpty());
        }
    }
}

TEST_F (UserSettings, AChangeWaitsForAnotherProgramsLockInTurnButNotForLong)
{
    // Another process holds the folder's lock (a writer stopped in a debugger, a backup): a change
    // waits its turn while the lock is given back, and tells the user the file is busy after its
    // patience (a second on the message thread) otherwise, instead of freezing the editor. Where
    // the lock is given back (once the change has found it taken), the change waits for as long
    // as the test holds it, whatever the machine's speed. How a change that gives up waited is
    // read from the sleeps it asked for, not from how long they took on this machine.
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    struct Case
    {
        const char* name;
        bool givenBack; // while the change waits; else kept for as long as the change waits
        int patience = UserFileChange::lockPatienceMilliseconds; // of a change that gives up
    };
    const std::vector<Case> cases {
        { "a lock given back while the change waits", true },
        { "a lock kept", false },
        { "a lock kept past a patience of a few seconds", false, 3000 },
    };
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (settingsFile, before);
        auto lock = std::make_unique<LockOfAnotherProcess> (settingsFile.getParentDirectory());
        const test::RecordedFileSystemCalls calls;
        std::thread giveBack;
        if (c.givenBack)
            giveBack = std::thread ([&]
                                    {
                                        // The change found the lock taken, and waits.
                                        EXPECT_TRUE (waitUntil ([&] { return ! lockCallsFor ("flock", settingsFile.getParentDirectory()).empty(); }));
                                        std::this_thread::sleep_for (std::chrono::milliseconds (100));
                                        lock.reset();
                                    });
        SettingsFile settings (settingsFile);
        settings.setLockPatience (c.givenBack ? static_cast<int> (std::chrono::milliseconds (untilTheLockGoes).count()) : c.patience);
        const auto start = std::chrono::steady_clock::now();
        const auto result = settings.setValue ("favourites", "ALL/DEFAULT\nESSENTIALS/BRASS\n");
        const auto waited = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (giveBack.joinable())
            giveBack.join();
        lock.reset();

        // It found the lock taken and tried again.
        EXPECT_GE (lockCallsFor ("flock", settingsFile.getParentDirectory()).size(), 2u);
        if (c.givenBack)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (SettingsFile (settingsFile).getValue ("favourites"), "ALL/DEFAULT\nESSENTIALS/BRASS\n");
        }
        else
        {
            EXPECT_TRUE (result.getErrorMessage().contains ("\"" + settingsFile.getFullPathName() + "\" is busy: another change of it did not end within "
                                                            + juce::String (c.patience / 1000.0, 1) + " s"))
                << result.getErrorMessage();
            EXPECT_EQ (bytesOf (settingsFile), before);
            // It gave up on the lock no sooner than its patience.
            EXPECT_GE (waited, c.patience / 1000.0);

            // Between its first try and its last: the sleeps it asked for, and when it tried.
            const auto wait = lockWaitOf (::gettid(), settingsFile.getParentDirectory());
            ASSERT_GE (wait.size(), 3u);
            const auto patience = std::chrono::milliseconds (c.patience);
            // Its last try came at its deadline, not a sleep before.
            EXPECT_GE (wait.back().at - wait.front().at, patience);
            // Sleeps that grow to 16 ms and no longer, so that a long wait costs a hundred tries a
            // second at most...
            std::vector<std::chrono::nanoseconds> sleeps;
            for (const auto& call : wait)
                if (call.path.empty())
                    sleeps.push_back (call.sleep);
            const auto longest = *std::max_element (sleeps.begin(), sleeps.end());
            EXPECT_LE (longest, std::chrono::milliseconds (16));
            // A half patience of a second and more leaves room for the sleeps to grow, however
            // long each takes on a loaded machine.
            if (patience < std::chrono::seconds (3))
                continue;
            EXPECT_GE (longest, std::chrono::milliseconds (8));
            // ...and, in the second half of its patience, a millisecond at most, so that a change
            // that waited long tries more often than a fresh one and takes the lock first: the
            // sleeps after the last long one are the late ones, and none came before half the
            // patience had passed.
            const auto lastLong = std::find_if (wait.rbegin(), wait.rend(), [] (const test::LockWaitCall& call)
                                                { return call.path.empty() && call.sleep > std::chrono::milliseconds (1); });
            ASSERT_NE (lastLong, wait.rend());
            const auto isSleep = [] (const test::LockWaitCall& call) { return call.path.empty(); };
            EXPECT_GE (std::count_if (wait.rbegin(), lastLong, isSleep), 3) << "sleeps of a millisecond at most after the last longer one";
            if (const auto firstLate = std::find_if (lastLong.base(), wait.end(), isSleep); firstLate != wait.end())
            {
                EXPECT_GE (firstLate->at - wait.front().at, patience / 2) << "the first late sleep came before half the patience";
            }
        }
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, StarsClickedWhileTheFileIsBusyWaitOffTheEditorAndAreStoredTogether)
{
    // Another program holds the settings folder's lock. The editor's thread never waits for it:
    // each star shows at once and goes to the favourites writer, and the stars clicked while a
    // write waits are stored together by the next one. A write that gives up takes back only its
    // own star, and says so; the ones clicked meanwhile are stored after it, once the lock goes.
    // Deleting the instance waits for nothing, and loses none of the stars still waiting.
    // Only where the test lets a write give up does it wait the writer's own patience; every other
    // write waits for as long as the test holds the lock, so that what becomes of the stars does
    // not depend on the machine's speed.
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    enum class End
    {
        finished,              // the editor stays, and the writes are waited for
        deletedOnceLockGoes,   // the instance is deleted as soon as the lock is given back
        deletedWhileLockHeld   // the instance is deleted while the lock is still held
    };
    struct Case
    {
        const char* name;
        bool keptUntilTheFirstWriteGivesUp;
        End end;
        std::vector<const char*> told; // what each ended write had to tell the open instance
        int writes;                     // -1: as the writer batches them
    };
    const std::vector<Case> cases {
        { "the lock is given back while the first write waits", false, End::finished, { "", "" }, 2 },
        { "the lock is kept until the first write gives up", true, End::finished, { "is busy", "" }, 1 },
        { "the instance is deleted as soon as the lock is given back", false, End::deletedOnceLockGoes, {}, -1 },
        { "the instance is deleted while the lock is held", false, End::deletedWhileLockHeld, {}, -1 },
    };
    struct Told final : FavouritesListener
    {
        void favouritesSettled (const juce::String& message) override { messages.push_back (message); }
        std::vector<juce::String> messages;
    };
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<WriterPatience> patience;
        if (! c.keptUntilTheFirstWriteGivesUp)
            patience.emplace (untilTheLockGoes);
        settingsFile.getParentDirectory().deleteRecursively();
        write (settingsFile, before);
        auto instance = std::make_unique<KestrunProcessor>();
        auto& manager = instance->getPresetManager();
        Told told;
        manager.addFavouritesListener (&told);
        std::vector<juce::String> clicked;
        for (const auto* preset : manager.presets)
            if (preset->kind == PresetKind::Factory && clicked.size() < 4)
                clicked.push_back (preset->name);
        ASSERT_EQ (clicked.size(), 4u);
        std::set<std::string> expected { "ALL/DEFAULT", "EXPRESSIVE/METAL BELL" };
        for (size_t i = c.keptUntilTheFirstWriteGivesUp ? 1 : 0; i < clicked.size(); ++i)
            expected.insert (lineOf (*instance, clicked[i]));

        // Another instance stored a star since this one read the file.
        ASSERT_TRUE (SettingsFile (settingsFile).setValue ("favourites", "ALL/DEFAULT\nEXPRESSIVE/METAL BELL\n"));
        const auto stored = bytesOf (settingsFile);
        auto lock = std::make_unique<LockOfAnotherProcess> (settingsFile.getParentDirectory());
        const test::RecordedFileSystemCalls calls;
        // The first write's first try for the lock is held until every star is clicked, so that the
        // first star is written alone and the others all wait for the next write.
        test::HeldLockTries held;
        const auto firstClick = std::chrono::steady_clock::now();
        for (const auto& name : clicked)
        {
            auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [&] (const Preset* p) { return p->name == name; });
            preset->setFavourite (true);
            manager.storeFavourites();
            // Back at once, with the star shown and the write still waiting for the lock.
            EXPECT_TRUE (manager.isWritingFavourites());
            EXPECT_TRUE (preset->favourite);
            if (name == clicked.front())
            {
                ASSERT_TRUE (waitUntil ([&] { return ! lockCallsFor ("flock", settingsFile.getParentDirectory()).empty(); }));
            }
        }
        // The first write waits with the writer's own patience; the next one, as long as the test
        // holds the lock.
        if (c.keptUntilTheFirstWriteGivesUp)
            patience.emplace (untilTheLockGoes);
        // A message served meanwhile takes in no write that has not ended, and so never waits for one.
        {
            std::atomic<bool> served { false };
            std::thread ([&] { manager.runOnMessageThread ([&] { served = true; }); }).join();
            while (! served)
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        }
        EXPECT_TRUE (manager.isWritingFavourites());
        EXPECT_TRUE (told.messages.empty());
        EXPECT_EQ (bytesOf (settingsFile), stored);
        held.release();

        if (c.keptUntilTheFirstWriteGivesUp)
        {
            // The first write's end comes as a message, as it does to an open editor.
            ASSERT_TRUE (waitUntil ([&]
            {
                while (juce::dispatchNextMessageOnSystemQueue (true))
                    ;
                return ! told.messages.empty();
            }));
            ASSERT_EQ (told.messages.size(), 1u);
            // It waited its full patience for the lock (5 s), as a write off the editor's thread may.
            EXPECT_GE (std::chrono::duration<double> (std::chrono::steady_clock::now() - firstClick).count(), 4.5);
            // What the file holds, with the stars clicked meanwhile: not the refused one.
            EXPECT_EQ (starredLinesOf (*instance), expected);
        }
        if (c.end == End::deletedWhileLockHeld)
        {
            manager.removeFavouritesListener (&told);
            instance.reset();
        }
        lock.reset();
        if (c.end == End::deletedOnceLockGoes)
        {
            manager.removeFavouritesListener (&told);
            instance.reset();
        }
        if (c.end == End::finished)
        {
            manager.finishFavouriteWrites();
            manager.removeFavouritesListener (&told);
            EXPECT_EQ (starredLinesOf (*instance), expected);
        }
        // What the gone instance left to the writer is stored once the lock is free.
        FavouritesWriter::get().waitUntilIdle();

        ASSERT_EQ (told.messages.size(), c.told.size());
        for (size_t i = 0; i < c.told.size(); ++i)
            EXPECT_TRUE (std::string (c.told[i]).empty() ? told.messages[i].isEmpty() : told.messages[i].contains (c.told[i])) << told.messages[i];
        EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), expected);
        const auto log = test::FileSystemCalls::takeLog();
        const auto writes = std::count_if (log.begin(), log.end(), [&] (const std::string& call)
                                           { return call.rfind ("rename ", 0) == 0 && call.find ("-> " + settingsFile.getFullPathName().toStdString()) != std::string::npos; });
        EXPECT_TRUE (c.writes < 0 || writes == c.writes) << writes;
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, WithNoThreadToBeHadAStarIsStoredInTheClickWaitingNoLongerThanTheEditorMay)
{
    // A process at its thread limit: the favourites writer cannot start its thread, and the star
    // is stored in the click itself, with the message thread's patience, not the writer's. That
    // write is done there alone: no later write brings back what it stored or what it was refused.
    struct Case
    {
        const char* name;
        bool lockHeld; // by another program, throughout the click
    };
    const std::vector<Case> cases {
        { "another program holds the lock", true },
        { "the lock is free", false },
    };
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.getParentDirectory().deleteRecursively();
        write (settingsFile, "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n");
        KestrunProcessor instance;
        auto& manager = instance.getPresetManager();
        FavouritesWriter::get().waitUntilIdle();
        auto lock = c.lockHeld ? std::make_unique<LockOfAnotherProcess> (settingsFile.getParentDirectory()) : nullptr;
        auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [] (const Preset* p) { return p->name == "BRASS"; });
        preset->setFavourite (true);
        std::optional<test::RecordedFileSystemCalls> calls (std::in_place);
        test::FileSystemCalls::failThreadsWith = EAGAIN;
        manager.storeFavourites();
        test::FileSystemCalls::failThreadsWith = 0;
        const auto wait = lockWaitOf (::gettid(), settingsFile.getParentDirectory());
        calls.reset();
        lock.reset();
        manager.finishFavouriteWrites();
        if (c.lockHeld)
        {
            // It waited in the click, for the editor's patience (its sleeps, cut at the deadline,
            // ask for no more than that), and says how long since the click.
            EXPECT_FALSE (wait.empty());
            EXPECT_LE (sleptIn (wait), std::chrono::milliseconds (UserFileChange::lockPatienceMilliseconds));
            EXPECT_GE (secondsWaitedIn (manager.writeProblem.toStdString()), UserFileChange::lockPatienceMilliseconds / 1000.0) << manager.writeProblem;
            EXPECT_FALSE (preset->favourite);
        }
        else
        {
            EXPECT_EQ (manager.writeProblem, "");
            ASSERT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), (std::set<std::string> { "ALL/DEFAULT", "ESSENTIALS/BRASS" }));
            // Another instance takes that star away.
            ASSERT_TRUE (SettingsFile (settingsFile).setValue ("favourites", "ALL/DEFAULT\n"));
        }

        // The next star, stored by the writer's thread, comes alone.
        toggle (instance, "ACID LINE");
        EXPECT_EQ (manager.writeProblem, "");
        EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), (std::set<std::string> { "ALL/DEFAULT", lineOf (instance, "ACID LINE") }));
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, InstancesDeletedWhileAnotherProgramHoldsTheLockWaitForItNotAtAllAndLoseNoStar)
{
    // A host closing a project deletes its instances one after another, on its message thread or
    // on one of its own, while another program holds the settings folder's lock. Each instance
    // has a star whose write waits for the lock and a second one clicked meanwhile. None of the
    // deletes tries for the lock (how long they take is the bench's); once it goes, every star is
    // stored, those waiting together in one write. The writer waits for as long as the test holds
    // the lock, so no write gives up while its instance still lives, however slow the machine.
    const WriterPatience patience (untilTheLockGoes);
    constexpr int instanceCount = 10;
    std::vector<std::unique_ptr<KestrunProcessor>> instances;
    std::set<std::string> expected;
    for (int i = 0; i < instanceCount; ++i)
        instances.push_back (std::make_unique<KestrunProcessor>());

    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    auto lock = std::make_unique<LockOfAnotherProcess> (settingsFile.getParentDirectory());
    const test::RecordedFileSystemCalls calls;
    std::vector<Preset*> factory;
    for (auto* preset : instances.front()->getPresetManager().presets)
        if (preset->kind == PresetKind::Factory)
            factory.push_back (preset);
    ASSERT_GE (factory.size(), 2u * instanceCount);
    for (int i = 0; i < instanceCount; ++i)
    {
        auto& manager = instances[static_cast<size_t> (i)]->getPresetManager();
        for (int star = 0; star < 2; ++star)
        {
            const auto line = factory[static_cast<size_t> (2 * i + star)]->directory->name + "/" + factory[static_cast<size_t> (2 * i + star)]->name;
            auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(),
                                          [&] (const Preset* p) { return p->directory != nullptr && p->directory->name + "/" + p->name == line; });
            preset->setFavourite (true);
            manager.storeFavourites();
            expected.insert (line.toStdString());
        }
    }

    // The threads that clicked and deleted: this one, and the host's. A delete that waited for a
    // write would wait for as long as the test holds the lock: the watchdog ends that.
    std::set<std::string> deleting { std::to_string (::gettid()) };
    const test::Watchdog watchdog ("deleting the instances while another program holds the lock", std::chrono::minutes (10));
    for (int i = 0; i < instanceCount; ++i)
    {
        auto& instance = instances[static_cast<size_t> (i)];
        if (i % 2 == 0)
        {
            instance.reset();
            continue;
        }
        std::atomic<bool> deleted { false };
        std::string hostThread;
        std::thread host ([&]
        {
            hostThread = std::to_string (::gettid());
            instance.reset();
            deleted = true;
        });
        while (! deleted)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        host.join();
        deleting.insert (hostThread);
    }

    lock.reset();
    FavouritesWriter::get().waitUntilIdle();
    EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), expected);

    // Every try for the lock was the writer's.
    const auto tries = lockCallsFor ("flock", settingsFile.getParentDirectory());
    EXPECT_FALSE (tries.empty());
    const auto byDeletes = std::count_if (tries.begin(), tries.end(), [&] (const std::string& call) { return deleting.count (call.substr (0, call.find (' '))) > 0; });
    EXPECT_EQ (byDeletes, 0) << "tries for the lock by a click or a delete, of " << tries.size();
    // The write that waited first, and at most one more for all the rest.
    const auto log = test::FileSystemCalls::takeLog();
    const auto writes = std::count_if (log.begin(), log.end(), [&] (const std::string& call)
                                       { return call.rfind ("rename ", 0) == 0 && call.find ("-> " + settingsFile.getFullPathName().toStdString()) != std::string::npos; });
    EXPECT_GE (writes, 1);
    EXPECT_LE (writes, 2);
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, AStarWhoseInstanceIsGoneIsStoredOnceTheLockComesFreeOrNamedWhenItCannotBe)
{
    // An instance deleted before its star was stored leaves the star to the writer. While another
    // program (here the test) keeps the lock past the writer's patience, shortened so that each
    // refusal comes soon, the write is refused as busy and tried again until the lock is given
    // back; then the star is stored. Refused for another reason (the settings file a folder), it
    // is tried no more: the writer goes idle and names the star on the standard error stream.
    enum class Deleted
    {
        whileItsWriteWaits,     // the writer is held at its first try until the instance is gone
        afterItsWriteWasRefused // refused while the instance lived, and not taken in by it
    };
    struct Case
    {
        const char* name;
        Deleted deleted;
        bool settingsFileAFolder; // else the lock is held past the patience, then given back
    };
    const std::vector<Case> cases {
        { "the lock kept past the patience, the instance deleted while its write waits", Deleted::whileItsWriteWaits, false },
        { "the lock kept past the patience, the instance deleted after its write was refused", Deleted::afterItsWriteWasRefused, false },
        { "the settings file a folder, the instance deleted while its write waits", Deleted::whileItsWriteWaits, true },
        { "the settings file a folder, the instance deleted after its write was refused", Deleted::afterItsWriteWasRefused, true },
    };
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    const auto settingsFolder = settingsFile.getParentDirectory();
    const WriterPatience patience (std::chrono::milliseconds (200));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFolder.deleteRecursively();
        if (c.settingsFileAFolder)
            ASSERT_TRUE (settingsFile.createDirectory());
        else
            write (settingsFile, before);
        auto instance = std::make_unique<KestrunProcessor>();
        auto& manager = instance->getPresetManager();
        FavouritesWriter::get().waitUntilIdle();
        HeldLock lock (settingsFolder);
        if (c.settingsFileAFolder)
            lock.release();
        CapturedErrors errors (folders.root.getChildFile ("errors.txt"));
        const test::RecordedFileSystemCalls calls;
        test::HeldLockTries held (c.deleted == Deleted::whileItsWriteWaits);
        auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [] (const Preset* p) { return p->name == "BRASS"; });
        preset->setFavourite (true);
        manager.storeFavourites();
        if (c.deleted == Deleted::whileItsWriteWaits)
            ASSERT_TRUE (waitUntil ([&] { return ! lockCallsFor ("flock", settingsFolder).empty(); }));
        else
            FavouritesWriter::get().waitUntilIdle();
        instance.reset();
        held.release();

        // Tried again while the lock is held (each try opens the folder anew), or given up.
        const auto tries = [&] { return lockCallsFor ("open", settingsFolder).size(); };
        std::atomic<bool> idle { false };
        std::thread watcher ([&]
        {
            FavouritesWriter::get().waitUntilIdle();
            idle = true;
        });
        if (c.settingsFileAFolder)
        {
            EXPECT_TRUE (waitUntil ([&] { return idle || tries() > 1; }));
            EXPECT_TRUE (idle) << "tried again";
            EXPECT_EQ (tries(), 1u);
            // Given a file to write, a write tried again ends.
            settingsFile.deleteRecursively();
        }
        else
        {
            const auto triesBeforeTheDelete = c.deleted == Deleted::whileItsWriteWaits ? 0u : 1u;
            EXPECT_TRUE (waitUntil ([&] { return idle || tries() >= triesBeforeTheDelete + 2; }));
            EXPECT_FALSE (idle) << "not tried again";
            lock.release();
        }
        watcher.join();
        FavouritesWriter::get().waitUntilIdle();
        const auto told = errors.take();

        if (c.settingsFileAFolder)
        {
            EXPECT_NE (told.find ("Kestrun: the favourites could not be saved (+ESSENTIALS/BRASS): \"" + settingsFile.getFullPathName().toStdString()
                                  + "\" is not a plain file"),
                       std::string::npos)
                << told;
        }
        else
        {
            EXPECT_EQ (told.find ("could not be saved"), std::string::npos) << told;
            EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), (std::set<std::string> { "ALL/DEFAULT", "ESSENTIALS/BRASS" }));
        }
    }
}

TEST_F (UserSettings, TheLastClickOnAStarIsWhatTheFileKeepsAndEveryInstanceShowsIt)
{
    // Two instances of one process click the same star in turn while another program holds the
    // settings folder's lock: each keeps the clicks it makes while its own write waits, and the
    // writes end in another order than the clicks were made. Once the lock goes, the file holds
    // what the last click made, and both instances show what the file holds. A click that was
    // refused is no later click: an earlier one that waited behind its instance's write is stored.
    struct Case
    {
        const char* name;
        /** Which instance clicks, in turn: each click flips the star of BRASS (ACID LINE for 'A') that instance shows. */
        std::string clicks;
        bool starred;
        /** The settings file is something else while the writes of the clicks are made (each is refused), then mended. */
        bool refused = false;
    };
    const std::vector<Case> cases {
        { "A on: B, which clicked nothing, shows it too", "a", true },
        { "A on, B on, A off, B off, A on", "ababa", true },
        { "A on, B on, A off, B off", "abab", false },
        { "A on, A off, B on", "aab", true },
        { "A on, B on, B off, A off, B on", "abbab", true },
        { "A on ACID LINE and on, B on, B's write and A's first refused", "Aab", true, true },
    };
    const std::string before = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.getParentDirectory().deleteRecursively();
        write (settingsFile, before);
        KestrunProcessor a, b;
        const auto click = [] (KestrunProcessor& instance, const juce::String& name)
        {
            auto& manager = instance.getPresetManager();
            auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [&name] (const Preset* p) { return p->name == name; });
            preset->setFavourite (! preset->favourite);
            manager.storeFavourites();
        };

        const auto aside = settingsFile.getSiblingFile ("aside.settings");
        if (c.refused)
        {
            ASSERT_TRUE (settingsFile.moveFileTo (aside));
            ASSERT_TRUE (settingsFile.createDirectory());
        }
        auto lock = std::make_unique<LockOfAnotherProcess> (settingsFile.getParentDirectory());
        for (const auto who : c.clicks)
            click (who == 'b' ? b : a, who == 'A' ? "ACID LINE" : "BRASS");
        lock.reset();
        if (c.refused)
        {
            FavouritesWriter::get().waitUntilIdle();
            ASSERT_TRUE (settingsFile.deleteRecursively());
            ASSERT_TRUE (aside.moveFileTo (settingsFile));
        }

        // Each instance takes in the end of its own writes (which start the next), then the news
        // of the others' writes arrive as messages.
        while (a.getPresetManager().isWritingFavourites() || b.getPresetManager().isWritingFavourites())
            for (auto* instance : { &a, &b })
                instance->getPresetManager().finishFavouriteWrites();
        FavouritesWriter::get().waitUntilIdle();
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        const auto expected = c.starred ? std::set<std::string> { "ALL/DEFAULT", "ESSENTIALS/BRASS" } : std::set<std::string> { "ALL/DEFAULT" };
        EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), expected);
        EXPECT_EQ (starredLinesOf (a), expected);
        EXPECT_EQ (starredLinesOf (b), expected);
        EXPECT_EQ (a.getPresetManager().writeProblem, "");
        EXPECT_EQ (b.getPresetManager().writeProblem.contains ("is not a plain file"), c.refused) << b.getPresetManager().writeProblem;
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, SettingsFilesOfOneNameInTwoFoldersAreTwoStores)
{
    // Two user folders (two users' trees, a moved home folder) hold settings files of the same
    // name. The writer stores the changes waiting for one store together: changes of the two files
    // waiting at once go each into its own file, and each instance shows its own file's stars.
    // The writer's first write is held at its first try until the others wait behind it.
    KestrunProcessor here, alsoHere;
    ScopedDataFolders elsewhere;
    KestrunProcessor there;
    const auto otherFile = getSettingsFile();
    ASSERT_EQ (otherFile.getFileName(), settingsFile.getFileName());
    ASSERT_NE (otherFile, settingsFile);
    FavouritesWriter::get().waitUntilIdle();

    const auto click = [] (KestrunProcessor& instance, const juce::String& name)
    {
        auto& manager = instance.getPresetManager();
        auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [&name] (const Preset* p) { return p->name == name; });
        preset->setFavourite (true);
        manager.storeFavourites();
    };
    {
        const test::RecordedFileSystemCalls calls;
        test::HeldLockTries held;
        click (here, "BRASS");
        ASSERT_TRUE (waitUntil ([&] { return ! lockCallsFor ("flock", settingsFile.getParentDirectory()).empty(); }));
        click (there, "ACID LINE");
        click (alsoHere, "METAL BELL");
    }
    for (auto* instance : { &here, &alsoHere, &there })
        instance->getPresetManager().finishFavouriteWrites();
    FavouritesWriter::get().waitUntilIdle();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    const std::set<std::string> ours { "ESSENTIALS/BRASS", "EXPRESSIVE/METAL BELL" }, theirs { "ESSENTIALS/ACID LINE" };
    EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), ours);
    EXPECT_EQ (linesOf (SettingsFile (otherFile).getValue ("favourites")), theirs);
    EXPECT_EQ (starredLinesOf (here), ours);
    EXPECT_EQ (starredLinesOf (alsoHere), ours);
    EXPECT_EQ (starredLinesOf (there), theirs);
}

TEST_F (UserSettings, AWriteRefusedAsBusyShowsEveryInstanceWhatTheFileHolds)
{
    // Another program added a star to the settings file, and then keeps its folder locked past the
    // writer's patience: the write of a star clicked in one instance is refused, and both that
    // instance and the other instance of the process show what the file holds, the other
    // program's star among it.
    write (settingsFile, "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n");
    KestrunProcessor clicking, other;
    ASSERT_TRUE (SettingsFile (settingsFile).setValue ("favourites", "ALL/DEFAULT\nEXPRESSIVE/METAL BELL\n"));
    const std::set<std::string> held { "ALL/DEFAULT", "EXPRESSIVE/METAL BELL" };
    {
        const WriterPatience patience (std::chrono::milliseconds (100));
        HeldLock lock (settingsFile.getParentDirectory());
        toggle (clicking, "BRASS");
        EXPECT_TRUE (clicking.getPresetManager().writeProblem.contains ("is busy")) << clicking.getPresetManager().writeProblem;
    }
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    EXPECT_EQ (starredLinesOf (clicking), held);
    EXPECT_EQ (starredLinesOf (other), held);
}

TEST_F (UserSettings, ADeletedFavouritesLineThatCouldNotBeTakenOutGoesToTheWriterWithTheInstance)
{
    // A favourite user preset is deleted while something that is no file stands in the settings
    // file's place: its line stays to be taken out by a later write. Then the instance goes while
    // another program holds the settings folder's lock: the writer takes the line out once the
    // lock goes, or, when the process ends first, names it on standard error.
    const std::string starred = "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;USER/MY PAD&#10;\"/>\n</PROPERTIES>\n";
    const auto settingsFolder = settingsFile.getParentDirectory();
    const auto aside = settingsFolder.getChildFile ("aside.settings");
    const auto errorLog = folders.root.getChildFile ("stderr.txt");
    struct Case
    {
        const char* name;
        bool processEnds;
    };
    const std::vector<Case> cases {
        { "the instance goes, then the lock", false },
        { "the process ends while the lock is held", true },
    };
    const auto previousHandler = ::signal (SIGPIPE, SIG_IGN);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFolder.deleteRecursively();
        write (settingsFile, starred);
        {
            KestrunProcessor saving;
            ASSERT_TRUE (saving.getPresetManager().saveUserPreset ("My Pad", {}));
        }
        const auto block = [&]
        {
            ASSERT_TRUE (settingsFile.moveFileTo (aside));
            ASSERT_TRUE (settingsFile.createDirectory());
        };
        const auto unblock = [&]
        {
            ASSERT_TRUE (settingsFile.deleteRecursively());
            ASSERT_TRUE (aside.moveFileTo (settingsFile));
        };

        std::unique_ptr<LockOfAnotherProcess> lock;
        if (c.processEnds)
        {
            Process helper ({ KESTRUN_FAVOURITES_PROCESS }, errorLog);
            ASSERT_TRUE (helper.started());
            ASSERT_EQ (helper.receive(), "ready");
            block();
            helper.send ("delete MY PAD");
            const auto answer = helper.receive();
            EXPECT_NE (answer.find ("is not a plain file"), std::string::npos) << answer;
            unblock();
            lock = std::make_unique<LockOfAnotherProcess> (settingsFolder);
            helper.end();
            const auto told = errorLog.loadFileAsString();
            EXPECT_TRUE (told.contains ("Kestrun: the favourites could not be saved (-USER/MY PAD): ")) << told;
            EXPECT_FALSE (told.contains ("Leaked objects")) << told;
        }
        else
        {
            auto instance = std::make_unique<KestrunProcessor>();
            auto& manager = instance->getPresetManager();
            auto* preset = *std::find_if (manager.presets.begin(), manager.presets.end(), [] (const Preset* p) { return p->name == "MY PAD"; });
            ASSERT_TRUE (preset->favourite);
            block();
            ASSERT_TRUE (manager.deleteUserPreset (preset));
            manager.finishFavouriteWrites();
            EXPECT_TRUE (manager.writeProblem.contains ("is not a plain file")) << manager.writeProblem;
            unblock();
            lock = std::make_unique<LockOfAnotherProcess> (settingsFolder);
            instance.reset();
        }
        const auto whileLocked = bytesOf (settingsFile);
        lock.reset();
        FavouritesWriter::get().waitUntilIdle();

        EXPECT_EQ (whileLocked, starred);
        const auto kept = c.processEnds ? std::set<std::string> { "ALL/DEFAULT", "USER/MY PAD" } : std::set<std::string> { "ALL/DEFAULT" };
        EXPECT_EQ (linesOf (SettingsFile (settingsFile).getValue ("favourites")), kept);
    }
    ::signal (SIGPIPE, previousHandler);
}

TEST_F (UserSettings, AFileOfTheLargestSizeTheReaderTakesIsRead)
{
    const std::string start = "<PROPERTIES><VALUE name=\"favourites\" val=\"USER/PAD&#10;\"/><!-- ";
    const std::string end = " --></PROPERTIES>";
    for (const auto size : { maximumDocumentBytes, maximumDocumentBytes + 1 })
    {
        SCOPED_TRACE (size);
        write (settingsFile, start + std::string (size - start.size() - end.size(), 'x') + end);
        ASSERT_EQ (settingsFile.getSize(), static_cast<juce::int64> (size));
        const SettingsFile settings (settingsFile);
        const bool takes = size <= maximumDocumentBytes;
        EXPECT_EQ (settings.isUnreadable(), ! takes);
        EXPECT_EQ (settings.getValue ("favourites"), takes ? "USER/PAD\n" : "");
    }
}

TEST_F (UserSettings, AValueKeepsTheQuotesItStandsBetweenAndEscapesThem)
{
    // Hand-edited files may quote with apostrophes; a preset may be called DON'T STOP.
    const juce::String value = "USER/DON'T STOP\nUSER/THE \"BIG\" ONE\n";
    struct Case
    {
        const char* name;
        std::string before, after;
    };
    const std::vector<Case> cases {
        { "between quotation marks", "<PROPERTIES><VALUE name=\"favourites\" val=\"\"/></PROPERTIES>",
          "<PROPERTIES><VALUE name=\"favourites\" val=\"USER/DON'T STOP&#10;USER/THE &quot;BIG&quot; ONE&#10;\"/></PROPERTIES>" },
        { "between apostrophes", "<PROPERTIES><VALUE name='favourites' val=''/></PROPERTIES>",
          "<PROPERTIES><VALUE name='favourites' val='USER/DON&apos;T STOP&#10;USER/THE &quot;BIG&quot; ONE&#10;'/></PROPERTIES>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (settingsFile, c.before);
        const auto result = SettingsFile (settingsFile).setValue ("favourites", value);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (bytesOf (settingsFile), c.after);
        const SettingsFile again (settingsFile);
        EXPECT_FALSE (again.isUnreadable());
        EXPECT_EQ (again.getValue ("favourites"), value);
    }
}

TEST_F (UserSettings, AfterEveryStoredChangeTheInstanceShowsWhatTheFileHolds)
{
    const auto start = std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n";
    struct Case
    {
        const char* name;
        /** What another program does to the file after the instance read it. */
        std::function<void()> meanwhile;
        const char* toggled;
        std::set<juce::String> shown;
        bool written;
        /** Whether the file, which could not be read, was kept beside (and the user told so). */
        bool keptBeside = false;
    };
    const auto otherProcessStars = [this] (const juce::String& lines)
    { return [this, lines] { ASSERT_TRUE (SettingsFile (settingsFile).changeValue ("favourites", [&] (const juce::String& text) { return text + lines; })); }; };
    const std::vector<Case> cases {
        { "another process starred the same preset and one more", otherProcessStars ("ESSENTIALS/BRASS\nEXPRESSIVE/METAL BELL\n"), "BRASS",
          { "DEFAULT", "BRASS", "METAL BELL" }, false },
        { "another process took a star away",
          [this] { ASSERT_TRUE (SettingsFile (settingsFile).setValue ("favourites", "")); }, "BRASS", { "BRASS" }, true },
        // An in-place rewrite truncates first: the empty file is kept beside, and the new one
        // holds the one star.
        { "another program emptied the file", [this] { write (settingsFile, ""); }, "BRASS", { "BRASS" }, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.getParentDirectory().deleteRecursively();
        write (settingsFile, start);
        KestrunProcessor instance;
        ASSERT_EQ (favouritesOf (instance), std::vector<juce::String> { "DEFAULT" });
        c.meanwhile();
        struct stat before {}, after {};
        ASSERT_EQ (::stat (settingsFile.getFullPathName().toRawUTF8(), &before), 0);
        toggle (instance, c.toggled);
        ASSERT_EQ (::stat (settingsFile.getFullPathName().toRawUTF8(), &after), 0);

        EXPECT_EQ (instance.getPresetManager().writeProblem, "");
        EXPECT_EQ (instance.getPresetManager().writeNotice,
                   c.keptBeside ? "\"" + settingsFile.getFullPathName() + "\" could not be read; kept as \"" + settingsFile.getFullPathName()
                                      + ".unreadable\" and written anew"
                                : juce::String());
        EXPECT_EQ (after.st_ino != before.st_ino, c.written);
        const auto shown = favouritesOf (instance);
        EXPECT_EQ (std::set<juce::String> (shown.begin(), shown.end()), c.shown);
        // And a new instance shows the same.
        KestrunProcessor another;
        const auto shownByAnother = favouritesOf (another);
        EXPECT_EQ (std::set<juce::String> (shownByAnother.begin(), shownByAnother.end()), c.shown);
        // What was told is told once: the next change finds a file it can read.
        toggle (instance, c.toggled);
        EXPECT_EQ (instance.getPresetManager().writeNotice, "");
    }
}

TEST_F (UserSettings, AChangeTheReaderWouldRefuseAfterwardsIsNotWritten)
{
    // Almost as large as the reader takes: one more line would make every value unreadable.
    const std::string start = "<PROPERTIES><VALUE name=\"favourites\" val=\"\"/><VALUE name=\"padding\" val=\"";
    const std::string end = "\"/></PROPERTIES>";
    const auto before = start + std::string (maximumDocumentBytes - start.size() - end.size() - 10, 'x') + end;
    write (settingsFile, before);
    SettingsFile settings (settingsFile);
    ASSERT_FALSE (settings.isUnreadable());
    const auto refused = settings.setValue ("favourites", "ESSENTIALS/BRASS\n");
    EXPECT_TRUE (refused.getErrorMessage().contains ("would grow past")) << refused.getErrorMessage();
    EXPECT_TRUE (bytesOf (settingsFile) == before);
    EXPECT_TRUE (settings.setValue ("favourites", "")) << "no change, nothing to write";

    // A character XML cannot carry (a preset file named with a control character) would be
    // written as a reference the reader refuses.
    const std::string small = "<PROPERTIES><VALUE name=\"favourites\" val=\"USER/PAD&#10;\"/></PROPERTIES>";
    write (settingsFile, small);
    SettingsFile again (settingsFile);
    EXPECT_FALSE (again.setValue ("favourites", juce::String ("USER/PAD\nUSER/BEEP") + juce::String::charToString (7) + "\n"));
    EXPECT_TRUE (bytesOf (settingsFile) == small);
    EXPECT_EQ (again.getValue ("favourites"), "USER/PAD\n");
}
} // namespace
} // namespace kestrun
