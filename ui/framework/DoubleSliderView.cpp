/*
 * Draws and drags a frequency range on a pitch scale. Positions are fractions of the view's width,
 * mapped to frequencies linearly in note number through frequencyToMidiNote and
 * midiNoteToFrequency. Both positions are atomics because the container writes them from its
 * parameter callback. A press picks a drag mode and begins an undo transaction; each drag writes
 * the local position and the host parameter together; release ends the gesture. paint draws bands
 * and handles from the positions and the labels from the host values.
 */
#include "ui/framework/DoubleSliderView.h"

#include "dsp/NoteFrequency.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
DoubleSliderView::DoubleSliderView()
{
    for (auto* label : { &leftLabel, &rightLabel })
    {
        label->setInterceptsMouseClicks (false, false);
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (*label);
    }
    leftLabel.setJustificationType (juce::Justification::centredLeft);
    rightLabel.setJustificationType (juce::Justification::centredRight);
}

DoubleSliderView::~DoubleSliderView() = default;

// A frequency whose note lies halfway between the notes of minimum and maximum gives 0.5; a range
// with equal ends gives 0 instead of dividing by zero.
float DoubleSliderView::positionFromFrequency (float frequency, const HandleRange& range)
{
    const float low = frequencyToMidiNote (range.minimum);
    const float high = frequencyToMidiNote (range.maximum);
    if (high == low)
        return 0.0f;
    return (frequencyToMidiNote (frequency) - low) / (high - low);
}

void DoubleSliderView::setFrequencyFromPosition (float position, juce::RangedAudioParameter& parameter, const HandleRange& range)
{
    // The inverse of positionFromFrequency; the position is not clamped here.
    const float low = frequencyToMidiNote (range.minimum);
    const float high = frequencyToMidiNote (range.maximum);
    assignHostValue (parameter, midiNoteToFrequency (low + (high - low) * position));
}

void DoubleSliderView::mouseDown (const juce::MouseEvent& event)
{
    // The right button belongs to the container (the value editor).
    if (event.mods.isRightButtonDown())
        return;

    // One transaction per press, so the whole drag undoes as one step.
    if (state != nullptr)
        beginUndoTransaction (*state);

    // The width counts as at least 1, so an unsized view does not divide by zero.
    const float c = event.position.x / static_cast<float> (std::max (getWidth(), 1));
    const float lower = lowerPosition.load(), upper = upperPosition.load();
    const float toLower = std::abs (c - lower), toUpper = std::abs (c - upper);
    // With handles at 0.2 and 0.8, a press at 0.5 moves both and one at 0.22 grabs the lower. On
    // equal distances, such as overlapping handles, the upper one is taken.
    if (lower < c && c < upper && toLower > 0.05f && toUpper > 0.05f)
    {
        dragMode = dragBoth;
        dragStartPosition = c;
        dragStartLower = lower;
        dragStartUpper = upper;
    }
    else
        dragMode = toLower < toUpper ? dragLower : dragUpper;

    // A click thus jumps the chosen handle to the pointer; for dragBoth the offset is 0 and the
    // positions stay.
    dragTo (event);
}

void DoubleSliderView::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    dragTo (event);
}

void DoubleSliderView::mouseUp (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown())
        dragTo (event);
    // Until the next press, drags fall through to the default case and change nothing.
    dragMode = dragNone;
}

void DoubleSliderView::dragTo (const juce::MouseEvent& event)
{
    // Single-handle positions follow the pointer unclamped, so dragging past an edge extrapolates
    // beyond the range.
    const float b = event.position.x / static_cast<float> (std::max (getWidth(), 1));
    switch (dragMode)
    {
        case dragLower:
            // The local position is written first, so the view follows the pointer without waiting
            // for the parameter callback.
            lowerPosition = b;
            if (lowerParameter != nullptr)
                setFrequencyFromPosition (b, *lowerParameter, lowerRange);
            break;
        case dragUpper:
            upperPosition = b;
            if (upperParameter != nullptr)
                setFrequencyFromPosition (b, *upperParameter, upperRange);
            break;
        case dragBoth:
        {
            // Both move by the pointer's offset from the press, each clamped on its own, so the
            // span shrinks at an edge: from 0.2..0.8 a move of +0.3 gives 0.5..1.0.
            const float delta = dragStartPosition - b;
            lowerPosition = std::clamp (dragStartLower - delta, 0.0f, 1.0f);
            upperPosition = std::clamp (dragStartUpper - delta, 0.0f, 1.0f);
            if (lowerParameter != nullptr)
                setFrequencyFromPosition (lowerPosition.load(), *lowerParameter, lowerRange);
            if (upperParameter != nullptr)
                setFrequencyFromPosition (upperPosition.load(), *upperParameter, upperRange);
            break;
        }
        default:
            break;
    }
}

void DoubleSliderView::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float x1 = w * lowerPosition.load();
    const float x2 = w * upperPosition.load();
    const auto colourAt = [this] (size_t i) { return i < colours.size() ? colours[i] : juce::Colour (0xff808080); };

    g.setColour (colourAt (0));
    g.fillRect (0.0f, 0.0f, x1, h);
    // Dimming fades only the middle band.
    g.setColour (dimmed ? colourAt (1).withAlpha (static_cast<juce::uint8> (76)) : colourAt (1));
    // When the handles cross, the middle band gets width 0.
    g.fillRect (x1, 0.0f, std::max (x2 - x1, 0.0f), h);
    g.setColour (colourAt (2));
    g.fillRect (x2, 0.0f, w - x2, h);

    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (x1 - 2.0f, 0.15f * h, 4.0f, 0.7f * h, 1.6f);
    g.fillRoundedRectangle (x2 - 2.0f, 0.15f * h, 4.0f, 0.7f * h, 1.6f);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 0.5f * getLineThickness (*this));

    // The labels show the host values rounded to whole hertz and are updated on each paint.
    const auto hertz = [] (const juce::RangedAudioParameter* p)
    { return p != nullptr ? juce::String (juce::roundToInt (getHostValue (*p))) + " Hz" : juce::String(); };
    leftLabel.setText (hertz (lowerParameter), juce::dontSendNotification);
    rightLabel.setText (hertz (upperParameter), juce::dontSendNotification);
}

void DoubleSliderView::resized()
{
    // Both labels cover the whole view; their justification puts one at each end.
    leftLabel.setBounds (getLocalBounds());
    rightLabel.setBounds (getLocalBounds());
    leftLabel.setFont (getUIFont (*this));
    rightLabel.setFont (getUIFont (*this));
}
} // namespace kestrun
