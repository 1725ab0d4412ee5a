# The framework's Linux window (JUCE 7.0.5, juce_linux_Windowing.cpp, LinuxComponentPeer::
# grabFocus) asks the X server for the keyboard when one of its components takes the focus (a click
# in a text field, a dialog opening with its name field focused), and the component has the focus
# at once; but the window marks itself focused only when the FocusIn event that its request causes
# comes in, and handling that event (ComponentPeer::handleFocusGain) hands the focus back to the
# component that had it when the window last lost the keyboard, without telling the one that has it.
# A window manager that focuses the client window on every click before it passes the click on (as
# openbox does, and the host's window is the client, not the plug-in's) takes the keyboard from the
# window just before each click: every click in a text field then ended with the focus back on the
# button clicked before (the one that opened the browser, or SAVE AS), and typed keys went to that
# button. In the copy, a window that has the keyboard once a component asked for it is marked
# focused there and then, so the FocusIn that follows changes nothing; a window that gains the
# keyboard from elsewhere (its window manager, its host) still gives the focus back to the component
# that had it. Applied to kestrun_window (see KestrunJuce.cmake); configuring fails if the piece
# replaced here is not exactly as expected (another framework version).

kestrun_replace_once(kestrun_window [=[
    void grabFocus() override
    {
        if (XWindowSystem::getInstance()->grabFocus (windowH))
            isActiveApplication = true;
    }
]=] [=[
    void grabFocus() override
    {
        if (XWindowSystem::getInstance()->grabFocus (windowH))
            isActiveApplication = true;

        // The component that asked holds the focus from here on: the window's FocusIn, still to
        // come, must not give it back to the one that had it before.
        if (! focused && isFocused())
        {
            focused = true;
            isActiveApplication = true;
        }
    }
]=])
