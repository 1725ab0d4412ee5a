/*
 * Draws one sequencer column and mirrors its two host parameters. Through the tree's listener,
 * value (mapped to 0..1) and kind (rounded to an integer) are stored in atomics, and the column
 * marks itself for repaint. The container's refresh later picks up that mark and repaints. The
 * column's curve runs from its own value to an end level that the container sets from the next
 * step, shaped by the kind through CurveSegment. The footer draws the kind as an icon. Writes from
 * the grid go through setLevel and setKind, which convert back to each parameter's range and
 * record a host gesture.
 */
#include "ui/displays/CurveSequencerStep.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
const juce::Colour playheadColour { 0xffeee2df };

/** 0 at t = 0, 1 at t = 1, along half a cosine period. */
float halfCosine (float t) noexcept
{
    // This gives 0 at t = 0, 0.5 at t = 0.5 and 1 at t = 1, since sin runs from -pi/2 to pi/2.
    return std::sin (t * pi - pi / 2.0f) * 0.5f + 0.5f;
}
} // namespace

int roundHalfAwayFromZero (float value) noexcept
{
    // Infinities and NaN map to 0; other values are clamped to ±1e6 so the cast to int cannot
    // overflow. For example, 2.5 gives 3 and -2.5 gives -3.
    if (! std::isfinite (value))
        return 0;
    return static_cast<int> (std::round (juce::jlimit (-1.0e6f, 1.0e6f, value)));
}

CurveSegment CurveSegment::forKind (int kind, float value, float endValue) noexcept
{
    switch (kind)
    {
        // Line and cosine run to the next step's level; rise ends at the top and fall starts
        // there. Hold, and any unknown code, stays flat at the value.
        case CurveKind::line: return { value, endValue, false };
        case CurveKind::rise: return { value, 1.0f, false };
        case CurveKind::fall: return { 1.0f, value, false };
        case CurveKind::cosine: return { value, endValue, true };
        default: return { value, value, false };
    }
}

float CurveSegment::levelAt (float t) const noexcept
{
    const float c = cosine ? halfCosine (t) : t;
    // This blends start and end by c; for example, start 0.2, end 0.8 and t = 0.5 give 0.5 for
    // both shapes.
    return (1.0f - c) * start + c * end;
}

//==============================================================================
juce::Path CurveSequencerStepFooter::createCurveIcon (int kind, float w, float h)
{
    juce::Path icon;
    buildCurveIcon (icon, kind, w, h);
    return icon;
}

void CurveSequencerStepFooter::buildCurveIcon (juce::Path& icon, int kind, float w, float h)
{
    const float top = 0.25f * h;
    const float bottom = 0.75f * h;
    // For example, w = 40 and h = 20 give top 5, bottom 15, an icon width of min(15, 20) = 15, arc
    // radius 3 and a left edge of 12.5.
    const float iconWidth = std::min (1.5f * (bottom - top), 0.5f * w);
    const float r = iconWidth / 5.0f;
    const float mid = 0.5f * h;
    const float left = (w - iconWidth) / 2.0f;
    const float right = left + iconWidth;

    icon.clear();
    switch (kind)
    {
        case CurveKind::hold:
            icon.startNewSubPath (left, bottom);
            icon.lineTo (left, top);
            icon.lineTo (right, top);
            icon.lineTo (right, bottom);
            break;

        case CurveKind::line:
            icon.addCentredArc (left, mid, r, r, 0.0f, 0.0f, -pi, true);
            icon.addCentredArc (right, mid, r, r, 0.0f, pi, 0.0f, true);
            icon.startNewSubPath (right, mid);
            icon.lineTo (left, mid);
            break;

        case CurveKind::rise:
            icon.startNewSubPath (left, bottom);
            icon.lineTo (right, top);
            break;

        case CurveKind::fall:
            icon.startNewSubPath (left, top);
            icon.lineTo (right, bottom);
            break;

        case CurveKind::cosine:
            icon.addCentredArc (left, bottom, r, r, 0.0f, 0.0f, -pi, true);
            icon.addCentredArc (right, top, r, r, 0.0f, pi, 0.0f, true);
            icon.startNewSubPath (left, bottom);
            for (int i = 0; i <= 10; ++i)
            {
                const float t = static_cast<float> (i) / 10.0f;
                icon.lineTo (left + t * iconWidth, bottom + (top - bottom) * halfCosine (t));
            }
            icon.lineTo (right, top);
            break;

        default:
            // An unknown kind leaves the path empty, and paint then shows only the filled
            // background.
            break;
    }
}

