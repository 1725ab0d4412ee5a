# The framework's VST3 wrapper (JUCE 7.0.5, juce_VST3_Wrapper.cpp, EventHandler) serves the
# plug-in's descriptors (its message queue, its X connection, the editors' frame timers) through
# the run loop the host hands each view. It counts the views' run loops in a multiset but erases a
# run loop by key when a view goes, which removes the entries of every view that handed over the
# same run loop: in a host that shares one run loop among its windows, closing one editor leaves
# nothing to serve the others, which stop for good (no painting, no input, no ticks) while the
# audio goes on. It also looks the run loop up again from the view's frame when the view is
# removed, which finds none if the host has already cleared the frame, leaving a stale entry.
#
# In the copy each view remembers the run loop it registered when attached, and hands back exactly
# that one registration when it is removed (or released without being removed), whatever its
# frame is by then; views that share a run loop keep theirs. Applied to kestrun_wrapper_text (see
# plugin/CMakeLists.txt); configuring fails if any piece replaced here is not exactly as expected
# (another framework version).

kestrun_replace_once(kestrun_wrapper_text [=[
    void registerHandlerForFrame (IPlugFrame* plugFrame)
    {
        if (auto* runLoop = getRunLoopFromFrame (plugFrame))
        {
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });
            updateCurrentMessageThread();
        }
    }

    void unregisterHandlerForFrame (IPlugFrame* plugFrame)
    {
        if (auto* runLoop = getRunLoopFromFrame (plugFrame))
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });
    }
]=] [=[
    /*  Returns the run loop registered (null if the frame offers none); the view hands exactly
        that one back to unregisterHandlerForRunLoop when it goes.
    */
    Steinberg::Linux::IRunLoop* registerHandlerForFrame (IPlugFrame* plugFrame)
    {
        auto* runLoop = getRunLoopFromFrame (plugFrame);

        if (runLoop != nullptr)
        {
            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.insert (runLoop); });
            updateCurrentMessageThread();
        }

        return runLoop;
    }

    /*  Takes back one registration of the run loop. Views that were handed the same run loop hold
        one entry each, so theirs stay and the descriptors are still served through it.
    */
    void unregisterHandlerForRunLoop (Steinberg::Linux::IRunLoop* runLoop)
    {
        refreshAttachedEventLoop ([this, runLoop]
        {
            const auto registration = hostRunLoops.find (runLoop);

            if (registration != hostRunLoops.end())
                hostRunLoops.erase (registration);
        });
    }
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
           #if JUCE_MAC
            if (getHostType().type == PluginHostType::SteinbergCubase10)
                cubase10Workaround.reset (new Cubase10WindowResizeWorkaround (*this));
           #endif
        }
]=] [=[
           #if JUCE_MAC
            if (getHostType().type == PluginHostType::SteinbergCubase10)
                cubase10Workaround.reset (new Cubase10WindowResizeWorkaround (*this));
           #endif
        }

        ~JuceVST3Editor() override
        {
           #if JUCE_LINUX || JUCE_BSD
            // A host may release a view it never removed.
            unregisterRunLoop();
           #endif
        }
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
           #if JUCE_LINUX || JUCE_BSD
            eventHandler->registerHandlerForFrame (plugFrame);
           #endif
]=] [=[
           #if JUCE_LINUX || JUCE_BSD
            // Attached again without being removed: the earlier registration goes first.
            unregisterRunLoop();
            registeredRunLoop = eventHandler->registerHandlerForFrame (plugFrame);
           #endif
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
           #if JUCE_LINUX || JUCE_BSD
            eventHandler->unregisterHandlerForFrame (plugFrame);
           #endif
]=] [=[
           #if JUCE_LINUX || JUCE_BSD
            unregisterRunLoop();
           #endif
]=])

kestrun_replace_once(kestrun_wrapper_text [=[
       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<MessageThread> messageThread;
        SharedResourcePointer<EventHandler> eventHandler;
       #endif
]=] [=[
       #if JUCE_LINUX || JUCE_BSD
        SharedResourcePointer<MessageThread> messageThread;
        SharedResourcePointer<EventHandler> eventHandler;

        // The run loop this view registered when attached, whatever its frame offers by the time
        // it goes.
        Steinberg::Linux::IRunLoop* registeredRunLoop = nullptr;

        void unregisterRunLoop()
        {
            if (auto* runLoop = std::exchange (registeredRunLoop, nullptr))
                eventHandler->unregisterHandlerForRunLoop (runLoop);
        }
       #endif
]=])
