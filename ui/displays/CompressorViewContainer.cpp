/*
 * Draws the transfer curves of a single compressor and of a two-threshold compressor, and lets the
 * mouse edit their parameters. Each window caches the values it draws. Its container binds it to
 * the parameter tree in attachToState, and on refresh copies fresh values into the caches,
 * repainting only on a change. The single window reads five floats from a display slot and drags
 * two parameters along and across the diagonal. The double window polls its two threshold
 * parameters and passes vertical drags to a ThresholdDrag. Both windows paint through one shared
 * routine.
 */
#include "ui/displays/CompressorViewContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
/** Keeps a published value drawable: NaN and infinities become 0, anything else at most +-1000. */
float drawable (float value) noexcept
{
    // Example: 5000 draws as 1000, so one wild value cannot throw the path coordinates far off the
    // window.
    return std::isfinite (value) ? std::clamp (value, -1000.0f, 1000.0f) : 0.0f;
}

/**
    What both transfer-curve windows draw around their curve: the dashed 1:1
    line, the curve, the border, and under the curve a band of the given
    share of the width (none below 1 %).
*/
void paintTransferCurve (juce::Graphics& g, const juce::Component& window, const juce::Path& curve, juce::Rectangle<float> area, juce::Colour frameColour,
                         juce::Colour curveColour, juce::Colour bandColour, double bandShare)
{
    const float line = getLineThickness (window);
    const float w = area.getWidth();
    const float h = area.getHeight();

    juce::Path diagonal;
    // Runs from bottom left to top right, where output equals input over the whole 60 dB square.
    diagonal.startNewSubPath (0.0f, h);
    diagonal.lineTo (w, 0.0f);
    const juce::PathStrokeType dashStroke (0.5f * line);
    const float dashes[] = { 5.0f * line, 5.0f * line };
    juce::Path dashed;
    // Dashes and gaps are each five line widths, stroked at half the line thickness.
    dashStroke.createDashedStroke (dashed, diagonal, dashes, 2);
    g.setColour (frameColour);
    g.strokePath (dashed, dashStroke);

    g.setColour (curveColour);
    g.strokePath (curve, juce::PathStrokeType (line));

    // A copy of the curve closed along the bottom edge, from right to left, so the area under the
    // curve can serve as a clip region.
    juce::Path underCurve (curve);
    underCurve.lineTo (w, h);
    underCurve.lineTo (0.0f, h);
    underCurve.closeSubPath();

    g.setColour (frameColour);
    g.drawRect (area, 0.5f * line);

    // Restores the clip when the function returns, so the clip to the area under the curve does
    // not outlast this paint.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (underCurve);
    if (bandShare > 0.01)
    {
        g.setColour (bandColour);
        // Example: a share of 0.5 on a 200 px wide window fills the left 100 px, cut to the area
        // under the curve.
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, static_cast<float> (w * bandShare), h));
    }
    g.setColour (frameColour);
    // Drawn again inside the clip so the band, filled after the first border, does not cover the
    // border's part beneath the curve.
    g.drawRect (area, 0.5f * line);
}
} // namespace

//==============================================================================
CompressorWindow::CompressorWindow() = default;
CompressorWindow::~CompressorWindow() = default;

juce::Path CompressorWindow::createCurve() const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // t is the threshold as a proportion of the width: -20 dB gives 40 / 60 = 0.667. A 6 dB knee
    // gives k = 0.1.
    const float t = (drawable (cached[threshold]) + 60.0f) / 60.0f;
    const float k = drawable (cached[knee]) / 60.0f;
    const float s = drawable (cached[slope]);
    // The gain offset lifts the whole curve: 6 dB on a 120 px high window moves it 12 px up.
    const float gain = h * drawable (cached[gainOffset]) / 60.0f;

    juce::Path curve;
    curve.startNewSubPath (0.0f, h - gain);
    // Follows the 1:1 diagonal up to where the knee starts, at threshold minus knee.
    curve.lineTo (w * (t - k), (1.0f - (t - k)) * h - gain);
    // The control point is the threshold's spot on the diagonal. From the knee's end, the curve
    // leaves at the slope given by s.
    curve.quadraticTo (w * t, (1.0f - t) * h - gain, w * (t + k), h * ((1.0f - t) - k * s) - gain);
    curve.lineTo (w, h * (1.0f - t) * (1.0f - s) - gain);
    return curve;
}

void CompressorWindow::paint (juce::Graphics& g)
{
    // Level 0..100 becomes a band share. At 100 the share is 1. At 60 it is 1 - (1 - 0.5) * 1.5 =
    // 0.25. At or below about 46.7 the clamp gives 0, so no band is drawn.
    const double levelShare = 1.0 - std::clamp ((1.0 - (static_cast<double> (drawable (cached[level])) - 20.0) / 80.0) * 1.5, 0.0, 1.0);
    const auto white = juce::Colour (0xffffffff);
    paintTransferCurve (g, *this, createCurve(), getLocalBounds().toFloat(), white, accentColour, accentColour.withAlpha (static_cast<juce::uint8> (0x33)),
                        levelShare);
}

