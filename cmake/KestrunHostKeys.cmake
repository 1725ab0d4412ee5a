# The framework's Linux window (JUCE 7.0.5, juce_linux_Windowing.cpp and juce_linux_XWindowSystem.cpp)
# takes the keyboard from the X server whenever one of its components takes the focus, a button as
# much as a text field (and every click in the window asks for it), and keeps it until something
# else takes it; a key that none of its components uses is dropped. A plug-in's editor is a window
# inside the host's (a VST3 view attached to the host's X11 window): after any click in the editor
# the host's own keys (the space bar that starts its transport, its shortcuts) went to the editor
# and were lost, until the user clicked into another of the host's windows.
#
# In the copy, a window embedded in another program's window (made with a parent window) sends a
# key that none of its components used (handleKeyPress answered false, or the key was never handed
# to them, as modifier keys are not) on to the host's top-level window (the nearest ancestor that
# its window manager manages, or the last one below the root), as a key event sent there, and the
# key's release after it. The editor still gets every key first: a text field takes what is typed
# into it, the preset list its arrow keys, a focused button its Return. A key that the host itself
# sent to the window (an embedder that passes its keys on, as GTK's socket does, marks them as sent)
# is never sent back, so that no key goes to and fro. A top-level window (the standalone
# application's) keeps the framework's behaviour. Applied to kestrun_window and kestrun_x_window
# (see KestrunJuce.cmake); configuring fails if any piece replaced here is not exactly as expected
# (another framework version).

kestrun_replace_once(kestrun_window [=[
    //==============================================================================
    void repaint (const Rectangle<int>& area) override
]=] [=[
    //==============================================================================
    /*  Where a key that nothing in this window uses goes: the host's top-level window if this one
        is embedded in a host's window, else nowhere (0). Asked before the key is handled, which
        may delete this window.
    */
    ::Window findKeyHost (const XKeyEvent& key) const
    {
        if (parentWindow == 0 || key.send_event)
            return 0;

        auto* x11 = X11Symbols::getInstance();
        auto* display = XWindowSystem::getInstance()->getDisplay();
        const auto managedAtom = XWindowSystem::getInstance()->getAtoms().state;

        XWindowSystemUtilities::ScopedXLock xLock;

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

            if (managedAtom != None)
            {
                XWindowSystemUtilities::GetXProperty managed (display, window, managedAtom, 0, 2, false, managedAtom);

                if (managed.success && managed.actualType == managedAtom && managed.numItems > 0)
                    return window;
            }
        }
    }

    // A key pressed: sent on to the host when no component used it.
    static void passKeyPressOn (::Window host, const XKeyEvent& key, bool used)
    {
        auto& passed = keysPassedOn()[key.keycode & 0xff];
        passed = host != 0 && ! used;

        if (passed)
            sendKeyTo (host, key, KeyPressMask);
    }

    // A key released: sent on to the host when its press was.
    static void passKeyReleaseOn (::Window host, const XKeyEvent& key)
    {
        auto& passed = keysPassedOn()[key.keycode & 0xff];

        if (passed && host != 0)
            sendKeyTo (host, key, KeyReleaseMask);

        passed = false;
    }

    static std::array<bool, 256>& keysPassedOn()
    {
        static std::array<bool, 256> passed {};
        return passed;
    }

    static void sendKeyTo (::Window host, const XKeyEvent& key, long mask)
    {
        auto* display = XWindowSystem::getInstance()->getDisplay();

        XEvent event {};
        event.xkey = key;
        event.xkey.window = host;
        event.xkey.subwindow = None;

        XWindowSystemUtilities::ScopedXLock xLock;
        X11Symbols::getInstance()->xSendEvent (display, host, True, mask, &event);
        X11Symbols::getInstance()->xFlush (display);
    }

    //==============================================================================
    void repaint (const Rectangle<int>& area) override
]=])

kestrun_replace_once(kestrun_x_window [=[
    if (keyDownChange)
        peer->handleKeyUpOrDown (true);

    if (keyPressed)
        peer->handleKeyPress (keyCode, unicodeChar);
}
]=] [=[
    // Found before the key is handled, which may delete the window.
    const auto keyHost = peer->findKeyHost (keyEvent);

    if (keyDownChange)
        peer->handleKeyUpOrDown (true);

    const auto used = keyPressed && peer->handleKeyPress (keyCode, unicodeChar);
    LinuxComponentPeer::passKeyPressOn (keyHost, keyEvent, used);
}
]=])

kestrun_replace_once(kestrun_x_window [=[
void XWindowSystem::handleKeyReleaseEvent (LinuxComponentPeer* peer, const XKeyEvent& keyEvent) const
{
]=] [=[
void XWindowSystem::handleKeyReleaseEvent (LinuxComponentPeer* peer, const XKeyEvent& keyEvent) const
{
    LinuxComponentPeer::passKeyReleaseOn (peer->findKeyHost (keyEvent), keyEvent);

]=])
