#include "support/EventLoop.h"
#include "ui/framework/FrameTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
using kestrun::test::hangLimitMilliseconds;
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

/** A timer of the framework's that counts its ticks. The window's repaint timer runs on the same
    timer thread, which calls the timers that are due in the order they fell due: how the window's
    ticks fall among this one's tells the window's rate, however late a loaded machine runs them. */
struct ReferenceTimer final : juce::Timer
{
    int ticks = 0;
    void timerCallback() override { ++ticks; }
};
} // namespace

// A window with nothing to paint lets its repaint timer rest; these pin down that it still paints
// and still serves its vertical-blank listeners as it did when the timer never rested.
TEST (RestingWindow, ARepaintAfterTheWindowRestedIsPaintedWithinAFrameOrTwo)
{
    PaintCounter window;
    ASSERT_NE (window.getPeer(), nullptr) << "no window on the virtual display";
    ASSERT_GE (runEventLoopUntil ([&] { return window.paints > 0; }, hangLimitMilliseconds), 0) << "the window was never painted";

    // The resting timer's ticks follow the last paint; each round asks for the repaint a little
    // after one of them (at another point each round), so a repaint left for the next resting tick
    // would come after most of the interval. A woken timer is due a frame after the repaint: it
    // paints before a timer started with it and due after half the resting interval, however
    // late the timer thread runs them both.
    for (int round = 0; round < 3; ++round)
    {
        runEventLoopFor (restingTickMs * 2 + 40 + 20 * round); // long enough for the timer to rest
        const int before = window.paints;
        window.repaint (10, 10, 20, 20);
        ReferenceTimer reference;
        reference.startTimer (restingTickMs / 2);
        ASSERT_GE (runEventLoopUntil ([&] { return window.paints > before || reference.ticks > 0; }, hangLimitMilliseconds), 0)
            << "neither timer ticked (round " << round << ")";
        EXPECT_GT (window.paints, before) << "the repaint waited for the resting tick (round " << round << ")";
        ASSERT_GE (runEventLoopUntil ([&] { return window.paints > before; }, hangLimitMilliseconds), 0)
            << "a repaint after a rest was never painted (round " << round << ")";
    }
}

TEST (RestingWindow, AVerticalBlankListenerAddedWhileTheWindowRestsIsCalledAtTheDisplayRate)
{
    PaintCounter window;
    ASSERT_NE (window.getPeer(), nullptr) << "no window on the virtual display";
    runEventLoopFor (restingTickMs * 2 + 200);

    int calls = 0;
    juce::VBlankAttachment attachment (&window, [&calls] { ++calls; });
    ASSERT_GE (runEventLoopUntil ([&] { return calls > 0; }, hangLimitMilliseconds), 0) << "the listener was never called";
    // At the display's rate (or the 100 Hz the framework uses when it reports none), not twice a
    // second: against a timer of a tenth of the resting interval, the listener is called at least
    // as often (the window's timer is due whenever that one is, and more often), but at the
    // resting rate only once in ten of its ticks. A machine too loaded to run the timers even at
    // the resting rate runs both once a round and shows no difference, but fails nothing.
    const int first = calls;
    ReferenceTimer reference;
    reference.startTimer (restingTickMs / 10);
    constexpr int referenceTicks = 20;
    ASSERT_GE (runEventLoopUntil ([&] { return reference.ticks >= referenceTicks; }, hangLimitMilliseconds), 0) << "the timers stopped";
    EXPECT_GE (calls - first, referenceTicks / 2) << "only " << calls - first << " calls in " << referenceTicks << " ticks of a "
                                                  << restingTickMs / 10 << " ms timer: the listener is called at the resting rate";
}
