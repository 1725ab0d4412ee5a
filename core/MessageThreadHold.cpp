#include "core/MessageThreadHold.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrun
{
MessageThreadHold::MessageThreadHold (int patienceMilliseconds)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager())
    {
        held = true;
        return;
    }

    // The framework's lock waits without end for the message thread to answer; a watch of its own
    // gives up on it after the patience.
    lock.emplace();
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
        lock.reset();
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
}

MessageThreadHold::~MessageThreadHold()
{
    if (entered)
        lock->exit();
}
} // namespace kestrun
