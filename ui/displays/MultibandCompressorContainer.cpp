/*
 * Draws and edits the three-band compressor display. Each band view shades the region above its
 * upper and below its lower threshold, with optional slice lines, and draws a level meter; presses
 * go through ThresholdDrag to move thresholds inside one undo transaction. The band container
 * binds up to four parameters to the view's pointers in the order lower, upper, third, fourth,
 * listens to them, and on each refresh polls two live level floats, repainting only the meter
 * column when a drawn pixel row changes and the whole view when a listener has flagged it. The top
 * container builds up to three bands from the extras, splits its width evenly and hands each band
 * its slice of the display slot at attach time.
 */
#include "ui/displays/MultibandCompressorContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"
#include "ui/framework/VisibleSteps.h"

namespace kestrun
{
namespace
{
/** The factor behind the region shades and the muted meter colour (1 / 1.4). */
constexpr float shadeFactor = 0.71428573f;
const juce::Colour foregroundColour { 0xffeee2df };
} // namespace

MultibandCompressorBandView::MultibandCompressorBandView (const BandDisplayFlags* displayFlags)
    : mutedMeterColour (scaleColourChannels (foregroundColour, shadeFactor)), flags (displayFlags)
{
    // Uses the view's default accent; configureBandViews recomputes the shades from each band's
    // own accent later.
    updateRegionColours (accentColour);
}

MultibandCompressorBandView::~MultibandCompressorBandView() = default;

void MultibandCompressorBandView::updateRegionColours (juce::Colour accent)
{
    upperRegionColour = scaleColourChannels (accent, shadeFactor);
    lowerRegionColour = lightenColourChannels (accent, shadeFactor);
}

float MultibandCompressorBandView::proportionForDecibels (float decibels) const noexcept
{
    return ThresholdDrag::proportionForDecibels (decibels);
}

juce::Rectangle<int> MultibandCompressorBandView::getMeterColumn() const
{
    // Same width and centring as the bar in paint, rounded outwards, so a repaint of this column
    // covers both bar and marker.
    const float barWidth = 8.0f * getLineThickness (*this);
    const float x = (static_cast<float> (getWidth()) - barWidth) * 0.5f;
    return juce::Rectangle<float> (x, 0.0f, barWidth, static_cast<float> (getHeight())).getSmallestIntegerContainer();
}

std::array<int, 4> MultibandCompressorBandView::getMeterSteps (float input, float output) const noexcept
{
    const auto h = static_cast<float> (getHeight());
    const float out = proportionForDecibels (output);
    // Compared as a whole in refresh. With a height of 120, an output at proportion 0.5 places the
    // bar top at 60 before VisibleSteps::pixel; the last two entries flag an empty or full bar.
    return { VisibleSteps::pixel ((1.0f - out) * h), VisibleSteps::pixel ((1.0f - proportionForDecibels (input)) * h), out <= 0.0f ? 1 : 0,
             out >= 1.0f ? 1 : 0 };
}

void MultibandCompressorBandView::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float line = getLineThickness (*this);
    const auto white = juce::Colour (0xffffffff);
    // While dimmed the threshold lines are drawn at half alpha and the meter is left out.
    const auto lineWhite = dimmed ? withAlphaClamped (white, 0.5f) : white;
    const float alpha = flags->faintShading ? faintRegionAlpha : regionAlpha;
    const float lineAlpha = flags->faintShading ? 0.4f : 0.8f;

    // Slices of a region: lines at distances of region / divisor from its threshold.
    const auto drawRegionLines = [&] (float from, float step)
    {
        // Lines f = 1 to lineCount (8 by default), each fainter: alpha lineAlpha / f, so 0.8 down
        // to 0.1 with normal shading.
        for (int f = 1; static_cast<float> (f) < lineCount + 1.0f; ++f)
        {
            // The step is the region's height divided by the divisor, so with a divisor below 8
            // the later lines fall past the region's far edge and are clipped by the view.
            const float y = from + step * static_cast<float> (f);
            g.setColour (withAlphaClamped (foregroundColour, lineAlpha / static_cast<float> (f)));
            g.drawLine (0.0f, y, w, y, getHalfLineThickness (*this) * 0.5f);
        }
    };
    // A missing parameter gives 0, which the callers treat as no slice lines.
    const auto divisor = [] (const juce::RangedAudioParameter* p) { return p != nullptr ? getHostValue (*p) : 0.0f; };

