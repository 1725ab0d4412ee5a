#pragma once

#include "ui/displays/CompressorThresholds.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/** What a band panel draws; the band container owns them and the view reads them at every paint. */
struct BandDisplayFlags
{
    bool alternateMeterColours = false;
    bool showThresholds = true;
    bool showUpperRegion = true;
    bool showLowerRegion = true;
    bool faintShading = false;
    bool showRegionLines = false;
};

/**
    One band of the multiband compressor display: a 60 dB scale with the
    band's two thresholds as lines, the regions above the upper and below
    the lower threshold shaded, and a meter of the band's output level with
    a marker at its input level. A press near or above the upper threshold
    drags it, near or below the lower one drags that, between them drags
    both; one undo step per gesture.
*/
class MultibandCompressorBandView : public UIView
{
public:
    explicit MultibandCompressorBandView (const BandDisplayFlags* flags);
    ~MultibandCompressorBandView() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** (60 + dB) / 60, clamped to 0..1. */
    float proportionForDecibels (float decibels) const noexcept;
    /** The column the level bar and the input marker are drawn in. */
    juce::Rectangle<int> getMeterColumn() const;
    /**
        The pixel rows the output bar's top and the input marker fall on for
        two levels, and whether the bar is empty or full: the meter looks
        different only when one of these does.
    */
    std::array<int, 4> getMeterSteps (float input, float output) const noexcept;
    /** The region shades from the accent colour: darker above, lighter below. */
    void updateRegionColours (juce::Colour accent);

    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* lowerThreshold = nullptr;
    juce::RangedAudioParameter* upperThreshold = nullptr;
    juce::RangedAudioParameter* thirdParameter = nullptr;
    juce::RangedAudioParameter* fourthParameter = nullptr;
    float regionAlpha = 0.4f;
    float faintRegionAlpha = 0.1f;
    juce::Colour meterColour { 0xff54bd61 };
    juce::Colour mutedMeterColour;
    juce::Colour upperRegionColour;
    juce::Colour lowerRegionColour;
    const BandDisplayFlags* flags;
    float lineCount = 8.0f;
    float decibelRange = 60.0f;
    ThresholdDrag thresholdDrag;
    bool upperHover = false;
    bool lowerHover = false;

private:
    float proportionAt (const juce::MouseEvent& event) const;
    void setHover (bool upper, bool lower);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandCompressorBandView)
};

/** One band panel ("LOW", "MID" or "HIGH") with its view, listening to the band's thresholds. */
class MultibandCompressorBandContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Lower threshold, upper threshold and, in the four-parameter form, the two region line divisors. */
    MultibandCompressorBandContainer (const std::vector<ParameterBase*>& parameters, const std::string& label);
    ~MultibandCompressorBandContainer() override;

    /** A right click: the value editor for the lower, then the upper threshold. */
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    /** Every editor tick: repaints when the band's levels changed or a threshold moved. */
    void refresh() override;
    /** Any thread: only marks a repaint. */
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    int fourParameters = 0;
    /** The band's input and output level (dB) in the engine's display slot; null until bound. */
    const std::atomic<float>* liveLevels = nullptr;
    BandDisplayFlags displayFlags;
    std::unique_ptr<MultibandCompressorBandView> view;
    std::vector<ParameterBase*> parameters;
    std::atomic<bool> repaintPending { false };

private:
    juce::AudioProcessorValueTreeState* attachedState = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandCompressorBandContainer)
};

/**
    The three-band compressor display: the bands LOW, MID and HIGH side by
    side, each from two extra parameters (lower and upper threshold), or
    four when twelve are given. The engine publishes each band's input and
    output level into the main parameter's display slot.
*/
class MultibandCompressorContainer : public UIContainer
{
public:
    MultibandCompressorContainer (ParameterUI* mainParameter, const std::vector<Parameter*>& extras, const std::string& label);
    ~MultibandCompressorContainer() override;

    /** Called by the product editor once the bands have their colours: two-parameter form, region shades from each band's accent. */
    void configureBandViews();

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;

    std::vector<std::unique_ptr<MultibandCompressorBandContainer>> bands;
    int fourParameters = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandCompressorContainer)
};
} // namespace kestrun
