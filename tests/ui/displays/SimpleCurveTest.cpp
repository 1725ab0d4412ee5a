/*
 * Tests the tension curve function and the simple curve display, which is built over a curve
 * parameter, an optional live display slot and an optional mode parameter. The fixture attaches
 * each container to the processor, so drags and double clicks write the host parameter with undo,
 * while refresh() reads the engine's live floats and decides whether to repaint. The tests cover
 * the drawn path at several tensions, tension drags, the marker that shows the engine's output on
 * the curve, repaint counting, the bipolar mode switch, and painting.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/SimpleCurveContainer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun::test
{
namespace
{
// These are indices into the processor's parameter list; the feedback indices also serve as live
// display slots.
constexpr int modWheelCurve = 252;
constexpr int slideCurve = 254;
constexpr int slideMode = 255;
constexpr int modWheelFeedback = 259;
constexpr int slideFeedback = 261;
constexpr int lfo1TimeShape = 116;

class SimpleCurve : public InstrumentDisplayTest
{
protected:
    // A negative liveSlot or mode leaves that part out, and the container receives null in its
    // place.
    std::unique_ptr<SimpleCurveContainer> makeCurve (int curve, int liveSlot = -1, int mode = -1)
    {
        auto container = std::make_unique<SimpleCurveContainer> (parameter (curve), "Curve", liveSlot >= 0 ? displayParameter (liveSlot) : nullptr,
                                                                 mode >= 0 ? parameter (mode) : nullptr);
        attach (*container, 240, 260);
        return container;
    }

    /** The points of a path, in order. */
    static std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;
        // Takes the first point of every path element, so the list follows the order in which the
        // path is drawn.
        for (juce::Path::Iterator it (path); it.next();)
            points.emplace_back (it.x1, it.y1);
        return points;
    }
};

TEST (TensionCurve, BendsBothWaysAndInvertsWithTheOppositeTension)
{
    for (const float h : { -1.0f, -0.6f, -0.1f, 0.0f, 0.3f, 0.75f, 1.0f })
    {
        EXPECT_FLOAT_EQ (tensionCurve (h, 0.0f), h) << "tension 0 is the identity";
        for (const float x : { -0.95f, -0.4f, 0.5f, 0.95f })
            EXPECT_NEAR (tensionCurve (tensionCurve (h, x), -x), h, 1.0e-5f) << h << ", " << x;
    }
    // The end point at 1 stays fixed. At input 0.5 a positive tension lowers the output and a
    // negative tension raises it.
    EXPECT_FLOAT_EQ (tensionCurve (1.0f, 0.8f), 1.0f);
    EXPECT_LT (tensionCurve (0.5f, 0.5f), 0.5f);
    EXPECT_GT (tensionCurve (0.5f, -0.5f), 0.5f);
}

TEST_F (SimpleCurve, DrawsTheDiagonalAtTensionZeroAndThroughTheCentreWhenBipolar)
{
    auto curve = makeCurve (modWheelCurve);
    auto& view = curve->getView();
    const auto w = static_cast<float> (view.getWidth());
    const auto h = static_cast<float> (view.getHeight());

    // At tension 0 every point lies on the diagonal from the bottom-left corner to the top-right
    // corner: y = h - x/w h, because y grows downward.
    const auto straight = pointsOf (view.createCurvePath (0.0f));
    ASSERT_EQ (straight.size(), 102u);
    for (const auto& p : straight)
        EXPECT_NEAR (p.y, h - p.x / w * h, 1.0e-3f);
    EXPECT_EQ (straight.back(), juce::Point<float> (w, 0.0f));

    // Positive and negative tensions bend the curve to opposite sides of the diagonal.
    EXPECT_GT (pointsOf (view.createCurvePath (0.5f))[51].y, straight[51].y);
    EXPECT_LT (pointsOf (view.createCurvePath (-0.5f))[51].y, straight[51].y);

    curve->forceBipolar();
    const auto bipolar = pointsOf (view.createCurvePath (0.6f));
    // In bipolar mode the inputs -1..1 span the width, so the middle point is input 0 at the
    // view's centre.
    EXPECT_NEAR (bipolar[51].x, 0.5f * w, 1.0e-3f);
    EXPECT_NEAR (bipolar[51].y, 0.5f * h, 1.0e-3f) << "input 0 gives output 0 at any tension";
    EXPECT_NEAR (bipolar[1].y, h, 1.0e-3f) << "input -1 at the bottom";
}

