#pragma once

#include "presets/PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kestrun
{
class BrowserListBoxModel;

/** How a browser list reports to the browser. */
class BrowserListBoxModelDelegate
{
public:
    virtual ~BrowserListBoxModelDelegate() {}

    /** A row of model's list became selected (by a click, the keyboard or a programmatic selection). */
    virtual void rowSelected (BrowserListBoxModel* model, PresetObject* item, int row) = 0;
    /** The favourite star of preset's row was clicked; the flag is already changed. */
    virtual void favouriteToggled (Preset* preset) = 0;
};

/** How a row reports a click on its favourite star to its model. */
class BrowserListBoxItemDelegate
{
public:
    virtual ~BrowserListBoxItemDelegate() {}

    virtual void favouriteToggled (Preset* preset) = 0;
};

/**
    The square icon at the left of a row: the folder's kind in the folder
    list, the favourite star in the preset list (a click flips it).
*/
class BrowserItemButton : public juce::ToggleButton
{
public:
    BrowserItemButton() = default;
    ~BrowserItemButton() override = default;

    void paint (juce::Graphics& g) override;

    /** The row's entry; not owned. */
    PresetObject* item = nullptr;

private:
    juce::Image userImage; // the user folder's icon, decoded at its first paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserItemButton)
};

/** One row of a browser list: the icon button and the entry's name. Clicks beside the icon reach the list. */
class BrowserListBoxItem : public juce::Component
{
public:
    explicit BrowserListBoxItem (BrowserListBoxItemDelegate* itemDelegate);
    ~BrowserListBoxItem() override;

    /** Binds the row to an entry (null: an empty row). */
    void setItem (PresetObject* entry);

    void resized() override;
    void paint (juce::Graphics& g) override;

    BrowserListBoxItemDelegate* delegate = nullptr;
    PresetObject* item = nullptr;
    std::unique_ptr<BrowserItemButton> button;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserListBoxItem)
};

/** The model of both browser lists: folders in one, presets in the other. The entries belong to the preset manager. */
class BrowserListBoxModel : public juce::ListBoxModel,
                            public BrowserListBoxItemDelegate
{
public:
    BrowserListBoxModel() = default;
    ~BrowserListBoxModel() override = default;

    /** Replaces the rows; the owner then updates its list's content. */
    void setItems (std::vector<PresetObject*> entries);

    /** The first row showing entry (pointer identity), or -1. */
    int indexOf (const PresetObject* entry) const;

    /** The entry of a row, or null outside the list. */
    PresetObject* getItem (int row) const;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged (int lastRowSelected) override;

    void favouriteToggled (Preset* preset) override;

    BrowserListBoxModelDelegate* delegate = nullptr;
    std::vector<PresetObject*> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserListBoxModel)
};
} // namespace kestrun
