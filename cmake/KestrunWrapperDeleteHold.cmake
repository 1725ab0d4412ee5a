# The framework's VST3 wrapper (JUCE 7.0.5, juce_VST3_Wrapper.cpp) on Linux deletes what it owns of an
# instance under the message manager's lock only where the component lets go of the processor last
# (LockedVSTComSmartPtr), and there it waits for the message thread without end: a host whose
# message thread waits for the thread that deletes the component would never get it back. The
# controller, which owns the framework's own pending messages (its component restarter) and may be
# the last to let go of the processor, is deleted without the lock, so a message the message thread
# had already picked up could run into it.
#
# In the copy the component and the controller are deleted under MessageThreadHold
# (core/MessageThreadHold.h) from their first destructor to their last: the message manager's lock,
# waited for only as long as a healthy message thread could take to answer. The component's locked
# pointers take the same hold (within the component's own delete it is held already). The processor
# holds it in its own delete too, whichever of them lets go of it last. Applied to
# kestrun_wrapper_text (see plugin/CMakeLists.txt); configuring fails if any piece replaced here is
# not exactly as expected (another framework version).

set(kestrun_delete_hold [=[

    // Deleted under the message thread's hold from the first destructor to the last, whatever
    // thread the host lets go of it on.
    template <typename Deleted>
    static void deleteHoldingMessageThread (Deleted* object)
    {
        void* const whole = dynamic_cast<void*> (object);
        {
            const kestrun::MessageThreadHold hold;
            object->~Deleted();
        }
        ::operator delete (whole);
    }
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
    REFCOUNT_METHODS (ComponentBase)
]=] "    REFCOUNT_METHODS (ComponentBase)
${kestrun_delete_hold}
    void operator delete (JuceVST3EditController* controller, std::destroying_delete_t) { deleteHoldingMessageThread (controller); }
")

kestrun_replace_once(kestrun_wrapper_text [=[
    AudioProcessor& getPluginInstance() const noexcept { return *pluginInstance; }
]=] "    AudioProcessor& getPluginInstance() const noexcept { return *pluginInstance; }
${kestrun_delete_hold}
    void operator delete (JuceVST3Component* component, std::destroying_delete_t) { deleteHoldingMessageThread (component); }
")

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
