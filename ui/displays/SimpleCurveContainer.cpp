/*
 * Shows and edits one curve-shape parameter as a drawn curve. SimpleCurveView draws tensionCurve
 * for the parameter's value, plus an optional live value and a marker dot, and turns diagonal
 * drags and double clicks into host gestures. SimpleCurveContainer binds the view to an
 * AudioProcessorValueTreeState and, in its listener, only sets atomic flags, from whatever thread
 * calls it. Its refresh on the message thread reads the live sources, converts them and repaints
 * once when anything changed. An optional radio toggle for a mode parameter switches between
 * one-sided and two-sided drawing, unless forceBipolar has fixed the curve as two-sided.
 */
#include "ui/displays/SimpleCurveContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
// Characters kept of each toggle choice's text.
constexpr int modeTextLength = 3;
// Segments of the drawn curve.
constexpr int curvePoints = 100;

juce::uint8 alphaByte (float alpha) noexcept
{
    // Clamped to 0..1 first; 0.5 becomes 128.
    return static_cast<juce::uint8> (juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f));
}

float rangedValue (const juce::RangedAudioParameter& parameter, float normalised)
{
    const auto& range = parameter.getNormalisableRange();
    // Converts a normalised value to the parameter's real range and snaps it to a legal value. For
    // a linear range of -1..1, 0.25 becomes -0.5.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}
} // namespace

float tensionCurve (float h, float x) noexcept
{
    const float denominator = x - 2.0f * std::abs (h) * x + 1.0f;
    // A zero denominator, as for h = 0 at x = -1, returns the input.
    if (denominator == 0.0f)
        return h;
    return (h - h * x) / denominator;
}

//==============================================================================
float SimpleCurveView::getCurrentValue() const
{
    // 0 until attachToState finds the parameter.
    return curveParameter != nullptr ? getHostValue (*curveParameter) : 0.0f;
}

juce::Path SimpleCurveView::createCurvePath (float tension) const
{
    juce::Path path;
    buildCurvePath (path, tension);
    return path;
}

void SimpleCurveView::buildCurvePath (juce::Path& path, float tension) const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const bool twoSided = bipolar.load (std::memory_order_relaxed);
    // Two-sided, the output range -1..1 is twice the height, so it is halved; one-sided, the
    // output 0..1 fills the height.
    const float k = twoSided ? 0.5f : 1.0f;

    path.clear();
    path.startNewSubPath (0.0f, h);
    for (int i = 0; i < curvePoints; ++i)
    {
        const float g = static_cast<float> (i) / static_cast<float> (curvePoints);
        const float input = twoSided ? 2.0f * g - 1.0f : g;
        // An output of 1 maps to the top. Two-sided, input 0 gives output 0 at y = 0.5h, the
        // middle.
        path.lineTo (w * g, (1.0f - tensionCurve (input, tension)) * k * h);
    }
    // The loop stops short of g = 1, so the right end is added at the top.
    path.lineTo (w, 0.0f);
}

void SimpleCurveView::drawCurve (juce::Graphics& g, float tension, float alpha, bool hoverSensitive)
{
    const float thickness = getLineThickness (*this) * (hoverSensitive && hovered ? 2.2f : 1.8f);
    buildCurvePath (curvePath, tension);
    // Dimmed overrides the requested alpha with 0x1a.
    g.setColour (accentColour.withAlpha (dimmed ? static_cast<juce::uint8> (0x1a) : alphaByte (alpha)));
    g.strokePath (curvePath, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

std::optional<juce::Point<float>> SimpleCurveView::getMarkerPosition() const
{
    // The range test also rejects NaN, since its comparisons are false.
    if (markerSource == nullptr || ! (marker >= -1.0f && marker <= 1.0f))
        return std::nullopt;

    // The input at which the curve gives the marker's output: the inverse curve.
    const float t = getCurrentValue();
    float u = tensionCurve (marker, -t);
    float v = marker;
    if (bipolar.load (std::memory_order_relaxed))
    {
        // Two-sided, both coordinates map -1..1 to 0..1, as the curve does.
        u = 0.5f * u + 0.5f;
        v = 0.5f * marker + 0.5f;
    }
    return juce::Point<float> (u, v);
}

void SimpleCurveView::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float thickness = getLineThickness (*this);
    const float current = getCurrentValue();

    drawCurve (g, current, 0.5f, true);

    // A live value that is not a number has nothing to draw.
    if (liveCurve != nullptr && std::isfinite (liveCurveValue) && liveCurveValue != current)
        drawCurve (g, liveCurveValue, 0.2f, false);

    if (const auto position = getMarkerPosition())
    {
        const float d = 5.0f * thickness;
        g.setColour (dimmed ? accentColour.withAlpha (static_cast<juce::uint8> (0x66)) : accentColour);
        // The y value is flipped so that a larger value sits higher.
        g.fillEllipse (w * position->x - d / 2.0f, (1.0f - position->y) * h - d / 2.0f, d, d);
    }

    g.setColour (juce::Colour (dimmed ? 0x66ffffffu : 0xffffffffu));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 0.5f * thickness);
}

