// The editor as a host embeds it (its view attached into the host's own top-level window), used
// with a real mouse and keyboard (the X server's test extension): a click in a text field gives
// that field the keys typed next, also where the window manager focuses the host's window on every
// click before it passes the click on; and the keys the editor does not use (the space bar once
// its text fields are left) still reach the host's window, where its shortcuts live.

#include "plugin/window/HostedViews.h"
#include "support/Watchdog.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrun
{
namespace
{
using namespace test;

/** Where the editor's controls lie, in a view of the editor's own size (1400 x 590). */
struct EditorPlaces
{
    juce::Rectangle<int> view;

    juce::Point<int> at (int x, int y) const
    {
        return { view.getX() + x * view.getWidth() / 1400, view.getY() + y * view.getHeight() / 590 };
    }
    juce::Rectangle<int> area (int x, int y, int w, int h) const
    {
        return juce::Rectangle<int>::leftTopRightBottom (at (x, y).x, at (x, y).y, at (x + w, y + h).x, at (x + w, y + h).y);
    }

    juce::Point<int> presetName() const { return at (698, 29); } // opens the browser
    juce::Point<int> searchBox() const { return at (790, 84); }
    juce::Point<int> saveAs() const { return at (790, 483); }
    juce::Point<int> done() const { return at (1279, 483); }
    juce::Rectangle<int> presetList() const { return area (600, 100, 440, 280); }
    juce::Rectangle<int> saveAsDialog() const { return area (350, 180, 700, 200); }
};

/** A user at the X server: the mouse and the keyboard of its test extension, and, where the host
    has a window manager like openbox, that manager's focusing of the host's window on each click. */
class User
{
public:
    User() : display (XOpenDisplay (nullptr)) {}
    ~User()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    User (const User&) = delete;
    User& operator= (const User&) = delete;

    bool canAct() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }

    void click (juce::Point<int> where, ::Window managerFocuses)
    {
        if (managerFocuses != 0)
            XSetInputFocus (display, managerFocuses, RevertToPointerRoot, CurrentTime);
        XTestFakeMotionEvent (display, -1, where.x, where.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }

    void press (KeySym key)
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XSync (display, False);
    }

    void type (const std::string& lowerCaseText)
    {
        for (const char c : lowerCaseText)
            press (c == ' ' ? XK_space : static_cast<KeySym> (c));
    }

    /** Whether the keys go to a window inside the host's window (the plug-in's), not to the host's. */
    bool keyboardIsInside (::Window host)
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        if (focus == host || focus == None || focus == PointerRoot)
            return false;
        for (::Window window = focus;;)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (parent == host)
                return true;
            if (parent == root || parent == 0)
                return false;
            window = parent;
        }
    }

private:
    Display* display;
};