void CompressorWindow::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    // The transaction begins before any value changes, so the drag that follows belongs to it.
    if (state != nullptr)
        beginUndoTransaction (*state);
    pressPosition = event.getPosition();

    const auto proportion = [] (const juce::RangedAudioParameter& p)
    { return p.convertTo0to1 (p.getNormalisableRange().snapToLegalValue (getHostValue (p))); };
    if (firstParameter != nullptr)
        firstPressProportion = proportion (*firstParameter);
    if (secondParameter != nullptr)
        secondPressProportion = proportion (*secondParameter);
}

void CompressorWindow::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;

    const int w = getWidth(), h = getHeight();
    // Computed in int before the square root. A zero-sized window gives 0, and the early return
    // then avoids dividing by it.
    const auto diagonal = static_cast<float> (std::sqrt (static_cast<double> (w * w + h * h)));
    if (diagonal <= 0.0f)
        return;
    const auto x = static_cast<float> (event.x), y = static_cast<float> (event.y);
    const auto x0 = static_cast<float> (pressPosition.x), y0 = static_cast<float> (pressPosition.y);
    // 0.7071 projects the pointer's travel onto the diagonal toward top right. Example: on a 100 x
    // 100 window (diagonal 141.4), 10 px right and 10 px up gives 20 * 0.7071 / 141.4 = 0.1.
    const float along = ((x - y) - (x0 - y0)) * 0.7071f / diagonal;
    // Travel across the diagonal (right and down counts positive) is divided by half the diagonal,
    // so it is twice as sensitive: 10 px right and 10 px down gives 0.2.
    const float across = ((x + y) - (x0 + y0)) * 0.7071f / (0.5f * diagonal);

    const auto setAt = [] (juce::RangedAudioParameter& p, float proportion)
    { setHostValue (p, p.getNormalisableRange().snapToLegalValue (p.convertFrom0to1 (std::clamp (proportion, 0.0f, 1.0f)))); };
    if (firstParameter != nullptr)
        setAt (*firstParameter, firstPressProportion + along);
    if (secondParameter != nullptr)
        setAt (*secondParameter, secondPressProportion + across);
}

//==============================================================================
CompressorViewContainer::CompressorViewContainer (ParameterUI* mainParameter, Parameter* first, Parameter* second, const std::string& label)
    : UIContainer (mainParameter, label), window (std::make_unique<CompressorWindow>()), firstParameter (first), secondParameter (second)
{
    // Marks the container for refresh calls, through which the window's cached values are updated.
    wantsRefresh = true;
    addAndMakeVisible (*window);
}

CompressorViewContainer::~CompressorViewContainer() = default;

void CompressorViewContainer::resized()
{
    UIContainer::resized();
    window->setBounds (getContentArea (*this));
}

void CompressorViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // Kept so a press can open an undo transaction on the tree.
    window->state = &tree;
    // The five values are read only from a slot that holds all of them.
    if (parameter != nullptr && parameter->displaySlotCount >= CompressorWindow::valueCount)
        window->values = findLiveValues (tree, parameter);
    window->firstParameter = findHostParameter (tree, firstParameter);
    window->secondParameter = findHostParameter (tree, secondParameter);
}

void CompressorViewContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    window->accentColour = colour;
}

void CompressorViewContainer::refresh()
{
    repaint();
    if (window->values == nullptr)
        return;

    bool changed = false;
    // Relaxed loads of each of the five floats. Only values that liveValueChanged reports are
    // copied, and only those cause the window to repaint.
    for (size_t i = 0; i < window->cached.size(); ++i)
    {
        const float value = window->values[i].load (std::memory_order_relaxed);
        if (liveValueChanged (window->cached[i], value))
        {
            window->cached[i] = value;
            changed = true;
        }
    }
    if (changed)
        window->repaint();
}

//==============================================================================
DoubleCompressorWindow::DoubleCompressorWindow (const bool* showLevelFlag) : showLevel (showLevelFlag) {}
DoubleCompressorWindow::~DoubleCompressorWindow() = default;

bool DoubleCompressorWindow::refresh()
{
    // Cleared first, so the return value reports only this call's changes.
    dirty = false;
    const auto take = [this] (float& cache, float value)
    {
        if (liveValueChanged (cache, value))
        {
            cache = value;
            dirty = true;
        }
    };
    // Thresholds are polled from the host values here, not delivered by listeners. A null
    // threshold leaves its cache as it was.
    if (upperThreshold != nullptr)
        take (cachedUpper, getHostValue (*upperThreshold));
    // Slopes and knee are plain fields compared with their own caches, so setting one shows up at
    // the next refresh.
    take (cachedAboveSlope, aboveSlope);
    if (lowerThreshold != nullptr)
        take (cachedLower, getHostValue (*lowerThreshold));
    take (cachedBelowSlope, belowSlope);
    if (level != nullptr)
        take (cachedLevel, level->load (std::memory_order_relaxed));
    take (cachedKnee, knee);

    if (dirty)
        repaint();
    return dirty;
}

