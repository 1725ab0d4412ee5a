/*
 * Builds one toggle per category, keeps the lower-case selection in step with clicks, and places
 * the toggles in rows. addCategories creates the buttons. layoutRows computes each button's cell
 * for a width, and resized turns those cells into bounds, so layoutRows must run before the bounds
 * are set or resized places nothing. setSelectedCategories sets states without notification, while
 * a click goes through categoryClicked to the delegate.
 */
#include "ui/framework/CategoriesSelector.h"

#include <algorithm>

namespace kestrun
{
CategoriesSelector::~CategoriesSelector()
{
    // Each button is detached from look before the buttons are cleared, so none still refers to
    // the member look-and-feel when it is destroyed.
    for (auto& button : buttons)
        button->setLookAndFeel (nullptr);
    buttons.clear();
}

void CategoriesSelector::addCategories (const std::vector<juce::String>& categories)
{
    for (const auto& category : categories)
    {
        auto button = std::make_unique<juce::ToggleButton> (category.toUpperCase());
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff252525));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff00b8f8));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (0x00000000));
        button->setLookAndFeel (&look);
        auto* b = button.get();
        // b stays valid while the button is held in buttons. The category is captured in its
        // original case and lowered on each click.
        button->onClick = [this, category, b] { categoryClicked (category, *b); };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
}

void CategoriesSelector::categoryClicked (const juce::String& category, juce::ToggleButton& button)
{
    const auto key = category.toLowerCase();
    // A toggle has already flipped its state when onClick runs, so the new state decides between
    // adding and removing. Removing drops every copy of the key.
    if (button.getToggleState())
        selected.push_back (key);
    else
        selected.erase (std::remove (selected.begin(), selected.end(), key), selected.end());

    if (delegate != nullptr)
        delegate->categoriesChanged (selected);
}

void CategoriesSelector::setSelectedCategories (const std::vector<juce::String>& categories)
{
    for (auto& button : buttons)
    {
        const auto key = button->getButtonText().toLowerCase();
        // Button text is the upper-cased category, so lowering it matches the lower-case list.
        // Names that match no button are still kept in selected.
        const bool on = std::find (categories.begin(), categories.end(), key) != categories.end();
        button->setToggleState (on, juce::dontSendNotification);
    }
    selected = categories;
}

int CategoriesSelector::layoutRows (float width)
{
    if (buttons.empty())
        return 0;

    rows.clear();
    rows.emplace_back();

    // A name's weight is its length plus one, so "pad" weighs 4.
    const auto weightOf = [] (const juce::ToggleButton& button) { return static_cast<float> (button.getButtonText().length() + 1); };

    // Lays a row's cells end to end, centred in the width.
    const auto centre = [width] (std::vector<Cell>& row)
    {
        float total = 0.0f;
        for (const auto& cell : row)
            total += cell.width;
        float x = (width - total) / 2.0f;
        for (auto& cell : row)
        {
            cell.x = x;
            x += cell.width;
        }
    };

    if (singleRow)
    {
        float total = 0.0f;
        for (const auto& button : buttons)
            total += weightOf (*button);
        float x = 0.0f;
        for (const auto& button : buttons)
        {
            // The full width is shared in proportion to weight: "pad" (4) and "lead" (5) in 90 px
            // get 40 and 50 px.
            const float w = weightOf (*button) / total * width;
            rows[0].push_back ({ button.get(), x, 0.0f, w });
            x += w;
        }
        return 1;
    }

    float used = 0.0f;
    int r = 0;
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        // A button is weight / 8.5 of a third of the width: in 300 px, a weight of 5 gives about
        // 58.8 px.
        const float w = weightOf (*buttons[i]) / 8.5f * width / 3.0f;
        // A cell that would reach the right edge starts a new row, after the finished row is
        // centred; the last row is centred after its final cell.
        if (used + w >= width)
        {
            centre (rows.back());
            used = 0.0f;
            ++r;
            rows.emplace_back();
        }
        rows.back().push_back ({ buttons[i].get(), used, static_cast<float> (r), w });
        if (i + 1 == buttons.size())
            centre (rows.back());
        used += w;
    }
    return static_cast<int> (rows.size());
}

void CategoriesSelector::resized()
{
    bounds = getLocalBounds();
    if (rows.empty())
        return;

    const auto n = static_cast<float> (rows.size());
    const auto x0 = static_cast<float> (bounds.getX());
    const auto y0 = static_cast<float> (bounds.getY());
    const auto h = static_cast<float> (bounds.getHeight());
    // Rows share the height equally: with 3 rows in 90 px, row 1 starts at y 30 and is 30 px tall.
    // x already includes the centring offset.
    for (const auto& row : rows)
        for (const auto& cell : row)
            cell.button->setBounds (static_cast<int> (x0 + cell.x), static_cast<int> (y0 + cell.row / n * h),
                                    static_cast<int> (cell.width), static_cast<int> (h / n));
}
} // namespace kestrun
