#include "support/EventLoop.h"
#include "ui/framework/FrameTimer.h"

#include <gtest/gtest.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using kestrun::test::hangLimitMilliseconds;
using kestrun::test::runEventLoopFor;
using kestrun::test::runEventLoopUntil;

struct CountingTimer final : kestrun::FrameTimer
{
    int ticks = 0;
    std::function<void()> onTick;

    void timerCallback() override
    {
        ++ticks;
        if (onTick)
            onTick();
    }
};

/** The descriptors the message thread's event loop waits on (inside a plug-in, the host's run loop does). */
std::vector<int> eventLoopDescriptors()
{
    auto descriptors = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (descriptors.begin(), descriptors.end());
    return descriptors;
}

/** Whether the event loop, waiting on the descriptor as it does, would wake within the time. */
bool descriptorWakesWithin (int descriptor, int milliseconds)
{
    pollfd waitingOn { descriptor, POLLIN, 0 };
    return poll (&waitingOn, 1, milliseconds) > 0;
}
} // namespace

// The editor's refresh ticks come from the message thread's own event loop, not from the
// framework's timer thread; these pin down that they still behave as a timer's do.
TEST (FrameTimer, TicksWhileTheEventLoopRunsAndNeverAfterItStops)
{
    CountingTimer timer;
    EXPECT_FALSE (timer.isTimerRunning());
    const auto started = std::chrono::steady_clock::now();
    timer.startTimer (10);
    EXPECT_TRUE (timer.isTimerRunning());
    EXPECT_EQ (timer.getTimerInterval(), 10);
    // At least 300 ms and five ticks. A loaded machine delays ticks and drops the missed ones, so
    // five may take it any time; it never adds any, so there are never more than the time that
    // went by holds.
    const auto running = [&] { return std::chrono::steady_clock::now() - started; };
    EXPECT_GE (runEventLoopUntil ([&] { return timer.ticks >= 5 && running() >= std::chrono::milliseconds (300); }, hangLimitMilliseconds), 0)
        << "only " << timer.ticks << " ticks of a 10 ms timer";
    EXPECT_LE (timer.ticks, std::chrono::duration_cast<std::chrono::milliseconds> (running()).count() / 10 + 1);

    // Ticks that expired unread before the stop are not delivered after it.
    juce::Thread::sleep (40);
    timer.stopTimer();
    const int atStop = timer.ticks;
    runEventLoopFor (60);
    EXPECT_EQ (timer.ticks, atStop);
    EXPECT_FALSE (timer.isTimerRunning());

    // Ticks missed while the loop was busy come as one callback, not a burst.
    timer.startTimer (5);
    juce::Thread::sleep (60);
    runEventLoopFor (3);
    EXPECT_LE (timer.ticks - atStop, 2);
    timer.stopTimer();
}

TEST (FrameTimer, ACallbackMayStopItsOwnTimerAndADestroyedTimerIsNeverCalled)
{
    CountingTimer stopsItself;
    stopsItself.onTick = [&stopsItself] {
        if (stopsItself.ticks == 3)
            stopsItself.stopTimer();
    };
    stopsItself.startTimer (5);
    ASSERT_GE (runEventLoopUntil ([&] { return ! stopsItself.isTimerRunning(); }, hangLimitMilliseconds), 0) << "the callback never stopped its timer";
    runEventLoopFor (100);
    EXPECT_EQ (stopsItself.ticks, 3);

    // Destroyed with a tick pending: the loop must not call into it (the sanitizer build reports a
    // use after free if it does).
    auto destroyed = std::make_unique<CountingTimer>();
    destroyed->startTimer (1);
    juce::Thread::sleep (20);
    destroyed.reset();
    runEventLoopFor (30);

    // Destroyed by another timer's callback in the pass of the loop that found both ready: the
    // loop has already gathered the destroyed one's callback (an editor closed from a tick, or one
    // destroyed under the message manager's lock while the loop waited on it).
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto first = std::make_unique<CountingTimer>();
        auto second = std::make_unique<CountingTimer>();
        int secondTicks = 0;
        second->onTick = [&secondTicks] { ++secondTicks; };
        first->onTick = [&second] { second.reset(); };
        first->startTimer (5);
        second->startTimer (5);
        juce::Thread::sleep (20);
        ASSERT_GE (runEventLoopUntil ([&second] { return second == nullptr; }, hangLimitMilliseconds), 0) << "attempt " << attempt;
        EXPECT_EQ (secondTicks, 0) << "attempt " << attempt;
    }
}

// A tick the callback ignores still wakes the host's loop: after a stop, however it comes, the
// timer's descriptor must give the loop no more reason to wake.
TEST (FrameTimer, AStoppedTimerNoLongerWakesTheEventLoop)
{
    struct Case
    {
        const char* name;
        std::function<void (CountingTimer&)> stop;
    };
    const Case cases[] = {
        { "stopped from outside", [] (CountingTimer& timer) { timer.stopTimer(); } },
        { "stopped by its own callback",
          [] (CountingTimer& timer)
          {
              timer.onTick = [&timer] { timer.stopTimer(); };
              runEventLoopUntil ([&timer] { return ! timer.isTimerRunning(); }, hangLimitMilliseconds);
          } },
        { "restarted at no rate", [] (CountingTimer& timer) { timer.startTimerHz (0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = eventLoopDescriptors();
        {
            CountingTimer timer;
            std::vector<int> added;
            std::ranges::set_difference (eventLoopDescriptors(), before, std::back_inserter (added));
            ASSERT_EQ (added.size(), 1u) << "the timer should wake the loop through one descriptor of its own";

            timer.startTimer (5);
            ASSERT_GE (runEventLoopUntil ([&timer] { return timer.ticks > 0; }, hangLimitMilliseconds), 0) << "the timer never ticked";
            c.stop (timer);
            const int atStop = timer.ticks;
            EXPECT_FALSE (timer.isTimerRunning());
            EXPECT_FALSE (descriptorWakesWithin (added.front(), 60)) << "the loop still wakes at the timer's rate";
            runEventLoopFor (20);
            EXPECT_EQ (timer.ticks, atStop);
        }
        // A destroyed timer leaves nothing behind for the loop to wait on.
        EXPECT_EQ (eventLoopDescriptors(), before);
    }
}
