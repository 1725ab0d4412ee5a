#include "ui/framework/FrameTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;

/** Runs the message thread's event loop until the condition holds or the time is up; returns the
    milliseconds it took, or -1 if the condition never held. */
int runEventLoopUntil (const std::function<bool()>& condition, int limitMilliseconds)
{
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds (limitMilliseconds);
    while (Clock::now() < end)
    {
        if (condition())
            return static_cast<int> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count());
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return condition() ? limitMilliseconds : -1;
}

void runEventLoopFor (int milliseconds)
{
    runEventLoopUntil ([] { return false; }, milliseconds);
}

/** A bare X server has no window manager, so the framework's requests about its atoms fail;
    Xlib's default handler would end the process over them. */
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

class PaintCounter final : public juce::Component
{
public:
    int paints = 0;

    PaintCounter()
    {
        juce::Desktop::getInstance().getDisplays(); // opens the X connection
        XSetErrorHandler (ignoreXError);
        setOpaque (true);
        setBounds (40, 40, 240, 120);
        addToDesktop (0);
        setVisible (true);
    }

    ~PaintCounter() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }
};

// How long the window's repaint timer waits between ticks while it rests.
constexpr int restingTickMs = 500;
} // namespace

// A window with nothing to paint lets its repaint timer rest; these pin down that it still paints
// and still serves its vertical-blank listeners as it did when the timer never rested.
TEST (RestingWindow, ARepaintAfterTheWindowRestedIsPaintedWithinAFrameOrTwo)
{
    PaintCounter window;
    ASSERT_NE (window.getPeer(), nullptr) << "no window on the virtual display";
    ASSERT_GE (runEventLoopUntil ([&] { return window.paints > 0; }, 5000), 0) << "the window was never painted";

    // Each round starts at another point of the resting timer's period.
    for (int round = 0; round < 3; ++round)
    {
        runEventLoopFor (restingTickMs * 2 + 100 + 150 * round); // long enough for the timer to rest
        const int before = window.paints;
        window.repaint (10, 10, 20, 20);
        const int took = runEventLoopUntil ([&] { return window.paints > before; }, 3000);
        ASSERT_GE (took, 0) << "a repaint after a rest was never painted (round " << round << ")";
        // A resting tick alone would take up to its whole interval; a woken timer paints at the
        // next frame. The bound leaves room for a slow sanitizer build on a busy machine.
        EXPECT_LT (took, 150) << "the repaint waited for the resting tick (round " << round << ")";
    }
}

TEST (RestingWindow, AVerticalBlankListenerAddedWhileTheWindowRestsIsCalledAtTheDisplayRate)
{
    PaintCounter window;
    ASSERT_NE (window.getPeer(), nullptr) << "no window on the virtual display";
    runEventLoopFor (restingTickMs * 2 + 200);

    int calls = 0;
    juce::VBlankAttachment attachment (&window, [&calls] { ++calls; });
    ASSERT_GE (runEventLoopUntil ([&] { return calls > 0; }, 3000), 0) << "the listener was never called";
    const int first = calls;
    runEventLoopFor (1000);
    // At the display's rate (or the 100 Hz the framework uses when it reports none), not twice a second.
    EXPECT_GE (calls - first, 20);
}