    if (flags->showThresholds)
    {
        if (flags->showUpperRegion && upperThreshold != nullptr)
        {
            // Rows grow downwards, so a higher threshold proportion gives a smaller y; the shade
            // fills from the top down to it.
            const float yU = (1.0f - proportionForDecibels (getHostValue (*upperThreshold))) * h;
            g.setColour (withAlphaClamped (upperRegionColour, alpha));
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, yU));
            g.setColour (lineWhite);
            // Hover doubles the line width, but not while dimmed.
            g.drawLine (0.0f, yU, w, yU, upperHover && ! dimmed ? 2.0f * line : line);
            const float d4 = divisor (fourthParameter);
            // A negative step walks upwards from the upper threshold towards the top.
            if (flags->showRegionLines && d4 > 0.0f)
                drawRegionLines (yU, -yU / d4);
        }

        if (flags->showLowerRegion && lowerThreshold != nullptr)
        {
            const float p = proportionForDecibels (getHostValue (*lowerThreshold));
            const float yL = (1.0f - p) * h;
            g.setColour (withAlphaClamped (lowerRegionColour, alpha));
            // The shade runs from the lower threshold to the bottom: h * p equals h - yL.
            g.fillRect (juce::Rectangle<float> (0.0f, yL, w, h * p));
            g.setColour (lineWhite);
            g.drawLine (0.0f, yL, w, yL, lowerHover && ! dimmed ? 2.0f * line : line);
            const float d3 = divisor (thirdParameter);
            // A positive step walks downwards from the lower threshold towards the bottom.
            if (flags->showRegionLines && d3 > 0.0f)
                drawRegionLines (yL, (h - yL) / d3);
        }
    }

    if (! dimmed)
    {
        const float barWidth = 8.0f * line;
        const float x = (w - barWidth) * 0.5f;
        const float out = proportionForDecibels (outputLevel);
        const float in = proportionForDecibels (inputLevel);
        g.setColour (flags->alternateMeterColours ? mutedMeterColour : meterColour);
        // The bar rises from the bottom to the output proportion; the input marker below is two
        // line thicknesses tall with its top at the input proportion.
        g.fillRect (juce::Rectangle<float> (x, (1.0f - out) * h, barWidth, h * out));
        const auto marker = juce::Colour (0xffffa600);
        g.setColour (flags->alternateMeterColours ? withAlphaClamped (marker, 0.5f) : marker);
        g.fillRect (juce::Rectangle<float> (x, (1.0f - in) * h, barWidth, 2.0f * line));
    }

    g.setColour (white);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), line * 0.5f);
}

float MultibandCompressorBandView::proportionAt (const juce::MouseEvent& event) const
{
    // 1 at the top edge, 0 at the bottom; a drag outside the view gives values beyond that range.
    return 1.0f - static_cast<float> (event.y) / static_cast<float> (getHeight());
}

void MultibandCompressorBandView::mouseDown (const juce::MouseEvent& event)
{
    // Right-button gestures are ignored here; the container's mouseDown handles right clicks.
    if (event.mods.isRightButtonDown())
        return;
    // The transaction starts before ThresholdDrag changes any value, so a whole drag is one undo
    // step; state stays null until attachToState.
    if (state != nullptr)
        beginUndoTransaction (*state);

    const float p0 = proportionAt (event);
    // Before both thresholds are bound there is nothing to compare against, so the press takes
    // both slots as they stand.
    if (upperThreshold == nullptr || lowerThreshold == nullptr)
    {
        thresholdDrag.press (p0, { upperThreshold, lowerThreshold });
        return;
    }

    // The press's decibel value, compared with both thresholds, chooses which of them the gesture
    // moves.
    switch (ThresholdDrag::pick (ThresholdDrag::decibelsForProportion (p0), getHostValue (*upperThreshold), getHostValue (*lowerThreshold)))
    {
        case ThresholdDrag::Pick::upper: thresholdDrag.press (p0, { upperThreshold }); break;
        case ThresholdDrag::Pick::lower: thresholdDrag.press (p0, { lowerThreshold }); break;
        case ThresholdDrag::Pick::both: thresholdDrag.press (p0, { upperThreshold, lowerThreshold }); break;
    }
}

