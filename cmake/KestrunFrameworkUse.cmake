# The framework's VST3 wrapper (JUCE 7.0.5, juce_VST3_Wrapper.cpp) on Linux keeps the framework
# (ScopedJuceInitialiser_GUI) and its own message thread (SharedResourcePointer<MessageThread>) in
# each component, each editor view and each call of the factory's createInstance. The framework
# counts those in a plain int and ends with the last one on whatever thread lets go of it: two
# host threads deleting the last two instances at once race on that count, and the thread whose
# component is the last stops the message thread and deletes the message manager while the other
# thread's delete is still asking it for its lock (a use of freed memory, or a wait of its whole
# patience for a message thread that is gone).
#
# In the copy each of the three keeps both through kestrun::FrameworkUse (core/MessageThreadHold.h),
# which begins and ends them one at a time under the lock that the message thread's holds share:
# the last one ends the framework only once no hold of another thread still asks for the message
# thread or holds it, and the holds asked for meanwhile go on at once. Applied to
# kestrun_wrapper_text (see plugin/CMakeLists.txt); configuring fails if any piece replaced here is
# not exactly as expected (another framework version).

# The editor view: the event handler goes first, as before, and may start the message thread again
# for the others, which the framework use then lets go of.
kestrun_replace_once(kestrun_wrapper_text [=[
        ScopedJuceInitialiser_GUI libraryInitialiser;

       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<MessageThread> messageThread;
        SharedResourcePointer<EventHandler> eventHandler;
]=] [=[
        kestrun::FrameworkUse<MessageThread> frameworkUse;

       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<EventHandler> eventHandler;
]=])

# The component: the framework use is its first member, so it goes last, after the locked pointers.
kestrun_replace_once(kestrun_wrapper_text [=[
    ScopedJuceInitialiser_GUI libraryInitialiser;

   #if JUCE_LINUX || JUCE_BSD
    SharedResourcePointer<MessageThread> messageThread;
   #endif

    std::atomic<int> refCount { 1 };
]=] [=[
    kestrun::FrameworkUse<MessageThread> frameworkUse;

    std::atomic<int> refCount { 1 };
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
        ScopedJuceInitialiser_GUI libraryInitialiser;

       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<MessageThread> messageThread;
       #endif

        *obj = nullptr;
]=] [=[
        const kestrun::FrameworkUse<MessageThread> frameworkUse;

        *obj = nullptr;
]=])
