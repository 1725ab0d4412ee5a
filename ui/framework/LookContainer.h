#pragma once

#include "ui/framework/UIContainer.h"

namespace kestrun
{
/**
    A container whose controls draw with one look object of its own: the
    accent colour and the dimmed state go to the container and to the look.
    The look is declared before the subclass's controls, so it outlives them.
*/
template <typename Look>
class LookContainer : public UIContainer
{
public:
    using UIContainer::UIContainer;

    void setAccentColour (juce::Colour colour) override
    {
        UIContainer::setAccentColour (colour);
        lookAndFeel.accentColour = colour;
        repaint();
    }

    void setDimmed (bool shouldBeDimmed) override
    {
        UIContainer::setDimmed (shouldBeDimmed);
        lookAndFeel.dimmed = shouldBeDimmed;
        repaint();
    }

    Look lookAndFeel;
};
} // namespace kestrun
