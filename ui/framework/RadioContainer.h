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
    A choice parameter as a column of mutually exclusive buttons, one per
    choice: the option texts, or the parameter's labels for each whole value
    of its range. The lit button follows the parameter on the next refresh.
*/
class RadioContainer : public LookContainer<ButtonLookAndFeel>, public juce::AudioProcessorValueTreeState::Listener
{
public:
    RadioContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options);
    ~RadioContainer() override;

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;
    void resized() override;

    /** Any thread: remembers the choice for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A click message of button (choice index): sets the parameter unless the message is the group switching it off. */
    void buttonClicked (juce::Button& clicked, int index);

    std::vector<std::unique_ptr<juce::ToggleButton>> buttons;
    /** How many buttons there are, for the callback (which reads nothing of the buttons themselves). */
    int choiceCount = 0;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* hostParameter = nullptr;
    /** Buttons no wider than the content height. */
    bool compactWidth = false;
    /** Choice i stands for i / (n - 1) instead of i. */
    bool normalised = false;
    std::atomic<int> selectedIndex { 0 };
    std::atomic<bool> pending { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RadioContainer)
};
} // namespace kestrun
