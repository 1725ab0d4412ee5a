#include "ui/framework/PageSelector.h"

#include <algorithm>

namespace kestrun
{
PageSelector::PageSelector (PageSelectorDelegate* selectorDelegate) : delegate (selectorDelegate)
{
    // The selected tab is a light pill with dark text; the others an accent gradient with white text.
    tabLook.useCustomColours = true;
    tabLook.onTextColour = juce::Colour (0xff1d1d1d);
    tabLook.offTextColour = juce::Colour (0xffffffff);
    tabLook.onFillColour = juce::Colour (0xffeee2df);
    tabLook.offFillColour = juce::Colour (0xff00b8f8);
    tabLook.drawOutline = false;
    tabLook.gradientFill = true;
    tabLook.smallText = true;
}

PageSelector::~PageSelector()
{
    for (auto& tab : tabs)
        tab->setLookAndFeel (nullptr);
    tabs.clear();
}

void PageSelector::setPages (const std::vector<std::string>& names, int currentIndex)
{
    for (size_t i = 0; i < names.size(); ++i)
    {
        auto tab = std::make_unique<juce::ToggleButton>();
        tab->setLookAndFeel (&tabLook);
        tab->setButtonText (names[i]);
        tab->setRadioGroupId (1);
        addAndMakeVisible (*tab);
        if (static_cast<int> (i) == currentIndex)
            tab->setToggleState (true, juce::dontSendNotification);

        // The radio group switching the previous tab off sends that tab a click
        // too; only the tab that ends up on reports.
        const int index = static_cast<int> (i);
        tab->onClick = [this, index]
        {
            if (delegate != nullptr && tabs[static_cast<size_t> (index)]->getToggleState())
                delegate->pageSelected (index);
        };
        tabs.push_back (std::move (tab));
    }
    resized();
}

void PageSelector::resized()
{
    const int width = std::max (0, getWidth() - 2);
    const int height = std::max (0, getHeight() - 2);
    if (tabs.empty())
        return;

    // Each tab's left edge is rounded down from its exact position, so rounding never accumulates.
    const float tabWidth = static_cast<float> (width) / static_cast<float> (tabs.size());
    float position = 0.0f;
    for (auto& tab : tabs)
    {
        tab->setBounds (static_cast<int> (position + 1.0f), 1, static_cast<int> (tabWidth), height);
        position += tabWidth;
    }
}
} // namespace kestrun