void CurveSequencerStepFooter::paint (juce::Graphics& g)
{
    g.setColour (dimmed ? colour.withAlpha (static_cast<juce::uint8> (0x33)) : colour);
    g.fillAll();

    // The member path is rebuilt on every paint, reusing its storage.
    buildCurveIcon (icon, getKind(), static_cast<float> (getWidth()), static_cast<float> (getHeight()));
    if (icon.isEmpty())
        return;

    g.setColour (juce::Colour (dimmed ? 0x66ffffffu : 0xffffffffu));
    g.strokePath (icon, juce::PathStrokeType (getLineThickness (*this), juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
CurveSequencerStep::CurveSequencerStep (int stepIndex, Parameter* valueDescriptor, Parameter* curveDescriptor)
    : valueParameterDescriptor (valueDescriptor), curveParameterDescriptor (curveDescriptor), index (stepIndex)
{
    // A null descriptor leaves its id empty. The empty curve id is what later skips registering or
    // removing the kind listener.
    if (valueDescriptor != nullptr)
        valueParameterId = valueDescriptor->id;
    if (curveDescriptor != nullptr)
        curveParameterId = curveDescriptor->id;

    footer = std::make_unique<CurveSequencerStepFooter>();
    addAndMakeVisible (*footer);
}

CurveSequencerStep::~CurveSequencerStep()
{
    // Listeners were only added if attach ran, which is also when state is set.
    if (state != nullptr)
    {
        state->removeParameterListener (juce::String (valueParameterId), this);
        if (! curveParameterId.empty())
            state->removeParameterListener (juce::String (curveParameterId), this);
    }
    footer.reset();
}

void CurveSequencerStep::attach (juce::AudioProcessorValueTreeState& tree)
{
    // Either lookup may give null; the reads below and setLevel and setKind skip a missing
    // parameter.
    valueParameter = findHostParameter (tree, valueParameterDescriptor);
    curveParameter = findHostParameter (tree, curveParameterDescriptor);

    // Registration happens before the initial reads, so a change arriving in between is still
    // heard.
    tree.addParameterListener (juce::String (valueParameterId), this);
    if (! curveParameterId.empty())
        tree.addParameterListener (juce::String (curveParameterId), this);
    state = &tree;

    if (valueParameter != nullptr)
        value.store (getHostValue (*valueParameter), std::memory_order_relaxed);
    if (curveParameter != nullptr)
    {
        const int k = roundHalfAwayFromZero (getHostValue (*curveParameter));
        kind.store (k, std::memory_order_relaxed);
        footer->setKind (k);
    }
    markForRepaint();
}

void CurveSequencerStep::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == juce::StringRef (valueParameterId.c_str()))
    {
        // The listener gets the value in the parameter's own range, mapped here to 0..1. For
        // example, a range of -1..1 with value 0 gives 0.5.
        value.store ((newValue - rangeLow) / (rangeHigh - rangeLow), std::memory_order_relaxed);
    }
    else if (! curveParameterId.empty() && parameterID == juce::StringRef (curveParameterId.c_str()))
    {
        const int k = roundHalfAwayFromZero (newValue);
        kind.store (k, std::memory_order_relaxed);
        footer->setKind (k);
    }
    markForRepaint();
}

void CurveSequencerStep::setLevel (float level, ParameterGestures* gestures)
{
    // The local value changes even without a host parameter, so the column still redraws the drag.
    value.store (level, std::memory_order_relaxed);
    if (valueParameter == nullptr)
        return;

    // Without a shared set, a local one carries this single write.
    ParameterGestures single;
    (gestures != nullptr ? *gestures : single).assign (*valueParameter, rangeLow + (rangeHigh - rangeLow) * level);
}

void CurveSequencerStep::setKind (int newKind, ParameterGestures* gestures)
{
    kind.store (newKind, std::memory_order_relaxed);
    if (curveParameter == nullptr)
        return;

    // Through the parameter's own range, so the stored value is exactly the kind's index.
    ParameterGestures single;
    (gestures != nullptr ? *gestures : single).assign (*curveParameter, static_cast<float> (newKind));
}

void CurveSequencerStep::setColour (juce::Colour newColour)
{
    colour = newColour;
    footer->setColour (newColour);
}

void CurveSequencerStep::setDimmed (bool shouldBeDimmed)
{
    dimmed = shouldBeDimmed;
    footer->setDimmed (shouldBeDimmed);
}

void CurveSequencerStep::setPlayhead (float fraction, float level)
{
    // Compared as stored, so a NaN level always counts as a change.
    if (fraction == playheadFraction && level == playheadLevel)
        return;
    playheadFraction = fraction;
    playheadLevel = level;
    markForRepaint();
}

void CurveSequencerStep::clearPlayhead()
{
    // A negative fraction hides the marker, because paint only draws it at 0 or above.
    playheadFraction = -1.0f;
    markForRepaint();
}

CurveSegment CurveSequencerStep::getSegment() const noexcept
{
    return CurveSegment::forKind (getKind(), getValue(), endValue);
}

void CurveSequencerStep::resized()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    valueArea = { 0.0f, 0.0f, w, valueAreaShare * h };
    // The footer fills the rest of the height: with h = 200 and share 0.88, the value area is 176
    // high and the footer about 24.
    footer->setBounds (0, static_cast<int> (valueAreaShare * h), getWidth(), static_cast<int> ((1.0f - valueAreaShare) * h));
}

