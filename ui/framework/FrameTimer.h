#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace kestrun
{

/** A periodic callback on the message thread for an editor's refresh, with juce::Timer's calls.

    The framework's timers run on a thread of their own that wakes at every tick only to post a
    message to the message thread and then waits for it to be handled: three thread switches per
    tick, which is most of what a shown editor costs its host while nothing on it moves. On Linux
    this timer is a timer descriptor polled by the message thread's own event loop (inside a
    plug-in, the host's run loop), so a tick wakes that thread once and nothing else. Ticks missed
    while the message thread was busy are not made up: one callback follows, as with juce::Timer.
    Where no descriptor can be made, it falls back to a juce::Timer. */
class FrameTimer
{
public:
    FrameTimer();
    virtual ~FrameTimer();

    virtual void timerCallback() = 0;

    /** Starts or restarts the ticks, the first one interval after now. */
    void startTimer (int intervalMilliseconds);
    void startTimerHz (int timesPerSecond);
    void stopTimer();

    bool isTimerRunning() const noexcept { return intervalMs > 0; }
    int getTimerInterval() const noexcept { return intervalMs; }

private:
    void descriptorBecameReadable();

    /** What the event loop's callback reaches the timer through. The loop gathers every ready
        descriptor's callback before it calls any of them, so one callback may destroy a timer whose
        own callback is still to come in the same pass: the destructor clears the owner first. */
    struct Target
    {
        std::atomic<FrameTimer*> owner;
    };
    std::shared_ptr<Target> loopTarget;

    struct Fallback;
    std::unique_ptr<Fallback> fallback;
    int timerDescriptor = -1;
    int intervalMs = 0;

    JUCE_DECLARE_NON_COPYABLE (FrameTimer)
};

} // namespace kestrun