void MultibandCompressorBandView::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    // Both pointers are passed; the press decided which of them move.
    thresholdDrag.drag (proportionAt (event), upperThreshold, lowerThreshold);
}

void MultibandCompressorBandView::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    thresholdDrag.release();
}

void MultibandCompressorBandView::setHover (bool upper, bool lower)
{
    // mouseMove fires often, so an unchanged hover state causes no repaint.
    if (upper == upperHover && lower == lowerHover)
        return;
    upperHover = upper;
    lowerHover = lower;
    repaint();
}

void MultibandCompressorBandView::mouseMove (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || upperThreshold == nullptr || lowerThreshold == nullptr)
        return;
    const auto pick = ThresholdDrag::pick (ThresholdDrag::decibelsForProportion (proportionAt (event)), getHostValue (*upperThreshold),
                                           getHostValue (*lowerThreshold));
    // The upper line is highlighted unless the pick is lower and the lower one unless it is upper,
    // so a pick of both highlights both.
    setHover (pick != ThresholdDrag::Pick::lower, pick != ThresholdDrag::Pick::upper);
}

void MultibandCompressorBandView::mouseExit (const juce::MouseEvent&)
{
    setHover (false, false);
}

//==============================================================================
MultibandCompressorBandContainer::MultibandCompressorBandContainer (const std::vector<ParameterBase*>& bandParameters, const std::string& label)
    : UIContainer (bandParameters.empty() ? nullptr : bandParameters.front(), label),
      view (std::make_unique<MultibandCompressorBandView> (&displayFlags)),
      parameters (bandParameters)
{
    addAndMakeVisible (*view);
    // Exactly four parameters keep the four-parameter form; any other count is cut to at most two,
    // so three become two.
    if (parameters.size() == 4)
        fourParameters = 1;
    else
        parameters.resize (std::min<size_t> (parameters.size(), 2));
}

MultibandCompressorBandContainer::~MultibandCompressorBandContainer()
{
    // Removes exactly the listeners attachToState added, on the tree it recorded.
    if (attachedState != nullptr)
        for (auto* p : parameters)
            if (p != nullptr)
                attachedState->removeParameterListener (juce::String (p->id), this);
}

void MultibandCompressorBandContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    view->state = &tree;
    for (auto* p : parameters)
        if (p != nullptr)
            tree.addParameterListener (juce::String (p->id), this);
    attachedState = &tree;

    // The parameter order fixes the binding: lower, upper, third, fourth. parameters holds four or
    // at most two, so i stays inside targets.
    juce::RangedAudioParameter** targets[] = { &view->lowerThreshold, &view->upperThreshold, &view->thirdParameter, &view->fourthParameter };
    for (size_t i = 0; i < parameters.size(); ++i)
        *targets[i] = findHostParameter (tree, parameters[i]);
}

void MultibandCompressorBandContainer::parameterChanged (const juce::String&, float)
{
    // May run on any thread, so it only sets the atomic flag that refresh reads on the editor's
    // tick.
    repaintPending = true;
}

void MultibandCompressorBandContainer::refresh()
{
    // Null when the display slot was too small for this band or was never bound; the meter then
    // stays at its last levels.
    if (liveLevels != nullptr)
    {
        const float in = liveLevels[0].load (std::memory_order_relaxed);
        const float out = liveLevels[1].load (std::memory_order_relaxed);
        // Only the meter's column, and only once the bar or the marker reaches another pixel row.
        if ((liveValueChanged (view->inputLevel, in) || liveValueChanged (view->outputLevel, out))
            && view->getMeterSteps (in, out) != view->getMeterSteps (view->inputLevel, view->outputLevel))
        {
            // Levels are stored only when a drawn row changes, so a slow drift is measured against
            // the last drawn levels and still repaints once it crosses a row.
            view->inputLevel = in;
            view->outputLevel = out;
            view->repaint (view->getMeterColumn());
        }
    }
    // exchange reads and clears in one step, so a change flagged right after still repaints on the
    // next tick.
    if (repaintPending.exchange (false))
        view->repaint();
}

