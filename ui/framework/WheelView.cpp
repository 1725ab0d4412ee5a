/*
 * Draws and drives the performance wheels. A look-and-feel paints the track and the thumb from the
 * slider's value. Each WheelView forwards user moves to its delegate. Values from other threads
 * wait in atomics until the message thread applies them without notifying.
 */
#include "ui/framework/WheelView.h"

namespace kestrun
{
namespace
{
const juce::Colour wheelColour { 0xff00b8f8 };
constexpr float cornerSize = 2.0f;
} // namespace

float WheelLookAndFeel::getThumbHeight (float height) noexcept
{
    return 2.0f * (0.1f * height);
}

float WheelLookAndFeel::getThumbTop (float value, float height) noexcept
{
    // The thumb travels over the height less its own: at h = 100 and v = 0.5 the top is 0.5 * 80 =
    // 40; v = 1 puts it at 0 and v = 0 at 80.
    return (1.0f - value) * (height - getThumbHeight (height));
}

void WheelLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int, int, int, float, float, float, juce::Slider::SliderStyle,
                                         juce::Slider& slider)
{
    const auto w = static_cast<float> (slider.getWidth());
    const auto h = static_cast<float> (slider.getHeight());

    g.setColour (wheelColour.withAlpha (static_cast<juce::uint8> (0x33)));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, cornerSize);

    const auto value = static_cast<float> (slider.getValue());
    g.setColour (wheelColour.darker (0.1f));
    g.fillRoundedRectangle (0.0f, getThumbTop (value, h), w, getThumbHeight (h), cornerSize);
}

juce::Slider::SliderLayout WheelLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    // The whole component is the track, with no room kept for a text box.
    layout.sliderBounds = { 0, 0, slider.getWidth(), slider.getHeight() };
    return layout;
}

//==============================================================================
WheelView::WheelView (WheelViewDelegate* wheelDelegate, int wheelIndex)
    : delegate (wheelDelegate), wheel (wheelIndex)
{
    slider = std::make_unique<juce::Slider>();
    slider->setLookAndFeel (&look);
    slider->setSliderStyle (juce::Slider::LinearVertical);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // An interval of 0 leaves the value continuous.
    slider->setRange (0.0, 1.0, 0.0);
    slider->addListener (this);
    addAndMakeVisible (*slider);

    // Set without notification, so the starting position is not reported to the delegate.
    slider->setValue (wheel == 0 ? 0.5 : 0.0, juce::dontSendNotification);
}

WheelView::~WheelView()
{
    slider->removeListener (this);
    // The look-and-feel is detached before the slider is destroyed.
    slider->setLookAndFeel (nullptr);
    slider.reset();
}

void WheelView::resized()
{
    slider->setBounds (getLocalBounds());
}

void WheelView::setPendingValue (float value) noexcept
{
    // The value before the flag: the timer reads the value after it saw the flag.
    pendingValue.store (value, std::memory_order_relaxed);
    pending.store (true, std::memory_order_release);
}

bool WheelView::applyPendingValue()
{
    if (! pending.load (std::memory_order_acquire))
        return false;

    slider->setValue (static_cast<double> (pendingValue.load (std::memory_order_relaxed)), juce::dontSendNotification);
    pending.store (false, std::memory_order_relaxed);
    return true;
}

void WheelView::sliderValueChanged (juce::Slider* changed)
{
    // Reports every change, including the asynchronous return to 0.5 that sliderDragEnded sends
    // after the pitch wheel is released.
    if (delegate != nullptr)
        delegate->wheelMoved (wheel, static_cast<float> (changed->getValue()));
}

void WheelView::sliderDragEnded (juce::Slider* changed)
{
    // The pitch wheel springs back to its centre; the modulation wheel stays put.
    if (wheel == 0)
        changed->setValue (0.5, juce::sendNotificationAsync);
}
} // namespace kestrun
