/*
 * Binds a toggle button to a host parameter, either as a plain on/off switch or as one bit of an
 * integer flags parameter, and lays out groups of such switches in a grid. Host changes arrive
 * through the listener from any thread, are parked in isOn and pending, and are shown by refresh
 * on the message thread. A click flips isOn and writes the host value inside an undo transaction.
 * It gets that value through the virtual toggledValue, so the flags variant keeps the other bits.
 * The group classes own their items and pass attaching, refresh, accent colour and dimming on to
 * each one.
 */
#include "ui/framework/OnOffContainer.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
OnOffContainer::OnOffContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& stateTexts)
    : LookContainer (parameterToShow, label)
{
    // The button must exist before setStateTexts, which repaints it.
    button = std::make_unique<juce::ToggleButton>();
    addAndMakeVisible (*button);
    setStateTexts (stateTexts);

    lookAndFeel.accentColour = accentColour;
    lookAndFeel.dimmed = dimmed;
    button->setLookAndFeel (&lookAndFeel);
    wantsRefresh = true;
    // A JUCE toggle button flips its own state on click before onClick runs; toggle then either
    // writes the host value or puts the button's state back.
    button->onClick = [this] { toggle(); };
}

OnOffContainer::~OnOffContainer()
{
    // Stops host callbacks first, so none arrive while the button is being torn down.
    stopListening();
    // The look is detached before the button is destroyed.
    button->setLookAndFeel (nullptr);
    button.reset();
}

void OnOffContainer::stopListening()
{
    if (state != nullptr)
        state->removeParameterListener (getParameterId(), this);
    state = nullptr;
}

void OnOffContainer::setStateTexts (const std::vector<std::string>& texts)
{
    // Any other number of texts leaves the current on and off texts unchanged.
    if (texts.size() == 2)
    {
        lookAndFeel.onText = juce::String (texts[0]);
        lookAndFeel.offText = juce::String (texts[1]);
    }
    else if (texts.size() == 1)
    {
        lookAndFeel.onText = juce::String (texts[0]);
        lookAndFeel.offText = juce::String (texts[0]);
    }
    button->repaint();
}

void OnOffContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // A switch whose identifier the tree lacks stays unbound and ignores clicks.
    hostParameter = listenToHostParameter (tree, parameter, *this);
    // The state is kept only when a listener was added, so stopListening removes only what was
    // registered.
    if (hostParameter != nullptr)
        state = &tree;
}

void OnOffContainer::parameterChanged (const juce::String&, float newValue)
{
    // Rounds the value, so 0.4 reads as off and 0.6 as on.
    isOn.store (std::round (newValue) != 0.0f, std::memory_order_relaxed);
    pending.store (true, std::memory_order_release);
}

void OnOffContainer::refresh()
{
    // The relaxed check skips the exchange when nothing is pending.
    if (pending.load (std::memory_order_relaxed) && pending.exchange (false, std::memory_order_acquire))
        button->setToggleState (isOn.load (std::memory_order_relaxed), juce::dontSendNotification);
}

void OnOffContainer::toggle()
{
    if (state == nullptr || hostParameter == nullptr)
    {
        // When unbound, this undoes the flip the button made on its own.
        button->setToggleState (isOn.load(), juce::dontSendNotification);
        return;
    }

    beginUndoTransaction (*state);
    const bool wasOn = isOn.load();
    // isOn is flipped here, so a second quick click toggles from the new state.
    isOn.store (! wasOn);
    setHostValue (*hostParameter, toggledValue (wasOn));
}

float OnOffContainer::toggledValue (bool wasOn) const
{
    return wasOn ? 0.0f : 1.0f;
}

void OnOffContainer::resized()
{
    UIContainer::resized();
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    button->setBounds (static_cast<int> (left), static_cast<int> (top + titleHeight), static_cast<int> (w - left - right),
                       static_cast<int> (h - titleHeight - top - bottom));
}

//==============================================================================
BitFlagsContainer::BitFlagsContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& stateTexts,
                                      int bitMask)
    : OnOffContainer (parameterToShow, label, stateTexts), mask (bitMask)
{
}

BitFlagsContainer::~BitFlagsContainer()
{
    // Removes the listener while this class's parameterChanged is still the override being called;
    // the base destructor runs only after this part is gone.
    stopListening();
}

void BitFlagsContainer::parameterChanged (const juce::String&, float newValue)
{
    const auto flagBits = static_cast<long> (std::round (newValue));
    // With mask 4, a value of 5 reads as on and a value of 3 as off.
    isOn.store ((flagBits & mask) != 0, std::memory_order_relaxed);
    pending.store (true, std::memory_order_release);
}

