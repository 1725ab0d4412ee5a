#pragma once

#include <juce_events/juce_events.h>

#include <optional>

namespace kestrun
{
/**
    Holds the message thread still while it exists: the framework's message
    manager lock, taken from a thread that is not the message thread (on the
    message thread, or where there is no message manager, it does nothing).
    While it is held, no timer callback or message runs, and none that the
    message thread had picked up is still running: the framework's advice for
    deleting objects that own timers and messages off the message thread.

    A host may delete on a thread that its own message thread waits for, which
    would then never answer: the hold waits for the message thread at most
    patienceMilliseconds and goes on without it after that, as the message
    thread serves nothing of the instance while it waits.
*/
class MessageThreadHold
{
public:
    /** Longer than any message of a healthy message thread takes, even on a loaded machine. */
    static constexpr int defaultPatienceMilliseconds = 5000;

    explicit MessageThreadHold (int patienceMilliseconds = defaultPatienceMilliseconds);
    ~MessageThreadHold();

    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;

    /** Whether this thread may now do what the message thread does (it held the lock before, or is the message thread). */
    bool isHeld() const noexcept { return held; }

private:
    std::optional<juce::MessageManager::Lock> lock;
    bool held = false;
    bool entered = false;
};
} // namespace kestrun
