/*
 * Implements FrameTimer on Linux and BSD as a non-blocking monotonic timer descriptor that the
 * message loop watches, and elsewhere, or when the descriptor cannot be made, as a juce::Timer
 * that forwards each tick to timerCallback. startTimer arms a repeating period, stopTimer disarms
 * it, and each readable event is drained before at most one callback runs. intervalMs is the
 * running flag that both paths share.
 */
#include "ui/framework/FrameTimer.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
 #include <sys/timerfd.h>
 #include <unistd.h>
 #include <cstdint>
#endif

namespace kestrun
{

struct FrameTimer::Fallback final : juce::Timer
{
    explicit Fallback (FrameTimer& ownerToCall) : owner (ownerToCall) {}
    ~Fallback() override { stopTimer(); }
    void timerCallback() override { owner.timerCallback(); }
    FrameTimer& owner;
};

FrameTimer::FrameTimer()
{
#if JUCE_LINUX || JUCE_BSD
    timerDescriptor = timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerDescriptor >= 0)
    {
        loopTarget = std::make_shared<Target>();
        loopTarget->owner = this;
        juce::LinuxEventLoop::registerFdCallback (timerDescriptor, [reached = loopTarget] (int)
        {
            if (auto* owner = reached->owner.load())
                owner->descriptorBecameReadable();
        });
    }
#endif
    // On other platforms the descriptor stays -1, so this always picks the fallback there.
    if (timerDescriptor < 0)
        fallback = std::make_unique<Fallback> (*this);
}

FrameTimer::~FrameTimer()
{
#if JUCE_LINUX || JUCE_BSD
    if (timerDescriptor >= 0)
    {
        loopTarget->owner = nullptr;
        juce::LinuxEventLoop::unregisterFdCallback (timerDescriptor);
        close (timerDescriptor);
    }
#endif
}

void FrameTimer::startTimer (int intervalMilliseconds)
{
    // At least 1 ms, because a zero it_value would disarm the descriptor instead of arming it.
    intervalMs = std::max (1, intervalMilliseconds);
    if (fallback != nullptr)
    {
        fallback->startTimer (intervalMs);
        return;
    }
#if JUCE_LINUX || JUCE_BSD
    itimerspec period {};
    period.it_interval.tv_sec = intervalMs / 1000;
    // For example, 1500 ms gives 1 s and 500000000 ns.
    period.it_interval.tv_nsec = static_cast<long> (intervalMs % 1000) * 1000000L;
    period.it_value = period.it_interval;
    timerfd_settime (timerDescriptor, 0, &period, nullptr);
#endif
}

void FrameTimer::startTimerHz (int timesPerSecond)
{
    if (timesPerSecond > 0)
        startTimer (1000 / timesPerSecond);
    else
        stopTimer();
}

void FrameTimer::stopTimer()
{
    intervalMs = 0;
    if (fallback != nullptr)
    {
        fallback->stopTimer();
        return;
    }
#if JUCE_LINUX || JUCE_BSD
    const itimerspec disarmed {};
    // Setting the time also drops a tick that expired unread, so none is delivered after the stop.
    timerfd_settime (timerDescriptor, 0, &disarmed, nullptr);
#endif
}

void FrameTimer::descriptorBecameReadable()
{
#if JUCE_LINUX || JUCE_BSD
    std::uint64_t expirations = 0;
    // A short read (nothing expired yet) or a zero count means no tick. The count itself is
    // dropped, so several expirations still give one callback.
    if (read (timerDescriptor, &expirations, sizeof (expirations)) != static_cast<ssize_t> (sizeof (expirations)) || expirations == 0)
        return;
#endif
    // Skips a tick that is read after stopTimer has cleared the interval.
    if (intervalMs > 0)
        timerCallback();
}

} // namespace kestrun