void CurveSequencerStep::paint (juce::Graphics& g)
{
    drawCurve (g);
    drawRandomRange (g);
    if (! dimmed && playheadFraction >= 0.0f)
        drawPlayhead (g);
}

void CurveSequencerStep::drawCurve (juce::Graphics& g)
{
    const float w = valueArea.getWidth();
    const float h = valueArea.getHeight();
    const float thickness = getLineThickness (*this);
    const auto segment = getSegment();

    curvePath.clear();
    curvePath.startNewSubPath (0.0f, (1.0f - segment.start) * h);
    // A cosine segment is sampled at 21 points; the other kinds are a straight line from start to
    // end.
    if (segment.cosine)
    {
        for (int i = 0; i <= 20; ++i)
        {
            const float t = static_cast<float> (i) / 20.0f;
            curvePath.lineTo (t * w, (1.0f - segment.levelAt (t)) * h);
        }
    }
    curvePath.lineTo (w, (1.0f - segment.end) * h);

    g.setColour (dimmed ? colour.withAlpha (static_cast<juce::uint8> (0x33)) : colour);
    // The stroke is drawn before the path is extended, so only the curve itself gets the outline.
    g.strokePath (curvePath, juce::PathStrokeType (1.5f * thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The same path is closed down to the baseline to form the filled area under the curve.
    curvePath.lineTo (w, (1.0f - baseline) * h);
    curvePath.lineTo (0.0f, (1.0f - baseline) * h);
    curvePath.closeSubPath();

    // Above the middle the fill keeps the first colour.
    fillGradient.point1 = { 0.0f, h / 2.0f };
    fillGradient.point2 = { 0.0f, h };
    fillGradient.setColour (0, colour.withAlpha (static_cast<juce::uint8> (dimmed ? 0x33 : 0x80)));
    fillGradient.setColour (1, colour.withAlpha (static_cast<juce::uint8> (dimmed ? 0x0d : 0x33)));
    g.setGradientFill (fillGradient);
    g.fillPath (curvePath);
}

void CurveSequencerStep::drawRandomRange (juce::Graphics& g)
{
    if (dimmed)
        return;

    const float w = valueArea.getWidth();
    const float h = valueArea.getHeight();
    // The band is centred on the step's value and is randomness x h long; for example, 0.5 of 176
    // gives 88 pixels.
    const float y = (1.0f - getValue()) * h;
    const float half = randomness * h * 0.5f;

    bandPath.clear();
    bandPath.startNewSubPath (w / 2.0f, y + half);
    bandPath.lineTo (w / 2.0f, y - half);

    // Each channel moved towards white: 255 - (255 - c) / 1.3.
    g.setColour (colour.brighter (0.3f).withAlpha (static_cast<juce::uint8> (0xb2)));
    g.strokePath (bandPath, juce::PathStrokeType (8.0f * getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void CurveSequencerStep::drawPlayhead (juce::Graphics& g) const
{
    const float w = valueArea.getWidth();
    const float h = valueArea.getHeight();
    const float thickness = getLineThickness (*this);
    // The marker line spans the component's full height, footer included; its dot sits at the
    // engine's level within the value area.
    const float x = w * playheadFraction;
    const float d = 8.0f * thickness;

    g.setColour (playheadColour);
    g.fillRect (x - thickness / 2.0f, 0.0f, thickness, static_cast<float> (getHeight()));
    // A level the engine has not made a number of yet draws no dot.
    if (std::isfinite (playheadLevel))
        g.fillEllipse (x - d / 2.0f, (1.0f - playheadLevel) * h - d / 2.0f, d, d);
}
} // namespace kestrun
