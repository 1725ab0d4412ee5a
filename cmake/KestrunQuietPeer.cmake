# The framework's Linux window (JUCE 7.0.5, juce_linux_Windowing.cpp) runs a timer at the
# display's refresh rate, or 100 Hz when the display reports none (as Xvfb and many remote
# displays do), for as long as the window exists, only to look for repaints that nobody asked
# for. Every tick wakes the timer thread and the message thread, which is most of what an
# editor costs its host while nothing on it moves. The window unit is compiled from a copy in
# which that timer rests (two ticks a second: late vertical-blank listeners are still found and
# the back buffer is still released after three seconds unused) while the window has nothing to
# paint and no listener, and goes back to full rate as soon as anything asks for a repaint.
# Everything else is the framework's own. Applied to kestrun_window (see KestrunJuce.cmake);
# configuring fails if any piece replaced here is not exactly as expected (another framework
# version).

kestrun_replace_once(kestrun_window [=[
    void repaint (const Rectangle<int>& area) override
    {
        if (repainter != nullptr)
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }
]=] [=[
    void repaint (const Rectangle<int>& area) override
    {
        if (repainter != nullptr)
        {
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
            wakeVBlankTimer();
        }
    }
]=])

kestrun_replace_once(kestrun_window [=[
        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }
]=] [=[
        void repaint (Rectangle<int> area)
        {
            regionsNeedingRepaint.add (area * peer.currentScaleFactor);
        }

        bool hasNothingToPaint() const
        {
            return regionsNeedingRepaint.isEmpty()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0;
        }
]=])

kestrun_replace_once(kestrun_window [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }
]=] [=[
        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();

        if (! vBlankListeners.isEmpty())
            wakeVBlankTimer();
        else if (repainter == nullptr || repainter->hasNothingToPaint())
            restVBlankTimer();
    }

    // While the window has nothing to paint and nobody listens, the timer ticks twice a
    // second instead of at the display's rate; any repaint wakes it.
    static constexpr int restingVBlankIntervalMs = 500;

    void wakeVBlankTimer()
    {
        if (! vBlankResting)
            return;

        vBlankResting = false;
        vBlankManager.startTimerHz (vBlankFrequencyHz);
    }

    void restVBlankTimer()
    {
        if (vBlankResting)
            return;

        vBlankResting = true;
        vBlankManager.startTimer (restingVBlankIntervalMs);
    }
]=])

kestrun_replace_once(kestrun_window [=[
            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;

            if (vBlankManager.getTimerInterval() != frequencyToUse)
                vBlankManager.startTimerHz (frequencyToUse);
]=] [=[
            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;

            if (vBlankFrequencyHz != frequencyToUse || ! vBlankManager.isTimerRunning())
            {
                vBlankFrequencyHz = frequencyToUse;
                vBlankResting = false;
                vBlankManager.startTimerHz (frequencyToUse);
            }
]=])

kestrun_replace_once(kestrun_window [=[
    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
]=] [=[
    LinuxVBlankManager vBlankManager { [this]() { onVBlank(); } };
    int vBlankFrequencyHz = 100;
    bool vBlankResting = false;
]=])
