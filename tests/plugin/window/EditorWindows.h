#pragma once

// Editors of hosted instances of the VST3 bundle, in real windows on a virtual display: whether
// each one still follows what its instance plays, seen on the screen.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun::test
{
/** Runs the host's message loop (its messages and every descriptor registered with it, the
    plug-in's among them) until the condition holds or the time is up. */
inline bool runHostLoopUntil (const std::function<bool()>& condition, int limitMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMilliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (condition())
            return true;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return condition();
}

inline void runHostLoopFor (int milliseconds)
{
    runHostLoopUntil ([] { return false; }, milliseconds);
}

/** A bare X server has no window manager, so requests about its atoms fail; Xlib's default
    handler would end the process over them. Both the host's and the plug-in's framework set
    their own handler when they open their connection, so this is set again after each window. */
inline int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

inline void ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}

/** What the screen shows in an area, read back from the X server as the image's raw bytes. */
inline std::vector<char> screenPixels (juce::Rectangle<int> area)
{
    std::vector<char> pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;
    if (XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                                   static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap))
    {
        pixels.assign (image->data, image->data + static_cast<size_t> (image->bytes_per_line) * static_cast<size_t> (image->height));
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return pixels;
}

/** The bundle to host: the one this tree builds, or another build's (KESTRUN_TEST_BUNDLE), to see
    how an earlier version behaves. */
inline juce::String bundleToHost()
{
    if (const char* other = std::getenv ("KESTRUN_TEST_BUNDLE"); other != nullptr && *other != '\0')
        return other;
    return KESTRUN_VST3_BUNDLE;
}

constexpr int hostBlockSize = 512;

/** Plays one block with middle C going down (or up), as the host's audio callback would. */
inline void playKey (juce::AudioPluginInstance& plugin, bool down)
{
    juce::AudioBuffer<float> audio (std::max (2, plugin.getTotalNumOutputChannels()), hostBlockSize);
    audio.clear();
    juce::MidiBuffer midi;
    midi.addEvent (down ? juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)) : juce::MidiMessage::noteOff (1, 60), 0);
    plugin.processBlock (audio, midi);
}

/** One step of a sequence: the editor of an instance (0 = A, 1 = B, ...) opens or closes. */
struct Move
{
    bool opens;
    int instance;
};

inline Move open (int instance)
{
    return { true, instance };
}

inline Move close (int instance)
{
    return { false, instance };
}

struct Sequence
{
    const char* name;
    std::vector<Move> moves;
};

inline std::string describe (const Move& move)
{
    return std::string (move.opens ? "open " : "close ") + static_cast<char> ('A' + move.instance);
}

/** An open editor: the instance it shows and where on the screen its window lies. */
struct ShownEditor
{
    std::string name;
    juce::AudioPluginInstance* plugin;
    juce::Rectangle<int> screenArea;
};

/** The names of the editors whose windows did not come to show a key held down on their instance.
    The limit only keeps a stuck editor from holding the test up (minutes): all editors share the
    host's one thread, and a window that just opened can take seconds to paint in a sanitizer build
    on a busy machine. */
inline std::vector<std::string> editorsThatDoNotFollow (const std::vector<ShownEditor>& editors)
{
    const auto shots = [&editors]
    {
        std::vector<std::vector<char>> pixels;
        for (const auto& editor : editors)
            pixels.push_back (screenPixels (editor.screenArea));
        return pixels;
    };

    // Whatever was still moving from an earlier step comes to rest first (or keeps moving, as a
    // live editor may).
    auto before = shots();
    for (int still = 0, waited = 0; still < 3 && waited < 10000; waited += 150)
    {
        runHostLoopFor (150);
        auto now = shots();
        still = now == before ? still + 1 : 0;
        before = std::move (now);
    }

    for (const auto& editor : editors)
        playKey (*editor.plugin, true);
    std::vector<size_t> waiting;
    for (size_t i = 0; i < editors.size(); ++i)
        waiting.push_back (i);
    runHostLoopUntil ([&]
                      {
                          std::erase_if (waiting, [&] (size_t i) { return screenPixels (editors[i].screenArea) != before[i]; });
                          return waiting.empty();
                      },
                      10 * 60 * 1000);

    for (const auto& editor : editors)
        playKey (*editor.plugin, false);
    std::vector<std::string> stuck;
    for (const auto i : waiting)
        stuck.push_back (editors[i].name);
    return stuck;
}
} // namespace kestrun::test