/** The user presets of the instances made while it lives go to a folder of their own. */
class ScopedUserFolder
{
public:
    ScopedUserFolder()
        : root (juce::File::createTempFile ("kestrun-keyboard-test")),
          old (juce::SystemStats::getEnvironmentVariable ("KESTRUN_USER_DIR", {}))
    {
        root.createDirectory();
        ::setenv ("KESTRUN_USER_DIR", root.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedUserFolder()
    {
        if (old.isEmpty())
            ::unsetenv ("KESTRUN_USER_DIR");
        else
            ::setenv ("KESTRUN_USER_DIR", old.toRawUTF8(), 1);
        root.deleteRecursively();
    }
    ScopedUserFolder (const ScopedUserFolder&) = delete;
    ScopedUserFolder& operator= (const ScopedUserFolder&) = delete;

    juce::File preset (const juce::String& name) const { return root.getChildFile ("TARVEN/TARVEN Kestrun/Presets").getChildFile (name + ".ksprs"); }

    const juce::File root;

private:
    const juce::String old;
};

// Every wait below ends as soon as what it waits for is seen; the limit only keeps a step that
// never comes from holding the run up (a sanitizer build paints slowly on a busy machine).
constexpr int patience = 2 * 60 * 1000;

/** Waits until the area shows the same thing three looks in a row (whatever moved has come to
    rest), and returns what it shows. */
std::vector<char> settled (juce::Rectangle<int> area)
{
    auto before = screenPixels (area);
    for (int still = 0, waited = 0; still < 3 && waited < patience; waited += 150)
    {
        runHostLoopFor (150);
        auto now = screenPixels (area);
        still = now == before ? still + 1 : 0;
        before = std::move (now);
    }
    return before;
}

bool changesFrom (juce::Rectangle<int> area, const std::vector<char>& before)
{
    return runHostLoopUntil ([&] { return screenPixels (area) != before; }, patience);
}

struct HostCase
{
    const char* name;
    const char* testName;
    bool managerFocusesHostOnClick;
};

const HostCase hostCases[] = {
    { "a host without a window manager", "NoWindowManager", false },
    { "a window manager that focuses the host's window on every click", "WindowManagerFocusesHostOnClick", true },
};

class KeyboardInAHost : public ::testing::TestWithParam<HostCase>
{
protected:
    void SetUp() override
    {
        juce::Desktop::getInstance().getDisplays(); // opens the host's X connection
        ignoreXErrors();
        if (! user.canAct())
            GTEST_SKIP() << "the X server has no test extension to act as a user with";
        ASSERT_NE (module.factory, nullptr) << module.error;
        instance.place = { 20, 20 };
        const auto error = instance.create (*module.factory);
        ASSERT_TRUE (error.empty()) << error;
    }

    void TearDown() override
    {
        instance.destroy();
        ignoreXErrors();
    }

    size_t spacesAtHost() const
    {
        return static_cast<size_t> (std::count (instance.window->keysReceived.begin(), instance.window->keysReceived.end(), HostKey (HostKey::spaceKey)));
    }

    ScopedUserFolder userFolder; // before the instance, which finds its folders when made
    User user;
    BundleModule module;
    HostRunLoop runLoop; // outlives the view, which TearDown closes
    Instance instance;
};

TEST_P (KeyboardInAHost, TextFieldsGetTheKeysTypedIntoThemAndTheHostGetsTheRest)
{
    const auto& c = GetParam();
    const Watchdog watchdog (c.name, std::chrono::seconds (30 * 60));
    instance.open (&runLoop, true);
    ASSERT_FALSE (HasFatalFailure());
    const auto host = static_cast<::Window> (reinterpret_cast<uintptr_t> (instance.window->getPeer()->getNativeHandle()));
    const ::Window manager = c.managerFocusesHostOnClick ? host : 0;
    const EditorPlaces places { instance.window->getScreenBounds() };
    const std::string presetName = "typed name";

    auto list = settled (places.presetList());
    user.click (places.presetName(), manager);
    ASSERT_TRUE (changesFrom (places.presetList(), list)) << "the browser did not open";
    list = settled (places.presetList());

    user.click (places.searchBox(), manager);
    ASSERT_TRUE (runHostLoopUntil ([&] { return user.keyboardIsInside (host); }, patience)) << "a click in the search box left the keyboard with the host";
    user.type ("bass");
    ASSERT_TRUE (changesFrom (places.presetList(), list)) << "what was typed into the search box did not filter the list";

    const auto dialog = settled (places.saveAsDialog());
    user.click (places.saveAs(), manager);
    // The dialog's name field has the focus once the dialog shows.
    ASSERT_TRUE (changesFrom (places.saveAsDialog(), dialog)) << "SAVE AS did not open its dialog";
    user.type (presetName);
    user.press (XK_Return);
    ASSERT_TRUE (runHostLoopUntil ([&] { return userFolder.preset (presetName).existsAsFile(); }, patience))
        << "the name typed into SAVE AS did not arrive: no preset " << presetName;

    // The dialog closed: no text field has the keys, and the editor does not use the space bar.
    const auto spaces = spacesAtHost();
    user.press (XK_space);
    ASSERT_TRUE (runHostLoopUntil ([&] { return spacesAtHost() > spaces; }, patience)) << "the space bar did not reach the host after SAVE AS";

    list = screenPixels (places.presetList());
    user.click (places.done(), manager);
    ASSERT_TRUE (changesFrom (places.presetList(), list)) << "DONE did not close the browser";
    user.press (XK_space);
    ASSERT_TRUE (runHostLoopUntil ([&] { return spacesAtHost() > spaces + 1; }, patience)) << "the space bar did not reach the host after DONE";
}

INSTANTIATE_TEST_SUITE_P (Hosts, KeyboardInAHost, ::testing::ValuesIn (hostCases),
                          [] (const ::testing::TestParamInfo<HostCase>& row) { return std::string (row.param.testName); });
} // namespace
} // namespace kestrun
