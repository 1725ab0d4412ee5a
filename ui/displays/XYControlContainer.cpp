/*
 * An XY pad maps two parameters to normalised positions held in atomics and paints a fill or a
 * handle from them. A press opens an undo step and drag writes both parameters. Release returns
 * the pad to its rest point unless hold is on. The MIDI variant rests at the centre, draws a
 * crosshair and handle at all times, and starts held. Its container adds a HOLD toggle and a
 * right-click editor in percent. It also carries hold changes from any thread to the message
 * thread through pendingHold.
 */
#include "ui/displays/XYControlContainer.h"

#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
XYControlView::XYControlView() = default;
XYControlView::~XYControlView() = default;

// Values arrive in axis units and are normalised through the matching axis; other IDs are ignored.
void XYControlView::onParameterChanged (const juce::String& parameterId, float value)
{
    if (xAxis != nullptr && parameterId == juce::StringRef (xAxis->parameterId.c_str()))
        xPosition = positionFromValue (value, *xAxis);
    else if (yAxis != nullptr && parameterId == juce::StringRef (yAxis->parameterId.c_str()))
        yPosition = positionFromValue (value, *yAxis);
}

// Example: an axis from -1 to 1 turns the value 0 into 0.5.
float XYControlView::positionFromValue (float value, const ParameterAxis& axis) const
{
    return (value - axis.minimum) / (axis.maximum - axis.minimum);
}

void XYControlView::setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis)
{
    if (parameter == nullptr || axis == nullptr)
        return;
    assignHostValue (*parameter, axis->minimum + (axis->maximum - axis->minimum) * position);
}

// Reads the host's normalised values directly as positions.
void XYControlView::readParameterPositions()
{
    if (xParameter != nullptr)
        xPosition = xParameter->getValue();
    if (yParameter != nullptr)
        yPosition = yParameter->getValue();
}

// The exchange clears the flag, so each request causes at most one repaint.
void XYControlView::refreshIfNeeded()
{
    if (repaintPending.exchange (false))
        repaint();
}

// Turning hold on leaves the pad where it is. Turning it off returns the pad to rest and writes
// the rest values to both parameters.
void XYControlView::setHold (bool shouldHold)
{
    hold = shouldHold;
    if (shouldHold)
        return;
    xPosition = restX;
    yPosition = restY;
    setParameterFromPosition (restX, xParameter, xAxis);
    setParameterFromPosition (restY, yParameter, yAxis);
}

// Moves are ignored unless a left-button press started a drag. y is flipped so the top is 1.
// Example: height 200 and y 50 give 0.75. Both values are clamped to 0..1.
void XYControlView::updateFromMouse (const juce::MouseEvent& event)
{
    if (! dragging)
        return;
    const float x = clampForDrawing (static_cast<float> (event.x) / static_cast<float> (getWidth()), 0.0f, 1.0f);
    const float y = clampForDrawing (1.0f - static_cast<float> (event.y) / static_cast<float> (getHeight()), 0.0f, 1.0f);
    xPosition = x;
    yPosition = y;
    setParameterFromPosition (x, xParameter, xAxis);
    setParameterFromPosition (y, yParameter, yAxis);
    repaint();
}

void XYControlView::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    if (state != nullptr)
        beginUndoTransaction (*state);
    dragging = true;
    updateFromMouse (event);
}

void XYControlView::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    updateFromMouse (event);
}

void XYControlView::mouseUp (const juce::MouseEvent& event)
{
    // A right-button release, or one while hold is on, only ends the drag and leaves the
    // parameters where they are.
    if (event.mods.isRightButtonDown() || hold.load())
    {
        dragging = false;
        return;
    }

    // Spring back: the release is part of the same gesture (and undo step).
    xPosition = restX;
    yPosition = restY;
    setParameterFromPosition (restX, xParameter, xAxis);
    setParameterFromPosition (restY, yParameter, yAxis);
    repaint();
    dragging = false;
}

// Hover changes only raise repaintPending, and refreshIfNeeded turns that into a repaint.
void XYControlView::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaintPending = true;
}

void XYControlView::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaintPending = true;
}

void XYControlView::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float line = getLineThickness (*this);
    const float x = xPosition.load();
    const float y = yPosition.load();
    const auto white = juce::Colour (0xffffffff);

    // With drawOnlyWhileDragging set, an idle pad shows only its outline.
    if (! drawOnlyWhileDragging || dragging)
    {
        if (showValueFill)
        {
            // Each fill's alpha follows its axis; x = 0.5 gives alpha 0.35 for the accent layer.
            g.fillAll (withAlphaClamped (accentColour, 0.7f * x));
            g.fillAll (withAlphaClamped (white, 0.7f * y));
        }

        if (showHandle)
        {
            // The handle is 12 line thicknesses wide, or 14 while hovered.
            const float d = line * (hovered ? 14.0f : 12.0f);
            // The handle stays wholly inside the view, also at the corners.
            const float cx = std::min (std::max (w * clampForDrawing (x, 0.0f, 1.0f), d / 2.0f), w - d / 2.0f);
            const float cy = std::min (std::max ((1.0f - clampForDrawing (y, 0.0f, 1.0f)) * h, d / 2.0f), h - d / 2.0f);
            // Without the fill, faint lines through the handle show both axes.
            if (! showValueFill)
            {
                g.setColour (white.withAlpha (static_cast<juce::uint8> (0x4c)));
                g.fillRect (juce::Rectangle<float> (cx - line / 2.0f, 0.0f, line, h));
                g.fillRect (juce::Rectangle<float> (0.0f, cy - line / 2.0f, w, line));
            }
            g.setColour (white);
            g.fillEllipse (cx - d / 2.0f, cy - d / 2.0f, d, d);
            g.setColour (accentColour);
            g.fillEllipse (cx - 0.45f * d, cy - 0.45f * d, 0.9f * d, 0.9f * d);
        }
    }

    g.setColour (white);
    g.drawRect (getLocalBounds().toFloat(), line / 2.0f);
}

