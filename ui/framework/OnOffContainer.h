#pragma once

#include "ui/framework/ButtonLookAndFeel.h"
#include "ui/framework/LookContainer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    A switch bound to a two-state parameter. Changes from any thread are
    stored with a pending flag and shown by the editor's next refresh; a
    click is one undo step.
*/
class OnOffContainer : public LookContainer<ButtonLookAndFeel>, public juce::AudioProcessorValueTreeState::Listener
{
public:
    OnOffContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& stateTexts);
    ~OnOffContainer() override;

    /** Two texts: on and off; one text: both; any other count changes nothing. */
    void setStateTexts (const std::vector<std::string>& texts);

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;
    void resized() override;

    /** Any thread: remembers the new state for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A click: one undo step that flips the state and writes the parameter (ignored while unbound). */
    virtual void toggle();

    std::unique_ptr<juce::ToggleButton> button;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* hostParameter = nullptr;
    std::atomic<bool> pending { false };
    std::atomic<bool> isOn { false };

protected:
    /** Removes the parameter listener (waiting for a callback under way); derived destructors call it first. */
    void stopListening();

    /** The parameter value a click writes, given the state before the click (user units). */
    virtual float toggledValue (bool wasOn) const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffContainer)
};

/** A switch that owns one bit (mask) of an integer flags parameter. */
class BitFlagsContainer : public OnOffContainer
{
public:
    BitFlagsContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& stateTexts, int bitMask);
    /** Stops listening while this class's callback is still whole. */
    ~BitFlagsContainer() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    int mask = 1;

protected:
    /** Sets or clears only this switch's bit; the other bits keep their values. */
    float toggledValue (bool wasOn) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitFlagsContainer)
};

/**
    Several switch containers in a grid of at most maxColumns per row; the
    last shown item spans the columns left in its row. visibleCount (0: all)
    limits the items shown. Container operations go to every item.
*/
class OnOffGroupContainerBase : public UIContainer
{
public:
    OnOffGroupContainerBase (const std::vector<ParameterBase*>& parameters, const std::string& label);

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;
    void resized() override;

    std::vector<std::unique_ptr<UIContainer>> items;
    int maxColumns = 2;
    int visibleCount = 0;

protected:
    /** Adds an item without title or margins, as a visible child. */
    void addItem (std::unique_ptr<UIContainer> item);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffGroupContainerBase)
};

/** One switch per parameter, labelled with the option of the same position. */
class OnOffGroupContainer : public OnOffGroupContainerBase
{
public:
    OnOffGroupContainer (const std::vector<ParameterBase*>& parameters, const std::string& label, const std::vector<std::string>& options);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffGroupContainer)
};

/** One switch per bit of a flags parameter (log2 (maximum + 1) bits), bit n labelled with option n. */
class BitFlagsGroupContainer : public OnOffGroupContainerBase
{
public:
    BitFlagsGroupContainer (ParameterBase* flagsParameter, const std::string& label, const std::vector<std::string>& options);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitFlagsGroupContainer)
};
} // namespace kestrun
