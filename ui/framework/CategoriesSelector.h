#pragma once

#include "ui/framework/PresetLooks.h"

#include <memory>
#include <vector>

namespace kestrun
{
/** How the category toggles report a change of the selection. */
class CategoriesSelectorDelegate
{
public:
    virtual ~CategoriesSelectorDelegate() {}

    /** The whole selection (lower case, in the order selected) after a click. */
    virtual void categoriesChanged (std::vector<juce::String> selected) = 0;
};

/**
    One toggle per preset category: the browser's category filter and the
    save-as dialog's category choice. Buttons show the category upper case;
    the selection holds it lower case, as preset files store categories.
    Wraps into centred rows, each button as wide as its text, or (singleRow)
    shares one row.
*/
class CategoriesSelector : public juce::Component
{
public:
    struct Cell
    {
        juce::ToggleButton* button = nullptr;
        float x = 0.0f;
        float row = 0.0f;
        float width = 0.0f;
    };

    CategoriesSelector() = default;
    ~CategoriesSelector() override;

    /** Creates one toggle per category, in order. Called once by the owner. */
    void addCategories (const std::vector<juce::String>& categories);

    /** Lays the buttons out for a width and returns the number of rows (0 without buttons). Call before setting the bounds. */
    int layoutRows (float width);

    /** Turns on exactly the buttons named (lower case) in the list, without notification, and keeps the list as the selection. */
    void setSelectedCategories (const std::vector<juce::String>& categories);

    void resized() override;

    CategoriesSelectorDelegate* delegate = nullptr;
    /** Lower case, in the order selected. */
    std::vector<juce::String> selected;
    bool singleRow = false;
    PresetButtonLookAndFeel look;
    std::vector<std::unique_ptr<juce::ToggleButton>> buttons;
    juce::Rectangle<int> bounds;
    std::vector<std::vector<Cell>> rows;

private:
    void categoryClicked (const juce::String& category, juce::ToggleButton& button);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CategoriesSelector)
};
} // namespace kestrun
