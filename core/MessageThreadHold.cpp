#include "core/MessageThreadHold.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrun
{
namespace
{
std::atomic<int> processPatience { MessageThreadHold::defaultPatienceMilliseconds };

std::atomic<std::uint64_t> gainedCount { 0 };
std::atomic<std::uint64_t> wentOnAtOnceCount { 0 };

/** How many holds have waited in vain: the last one's number. */
std::atomic<std::uint64_t> vainWaits { 0 };
/** The message thread has answered since the vain waits up to this number ended. */
std::atomic<std::uint64_t> answeredAfter { 0 };
/** The number of this thread's last vain wait; 0 while it has had none. */
thread_local std::uint64_t lastVainWaitOfThisThread = 0;

void noteAnsweredAfter (std::uint64_t vainWait) noexcept
{
    auto seen = answeredAfter.load();
    while (seen < vainWait && ! answeredAfter.compare_exchange_weak (seen, vainWait))
    {
    }
}

bool thisThreadAwaitsAnswer() noexcept
{
    return lastVainWaitOfThisThread != 0 && answeredAfter.load() < lastVainWaitOfThisThread;
}

/**
    Posted to the message thread when a hold has waited for it in vain: once the message thread
    has run it, or dropped it unrun with its message manager (a later one is another message
    thread), the holds of that thread wait for the message thread again.
*/
class AnswerWatch
{
public:
    explicit AnswerWatch (std::uint64_t vainWaitToEnd) : vainWait (vainWaitToEnd) {}
    ~AnswerWatch()
    {
        if (posted)
            noteAnswered();
    }

    void noteAnswered() const noexcept { noteAnsweredAfter (vainWait); }

    AnswerWatch (const AnswerWatch&) = delete;
    AnswerWatch& operator= (const AnswerWatch&) = delete;

    /** False once its message could not be posted (the message loop has ended): nothing will answer. */
    bool posted = true;

private:
    const std::uint64_t vainWait;
};

/**
    The turns of the process's holds, served in the order they were asked for: a hold waits for
    the message thread, and holds it, only in its own turn.
*/
class Turns
{
public:
    void take()
    {
        std::unique_lock guard (lock);
        const auto ticket = drawn++;
        next.wait (guard, [&] { return serving == ticket; });
    }

    void pass()
    {
        {
            const std::scoped_lock guard (lock);
            ++serving;
        }
        next.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable next;
    std::uint64_t drawn = 0;
    std::uint64_t serving = 0;
};

Turns& turns()
{
    // Never destroyed: a host may still delete an instance on a thread of its own while the
    // process ends and its statics go.
    static auto* const instance = new Turns();
    return *instance;
}
} // namespace

MessageThreadHold::MessageThreadHold()
    : MessageThreadHold (processPatience.load())
{
}

MessageThreadHold::MessageThreadHold (int patienceMilliseconds)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager())
    {
        held = true;
        return;
    }

    // This thread's delete has already waited for a message thread that did not answer (it may
    // well be waiting for this very thread): the rest of it does not wait again.
    if (thisThreadAwaitsAnswer())
    {
        wentOnAtOnceCount.fetch_add (1);
        return;
    }

    turns().take();
    hasTurn = true;
    // The framework may have shut down while this thread waited for its turn: nothing to hold.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        held = true;
    else
        acquire (patienceMilliseconds);
    if (! entered)
    {
        lock.reset();
        hasTurn = false;
        turns().pass();
    }
}

void MessageThreadHold::acquire (int patienceMilliseconds)
{
    const auto vainWaitsBefore = vainWaits.load();

    // The framework's lock waits without end for the message thread to answer; a watch of its own
    // gives up on it after the patience.
    lock = std::make_shared<juce::MessageManager::Lock>();
    std::mutex watchLock;
    std::condition_variable answered;
    bool finished = false;
    bool gaveUp = false;
    std::thread watch;
    try
    {
        watch = std::thread ([&]
        {
            std::unique_lock guard (watchLock);
            if (! answered.wait_for (guard, std::chrono::milliseconds (patienceMilliseconds), [&] { return finished; }))
            {
                gaveUp = true;
                lock->abort();
            }
        });
    }
    catch (const std::system_error&)
    {
        // No thread to watch with: the message thread is not held.
        return;
    }

    // An abort may come before the lock is gained for other reasons too: ask again until it is
    // gained or the watch gave up.
    for (;;)
    {
        if (lock->tryEnter())
        {
            entered = true;
            break;
        }
        const std::scoped_lock guard (watchLock);
        if (gaveUp)
            break;
    }
    {
        const std::scoped_lock guard (watchLock);
        finished = true;
    }
    answered.notify_all();
    watch.join();
    held = entered;

    if (entered)
    {
        // The message thread answered after every vain wait that ended before this one asked.
        gainedCount.fetch_add (1);
        noteAnsweredAfter (vainWaitsBefore);
        return;
    }

    // The message thread did not answer: this thread waits for it no more until it has run a
    // message posted now, or dropped it with its message manager, or granted a hold asked for
    // after it.
    const auto number = vainWaits.fetch_add (1) + 1;
    lastVainWaitOfThisThread = number;
    auto watchForAnswer = std::make_shared<AnswerWatch> (number);
    if (! juce::MessageManager::callAsync ([watchForAnswer] { watchForAnswer->noteAnswered(); }))
        watchForAnswer->posted = false;
}

MessageThreadHold::~MessageThreadHold()
{
    if (entered)
    {
        lock->exit();
        // The framework's lock lets this thread in as soon as the message thread has marked it
        // gained, while the message thread is still waking it through the lock's own event: freed
        // at once, that event could be in use on the message thread, which would then lock a mutex
        // in memory that is another's by now. The message thread is done with it before it runs
        // any later message, so the lock goes there, in a message of its own (or with its
        // message manager, unrun).
        auto gained = std::move (lock);
        juce::MessageManager::callAsync ([gained] {});
    }
    if (hasTurn)
        turns().pass();
}

void MessageThreadHold::setPatience (int milliseconds) noexcept
{
    processPatience.store (milliseconds);
}

int MessageThreadHold::getPatience() noexcept
{
    return processPatience.load();
}

MessageThreadHold::Counts MessageThreadHold::getCounts() noexcept
{
    return { gainedCount.load(), vainWaits.load(), wentOnAtOnceCount.load() };
}
} // namespace kestrun
