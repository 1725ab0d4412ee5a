/*
 * Tests four XY pad containers on the InstrumentDisplayTest fixture: the plain XYControlContainer,
 * the XYMidiContainer performance pad with its optional hold parameter, the FilterContainer cutoff
 * and resonance pad, and the HaltveyXYControlContainer time-effect pad. Each test attaches a pad
 * and drives its view with press, drag and release. It then checks the parameter values, the
 * view's 0..1 position atomics, the repaint counts, the undo history and the entries handed to the
 * value-editor delegate. Repaints happen only from refresh, which the tests call in place of the
 * editor's timer.
 */
#include "InstrumentDisplayFixture.h"

#include "ui/displays/FilterContainer.h"
#include "ui/displays/HaltveyXYControlContainer.h"
#include "ui/displays/XYControlContainer.h"
#include "ui/framework/ControlEditorOverlay.h"

#include <cmath>

namespace kestrun::test
{
namespace
{
// The comments give each parameter index's value range and default.
constexpr int xAxis = ParameterIndex::XAxis; // -1..1
constexpr int yAxis = ParameterIndex::YAxis; // -1..1
constexpr int retrigger = 5;                 // on/off, default on
constexpr int lowPassFrequency = 63;         // 20..20000 Hz
constexpr int lowPassResonance = 65;         // -24..24 dB

using PlainPad = XYControlContainer<XYControlView>;

class XYPad : public InstrumentDisplayTest
{
};

TEST_F (XYPad, MouseAndParameterValuesMapBothWaysWithClamping)
{
    PlainPad pad (parameter (xAxis), parameter (yAxis), "XY");
    attach (pad);
    auto& view = *pad.view;
    const auto w = static_cast<float> (view.getWidth()), h = static_cast<float> (view.getHeight());
    ASSERT_GT (w, 100.0f);

    struct Case
    {
        float x, y;        // mouse, in view pixels
        float xOut, yOut;  // expected parameter values
    };
    const Case cases[] = {
        { 0.0f, h, -1.0f, -1.0f },                                 // bottom-left
        { w, 0.0f, 1.0f, 1.0f },                                   // top-right
        { std::round (w / 2), std::round (h / 2), 0.0f, 0.0f },    // middle
        { std::round (w / 4), std::round (3 * h / 4), -0.5f, -0.5f },
        { -50.0f, -80.0f, -1.0f, 1.0f },                           // outside: clamped
        { w + 50.0f, h + 80.0f, 1.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        press (view, c.x, c.y);
        // The mouse x is truncated, taken as a share of the width clamped to 0..1 and mapped onto
        // -1..1. The y share is inverted so that the top is +1. For example, x = w / 4 gives -1 +
        // 2 * 0.25 = -0.5.
        const float expectX = -1.0f + 2.0f * std::clamp (std::trunc (c.x) / w, 0.0f, 1.0f);
        const float expectY = -1.0f + 2.0f * std::clamp (1.0f - std::trunc (c.y) / h, 0.0f, 1.0f);
        EXPECT_NEAR (value (xAxis), expectX, 0.003f) << c.x << "," << c.y;
        EXPECT_NEAR (value (yAxis), expectY, 0.003f) << c.x << "," << c.y;
        EXPECT_NEAR (value (xAxis), c.xOut, 0.01f);
        EXPECT_NEAR (value (yAxis), c.yOut, 0.01f);
        // The host hears the same values back, so the pad shows where the mouse put it.
        EXPECT_NEAR (view.xPosition.load(), (value (xAxis) + 1.0f) / 2.0f, 1.0e-4f);
        EXPECT_NEAR (view.yPosition.load(), (value (yAxis) + 1.0f) / 2.0f, 1.0e-4f);
        // Clears the dragging flag so the next case's press starts without a drag in progress.
        view.dragging = false;
    }

    // A host change moves the handle (unclamped linear position) and marks one repaint.
    auto& repaints = countRepaints (view);
    setValue (xAxis, 0.5f);
    setValue (yAxis, -0.5f);
    // Host values 0.5 and -0.5 become positions 0.75 and 0.25.
    EXPECT_NEAR (view.xPosition.load(), 0.75f, 1.0e-3f);
    EXPECT_NEAR (view.yPosition.load(), 0.25f, 1.0e-3f);
    EXPECT_EQ (repaints.count, 0) << "never repaints from a parameter callback";
    // The first refresh picks up the pending change and repaints; the second finds nothing new.
    pad.refresh();
    pad.refresh();
    EXPECT_EQ (repaints.count, 1);
}

TEST_F (XYPad, AttachingReadsTheCurrentValues)
{
    setValue (xAxis, 0.2f);
    setValue (yAxis, -0.6f);
    PlainPad pad (parameter (xAxis), parameter (yAxis), "XY");
    attach (pad);
    // A newly attached pad reads 0.2 as 0.6 and -0.6 as 0.2, with no press.
    EXPECT_NEAR (pad.view->xPosition.load(), 0.6f, 1.0e-3f);
    EXPECT_NEAR (pad.view->yPosition.load(), 0.2f, 1.0e-3f);
}

TEST_F (XYPad, PlainPadSpringsBackToItsMinimumAndAGestureIsOneUndoStep)
{
    PlainPad pad (parameter (xAxis), parameter (yAxis), "XY");
    attach (pad);
    auto& view = *pad.view;
    setValue (xAxis, 0.3f);
    setValue (yAxis, 0.4f);
    clearUndo();

    press (view, 10.0f, 10.0f);
    drag (view, 50.0f, 60.0f);
    drag (view, 100.0f, 30.0f);
    EXPECT_GT (value (xAxis), -0.9f);
    // The release springs both axes to -1. The press, the drags and the spring-back together are
    // one undo step, so undo restores 0.3 and 0.4.
    release (view, 100.0f, 30.0f);
    EXPECT_NEAR (value (xAxis), -1.0f, 1.0e-3f);
    EXPECT_NEAR (value (yAxis), -1.0f, 1.0e-3f);
    EXPECT_FALSE (view.dragging);

    EXPECT_EQ (undoSteps(), 1);
    processor->getUndoManager().undo();
    EXPECT_NEAR (value (xAxis), 0.3f, 2.0e-3f);
    EXPECT_NEAR (value (yAxis), 0.4f, 2.0e-3f);
}

TEST_F (XYPad, RightButtonOpensTheValueEditorForXThenYAndChangesNothing)
{
    PlainPad pad (parameter (xAxis), parameter (yAxis), "XY");
    attach (pad);
    setValue (xAxis, 0.25f);

    // The right-button press and release on the view change nothing. The container's mouseDown
    // makes the single delegate call, X then Y.
    press (*pad.view, 5.0f, 5.0f, rightButton);
    release (*pad.view, 5.0f, 5.0f, rightButton);
    pad.mouseDown (mouseEventAt (pad, { 5.0f, 5.0f }, rightButton));

    EXPECT_NEAR (value (xAxis), 0.25f, 1.0e-3f);
    ASSERT_EQ (delegate.calls, 1);
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "X AXIS");
    EXPECT_EQ (delegate.last[0].parameter, parameter (xAxis));
    EXPECT_EQ (delegate.last[1].label, "Y AXIS");
    EXPECT_EQ (delegate.last[1].parameter, parameter (yAxis));
}

TEST_F (XYPad, PerformancePadEditsItsAxesInPercent)
{
    XYMidiContainer pad (parameter (xAxis), parameter (yAxis), nullptr, "XY");
    attach (pad);
    // 5 / 11 is shown as 45.4545 in the percent field, the value times 100.
    setValue (xAxis, 5.0f / 11.0f);
    pad.mouseDown (mouseEventAt (pad, { 5.0f, 5.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "X AXIS");
    EXPECT_EQ (delegate.last[1].label, "Y AXIS");

    ControlEditorOverlay overlay;
    editorStandIn.place (overlay).setBounds (0, 0, 1000, 400);
    ASSERT_TRUE (overlay.open (delegate.last, tree()));
    auto& x = *overlay.rows[0];
    EXPECT_EQ (x.unitLabel.getText(), "%");
    EXPECT_NEAR (x.valueField.getText().getFloatValue(), 45.4545f, 1e-3f);

    // Typing -50 percent sets the axis to -0.5; the overlay is opened again before resetting to
    // the default.
    x.valueField.setText ("-50", false);
    x.applyText();
    EXPECT_NEAR (value (xAxis), -0.5f, 1e-4f);
    ASSERT_TRUE (overlay.open (delegate.last, tree()));
    x.resetToDefault();
    EXPECT_NEAR (value (xAxis), parameter (xAxis)->defaultValue, 1e-4f);
}

TEST_F (XYPad, PerformancePadHoldsAndReturnsToTheMiddleWhenHoldGoesOff)
{
    // The retrigger parameter serves as hold; it defaults to on, so the view starts held.
    XYMidiContainer pad (parameter (xAxis), parameter (yAxis), parameter (retrigger), "XY");
    ASSERT_NE (pad.holdToggle, nullptr);
    EXPECT_EQ (pad.holdToggle->lookAndFeel.onText, "HOLD");
    EXPECT_EQ (pad.holdToggle->lookAndFeel.offText, "HOLD");
    attach (pad);
    auto& view = *pad.view;
    EXPECT_TRUE (view.hold.load()) << "the hold parameter is on";

    // A press near the top-left corner puts x below -0.8 and y above 0.8, and with hold on the
    // release leaves it there.
    press (view, 10.0f, 10.0f);
    release (view, 10.0f, 10.0f);
    const float heldX = value (xAxis);
    EXPECT_LT (heldX, -0.8f);
    EXPECT_GT (value (yAxis), 0.8f);

    // Switching hold off through the parameter only notes the change. The next refresh clears hold
    // and returns both axes to 0.
    setValue (retrigger, 0.0f);
    EXPECT_TRUE (view.hold.load()) << "a parameter callback only notes the change";
    pad.refresh(); // the editor's next tick
    EXPECT_FALSE (view.hold.load());
    EXPECT_NEAR (value (xAxis), 0.0f, 1.0e-3f);
    EXPECT_NEAR (value (yAxis), 0.0f, 1.0e-3f);

    // Without hold a release returns the pad to the middle.
    press (view, 10.0f, 10.0f);
    release (view, 10.0f, 10.0f);
    EXPECT_NEAR (value (xAxis), 0.0f, 1.0e-3f);
}

TEST_F (XYPad, PerformancePadWithoutHoldParameterNeverSpringsBack)
{
    XYMidiContainer pad (parameter (xAxis), parameter (yAxis), nullptr, "XY");
    // Without a hold parameter there is no toggle, the pad still wants refreshes, and a release
    // keeps the corner values -1 and 1.
    EXPECT_EQ (pad.holdToggle, nullptr);
    EXPECT_TRUE (pad.wantsRefresh);
    attach (pad);

    press (*pad.view, 0.0f, 0.0f);
    release (*pad.view, 0.0f, 0.0f);
    EXPECT_NEAR (value (xAxis), -1.0f, 1.0e-3f);
    EXPECT_NEAR (value (yAxis), 1.0f, 1.0e-3f);
}

//==============================================================================
TEST_F (XYPad, FilterPadMapsTheCutoffOnThePitchScaleAndHoldsItsValues)
{
    FilterContainer pad (parameter (lowPassFrequency), parameter (lowPassResonance), "FILTER");
    attach (pad);
    auto& view = *pad.view;
    const auto w = static_cast<float> (view.getWidth()), h = static_cast<float> (view.getHeight());

    struct Case
    {
        float x, y, frequency, resonance;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 20.0f, 24.0f },
        { w, h, 20000.0f, -24.0f },
        { w / 2.0f, h / 2.0f, std::sqrt (20.0f * 20000.0f), 0.0f }, // the geometric middle of the range
        { -40.0f, h + 40.0f, 20.0f, -24.0f },
    };
    for (const auto& c : cases)
    {
        press (view, c.x, c.y);
        release (view, c.x, c.y);
        // The cutoff is 20 * 1000^share, so the middle of the width gives 20 * 31.62, about 632
        // Hz, the geometric mean of 20 and 20000. Resonance runs from 24 dB at the top to -24 dB
        // at the bottom, and points outside the pad clamp.
        const float xShare = std::clamp (std::trunc (c.x) / w, 0.0f, 1.0f);
        const float expected = 20.0f * std::pow (1000.0f, xShare);
        EXPECT_NEAR (value (lowPassFrequency), expected, 0.01f * expected) << c.x;
        EXPECT_NEAR (value (lowPassFrequency), c.frequency, 0.02f * c.frequency) << c.x;
        EXPECT_NEAR (value (lowPassResonance), c.resonance, 0.5f) << c.y;
    }
}

TEST_F (XYPad, FilterPadLabelAndLiveRefresh)
{
    FilterContainer pad (parameter (lowPassFrequency), parameter (lowPassResonance), "FILTER");
    attach (pad);
    auto& view = *pad.view;
    // The label shows the frequency as a whole number of Hz and the second value with two decimals
    // and dB.
    view.updateValueLabel (1000.0f, 0.5f);
    EXPECT_EQ (view.label->getText(), "F: 1000Hz / Q: 0.50dB");

    auto& repaints = countRepaints (view);
    pad.refresh();
    EXPECT_EQ (repaints.count, 0) << "live values unchanged";

    // A new live cutoff is cached in cachedLiveX and clears responsePath with one repaint; an
    // unchanged second refresh adds none.
    live (lowPassFrequency)[0].store (800.0f);
    pad.refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FLOAT_EQ (view.cachedLiveX, 800.0f);
    EXPECT_TRUE (view.responsePath.isEmpty());
    pad.refresh();
    EXPECT_EQ (repaints.count, 1);

    // A NaN live resonance repaints on each refresh, taking the count from 1 to 3.
    live (lowPassResonance)[0].store (std::nanf (""));
    pad.refresh();
    pad.refresh();
    EXPECT_EQ (repaints.count, 3) << "a NaN always counts as changed";
}

//==============================================================================
TEST_F (XYPad, TimeEffectPadEngagesWhilePressedAndKeepsXAndY)
{
    HaltveyXYControlContainer pad (parameter (xAxis), parameter (yAxis), "TIME");
    // The third parameter is engaged, set to 1, only while the pad is pressed.
    pad.setThirdParameter (parameter (retrigger));
    setValue (retrigger, 0.0f);
    attach (pad);
    auto& view = *pad.view;
    const auto w = static_cast<float> (view.getWidth()), h = static_cast<float> (view.getHeight());
    clearUndo();

    // Pressing at a quarter width and half height sets x to -0.5 and y to 0. The release drops the
    // third parameter back to 0 but keeps x and y, leaves the view's xPosition at 0, and counts
    // the whole press as one undo step.
    press (view, std::round (w / 4), std::round (h / 2));
    EXPECT_EQ (value (retrigger), 1.0f);
    EXPECT_NEAR (value (xAxis), -0.5f, 0.01f);
    EXPECT_NEAR (value (yAxis), 0.0f, 0.01f);
    release (view, std::round (w / 4), std::round (h / 2));
    EXPECT_EQ (value (retrigger), 0.0f);
    EXPECT_NEAR (value (xAxis), -0.5f, 0.01f) << "X and Y keep the press values";
    EXPECT_FLOAT_EQ (view.xPosition.load(), 0.0f);
    EXPECT_EQ (undoSteps(), 1);
}

TEST_F (XYPad, TimeEffectPadTimeAndCurveShape)
{
    // The three times fit 50 + 1950 * x milliseconds.
    EXPECT_EQ (HaltveyXYControlView::timeText (0.5f), "1025ms");
    EXPECT_EQ (HaltveyXYControlView::timeText (0.0f), "50ms");
    EXPECT_EQ (HaltveyXYControlView::timeText (1.0f), "2000ms");

    const struct
    {
        float x, exponent;
    } cases[] = { { 0.5f, 1.0f }, { 0.0f, 5.0f }, { 1.0f, 1.0f / 2.2f }, { 0.25f, 3.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (HaltveyXYControlView::curveExponent (c.x), c.exponent, 1.0e-5f) << c.x;
}
} // namespace
} // namespace kestrun::test
