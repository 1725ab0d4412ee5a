#pragma once

#include "ui/framework/ButtonLookAndFeel.h"
#include "ui/framework/LookContainer.h"

#include <memory>
#include <string>

namespace kestrun
{
class SimpleButtonContainer;

/** Receives the clicks of a SimpleButtonContainer. */
class SimpleButtonContainerDelegate
{
public:
    virtual ~SimpleButtonContainerDelegate() = default;
    virtual void simpleButtonClicked (SimpleButtonContainer* container) = 0;
};

/** A momentary text button (labelled with the container's label, no title row) that reports clicks to its delegate. */
class SimpleButtonContainer : public LookContainer<ButtonLookAndFeel>, public juce::Button::Listener
{
public:
    SimpleButtonContainer (ParameterBase* parameterToShow, const std::string& label);
    ~SimpleButtonContainer() override;

    /** Binds nothing: the button stands for no parameter value. */
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void resized() override;

    void buttonClicked (juce::Button* clicked) override;

    SimpleButtonContainerDelegate* buttonDelegate = nullptr;
    std::unique_ptr<juce::TextButton> button;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleButtonContainer)
};
} // namespace kestrun
