#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrun::test
{
/**
    The calls that map memory, give it back or advise on it (mmap, munmap,
    madvise, process_madvise) as the thread that opened a Recording makes them.
    This test binary defines the four functions itself and passes each call on
    (to the sanitizer's interceptor where there is one, else to the C library);
    other threads' calls, and calls made outside a Recording, are only passed on.
*/
class MemoryCalls
{
public:
    struct Call
    {
        /** "mmap", "munmap", "madvise <advice>" or "process_madvise <advice>". */
        std::string what;
        std::size_t bytes = 0;
    };

    /** Records this thread's calls from construction until it ends (one recording at a time on a thread). */
    class Recording
    {
    public:
        Recording() noexcept;
        ~Recording();

        Recording (const Recording&) = delete;
        Recording& operator= (const Recording&) = delete;

        /** How many calls were made since the recording began. */
        std::size_t count() const noexcept;
        /** The first few hundred of them. */
        std::vector<Call> calls() const;
    };
};

/** The calls one to a line, for a failure's message. */
std::string describe (const std::vector<MemoryCalls::Call>& calls);
} // namespace kestrun::test
