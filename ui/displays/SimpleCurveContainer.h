#pragma once

#include "ui/displays/ParameterGestures.h"
#include "ui/framework/RadioContainer.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrun
{
/**
    The response curve of a tension value: T (h, x) = (h - h x) / (x - 2 |h| x + 1).
    Tension 0 is the identity; T (., -x) is the inverse of T (., x).
*/
float tensionCurve (float input, float tension) noexcept;

/**
    Draws a tension curve for its parameter's value, a faint second curve
    for the engine's modulated value and a dot where the engine's current
    output lies; a diagonal drag changes the tension (one undo step per
    drag) and a double click resets it.
*/
class SimpleCurveView : public UIView
{
public:
    SimpleCurveView() = default;
    ~SimpleCurveView() override = default;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** The parameter's value (user units), 0 without a parameter. */
    float getCurrentValue() const;
    /** Where the output marker sits in view proportions (x right, y up), or nothing when it is not drawn. */
    std::optional<juce::Point<float>> getMarkerPosition() const;
    /** The curve for a tension, in this view's pixels. */
    juce::Path createCurvePath (float tension) const;

    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* curveParameter = nullptr;
    float defaultValue = 0.0f;
    const std::atomic<float>* liveCurve = nullptr;
    const std::atomic<float>* markerSource = nullptr;
    std::atomic<bool> needsRepaint { true };
    std::atomic<bool> bipolar { false };
    float lastLiveCurve = 0.0f;
    float liveCurveValue = 0.0f;
    float marker = 0.0f;
    juce::Point<int> dragStart;
    float dragStartValue = 0.0f;
    bool hovered = false;

private:
    void drawCurve (juce::Graphics& g, float tension, float alpha, bool hoverSensitive);
    /** Fills path (cleared first) with the curve for a tension. */
    void buildCurvePath (juce::Path& path, float tension) const;

    ParameterGestures gestures;
    // Refilled by each paint; it keeps its storage, so painting allocates no path data.
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleCurveView)
};

/**
    A curve parameter as a drawn response curve (type code 28), optionally
    with the engine's live output and a unipolar / bipolar mode toggle.
*/
class SimpleCurveContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** The live and mode parameters may be null. */
    SimpleCurveContainer (Parameter* curveParameter, const std::string& name, ParameterUI* liveParameter, Parameter* modeParameter);
    ~SimpleCurveContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Draws bipolar from now on, whatever the mode parameter says. */
    void forceBipolar();

    SimpleCurveView& getView() noexcept { return *view; }
    RadioContainer* getModeToggle() noexcept { return modeToggle.get(); }

private:
    std::unique_ptr<SimpleCurveView> view;
    std::unique_ptr<RadioContainer> modeToggle;
    ParameterUI* liveParameter = nullptr;
    Parameter* modeParameter = nullptr;
    std::atomic<bool> forcedBipolar { false };
    juce::AudioProcessorValueTreeState* attachedState = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleCurveContainer)
};
} // namespace kestrun
