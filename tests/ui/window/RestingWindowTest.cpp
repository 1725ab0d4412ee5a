#include "support/EventLoop.h"
#include "ui/framework/FrameTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
using kestrun::test::runEventLoopFor;
using kestrun::test::runEventLoopUntil;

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
    ASSERT_GE (runEventLoopUntil ([&] { return window.paints > 0; }, 30000), 0) << "the window was never painted";

    // The resting timer's ticks follow the last paint; each round asks for the repaint a little
    // after one of them (at another point each round), so a repaint left for the next resting tick
    // would take most of the interval, however quiet the machine. A woken timer paints at the next
    // frame: the bound leaves a busy machine a third of a second for that.
    for (int round = 0; round < 3; ++round)
    {
        runEventLoopFor (restingTickMs * 2 + 40 + 20 * round); // long enough for the timer to rest
        const int before = window.paints;
        window.repaint (10, 10, 20, 20);
        const int took = runEventLoopUntil ([&] { return window.paints > before; }, 30000);
        ASSERT_GE (took, 0) << "a repaint after a rest was never painted (round " << round << ")";
        EXPECT_LT (took, restingTickMs - 150) << "the repaint waited for the resting tick (round " << round << ")";
    }
}

TEST (RestingWindow, AVerticalBlankListenerAddedWhileTheWindowRestsIsCalledAtTheDisplayRate)
{
    PaintCounter window;
    ASSERT_NE (window.getPeer(), nullptr) << "no window on the virtual display";
    runEventLoopFor (restingTickMs * 2 + 200);

    int calls = 0;
    juce::VBlankAttachment attachment (&window, [&calls] { ++calls; });
    ASSERT_GE (runEventLoopUntil ([&] { return calls > 0; }, 30000), 0) << "the listener was never called";
    // At the display's rate (or the 100 Hz the framework uses when it reports none), not twice a
    // second: the resting timer ticks at most 17 times in 8 s, so 20 calls within that cannot come
    // from it; at the display's rate they take a fifth of a second, and a busy machine 40 times as long.
    const int first = calls;
    constexpr int wanted = 20;
    EXPECT_GE (runEventLoopUntil ([&] { return calls - first >= wanted; }, restingTickMs * (wanted - 4)), 0)
        << "only " << calls - first << " calls in " << restingTickMs * (wanted - 4) << " ms: the listener is called at the resting rate";
}
