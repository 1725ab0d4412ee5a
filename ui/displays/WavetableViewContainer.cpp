/*
 * Draws an engine-owned wavetable preview and turns drags into position and fold edits, inside a
 * container that adds a position slider, a fold slider and a 2D/3D switch. The engine raises a
 * changed flag; each refresh calls takeSourceChanges, which reads the frame count, clears the
 * cached paths and lowers the flag. Paint then rebuilds the paths from the bound table. Changes in
 * the live position or fold also clear paths. The switch stores its choice in the slot and raises
 * the same flag, so the next refresh redraws. Nothing draws until bindWavetableSlot, and nothing
 * edits until attachToState.
 */
#include "ui/displays/WavetableViewContainer.h"

#include "engine/KestrunDSPKernel.h"
#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
WavetableWindow::WavetableWindow() = default;
WavetableWindow::~WavetableWindow() = default;

void WavetableWindow::bind (const float* table, const int* frameCountPointer, std::atomic<bool>* changedSource)
{
    preview = table;
    frameCountSource = frameCountPointer;
    previewChanged = changedSource;
}

void WavetableWindow::clearPaths()
{
    frameLinesPath.clear();
    positionPath.clear();
}

bool WavetableWindow::takeSourceChanges()
{
    // Example: a count of 0 or below becomes 1, and 300 becomes frameCapacity (256). linesDrawn is
    // at most maximumLines, so a 256-frame table draws 6 lines. The flag is lowered only after the
    // count is read.
    bool marked = false;
    if (previewChanged != nullptr && previewChanged->load())
    {
        clearPaths();
        const int frames = frameCountSource != nullptr ? *frameCountSource : 1;
        frameCount = std::clamp<std::size_t> (static_cast<std::size_t> (std::max (frames, 1)), 1, frameCapacity);
        linesDrawn = std::min (frameCount, maximumLines);
        previewChanged->store (false);
        marked = true;
    }
    // Only the position line depends on the position, so the stacked frame lines stay cached.
    if (livePosition != nullptr && liveValueChanged (cachedLivePosition, livePosition->load (std::memory_order_relaxed)))
    {
        positionPath.clear();
        cachedLivePosition = livePosition->load (std::memory_order_relaxed);
        marked = true;
    }
    // A new fold clears both paths, so the next paint rebuilds every line.
    if (liveFold != nullptr && liveValueChanged (cachedLiveFold, liveFold->load (std::memory_order_relaxed)))
    {
        clearPaths();
        cachedLiveFold = liveFold->load (std::memory_order_relaxed);
        marked = true;
    }
    return marked;
}

void WavetableWindow::refresh()
{
    if (takeSourceChanges())
        repaint();
}

juce::Point<float> WavetableWindow::pointForSample (std::size_t index, float sample, float depth) const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float x = static_cast<float> (index) / static_cast<float> (pointsPerFrame) * w;
    if (! threeD)
        return { x, (0.5f - sample * 0.45f) * h };

    const auto n = static_cast<float> (linesDrawn);
    return { x, ((n * depth + 1.0f) / (n + 2.0f) - sample * 0.38f / n) * h };
}

