#pragma once

#include "ui/framework/UIContainer.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    Eight sine curves in two groups that drift sideways at a steady pace
    over a faint tinted background. Decorative: reads no engine data; a
    click pauses or resumes the motion.
*/
class MultiCurvesComponent : public juce::AnimatedAppComponent
{
public:
    MultiCurvesComponent();
    ~MultiCurvesComponent() override;

    void update() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Moves the drift on by the given milliseconds, unless paused. */
    void advance (int milliseconds) noexcept;
    /** One curve's outline for the present size and time. */
    juce::Path createCurvePath (int group, int curve) const;

    bool isPaused() const noexcept { return paused; }
    float getElapsedTime() const noexcept { return elapsedTime; }
    float getXStep() const noexcept { return xStep; }

    float speed = 1.0f;
    bool paused = false;
    float segments = 70.0f;
    int groups = 2;
    int curvesPerGroup = 4;
    float curveSpread = 0.4f;
    float groupSpread = 0.6f;
    float fullAmplitude = 1.0f;
    float reducedAmplitude = 0.4f;
    bool allFull = false;
    float strokeFactor = 0.5f;
    float rate = 5.0f;
    /** Per curve: {base colour (group 0), darker colour (group 1)}. */
    std::vector<std::vector<juce::Colour>> colours;

private:
    /** Fills path (cleared first) with one curve's outline. */
    void buildCurvePath (juce::Path& path, int group, int curve) const;

    // Refilled for each curve; it keeps its storage, so a frame allocates no path data.
    juce::Path curvePath;
    float elapsedTime = 0.0f;
    float centreY = 0.0f;
    float xStep = 0.0f;
    float phaseStep = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiCurvesComponent)
};

/** The decorative multi-oscilloscope container (type code 17); it binds nothing. */
class MultiOscilloscopeContainer : public UIContainer
{
public:
    MultiOscilloscopeContainer (ParameterUI* displayParameter, const std::string& label);
    ~MultiOscilloscopeContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState&) override {}
    void refresh() override;

    MultiCurvesComponent& getCurves() noexcept { return *curves; }

    bool needsRepaint = false;

private:
    std::unique_ptr<MultiCurvesComponent> curves;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiOscilloscopeContainer)
};
} // namespace kestrun