void SimpleCurveView::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    // The repaint waits for the container's refresh, which clears this flag.
    needsRepaint.store (true, std::memory_order_relaxed);
}

void SimpleCurveView::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    needsRepaint.store (true, std::memory_order_relaxed);
}

void SimpleCurveView::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown() || curveParameter == nullptr)
        return;

    // The press point and value anchor the whole drag, so each move is measured from the press and
    // not added up.
    gestures.begin (state);
    dragStart = event.getPosition();
    dragStartValue = getCurrentValue();
}

void SimpleCurveView::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isLeftButtonDown())
        gestures.end();
}

void SimpleCurveView::mouseDrag (const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown() || curveParameter == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();
    // For example, a 200 x 150 view has a diagonal of 250, half 125. A view of zero size returns
    // before the division.
    const float halfDiagonal = 0.5f * std::sqrt (static_cast<float> (w * w + h * h));
    if (halfDiagonal <= 0.0f)
        return;

    // Right or down raises the tension, left or up lowers it.
    const auto position = event.getPosition();
    // Movement along the down-right diagonal. In that view, 125 pixels along it adds 1 to the real
    // value; a move of 100 pixels straight right adds about 0.57.
    const float d = 0.7071f * static_cast<float> (position.x + position.y) - 0.7071f * static_cast<float> (dragStart.x + dragStart.y);
    // The parameter's own range limits and snaps the value.
    const auto& range = curveParameter->getNormalisableRange();
    gestures.assign (*curveParameter, range.snapToLegalValue (juce::jlimit (range.start, range.end, dragStartValue + d / halfDiagonal)));
}

void SimpleCurveView::mouseDoubleClick (const juce::MouseEvent&)
{
    if (curveParameter == nullptr)
        return;

    // A left double click's second press has begun the gesture; any other button's is one of its own.
    const bool ownGesture = ! gestures.isActive();
    if (ownGesture)
        gestures.begin (state);
    // Resets to the default that attachToState stored in real units.
    gestures.assign (*curveParameter, defaultValue);
    if (ownGesture)
        gestures.end();
}

//==============================================================================
SimpleCurveContainer::SimpleCurveContainer (Parameter* curveParameter, const std::string& label, ParameterUI* live, Parameter* mode)
    : UIContainer (curveParameter, label), liveParameter (live), modeParameter (mode)
{
    wantsRefresh = true;

    view = std::make_unique<SimpleCurveView>();
    addAndMakeVisible (*view);

    if (modeParameter != nullptr)
    {
        modeToggle = std::make_unique<RadioContainer> (modeParameter, label, std::vector<std::string> {});
        // The toggle's corner is narrow: its buttons show the first three characters of each choice.
        for (auto& button : modeToggle->buttons)
            button->setButtonText (button->getButtonText().substring (0, modeTextLength));
        modeToggle->setTitleShown (false);
        addAndMakeVisible (*modeToggle);
    }
}

SimpleCurveContainer::~SimpleCurveContainer()
{
    // Listeners are removed before the view, since parameterChanged dereferences it. The mode
    // listener exists only when the toggle does.
    if (attachedState != nullptr)
    {
        attachedState->removeParameterListener (getParameterId(), this);
        if (modeToggle != nullptr)
            attachedState->removeParameterListener (juce::String (modeParameter->id), this);
    }
    modeToggle.reset();
    view.reset();
}

void SimpleCurveContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    // The view needs the state to begin and end gestures.
    view->state = &state;
    state.addParameterListener (getParameterId(), this);
    attachedState = &state;

    view->curveParameter = findHostParameter (state, parameter);
    if (view->curveParameter != nullptr)
        view->defaultValue = rangedValue (*view->curveParameter, view->curveParameter->getDefaultValue());

    view->liveCurve = findLiveValues (state, parameter);
    // The marker follows the live values of the separately given live parameter.
    if (liveParameter != nullptr)
        view->markerSource = findLiveValues (state, liveParameter);

    if (modeToggle != nullptr)
    {
        modeToggle->attachToState (state);
        state.addParameterListener (juce::String (modeParameter->id), this);
        // Reads the mode's present value so the first paint is right before any change arrives.
        // This is skipped once forceBipolar has fixed two-sided drawing.
        if (! forcedBipolar.load (std::memory_order_relaxed))
        {
            if (auto* host = findHostParameter (state, modeParameter))
                view->bipolar.store (juce::roundToInt (host->getValue()) != 0, std::memory_order_relaxed);
            view->needsRepaint.store (true, std::memory_order_relaxed);
        }
    }
}

