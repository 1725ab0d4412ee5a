/*
 * Shows one choice as a combo box with a centred label over it and a "previous" and a "next" arrow
 * at its ends. The items come from the bound parameter's label function over its whole range, or
 * else from the given option strings with spaces put in before capitals. A pick in the combo box
 * or an arrow click goes through applySelection, which writes the tree parameter inside an undo
 * step, or else reports to listDelegate. Host changes reach parameterChanged on any thread, which
 * only stores the index and raises pending; refresh, on the message thread, takes the flag and
 * updates the label and the combo box. rebuildComboBox refills the popup menu from items, headings
 * and colours and restores the selection without a notification.
 */
#include "ui/framework/DropdownListContainer.h"

#include "ui/framework/FittedText.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
// Only ASCII 'A' to 'Z' count as capitals, and each one gets its own space: "LFO" gives "L F O".
std::string DropdownListContainer::spacedOption (const std::string& option)
{
    std::string spaced;
    // At most one space per character is added, so twice the length always suffices.
    spaced.reserve (option.size() * 2);
    for (size_t i = 0; i < option.size(); ++i)
    {
        if (i > 0 && option[i] >= 'A' && option[i] <= 'Z')
            spaced.push_back (' ');
        spaced.push_back (option[i]);
    }
    return spaced;
}

DropdownListContainer::DropdownListContainer (ParameterBase* parameterToShow, const std::string& title, const std::vector<std::string>& options,
                                              const std::vector<juce::Colour>& optionColours)
    : UIContainer (parameterToShow, title), boundParameter (dynamic_cast<Parameter*> (parameterToShow))
{
    label = std::make_unique<juce::Label>();
    comboBox = std::make_unique<juce::ComboBox>();
    previousButton = std::make_unique<CustomArrowButton> ("previous", 0.5f, accentColour);
    nextButton = std::make_unique<CustomArrowButton> ("next", 0.0f, accentColour);
    wantsRefresh = true;

    if (boundParameter != nullptr && boundParameter->labelFunction != nullptr)
    {
        // Every whole value from minimum up to maximum is listed, maximum included: minimum 0 and
        // maximum 3 give the labels of 0, 1, 2 and 3.
        for (int i = static_cast<int> (boundParameter->minimum); static_cast<float> (i) <= boundParameter->maximum; ++i)
            items.add (juce::String (boundParameter->labelFunction (i)));
    }
    else
    {
        for (const auto& option : options)
            items.add (juce::String (spacedOption (option)));
    }

    // Remembered so that setAccentColour leaves per-item colours alone; without colours every item
    // takes the accent.
    colouredItems = ! optionColours.empty();
    itemColours = optionColours;
    rebuildComboBox (colouredItems ? itemColours : std::vector<juce::Colour>(), accentColour);

    label->setJustificationType (juce::Justification::centred);
    label->setInterceptsMouseClicks (false, false);
    label->setColour (juce::Label::textColourId, accentColour);
    lookAndFeel.accentColour = accentColour;
    comboBox->setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (*label);
    addAndMakeVisible (*comboBox);
    addAndMakeVisible (*previousButton);
    addAndMakeVisible (*nextButton);

    // The callbacks capture this; the destructor detaches onChange before anything is torn down.
    previousButton->onClick = [this] { selectPrevious(); };
    nextButton->onClick = [this] { selectNext(); };
    comboBox->onChange = [this] { comboChanged(); };
}

DropdownListContainer::~DropdownListContainer()
{
    // state is set only when a tree parameter was found, so only a list that registered as a
    // listener removes itself.
    if (state != nullptr)
        state->removeParameterListener (getParameterId(), this);
    // Detached first so that no comboChanged can run while the members are being destroyed.
    comboBox->onChange = nullptr;
    comboBox->clear (juce::dontSendNotification);
    // The combo box stops using lookAndFeel before either of them is destroyed.
    comboBox->setLookAndFeel (nullptr);
    previousButton.reset();
    nextButton.reset();
    comboBox.reset();
    label.reset();
}

void DropdownListContainer::rebuildComboBox (const std::vector<juce::Colour>& colours, juce::Colour fallback)
{
    comboBox->clear (juce::dontSendNotification);
    auto* menu = comboBox->getRootMenu();
    // headings are kept in item order, so one iterator walks them in step with the items; the
    // inner loop adds every heading whose index is i before item i.
    auto heading = headings.begin();
    for (int i = 0; i < items.size(); ++i)
    {
        for (; heading != headings.end() && heading->first == i; ++heading)
            menu->addSectionHeader (heading->second);
        // Colours shorter than the item list leave the remaining items in the fallback colour.
        const auto colour = static_cast<size_t> (i) < colours.size() ? colours[static_cast<size_t> (i)] : fallback;
        // Ids start at 1 because a combo box treats id 0 as "nothing selected".
        menu->addItem (juce::PopupMenu::Item (items[i]).setID (i + 1).setColour (colour));
    }
    comboBox->setSelectedId (selectedIndex.load() + 1, juce::dontSendNotification);
}

void DropdownListContainer::setItemColours (const std::vector<juce::Colour>& colours)
{
    colouredItems = true;
    itemColours = colours;
    rebuildComboBox (itemColours, accentColour);
}

void DropdownListContainer::setGroupedItems (std::map<std::string, std::vector<std::string>> groups)
{
    items.clear();
    headings.clear();
    for (const auto& [group, names] : groups)
    {
        // The heading's index is the count of items before the group, so it precedes the group's
        // first item; a trailing empty group's index equals the final item count, and
        // rebuildComboBox never reaches it.
        headings.emplace_back (items.size(), juce::String (group));
        for (const auto& itemName : names)
            items.add (juce::String (itemName));
    }
    rebuildComboBox ({}, accentColour);
}

void DropdownListContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    treeParameter = listenToHostParameter (tree, boundParameter, *this);
    // state marks the list as bound: applySelection writes the host only when both pointers are
    // set.
    if (treeParameter != nullptr)
        state = &tree;
    else
        pending = true; // a list without a tree parameter shows selectedIndex at the next refresh
}

void DropdownListContainer::parameterChanged (const juce::String&, float newValue)
{
    // The host value is rounded to the nearest index; the relaxed store is published by the
    // release store of pending, which refresh's acquire exchange pairs with.
    selectedIndex.store (static_cast<int> (std::round (newValue)), std::memory_order_relaxed);
    pending.store (true, std::memory_order_release);
}

void DropdownListContainer::refresh()
{
    // A look first: most ticks find nothing pending, and the exchange would claim the flag's memory for writing.
    if (! pending.load (std::memory_order_relaxed) || ! pending.exchange (false, std::memory_order_acquire))
        return;
    const int index = selectedIndex.load (std::memory_order_relaxed);
    shownItem = items[index]; // out of range: empty
    showItem();
    // No notification, so showing a host value does not call comboChanged and write it back.
    comboBox->setSelectedId (index + 1, juce::dontSendNotification);
}

void DropdownListContainer::comboChanged()
{
    const int id = comboBox->getSelectedId();
    // Id 0 means the box shows no item (after a clear), which is no user choice.
    if (id == 0)
        return;
    selectedIndex = id - 1;
    applySelection (false);
}

void DropdownListContainer::selectNext()
{
    if (items.isEmpty())
        return;
    const int next = selectedIndex.load() + 1;
    // Wraps around: with three items, index 2 goes to 0.
    selectedIndex = next >= items.size() ? 0 : next;
    applySelection (true);
}

void DropdownListContainer::selectPrevious()
{
    if (items.isEmpty())
        return;
    const int previous = selectedIndex.load() - 1;
    // Wraps the other way: with three items, index 0 goes to 2.
    selectedIndex = previous < 0 ? items.size() - 1 : previous;
    applySelection (true);
}

void DropdownListContainer::applySelection (bool fromArrow)
{
    const int index = selectedIndex.load();
    if (treeParameter != nullptr && state != nullptr)
    {
        // Picking the item already shown changes nothing and opens no undo step;
        // every arrow click is an undo step of its own.
        if (fromArrow || static_cast<int> (std::round (getHostValue (*treeParameter))) != index)
        {
            // The undo step is opened before the write so that the change lands in it.
            beginUndoTransaction (*state);
            setHostValue (*treeParameter, static_cast<float> (index));
        }
    }
    else if (listDelegate != nullptr)
    {
        listDelegate->dropdownItemSelected (this, index, items[index].toStdString());
        // The delegate path gets no host callback, so the label is brought up to date by the next
        // refresh.
        pending = true;
    }
}

void DropdownListContainer::setAccentColour (juce::Colour colour)
{
    // Only uncoloured lists carry the accent in their items; the comparison uses the old accent
    // because the base class stores the new one only afterwards.
    if (! colouredItems && colour != accentColour)
        rebuildComboBox ({}, colour);

    UIContainer::setAccentColour (colour);
    // A dimmed control draws its accent at alpha 0x66 out of 0xff.
    const auto shown = dimmed ? colour.withAlpha (static_cast<juce::uint8> (0x66)) : colour;
    lookAndFeel.accentColour = shown;
    label->setColour (juce::Label::textColourId, shown);
    for (auto* arrow : { previousButton.get(), nextButton.get() })
    {
        arrow->arrowColour = shown;
        arrow->repaint();
    }
}

void DropdownListContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    // Reapplies the stored accent so dimming goes through the same path; the colour is unchanged,
    // so the items are not rebuilt.
    setAccentColour (accentColour);
}

void DropdownListContainer::resized()
{
    UIContainer::resized();

    const float lw = getLineThickness (*this);
    const float g = 2.0f * lw;
    const float t = titleHeight;
    const auto w = static_cast<float> (getWidth());
    const float b = static_cast<float> (getHeight()) - t;
    // Arrow width is the smallest of 18 line thicknesses, 80% of the body height and a quarter of
    // the width: lw 1, b 30 and w 200 give min (18, 24, 50) = 18; hidden arrows take no room.
    const float a = arrowsVisible ? std::min ({ 18.0f * lw, 0.8f * b, 0.25f * w }) : 0.0f;

    // Truncates toward zero, so edges land on whole pixels.
    const auto whole = [] (float v) { return static_cast<int> (v); };
    previousButton->setBounds (whole (g), whole (t), whole (a), whole (b));
    nextButton->setBounds (whole (w - a), whole (t), whole (a), whole (b));
    label->setBounds (whole (a + g), whole (t), whole (w - 2.0f * a - 2.0f * g), whole (b - g));
    // The combo box spans the whole body; the arrows were added after it, so clicks at the ends
    // reach them.
    comboBox->setBounds (0, whole (t), getWidth(), whole (b));
    showItem();
}

void DropdownListContainer::showItem()
{
    // Destination names are long ("Low Pass Filter Frequency"): two lines in one size rather than a
    // squeezed or third line. Other choices stay on one line, smaller where the place is narrow.
    const bool destinations = boundParameter != nullptr && boundParameter->hasFlag (ParameterFlags::DestinationChoice);
    showFittedText (*label, shownItem, getUIFont (*this), destinations ? 2 : 1);
}
} // namespace kestrun
