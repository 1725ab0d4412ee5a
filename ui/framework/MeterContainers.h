#pragma once

#include "ui/framework/LEDView.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/PeakMeterView.h"
#include "ui/framework/UIContainer.h"

#include <memory>
#include <string>

namespace kestrun
{
/** A container whose view draws a display-only value of the engine, read from its display slot. */
template <typename View>
class DisplaySlotContainer : public UIContainer
{
public:
    DisplaySlotContainer (ParameterBase* displayParameter, const std::string& label)
        : UIContainer (displayParameter, label), view (std::make_unique<View>())
    {
        addAndMakeVisible (*view);
        wantsRefresh = true;
    }

    void attachToState (juce::AudioProcessorValueTreeState& state) override
    {
        view->values = findLiveValues (state, parameter);
        view->valueCount = view->values != nullptr ? parameter->displaySlotCount : 0;
    }

    void setAccentColour (juce::Colour colour) override
    {
        UIContainer::setAccentColour (colour);
        view->accentColour = colour;
    }

    void resized() override
    {
        UIContainer::resized();
        const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
        view->setBounds (static_cast<int> (left), static_cast<int> (top + titleHeight), static_cast<int> (static_cast<float> (getWidth()) - left - right),
                         static_cast<int> (static_cast<float> (getHeight()) - titleHeight - top - bottom));
    }

    std::unique_ptr<View> view;
};

/** Lights that follow a display-only value of the engine. */
class LEDContainer : public DisplaySlotContainer<LEDView>
{
public:
    using DisplaySlotContainer::DisplaySlotContainer;

    /** Repaints the lights only when their levels changed. */
    void refresh() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LEDContainer)
};

/** One or two level bars read from a display-only value of the engine (the output peak, LFO meters). */
class PeakMeterContainer : public DisplaySlotContainer<PeakMeterView>
{
public:
    using DisplaySlotContainer::DisplaySlotContainer;

    /** Repaints the meter only when a shown value or its bar count changed. */
    void refresh() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakMeterContainer)
};
} // namespace kestrun