TEST_F (SimpleCurve, DiagonalDragChangesTensionAsOneUndoStep)
{
    auto curve = makeCurve (modWheelCurve);
    auto& view = curve->getView();
    const auto w = static_cast<float> (view.getWidth());
    const auto h = static_cast<float> (view.getHeight());
    const float halfDiagonal = 0.5f * std::sqrt (w * w + h * h);
    clearUndo();

    press (view, 20.0f, 20.0f);
    drag (view, 40.0f, 40.0f);
    drag (view, 50.0f, 45.0f);
    release (view, 50.0f, 45.0f);
    // The pointer moved 30 right and 25 down in all. Projected onto the diagonal that is (30 + 25)
    // × 0.7071, about 38.9 pixels, and the tension is that distance over half the diagonal.
    EXPECT_NEAR (value (modWheelCurve), 0.7071f * 55.0f / halfDiagonal, 1.0e-3f) << "right and down raise the tension";
    EXPECT_EQ (undoSteps(), 1);

    press (view, 50.0f, 50.0f);
    // A drag of 50 up and 50 left projects to -100 × 0.7071 and adds to the tension the previous
    // gesture left.
    drag (view, 0.0f, 0.0f);
    EXPECT_NEAR (value (modWheelCurve), 0.7071f * 55.0f / halfDiagonal - 0.7071f * 100.0f / halfDiagonal, 1.0e-3f);
    drag (view, -900.0f, -900.0f);
    EXPECT_FLOAT_EQ (value (modWheelCurve), -0.95f) << "limited to the range";
    // Each press starts a new undo step, so the two gestures leave two steps.
    EXPECT_EQ (undoSteps(), 2);

    // The right button belongs to the container; a double click resets to the default.
    press (view, 10.0f, 10.0f, rightButton);
    drag (view, 90.0f, 90.0f, rightButton);
    EXPECT_FLOAT_EQ (value (modWheelCurve), -0.95f);
    view.mouseDoubleClick (mouseEventAt (view, { 10.0f, 10.0f }, leftButton));
    EXPECT_NEAR (value (modWheelCurve), 0.0f, 1.0e-6f);
}

TEST_F (SimpleCurve, MarkerSitsOnTheCurveAtTheEngineOutput)
{
    auto curve = makeCurve (modWheelCurve, modWheelFeedback);
    auto& view = curve->getView();
    auto* output = live (modWheelFeedback);
    ASSERT_NE (output, nullptr);

    setValue (modWheelCurve, 0.5f);
    output->store (0.6f);
    curve->refresh();
    auto marker = view.getMarkerPosition();
    ASSERT_TRUE (marker.has_value());
    EXPECT_NEAR (marker->y, 0.6f, 1.0e-6f);
    EXPECT_NEAR (tensionCurve (marker->x, value (modWheelCurve)), 0.6f, 1.0e-4f) << "the dot lies on the drawn curve";

    struct Case
    {
        float output;
        bool bipolar, shown;
        float x;
    };
    setValue (modWheelCurve, 0.0f);
    // At tension 0 the curve is the identity. A unipolar output maps to x as it is, and a bipolar
    // output maps through (v + 1) / 2, so 0 lands at 0.5 and -1 at 0. The value 1.5 lies outside
    // the range and NaN is no number, and neither shows a marker.
    const Case cases[] = { { 0.0f, false, true, 0.0f }, { 0.0f, true, true, 0.5f }, { 1.5f, false, false, 0.0f },
                           { std::nanf (""), false, false, 0.0f }, { -1.0f, true, true, 0.0f } };
    for (const auto& c : cases)
    {
        view.bipolar = c.bipolar;
        output->store (c.output);
        curve->refresh();
        marker = view.getMarkerPosition();
        ASSERT_EQ (marker.has_value(), c.shown) << c.output;
        if (c.shown)
        {
            EXPECT_NEAR (marker->x, c.x, 1.0e-6f) << c.output;
        }
    }
}

