#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

    A plug-in's framework (its message manager and message thread) ends with
    the last of its objects that use it (FrameworkUse), whatever thread lets go
    of that one, while other threads may still delete objects of their own. The
    holds and the framework's uses agree under one lock on whether it lives: a
    hold finds it there, gone, or going, never half gone. The last use's end
    first lets a hold of another thread that asks for the message thread or
    holds it end (the message thread answers it as ever; if the end is on the
    message thread itself, the hold gives up at once). A hold asked for while
    the framework goes waits until it has gone and then has nothing to hold,
    except on the ending thread and on the message thread finishing its last
    message, which go on at once.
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
    /**
        Settles the hold where there is nothing to ask the message thread for: the framework is
        gone, this thread holds it already, or another thread ends it (which this one waits for,
        unless it is that thread or the message thread). Otherwise true, and with registerAsking
        the hold is made known to the framework's end as the one that asks.
    */
    bool mustAsk (bool registerAsking);
    void acquire (int patienceMilliseconds);
    /** Unregisters a hold that mustAsk registered. */
    void endAsking();

    /** Shared with the message that deletes it on the message thread once it was gained (see the destructor). */
    std::shared_ptr<juce::MessageManager::Lock> lock;
    /** Set by the message thread ending the framework while this hold waits for it. */
    std::atomic<bool> abandoned { false };
    bool held = false;
    bool entered = false;
    bool hasTurn = false;
    bool asking = false;

    friend void endFrameworkUse (const std::function<void()>&);
};

/** Counts one more use of the framework, making it under the holds' lock (see FrameworkUse). */
void beginFrameworkUse (const std::function<void()>& make);
/** Ends one use of the framework, letting go of it under the holds' lock (see FrameworkUse). */
void endFrameworkUse (const std::function<void()>& release);

/**
    What an object of a plug-in's wrapper keeps of the framework for as long as
    it lives: the framework itself (its message manager: the first use makes
    it, the last one ends it) and the wrapper's own message thread (MessageThread,
    shared by every use, which the last one stops).

    The framework counts its uses in a plain number and ends on whatever thread
    lets go of the last one, so uses begin and end one at a time, under the
    lock that the holds of the process share with them (MessageThreadHold): a
    use that begins while the last one ends waits for that end, and the last
    one ends only once no hold of another thread is left asking for or holding
    the message thread.
*/
template <typename MessageThread>
class FrameworkUse
{
public:
    FrameworkUse()
    {
        beginFrameworkUse ([this]
        {
            initialiser.emplace();
            messageThread.emplace();
        });
    }

    ~FrameworkUse()
    {
        endFrameworkUse ([this]
        {
            messageThread.reset();
            initialiser.reset();
        });
    }

    FrameworkUse (const FrameworkUse&) = delete;
    FrameworkUse& operator= (const FrameworkUse&) = delete;

private:
    std::optional<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::optional<juce::SharedResourcePointer<MessageThread>> messageThread;
};
} // namespace kestrun
