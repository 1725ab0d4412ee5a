/*
 * Draws the sample editor's zoomable content. A SampleWindow stacks one SampleWaveform per lane,
 * then a SampleReadHeadsView, then a SampleControlView on top. The control view's three
 * SampleCursor brackets pass drags to it, and it passes them on to its delegate. Each waveform
 * reduces its sample data to a fixed number of points for the visible range in updateEnvelope, and
 * builds its drawing path only on the next paint after it is marked. Read heads and dots arrive
 * through exchanges without a lock, and collectPublished copies them into the view's lists on the
 * message thread.
 */
#include "ui/displays/SampleWindow.h"

#include "dsp/VectorMath.h"
#include "ui/displays/DisplaySupport.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
// Grey for the plain outline; the part under the selection is drawn again over it with a gradient
// of the selection and foreground colours.
const juce::Colour waveformColour { 0xff555555 };
const juce::Colour selectionColour { 0xff00b8f8 };
const juce::Colour foregroundColour { 0xffeee2df };
const juce::Colour anchorColour { 0xffffa600 };
} // namespace

//==============================================================================
SampleWaveform::SampleWaveform()
    : positions (pointCount, 0.0f), upper (pointCount, 0.0f), lower (pointCount, 0.0f)
{
    // The lane itself takes no clicks; only its children could.
    setInterceptsMouseClicks (false, true);
}

void SampleWaveform::setSampleData (const float* data, std::uint64_t count)
{
    sampleData = data;
    // Null data forces the count to zero, so updateEnvelope returns before reading anything.
    sampleCount = data != nullptr ? count : 0;
    updateEnvelope();
    markChanged();
}

void SampleWaveform::updateEnvelope()
{
    // Limited to the length of positions, so a pointCount raised after construction cannot index
    // past the vectors sized in the constructor.
    const std::uint64_t points = std::min<std::uint64_t> (pointCount, positions.size());
    if (sampleData == nullptr || sampleCount == 0 || points == 0)
        return;

    // A range outside the sample (or not a number) is read as its part inside the sample.
    const auto n = static_cast<double> (sampleCount);
    const double s = static_cast<double> (clampForDrawing (visibleStart, 0.0f, 1.0f));
    const double e = static_cast<double> (clampForDrawing (visibleEnd, static_cast<float> (s), 1.0f));
    // Samples per outline point. For example, 48000 samples with the whole range visible over 800
    // points gives a step of 60; showing 0.1..0.2 of a 1000-sample lane gives 0.125.
    const double step = (e - s) * n / static_cast<double> (points);
    const auto last = static_cast<std::int64_t> (sampleCount) - 1;

    for (std::uint64_t i = 0; i < points; ++i)
    {
        const double offset = static_cast<double> (i) * step;
        // Reversed, the points run backwards from the mirror of the visible start. With 48000
        // samples, s = 0 and step 60, point 0 sits at 48000 and point 1 at 47940, so the lane is
        // drawn back to front.
        positions[i] = static_cast<float> (reversed ? n * (1.0 - s) - offset : n * s + offset);
    }

    // Below two samples per point there is nothing to reduce, so each point takes the value
    // between its neighbouring samples and upper equals lower.
    interpolated = step < 2.0;
    if (interpolated)
    {
        for (std::uint64_t i = 0; i < points; ++i)
        {
            const double position = static_cast<double> (positions[i]);
            float value = 0.0f;
            // This also catches NaN, whose comparison is false. Positions at or past the last
            // sample take that sample, so below + 1 in the interpolation branch is at most the
            // last index.
            if (! (position > 0.0))
                value = sampleData[0];
            else if (position >= static_cast<double> (last))
                value = sampleData[last];
            else
            {
                // Linear interpolation: position 100.5 reads half way between samples 100 and 101.
                const auto below = static_cast<std::int64_t> (position);
                const auto fraction = static_cast<float> (position - static_cast<double> (below));
                value = sampleData[below] + fraction * (sampleData[below + 1] - sampleData[below]);
            }
            upper[i] = value;
            lower[i] = value;
        }
        return;
    }

    // Each point reduces a window of whole samples; windows are kept inside the data.
    const auto window = std::min (static_cast<std::int64_t> (step), last + 1);
    for (std::uint64_t i = 0; i < points; ++i)
    {
        const double first = std::floor (static_cast<double> (positions[i]));
        // The start is clamped to 0..last + 1 - window. A reversed point at 48000 with a window of
        // 60 therefore reads samples 47940..47999.
        const auto start = static_cast<std::int64_t> (juce::jlimit (0.0, static_cast<double> (last + 1 - window), first));
        // Writes the window's smallest value to lower[i] and its largest to upper[i].
        vec::minimumAndMaximum (sampleData + start, window, lower[i], upper[i]);
    }
}

