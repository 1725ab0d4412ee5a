# Until a host hands the plug-in its run loop (in most hosts, when an editor first opens) the
# framework's VST3 wrapper (JUCE 7.0.5, utility/juce_LinuxMessageThread.h, MessageThread::run)
# runs the framework's messages on a thread of its own that looks for work every millisecond: a
# thousand wake-ups a second in any host process with the instrument loaded. The wrapper uses a
# copy of that thread which waits in poll on the event loop's descriptors (messages, window
# events, timers) and on a descriptor of its own that stop() signals. It looks at the list of
# descriptors again at least ten times a second, for ones added meanwhile.
#
# Writes the copy as RestingMessageThread.h beside the wrapper's copy and makes
# kestrun_wrapper_text (see plugin/CMakeLists.txt) include it instead of the framework's;
# configuring fails if any piece replaced here is not exactly as expected (another framework
# version).

set(kestrun_message_thread_header "${kestrun_vst3_client_folder}/utility/juce_LinuxMessageThread.h")
file(READ "${kestrun_message_thread_header}" kestrun_message_thread)
kestrun_replace_once(kestrun_message_thread [=[
namespace juce
{
]=] [=[
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace juce
{
]=])
kestrun_replace_once(kestrun_message_thread [=[
        MessageManager::getInstance()->stopDispatchLoop();
        stop();
    }
]=] [=[
        MessageManager::getInstance()->stopDispatchLoop();
        stop();

        if (wakeDescriptor >= 0)
            close (wakeDescriptor);
    }
]=])
kestrun_replace_once(kestrun_message_thread [=[
        signalThreadShouldExit();
        stopThread (-1);
]=] [=[
        signalThreadShouldExit();
        wakeUp();
        stopThread (-1);
]=])
kestrun_replace_once(kestrun_message_thread [=[
            if (! dispatchNextMessageOnSystemQueue (true))
                Thread::sleep (1);
]=] [=[
            if (! dispatchNextMessageOnSystemQueue (true))
                waitForEvents();
]=])
kestrun_replace_once(kestrun_message_thread [=[
private:
    WaitableEvent threadInitialised;
]=] [=[
private:
    void waitForEvents()
    {
        if (wakeDescriptor < 0)
        {
            Thread::sleep (1);
            return;
        }

        std::vector<pollfd> descriptors;
        for (auto fd : LinuxEventLoopInternal::getRegisteredFds())
            descriptors.push_back ({ fd, POLLIN, 0 });
        descriptors.push_back ({ wakeDescriptor, POLLIN, 0 });

        if (poll (descriptors.data(), (nfds_t) descriptors.size(), 100) > 0 && descriptors.back().revents != 0)
        {
            eventfd_t count = 0;
            eventfd_read (wakeDescriptor, &count);
        }
    }

    void wakeUp()
    {
        if (wakeDescriptor >= 0)
            eventfd_write (wakeDescriptor, 1);
    }

    int wakeDescriptor = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    WaitableEvent threadInitialised;
]=])
# Written only when it changes, so a new configure does not rebuild the wrapper.
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/RestingMessageThread.h.new" "${kestrun_message_thread}")
configure_file("${CMAKE_CURRENT_BINARY_DIR}/RestingMessageThread.h.new" "${CMAKE_CURRENT_BINARY_DIR}/RestingMessageThread.h" COPYONLY)

# The copy needs the event loop's internal interface, which the wrapper includes further down.
kestrun_replace_once(kestrun_wrapper_text [=[
#include "../utility/juce_LinuxMessageThread.h"
]=] "\n")
kestrun_replace_once(kestrun_wrapper_text [=[
 #include "juce_events/native/juce_linux_EventLoopInternal.h"
]=] [=[
 #include "juce_events/native/juce_linux_EventLoopInternal.h"
 #include "RestingMessageThread.h"
]=])

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kestrun_message_thread_header}")
