#pragma once

#include "ui/displays/XYControlContainer.h"

#include <memory>

namespace kestrun
{
/**
    The pad of a momentary time effect: a press engages the effect (the
    third parameter goes to 1) and sets X and Y from the press position, the
    release disengages it. While engaged the pad shows the time Y selects
    (50 to 2000 ms) and the curve X selects.
*/
class HaltveyXYControlView : public XYControlView
{
public:
    HaltveyXYControlView();
    ~HaltveyXYControlView() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The time label and, while the effect is fully engaged, the curve box in the bottom-left corner. */
    void drawTimeCurve (juce::Graphics& g);
    /** The icon, clipped to the ellipse inscribed in the view. */
    void drawIconDisc (juce::Graphics& g);
    void drawIcon (juce::Graphics& g);

    /** The curve exponent for a horizontal position: bowed one way below 0.5, the other above. */
    static float curveExponent (float x) noexcept;
    /** The time text of a vertical position while engaged ("1025ms" at 0.5). */
    static juce::String timeText (float y);

    const ParameterAxis* thirdAxis = nullptr;
    juce::RangedAudioParameter* thirdParameter = nullptr;
    Parameter* thirdSource = nullptr;
    std::unique_ptr<juce::Label> timeLabel;
    juce::Path iconPath;
    float boxHeight = 0.0f;
    float boxWidth = 0.0f;
    float boxMargin = 0.0f;

private:
    float thirdValue() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HaltveyXYControlView)
};

/** The time-effect pad's container; the builder gives it the engage parameter with setThirdParameter. */
class HaltveyXYControlContainer : public XYControlContainer<HaltveyXYControlView>
{
public:
    HaltveyXYControlContainer (Parameter* x, Parameter* y, const std::string& label);
    ~HaltveyXYControlContainer() override;

    /** The engage switch (and its axis record); call before attachToState. */
    void setThirdParameter (Parameter* third);

    void attachToState (juce::AudioProcessorValueTreeState& tree) override;

    std::unique_ptr<ParameterAxis> thirdAxis;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HaltveyXYControlContainer)
};
} // namespace kestrun