void SampleWaveform::resized()
{
    // The path depends on the size, so it is only flagged here and rebuilt by the next paint.
    pathDirty = true;
    repaint();
}

void SampleWaveform::rebuildPath()
{
    const auto w = static_cast<float> (getWidth());
    const float c = static_cast<float> (getHeight()) * 0.5f;
    // Half the height is the zero line. A sample of 1 at gain 1 reaches the top edge, and at gain
    // 2 a sample of 0.5 does.
    const float a = c * displayGain;
    const float s = visibleStart;
    const float e = visibleEnd;
    const auto points = static_cast<int> (std::min<std::uint64_t> (pointCount, positions.size()));

    outline.clear();
    if (points == 0)
        return;

    // Points span only x = w*s .. w*e of the lane. With s = 0.25 and e = 0.5 on a 1600-pixel lane,
    // the 800 points start at x = 400 and lie half a pixel apart.
    const auto pointStep = (e - s) * w / static_cast<float> (points);
    auto x = [&] (int i) { return w * s + static_cast<float> (i) * pointStep; };
    // The y value is clamped to ±1e6, so a huge gain or value still gives drawable coordinates.
    auto y = [&] (float value) { return clampForDrawing (c - a * value, -1.0e6f, 1.0e6f); };

    outline.startNewSubPath (x (0), y (upper[0]));
    for (int i = 1; i < points; ++i)
        outline.lineTo (x (i), y (upper[static_cast<size_t> (i)]));
    // The min/max band returns along the lower values and closes into a fillable shape; an
    // interpolated outline stays one open line.
    if (! interpolated)
    {
        for (int i = points - 1; i >= 0; --i)
            outline.lineTo (x (i), y (lower[static_cast<size_t> (i)]));
        outline.closeSubPath();
    }
}

void SampleWaveform::paint (juce::Graphics& g)
{
    if (pathDirty)
    {
        // The flag is cleared only after the rebuild, so a resize or markChanged between paints
        // costs one rebuild.
        rebuildPath();
        pathDirty = false;
    }

    const float thickness = getLineThickness (*this);
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float c = 0.5f * h;

    g.setColour (waveformColour);
    if (! interpolated)
        g.fillPath (outline);
    g.strokePath (outline, juce::PathStrokeType (thickness));

    // The selection in lane pixels. An end before the start gives zero width, so nothing is drawn
    // over.
    const juce::Rectangle<int> selection (truncateToPixel (w * selectionStart), 0,
                                          truncateToPixel (w * std::max (selectionEnd - selectionStart, 0.0f)), getHeight());
    // Restores the clip when paint returns, after the redraw.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (selection);

    // A vertical gradient: selection colour 0.2 of the height above and below the centre,
    // foreground colour at the centre.
    juce::ColourGradient gradient (selectionColour, 0.0f, c - 0.2f * h, selectionColour, 0.0f, c + 0.2f * h, false);
    gradient.addColour (0.5, foregroundColour);
    g.setGradientFill (gradient);
    if (! interpolated)
        g.fillPath (outline);
    g.strokePath (outline, juce::PathStrokeType (thickness));
}

//==============================================================================
SampleReadHeadsView::SampleReadHeadsView (std::uint64_t lanes)
    : laneCount (lanes)
{
    setInterceptsMouseClicks (false, true);
    // Sized to the most entries each exchange passes on, which lets collectPublished copy without
    // growing the lists.
    readHeads.reserve (maximumReadHeads);
    dots.reserve (maximumDots);
}

void SampleReadHeadsView::collectPublished()
{
    // Within the reserved capacities, so taking new lists allocates nothing.
    bool arrived = false;
    // Only when collect reports a new list is the shown one replaced, so an unchanged list causes
    // no repaint.
    if (readHeadExchange.collect())
    {
        readHeads.assign (readHeadExchange.begin(), readHeadExchange.end());
        arrived = true;
    }
    if (dotExchange.collect())
    {
        dots.assign (dotExchange.begin(), dotExchange.end());
        arrived = true;
    }
    if (arrived)
        repaint();
}