juce::Path DoubleCompressorWindow::createCurve() const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // Example: upper -10 dB gives u = 50 / 60 = 0.833, lower -30 dB gives d = 0.5, and the default
    // 4 dB knee gives k = 0.067.
    const float u = (drawable (cachedUpper) + decibelRange) / decibelRange;
    const float d = (drawable (cachedLower) + decibelRange) / decibelRange;
    const float k = drawable (cachedKnee) / decibelRange;
    const float a = drawable (cachedAboveSlope);
    const float b = drawable (cachedBelowSlope);

    // Where the knees meet when the thresholds are closer than two knee widths.
    const float xm = (w * (d + k) + w * (u - k)) / 2.0f;
    const float ym = (h * (1.0f - (u - k)) + h * (1.0f - d - k)) / 2.0f;

    juce::Path curve;
    // With the below slope b = 2, this start lies under the window's bottom edge, since expansion
    // drops quiet input below the 1:1 line.
    curve.startNewSubPath (0.0f, h - h * d * (1.0f - b));
    curve.lineTo (w * (d - k), h * (k * b + (1.0f - d)));
    // When the knees overlap (d + k beyond u - k), min and max end the lower knee at the midpoint,
    // so the 1:1 middle segment shrinks to that point and does not run backwards.
    curve.quadraticTo (w * d, h * (1.0f - d), std::min (w * (d + k), xm), std::max (h * (1.0f - d - k), ym));
    curve.lineTo (std::max (w * (u - k), xm), std::min (h * (1.0f - (u - k)), ym));
    curve.quadraticTo (w * u, h * (1.0f - u), w * (u + k), h * (1.0f - u - k * a));
    curve.lineTo (w, h * (1.0f - u) * (1.0f - a));
    return curve;
}

void DoubleCompressorWindow::paint (juce::Graphics& g)
{
    const auto white = juce::Colour (0xffffffff);
    // Dimmed, the frame is drawn at 0.4 alpha and the curve at 0.5.
    const auto frame = dimmed ? withAlphaClamped (white, 0.4f) : white;
    const auto curveColour = dimmed ? withAlphaClamped (accentColour, 0.5f) : accentColour;

    double levelShare = 0.0;
    if (showLevel != nullptr && *showLevel)
        levelShare = 1.0 - std::clamp (1.0 - (static_cast<double> (drawable (cachedLevel)) + 60.0) / 60.0, 0.0, 1.0);
    paintTransferCurve (g, *this, createCurve(), getLocalBounds().toFloat(), frame, curveColour, accentColour.withAlpha (static_cast<juce::uint8> (0x33)),
                        levelShare);
}

void DoubleCompressorWindow::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    if (state != nullptr)
        beginUndoTransaction (*state);
    // The proportion is measured from the bottom: at height 120, y = 30 gives 0.75 (-15 dB). Both
    // thresholds are always passed, so each press grabs both and they move together.
    thresholdDrag.press (1.0f - static_cast<float> (event.y) / static_cast<float> (getHeight()), { upperThreshold, lowerThreshold });
}

void DoubleCompressorWindow::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    thresholdDrag.drag (1.0f - static_cast<float> (event.y) / static_cast<float> (getHeight()), upperThreshold, lowerThreshold);
}

void DoubleCompressorWindow::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    // Clears the grabs, so later drags without a new press move nothing.
    thresholdDrag.release();
}

//==============================================================================
DoubleCompressorViewContainer::DoubleCompressorViewContainer (ParameterUI* mainParameter, Parameter* upper, Parameter* lower,
                                                              const std::string& label)
    : UIContainer (mainParameter, label), window (std::make_unique<DoubleCompressorWindow> (&showLevel)), upperThreshold (upper), lowerThreshold (lower)
{
    // Marks the container for refresh calls, which poll the thresholds and level into the window.
    wantsRefresh = true;
    addAndMakeVisible (*window);
}

DoubleCompressorViewContainer::~DoubleCompressorViewContainer() = default;

void DoubleCompressorViewContainer::mouseDown (const juce::MouseEvent& event)
{
    openValueEditorOnRightClick (*this, event, { upperThreshold, lowerThreshold });
}

void DoubleCompressorViewContainer::resized()
{
    UIContainer::resized();
    window->setBounds (getContentArea (*this));
}

void DoubleCompressorViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    window->state = &tree;
    window->upperThreshold = findHostParameter (tree, upperThreshold);
    window->lowerThreshold = findHostParameter (tree, lowerThreshold);
    // The level comes from the main parameter's display slot, and only when that slot holds at
    // least one value.
    level = parameter != nullptr && parameter->displaySlotCount >= 1 ? findLiveValues (tree, parameter) : nullptr;
    // When no slot is found, the window keeps whatever level pointer it had.
    if (level != nullptr)
        window->level = level;
}

void DoubleCompressorViewContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    window->accentColour = colour;
}

void DoubleCompressorViewContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    // Passes the dimmed flag on, so the window's own paint fades its frame and curve.
    window->dimmed = shouldBeDimmed;
}

void DoubleCompressorViewContainer::refresh()
{
    // The window repaints itself on change. Its changed result is not used here.
    window->refresh();
}
} // namespace kestrun
