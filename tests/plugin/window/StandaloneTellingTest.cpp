// The built standalone application as a user starts it, on this test's virtual display and with a
// home folder of the test's own: what it tells of its settings file when its window is closed, on
// the terminal and in a message box it waits on before it quits.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrun::test
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/**
    What the bare virtual display lacks of a window manager, for one
    application: finding its windows and asking one to close, as a title
    bar's close button does. The connection is opened before the application
    starts and kept until it has ended: the framework only looks up the atoms
    of the window manager's protocol, which exist once a client made them,
    and for as long as the server is not reset by its last client leaving.
*/
class WindowManager
{
public:
    WindowManager()
        : display (XOpenDisplay (nullptr))
    {
        // A window that went away between listing and asking is no error here.
        previousHandler = XSetErrorHandler (ignoreXError);
        if (display == nullptr)
            return;
        protocols = XInternAtom (display, "WM_PROTOCOLS", False);
        deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
        processId = XInternAtom (display, "_NET_WM_PID", False);
        nothing = XInternAtom (display, "KESTRUN_TEST_NOTHING", False);
    }

    ~WindowManager()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        XSetErrorHandler (previousHandler);
    }

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** The shown top-level windows of a process, as it marks them. */
    std::vector<::Window> windowsOf (pid_t pid) const
    {
        std::vector<::Window> found;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && processOf (children[i]) == pid)
                found.push_back (children[i]);
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    /** What a window manager sends when the user closes a window. */
    void askToClose (::Window window) const { sendClientMessage (window, protocols, static_cast<long> (deleteWindow)); }

    /**
        A message the framework ignores. It reads its connection only when the
        socket has something new: an event that came while it was waiting for
        the reply to a request of its own waits in its queue until the next
        event comes. A window manager sends plenty (focus, configuration); on
        the bare display this stands in for them.
    */
    void nudge (::Window window) const { sendClientMessage (window, nothing, 0); }

    void sendClientMessage (::Window window, Atom type, long first) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

private:
    pid_t processOf (::Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty (display, window, processId, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
            && data != nullptr && format == 32 && items == 1)
            pid = static_cast<pid_t> (*reinterpret_cast<const unsigned long*> (data));
        if (data != nullptr)
            XFree (data);
        return pid;
    }

    Display* display;
    XErrorHandler previousHandler = nullptr;
    Atom protocols = 0, deleteWindow = 0, processId = 0, nothing = 0;
};

/** The standalone application, started with a home folder of its own, its standard error kept in a file. */
class Standalone
{
public:
    Standalone (const juce::File& home, const juce::File& errorLog)
    {
        // The environment of the test (its display, the sanitizers' options), with the home folder
        // and the instrument's user folder in the test's.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
        {
            const std::string entry (*variable);
            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("KESTRUN_USER_DIR=", 0) != 0)
                environment.push_back (entry);
        }
        environment.push_back ("HOME=" + home.getFullPathName().toStdString());
        environment.push_back ("KESTRUN_USER_DIR=" + home.getChildFile ("kestrun-user").getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back (entry.data());
        envp.push_back (nullptr);

        std::string program = KESTRUN_STANDALONE_APP;
        char* argv[] = { program.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorLog.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    /** A process left running by a failed test is ended with it. */
    ~Standalone()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    Standalone (const Standalone&) = delete;
    Standalone& operator= (const Standalone&) = delete;

    pid_t getPid() const noexcept { return pid; }

    bool isRunning()
    {
        if (pid <= 0 || status.has_value())
            return false;
        int waited = 0;
        if (::waitpid (pid, &waited, WNOHANG) != pid)
            return true;
        status = waited;
        return false;
    }

    /** How the process ended ("exit 0", "signal 6"), or "running". */
    std::string ending()
    {
        if (isRunning() || ! status.has_value())
            return "running";
        if (WIFEXITED (*status))
            return "exit " + std::to_string (WEXITSTATUS (*status));
        return "signal " + std::to_string (WTERMSIG (*status));
    }

private:
    pid_t pid = -1;
    std::optional<int> status;
};

/** Polls until the condition holds; the limit only keeps a stuck application from holding the test up. */
bool waitUntil (const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return condition();
}

/** How often a line holding the text appears. */
int linesHolding (const juce::String& log, const juce::String& text)
{
    int count = 0;
    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.contains (text))
            ++count;
    return count;
}

/** What a run of the application that the user ended by closing its window showed. */
struct Quitting
{
    bool boxShown = false; // a second window, while the application waited to quit
    std::string ending;
    juce::String errorOutput;
};

class StandaloneTelling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (config.createDirectory());
        ASSERT_TRUE (windows.isOpen()) << "no display";
        ASSERT_TRUE (juce::File (KESTRUN_STANDALONE_APP).existsAsFile()) << KESTRUN_STANDALONE_APP;
    }

    void TearDown() override { home.deleteRecursively(); }

    /** Starts the application, closes its window once it shows, closes the message box that comes up, if one does, and waits for it to end. */
    Quitting runAndClose()
    {
        Quitting run;
        const auto errorLog = home.getChildFile ("stderr.txt");
        {
            Standalone app (home, errorLog);
            EXPECT_GT (app.getPid(), 0);
            // The instrument builds its tables before the window shows: seconds under the sanitizers.
            std::vector<::Window> shown;
            const auto opened = waitUntil ([&]
                                           {
                                               shown = windows.windowsOf (app.getPid());
                                               return ! shown.empty() || ! app.isRunning();
                                           },
                                           std::chrono::minutes (10));
            if (opened && shown.size() == 1)
            {
                const auto main = shown[0];
                windows.askToClose (main);
                std::vector<::Window> box;
                waitUntil ([&]
                           {
                               box.clear();
                               for (auto window : windows.windowsOf (app.getPid()))
                                   if (window != main)
                                       box.push_back (window);
                               windows.nudge (main);
                               return ! box.empty() || ! app.isRunning();
                           },
                           std::chrono::minutes (10));
                run.boxShown = ! box.empty() && app.isRunning();
                for (auto window : box)
                    windows.askToClose (window);
            }
            else
            {
                ADD_FAILURE() << "the application showed " << shown.size() << " windows before it was asked to close";
            }
            waitUntil ([&]
                       {
                           for (auto window : windows.windowsOf (app.getPid()))
                               windows.nudge (window);
                           return ! app.isRunning();
                       },
                       std::chrono::minutes (10));
            run.ending = app.ending();
        }
        run.errorOutput = errorLog.loadFileAsString();
        return run;
    }

    const juce::File home = juce::File::createTempFile ("kestrun-standalone-home");
    const juce::File config = home.getChildFile (".config");
    /** Where the application keeps its settings. */
    const juce::File settings = config.getChildFile ("TARVEN Kestrun.settings");
    const juce::File setAside = config.getChildFile ("TARVEN Kestrun.settings.unreadable");
    WindowManager windows;
};

