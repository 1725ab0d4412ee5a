// Preloaded into a program (LD_PRELOAD) by a test, makes one of its threads overflow its stack for
// real once the program is writing: a fault whose handler finds no room left on the thread's stack.
//   KESTRUN_OVERFLOW_WATCH   a folder: the overflow comes once a file in it holds more than 64 KiB
//   KESTRUN_OVERFLOW_IN      "main": the program's main thread overflows, in the middle of what it
//                            does (from a handler of SIGURG, which the program leaves alone);
//                            "thread": a thread this library starts through pthread_create does
// Without KESTRUN_OVERFLOW_WATCH it does nothing. It says on standard error which thread it sends
// down, so that the test knows the fault it sees is this one.

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Read from the environment, which outlives every thread of the program.
const char* watchedFolder = nullptr;
bool inMainThread = false;
pthread_t mainThread;
volatile bool bottomReached = false;

/** Calls itself until the stack runs out, a kilobyte a call. */
[[gnu::noinline]] int descend (int depth)
{
    volatile char frame[1024];
    frame[0] = (char) depth;
    if (bottomReached)
        return frame[0];
    return descend (depth + 1) + frame[0];
}

void descendFromSignal (int)
{
    descend (0);
}

bool folderHoldsALargeFile()
{
    DIR* folder = ::opendir (watchedFolder);
    if (folder == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = ::readdir (folder))
    {
        struct stat status {};
        const auto path = std::string (watchedFolder) + "/" + entry->d_name;
        if (::stat (path.c_str(), &status) == 0 && S_ISREG (status.st_mode) && status.st_size > 64 * 1024)
            found = true;
    }
    ::closedir (folder);
    return found;
}

void* watch (void*)
{
    while (! folderHoldsALargeFile())
        ::usleep (10 * 1000);

    std::fprintf (stderr, "overflowing the stack of %s\n", inMainThread ? "the main thread" : "a thread of its own");
    std::fflush (stderr);
    if (! inMainThread)
        return reinterpret_cast<void*> ((long) descend (0));

    ::pthread_kill (mainThread, SIGURG);
    for (;;)
        ::pause();
}

[[gnu::constructor]] void startWatching()
{
    const auto* folder = std::getenv ("KESTRUN_OVERFLOW_WATCH");
    const auto* where = std::getenv ("KESTRUN_OVERFLOW_IN");
    if (folder == nullptr || where == nullptr)
        return;

    watchedFolder = folder;
    inMainThread = std::strcmp (where, "main") == 0;
    mainThread = ::pthread_self();
    if (inMainThread)
    {
        // On the thread's own stack, which it then fills.
        struct sigaction action {};
        action.sa_handler = descendFromSignal;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGURG, &action, nullptr);
    }

    pthread_t watcher;
    if (::pthread_create (&watcher, nullptr, watch, nullptr) == 0)
        ::pthread_detach (watcher);
}
} // namespace
