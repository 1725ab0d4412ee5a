// Several instances of the VST3 bundle in one host, each with its editor in a real window on a
// virtual display, hosted through the framework's own VST3 host, which hands every view the same
// run loop. Editors come and go in many orders; after every step each editor still open must keep
// following its instance: a held note shows on its keyboard, on the screen.

#include "plugin/HostedBundle.h"
#include "support/Watchdog.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
using Clock = std::chrono::steady_clock;

/** Runs the host's message loop (its messages and every descriptor registered with its run loop,
    the plug-in's among them) until the condition holds or the time is up. */
bool runHostLoopUntil (const std::function<bool()>& condition, int limitMilliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (limitMilliseconds);
    while (Clock::now() < end)
    {
        if (condition())
            return true;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return condition();
}

void runHostLoopFor (int milliseconds)
{
    runHostLoopUntil ([] { return false; }, milliseconds);
}

/** A bare X server has no window manager, so requests about its atoms fail; Xlib's default
    handler would end the process over them. Both the host's and the plug-in's framework set
    their own handler when they open their connection, so this is set again after each window. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

/** What the screen shows in an area, read back from the X server as one row of pixels after another. */
std::vector<unsigned long> screenPixels (juce::Rectangle<int> area)
{
    std::vector<unsigned long> pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;
    if (XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                                   static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap))
    {
        pixels.reserve (static_cast<size_t> (area.getWidth() * area.getHeight()));
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return pixels;
}

/** The bundle to host: the one this tree builds, or another build's (KESTRUN_TEST_BUNDLE), to see
    how an earlier version behaves. */
juce::String bundleToHost()
{
    if (const char* other = std::getenv ("KESTRUN_TEST_BUNDLE"); other != nullptr && *other != '\0')
        return other;
    return KESTRUN_VST3_BUNDLE;
}

constexpr int instanceCount = 3;
constexpr int blockSize = 512;

/** One instance of the bundle and, while it is open, its editor in a window of its own. */
struct HostedInstance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::Point<int> place;

    bool isOpen() const { return editor != nullptr; }

    void open()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::DocumentWindow> (plugin->getName(), juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (place.x, place.y);
        window->setVisible (true);
        // Small enough for every editor to have a place on the screen of its own, so that what a
        // window shows never comes from another one. Resized once shown: only an attached view
        // runs on the host's thread.
        editor->setSize (editor->getWidth() / 2, editor->getHeight() / 2);
        XSetErrorHandler (ignoreXError);
    }

    void close()
    {
        window->clearContentComponent();
        window.reset();
        editor.reset();
        XSetErrorHandler (ignoreXError);
    }

    /** Plays one block with a key going down (or up), as the host's audio callback would. */
    void key (bool down)
    {
        juce::AudioBuffer<float> audio (std::max (2, plugin->getTotalNumOutputChannels()), blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        midi.addEvent (down ? juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)) : juce::MidiMessage::noteOff (1, 60), 0);
        plugin->processBlock (audio, midi);
    }
};

enum class Step
{
    open,
    close
};

struct Move
{
    Step step;
    int instance; // 0 = A, 1 = B, 2 = C
};

struct Sequence
{
    const char* name;
    std::vector<Move> moves;
};

std::string describe (const Move& move)
{
    return std::string (move.step == Step::open ? "open " : "close ") + static_cast<char> ('A' + move.instance);
}

class SeveralEditors : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::Desktop::getInstance().getDisplays(); // opens the host's X connection
        XSetErrorHandler (ignoreXError);
        instances = new std::array<HostedInstance, instanceCount>();
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& instance = (*instances)[static_cast<size_t> (i)];
            juce::String error;
            instance.plugin = test::loadBundle (error, bundleToHost());
            ASSERT_NE (instance.plugin, nullptr) << error;
            instance.plugin->prepareToPlay (48000.0, blockSize);
            instance.place = { 20 + 940 * (i % 2), 20 + 360 * (i / 2) };
        }
    }

    static void TearDownTestSuite()
    {
        for (auto& instance : *instances)
        {
            if (instance.isOpen())
                instance.close();
            if (instance.plugin != nullptr)
                instance.plugin->releaseResources();
        }
        delete instances;
        instances = nullptr;
        XSetErrorHandler (ignoreXError);
    }

    /** The editors open now whose windows did not show a key held down on their instance. */
    static std::vector<int> editorsThatDoNotFollow()
    {
        std::vector<int> open;
        for (int i = 0; i < instanceCount; ++i)
            if ((*instances)[static_cast<size_t> (i)].isOpen())
                open.push_back (i);

        // Whatever was still moving from an earlier step settles first.
        runHostLoopFor (400);
        std::map<int, std::vector<unsigned long>> before;
        for (const int i : open)
            before[i] = screenPixels ((*instances)[static_cast<size_t> (i)].editor->getScreenBounds());
        for (const int i : open)
            (*instances)[static_cast<size_t> (i)].key (true);

        std::vector<int> waiting = open;
        runHostLoopUntil ([&]
                          {
                              std::erase_if (waiting, [&] (int i)
                                             { return screenPixels ((*instances)[static_cast<size_t> (i)].editor->getScreenBounds()) != before[i]; });
                              return waiting.empty();
                          },
                          5000);

        for (const int i : open)
            (*instances)[static_cast<size_t> (i)].key (false);
        return waiting;
    }

    static std::array<HostedInstance, instanceCount>* instances;
};

std::array<HostedInstance, instanceCount>* SeveralEditors::instances = nullptr;

TEST_F (SeveralEditors, EveryOpenEditorKeepsFollowingItsInstanceWhileOthersComeAndGo)
{
    ASSERT_NE (instances, nullptr);
    const auto open = [] (int i) { return Move { Step::open, i }; };
    const auto close = [] (int i) { return Move { Step::close, i }; };
    constexpr int a = 0, b = 1, c = 2;
    const Sequence sequences[] = {
        { "one editor, opened and closed twice", { open (a), close (a), open (a), close (a) } },
        { "the later editor closes first", { open (a), open (b), close (b), close (a) } },
        { "the earlier editor closes first", { open (a), open (b), close (a), close (b) } },
        { "an editor reopened beside one that stayed", { open (a), open (b), close (a), open (a), close (b), open (b), close (a), close (b) } },
        { "three editors closing from the middle", { open (a), open (b), open (c), close (b), close (a), open (b), close (c), close (b) } },
        { "editors of different instances one after another", { open (a), close (a), open (b), close (b), open (c), close (c) } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        std::string done;
        for (const auto& move : sequence.moves)
        {
            auto& instance = (*instances)[static_cast<size_t> (move.instance)];
            done += (done.empty() ? "" : ", ") + describe (move);
            SCOPED_TRACE ("after " + done);
            {
                const test::Watchdog watchdog (sequence.name + (": " + describe (move)));
                if (move.step == Step::open)
                    instance.open();
                else
                    instance.close();
            }
            ASSERT_FALSE (HasFatalFailure());

            for (const int stuck : editorsThatDoNotFollow())
                ADD_FAILURE() << "the editor of " << static_cast<char> ('A' + stuck) << " no longer shows what its instance plays";
        }
    }
}
} // namespace
} // namespace kestrun