// Maps position 0..1 onto frames 0..frameCount-1 and blends the two neighbours linearly. Example:
// 5 frames at p = 0.6 gives x = 2.4, frames 2 and 3, t = 0.4. Depth 1 - p puts position 0 in
// front, which is the lowest line on screen. A single frame sits at depth 0.5. The code relies on
// frameCount being at least 1.
void WavetableWindow::addFramePath (float position, juce::Path& path) const
{
    if (preview == nullptr)
        return;

    const float p = clampForDrawing (position, 0.0f, 1.0f);
    const std::size_t last = frameCount - 1;
    const float x = static_cast<float> (last) * p;
    const std::size_t f = std::min (static_cast<std::size_t> (std::floor (x)), last);
    const std::size_t g = std::min (static_cast<std::size_t> (std::ceil (x)), last);
    const float t = x - static_cast<float> (f);
    const float depth = frameCount == 1 ? 0.5f : 1.0f - p;

    const float* from = preview + f * pointsPerFrame;
    const float* to = preview + g * pointsPerFrame;
    for (std::size_t i = 0; i < pointsPerFrame; ++i)
    {
        const auto point = pointForSample (i, (1.0f - t) * from[i] + t * to[i], depth);
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
}

// In 2D only the position line is drawn. In 3D, linesDrawn lines sit at evenly spaced positions; 6
// lines fall at 0, 0.2 … 1. The n == 1 case avoids dividing by zero.
void WavetableWindow::drawFrames (juce::Graphics& g)
{
    const float line = getLineThickness (*this);
    if (threeD)
    {
        if (frameLinesPath.isEmpty())
        {
            const std::size_t n = linesDrawn;
            for (std::size_t k = 0; k < n; ++k)
                addFramePath (n == 1 ? 0.0f : static_cast<float> (k) / static_cast<float> (n - 1), frameLinesPath);
        }
        g.setColour (accentColour);
        g.strokePath (frameLinesPath, juce::PathStrokeType (line, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    drawPositionLine (g);
}

// Uses the cached live position, so the line moves only after takeSourceChanges has cleared
// positionPath. It is drawn at 1.5 times the frame-line thickness.
void WavetableWindow::drawPositionLine (juce::Graphics& g)
{
    if (positionPath.isEmpty())
        addFramePath (cachedLivePosition, positionPath);
    g.setColour (juce::Colour (0xffffffff));
    g.strokePath (positionPath, juce::PathStrokeType (1.5f * getLineThickness (*this)));
}

void WavetableWindow::drawOutline (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffffffff));
    g.drawRect (getLocalBounds().toFloat(), 0.5f * getLineThickness (*this));
}

void WavetableWindow::paint (juce::Graphics& g)
{
    drawFrames (g);
    drawOutline (g);
}

// The paths hold pixel coordinates, so a new size makes them stale.
void WavetableWindow::resized()
{
    clearPaths();
}

// The top edge gives position 100 and the bottom 0. The left edge gives fold -100 and the right
// +100. Example: width 200 and x 50 give fold -50.
void WavetableWindow::setValuesFromMouse (const juce::MouseEvent& event)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    if (positionParameter != nullptr)
        assignHostValue (*positionParameter, (1.0f - static_cast<float> (event.y) / h) * 100.0f);
    if (foldParameter != nullptr)
        assignHostValue (*foldParameter, static_cast<float> (event.x) * 200.0f / w - 100.0f);
}

void WavetableWindow::mouseDown (const juce::MouseEvent& event)
{
    // The right button belongs to the container (the value editor).
    if (event.mods.isRightButtonDown())
        return;
    // Opening the transaction on press makes the whole drag one undo step.
    if (tree != nullptr)
        beginUndoTransaction (*tree);
    setValuesFromMouse (event);
}

void WavetableWindow::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    setValuesFromMouse (event);
}

//==============================================================================
WavetableViewContainer::WavetableViewContainer (Parameter* main, Parameter* second, const std::string& label)
    : WavetableViewContainer (main, second, label, std::make_unique<WavetableWindow>(), true, 0.11f, 0.09f)
{
}

// The delegating constructor uses the 3D start and the 0.11/0.09 strip shares. Subclasses pass
// their own window, mode and shares.
WavetableViewContainer::WavetableViewContainer (Parameter* main, Parameter* second, const std::string& label,
                                                std::unique_ptr<WavetableWindow> windowToUse, bool startIn3D, float rightStripShare,
                                                float bottomStripShare)
    : UIContainer (main, label),
      mainParameter (main),
      secondParameter (second),
      rightStrip (rightStripShare),
      bottomStrip (bottomStripShare)
{
    viewToggle = std::make_unique<juce::ToggleButton>();
    toggleLook.onText = "3D";
    toggleLook.offText = "2D";
    toggleLook.accentColour = accentColour;
    toggleLook.dimmed = dimmed;
    window = std::move (windowToUse);
    window->threeD = startIn3D;
    mainSlider = std::make_unique<SliderContainer> (main, label, std::vector<std::string> {});
    secondSlider = std::make_unique<SliderContainer> (second, label, std::vector<std::string> {});
    wantsRefresh = true;
    setTitleShown (false);

    mainSlider->setTitleShown (false);
    secondSlider->setTitleShown (false);

    viewToggle->setLookAndFeel (&toggleLook);
    viewToggle->setToggleState (startIn3D, juce::dontSendNotification);
    viewToggle->onClick = [this] { toggleViewMode(); };

    addAndMakeVisible (*window);
    addAndMakeVisible (*mainSlider);
    addAndMakeVisible (*secondSlider);
    addAndMakeVisible (*viewToggle);

    mainSlider->setMargins (true, false, false, false);
    secondSlider->setMargins (false, false, false, false);
    secondSlider->slider->setSliderStyle (juce::Slider::LinearHorizontal);
    secondSlider->lookAndFeel.centreFill = false;
    // Calling resized again applies the horizontal style and margins that were set after
    // construction.
    secondSlider->resized();
}

