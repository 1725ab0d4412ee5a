#pragma once

#include "dsp/BiquadFilter.h"
#include "ui/displays/XYControlContainer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrun
{
/** The parameters of one filter of the double filter display; any may be null. */
struct FilterParameterSet
{
    Parameter* frequency = nullptr;
    Parameter* resonance = nullptr;
    Parameter* gain = nullptr;
    Parameter* enabled = nullptr;
};

/**
    Splits a descriptor's parameters (main first, then the extras) into the
    two filters by type: a frequency (type 8) is a cutoff, a decibel value
    (type 10) whose identifier contains "Res" a resonance, any other decibel
    value a gain, an on/off switch (type 2) the enable. The first of each
    role goes to filter A, later ones to filter B (a third replaces the
    second); other types and display-only slots are ignored.
*/
std::pair<FilterParameterSet, FilterParameterSet> assignFilterRoles (const std::vector<ParameterBase*>& parameters);

/**
    The combined response of a low-pass filter (A) and a high-pass filter
    (B) on eleven octaves from 12 Hz, with a handle per enabled filter that
    a drag moves (cutoff horizontally on the pitch scale of the parameter's
    range, resonance vertically), a value label per filter and the engine's
    modulated response behind the curve.

    Parameter callbacks (any thread) only store enabled flags and raise the
    handle and repaint flags; refreshFromEngine places the handles and
    repaints on the message thread.
*/
class DoubleFilterView : public UIView
{
public:
    /** Positions in the parameter, axis and host arrays. */
    enum Role
    {
        aFrequency = 0,
        aResonance,
        aGain,
        aEnabled,
        bFrequency,
        bResonance,
        bGain,
        bEnabled,
        roleCount
    };

    /** Positions in the live-value arrays. */
    enum LiveRole
    {
        liveAFrequency = 0,
        liveAResonance,
        liveAGain,
        liveBFrequency,
        liveBResonance,
        liveBGain,
        liveCount
    };

    DoubleFilterView (const FilterParameterSet& a, const FilterParameterSet& b);
    ~DoubleFilterView() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** A cutoff maps on the pitch scale of its range, anything else linearly. */
    virtual void setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis);
    virtual float positionFromValue (float value, const ParameterAxis& axis) const;

    /** Any thread: marks the handles to be placed again, follows an enable switch and marks a repaint. */
    void onParameterChanged (const juce::String& parameterId, float value);
    /**
        Message thread, every tick: places the handles when a cutoff or resonance
        changed, and compares the live values; repaints once when
        the live curve would move by a pixel or more, and only rewrites the
        labels when just their figures change.
    */
    void refreshFromEngine();
    /** The pixels the live curve's cutoffs, resonances and gains fall on. */
    std::array<int, 6> getLiveCurveSteps (const std::array<float, liveCount>& values) const;
    /** The labels' figures: each filter's cutoff in whole hertz and resonance in tenths of a decibel. */
    static std::array<long, 4> getLabelSteps (const std::array<float, liveCount>& values);
    /** While dragging: the grabbed filter's cutoff and resonance from the mouse. */
    void dragHandle (const juce::MouseEvent& event);

    /**
        The response outline for the given values {A cutoff, A resonance,
        A gain, B cutoff, B resonance, B gain}, over the enabled filters;
        updates both labels to the clamped values.
    */
    juce::Path buildResponsePath (const std::array<float, liveCount>& values);
    void updateValueLabel (bool filterA, float frequency, float level);
    void drawResponse (juce::Graphics& g);

    /** The current host value of a role (its engine default while unbound, 0 without a parameter). */
    float getValue (Role role) const;

    std::array<std::unique_ptr<ParameterAxis>, roleCount> axes;
    std::array<juce::RangedAudioParameter*, roleCount> hostParameters {};
    juce::AudioProcessorValueTreeState* state = nullptr;
    std::array<Parameter*, roleCount> sources {};
    std::atomic<bool> enabledA { false };
    std::atomic<bool> enabledB { false };
    float lowestFrequency = 12.0f;
    std::uint64_t octaveCount = 11;
    float decibelRange = 24.0f;
    std::atomic<bool> repaintPending { false };
    /** A cutoff or resonance changed since the handles were placed. */
    std::atomic<bool> handlesPending { false };
    std::unique_ptr<OnOffContainer> lowPassToggle;
    std::unique_ptr<juce::Label> labelA;
    std::unique_ptr<OnOffContainer> highPassToggle;
    std::unique_ptr<juce::Label> labelB;
    bool dragging = false;
    bool grabbedA = false;
    std::atomic<int> handleAX { 0 };
    std::atomic<int> handleAY { 0 };
    std::atomic<int> handleBX { 0 };
    std::atomic<int> handleBY { 0 };
    juce::Path responsePath;
    juce::Path handlePathA;
    juce::Path handlePathB;
    juce::Path livePath;
    std::array<const std::atomic<float>*, liveCount> live {};
    std::array<float, liveCount> cachedLive {};
    bool hovering = false;
    int mouseX = 0;
    int mouseY = 0;
    bool nearerIsA = true;
    juce::Colour lighterAccent { 0xff00b8f8 };
    juce::Colour darkerAccent { 0xff00b8f8 };
    int filterTypeA = lowPassFilter;
    int filterTypeB = highPassFilter;

    /** Both handles' pixel positions from the current parameter values. */
    void updateHandlesFromParameters();

private:
    int frequencyToPixel (float frequency) const;
    int resonanceToPixel (float resonance) const;
    /** Squared pixel distances from the mouse to handle A and to handle B. */
    std::pair<long, long> handleDistances (int x, int y) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleFilterView)
};

/** The container of the double filter display. */
class DoubleFilterContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    DoubleFilterContainer (const FilterParameterSet& a, const FilterParameterSet& b, const std::string& label);
    ~DoubleFilterContainer() override;

    /** A right click: the value editor for B's cutoff, then A's. */
    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    /** Also derives the handle colours: A a lighter shade of the accent, B a darker one. */
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;

    std::unique_ptr<DoubleFilterView> view;
    juce::AudioProcessorValueTreeState* attachedState = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleFilterContainer)
};
} // namespace kestrun
