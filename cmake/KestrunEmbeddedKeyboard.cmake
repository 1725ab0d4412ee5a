# The framework's Linux window (JUCE 7.0.5, juce_linux_Windowing.cpp, LinuxComponentPeer) takes the
# keyboard from the X server whenever one of its components takes the focus, a button as much as a
# text field, and keeps it until something else takes it. A plug-in's editor is a window inside the
# host's (a VST3 view attached to the host's X11 window): after a click on any button of the editor
# the host's own keys (the space bar that starts its transport, its shortcuts) went to the editor,
# which does nothing with them, until the user clicked into another of the host's windows. The
# editor uses the keyboard only for typing into its text fields.
#
# In the copy, a window embedded in another program's window (made with a parent window) that has
# the keyboard while none of its components takes typed text (no text field has the focus, or the
# one that had it was left: another click, its panel closed) hands the keyboard back to the host:
# it focuses the host's top-level window (the nearest ancestor its window manager manages) and, if
# that window takes part in the window manager's focus protocol (WM_TAKE_FOCUS, as GTK's and Qt's
# windows do), tells it to take the focus, as the window manager does when the window is clicked,
# so that the host puts the keyboard where it wants it (GTK into a focus window of its own, where
# keys reach the host even while the pointer is over the editor). This is looked at whenever the
# focus changes and after every click, never while a mouse button is held: a click decides what it
# focuses when it ends (a button that opens a panel with a field focused). A top-level window (the
# standalone application's) keeps the framework's behaviour. Applied to kestrun_window (see
# KestrunJuce.cmake); configuring fails if any piece replaced here is not exactly as expected
# (another framework version).

kestrun_replace_once(kestrun_window [=[
        windowH = instance->createWindow (parentToAddTo, this);
        parentWindow = parentToAddTo;
]=] [=[
        windowH = instance->createWindow (parentToAddTo, this);
        parentWindow = parentToAddTo;

        if (parentWindow != 0)
        {
            clickEnd = std::make_unique<ClickEnd> (*this);
            Desktop::getInstance().addGlobalMouseListener (clickEnd.get());
        }
]=])

kestrun_replace_once(kestrun_window [=[
        auto* instance = XWindowSystem::getInstance();

        repainter = nullptr;
        instance->destroyWindow (windowH);
]=] [=[
        auto* instance = XWindowSystem::getInstance();

        if (clickEnd != nullptr)
            Desktop::getInstance().removeGlobalMouseListener (clickEnd.get());

        repainter = nullptr;
        instance->destroyWindow (windowH);
]=])

kestrun_replace_once(kestrun_window [=[
    //==============================================================================
    void repaint (const Rectangle<int>& area) override
]=] [=[
    //==============================================================================
    // ComponentPeer's own answer to a change of focus, then whether the host gets its keys back.
    void globalFocusChanged (Component*) override
    {
        refreshTextInputTarget();
        handBackKeyboardIfUnused();
    }

    void handBackKeyboardIfUnused()
    {
        if (parentWindow == 0 || findCurrentTextInputTarget() != nullptr)
            return;

        // Looked at again when the click ends (ClickEnd).
        if (ModifierKeys::currentModifiers.isAnyMouseButtonDown())
            return;

        if (! isFocused())
            return;

        auto* instance = XWindowSystem::getInstance();
        auto* display = instance->getDisplay();
        const auto& atoms = instance->getAtoms();
        auto* x11 = X11Symbols::getInstance();

        XWindowSystemUtilities::ScopedXLock xLock;
        const auto topLevel = findHostTopLevel (display, atoms);

        if (topLevel == 0)
            return;

        x11->xSetInputFocus (display, topLevel, RevertToParent, CurrentTime);

        const auto takeFocus = atoms.protocolList[XWindowSystemUtilities::Atoms::TAKE_FOCUS];

        if (takeFocus != None && hasProtocol (display, topLevel, atoms.protocols, takeFocus))
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.display = display;
            event.xclient.window = topLevel;
            event.xclient.message_type = atoms.protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) takeFocus;
            event.xclient.data.l[1] = CurrentTime;
            x11->xSendEvent (display, topLevel, False, NoEventMask, &event);
        }

        x11->xFlush (display);
    }

    /*  The host's top-level window around this one: the nearest ancestor that carries WM_STATE
        (a window manager manages it), or else the last ancestor below the root.
    */
    ::Window findHostTopLevel (::Display* display, const XWindowSystemUtilities::Atoms& atoms) const
    {
        auto* x11 = X11Symbols::getInstance();

        for (::Window window = windowH;;)
        {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int numChildren = 0;

            if (x11->xQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
                return 0;

            if (children != nullptr)
                x11->xFree (children);

            if (parent == 0 || parent == root)
                return window == windowH ? 0 : window;

            window = parent;

            if (atoms.state != None)
            {
                XWindowSystemUtilities::GetXProperty managed (display, window, atoms.state, 0, 2, false, atoms.state);

                if (managed.success && managed.actualType == atoms.state && managed.numItems > 0)
                    return window;
            }
        }
    }

    static bool hasProtocol (::Display* display, ::Window window, Atom protocols, Atom protocol)
    {
        XWindowSystemUtilities::GetXProperty list (display, window, protocols, 0, 64, false, XA_ATOM);

        if (! list.success || list.actualFormat != 32)
            return false;

        const auto* atoms = reinterpret_cast<const unsigned long*> (list.data);
        return std::find (atoms, atoms + list.numItems, (unsigned long) protocol) != atoms + list.numItems;
    }

    // Looks again once a click's own handling is over (its button's action, the field it showed).
    struct ClickEnd final : public MouseListener
    {
        explicit ClickEnd (LinuxComponentPeer& p) : peer (p) {}

        void mouseUp (const MouseEvent&) override
        {
            MessageManager::callAsync ([p = &peer]
            {
                if (ComponentPeer::isValidPeer (p))
                    p->handBackKeyboardIfUnused();
            });
        }

        LinuxComponentPeer& peer;
    };

    std::unique_ptr<ClickEnd> clickEnd;

    //==============================================================================
    void repaint (const Rectangle<int>& area) override
]=])