void SampleReadHeadsView::paint (juce::Graphics& g)
{
    const float thickness = getLineThickness (*this);
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    for (const auto& head : readHeads)
    {
        if (! std::isfinite (head.position))
            continue;
        const float x = w * head.position;
        g.setColour (withAlphaClamped (juce::Colours::white, head.alpha));
        // A bar 1.5 line thicknesses wide, centred on the head's position, with the head's own
        // alpha.
        g.fillRect (juce::Rectangle<float> (x - 0.75f * thickness, 0.0f, 1.5f * thickness, h));
    }

    // Without lanes the dots have no height to sit in; returning here also keeps the division
    // below away from zero.
    if (laneCount == 0)
        return;

    const float d = 10.0f * thickness;
    // The lane height comes from integer division: 301 pixels over 2 lanes gives 150.
    const auto laneHeight = static_cast<float> (static_cast<std::uint64_t> (getHeight()) / laneCount);
    for (const auto& dot : dots)
    {
        // A dot of a lane that is not there, or with a position or value that is no number, is skipped.
        if (dot.lane < 0 || static_cast<std::uint64_t> (dot.lane) >= laneCount || ! std::isfinite (dot.position) || ! std::isfinite (dot.value))
            continue;
        // A dot sits at its lane's centre, moved down 0.4 lane heights per unit of value. Lane 1
        // of height 150 with value 0.5 gives y = 225 + 30 = 255.
        const float centreY = (static_cast<float> (dot.lane) + 0.5f) * laneHeight + dot.value * laneHeight * 0.4f;
        g.setColour (withAlphaClamped (juce::Colours::white, dot.alpha));
        g.fillEllipse (w * dot.position - d / 2.0f, centreY - d / 2.0f, d, d);
    }
}

//==============================================================================
SampleCursor::SampleCursor (int cursorIndex, int cursorKind, juce::Colour colour, SampleCursorDelegate* cursorDelegate)
    : kind (cursorKind), index (cursorIndex), delegate (cursorDelegate)
{
    accentColour = colour;
}

void SampleCursor::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown())
        return;
    // Marks that this cursor sent a start; mouseUp checks it so that starts and ends stay paired.
    pressed = true;
    if (delegate != nullptr)
        delegate->cursorDragStarted (index);
    repaint();
}

void SampleCursor::mouseDrag (const juce::MouseEvent& event)
{
    auto* strip = getParentComponent();
    // The position is a proportion of the strip's width, so a strip without width would divide by
    // zero.
    if (! event.mods.isLeftButtonDown() || strip == nullptr || strip->getWidth() <= 0)
        return;

    const float x = event.getEventRelativeTo (strip).position.x;
    // For example, x = 100 in a 400-pixel strip gives 0.25; points outside the strip clamp to 0 or
    // 1.
    position = juce::jlimit (0.0f, 1.0f, x / static_cast<float> (strip->getWidth()));
    if (delegate != nullptr)
        delegate->cursorMoved (index, position);
}

void SampleCursor::mouseUp (const juce::MouseEvent& event)
{
    // A release without a left press on this cursor sends no end.
    if (! event.mods.isLeftButtonDown() || ! pressed)
        return;
    pressed = false;
    if (delegate != nullptr)
        delegate->cursorDragEnded (index);
    repaint();
}

void SampleCursor::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto colour = pressed ? foregroundColour : accentColour;

    bracket.clear();
    // Kind 0 has its back on the left edge and opens right; kind 1 is its mirror.
    if (kind == 0)
    {
        bracket.startNewSubPath (w, 0.0f);
        bracket.lineTo (0.0f, 0.0f);
        bracket.lineTo (0.0f, h);
        bracket.lineTo (w, h);
    }
    else
    {
        bracket.startNewSubPath (0.0f, 0.0f);
        bracket.lineTo (w, 0.0f);
        bracket.lineTo (w, h);
        bracket.lineTo (0.0f, h);
    }
    g.setColour (colour);
    g.strokePath (bracket, juce::PathStrokeType (2.0f * getLineThickness (*this)));

    // Solid at the bracket's back, fading out towards its open side.
    const float back = kind == 0 ? 0.0f : w;
    const float open = kind == 0 ? w : 0.0f;
    // Solid colour at the back, fully transparent at the open edge. fillAll covers the cursor's
    // whole bounds.
    g.setGradientFill (juce::ColourGradient (colour, back, 0.0f, colour.withAlpha (static_cast<juce::uint8> (0)), open, 0.0f, false));
    g.fillAll();
}

//==============================================================================
SampleControlView::SampleControlView (SampleControlViewDelegate* controlDelegate)
    : delegate (controlDelegate)
{
    setInterceptsMouseClicks (false, true);

    cursors.push_back (std::make_unique<SampleCursor> (0, 0, juce::Colour (0xffff6759), this));
    cursors.push_back (std::make_unique<SampleCursor> (1, 1, juce::Colour (0xffffcc00), this));
    // Indexes 0..2 match the delegate's first, second and third cursor. The second is the only
    // kind 1 bracket.
    cursors.push_back (std::make_unique<SampleCursor> (2, 0, juce::Colour (0xffffa600), this));

    // Last to first, so that the first cursor lies on top.
    for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
        addAndMakeVisible (**it);
}

