#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace kestrun::test
{
/**
    Ends the test process with a message when what it guards has not returned
    long after it should have: a hang fails the test instead of blocking the
    test run. The limit is far above any real duration, even under sanitizers
    on a busy machine; it measures nothing.
*/
class Watchdog
{
public:
    explicit Watchdog (std::string whatToGuard, std::chrono::seconds limit = std::chrono::seconds (300))
        : what (std::move (whatToGuard)),
          thread ([this, limit]
                  {
                      std::unique_lock<std::mutex> lock (mutex);
                      if (! done.wait_for (lock, limit, [this] { return finished; }))
                      {
                          std::cerr << "hang: " << what << " did not return within " << limit.count() << " s" << std::endl;
                          std::abort();
                      }
                  })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    const std::string what;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};
} // namespace kestrun::test
