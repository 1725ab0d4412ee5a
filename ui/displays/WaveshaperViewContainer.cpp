/*
 * Computes a transfer curve as 201 sampled points for a numbered shaping algorithm, drive, wobble
 * and zoom. A window draws that curve over a cached grid, with an optional level line. Dragging in
 * the window moves two host parameters relative to their values at the press, inside one undo
 * transaction. The container gives the window its two parameter descriptors, looks up the host
 * parameters when attached to a state, and passes colour and dimming to the window.
 */
#include "ui/displays/WaveshaperViewContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrun
{
namespace
{
constexpr float pi = std::numbers::pi_v<float>;

float clampUnit (float x) noexcept
{
    return std::clamp (x, -1.0f, 1.0f);
}

/** The output of codes 0 to 9 and 11 for input x (before the wobble); i is the step index (-100..100). */
float shapeOutput (int algorithm, float drive, float x, int i) noexcept
{
    // k grows with drive, from 0.5 at drive 0 to 10.5 at drive 1.
    const float k = drive * 10.0f + 0.5f;
    // The polynomial shapes only hold inside -1..1. Outside that range they switch to a clamp or a
    // constant 1, which matches their values at the ends.
    const bool outside = std::abs (x) > 1.0f;
    switch (algorithm)
    {
        case 0: return clampUnit (x);
        // A cubic soft clip. At x = 1 it gives 1.5 * (2/3) = 1, so it joins the clamp used outside
        // the range.
        case 1: return outside ? clampUnit (x) : 1.5f * (x - x * x * x / 3.0f);
        // Dividing by tanh(k) makes x = 1 map to exactly 1 at any drive.
        case 2: return std::tanh (k * x) / std::tanh (k);
        case 3: return x > 0.0f ? 1.0f - std::exp (-k * x) : std::exp (k * x) - 1.0f;
        case 4: return std::sin (x * pi / 2.0f);
        // Cases 5 to 8 are the Chebyshev polynomials of degrees 2 to 5. Each one is 1 at x = 1,
        // and the even ones are also 1 at x = -1.
        case 5: return outside ? 1.0f : 2.0f * x * x - 1.0f;
        case 6: return outside ? clampUnit (x) : 4.0f * x * x * x - 3.0f * x;
        case 7: return outside ? 1.0f : 8.0f * std::pow (x, 4.0f) - 8.0f * x * x + 1.0f;
        case 8: return outside ? clampUnit (x) : 16.0f * std::pow (x, 5.0f) - 20.0f * x * x * x + 5.0f * x;
        case 9:
        {
            // Drive 0 gives b = 0 and the identity. Drive 1 gives b = -0.98, so x = 0.5 maps to
            // 0.99 / 1 = 0.99 and x = 1 maps to 1.98 / 1.98 = 1.
            const float b = -0.98f * drive;
            return (1.0f - b) * x / (b - 2.0f * b * std::abs (x) + 1.0f);
        }
        case 11:
        {
            // At drive 0, a = 1 and gain = 1, so base reduces to atan(x) / atan(1).
            const float a = 4.0f * drive + 1.0f;
            const float gain = 1.0f - (std::atan (2.0f * x + 1.0f) / std::atan (2.0f) + 1.0f) * 0.15f * drive;
            const float base = gain * std::atan (a * x) / ((0.1f * drive + 1.0f) * std::atan (a));
            // A raised-cosine bump just right of zero.
            if (i >= 0 && i <= 33)
                return base + (1.0f - std::cos (6.0f * pi * x / 1.6f)) * 0.26f * drive;
            return base;
        }
        // Unknown codes draw a straight line.
        default: return x;
    }
}
} // namespace

std::vector<juce::Point<float>> computeWaveshaperCurve (int algorithm, float drive, float wobbleAmount, float wobbleRate, float zoom)
{
    std::vector<juce::Point<float>> points;
    // Indices -100 to 100 give 201 points, and algorithm 10 produces the same number.
    points.reserve (201);
    // Index n maps to an input of n * zoom / 100, so the curve always spans -zoom..zoom.
    const auto inputAt = [zoom] (int n) { return static_cast<float> (n) * zoom / 100.0f; };

    if (algorithm == 10)
    {
        // pow is only applied to non-negative inputs, and the negative half is mirrored. The
        // exponent runs from 1 at drive 0 to 0.25 at drive 1, where 0.25 maps to about 0.71.
        const float e = 1.0f - 0.75f * drive;
        for (int n = 100; n >= 1; --n)
            points.emplace_back (-inputAt (n), -std::pow (inputAt (n), e));
        for (int n = 0; n <= 100; ++n)
            points.emplace_back (inputAt (n), std::pow (inputAt (n), e));
        return points;
    }

    for (int i = -100; i <= 100; ++i)
    {
        const float x = inputAt (i);
        float v = shapeOutput (algorithm, drive, x, i);
        // Only codes 0 to 9 get the wobble, and a wobble amount of 0 leaves v unchanged.
        if (algorithm <= 9)
            v += wobbleAmount * 0.3f * std::sin ((5.0f * wobbleRate + 0.1f) * 5.0f * pi * v);
        points.emplace_back (x, v);
    }
    return points;
}

//==============================================================================
WaveshaperWindow::WaveshaperWindow() = default;
WaveshaperWindow::~WaveshaperWindow() = default;

float WaveshaperWindow::inputToX (float input) const noexcept
{
    const auto w = static_cast<float> (getWidth());
    // Inputs of ±zoom reach the window edges. With zoom 2 and w = 400, an input of 1 lands at x =
    // 300.
    return w / 2.0f + input * w / (2.0f * zoom);
}

float WaveshaperWindow::outputToY (float output) const noexcept
{
    const auto h = static_cast<float> (getHeight());
    // y is flipped so that positive outputs go up.
    return h / 2.0f - output * h / (2.0f * zoom);
}

void WaveshaperWindow::drawGrid (juce::Graphics& g)
{
    if (gridPath.isEmpty())
    {
        const auto w = static_cast<float> (getWidth());
        const auto h = static_cast<float> (getHeight());
        // Besides the centre lines, the grid marks ±1 on each axis. At zoom 1 these fall on the
        // window edges.
        for (const float x : { w / 2.0f, inputToX (-1.0f), inputToX (1.0f) })
        {
            gridPath.startNewSubPath (x, 0.0f);
            gridPath.lineTo (x, h);
        }
        for (const float y : { h / 2.0f, outputToY (-1.0f), outputToY (1.0f) })
        {
            gridPath.startNewSubPath (0.0f, y);
            gridPath.lineTo (w, y);
        }
    }
    g.setColour (juce::Colour (0xff808080));
    g.strokePath (gridPath, juce::PathStrokeType (0.5f * getLineThickness (*this)));
}

void WaveshaperWindow::drawTransferCurve (juce::Graphics& g)
{
    // Drawing limits: a curve that runs off the window stays far outside it rather than at infinity.
    const float limit = 1000.0f * zoom;
    curvePath.clear();
    // The path starts at the left edge at output -1 and ends at the right edge at output +1, which
    // ties the curve to both edges.
    curvePath.startNewSubPath (0.0f, outputToY (-1.0f));
    for (const auto& point : computeWaveshaperCurve (algorithm, drive, wobbleAmount, wobbleRate, zoom))
        curvePath.lineTo (inputToX (point.x), outputToY (clampForDrawing (point.y, -limit, limit)));
    curvePath.lineTo (static_cast<float> (getWidth()), outputToY (1.0f));

    g.setColour (dimmed ? accentColour.withAlpha (static_cast<juce::uint8> (0x66)) : accentColour);
    g.strokePath (curvePath, juce::PathStrokeType (1.5f * getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void WaveshaperWindow::paint (juce::Graphics& g)
{
    const float line = getLineThickness (*this);
    drawGrid (g);

    // The level line is drawn only once a first host parameter is bound.
    if (firstParameter != nullptr)
    {
        levelPath.clear();
        levelPath.startNewSubPath (0.0f, outputToY (level));
        levelPath.lineTo (static_cast<float> (getWidth()), outputToY (level));
        g.setColour (juce::Colour (0xffffffff));
        g.strokePath (levelPath, juce::PathStrokeType (line));
    }

    // The curve is drawn after the level line, so it sits above it, and the outline is drawn above
    // both.
    drawTransferCurve (g);

    g.setColour (juce::Colour (0xffffffff));
    g.drawRect (getLocalBounds().toFloat(), 0.5f * line);
}

void WaveshaperWindow::resized()
{
    // Every cached path is dropped. The grid is rebuilt on the next paint, and the other paths are
    // rebuilt on every paint.
    gridPath.clear();
    levelPath.clear();
    curvePath.clear();
}

void WaveshaperWindow::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    // The transaction begins whenever a tree is attached, before the binding check below.
    if (tree != nullptr)
        beginUndoTransaction (*tree);
    if (! bothBound())
        return;
    // Storing the press point and both values makes the drag relative to where it began.
    pressPosition = event.getPosition();
    firstStartValue = getHostValue (*firstParameter);
    secondStartValue = getHostValue (*secondParameter);
}

void WaveshaperWindow::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || ! bothBound())
        return;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto dx = static_cast<float> (event.x - pressPosition.x);
    const auto dy = static_cast<float> (event.y - pressPosition.y);
    // Moving up raises the first value by 200 * zoom per full window height. With zoom 1 and h =
    // 200, dy = -50 adds 50.
    setHostValue (*firstParameter, firstStartValue - dy * 2.0f * zoom / h * 100.0f);
    // Moving right raises the second value by zoom per full window width. With zoom 1 and w = 400,
    // dx = 100 adds 0.25.
    setHostValue (*secondParameter, secondStartValue + dx * zoom / w);
}

//==============================================================================
WaveshaperViewContainer::WaveshaperViewContainer (ParameterBase* mainParameter, const std::vector<Parameter*>& extras, const std::string& label)
    : UIContainer (mainParameter, label), window (std::make_unique<WaveshaperWindow>())
{
    // Both extras must be present and non-null. Otherwise the window has no descriptors, so
    // dragging and the level line stay inactive.
    if (extras.size() >= 2 && extras[0] != nullptr && extras[1] != nullptr)
    {
        window->firstDescriptor = extras[0];
        window->secondDescriptor = extras[1];
    }
    addAndMakeVisible (*window);
}

WaveshaperViewContainer::~WaveshaperViewContainer() = default;

void WaveshaperViewContainer::resized()
{
    UIContainer::resized();
    const float left = getLeftMargin(), right = getRightMargin(), top = getTopMargin(), bottom = getBottomMargin();
    // The window fills the area inside the margins.
    window->setBounds (static_cast<int> (left), static_cast<int> (top), static_cast<int> (static_cast<float> (getWidth()) - left - right),
                       static_cast<int> (static_cast<float> (getHeight()) - top - bottom));
}

void WaveshaperViewContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    // The tree is stored even without descriptors, so presses still open undo transactions.
    window->tree = &tree;
    if (window->firstDescriptor != nullptr && window->secondDescriptor != nullptr)
    {
        window->firstParameter = findHostParameter (tree, window->firstDescriptor);
        window->secondParameter = findHostParameter (tree, window->secondDescriptor);
    }
}

void WaveshaperViewContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    // The window keeps its own copy of the colour, which drawTransferCurve uses.
    window->accentColour = colour;
}

void WaveshaperViewContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    // The window dims only its curve, drawing it with reduced alpha.
    window->dimmed = shouldBeDimmed;
}
} // namespace kestrun