TEST_F (SimpleCurve, RefreshRepaintsOnlyWhenALiveValueChanged)
{
    auto curve = makeCurve (lfo1TimeShape, modWheelFeedback);
    auto& view = curve->getView();
    // The first refresh takes in the starting state, so the counted refreshes only see later
    // changes.
    curve->refresh();
    auto& repaints = countRepaints (view);

    curve->refresh();
    EXPECT_EQ (repaints.count, 0);

    live (modWheelFeedback)->store (0.25f);
    curve->refresh();
    curve->refresh();
    // Two refreshes after one change repaint once, because the second refresh sees the same value.
    EXPECT_EQ (repaints.count, 1);

    // The engine's modulated tension arrives normalised and is shown in the parameter's range.
    live (lfo1TimeShape)->store (0.75f);
    curve->refresh();
    EXPECT_EQ (repaints.count, 2);
    // The range -0.95..0.95 spans 1.9, so the normalised 0.75 shows as -0.95 + 1.425 = 0.475.
    EXPECT_NEAR (view.liveCurveValue, -0.95f + 1.9f * 0.75f, 1.0e-5f);

    // A parameter change only marks; the refresh repaints.
    setValue (lfo1TimeShape, 0.3f);
    EXPECT_EQ (repaints.count, 2);
    curve->refresh();
    EXPECT_EQ (repaints.count, 3);

    // Not a number always counts as changed.
    live (modWheelFeedback)->store (std::nanf (""));
    curve->refresh();
    curve->refresh();
    // NaN never equals itself, so each of the two refreshes sees a change and repaints.
    EXPECT_EQ (repaints.count, 5);
}

TEST_F (SimpleCurve, ModeParameterSwitchesBipolarUnlessForced)
{
    // The mode is 1 before the container exists, so the container has to read it when it is built.
    setValue (slideMode, 1.0f);
    auto curve = makeCurve (slideCurve, slideFeedback, slideMode);
    auto& view = curve->getView();
    EXPECT_TRUE (view.bipolar.load());

    setValue (slideMode, 0.0f);
    // The mode change reaches the view without a refresh.
    EXPECT_FALSE (view.bipolar.load());

    // The toggle sits in the view's bottom-right corner, a quarter of its height per choice, with short texts.
    auto* toggle = curve->getModeToggle();
    ASSERT_NE (toggle, nullptr);
    ASSERT_EQ (toggle->buttons.size(), 2u);
    EXPECT_EQ (toggle->buttons[0]->getButtonText(), "Abs");
    EXPECT_EQ (toggle->buttons[1]->getButtonText(), "Rel");
    EXPECT_FALSE (toggle->titleVisible);
    EXPECT_NEAR (toggle->getRight(), view.getRight(), 2);
    EXPECT_NEAR (toggle->getBottom(), view.getBottom(), 2);
    // Two choices of a quarter of the view's height each make the toggle half as tall as the view.
    EXPECT_NEAR (toggle->getHeight(), view.getHeight() / 2, 1);

    curve->forceBipolar();
    EXPECT_TRUE (view.bipolar.load());
    setValue (slideMode, 1.0f);
    setValue (slideMode, 0.0f);
    EXPECT_TRUE (view.bipolar.load()) << "a forced curve ignores its mode";
}

TEST_F (SimpleCurve, PaintsAtAnySizeDimmedAndNot)
{
    // Storing the live values first gives the curves with live slots a value to show when painted.
    live (modWheelFeedback)->store (0.4f);
    live (lfo1TimeShape)->store (0.9f);
    std::vector<std::unique_ptr<SimpleCurveContainer>> curves;
    curves.push_back (makeCurve (modWheelCurve));
    curves.push_back (makeCurve (lfo1TimeShape, modWheelFeedback));
    curves.push_back (makeCurve (slideCurve, slideFeedback, slideMode));
    for (auto& curve : curves)
    {
        // Hovered is set so the hovered look is painted as well.
        curve->getView().hovered = true;
        paintDimmedAndNot (*curve);
    }
}
} // namespace
} // namespace kestrun::test