void MultibandCompressorBandContainer::mouseDown (const juce::MouseEvent& event)
{
    // Gives null past the end of the list or for an entry that is not a Parameter.
    const auto at = [this] (size_t i) { return i < parameters.size() ? dynamic_cast<Parameter*> (parameters[i]) : nullptr; };
    openValueEditorOnRightClick (*this, event, { at (0), at (1) });
}

void MultibandCompressorBandContainer::resized()
{
    UIContainer::resized();
    view->setBounds (getContentArea (*this));
}

void MultibandCompressorBandContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    // Only stored; the region shades change when updateRegionColours is called.
    view->accentColour = colour;
}

void MultibandCompressorBandContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    view->dimmed = shouldBeDimmed;
}

//==============================================================================
MultibandCompressorContainer::MultibandCompressorContainer (ParameterUI* mainParameter, const std::vector<Parameter*>& extras,
                                                            const std::string& label)
    : UIContainer (mainParameter, label)
{
    wantsRefresh = true;
    // Twelve extras give four parameters per band; any other count gives two.
    const size_t bandSize = extras.size() == 12 ? 4 : 2;
    fourParameters = bandSize == 4 ? 1 : 0;

    static const char* const names[] = { "LOW", "MID", "HIGH" };
    // Builds a band only while all of its parameters remain: five extras give two bands of two,
    // the fifth is unused.
    for (size_t i = 0; i < 3 && (i + 1) * bandSize <= extras.size(); ++i)
    {
        const auto first = extras.begin() + static_cast<std::ptrdiff_t> (i * bandSize);
        const std::vector<ParameterBase*> bandParameters (first, first + static_cast<std::ptrdiff_t> (bandSize));
        auto band = std::make_unique<MultibandCompressorBandContainer> (bandParameters, names[i]);
        addAndMakeVisible (*band);
        bands.push_back (std::move (band));
    }
}

MultibandCompressorContainer::~MultibandCompressorContainer() = default;

void MultibandCompressorContainer::configureBandViews()
{
    // Switches back to the two-parameter form and fixed shading, then derives each band's shades
    // from its own accent.
    fourParameters = 0;
    for (auto& band : bands)
    {
        band->fourParameters = 0;
        band->displayFlags.showRegionLines = false;
        band->view->regionAlpha = 0.4f;
        band->view->faintRegionAlpha = 0.1f;
        band->view->updateRegionColours (band->accentColour);
    }
}

void MultibandCompressorContainer::resized()
{
    UIContainer::resized();
    if (bands.empty())
        return;
    // Band edges are truncated: three bands at width 100 get x 0, 33 and 66, each 33 wide, leaving
    // the last column uncovered.
    const float bandWidth = static_cast<float> (getWidth()) / static_cast<float> (bands.size());
    for (size_t i = 0; i < bands.size(); ++i)
        bands[i]->setBounds (static_cast<int> (static_cast<float> (i) * bandWidth), 0, static_cast<int> (bandWidth), getHeight());
}

void MultibandCompressorContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // Two floats per band (input, then output level); a slot too small for a band leaves its meter unbound.
    const auto* levels = findLiveValues (tree, parameter);
    // Without a main parameter no band can bind its levels.
    const int slotFloats = parameter != nullptr ? parameter->displaySlotCount : 0;
    for (size_t k = 0; k < bands.size(); ++k)
    {
        // Band k reads floats 2k and 2k+1, so the third band needs a slot of at least six floats.
        const int offset = static_cast<int> (2 * k);
        if (levels != nullptr && offset + 2 <= slotFloats)
            bands[k]->liveLevels = levels + offset;
        bands[k]->attachToState (tree);
        // Each band gets the container's delegate after its own attach.
        bands[k]->delegate = delegate;
    }
}

void MultibandCompressorContainer::setAccentColour (juce::Colour colour)
{
    // Each band applies the colour; the container's own base class is not given it here.
    for (auto& band : bands)
        band->setAccentColour (colour);
}

void MultibandCompressorContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    for (auto& band : bands)
        band->setDimmed (shouldBeDimmed);
}

void MultibandCompressorContainer::refresh()
{
    for (auto& band : bands)
        band->refresh();
}
} // namespace kestrun
