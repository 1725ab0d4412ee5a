#pragma once

#include "ui/framework/DoubleSliderView.h"
#include "ui/framework/UIContainer.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    Two related frequencies (a band's lower and upper edge) on one
    two-handle slider. Follows changes made elsewhere on the next refresh;
    a right click opens the value editor for both parameters.
*/
class DoubleSliderContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    DoubleSliderContainer (ParameterBase* lower, ParameterBase* upper, const std::string& label, const std::vector<juce::Colour>& colours);
    ~DoubleSliderContainer() override;

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Any thread: moves the matching handle and asks for a repaint at the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    std::unique_ptr<DoubleSliderView> view;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DoubleSliderContainer)
};
} // namespace kestrun
