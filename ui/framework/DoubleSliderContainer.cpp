/*
 * Binds a two-handle frequency view to two host parameters. The constructor copies each engine
 * parameter's range and identifier into the view. attachToState finds the host parameters,
 * registers this container as a listener for both identifiers and pushes the current values
 * through parameterChanged. That callback may run on any thread, so it only stores positions and
 * raises an atomic flag, which refresh turns into a repaint. A right click gathers both parameters
 * as entries for the value editor.
 */
#include "ui/framework/DoubleSliderContainer.h"

#include "ui/framework/ParameterBinding.h"

namespace kestrun
{
namespace
{
// A parameter that is not a Parameter keeps the 20 to 20000 default range; a null one also keeps
// an empty identifier.
DoubleSliderView::HandleRange rangeOf (const ParameterBase* parameter)
{
    DoubleSliderView::HandleRange range;
    if (const auto* p = dynamic_cast<const Parameter*> (parameter))
    {
        range.minimum = p->minimum;
        range.maximum = p->maximum;
    }
    if (parameter != nullptr)
        range.parameterId = parameter->id;
    return range;
}
} // namespace

DoubleSliderContainer::DoubleSliderContainer (ParameterBase* lower, ParameterBase* upper, const std::string& label,
                                              const std::vector<juce::Colour>& colours)
    : UIContainer (lower, label)
{
    view = std::make_unique<DoubleSliderView>();
    addAndMakeVisible (*view);
    wantsRefresh = true;

    // The engine parameters are kept for the value editor; the host parameters are only looked up
    // in attachToState.
    view->lowerEngineParameter = lower;
    view->upperEngineParameter = upper;
    view->lowerRange = rangeOf (lower);
    view->upperRange = rangeOf (upper);
    // The view paints three bands: missing colours keep their defaults.
    for (size_t i = 0; i < colours.size() && i < view->colours.size(); ++i)
        view->colours[i] = colours[i];
}

DoubleSliderContainer::~DoubleSliderContainer()
{
    // state is set only by attachToState, so a container that was never attached removes no
    // listeners.
    if (auto* tree = view->state)
    {
        tree->removeParameterListener (juce::String (view->lowerRange.parameterId), this);
        tree->removeParameterListener (juce::String (view->upperRange.parameterId), this);
    }
}

void DoubleSliderContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    view->lowerParameter = findHostParameter (tree, view->lowerEngineParameter);
    view->upperParameter = findHostParameter (tree, view->upperEngineParameter);
    tree.addParameterListener (juce::String (view->lowerRange.parameterId), this);
    tree.addParameterListener (juce::String (view->upperRange.parameterId), this);
    view->state = &tree;

    // Pushing the current values places the handles, which otherwise stay at 0 and 1 until a
    // parameter moves.
    if (view->lowerParameter != nullptr)
        parameterChanged (juce::String (view->lowerRange.parameterId), getHostValue (*view->lowerParameter));
    if (view->upperParameter != nullptr)
        parameterChanged (juce::String (view->upperRange.parameterId), getHostValue (*view->upperParameter));
}

void DoubleSliderContainer::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Any thread: compares without building a string, stores and flags.
    if (parameterID == juce::StringRef (view->lowerRange.parameterId.c_str()))
        view->lowerPosition = DoubleSliderView::positionFromFrequency (newValue, view->lowerRange);
    else if (parameterID == juce::StringRef (view->upperRange.parameterId.c_str()))
        view->upperPosition = DoubleSliderView::positionFromFrequency (newValue, view->upperRange);
    // The flag is raised even when the identifier matches neither handle.
    view->needsRepaint = true;
}

void DoubleSliderContainer::refresh()
{
    // exchange reads and clears in one step, so a change flagged just after it waits for the next
    // refresh instead of being lost.
    if (view->needsRepaint.exchange (false))
        view->repaint();
}

void DoubleSliderContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    // The view reads its own flag to fade the middle band.
    view->dimmed = shouldBeDimmed;
}

void DoubleSliderContainer::resized()
{
    UIContainer::resized();
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    // The view fills the space below the title, inside the margins.
    view->setBounds (static_cast<int> (left), static_cast<int> (top + titleHeight), static_cast<int> (static_cast<float> (getWidth()) - left - right),
                     static_cast<int> (static_cast<float> (getHeight()) - titleHeight - top - bottom));
}

void DoubleSliderContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown() || delegate == nullptr)
        return;

    // Both rows, lower first, each labelled from its identifier whatever the title.
    std::vector<ControlEditorEntry> entries;
    // A missing handle still yields an entry, with an empty label and a null parameter.
    for (auto* p : { view->lowerEngineParameter, view->upperEngineParameter })
        entries.emplace_back (juce::String (p != nullptr ? toDisplayLabel (p->id) : std::string()), dynamic_cast<Parameter*> (p));
    openControlEditor (std::move (entries));
}
} // namespace kestrun
