#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun::test
{
/**
    Records the repaints that reach a top-level component (an editor that is
    visible but on no screen): every area a visible child asks to repaint
    travels up to the top-level component, and without a window it would be
    dropped there. Installed as the component's cached image, which the
    framework tells about each such area; a top-level component is painted
    directly, so the recorder never draws anything itself.

        auto& recorder = RepaintRecorder::attachTo (editor);   // the editor owns it
        ... ticks ...
        EXPECT_TRUE (recorder.area.isEmpty());

    Message thread only.
*/
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    explicit RepaintRecorder (juce::Component& componentToWatch) : component (componentToWatch) {}

    /** Makes the component visible and gives it a new recorder, which it owns and deletes. */
    static RepaintRecorder& attachTo (juce::Component& component)
    {
        component.setVisible (true);
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        return *recorder;
    }

    /** Forgets what was recorded. */
    void clear()
    {
        area.clear();
        requests = 0;
    }

    /** How many pixels the recorded areas cover together. */
    long long pixelCount() const
    {
        juce::RectangleList<int> merged (area);
        merged.consolidate();
        long long pixels = 0;
        for (const auto& r : merged)
            pixels += static_cast<long long> (r.getWidth()) * r.getHeight();
        return pixels;
    }

    bool invalidate (const juce::Rectangle<int>& rectangle) override
    {
        area.add (rectangle.getIntersection (component.getLocalBounds()));
        ++requests;
        return false;
    }

    bool invalidateAll() override { return invalidate (component.getLocalBounds()); }
    void paint (juce::Graphics&) override {}
    void releaseResources() override {}

    /** Everything asked to repaint since the last clear, in the component's coordinates. */
    juce::RectangleList<int> area;
    /** How many requests arrived (several may ask for the same pixels). */
    int requests = 0;

private:
    juce::Component& component;
};
} // namespace kestrun::test
