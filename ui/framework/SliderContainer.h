#pragma once

#include "ui/framework/LookContainer.h"
#include "ui/framework/SliderLookAndFeel.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
class DSPKernel;

/** A framework slider that leaves right-button presses to its container (which opens the value editor). */
class CustomSlider : public juce::Slider
{
public:
    CustomSlider() = default;
    void mouseDown (const juce::MouseEvent& event) override;
};

/**
    One continuous parameter as a vertical slider. The slider is bound to
    the host parameter (range, skew, undo per drag, double-click to the
    default); the refresh shows the engine's live modulation of the
    parameter when it publishes one.
*/
class SliderContainer : public LookContainer<SliderLookAndFeel>
{
public:
    SliderContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options);
    ~SliderContainer() override;

    void setParameter (ParameterBase* newParameter) override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;
    void resized() override;

    /** Public so that an enclosing view can set its style or its onValueChange. */
    std::unique_ptr<CustomSlider> slider;
    /** The engine of the processor that owns the tree; null until bound. */
    DSPKernel* kernel = nullptr;
    /** The parameter's first display float, or null when it publishes none. */
    const std::atomic<float>* liveValue = nullptr;
    float lastLiveValue = 0.0f;

protected:
    /** Where the modulation mark of a live value ends, in whole pixels of the slider's travel, and whether it sits on the value. */
    std::int64_t getLiveValueStep (float value) const;
    /** The step of the live value last drawn (the look's liveValue); none yet at first. */
    std::int64_t shownLiveStep = std::numeric_limits<std::int64_t>::max();

    std::unique_ptr<juce::SliderParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderContainer)
};

/** The same container with a rotary knob, and optionally a dot that blinks on engine events. */
class KnobContainer : public SliderContainer
{
public:
    KnobContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options);

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;
    void paint (juce::Graphics& g) override;

    /** The display-only parameter whose events light the dot; null for none. */
    ParameterUI* indicatorParameter = nullptr;
    std::atomic<float>* indicatorValue = nullptr;
    /** Brightness of the dot, 0..1. */
    float indicatorLevel = 0.0f;

private:
    void updateIndicator();
    float getIndicatorAlpha() const noexcept;
    /** The dot, in this container's coordinates; empty when the knob is too small for one. */
    juce::Rectangle<float> getIndicatorBounds() const;
    /** The dot's opacity step last asked to be drawn. */
    int shownIndicatorAlpha = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobContainer)
};

/** A knob that draws a symbol of its value inside (a morphing waveform, a filter band, ...); options[0] names it. */
class WaveformKnobContainer : public KnobContainer
{
public:
    WaveformKnobContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformKnobContainer)
};
} // namespace kestrun
