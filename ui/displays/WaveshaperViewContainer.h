#pragma once

#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <vector>

namespace kestrun
{
/**
    The transfer curve of one of twelve shaping algorithms (0 hard clip,
    1 cubic soft clip, 2 hyperbolic tangent, 3 exponential, 4 sine, 5..8
    Chebyshev T2..T5, 9 tension, 10 power, 11 arctangent with a bump) as the
    display draws it: one point per step of zoom / 100 from -zoom to +zoom
    (201 points; input, output), the wobble added for codes 0 to 9.
*/
std::vector<juce::Point<float>> computeWaveshaperCurve (int algorithm, float drive, float wobbleAmount, float wobbleRate, float zoom);

/**
    The waveshaper's transfer curve over a zoomed input range, with a grid
    and, when two parameters are bound, a white level line and dragging
    that edits them. The owner writes the algorithm, drive, level and
    wobble directly and repaints.
*/
class WaveshaperWindow : public UIView
{
public:
    WaveshaperWindow();
    ~WaveshaperWindow() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void drawGrid (juce::Graphics& g);
    void drawTransferCurve (juce::Graphics& g);

    /** Window x of an input value and y of an output value at the current size and zoom. */
    float inputToX (float input) const noexcept;
    float outputToY (float output) const noexcept;

    juce::AudioProcessorValueTreeState* tree = nullptr;
    Parameter* firstDescriptor = nullptr;
    Parameter* secondDescriptor = nullptr;
    juce::RangedAudioParameter* firstParameter = nullptr;
    juce::RangedAudioParameter* secondParameter = nullptr;
    int algorithm = 0;
    float level = 0.0f;
    float drive = 1.0f;
    float wobbleAmount = 0.0f;
    float wobbleRate = 0.0f;
    float zoom = 1.6f;
    juce::Path gridPath;
    juce::Path levelPath;
    juce::Path curvePath;
    juce::Point<int> pressPosition;
    float firstStartValue = 0.0f;
    float secondStartValue = 0.0f;

private:
    bool bothBound() const noexcept { return firstParameter != nullptr && secondParameter != nullptr; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveshaperWindow)
};

/**
    The waveshaper display. With two further parameters (both present) the
    window edits them; with fewer it only draws.
*/
class WaveshaperViewContainer : public UIContainer
{
public:
    WaveshaperViewContainer (ParameterBase* mainParameter, const std::vector<Parameter*>& extras, const std::string& label);
    ~WaveshaperViewContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;

    std::unique_ptr<WaveshaperWindow> window;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveshaperViewContainer)
};
} // namespace kestrun
