#pragma once

#include "ui/framework/KeyboardDelegates.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace kestrun
{
/** Draws a wheel: a faint full-height track and a solid thumb a fifth of the height tall. */
class WheelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider& slider) override;

    /** Top of the thumb for a slider of height h at value v (0 at the bottom, 1 at the top). */
    static float getThumbTop (float value, float height) noexcept;
    static float getThumbHeight (float height) noexcept;
};

/**
    A pitch wheel (index 0) or modulation wheel (index 1): a vertical
    slider over 0..1 that reports every movement to its delegate. The pitch
    wheel starts at and springs back to the centre when released.

    Incoming MIDI moves the wheel through the pending value: the performance
    view stores it from the audio thread and the editor's timer shows it.
*/
class WheelView : public juce::Component, private juce::Slider::Listener
{
public:
    WheelView (WheelViewDelegate* wheelDelegate, int wheelIndex);
    ~WheelView() override;

    void resized() override;

    /** Any thread: a position to show at the next timer tick. */
    void setPendingValue (float value) noexcept;
    /**
        Message thread: shows a pending position, whether one was waiting. The
        position came from the host, so it is not reported to the delegate
        (which would send it back to the engine as new input).
    */
    bool applyPendingValue();

    juce::Slider& getSlider() noexcept { return *slider; }
    float getValue() const { return static_cast<float> (slider->getValue()); }

    WheelViewDelegate* delegate = nullptr;
    WheelLookAndFeel look;
    const int wheel;
    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> pending { false };

private:
    void sliderValueChanged (juce::Slider* changed) override;
    void sliderDragStarted (juce::Slider*) override {}
    void sliderDragEnded (juce::Slider* changed) override;

    // Declared after the look: the slider goes first.
    std::unique_ptr<juce::Slider> slider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WheelView)
};
} // namespace kestrun
