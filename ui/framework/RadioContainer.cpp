/*
 * Shows a choice parameter as a column of radio toggle buttons tied to a host parameter tree.
 * attachToState registers this as a listener; parameterChanged, which may run on any thread, only
 * stores the new index in atomics, and a later refresh lights the matching button. Clicks flow the
 * other way through buttonClicked, which writes the host value after opening an undo transaction.
 * choiceCount is fixed in the constructor, so the listener never reads the button vector.
 */
#include "ui/framework/RadioContainer.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
// All buttons of one container share this id; JUCE groups radio buttons only among children of the
// same parent, so separate containers do not interact.
constexpr int radioGroup = 1;

std::vector<juce::String> choiceTexts (const Parameter* p, const std::vector<std::string>& options)
{
    std::vector<juce::String> texts;
    // Explicit options win; otherwise there is one label per whole value of the range, so a range
    // of 0 to 3 gives labelFunction(0) to labelFunction(3). With neither, no buttons are made.
    if (! options.empty())
    {
        for (const auto& option : options)
            texts.emplace_back (option);
    }
    else if (p != nullptr && p->labelFunction != nullptr)
    {
        // Minimum and maximum are cut to whole numbers before the loop.
        for (int i = static_cast<int> (p->minimum); i <= static_cast<int> (p->maximum); ++i)
            texts.emplace_back (p->labelFunction (i));
    }
    return texts;
}
} // namespace

RadioContainer::RadioContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options)
    : LookContainer (parameterToShow, label)
{
    wantsRefresh = true;
    lookAndFeel.accentColour = accentColour;
    lookAndFeel.dimmed = dimmed;
    lookAndFeel.squareArea = false;

    const auto texts = choiceTexts (getEngineParameter(), options);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        auto button = std::make_unique<juce::ToggleButton>();
        addAndMakeVisible (*button);
        button->setLookAndFeel (&lookAndFeel);
        button->setButtonText (texts[i]);
        button->setRadioGroupId (radioGroup, juce::dontSendNotification);
        auto* raw = button.get();
        const int index = static_cast<int> (i);
        // raw stays valid while the unique_ptr in buttons holds it; index is the choice's position
        // in the column.
        button->onClick = [this, raw, index] { buttonClicked (*raw, index); };
        buttons.push_back (std::move (button));
    }
    // Stored once, so parameterChanged reads a plain int instead of the vector.
    choiceCount = static_cast<int> (buttons.size());
}

RadioContainer::~RadioContainer()
{
    // The callback stops (one under way ends first) before anything it reads goes.
    if (state != nullptr)
        state->removeParameterListener (getParameterId(), this);
    for (auto& button : buttons)
        button->setLookAndFeel (nullptr);
    buttons.clear();
}

void RadioContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // A radio whose identifier the tree lacks stays unbound and ignores clicks.
    hostParameter = listenToHostParameter (tree, parameter, *this);
    // state stays null for an unbound radio; buttonClicked and the destructor both check it.
    if (hostParameter != nullptr)
        state = &tree;
}

void RadioContainer::parameterChanged (const juce::String&, float newValue)
{
    const int n = choiceCount;
    // Normalised, a value of 0.5 with four choices gives round(1.5) = 2; otherwise the value is
    // cut to an int, so 2.0 gives choice 2.
    const int index = normalised ? static_cast<int> (std::round (newValue * static_cast<float> (n - 1))) : static_cast<int> (newValue);
    selectedIndex.store (index, std::memory_order_relaxed);
    // The release store pairs with the acquire exchange in refresh, so the index stored before it
    // is visible there.
    pending.store (true, std::memory_order_release);
}

void RadioContainer::refresh()
{
    // A relaxed read skips the exchange when nothing is pending; the exchange clears the flag, so
    // each change is applied once.
    if (! pending.load (std::memory_order_relaxed) || ! pending.exchange (false, std::memory_order_acquire))
        return;
    const int index = selectedIndex.load (std::memory_order_relaxed);
    // An index outside the buttons lights nothing; lighting a grouped button switches the
    // previously lit one off.
    if (index >= 0 && index < static_cast<int> (buttons.size()))
        buttons[static_cast<size_t> (index)]->setToggleState (true, juce::dontSendNotification);
}

void RadioContainer::buttonClicked (juce::Button& clicked, int index)
{
    if (state == nullptr || hostParameter == nullptr)
        return;

    // Opened before the filter below, so the group's switch-off messages reach it too.
    beginUndoTransaction (*state);
    // The group sends click messages to the buttons it switches off; those are not under the mouse.
    if (clicked.getState() == juce::Button::buttonNormal)
        return;

    const int n = static_cast<int> (buttons.size());
    // With three choices, index 2 gives 1.0 when normalised; a single choice gives 0.
    const float value = normalised ? (n > 1 ? static_cast<float> (index) / static_cast<float> (n - 1) : 0.0f) : static_cast<float> (index);
    setHostValue (*hostParameter, value);
}

void RadioContainer::resized()
{
    UIContainer::resized();
    const auto n = static_cast<float> (buttons.size());
    if (buttons.empty())
        return;

    const float gap = getHalfLineThickness (*this);
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());

    float buttonWidth = w - left - right;
    // Caps the width at the height below the title.
    if (compactWidth)
        buttonWidth = std::min (buttonWidth, h - titleHeight);
    // The buttons share the height left under the title and margins, minus n - 1 gaps: 100 pixels,
    // four buttons and a gap of 2 give 23.5 each.
    const float buttonHeight = (h - titleHeight - top - bottom - (n - 1.0f) * gap) / n;

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const auto fi = static_cast<float> (i);
        // Each button is centred horizontally and computed from its own index, so truncation does
        // not build up down the column.
        buttons[i]->setBounds (static_cast<int> ((w - buttonWidth) / 2.0f), static_cast<int> (top + titleHeight + fi * buttonHeight + fi * gap),
                               static_cast<int> (buttonWidth), static_cast<int> (buttonHeight));
    }
}
} // namespace kestrun
