#pragma once

#include "ui/framework/ComboBoxLookAndFeel.h"
#include "ui/framework/UIContainer.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
class DropdownListContainer;

/** Receives the choices of a drop-down list that is not bound to a tree parameter. */
class DropdownListContainerDelegate
{
public:
    virtual ~DropdownListContainerDelegate() = default;
    virtual void dropdownItemSelected (DropdownListContainer* sender, int index, const std::string& text) = 0;
};

/**
    A choice as a drop-down list between a "previous" and a "next" arrow.
    Bound to a tree parameter it reads and writes that parameter; otherwise
    it reports the user's choice to listDelegate (lists the product fills
    itself). Item i has the id i + 1; items may carry their own colours.
*/
class DropdownListContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    DropdownListContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options,
                           const std::vector<juce::Colour>& optionColours);
    ~DropdownListContainer() override;

    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    /** Shows selectedIndex when something marked it pending. */
    void refresh() override;
    void resized() override;

    /** Any thread: remembers the tree parameter's new index for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Replaces the items with groups under section headings (in key order); ids count from 1 across all groups. */
    void setGroupedItems (std::map<std::string, std::vector<std::string>> groups);

    /** Gives every item its own colour (kept when the accent colour changes); missing colours take the accent. */
    void setItemColours (const std::vector<juce::Colour>& colours);

    void selectNext();
    void selectPrevious();

    /** "LowPass" -> "Low Pass": a space before every capital but the first. */
    static std::string spacedOption (const std::string& option);

    DropdownListContainerDelegate* listDelegate = nullptr;
    Parameter* boundParameter = nullptr;
    bool arrowsVisible = true;
    bool colouredItems = false;
    ComboBoxLookAndFeel lookAndFeel;
    juce::AudioProcessorValueTreeState* state = nullptr;
    juce::RangedAudioParameter* treeParameter = nullptr;
    juce::StringArray items;
    std::atomic<int> selectedIndex { 0 };
    std::atomic<bool> pending { false };
    std::unique_ptr<juce::Label> label;
    std::unique_ptr<juce::ComboBox> comboBox;
    std::unique_ptr<CustomArrowButton> previousButton;
    std::unique_ptr<CustomArrowButton> nextButton;
    /** The item the label shows. */
    juce::String shownItem;

private:
    void comboChanged();
    /** Lays the shown item out in the label: destination names may take two lines, other items one. */
    void showItem();
    /** After an arrow or a pick: writes the tree parameter, or reports to the delegate. */
    void applySelection (bool fromArrow);
    /** Fills the combo box from items again, each with its colour, keeping the shown selection; never a user choice. */
    void rebuildComboBox (const std::vector<juce::Colour>& colours, juce::Colour fallback);

    std::vector<juce::Colour> itemColours;
    /** Section headings of grouped items: the index of the item each one precedes, and its text. */
    std::vector<std::pair<int, juce::String>> headings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropdownListContainer)
};
} // namespace kestrun
