#pragma once

#include "ui/displays/CompressorThresholds.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace kestrun
{
/**
    The transfer curve of a single compressor (output against input level
    over 60 dB) from five values the engine publishes: threshold (dB), slope
    above it, knee half-width (dB), level (0..100) and gain offset (dB). The
    dashed diagonal is the 1:1 line; the level shows as a band under the
    curve. A drag moves the first parameter along the diagonal and the
    second across it.
*/
class CompressorWindow : public UIView
{
public:
    enum Value
    {
        threshold = 0,
        slope,
        knee,
        level,
        gainOffset,
        valueCount
    };

    CompressorWindow();
    ~CompressorWindow() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** The curve from (0, h) on, as drawn (open; painting closes a copy along the bottom). */
    juce::Path createCurve() const;

    juce::AudioProcessorValueTreeState* state = nullptr;
    /** The display slot's five floats, null while unbound. */
    const std::atomic<float>* values = nullptr;
    juce::RangedAudioParameter* firstParameter = nullptr;
    juce::RangedAudioParameter* secondParameter = nullptr;
    std::array<float, valueCount> cached {};
    juce::Point<int> pressPosition;
    float firstPressProportion = 0.0f;
    float secondPressProportion = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorWindow)
};

/** The single-compressor display on a display-only parameter with two editable parameters. */
class CompressorViewContainer : public UIContainer
{
public:
    CompressorViewContainer (ParameterUI* mainParameter, Parameter* firstParameter, Parameter* secondParameter, const std::string& label);
    ~CompressorViewContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    /** Repaints, then takes the changed display values and repaints the window when any changed. */
    void refresh() override;

    std::unique_ptr<CompressorWindow> window;
    Parameter* firstParameter = nullptr;
    Parameter* secondParameter = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorViewContainer)
};

/**
    The transfer curve of a compressor with two thresholds: steeper below
    the lower one (expansion), 1:1 between, shallower above the upper one
    (compression), both knees rounded. A vertical drag moves both
    thresholds together.
*/
class DoubleCompressorWindow : public UIView
{
public:
    explicit DoubleCompressorWindow (const bool* showLevel);
    ~DoubleCompressorWindow() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** The curve as drawn (open; painting closes a copy along the bottom). */
    juce::Path createCurve() const;
    /** Takes the thresholds and the level; whether anything changed (then it repainted). */
    bool refresh();

    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* upperThreshold = nullptr;
    juce::RangedAudioParameter* lowerThreshold = nullptr;
    const std::atomic<float>* level = nullptr;
    float aboveSlope = 0.5f;
    float belowSlope = 2.0f;
    float cachedUpper = 0.0f;
    float cachedAboveSlope = 0.5f;
    float cachedLower = 0.0f;
    float cachedBelowSlope = 2.0f;
    bool dirty = false;
    const bool* showLevel;
    float cachedKnee = 4.0f;
    float knee = 4.0f;
    float cachedLevel = 0.0f;
    float decibelRange = 60.0f;
    ThresholdDrag thresholdDrag;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleCompressorWindow)
};

/** The double-threshold display on a display-only parameter; its thresholds are polled, not listened to. */
class DoubleCompressorViewContainer : public UIContainer
{
public:
    DoubleCompressorViewContainer (ParameterUI* mainParameter, Parameter* upperThreshold, Parameter* lowerThreshold, const std::string& label);
    ~DoubleCompressorViewContainer() override;

    /** A right click: the value editor for the upper, then the lower threshold. */
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;

    const std::atomic<float>* level = nullptr;
    std::unique_ptr<DoubleCompressorWindow> window;
    bool showLevel = true;
    Parameter* upperThreshold = nullptr;
    Parameter* lowerThreshold = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleCompressorViewContainer)
};
} // namespace kestrun