SampleControlView::~SampleControlView()
{
    // The children are detached before the cursors they point to are destroyed.
    removeAllChildren();
    cursors.clear();
}

void SampleControlView::cursorMoved (int index, float position)
{
    if (delegate != nullptr)
    {
        if (index == 0)
            delegate->firstCursorMoved (position);
        else if (index == 1)
            delegate->secondCursorMoved (position);
        else if (index == 2)
            delegate->thirdCursorMoved (position);
    }
    layoutCursors();
    repaint();
}

void SampleControlView::cursorDragStarted (int index)
{
    if (delegate != nullptr)
        delegate->cursorDragStarted (index);
}

void SampleControlView::cursorDragEnded (int index)
{
    if (delegate != nullptr)
        delegate->cursorDragEnded (index);
}

void SampleControlView::layoutCursors()
{
    const float cursorWidth = getLineThickness (*this) * cursorWidthFactor;
    const auto width = static_cast<float> (getWidth());
    for (auto& each : cursors)
    {
        // Kind 0 puts its left (back) edge at the position, kind 1 its right edge. With width 400,
        // line thickness 1 and factor 7, a kind 1 cursor at 0.5 spans x = 193..200.
        const float x = each->kind == 0 ? width * each->position : width * each->position - cursorWidth;
        each->setBounds (truncateToPixel (x), 0, truncateToPixel (cursorWidth), getHeight());
    }
}

juce::Path SampleControlView::createRegionPath() const
{
    juce::Path path;
    buildRegionPath (path);
    return path;
}

void SampleControlView::buildRegionPath (juce::Path& path) const
{
    const auto width = static_cast<float> (getWidth());
    const auto height = static_cast<float> (getHeight());
    // The region runs from cursor index 2 to cursor index 1, the third and second in the
    // delegate's terms.
    const float a = cursors[2]->position;
    const float b = cursors[1]->position;
    // Taper pulls the top edge in from both ends. Width 400, a = 0.25, b = 0.75 and taper 0.5 give
    // f = 50, a bottom of 100..300 and a top of 150..250; taper 1 narrows the top to the middle
    // point.
    const float f = (b - a) * width * 0.5f * regionTaper;

    path.clear();
    path.startNewSubPath (width * a, height);
    path.lineTo (width * b, height);
    path.lineTo (width * b - f, 0.0f);
    path.lineTo (width * a + f, 0.0f);
    path.closeSubPath();
}

void SampleControlView::paint (juce::Graphics& g)
{
    if (regionVisible)
    {
        // A translucent fill, alpha 0x33 of 255, so the waveform shows through.
        g.setColour (selectionColour.withAlpha (static_cast<juce::uint8> (0x33)));
        buildRegionPath (region);
        g.fillPath (region);
    }

    if (anchorVisible)
    {
        const float x = static_cast<float> (getWidth()) * anchorPosition;
        const float thickness = getLineThickness (*this);
        g.setColour (anchorColour);
        g.fillRect (juce::Rectangle<float> (x - 0.5f * thickness, 0.0f, thickness, static_cast<float> (getHeight())));
    }
}

//==============================================================================
SampleWindow::SampleWindow (SampleControlViewDelegate* stripDelegate)
{
    setInterceptsMouseClicks (false, true);

    readHeads = std::make_unique<SampleReadHeadsView> (laneCount);
    strip = std::make_unique<SampleControlView> (stripDelegate);
    for (std::uint64_t i = 0; i < waveformCount; ++i)
        waveforms.push_back (std::make_unique<SampleWaveform>());

    for (auto& waveform : waveforms)
        addAndMakeVisible (*waveform);
    // Added after the lanes, the read heads and then the strip are drawn over them; the strip,
    // whose cursors take clicks, lies topmost.
    addAndMakeVisible (*readHeads);
    addAndMakeVisible (*strip);
}

SampleWindow::~SampleWindow()
{
    removeAllChildren();
    strip.reset();
    readHeads.reset();
    waveforms.clear();
}

void SampleWindow::resized()
{
    // Lanes share the height equally (300 pixels over 2 lanes is 150 each); a lane count of 0 is
    // treated as 1 to avoid dividing by zero.
    const float laneHeight = static_cast<float> (getHeight()) / static_cast<float> (std::max<std::uint64_t> (laneCount, 1));
    for (size_t i = 0; i < waveforms.size(); ++i)
        waveforms[i]->setBounds (0, truncateToPixel (static_cast<float> (i) * laneHeight), std::max (0, getWidth()),
                                 std::max (0, truncateToPixel (laneHeight)));
    // Read heads and cursor strip span all lanes, since their positions are proportions of the
    // full width.
    readHeads->setBounds (getLocalBounds());
    strip->setBounds (getLocalBounds());
}
} // namespace kestrun
