#pragma once

namespace kestrun::render
{
/**
    Gives the calling thread a stack of its own for signal handlers, unless it has one already (a
    sanitizer gives its threads one): a handler that runs when the thread's own stack overflowed
    has no other. It is taken back when the thread ends.

    Every thread the process starts through pthread_create (the tool's, the framework's, the
    plug-in's) gets one before its own code runs: the tool's executable puts itself in front of
    the system's pthread_create (see SignalStacks.cpp). The main thread asks for its own.
*/
void giveThisThreadASignalStack() noexcept;
} // namespace kestrun::render
