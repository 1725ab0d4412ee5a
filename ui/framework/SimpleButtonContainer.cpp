/*
 * Wraps a JUCE TextButton in a container that hides its title row, so the button fills the area
 * inside the margins. The constructor builds and lays out the button, and each click goes through
 * buttonClicked to the delegate when one is set.
 */
#include "ui/framework/SimpleButtonContainer.h"

namespace kestrun
{
SimpleButtonContainer::SimpleButtonContainer (ParameterBase* parameterToShow, const std::string& label)
    : LookContainer (parameterToShow, label)
{
    button = std::make_unique<juce::TextButton>();
    addAndMakeVisible (*button);
    button->setLookAndFeel (&lookAndFeel);
    button->setButtonText (juce::String (label));
    button->addListener (this);

    // The look gets the container's accent and dim state as they are at construction.
    lookAndFeel.accentColour = accentColour;
    lookAndFeel.dimmed = dimmed;
    // With the title hidden and its height zero, the button gets the full height inside the
    // margins.
    titleVisible = false;
    titleHeight = 0.0f;
    titleLabel->setVisible (false);
    // Sets the button's bounds now, so it has a size before the first layout pass.
    resized();
}

SimpleButtonContainer::~SimpleButtonContainer()
{
    // Removing the listener and resetting the look leave the button with no pointer back into this
    // container.
    button->removeListener (this);
    button->setLookAndFeel (nullptr);
}

void SimpleButtonContainer::attachToState (juce::AudioProcessorValueTreeState&)
{
}

void SimpleButtonContainer::buttonClicked (juce::Button*)
{
    // With no delegate set, the click is dropped.
    if (buttonDelegate != nullptr)
        buttonDelegate->simpleButtonClicked (this);
}

void SimpleButtonContainer::resized()
{
    UIContainer::resized();
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    button->setBounds (static_cast<int> (left), static_cast<int> (top), static_cast<int> (static_cast<float> (getWidth()) - left - right),
                       static_cast<int> (static_cast<float> (getHeight()) - top - bottom));
}
} // namespace kestrun
