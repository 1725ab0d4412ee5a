#include "core/MessageThreadHold.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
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

/**
    Made on first use, in storage of the module's own, and never destroyed: a host may still delete
    an instance on a thread of its own while the process ends and its statics go, and a module the
    host unloads leaves no allocation behind.
*/
template <typename Object>
Object& immortal()
{
    alignas (Object) static unsigned char storage[sizeof (Object)];
    static auto* const object = new (storage) Object();
    return *object;
}

Turns& turns()
{
    return immortal<Turns>();
}

/**
    Whether the framework lives, as the holds and the framework's uses agree on it: under this
    lock alone does anything here look at the message manager, or make or end it, so that no
    hold reads it while another thread's last use deletes it.
*/
struct FrameworkLife
{
    std::mutex lock;
    std::condition_variable changed;
    /** FrameworkUse objects alive. */
    int uses = 0;
    /** The last use is ending the framework (its message thread and manager): new uses and holds wait. */
    bool ending = false;
    /** While ending: the thread that ends it, and the message thread it ends. */
    juce::Thread::ThreadID endingThread = nullptr;
    juce::Thread::ThreadID messageThread = nullptr;
    /** The hold that asks for or holds the message thread (holds take turns: one at a time). */
    MessageThreadHold* asking = nullptr;
    juce::Thread::ThreadID askingThread = nullptr;
    std::shared_ptr<juce::MessageManager::Lock> askingLock;
    std::atomic<bool>* askingAbandoned = nullptr;
};

FrameworkLife& frameworkLife()
{
    return immortal<FrameworkLife>();
}
} // namespace

void beginFrameworkUse (const std::function<void()>& make)
{
    auto& life = frameworkLife();
    std::unique_lock guard (life.lock);
    life.changed.wait (guard, [&life] { return ! life.ending; });
    ++life.uses;
    make();
}

void endFrameworkUse (const std::function<void()>& release)
{
    auto& life = frameworkLife();
    std::unique_lock guard (life.lock);
    life.changed.wait (guard, [&life] { return ! life.ending; });
    if (--life.uses > 0)
    {
        // Not the last: the framework and its message thread stay, and nothing here waits.
        release();
        return;
    }

    // The last use: the message thread stops and the message manager goes. A hold of another
    // thread that asks for the message thread or holds it ends first: the message thread, held,
    // could not stop, and what the hold guards may use the framework (its timers). Should this
    // be the message thread itself, it answers no hold meanwhile: one that asks gives up at once
    // and waits for the end. A hold of this very thread is left be: it could only end after this.
    life.ending = true;
    const auto self = juce::Thread::getCurrentThreadId();
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    life.endingThread = self;
    life.messageThread = messages != nullptr ? messages->getCurrentMessageThread() : nullptr;
    life.changed.wait (guard, [&life, self]
    {
        if (life.asking == nullptr || life.askingThread == self)
            return true;
        if (life.messageThread == self && ! life.askingAbandoned->exchange (true))
            life.askingLock->abort();
        return false;
    });

    // Without the lock: the message thread finishes the message it is in before it stops, and
    // that message may ask for a hold, which goes on at once.
    guard.unlock();
    release();
    guard.lock();
    life.ending = false;
    life.endingThread = nullptr;
    life.messageThread = nullptr;
    life.changed.notify_all();
}

MessageThreadHold::MessageThreadHold()
    : MessageThreadHold (processPatience.load())
{
}

bool MessageThreadHold::mustAsk (bool registerAsking)
{
    auto& life = frameworkLife();
    std::unique_lock guard (life.lock);
    if (life.ending)
    {
        // The thread that ends the framework, and the message thread finishing its last message,
        // go on: the other would wait for them.
        const auto self = juce::Thread::getCurrentThreadId();
        if (self == life.endingThread || self == life.messageThread)
        {
            held = self == life.messageThread;
            return false;
        }
        // Any other thread waits until the framework has gone: then nothing of it is left to
        // run beside what this hold guards, nor to hold.
        life.changed.wait (guard, [&life] { return ! life.ending; });
    }
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager())
    {
        held = true;
        return false;
    }
    if (registerAsking)
    {
        lock = std::make_shared<juce::MessageManager::Lock>();
        life.asking = this;
        life.askingThread = juce::Thread::getCurrentThreadId();
        life.askingLock = lock;
        life.askingAbandoned = &abandoned;
        asking = true;
    }
    return true;
}

MessageThreadHold::MessageThreadHold (int patienceMilliseconds)
{
    if (! mustAsk (false))
        return;

    // This thread's delete has already waited for a message thread that did not answer (it may
    // well be waiting for this very thread): the rest of it does not wait again.
    if (thisThreadAwaitsAnswer())
    {
        wentOnAtOnceCount.fetch_add (1);
        return;
    }

    turns().take();
    hasTurn = true;
    // The framework may have ended, or begun to, while this thread waited for its turn.
    if (mustAsk (true))
    {
        acquire (patienceMilliseconds);
        if (! entered)
        {
            endAsking();
            // Given up on by the message thread ending the framework: waits for that end, as a
            // hold asked for during it does.
            if (abandoned.load())
                mustAsk (false);
        }
    }
    if (! entered)
    {
        hasTurn = false;
        turns().pass();
    }
}

void MessageThreadHold::endAsking()
{
    if (! asking)
        return;
    asking = false;
    auto& life = frameworkLife();
    {
        const std::scoped_lock guard (life.lock);
        life.asking = nullptr;
        life.askingLock.reset();
        life.askingAbandoned = nullptr;
        if (! entered)
            lock.reset();
    }
    life.changed.notify_all();
}

void MessageThreadHold::acquire (int patienceMilliseconds)
{
    const auto vainWaitsBefore = vainWaits.load();

    // The framework's lock waits without end for the message thread to answer; a watch of its own
    // gives up on it after the patience.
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
    // gained, the framework's end abandoned it, or the watch gave up.
    for (;;)
    {
        if (lock->tryEnter())
        {
            entered = true;
            break;
        }
        if (abandoned.load())
            break;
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
    // The message thread is stopping for good: no wait in vain, and nothing to watch for.
    if (abandoned.load())
        return;

    // The message thread did not answer: this thread waits for it no more until it has run a
    // message posted now, or dropped it with its message manager, or granted a hold asked for
    // after it. A host that deletes on a thread its message thread waits for stalls for the
    // whole patience: its log says why.
    std::fprintf (stderr, "Kestrun: the plug-in's message thread did not answer within %.1f s; the instance is deleted without it\n",
                  patienceMilliseconds / 1000.0);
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
        // Only now may the framework's last use stop the message thread and delete its manager.
        endAsking();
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
