#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>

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
    would then never answer: the hold waits for the message thread at most its
    patience and goes on without it after that, as the message thread serves
    nothing of the instance while it waits. One delete of the host's is several
    calls on that thread, each with holds of its own (some inside others): once
    a hold of a thread has waited in vain, the holds of that thread go on at
    once without the message thread, until the message thread has been seen to
    answer again (it has run a message posted when the wait ended, or granted
    another hold asked after it; a message manager that went with that message
    unrun counts too, as a later one is another message thread). So a thread
    that the message thread waits for waits for it once, not once per hold.

    The holds of the process take turns, in the order they ask: one thread holds
    or waits for the message thread at a time, and the patience of each counts
    from its turn, so holds of several threads deleting at once never run one
    another out of patience. A hold inside a hold of the same thread is held at
    once and takes no turn.
*/
class MessageThreadHold
{
public:
    /** Longer than any message of a healthy message thread takes, even on a loaded machine. */
    static constexpr int defaultPatienceMilliseconds = 5000;

    /** With the process's patience (defaultPatienceMilliseconds unless setPatience changed it). */
    MessageThreadHold();
    explicit MessageThreadHold (int patienceMilliseconds);
    ~MessageThreadHold();

    MessageThreadHold (const MessageThreadHold&) = delete;
    MessageThreadHold& operator= (const MessageThreadHold&) = delete;

    /** Whether this thread may now do what the message thread does (it held the lock before, or is the message thread). */
    bool isHeld() const noexcept { return held; }

    /** The patience of holds made without one of their own, from now on (the tests shorten it). */
    static void setPatience (int milliseconds) noexcept;
    static int getPatience() noexcept;

    /** What the holds of the process have done so far, counted from its start. */
    struct Counts
    {
        /** Gained the message manager's lock, each after its turn. */
        std::uint64_t gained = 0;
        /** Waited their whole patience for the message thread in vain, and went on without it. */
        std::uint64_t waitedInVain = 0;
        /** Went on without the message thread at once, as a hold of their thread had waited in vain before. */
        std::uint64_t wentOnAtOnce = 0;
    };
    static Counts getCounts() noexcept;

private:
    void acquire (int patienceMilliseconds);

    /** Shared with the message that deletes it on the message thread once it was gained (see the destructor). */
    std::shared_ptr<juce::MessageManager::Lock> lock;
    bool held = false;
    bool entered = false;
    bool hasTurn = false;
};
} // namespace kestrun
