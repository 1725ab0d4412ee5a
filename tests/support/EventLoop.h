#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun::test
{
/** The limit of a wait that ends when its condition comes: only a hang reaches it, on a machine
    however loaded. */
inline constexpr int hangLimitMilliseconds = 10 * 60 * 1000;

/** Runs the message thread's event loop (its messages and every descriptor registered with it, as
    a host's run loop does) until the condition holds or the time is up. Returns the milliseconds it
    took, or -1 if the condition never held. A limit here only keeps a fault from holding the run
    up: a loaded machine delays what the loop waits for, so it is set far above any quiet figure. */
inline int runEventLoopUntil (const std::function<bool()>& condition, int limitMilliseconds)
{
    using Clock = std::chrono::steady_clock;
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

inline void runEventLoopFor (int milliseconds)
{
    runEventLoopUntil ([] { return false; }, milliseconds);
}
} // namespace kestrun::test
