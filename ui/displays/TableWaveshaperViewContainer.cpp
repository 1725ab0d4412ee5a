/*
 * Draws a waveshaper table in a wavetable-style window and adds a symmetry switch. In 2D it shows
 * a cached grid under the position line. In 3D it shows up to five frame lines. The container
 * hands the redraw flag to the window and the rest of the table binding to the wavetable base. It
 * then places and forwards attach, colour and refresh calls to the switch.
 */
#include "ui/displays/TableWaveshaperViewContainer.h"

#include "ui/framework/UIMetrics.h"

namespace kestrun
{
TableWaveshaperWindow::TableWaveshaperWindow()
{
    // Caps the 3D view at five lines and opens in 2D.
    maximumLines = 5;
    threeD = false;
}

void TableWaveshaperWindow::refresh()
{
    // The source marks are taken on every refresh, even when the redraw flag is the branch that
    // wins.
    const bool marked = takeSourceChanges();
    // The owner's redraw flag forces the cached paths to be rebuilt. The flag is reset here, so
    // one set of the flag gives one rebuild.
    if (redrawSource != nullptr && redrawSource->load())
    {
        clearPaths();
        redrawSource->store (false);
        repaint();
    }
    else if (marked)
    {
        repaint();
    }
}

void TableWaveshaperWindow::resized()
{
    WavetableWindow::resized();
    // Clearing the grid makes drawGrid rebuild it at the new size.
    gridPath.clear();
}

void TableWaveshaperWindow::drawGrid (juce::Graphics& g)
{
    if (gridPath.isEmpty())
    {
        const auto w = static_cast<float> (getWidth());
        const auto h = static_cast<float> (getHeight());
        const float cx = w / 2.0f, cy = h / 2.0f;
        // The grid has three vertical lines, at the centre and at the quarters. For w = 400 they
        // fall at x = 200, 100 and 300.
        for (const float x : { cx, cx - w / 4.0f, cx + w / 4.0f })
        {
            gridPath.startNewSubPath (x, 0.0f);
            gridPath.lineTo (x, h);
        }
        for (const float y : { cy, cy - h / 4.0f, cy + h / 4.0f })
        {
            gridPath.startNewSubPath (0.0f, y);
            gridPath.lineTo (w, y);
        }
    }
    g.setColour (juce::Colour (0xff808080));
    g.strokePath (gridPath, juce::PathStrokeType (0.5f * getLineThickness (*this)));
}

void TableWaveshaperWindow::paint (juce::Graphics& g)
{
    if (threeD)
        drawFrames (g);
    else
    {
        drawGrid (g);
        drawPositionLine (g);
    }
    // The outline is drawn last in both modes, so it sits on top.
    drawOutline (g);
}

//==============================================================================
TableWaveshaperViewContainer::TableWaveshaperViewContainer (Parameter* main, Parameter* second, Parameter* third, const std::string& label)
    : WavetableViewContainer (main, second, label, std::make_unique<TableWaveshaperWindow>(), false, 0.06f, 0.05f)
{
    symmetrySwitch = std::make_unique<OnOffContainer> (third, "jouj", std::vector<std::string> { "Asym", "Sym" });
    symmetrySwitch->setTitleShown (false);
    addAndMakeVisible (*symmetrySwitch);
    // Called here so the switch has bounds right after construction.
    resized();
}

void TableWaveshaperViewContainer::bindTableSource (const float* table, const int* frameCount, std::atomic<bool>* changed,
                                                    std::atomic<bool>* redraw, std::atomic<bool>* show3D)
{
    // The cast holds because the window made in the constructor's initialiser is a
    // TableWaveshaperWindow.
    static_cast<TableWaveshaperWindow&> (*window).redrawSource = redraw;
    bindWavetableSlot (table, frameCount, changed, show3D);
}

void TableWaveshaperViewContainer::resized()
{
    WavetableViewContainer::resized();
    // Covers any resize that happens before the switch is created.
    if (symmetrySwitch == nullptr)
        return;

    const float iw = static_cast<float> (getWidth()) - getLeftMargin() - getRightMargin();
    const float ih = static_cast<float> (getHeight()) - getTopMargin() - getBottomMargin();
    // The x position scales with the inner height, not the width. For an inner area of 500 by 200,
    // the switch sits at (8, 10) with size 40 by 24, measured from the component's origin.
    symmetrySwitch->setBounds (static_cast<int> (0.04f * ih), static_cast<int> (0.05f * ih), static_cast<int> (0.08f * iw),
                               static_cast<int> (0.12f * ih));
}

void TableWaveshaperViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    WavetableViewContainer::attachToState (tree);
    symmetrySwitch->attachToState (tree);
}

void TableWaveshaperViewContainer::setAccentColour (juce::Colour colour)
{
    toggleLook.accentColour = colour;
    symmetrySwitch->setAccentColour (colour);
    mainSlider->setAccentColour (colour);
    secondSlider->setAccentColour (colour);
    // The look-and-feel is set again so the 2D/3D toggle picks up the new accent.
    viewToggle->setLookAndFeel (&toggleLook);
}

void TableWaveshaperViewContainer::setDimmed (bool shouldBeDimmed)
{
    // This goes straight to UIContainer and skips the WavetableViewContainer version.
    UIContainer::setDimmed (shouldBeDimmed);
}

void TableWaveshaperViewContainer::refresh()
{
    WavetableViewContainer::refresh();
    symmetrySwitch->refresh();
}
} // namespace kestrun
