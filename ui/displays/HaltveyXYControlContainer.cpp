/*
 * Implements a pad without a handle that draws a centred white square, a stopwatch icon clipped to
 * an ellipse and, while a third parameter is engaged, a curve in a small box at the bottom left
 * with a time label above it. A left press sets the third parameter to 1 and a release sets it to
 * 0. The container owns the third parameter's axis and passes it and its engine source to the
 * view; setThirdParameter has to run before attachToState, which binds the host parameter and
 * listens to it only when an axis exists.
 */
#include "ui/displays/HaltveyXYControlContainer.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
/** A stopwatch silhouette in a 100 x 100 box: a round body with a crown on top. */
juce::Path createStopwatchOutline()
{
    // Cubic approximation of a circle: control distance 0.5523 r.
    constexpr float cx = 49.8f, cy = 58.0f, r = 37.73f, k = 0.5523f * r;
    // The body is four quarter arcs clockwise from its top point around (49.8, 58); drawIcon later
    // scales the whole 100 x 100 box to the view.
    juce::Path p;
    p.startNewSubPath (cx, cy - r);
    p.cubicTo (cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    p.cubicTo (cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    p.cubicTo (cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    p.cubicTo (cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    p.closeSubPath();
    // The crown.
    p.addRoundedRectangle (43.0f, 8.0f, 13.6f, 9.0f, 2.0f);
    return p;
}
} // namespace

HaltveyXYControlView::HaltveyXYControlView()
{
    showHandle = false;
    timeLabel = std::make_unique<juce::Label>();
    timeLabel->setInterceptsMouseClicks (false, false);
    timeLabel->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    addAndMakeVisible (*timeLabel);
}

HaltveyXYControlView::~HaltveyXYControlView() = default;

float HaltveyXYControlView::thirdValue() const
{
    return thirdParameter != nullptr ? getHostValue (*thirdParameter) : 0.0f;
}

float HaltveyXYControlView::curveExponent (float x) noexcept
{
    // e runs from -4 to 4: x = 0 gives exponent 5, x = 0.5 gives 1 (a straight line), x = 1 gives
    // 1 / 2.2, about 0.45.
    const float e = (2.0f * x - 1.0f) * 4.0f;
    return e > 0.0f ? 1.0f / (0.3f * e + 1.0f) : 1.0f - e;
}

juce::String HaltveyXYControlView::timeText (float y)
{
    // y 0..1 maps to 50..2000 ms, truncated; y = 0.5 gives 1025ms.
    return juce::String (static_cast<int> (y * 1950.0f + 50.0f)) + "ms";
}

void HaltveyXYControlView::resized()
{
    // iconPath is scaled to the view size, so it is cleared here and rebuilt by drawIcon at the
    // new size.
    iconPath.clear();
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    boxHeight = 0.1f * h;
    boxWidth = 0.16f * w;
    boxMargin = 0.015f * w;
    // The label spans two box widths and sits directly above the curve box, whose top is at h -
    // boxHeight - boxMargin.
    timeLabel->setBounds (0, static_cast<int> (h - 2.0f * boxHeight - boxMargin), static_cast<int> (2.0f * boxWidth), static_cast<int> (boxHeight));
    timeLabel->setFont (withFontHeight (getEmbeddedTypeface(), 0.7f * boxHeight));
}

void HaltveyXYControlView::mouseDown (const juce::MouseEvent& event)
{
    // The base class handles the press first; a right click leaves the third parameter untouched.
    XYControlView::mouseDown (event);
    if (! event.mods.isRightButtonDown() && thirdParameter != nullptr)
        assignHostValue (*thirdParameter, 1.0f);
}

void HaltveyXYControlView::mouseUp (const juce::MouseEvent& event)
{
    // A right-button release only ends the drag, matching mouseDown, which does not engage the
    // third parameter for a right click.
    if (event.mods.isRightButtonDown())
    {
        dragging = false;
        return;
    }
    if (thirdParameter != nullptr)
        assignHostValue (*thirdParameter, 0.0f);
    // The pad's shading goes; X and Y keep the values the gesture set.
    xPosition = 0.0f;
    yPosition = 0.0f;
    repaint();
    dragging = false;
}

void HaltveyXYControlView::paint (juce::Graphics& g)
{
    XYControlView::paint (g);

    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // The square grows from h / 3.6 to h / 3.4 while the third parameter is non-zero.
    const float side = thirdValue() != 0.0f ? h / 3.4f : h / 3.6f;
    g.setColour (dimmed ? juce::Colour (0x66ffffff) : juce::Colour (0xffffffff));
    g.fillRoundedRectangle ((w - side) / 2.0f, (h - side) / 2.0f, side, side, 0.1f * side);

    drawTimeCurve (g);
    drawIconDisc (g);
}

void HaltveyXYControlView::drawTimeCurve (juce::Graphics& g)
{
    const float engaged = thirdValue();
    // Any non-zero third value shows the time label, but the curve is drawn only when the value is
    // exactly 1.
    timeLabel->setText (engaged != 0.0f ? timeText (yPosition.load()) : juce::String(), juce::dontSendNotification);
    if (engaged != 1.0f)
        return;

    const auto h = static_cast<float> (getHeight());
    juce::Path curve;
    curve.startNewSubPath (boxMargin, h - boxMargin);
    curve.lineTo (boxMargin + boxWidth, h - boxMargin);
    curve.lineTo (boxMargin + boxWidth, h - boxHeight - boxMargin);
    curve.lineTo (boxMargin, h - boxHeight - boxMargin);
    curve.lineTo (boxMargin, h - boxMargin);

    // After the box outline, the curve runs in 41 points from the box's top-left corner (t = 0) to
    // its bottom-right corner (t = 1), its drop following t to the power of the exponent from X.
    const float p = curveExponent (xPosition.load());
    for (int k = 0; k <= 40; ++k)
    {
        const float t = static_cast<float> (k) / 40.0f;
        curve.lineTo (boxMargin + t * boxWidth, h - boxHeight + boxHeight * std::pow (t, p) - boxMargin);
    }

    g.setColour (juce::Colour (0xffffffff));
    g.strokePath (curve, juce::PathStrokeType (1.5f * getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void HaltveyXYControlView::drawIconDisc (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    juce::Path disc;
    disc.addEllipse (0.0f, 0.0f, w, h);

    // The saved state restores the clip region when this scope ends, so the ellipse clip does not
    // reach later drawing on g.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (disc);
    drawIcon (g);
}

void HaltveyXYControlView::drawIcon (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    if (iconPath.isEmpty())
    {
        iconPath = createStopwatchOutline();
        // Scales the 100-unit box to the view height and centres it horizontally; a 300 x 200 view
        // scales by 2 and shifts right by 50.
        iconPath.applyTransform (juce::AffineTransform::scale (h / 100.0f).translated ((w - h) / 2.0f, 0.0f));
    }
    g.setColour (dimmed ? accentColour.withAlpha (static_cast<juce::uint8> (0x66)) : accentColour);
    g.fillPath (iconPath);
}

//==============================================================================
HaltveyXYControlContainer::HaltveyXYControlContainer (Parameter* x, Parameter* y, const std::string& label)
    : XYControlContainer<HaltveyXYControlView> (x, y, label)
{
}

HaltveyXYControlContainer::~HaltveyXYControlContainer()
{
    // Removes the listener that attachToState adds for the third parameter, then
    // detachAxisListeners runs.
    if (attachedState != nullptr && thirdAxis != nullptr)
        attachedState->removeParameterListener (juce::String (thirdAxis->parameterId), this);
    detachAxisListeners();
}

void HaltveyXYControlContainer::setThirdParameter (Parameter* third)
{
    // Passing null clears both the axis and the view's source; the view only borrows the axis
    // through a raw pointer.
    thirdAxis = third != nullptr ? std::make_unique<ParameterAxis> (*third) : nullptr;
    view->thirdSource = third;
    view->thirdAxis = thirdAxis.get();
}

void HaltveyXYControlContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    XYControlContainer<HaltveyXYControlView>::attachToState (tree);
    if (thirdAxis == nullptr)
        return;
    // An id the tree does not know leaves thirdParameter null: no listener is added, thirdValue
    // reads 0 and press and release leave it alone.
    view->thirdParameter = tree.getParameter (juce::String (thirdAxis->parameterId));
    if (view->thirdParameter != nullptr)
        tree.addParameterListener (juce::String (thirdAxis->parameterId), this);
}
} // namespace kestrun