WavetableViewContainer::~WavetableViewContainer()
{
    // toggleLook is declared after viewToggle, so it is destroyed first. Detaching here keeps the
    // button from holding a reference to it.
    viewToggle->setLookAndFeel (nullptr);
}

void WavetableViewContainer::bindWavetableSlot (const float* preview, const int* frameCount, std::atomic<bool>* previewChanged,
                                                std::atomic<bool>* show3D)
{
    window->bind (preview, frameCount, previewChanged);
    show3DSource = show3D;
    // The synchronous notification runs onClick, and so toggleViewMode, at once whenever the
    // stored choice differs from the current state. This brings the window's mode in line.
    if (show3D != nullptr)
        viewToggle->setToggleState (show3D->load(), juce::sendNotificationSync);
}

void WavetableViewContainer::bindWavetableSlot (WavetableSlot& slot)
{
    bindWavetableSlot (slot.preview.get(), &slot.frameCount, &slot.previewChanged, &slot.show3D);
}

// Raising previewChanged makes the next refresh clear both paths, so the picture is rebuilt in the
// new mode.
void WavetableViewContainer::toggleViewMode()
{
    const bool on = viewToggle->getToggleState();
    if (show3DSource != nullptr)
        show3DSource->store (on);
    window->threeD = on;
    if (window->previewChanged != nullptr)
        window->previewChanged->store (true);
}

void WavetableViewContainer::mouseDown (const juce::MouseEvent& event)
{
    openValueEditorOnRightClick (*this, event, { mainParameter, secondParameter });
}

// Both strips are shares of the inner width, including the bottom strip's height. Example: inner
// width 400 gives a 44-wide right strip and a 36-high bottom strip. The window gets 356 by the
// inner height minus 36. The fold slider and the switch are pushed down by the left margin, and
// the switch is shifted right by half of it.
void WavetableViewContainer::resized()
{
    UIContainer::resized();

    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    const float iw = static_cast<float> (getWidth()) - left - right;
    const float ih = static_cast<float> (getHeight()) - top - bottom;
    const float sw = rightStrip * iw;
    const float sh = bottomStrip * iw;
    const auto place = [] (juce::Component& c, float x, float y, float w, float h)
    { c.setBounds (static_cast<int> (x), static_cast<int> (y), static_cast<int> (w), static_cast<int> (h)); };

    place (*window, left, top, iw - sw, ih - sh);
    place (*mainSlider, left + iw - sw, top, sw, ih - sh);
    place (*secondSlider, left, top + ih - sh + left, iw - sw, sh);
    place (*viewToggle, 0.5f * left + left + iw - sw, top + ih - sh + left, sw - left, sh);
}

// The window needs the tree for undo, the host parameters for dragging and the live values for
// refresh. Before this call a drag changes nothing.
void WavetableViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    window->tree = &tree;
    mainSlider->attachToState (tree);
    secondSlider->attachToState (tree);
    window->positionParameter = findHostParameter (tree, mainParameter);
    window->foldParameter = findHostParameter (tree, secondParameter);
    window->livePosition = findLiveValues (tree, mainParameter);
    window->liveFold = findLiveValues (tree, secondParameter);
}

void WavetableViewContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    toggleLook.accentColour = colour;
    viewToggle->repaint();
    window->accentColour = colour;
    mainSlider->setAccentColour (colour);
    secondSlider->setAccentColour (colour);
}

void WavetableViewContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    toggleLook.dimmed = shouldBeDimmed;
    viewToggle->repaint();
    window->dimmed = shouldBeDimmed;
    mainSlider->setDimmed (shouldBeDimmed);
    secondSlider->setDimmed (shouldBeDimmed);
}

// Runs every editor tick; the window repaints only when takeSourceChanges reports a change.
void WavetableViewContainer::refresh()
{
    window->refresh();
    mainSlider->refresh();
    secondSlider->refresh();
}
} // namespace kestrun
