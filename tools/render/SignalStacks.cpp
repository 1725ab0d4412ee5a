// A thread's signal stack is its own: the one the main thread sets up serves no other thread, and a
// thread whose stack overflows can run a handler only on a stack of its own. The threads of a render
// are started by the framework (its timer thread) and by the plug-in, in code the tool does not
// write, so the executable defines pthread_create itself: the dynamic linker binds every module's
// calls to the executable's definition first (the plug-in's, loaded later, too). It starts each
// thread on a routine that gives the thread a signal stack and then runs what was asked for, and
// hands the thread's creation on to the next definition (the C library's, or a sanitizer's that
// wraps it).

#include "tools/render/SignalStacks.h"

#include <cerrno>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

namespace kestrun::render
{
namespace
{
/** Room for the tool's handler, which unlinks a file and hands the signal on. */
constexpr std::size_t signalStackBytes = 64 * 1024;

/** The signal stack this thread was given, taken back when the thread ends. */
class ThreadSignalStack
{
public:
    ThreadSignalStack() = default;
    ThreadSignalStack (const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator= (const ThreadSignalStack&) = delete;

    ~ThreadSignalStack()
    {
        if (memory == nullptr)
            return;

        stack_t current {};
        if (::sigaltstack (nullptr, &current) == 0 && current.ss_sp == memory)
        {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack (&off, nullptr);
        }
        ::munmap (memory, signalStackBytes);
    }

    void install() noexcept
    {
        stack_t current {};
        if (memory != nullptr || ::sigaltstack (nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
            return;

        auto* const mapped = ::mmap (nullptr, signalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            return;

        stack_t stack {};
        stack.ss_sp = mapped;
        stack.ss_size = signalStackBytes;
        if (::sigaltstack (&stack, nullptr) != 0)
        {
            ::munmap (mapped, signalStackBytes);
            return;
        }
        memory = mapped;
    }

private:
    void* memory = nullptr;
};

thread_local ThreadSignalStack threadSignalStack;

struct ThreadStart
{
    void* (*routine) (void*);
    void* argument;
};

void* startWithSignalStack (void* startToRun)
{
    const auto start = *static_cast<ThreadStart*> (startToRun);
    delete static_cast<ThreadStart*> (startToRun);
    giveThisThreadASignalStack();
    return start.routine (start.argument);
}

using CreateThread = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
} // namespace

void giveThisThreadASignalStack() noexcept
{
    threadSignalStack.install();
}
} // namespace kestrun::render

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*), void* argument) noexcept
{
    using namespace kestrun::render;
    static const auto next = reinterpret_cast<CreateThread> (::dlsym (RTLD_NEXT, "pthread_create"));
    if (next == nullptr)
        return EAGAIN;

    auto* const start = new (std::nothrow) ThreadStart { routine, argument };
    if (start == nullptr)
        return EAGAIN;

    const auto created = next (thread, attributes, startWithSignalStack, start);
    if (created != 0)
        delete start;
    return created;
}