/** The settings file as the application leaves it, read as the framework reads its own. */
juce::String storedValue (const juce::File& file, const juce::String& key)
{
    juce::PropertiesFile::Options options;
    return juce::PropertiesFile (file, options).getValue (key);
}

TEST_F (StandaloneTelling, ClosingTheWindowTellsWhatStoringTheSettingsMetOnceOnTheTerminalAndInABoxBeforeQuitting)
{
    // Edited by hand: an entity a browser knows and the settings reader refuses.
    const juce::String edited = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"100&nbsp;\"/>\n</PROPERTIES>\n";
    const auto failure = "TARVEN Kestrun: \"" + settings.getFullPathName() + "\" is not a plain file";
    const auto notice = "TARVEN Kestrun: \"" + settings.getFullPathName() + "\" could not be read; kept as \"" + setAside.getFullPathName()
                        + "\" and written anew";

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        juce::String told; // the line on the terminal; empty when nothing is told
        std::function<void()> checkFiles;
    };
    const std::vector<Case> cases {
        { "the first start: a new file is written", [] {}, {}, [&]
          {
              EXPECT_TRUE (storedValue (settings, "filterState").isNotEmpty());
              EXPECT_FALSE (setAside.exists());
          } },
        { "something that is no file where the settings are: every write fails",
          [&] { ASSERT_TRUE (settings.createDirectory()); }, failure, [&]
          {
              EXPECT_TRUE (settings.isDirectory());
              EXPECT_FALSE (setAside.exists());
          } },
        { "a file the reader refuses: kept beside, and a new one written",
          [&] { ASSERT_TRUE (settings.replaceWithText (edited, false, false, "\n")); }, notice, [&]
          {
              EXPECT_EQ (setAside.loadFileAsString(), edited);
              EXPECT_FALSE (settings.loadFileAsString().contains ("&nbsp;"));
              EXPECT_TRUE (storedValue (settings, "filterState").isNotEmpty());
              EXPECT_TRUE (storedValue (settings, "windowX").isNotEmpty());
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (config.deleteRecursively());
        ASSERT_TRUE (config.createDirectory());
        c.prepare();

        const auto run = runAndClose();
        SCOPED_TRACE ("standard error of the application:\n" + run.errorOutput.toStdString());
        EXPECT_EQ (run.ending, "exit 0");
        EXPECT_FALSE (run.errorOutput.contains ("JUCE Assertion failure"));
        EXPECT_FALSE (run.errorOutput.contains ("Leaked objects detected"));
        // Told once though every later write at quit fails, or meets the file, again.
        EXPECT_EQ (linesHolding (run.errorOutput, "TARVEN Kestrun: "), c.told.isEmpty() ? 0 : 1);
        if (c.told.isNotEmpty())
        {
            EXPECT_EQ (linesHolding (run.errorOutput, c.told), 1);
        }
        // What storing met is shown before the application quits; with nothing to tell it quits at once.
        EXPECT_EQ (run.boxShown, c.told.isNotEmpty());
        c.checkFiles();
    }
}
} // namespace
} // namespace kestrun::test
