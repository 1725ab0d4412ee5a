/*
 * Draws a phaser display clipped to a pinched frame: a frequency grid, a centre line and
 * rainbow-filled bars for the notches of two rows, with a horizontal drag that moves the frequency
 * parameter. attachToState resolves the host parameter behind the frequency. mouseDown opens an
 * undo transaction and records the press position and the pitch in force at that moment. mouseDrag
 * then writes a frequency computed from the horizontal distance since that press. The frame path
 * is built lazily in paint and cleared in resized, so it follows the component's size, and the
 * notch arrays set through setNotches are read again at every paint.
 */
#include "ui/displays/PhaserViewContainer.h"

#include "dsp/NoteFrequency.h"
#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
PhaserViewContainer::PhaserViewContainer (Parameter* mainParameter, Parameter* frequency, const std::string& label)
    : UIContainer (mainParameter, label), frequencyParameter (frequency)
{
}

PhaserViewContainer::~PhaserViewContainer() = default;

void PhaserViewContainer::setNotches (const float* pitches, const float* depths)
{
    // Only the pointers are kept. createNotchBars reads entries 0 and 1 of each array, so each
    // array needs at least two values and must stay alive while the view paints.
    notchPitches = pitches;
    notchDepths = depths;
}

void PhaserViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    state = &tree;
    // This may come back null. In that case mouseDrag does nothing and mouseDown falls back to
    // silentNote.
    frequencyHostParameter = findHostParameter (tree, frequencyParameter);
}

void PhaserViewContainer::resized()
{
    UIContainer::resized();
    // An empty frame path makes the next paint rebuild the frame for the new size.
    framePath.clear();
}

float PhaserViewContainer::frequencyToX (float frequency, float width) const
{
    // Converts to a note number with 440 Hz at note 69. For example, 1000 Hz gives about note
    // 83.2, a share of (83.2 - 13) / 125 = 0.56, which is x ≈ 225 on a 400-pixel width.
    const double note = 12.0 * std::log2 (static_cast<double> (frequency) / 440.0) + 69.0;
    const double share = (note - lowestNote) / static_cast<double> (highestNote - lowestNote);
    return width * static_cast<float> (std::clamp (share, 0.0, 1.0));
}

juce::Path PhaserViewContainer::createNotchBars (float width, float height) const
{
    juce::Path bars;
    if (notchPitches == nullptr || notchDepths == nullptr || stageCount <= 0)
        return bars;

    const int w = static_cast<int> (width), h = static_cast<int> (height);
    const auto n = static_cast<float> (stageCount);
    // Bar width scales with the display width: with the default factor 4 and a width of 400,
    // halfWidth is 1.76, so each bar is about 3.5 px wide.
    const float halfWidth = barWidthFactor * 0.5f * width * 0.0022f;
    const auto span = static_cast<float> (highestNote - lowestNote);
    for (int row = 0; row < 2; ++row)
    {
        // Deeper notches pull the stages together. A depth of 24 dB gives a spread of 1, and 49 dB
        // gives 10^(25 × 0.04) = 10, which divides each stage's offset by ten.
        const float spread = std::pow (10.0f, (notchDepths[row] - 24.0f) * 0.05f * 0.8f);
        // The atanh argument has magnitude at most (n - 1) / n < 1, so every offset is finite. A
        // single stage gets offset 0, which puts its bar on the notch pitch itself.
        for (int k = 0; k < stageCount; ++k)
        {
            // Stages spread symmetrically around the notch pitch, wider apart towards the ends.
            const float offset = -std::atanh ((static_cast<float> (k) - (n - 1.0f) * 0.5f) * 2.0f / n);
            // c is the bar's note as a share of the 13..138 range. Each stage sits offset × 1.3 /
            // spread semitones from the row's notch pitch.
            const float c = (offset * 1.3f / spread + notchPitches[row] - static_cast<float> (lowestNote)) / span;
            // The negated test also skips a NaN position, not just one outside the display.
            if (! (c >= 0.0f && c <= 1.0f))
                continue;
            // Row 0 fills the top half and row 1 the bottom half, using the integer half of the
            // height.
            const auto top = static_cast<float> (row * (h / 2));
            bars.addRectangle (c * static_cast<float> (w) - halfWidth, top, 2.0f * halfWidth, static_cast<float> (h / 2));
        }
    }
    return bars;
}

