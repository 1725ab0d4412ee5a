#pragma once

#include "core/Parameter.h"
#include "ui/displays/ParameterGestures.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>

namespace kestrun
{
/** The shape of one motion-sequencer step, as its curve parameter holds it (rounded). */
namespace CurveKind
{
    inline constexpr int hold = 0;
    inline constexpr int line = 1;
    inline constexpr int rise = 2;
    inline constexpr int fall = 3;
    inline constexpr int cosine = 4;
    inline constexpr int count = 5;
} // namespace CurveKind

/** Where a step's segment starts and ends (levels 0..1), and whether it bends as a half cosine. */
struct CurveSegment
{
    float start = 0.0f;
    float end = 0.0f;
    bool cosine = false;

    /** A kind outside 0..4 draws as hold. */
    static CurveSegment forKind (int kind, float value, float endValue) noexcept;

    /** The level at fraction t (0..1) across the step. */
    float levelAt (float t) const noexcept;
};

/** A value that sits halfway between two integers goes away from zero (2.5 -> 3, -2.5 -> -3). */
int roundHalfAwayFromZero (float value) noexcept;

/** Told when a step's value reached the screen, so the previous step's end level follows. */
class CurveSequencerStepDelegate
{
public:
    virtual ~CurveSequencerStepDelegate() = default;
    virtual void stepValueChanged (int stepIndex, float value) = 0;
};

/** The band under a step that shows its curve kind as an icon. */
class CurveSequencerStepFooter : public juce::Component
{
public:
    CurveSequencerStepFooter() = default;
    ~CurveSequencerStepFooter() override = default;

    void paint (juce::Graphics& g) override;

    void setKind (int newKind) noexcept { kind.store (newKind, std::memory_order_relaxed); }
    int getKind() const noexcept { return kind.load (std::memory_order_relaxed); }
    void setColour (juce::Colour newColour) noexcept { colour = newColour; }
    void setDimmed (bool shouldBeDimmed) noexcept { dimmed = shouldBeDimmed; }

    /** The icon of a kind in a footer of the given size; empty for a kind outside 0..4. */
    static juce::Path createCurveIcon (int kind, float width, float height);
    /** Fills icon (cleared first) with the icon of a kind, so a footer reuses one path. */
    static void buildCurveIcon (juce::Path& icon, int kind, float width, float height);

private:
    juce::Path icon;
    std::atomic<int> kind { CurveKind::hold };
    juce::Colour colour { 0xff00b8f8 };
    bool dimmed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSequencerStepFooter)
};

/**
    One column of the curve sequencer: the step's curve segment with a
    gradient fill down to the baseline, its randomness band and the
    engine's playhead. Steps only draw; the grid lying over them edits them.

    parameterChanged may run on any thread and only stores the value or
    kind and raises needsRepaint; the container's refresh repaints.
*/
class CurveSequencerStep : public juce::Component, public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** The curve descriptor may be null (a sequencer without curve kinds). */
    CurveSequencerStep (int stepIndex, Parameter* valueDescriptor, Parameter* curveDescriptor);
    ~CurveSequencerStep() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void attach (juce::AudioProcessorValueTreeState& tree);
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /**
        Sets the step's level and writes it to the value parameter (nothing
        when about equal). With gestures, the write joins that mouse
        gesture's host gesture; without, it is a host gesture of its own.
    */
    void setLevel (float level, ParameterGestures* gestures = nullptr);
    /** Sets the step's kind and writes it to the curve parameter, when there is one, as setLevel does. */
    void setKind (int newKind, ParameterGestures* gestures = nullptr);

    void setColour (juce::Colour newColour);
    void setDimmed (bool shouldBeDimmed);
    void setRandomness (float amount) noexcept { randomness = amount; }
    void setEndValue (float level) noexcept { endValue = level; }
    void setBaseline (float level) noexcept { baseline = level; }
    /** Marks the step for a repaint only when the position or level changed. */
    void setPlayhead (float fraction, float level);
    void clearPlayhead();

    float getValue() const noexcept { return value.load (std::memory_order_relaxed); }
    int getKind() const noexcept { return kind.load (std::memory_order_relaxed); }
    int getIndex() const noexcept { return index; }
    float getRangeLow() const noexcept { return rangeLow; }
    float getRangeHigh() const noexcept { return rangeHigh; }
    float getEndValue() const noexcept { return endValue; }
    juce::Colour getColour() const noexcept { return colour; }
    float getPlayheadFraction() const noexcept { return playheadFraction; }
    float getPlayheadLevel() const noexcept { return playheadLevel; }
    Parameter* getValueDescriptor() const noexcept { return valueParameterDescriptor; }
    /** The tree's parameters, set by attach (the curve one stays null without curve kinds). */
    juce::RangedAudioParameter* getValueParameter() const noexcept { return valueParameter; }
    juce::RangedAudioParameter* getCurveParameter() const noexcept { return curveParameter; }
    Parameter* getCurveDescriptor() const noexcept { return curveParameterDescriptor; }
    CurveSequencerStepFooter& getFooter() noexcept { return *footer; }

    bool needsRepaint() const noexcept { return repaintMark.load (std::memory_order_acquire); }
    void markForRepaint() noexcept { repaintMark.store (true, std::memory_order_release); }
    void clearRepaintMark() noexcept { repaintMark.store (false, std::memory_order_relaxed); }

    /** The segment this step draws with its present kind, value and end level. */
    CurveSegment getSegment() const noexcept;

    float valueAreaShare = 0.88f;
    CurveSequencerStepDelegate* delegate = nullptr;

private:
    void drawCurve (juce::Graphics& g);
    void drawRandomRange (juce::Graphics& g);
    void drawPlayhead (juce::Graphics& g) const;

    juce::AudioProcessorValueTreeState* state = nullptr;
    std::string valueParameterId;
    std::string curveParameterId;
    juce::RangedAudioParameter* valueParameter = nullptr;
    juce::RangedAudioParameter* curveParameter = nullptr;
    std::unique_ptr<CurveSequencerStepFooter> footer;
    float baseline = 0.0f;
    std::atomic<float> value { 0.5f };
    float randomness = 0.0f;
    float endValue = 0.5f;
    float rangeLow = 0.0f;
    float rangeHigh = 1.0f;
    std::atomic<int> kind { CurveKind::hold };
    Parameter* valueParameterDescriptor = nullptr;
    Parameter* curveParameterDescriptor = nullptr;
    float playheadFraction = -1.0f;
    float playheadLevel = -1.0f;
    std::atomic<bool> repaintMark { false };
    const int index;
    bool dimmed = false;
    juce::Colour colour { 0xff00b8f8 };
    juce::Rectangle<float> valueArea;
    // Rebuilt in place on every paint: cleared paths keep their storage, so painting allocates no path data.
    juce::Path curvePath;
    juce::Path bandPath;
    juce::ColourGradient fillGradient { juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 1.0f, false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSequencerStep)
};
} // namespace kestrun