//==============================================================================
XYMidiView::XYMidiView()
{
    // The MIDI pad rests at the centre, is always drawn, shows a crosshair instead of the fill and
    // starts held.
    restX = 0.5f;
    restY = 0.5f;
    drawOnlyWhileDragging = false;
    showValueFill = false;
    hold = true;
}

//==============================================================================
namespace
{
// The two leading floats are ignored; count values are scaled in place, so 0.25 becomes 25.
void unitToPercent (float, float, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] *= 100.0f;
}

void percentToUnit (float, float, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] /= 100.0f;
}

/** The pad's axes run from -1 to 1 with no unit of their own: the value editor shows them in percent. */
ControlEditorEntry percentEntry (Parameter& axis)
{
    // An axis from -1 to 1 gives an editor range of -100 to 100.
    ControlEditorEntry entry (juce::String (toDisplayLabel (axis.id)), &axis);
    entry.hasCustomMapping = true;
    entry.value = axis.defaultValue;
    entry.unitText = "%";
    entry.rangeStart = 100.0f * axis.minimum;
    entry.rangeEnd = 100.0f * axis.maximum;
    entry.toDisplay = unitToPercent;
    entry.fromDisplay = percentToUnit;
    return entry;
}
} // namespace

// Only the right button opens the editor, with one entry for each axis source that is present.
void XYMidiContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown())
        return;
    std::vector<ControlEditorEntry> entries;
    for (auto* axis : { view->xSource, view->ySource })
        if (axis != nullptr)
            entries.push_back (percentEntry (*axis));
    openControlEditor (std::move (entries));
}

// The toggle exists only with a hold parameter; both texts read HOLD, so its state shows by other
// means.
XYMidiContainer::XYMidiContainer (Parameter* x, Parameter* y, Parameter* holdParameter, const std::string& label)
    : XYControlContainer<XYMidiView> (x, y, label), hold (holdParameter)
{
    if (hold == nullptr)
        return;

    holdToggle = std::make_unique<OnOffContainer> (hold, label, std::vector<std::string> {});
    holdToggle->setStateTexts ({ "HOLD", "HOLD" });
    holdToggle->setTitleShown (false);
    addAndMakeVisible (*holdToggle);
}

XYMidiContainer::~XYMidiContainer()
{
    // The tree listener is removed first, so the tree cannot call back into a container being
    // destroyed.
    if (attachedState != nullptr && hold != nullptr)
        attachedState->removeParameterListener (juce::String (hold->id), this);
    detachAxisListeners();
    holdToggle.reset();
}

void XYMidiContainer::resized()
{
    XYControlContainer<XYMidiView>::resized();
    if (holdToggle == nullptr)
        return;

    // The toggle fills the bottom-right corner of the view at 10% of its width and 15% of its
    // height. Example: a 300 by 200 view gives a 30 by 30 toggle.
    const auto area = view->getBounds().toFloat();
    const float width = 0.1f * area.getWidth();
    const float height = 0.15f * area.getHeight();
    holdToggle->setBounds (static_cast<int> (area.getRight() - width), static_cast<int> (area.getBottom() - height), static_cast<int> (width),
                           static_cast<int> (height));
}

void XYMidiContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    XYControlContainer<XYMidiView>::attachToState (tree);
    if (holdToggle == nullptr)
        return;

    holdToggle->attachToState (tree);
    if (auto* holdHost = findHostParameter (tree, hold))
    {
        tree.addParameterListener (juce::String (hold->id), this);
        // The normalised hold value is rounded, so 0.5 and above count as on.
        view->setHold (std::round (holdHost->getValue()) != 0.0f);
    }
}

void XYMidiContainer::parameterChanged (const juce::String& parameterId, float newValue)
{
    // Any thread: switching hold off sets the axis parameters, which is left
    // to the next refresh on the message thread.
    if (hold != nullptr && parameterId == juce::StringRef (hold->id.c_str()))
    {
        // pendingHold stores 1 for on and 0 for off; -1 means no change is waiting.
        pendingHold.store (std::round (newValue) != 0.0f ? 1 : 0, std::memory_order_release);
        return;
    }
    XYControlContainer<XYMidiView>::parameterChanged (parameterId, newValue);
}

void XYMidiContainer::refresh()
{
    // Exchanging with -1 takes only the latest hold change and marks it taken.
    const int held = pendingHold.exchange (-1, std::memory_order_acquire);
    if (held >= 0)
    {
        view->setHold (held != 0);
        view->repaintPending = true;
    }
    XYControlContainer<XYMidiView>::refresh();
    if (holdToggle != nullptr)
        holdToggle->refresh();
}

void XYMidiContainer::setAccentColour (juce::Colour colour)
{
    XYControlContainer<XYMidiView>::setAccentColour (colour);
    if (holdToggle != nullptr)
        holdToggle->setAccentColour (colour);
}

void XYMidiContainer::setDimmed (bool shouldBeDimmed)
{
    XYControlContainer<XYMidiView>::setDimmed (shouldBeDimmed);
    if (holdToggle != nullptr)
        holdToggle->setDimmed (shouldBeDimmed);
}
} // namespace kestrun