void PhaserViewContainer::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto wf = static_cast<float> (w), hf = static_cast<float> (h);
    const float line = getLineThickness (*this);
    const auto white = juce::Colour (0xffffffff);

    if (framePath.isEmpty())
    {
        framePath.startNewSubPath (1.0f, 1.0f);
        framePath.lineTo (1.0f, static_cast<float> (h - 1));
        // Both long edges bow towards the middle. The bottom edge curves up towards a control
        // point at two thirds of the height, and the top edge curves down towards one at a third.
        framePath.quadraticTo (static_cast<float> (w / 2), static_cast<float> (2 * h / 3), static_cast<float> (w - 1), static_cast<float> (h - 1));
        framePath.lineTo (static_cast<float> (w - 1), 1.0f);
        framePath.quadraticTo (static_cast<float> (w / 2), static_cast<float> (h / 3), 1.0f, 1.0f);
        framePath.closeSubPath();
    }

    // The clip stays in force until the function returns. This means the frame stroke below is
    // clipped too, and only the inner half of its 3 × line width shows.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (framePath);

    const auto gridLines = [&] (const std::vector<int>& frequencies, juce::uint8 alpha)
    {
        g.setColour (white.withAlpha (alpha));
        for (const int f : frequencies)
        {
            const float x = frequencyToX (static_cast<float> (f), wf);
            g.drawLine (x, 0.0f, x, hf, line);
        }
    };
    // The minor lines are drawn first so that the brighter major lines lie on top.
    gridLines (minorGridFrequencies, 0x1a);
    gridLines (majorGridFrequencies, 0x66);

    juce::Path centre;
    centre.startNewSubPath (0.0f, static_cast<float> (h / 2));
    centre.lineTo (wf, static_cast<float> (h / 2));
    g.setColour (white.withAlpha (static_cast<juce::uint8> (0x1a)));
    g.strokePath (centre, juce::PathStrokeType (line, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto bars = createNotchBars (wf, hf);
    if (! bars.isEmpty())
    {
        // Every gradient stop has its opacity scaled by alphaMultiplier.
        const auto at = [this] (juce::uint32 argb) { return withAlphaClamped (juce::Colour (argb), alphaMultiplier); };
        // The gradient runs across the full width, so a bar's colour depends only on its x
        // position, that is, its pitch.
        juce::ColourGradient rainbow (at (0xff977be4), 0.0f, 0.0f, at (0xffff6759), wf, 0.0f, false);
        rainbow.addColour (0.2, at (0xff00b8f8));
        rainbow.addColour (0.4, at (0xff54bd61));
        rainbow.addColour (0.6, at (0xffffcc00));
        rainbow.addColour (0.8, at (0xffffa600));
        g.setGradientFill (rainbow);
        g.fillPath (bars);
    }

    g.setColour (white);
    g.strokePath (framePath, juce::PathStrokeType (3.0f * line));
}

void PhaserViewContainer::mouseDown (const juce::MouseEvent& event)
{
    // No value editor here: the right button does nothing.
    if (event.mods.isRightButtonDown())
        return;
    // Opens an undo transaction on the tree before any drag writes.
    if (state != nullptr)
        beginUndoTransaction (*state);
    pressPosition = event.getPosition();
    pressPitch = frequencyHostParameter != nullptr ? frequencyToMidiNote (getHostValue (*frequencyHostParameter)) : silentNote;
}

void PhaserViewContainer::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || frequencyHostParameter == nullptr || getWidth() <= 0)
        return;
    // The full width equals 127 semitones: on a 254-pixel display, a 50-pixel drag moves the pitch
    // by 25 semitones. Measuring from the press rather than from the last drag event keeps
    // rounding from accumulating.
    const float pitch = pressPitch + static_cast<float> (event.x - pressPosition.x) / static_cast<float> (getWidth()) * 127.0f;
    assignHostValue (*frequencyHostParameter, midiNoteToFrequency (pitch));
}
} // namespace kestrun
