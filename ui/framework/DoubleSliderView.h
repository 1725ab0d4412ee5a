#pragma once

#include "ui/framework/UIView.h"

#include "core/Parameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    A frequency range with two handles over three coloured bands (below,
    between and above the handles) on a pitch scale. A press grabs the
    nearer handle, or the whole range when it lands well between them; the
    drag writes the parameters, one undo step per gesture.
*/
class DoubleSliderView : public UIView
{
public:
    /** The frequency range and host identifier of one handle. */
    struct HandleRange
    {
        float minimum = 20.0f;
        float maximum = 20000.0f;
        std::string parameterId;
    };

    enum DragMode
    {
        dragLower = 0,
        dragUpper = 1,
        dragBoth = 2,
        dragNone = 3
    };

    DoubleSliderView();
    ~DoubleSliderView() override;

    /** 0..1 across the range on the pitch scale; far below 0 for 0 Hz. */
    static float positionFromFrequency (float frequency, const HandleRange& range);
    /** Sets the parameter to the frequency at position (0..1 across the range; outside extrapolates). */
    static void setFrequencyFromPosition (float position, juce::RangedAudioParameter& parameter, const HandleRange& range);

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    HandleRange lowerRange;
    HandleRange upperRange;
    juce::RangedAudioParameter* lowerParameter = nullptr;
    juce::RangedAudioParameter* upperParameter = nullptr;
    std::atomic<float> lowerPosition { 0.0f };
    std::atomic<float> upperPosition { 1.0f };
    float dragStartPosition = 0.0f;
    float dragStartLower = 0.0f;
    float dragStartUpper = 0.0f;
    juce::AudioProcessorValueTreeState* state = nullptr;
    /** The engine parameters the value editor is opened for. */
    ParameterBase* lowerEngineParameter = nullptr;
    ParameterBase* upperEngineParameter = nullptr;
    int dragMode = dragNone;
    /** Set by the container's parameter callback (any thread), cleared by its refresh. */
    std::atomic<bool> needsRepaint { false };
    /** Below the lower handle, between the handles, above the upper handle. */
    std::vector<juce::Colour> colours { juce::Colour (0xff54bd61), juce::Colour (0xff00b8f8), juce::Colour (0xffff6759) };
    juce::Label leftLabel;
    juce::Label rightLabel;

private:
    void dragTo (const juce::MouseEvent& event);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleSliderView)
};
} // namespace kestrun