float BitFlagsContainer::toggledValue (bool wasOn) const
{
    const auto flagBits = static_cast<long> (getHostValue (*hostParameter));
    // Keeps the other bits: with mask 4, flags 5 clear to 1 when the switch was on, and flags 1
    // set to 5 when it was off.
    return static_cast<float> (wasOn ? (flagBits & ~static_cast<long> (mask)) : (flagBits | mask));
}

//==============================================================================
OnOffGroupContainerBase::OnOffGroupContainerBase (const std::vector<ParameterBase*>& parameters, const std::string& label)
    : UIContainer (parameters.empty() ? nullptr : parameters.front(), label)
{
    wantsRefresh = true;
}

void OnOffGroupContainerBase::addItem (std::unique_ptr<UIContainer> item)
{
    addAndMakeVisible (*item);
    item->titleVisible = false;
    item->titleHeight = 0.0f;
    // Items drop their own title and margins and take only the cell the group gives them.
    item->titleLabel->setVisible (false);
    item->setMargins (false, false, false, false);
    items.push_back (std::move (item));
}

void OnOffGroupContainerBase::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    for (auto& item : items)
        item->attachToState (tree);
}

void OnOffGroupContainerBase::refresh()
{
    for (auto& item : items)
        item->refresh();
}

void OnOffGroupContainerBase::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    for (auto& item : items)
        item->setAccentColour (colour);
}

void OnOffGroupContainerBase::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    for (auto& item : items)
        item->setDimmed (shouldBeDimmed);
}

void OnOffGroupContainerBase::resized()
{
    UIContainer::resized();

    // A visibleCount of 0 means every item is shown.
    const int count = visibleCount != 0 ? visibleCount : static_cast<int> (items.size());
    const int columns = std::min (maxColumns, count);
    if (columns <= 0)
    {
        for (auto& item : items)
            item->setVisible (false);
        return;
    }
    // Rows round up: 5 items in 3 columns take 2 rows.
    const int rows = (count + columns - 1) / columns;

    const float u = getMarginThickness (*this);
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    const float x0 = u / 2.0f + left;
    const float y0 = top + titleHeight + u / 2.0f;
    const float columnWidth = (static_cast<float> (getWidth()) - left - right) / static_cast<float> (columns);
    const float rowHeight = (static_cast<float> (getHeight()) - top - bottom - titleHeight) / static_cast<float> (rows);
    // Each item is u smaller than its cell in both directions and offset by u/2, which leaves a
    // gap of u between neighbours.
    const int itemHeight = static_cast<int> (rowHeight - u);

    for (int i = 0; i < static_cast<int> (items.size()); ++i)
    {
        const int column = i % columns;
        const int row = i / columns;
        // The last shown item takes the rest of its row.
        const int span = i == count - 1 ? columns - column : 1;
        auto& item = *items[static_cast<size_t> (i)];
        item.setBounds (static_cast<int> (static_cast<float> (column) * columnWidth + x0),
                        static_cast<int> (static_cast<float> (row) * rowHeight + y0),
                        static_cast<int> (static_cast<float> (span) * columnWidth - u), itemHeight);
        // Items beyond the visible count are still placed but are hidden.
        item.setVisible (i < count);
    }
}

//==============================================================================
namespace
{
/** The one-text list of option i, or no texts (ON / OFF) beyond the options. */
std::vector<std::string> optionAt (const std::vector<std::string>& options, size_t i)
{
    // An empty list makes setStateTexts keep the switch's current texts.
    if (i < options.size())
        return { options[i] };
    return {};
}
} // namespace

OnOffGroupContainer::OnOffGroupContainer (const std::vector<ParameterBase*>& parameters, const std::string& label,
                                          const std::vector<std::string>& options)
    : OnOffGroupContainerBase (parameters, label)
{
    for (size_t i = 0; i < parameters.size(); ++i)
        addItem (std::make_unique<OnOffContainer> (parameters[i], "", optionAt (options, i)));
}

BitFlagsGroupContainer::BitFlagsGroupContainer (ParameterBase* flagsParameter, const std::string& label, const std::vector<std::string>& options)
    : OnOffGroupContainerBase ({ flagsParameter }, label)
{
    const auto* flagsSpec = dynamic_cast<Parameter*> (flagsParameter);
    // The bit count comes from the maximum. A maximum of 7 gives log2 8 = 3 switches with masks 1,
    // 2 and 4, and 6 gives 2. A maximum below 1, or a parameter that is not a Parameter, gives
    // none. The cap of 30 keeps 1 << i within an int.
    const int bits = flagsSpec != nullptr && flagsSpec->maximum >= 1.0f ? std::min (static_cast<int> (std::log2 (flagsSpec->maximum + 1.0f)), 30) : 0;
    for (int i = 0; i < bits; ++i)
        addItem (std::make_unique<BitFlagsContainer> (flagsParameter, "", optionAt (options, static_cast<size_t> (i)), 1 << i));
}
} // namespace kestrun
