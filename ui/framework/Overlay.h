#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/**
    A panel the editor lays over its working area: one dark rounded panel
    (the content rectangle) on an otherwise transparent component that takes
    every click on its area. A click beside the panel hides the overlay.
*/
class Overlay : public juce::Component
{
public:
    /** opacity: alpha of the panel colour, 0 to 1. */
    explicit Overlay (float panelOpacity);
    ~Overlay() override = default;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    /**
        Whether a click whose button went down at pressedAt may hide the
        overlay: true unless the overlay shows something that was not on the
        screen yet at that moment (a click queued while the editor was busy
        was not aimed at it).
    */
    virtual bool mayHideForClickAt (juce::Time pressedAt) const;
    /** The panel covers the whole overlay. */
    void resized() override;

    /** The panel, in the overlay's own coordinates; empty until the first layout. */
    juce::Rectangle<int> contentBounds;
    float opacity;

protected:
    /** Fills area as a rounded rectangle with corners of 0.015 x its height. */
    static void fillPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Overlay)
};

/** A text button that remembers when the mouse pressed it, for mayHideForClickAt. */
class PressTimedButton : public juce::TextButton
{
public:
    void mouseDown (const juce::MouseEvent& event) override;

    /** When the mouse pressed it for the click being handled; now for a click made with the keys. */
    juce::Time takePressTime();

private:
    juce::Time lastPress;
};
} // namespace kestrun
