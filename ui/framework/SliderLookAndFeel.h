#pragma once

#include "ui/framework/CommonLookAndFeel.h"

#include <string>
#include <vector>

namespace kestrun
{
/**
    The icon a waveform knob draws for its value: "doublefilter", "shape",
    "warmth", or a name starting with "waveform" followed by a "|"-separated
    shape list ("cos", "sin", "tri", "saw", "sqr", and "duty" for a duty-cycle
    tail), e.g. "waveform|sin|tri|saw|sqr|duty". Any other name gives an
    empty path. bounds are the knob's bounds.
*/
juce::Path createKnobIcon (const std::string& iconName, float value, juce::Rectangle<int> bounds);

/**
    Draws the framework's sliders and knobs: the linear value bar, the rotary
    ring with its pointer, the live modulation (a thin bar or an arc from the
    set value to the modulated value), the value text, and a knob icon.
    The geometry is cached in three paths, rebuilt only when the value, the
    bounds or the live modulation change. The owning container writes the
    fields.
*/
class SliderLookAndFeel : public CommonLookAndFeel
{
public:
    SliderLookAndFeel() = default;
    ~SliderLookAndFeel() override = default;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    /** fixedText, else the option at the value's index, else the parameter's value text (empty without one). */
    juce::String getValueText (const juce::Slider& slider) const;

    /** Forgets the cached geometry; the next paint rebuilds it. */
    void clearPaths();

    /** Shown instead of the value when not empty. */
    juce::String fixedText;
    /** Value texts by integer value, when not empty. */
    std::vector<std::string> options;
    bool hasIcon = false;
    std::string iconName;
    float lastValue = 0.0f;
    /** The parameter is a modulation target; copied by the container's refresh. */
    bool modulated = false;
    /** The normalised modulated value; copied by the container's refresh. */
    float liveValue = 0.0f;
    juce::Rectangle<int> lastBounds;
    juce::Path valuePath;
    juce::Path iconPath;
    juce::Path modulationPath;
    /**
        Kept for owners that configure it (a horizontal slider inside a
        display switches it off); the value bar is drawn from the track's
        start in either case.
    */
    bool centreFill = true;

private:
    /** Clears the paths when the value or the bounds differ from the cached ones. */
    void checkCache (float value, juce::Rectangle<int> bounds);
    juce::Colour getTextColour() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderLookAndFeel)
};
} // namespace kestrun
