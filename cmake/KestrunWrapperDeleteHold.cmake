# The framework's VST3 wrapper (JUCE 7.0.5, juce_VST3_Wrapper.cpp) on Linux lets go of what it owns
# of an instance under the message manager's lock only where the component lets go of it
# (LockedVSTComSmartPtr), and there it waits for the message thread without end: a host whose
# message thread waits for the thread that deletes the component would never get it back. The
# controller, which owns the framework's own pending messages (its component restarter) and may be
# the last to let go of the processor, is deleted without the lock, so a message the message thread
# had already picked up could run into it.
#
# In the copy the controller is deleted under MessageThreadHold (core/MessageThreadHold.h) from its
# first destructor to its last: the message manager's lock, waited for only as long as a healthy
# message thread could take to answer. The component's locked pointers take the same hold, each
# while it lets go; the component as a whole is not deleted under it, as it may hold the last
# reference to the wrapper's own message thread, whose end would wait for the held thread. The
# processor holds it in its own delete too, whichever of them lets go of it last. A host's delete
# is several calls on one thread (the disconnect, the component's release, the controller's), each
# with holds of its own: once one of them has waited for a message thread that does not answer,
# the others of that thread go on at once until it answers again, and the holds of several
# threads take turns, so that none runs out of patience behind another. Applied to
# kestrun_wrapper_text (see plugin/CMakeLists.txt); configuring fails if any piece replaced here is
# not exactly as expected (another framework version).

kestrun_replace_once(kestrun_wrapper_text [=[
    REFCOUNT_METHODS (ComponentBase)
]=] [=[
    REFCOUNT_METHODS (ComponentBase)

    // Deleted under the message thread's hold from the first destructor to the last, whatever
    // thread the host lets go of it on.
    void operator delete (JuceVST3EditController* controller, std::destroying_delete_t)
    {
        void* const whole = dynamic_cast<void*> (controller);
        {
            const kestrun::MessageThreadHold hold;
            controller->~JuceVST3EditController();
        }
        ::operator delete (whole);
    }
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
        ~LockedVSTComSmartPtr()
        {
            const MessageManagerLock mmLock;
            ptr = {};
        }
]=] [=[
        ~LockedVSTComSmartPtr()
        {
            const kestrun::MessageThreadHold hold;
            ptr = {};
        }
]=])

set(kestrun_wrapper_text "#include <new>\n#include \"core/MessageThreadHold.h\"\n${kestrun_wrapper_text}")
