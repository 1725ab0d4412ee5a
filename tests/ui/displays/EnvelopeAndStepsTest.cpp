/*
 * Tests the envelope and step-sequencer displays. EnvelopeDisplay builds an ADSRContainer from the
 * amp attack plus any extra parameters, and checks the shape's proportions, its outline points,
 * the column layout, right-click targets and colour forwarding. StepSequencerDisplay builds a
 * StepSequencerContainer from interleaved step parameters and checks click toggling, drag
 * thresholds and clamping, which steps are visible, per-step repaints and right clicks. Both
 * fixtures attach their container at a given size before any test reads its layout.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/ADSRContainer.h"
#include "ui/displays/StepSequencerContainer.h"

#include <gtest/gtest.h>

namespace kestrun::test
{
namespace
{
constexpr int ampAttack = 44;
constexpr int ampVelocity = 48;
constexpr int firstStepValue = 192;

class EnvelopeDisplay : public InstrumentDisplayTest
{
protected:
    // The attack is always the first parameter. The extras follow in the given order and become
    // the further slider columns.
    std::unique_ptr<ADSRContainer> makeEnvelope (std::vector<int> extras, int width = 500, int height = 200)
    {
        std::vector<Parameter*> parameters;
        for (const int index : extras)
            parameters.push_back (parameter (index));
        auto container = std::make_unique<ADSRContainer> (parameter (ampAttack), parameters, "Amp");
        attach (*container, width, height);
        return container;
    }

    // Every element's end point is kept except closePath, so a four-segment outline gives five
    // points.
    static std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
    {
        std::vector<juce::Point<float>> points;
        for (juce::Path::Iterator it (path); it.next();)
            if (it.elementType != juce::Path::Iterator::closePath)
                points.emplace_back (it.x1, it.y1);
        return points;
    }
};

TEST_F (EnvelopeDisplay, ShapeFollowsTheFourSlidersPositions)
{
    auto envelope = makeEnvelope ({ 45, 46, 47, 48 });
    const auto& shape = envelope->getShape();

    setValue (ampAttack, 16000.0f);
    setValue (46, 0.5f);
    EXPECT_FLOAT_EQ (shape.attack, 1.0f);
    EXPECT_NEAR (shape.sustain, 0.5f, 1.0e-6f);
    // The shape's values are the sliders' normalised host values, not engine values, so they are
    // compared with host(...).getValue().
    EXPECT_NEAR (shape.decay, host (45).getValue(), 1.0e-6f) << "proportions of the sliders' lengths";
    EXPECT_NEAR (shape.release, host (47).getValue(), 1.0e-6f);
}

TEST_F (EnvelopeDisplay, ShapeOutlineMapsProportionsToTheQuarterColumns)
{
    ADSRShape shape;
    shape.setBounds (0, 0, 400, 100);

    // At 400×100 each stage gets a quarter, 100 px, scaled by its value. Attack 1 peaks at x =
    // 100. Decay 1 falls to the sustain height at x = 200, with y = 100·(1 − 0.5) = 50. Sustain
    // runs flat to x = 300, and release 1 ends at x = 400 on the bottom.
    shape.attack = 1.0f;
    shape.decay = 1.0f;
    shape.sustain = 0.5f;
    shape.release = 1.0f;
    const std::vector<juce::Point<float>> full { { 0, 100 }, { 100, 0 }, { 200, 50 }, { 300, 50 }, { 400, 100 } };
    EXPECT_EQ (pointsOf (shape.createShapePath()), full);

    // All at 0: a line up the left edge and a quarter-width line along the bottom.
    shape.attack = shape.decay = shape.sustain = shape.release = 0.0f;
    const std::vector<juce::Point<float>> flat { { 0, 100 }, { 0, 0 }, { 0, 100 }, { 100, 100 }, { 100, 100 } };
    EXPECT_EQ (pointsOf (shape.createShapePath()), flat);
}

TEST_F (EnvelopeDisplay, LaysOutColumnsWithAVelocityColumnBesideTheShape)
{
    auto envelope = makeEnvelope ({ 45, 46, 47, 48 });
    // Five parameters give five sliders, and only the fifth, index 48, is titled VELOCITY.
    ASSERT_EQ (envelope->getNumSliders(), 5);
    EXPECT_EQ (envelope->getSlider (4).getTitle(), "VELOCITY");
    EXPECT_FALSE (envelope->titleVisible) << "the product switches the title on where it wants it";
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (envelope->getSlider (i).titleVisible) << i;

    // The shape spans the first four of five columns.
    const auto& shape = envelope->getShape();
    EXPECT_NEAR (shape.getRight(), envelope->getSlider (3).getRight(), 2);
    // The shape must not take clicks, so presses on it reach the sliders underneath.
    bool clicks = true, childClicks = true;
    shape.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    // Without a velocity column, the shape stretches to the container's width minus its right
    // margin.
    auto fourOnly = makeEnvelope ({ 45, 46, 47 });
    EXPECT_NEAR (fourOnly->getShape().getRight(), fourOnly->getWidth() - static_cast<int> (fourOnly->getRightMargin()), 2);

    // A fifth parameter that is no velocity gets no title.
    auto other = makeEnvelope ({ 45, 46, 47, 49 });
    EXPECT_EQ (other->getSlider (4).getTitle(), "");
}

TEST_F (EnvelopeDisplay, RightClickOpensTheColumnsParameter)
{
    auto envelope = makeEnvelope ({ 45, 46, 47, 48 }, 500, 200);

    // x = 460 of 500 falls in the fifth column. The menu label is the container name followed by
    // the parameter name.
    envelope->mouseDown (mouseEventAt (*envelope, { 460.0f, 100.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 1u);
    EXPECT_EQ (delegate.last[0].label, "AmpVelocity");
    EXPECT_EQ (delegate.last[0].parameter, parameter (ampVelocity));

    // Over the shape: the slider beneath it.
    envelope->mouseDown (mouseEventAt (envelope->getShape(), { 150.0f, 50.0f }, rightButton));
    EXPECT_EQ (delegate.last[0].label, "AmpDecay");

    const int calls = delegate.calls;
    // x = 500 lies on the container's right edge, outside every column, and left presses never
    // open the menu, so the delegate's call count stays the same.
    envelope->mouseDown (mouseEventAt (*envelope, { 500.0f, 100.0f }, rightButton));
    envelope->mouseDown (mouseEventAt (*envelope, { 20.0f, 100.0f }, leftButton));
    EXPECT_EQ (delegate.calls, calls) << "the right edge and left presses open nothing";
}

TEST_F (EnvelopeDisplay, ForwardsColourAndRefreshesWithTheEngine)
{
    auto envelope = makeEnvelope ({ 45, 46, 47, 48 });
    EXPECT_TRUE (envelope->wantsRefresh) << "the attack publishes a live value";

    // The accent goes to the sliders, while the container's own accentColour keeps its earlier
    // value.
    envelope->setAccentColour (juce::Colour (0xff54bd61));
    EXPECT_EQ (envelope->getSlider (2).accentColour, juce::Colour (0xff54bd61));
    EXPECT_EQ (envelope->accentColour, juce::Colour (0xff00b8f8));

    paintDimmedAndNot (*envelope);
}

//==============================================================================
class StepSequencerDisplay : public InstrumentDisplayTest
{
protected:
    std::unique_ptr<StepSequencerContainer> makeSteps (int count = 16, int height = 120)
    {
        std::vector<Parameter*> extras;
        // Steps 0 to 15 use the even indices 192, 194, …, 222, and steps 16 and up use the odd
        // indices 191, 193, …. So step 3 is firstStepValue + 6.
        for (int i = 1; i < count; ++i)
            extras.push_back (parameter (i < 16 ? firstStepValue + 2 * i : firstStepValue - 1 + 2 * (i - 16)));
        auto container = std::make_unique<StepSequencerContainer> (parameter (firstStepValue), extras, "Steps");
        attach (*container, 400, height);
        return container;
    }

    static void click (juce::Component& step, float x, float y)
    {
        press (step, x, y);
        release (step, x, y);
    }
};

TEST_F (StepSequencerDisplay, ClickTogglesBetweenMinimumAndMaximum)
{
    auto steps = makeSteps();
    auto& step = steps->getStep (3);
    clearUndo();

    // The first click drops the value to the minimum, because it starts above the minimum. After
    // that, each click flips between minimum and maximum and adds one undo step.
    click (step, 5.0f, 5.0f);
    EXPECT_FLOAT_EQ (value (firstStepValue + 6), 0.0f) << "above the minimum: down to it";
    EXPECT_EQ (undoSteps(), 1);
    click (step, 5.0f, 5.0f);
    EXPECT_FLOAT_EQ (value (firstStepValue + 6), 1.0f);
    EXPECT_EQ (undoSteps(), 2);
    click (step, 5.0f, 5.0f);
    EXPECT_FLOAT_EQ (value (firstStepValue + 6), 0.0f);
    EXPECT_EQ (undoSteps(), 3) << "each click is one undo step";
}

TEST_F (StepSequencerDisplay, DragSetsTheValueOnlyBeyondHalfAPercent)
{
    struct Case
    {
        int height;
        float travel;
        bool moves;
    };
    // The drag must exceed half a percent of the step height. Height 100 with travel 1 is 1%, so
    // it moves. Height 400 with travel 2 is exactly 0.5%, so it does not. Travel 3 is 0.75%, so it
    // moves.
    const Case cases[] = { { 100, 1.0f, true }, { 400, 2.0f, false }, { 400, 3.0f, true } };

    for (const auto& c : cases)
    {
        auto steps = makeSteps (16, c.height + 60);
        auto& step = steps->getStep (0);
        // The container is made 60 px taller than the step so that the step can be set to the
        // case's height.
        step.setBounds (step.getX(), step.getY(), step.getWidth(), c.height);
        setValue (firstStepValue, 0.5f);

        // The value is 1 − y/height. With height 100, a press at 50 and a drag to 51 gives 0.49.
        const float start = 0.5f * static_cast<float> (c.height);
        press (step, 5.0f, start);
        step.mouseDrag (mouseEventAt (step, { 5.0f, start + c.travel }, leftButton, { 5.0f, start }));
        if (c.moves)
            EXPECT_NEAR (value (firstStepValue), 1.0f - (start + c.travel) / static_cast<float> (c.height), 1.0e-5f) << c.height;
        else
            EXPECT_FLOAT_EQ (value (firstStepValue), 0.5f) << c.height;
    }

    // Beyond the step's ends: maximum above, minimum below; no toggle after a drag.
    auto steps = makeSteps();
    auto& step = steps->getStep (1);
    press (step, 5.0f, 10.0f);
    // A drag above the step sets the maximum and a drag below sets the minimum. The release that
    // follows leaves the dragged value instead of toggling it.
    step.mouseDrag (mouseEventAt (step, { 5.0f, -50.0f }, leftButton, { 5.0f, 10.0f }));
    EXPECT_FLOAT_EQ (value (firstStepValue + 2), 1.0f);
    step.mouseDrag (mouseEventAt (step, { 5.0f, 500.0f }, leftButton, { 5.0f, 10.0f }));
    EXPECT_FLOAT_EQ (value (firstStepValue + 2), 0.0f);
    release (step, 5.0f, 500.0f);
    EXPECT_FLOAT_EQ (value (firstStepValue + 2), 0.0f);
}

TEST_F (StepSequencerDisplay, ShowsSixteenStepsAndRepaintsOnlyChangedBars)
{
    auto steps = makeSteps (20);
    ASSERT_EQ (steps->getNumSteps(), 20);
    // Twenty steps exist but only the first sixteen are shown, and step 15 ends at the right
    // margin.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (steps->getStep (i).isVisible(), i < 16) << i;
    EXPECT_NEAR (steps->getStep (15).getRight(), 400 - static_cast<int> (steps->getRightMargin()), 2);

    // This refresh clears any pending marks, so the counts start from a settled state.
    steps->refresh();
    auto& changed = countRepaints (steps->getStep (2));
    auto& other = countRepaints (steps->getStep (7));
    setValue (firstStepValue + 4, 0.9f);
    EXPECT_EQ (changed.count, 0) << "the callback only marks";
    steps->refresh();
    steps->refresh();
    // The first refresh repaints only the marked step, and the second finds nothing left to
    // repaint.
    EXPECT_EQ (changed.count, 1);
    EXPECT_EQ (other.count, 0);

    // The bar is drawn from the value: painted at the top for the maximum.
    setValue (firstStepValue, 1.0f);
    auto& first = steps->getStep (0);
    const auto image = first.createComponentSnapshot (first.getLocalBounds());
    // At the maximum the bar reaches the top, so a pixel 5 rows down in the middle of the step is
    // not transparent.
    EXPECT_GT (image.getPixelAt (first.getWidth() / 2, 5).getAlpha(), 0);
}

TEST_F (StepSequencerDisplay, RightClickOpensTheStepsParameter)
{
    auto steps = makeSteps();
    auto& step = steps->getStep (5);
    // Step 5 is index firstStepValue + 10, and a right click only offers that parameter without
    // changing it.
    step.mouseDown (mouseEventAt (step, { 3.0f, 3.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 1u);
    EXPECT_EQ (delegate.last[0].parameter, parameter (firstStepValue + 10));
    EXPECT_FLOAT_EQ (value (firstStepValue + 10), 0.5f) << "a right click changes nothing";

    paintDimmedAndNot (*steps);
}
} // namespace
} // namespace kestrun::test
