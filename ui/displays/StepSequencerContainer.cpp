/*
 * Shows a row of step bars, one per parameter. The container creates the bars and places at most
 * stepCount of them side by side. Each bar is a component with its own host parameter. It listens
 * for parameter changes on any thread and only raises a flag. The container's refresh then lets
 * each bar repaint if its flag is set. Presses on a bar run through a ParameterGestures object:
 * mouseDown begins a gesture, drags set the value, and mouseUp either toggles the value or simply
 * ends the gesture.
 */
#include "ui/displays/StepSequencerContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
/** A press must move more than this share of the step's height to count as a drag. */
constexpr float dragThreshold = 0.005f;
} // namespace

StepSequencerStep::StepSequencerStep (Parameter* parameterToShow, const std::string& label)
    : UIContainer (parameterToShow, label)
{
}

StepSequencerStep::~StepSequencerStep()
{
    // state is only set once a listener has been added, so a bar that never found its host
    // parameter removes nothing.
    if (state != nullptr)
        state->removeParameterListener (getParameterId(), this);
}

void StepSequencerStep::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // When the lookup fails, no listener is added and state stays null. The drawing and mouse code
    // then treat the bar as having no parameter.
    hostParameter = findHostParameter (tree, parameter);
    if (hostParameter == nullptr)
        return;
    tree.addParameterListener (getParameterId(), this);
    state = &tree;
}

void StepSequencerStep::parameterChanged (const juce::String&, float)
{
    // Only raises a flag, so this is cheap from any thread; the repaint itself waits for refresh.
    repaintPending.store (true, std::memory_order_relaxed);
}

void StepSequencerStep::refresh()
{
    // exchange reads and clears the flag in one step, so many changes between two refreshes cost a
    // single repaint.
    if (repaintPending.exchange (false, std::memory_order_relaxed))
        repaint();
}

float StepSequencerStep::getProportion() const
{
    if (hostParameter == nullptr)
        return 0.0f;
    const auto& range = hostParameter->getNormalisableRange();
    // The value is snapped before it is normalised. For a 0..10 range with a step of 1, a host
    // value of 3.4 draws as 0.3.
    return range.convertTo0to1 (range.snapToLegalValue (getHostValue (*hostParameter)));
}

void StepSequencerStep::setProportion (float proportion)
{
    // Through the parameter's own range, so an integer step lands exactly on a whole value.
    const auto& range = hostParameter->getNormalisableRange();
    // Out-of-range proportions are clamped first, so dragging past the bar's top or bottom pins
    // the value to the range end.
    gestures.assign (*hostParameter, range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion))));
}

void StepSequencerStep::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float v = getProportion();

    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x66)));
    // The bar fills from the bottom. With v = 0.25 and h = 100, the filled rectangle starts at y =
    // 75 and is 25 high.
    g.fillRect (0.0f, (1.0f - v) * h, w, v * h);
    g.setColour (colour);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), getLineThickness (*this));
}

void StepSequencerStep::mouseDown (const juce::MouseEvent& event)
{
    // Base handling runs first for every button, before the bar's own checks.
    UIContainer::mouseDown (event);
    if (event.mods.isRightButtonDown() || hostParameter == nullptr)
        return;

    // Opens the gesture that mouseUp ends, so one press makes one undo step.
    gestures.begin (state);
    dragging = false;
    // Read at the press, so the click toggle at release depends on the value before the press. A
    // value at the range start toggles to the maximum.
    wasAboveMinimum = getHostValue (*hostParameter) > hostParameter->getNormalisableRange().start;
}

void StepSequencerStep::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || hostParameter == nullptr || getHeight() <= 0)
        return;

    const auto h = static_cast<float> (getHeight());
    // The movement is measured from the press. With h = 200, the pointer must move more than 1
    // pixel vertically before the value follows it.
    if (static_cast<float> (std::abs (event.getDistanceFromDragStartY())) / h <= dragThreshold)
        return;

    dragging = true;
    // y grows downward, so the proportion is flipped. A pointer at y = 50 in a 200-high bar sets
    // 0.75.
    setProportion (1.0f - event.position.y / h);
}

void StepSequencerStep::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || hostParameter == nullptr)
        return;

    // A click toggles between the two ends of the range.
    if (! dragging)
        setProportion (wasAboveMinimum ? 0.0f : 1.0f);
    // Closes the gesture opened in mouseDown.
    gestures.end();
}

//==============================================================================
StepSequencerContainer::StepSequencerContainer (Parameter* mainParameter, std::vector<Parameter*> extraParameters, const std::string& label)
    : UIContainer (mainParameter, label)
{
    wantsRefresh = true;
    // The container ignores clicks itself, but its child bars still receive them.
    setInterceptsMouseClicks (false, true);

    // The main parameter comes first, so it becomes step 0. A null entry still gets a bar,
    // labelled with an empty string.
    std::vector<Parameter*> all { mainParameter };
    all.insert (all.end(), extraParameters.begin(), extraParameters.end());
    for (auto* p : all)
    {
        auto step = std::make_unique<StepSequencerStep> (p, p != nullptr ? p->id : std::string());
        step->setTitleShown (false);
        addAndMakeVisible (*step);
        steps.push_back (std::move (step));
    }
}

StepSequencerContainer::~StepSequencerContainer()
{
    steps.clear();
}

void StepSequencerContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    for (auto& step : steps)
    {
        step->attachToState (state);
        // Each bar gets a copy of the delegate the container holds at attach time.
        step->delegate = delegate;
    }
}

void StepSequencerContainer::refresh()
{
    // Only bars whose parameter changed are repainted; the container itself shows nothing live.
    for (auto& step : steps)
        step->refresh();
}

void StepSequencerContainer::resized()
{
    UIContainer::resized();

    // Every bar is hidden first, so bars beyond stepCount stay hidden.
    for (auto& step : steps)
        step->setVisible (false);
    if (stepCount <= 0)
        return;

    const float left = getLeftMargin();
    const float top = getTopMargin() + titleHeight;
    const float aw = static_cast<float> (getWidth()) - (left + getRightMargin());
    const float ah = static_cast<float> (getHeight()) - titleHeight - (getTopMargin() + getBottomMargin());
    // e is the width of each bar. For an inner width of 320 and 16 steps it is 20, so step 3
    // starts at left + 60.
    const float e = aw / static_cast<float> (stepCount);

    // Stops at whichever is smaller, the layout count or the number of bars.
    for (int i = 0; i < stepCount && i < static_cast<int> (steps.size()); ++i)
    {
        auto& step = *steps[static_cast<size_t> (i)];
        // std::max keeps the width and height from going negative when the margins exceed the
        // component.
        step.setBounds (truncateToPixel (static_cast<float> (i) * e + left), truncateToPixel (top), std::max (0, truncateToPixel (e)),
                        std::max (0, truncateToPixel (ah)));
        step.setVisible (true);
    }
}
} // namespace kestrun