void SimpleCurveContainer::parameterChanged (const juce::String& parameterID, float newValue)
{
    // This may run on any thread, so only atomic flags are touched; paint reads the curve's value
    // again.
    if (parameter != nullptr && parameterID == juce::StringRef (parameter->id.c_str()))
    {
        view->needsRepaint.store (true, std::memory_order_relaxed);
        return;
    }

    if (modeToggle != nullptr && ! forcedBipolar.load (std::memory_order_relaxed)
        && parameterID == juce::StringRef (modeParameter->id.c_str()))
    {
        // Mode values that round to non-zero draw two-sided; NaN draws one-sided.
        view->bipolar.store (std::isfinite (newValue) && juce::roundToInt (newValue) != 0, std::memory_order_relaxed);
        view->needsRepaint.store (true, std::memory_order_relaxed);
    }
}

void SimpleCurveContainer::forceBipolar()
{
    // With this flag set, later mode changes and attachToState leave the two-sided drawing alone.
    forcedBipolar.store (true, std::memory_order_relaxed);
    view->bipolar.store (true, std::memory_order_relaxed);
    view->needsRepaint.store (true, std::memory_order_relaxed);
}

void SimpleCurveContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    view->accentColour = colour;
    if (modeToggle != nullptr)
        modeToggle->setAccentColour (colour);
}

void SimpleCurveContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    view->dimmed = shouldBeDimmed;
    if (modeToggle != nullptr)
        modeToggle->setDimmed (shouldBeDimmed);
}

void SimpleCurveContainer::refresh()
{
    if (view->markerSource != nullptr)
    {
        // Compared as stored: a NaN never equals the last value.
        const float m = view->markerSource->load (std::memory_order_relaxed);
        if (! (m == view->marker))
        {
            view->marker = m;
            view->needsRepaint.store (true, std::memory_order_relaxed);
        }
    }

    if (view->liveCurve != nullptr)
    {
        const float v = view->liveCurve->load (std::memory_order_relaxed);
        // Compared by raw value, so the conversion runs only when the live value moved.
        if (! (v == view->lastLiveCurve))
        {
            view->lastLiveCurve = v;
            // Converted to real units like the parameter. NaN, or a missing parameter, keeps the
            // raw value, and paint skips a NaN.
            view->liveCurveValue = view->curveParameter != nullptr && std::isfinite (v) ? rangedValue (*view->curveParameter, v) : v;
            view->needsRepaint.store (true, std::memory_order_relaxed);
        }
    }

    // exchange clears the flag set by listeners and mouse handlers, so several changes cause one
    // repaint.
    if (view->needsRepaint.exchange (false, std::memory_order_relaxed))
        view->repaint();

    if (modeToggle != nullptr)
        modeToggle->refresh();
}

void SimpleCurveContainer::resized()
{
    UIContainer::resized();

    const float left = getLeftMargin();
    const float right = getRightMargin();
    const float top = getTopMargin();
    const float bottom = getBottomMargin();
    const float title = getTitleHeight();
    const float vw = static_cast<float> (getWidth()) - (left + right);
    // The view fills the area inside the margins, below the title.
    const float vh = static_cast<float> (getHeight()) - title - (top + bottom);

    view->setBounds (static_cast<int> (left), static_cast<int> (top + title), std::max (0, static_cast<int> (vw)),
                     std::max (0, static_cast<int> (vh)));

    if (modeToggle != nullptr)
    {
        // The bottom-right corner of the view, a quarter of its height per choice.
        const auto n = static_cast<float> (modeToggle->buttons.size());
        // For example, a 200 x 100 view with two choices gets a 40 x 50 toggle, 160 right of the
        // view's left edge and 50 below its top.
        modeToggle->setBounds (static_cast<int> (left + vw - 0.2f * vw), static_cast<int> (top + title + vh - n * 0.25f * vh),
                               std::max (0, static_cast<int> (0.2f * vw)), std::max (0, static_cast<int> (n * 0.25f * vh)));
    }
}
} // namespace kestrun
