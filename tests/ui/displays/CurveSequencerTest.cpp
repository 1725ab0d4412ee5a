/*
 * Tests the curve sequencer display against a fixture processor. Step values and curve kinds live
 * in parameters at interleaved indices, and the container builds sixteen steps and a grid over
 * them. The tests drive the grid with synthetic mouse gestures, then read back the parameters, the
 * undo history, the host gesture counts, repaint counters or painted pixels. Parameter callbacks
 * only mark a step, and a later refresh repaints the marked ones, so several tests call refresh
 * before checking. Pure helpers such as curve segments, rounding and beat grouping are checked
 * directly.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/CurveSequencerContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace kestrun::test
{
namespace
{
// Live feedback slot read as a pair: element 0 is the playhead position in steps and element 1 is
// its level.
constexpr int feedbackSlot = 227;

// Step values and curve kinds interleave: step 4 has its value at 200 and its kind at 199. Step
// 0's kind sits at 191, just below the first value.
int valueIndex (int step) { return 192 + 2 * step; }
int curveIndex (int step) { return 191 + 2 * step; }

// Fixture that builds a full sequencer and turns grid coordinates into the pixel positions a
// gesture needs.
class CurveSequencer : public InstrumentDisplayTest
{
protected:
    /** The product's sequencer: values of steps 1..16, then their curve kinds (or values only). */
    std::unique_ptr<CurveSequencerContainer> makeSequencer (bool withCurves = true)
    {
        // Step 0's value is passed as the main parameter, so this loop starts at step 1. The curve
        // kinds that follow cover all sixteen steps, starting at 0.
        std::vector<Parameter*> extras;
        for (int step = 1; step < 16; ++step)
            extras.push_back (parameter (valueIndex (step)));
        if (withCurves)
            for (int step = 0; step < 16; ++step)
                extras.push_back (parameter (curveIndex (step)));
        auto container = std::make_unique<CurveSequencerContainer> (parameter (valueIndex (0)), extras, "Sequencer");
        // The grid needs a real size before any columnX or valueAreaBottom call can give usable
        // coordinates.
        attach (*container, 480, 300);
        return container;
    }

    /** A left-button gesture on the grid: press, drags through the points, release at the last. */
    static void gesture (CurveSequencerGrid& grid, std::vector<juce::Point<float>> points)
    {
        // The press alone sets a level for a single-point gesture. The release repeats the last
        // point, so a one-point list is a plain click.
        press (grid, points.front().x, points.front().y);
        for (size_t i = 1; i < points.size(); ++i)
            drag (grid, points[i].x, points[i].y);
        release (grid, points.back().x, points.back().y);
    }

    // Centre of a column when the grid is split into length equal columns. For example, a 480-wide
    // grid with 16 steps puts step 2 at 2.5 * 30 = 75.
    static float columnX (const CurveSequencerGrid& grid, int step, int length = 16)
    {
        return (static_cast<float> (step) + 0.5f) * static_cast<float> (grid.getWidth()) / static_cast<float> (length);
    }

    static float valueAreaBottom (const CurveSequencerGrid& grid)
    {
        // The value area runs from the top down to this y, and the footer, if any, lies below it.
        // A y of 0 means level 1, and this y means level 0.
        return grid.getValueAreaShare() * static_cast<float> (grid.getHeight());
    }
};

TEST (CurveSegment, KindsRunBetweenTheirLevels)
{
    // The cosine ease at t = 0.25, computed the same way as the expected curve, so the case below
    // scales it across the 0.2 to 0.8 span.
    const float c25 = std::sin (0.25f * juce::MathConstants<float>::pi - juce::MathConstants<float>::pi / 2.0f) * 0.5f + 0.5f;
    struct Case
    {
        int kind;
        float t, expected;
    };
    // Value 0.2, end value 0.8.
    const Case cases[] = {
        { CurveKind::hold, 0.0f, 0.2f },   { CurveKind::hold, 1.0f, 0.2f },   { CurveKind::line, 0.0f, 0.2f },
        { CurveKind::line, 0.5f, 0.5f },   { CurveKind::line, 1.0f, 0.8f },   { CurveKind::rise, 0.0f, 0.2f },
        { CurveKind::rise, 1.0f, 1.0f },   { CurveKind::fall, 0.0f, 1.0f },   { CurveKind::fall, 1.0f, 0.2f },
        { CurveKind::cosine, 0.5f, 0.5f }, { CurveKind::cosine, 0.25f, 0.2f + 0.6f * c25 }, { CurveKind::cosine, 1.0f, 0.8f },
        { 7, 0.5f, 0.2f },                 { -1, 1.0f, 0.2f },
    };
    // Rise ends at 1 and fall starts at 1 whatever the end value. Kinds 7 and -1 fall back to hold
    // at the start value.
    for (const auto& c : cases)
        EXPECT_NEAR (CurveSegment::forKind (c.kind, 0.2f, 0.8f).levelAt (c.t), c.expected, 1.0e-5f) << c.kind << " at " << c.t;
}

TEST (CurveSegment, HalvesRoundAwayFromZero)
{
    EXPECT_EQ (roundHalfAwayFromZero (2.5f), 3);
    EXPECT_EQ (roundHalfAwayFromZero (2.49f), 2);
    EXPECT_EQ (roundHalfAwayFromZero (-2.5f), -3);
    // NaN has no nearest integer, so the function is expected to return 0 rather than an undefined
    // conversion.
    EXPECT_EQ (roundHalfAwayFromZero (std::nanf ("")), 0);
}

TEST_F (CurveSequencer, StepDrawsItsCurveThroughTheKindsLevels)
{
    struct Case
    {
        int kind;
        float x, level;
    };
    // Value 0.3, end value 0.8, in a 100 x 100 step without footer.
    const Case cases[] = {
        { CurveKind::hold, 50, 0.3f },  { CurveKind::line, 50, 0.55f }, { CurveKind::rise, 50, 0.65f },
        { CurveKind::fall, 50, 0.65f }, { CurveKind::fall, 5, 0.965f }, { CurveKind::cosine, 25, 0.3732f },
    };

    // Each case builds a fresh step with no parameters and no footer (share 1.0). This way the
    // curve fills the whole 100-pixel height.
    for (const auto& c : cases)
    {
        CurveSequencerStep step (0, nullptr, nullptr);
        step.valueAreaShare = 1.0f;
        step.setBounds (0, 0, 100, 100);
        step.setLevel (0.3f);
        step.setEndValue (0.8f);
        step.setKind (c.kind);

        const auto image = step.createComponentSnapshot (step.getLocalBounds());
        // Worked numbers: line at x = 50 gives (0.3 + 0.8) / 2 = 0.55. Fall at x = 5 gives 1 -
        // 0.05 * 0.7 = 0.965. Cosine at x = 25 gives 0.3 + 0.5 * 0.1464 = 0.3732.
        const float expectedY = (1.0f - step.getSegment().levelAt (c.x / 100.0f)) * 100.0f;
        EXPECT_NEAR (expectedY, (1.0f - c.level) * 100.0f, 0.6f) << "kind " << c.kind;
        // The topmost painted pixel is the stroke's upper edge around the curve.
        EXPECT_NEAR (static_cast<float> (topmostPaintedRow (image, static_cast<int> (c.x))), expectedY, 4.0f) << "kind " << c.kind;
    }
}

TEST_F (CurveSequencer, StepsFollowTheirParametersAndOnlyMarkThemselves)
{
    auto sequencer = makeSequencer();
    // The first refresh clears the marks left by construction, so the following needsRepaint
    // checks start from false.
    sequencer->refresh();
    auto& step = sequencer->getStep (4);
    EXPECT_FALSE (step.needsRepaint());

    setValue (valueIndex (4), 0.8f);
    EXPECT_NEAR (step.getValue(), 0.8f, 1.0e-6f);
    EXPECT_TRUE (step.needsRepaint());

    // Curve kinds round halves away from zero; a kind outside 0..4 draws as hold without an icon.
    step.parameterChanged ("SequencerStep05Curve", 2.5f);
    EXPECT_EQ (step.getKind(), CurveKind::fall);
    EXPECT_EQ (step.getFooter().getKind(), CurveKind::fall);
    step.parameterChanged ("SequencerStep05Curve", 7.0f);
    // Kind 7 is out of range and draws as hold, a flat segment whose start equals its end.
    EXPECT_EQ (step.getSegment().start, step.getSegment().end);
    EXPECT_TRUE (CurveSequencerStepFooter::createCurveIcon (7, 40.0f, 20.0f).isEmpty());
    for (int kind = 0; kind < CurveKind::count; ++kind)
        EXPECT_FALSE (CurveSequencerStepFooter::createCurveIcon (kind, 40.0f, 20.0f).isEmpty()) << kind;

    // Writing the level the parameter already holds changes nothing, so nothing is marked.
    sequencer->refresh();
    // The level is read back from the parameter, so the write is a no-op and no mark is expected.
    step.setLevel (value (valueIndex (4)));
    EXPECT_FALSE (step.needsRepaint());
    step.setLevel (0.25f);
    EXPECT_TRUE (step.needsRepaint());
    EXPECT_NEAR (value (valueIndex (4)), 0.25f, 1.0e-6f);
}

TEST_F (CurveSequencer, GridPaintsLevelsSnappedToTheValueLines)
{
    auto sequencer = makeSequencer();
    auto& grid = sequencer->getGrid();
    const float a = valueAreaBottom (grid);

    std::vector<GridLine> lines;
    // 25 lines at k/24 for k from 0 to 24, so snapped levels are multiples of 1/24.
    for (int k = 0; k <= 24; ++k)
        lines.emplace_back (static_cast<float> (k) / 24.0f, juce::String (k));
    grid.setGridLines (lines);
    grid.setSnap (true);

    for (const float share : { 0.03f, 0.31f, 0.52f, 0.77f, 0.99f })
    {
        // The snapped level must be a whole number of 24ths and lie within half a line spacing of
        // the pointer's share.
        gesture (grid, { { columnX (grid, 2), (1.0f - share) * a } });
        const float level = value (valueIndex (2)) * 24.0f;
        EXPECT_NEAR (level, std::round (level), 1.0e-4f) << share;
        EXPECT_NEAR (level / 24.0f, share, 0.5f / 24.0f + 1.0e-5f) << share;
    }

    grid.setSnap (false);
    gesture (grid, { { columnX (grid, 2), (1.0f - 0.31f) * a } });
    EXPECT_NEAR (value (valueIndex (2)), 0.31f, 0.01f) << "without snapping the level follows the pointer";

    // The earlier line wins a tie; with no lines the level stays.
    grid.setGridLines ({ { 0.25f, "a" }, { 0.75f, "b" } });
    EXPECT_FLOAT_EQ (grid.snapToLines (0.5f), 0.25f);
    grid.setGridLines ({});
    EXPECT_FLOAT_EQ (grid.snapToLines (0.4f), 0.4f);
}

TEST_F (CurveSequencer, GridClampsPointerToTheValueAreaAndTheActiveSteps)
{
    auto sequencer = makeSequencer();
    // With length 5 only five columns share the grid width, so columnX is called with length 5
    // here.
    sequencer->setLength (5);
    auto& grid = sequencer->getGrid();
    const float a = valueAreaBottom (grid);

    struct Case
    {
        float x, y;
        int step;
        float level;
    };
    // Pointer positions outside the grid are clamped. Above the top gives level 1, left of the
    // grid gives step 0, and right of it gives step 4, the last active step.
    const Case cases[] = {
        { columnX (grid, 1, 5), -40.0f, 1, 1.0f },                 // above the grid
        { columnX (grid, 2, 5), a, 2, 0.0f },                      // exactly the value area's edge
        { -30.0f, 0.5f * a, 0, 0.5f },                             // left of the grid
        { static_cast<float> (grid.getWidth()) + 50.0f, 0.25f * a, 4, 0.75f }, // right of it: the last active step
    };
    for (const auto& c : cases)
    {
        gesture (grid, { { c.x, c.y } });
        EXPECT_NEAR (value (valueIndex (c.step)), c.level, 0.01f) << c.x << ", " << c.y;
    }
    // 0.5 is the untouched default value seen in other tests too.
    EXPECT_NEAR (value (valueIndex (5)), 0.5f, 1.0e-6f) << "steps beyond the length are never edited";

    // A drag that leaves the value area downwards paints level 0.
    gesture (grid, { { columnX (grid, 3, 5), 0.5f * a }, { columnX (grid, 3, 5), a + 10.0f } });
    EXPECT_NEAR (value (valueIndex (3)), 0.0f, 1.0e-6f);

    // The right button is the container's.
    const float before = value (valueIndex (1));
    // No release follows, because the right button's press and drag must not edit any value at
    // all.
    press (grid, columnX (grid, 1, 5), 0.1f * a, rightButton);
    drag (grid, columnX (grid, 1, 5), 0.2f * a, rightButton);
    EXPECT_FLOAT_EQ (value (valueIndex (1)), before);
}

TEST_F (CurveSequencer, FooterClicksCycleKindsAndDragsCopyThem)
{
    auto sequencer = makeSequencer();
    auto& grid = sequencer->getGrid();
    // The vertical middle of the footer band below the value area.
    const float footerY = valueAreaBottom (grid) + 0.5f * (static_cast<float> (grid.getHeight()) - valueAreaBottom (grid));

    // Kind 4 is the last kind, so the next click wraps it to 0 and the one after gives 1.
    setValue (curveIndex (3), 4.0f);
    gesture (grid, { { columnX (grid, 3), footerY } });
    EXPECT_FLOAT_EQ (value (curveIndex (3)), 0.0f) << "kind 4 wraps to 0";
    gesture (grid, { { columnX (grid, 3), footerY } });
    EXPECT_FLOAT_EQ (value (curveIndex (3)), 1.0f);

    // Released over another step: nothing changes.
    gesture (grid, { { columnX (grid, 3), footerY }, { columnX (grid, 5), footerY } });
    EXPECT_FLOAT_EQ (value (curveIndex (3)), 1.0f);

    // A drag from a kind-2 step hands its kind to every step passed, also one a fast pointer jumped over.
    setValue (curveIndex (6), 2.0f);
    // The pointer jumps from column 7 to 9, and step 8 must still be filled in. The untouched
    // neighbours 5 and 10 still hold the default kind 1.
    gesture (grid, { { columnX (grid, 6), footerY }, { columnX (grid, 7), footerY }, { columnX (grid, 9), footerY } });
    for (const int step : { 6, 7, 8, 9 })
        EXPECT_FLOAT_EQ (value (curveIndex (step)), 2.0f) << step;
    EXPECT_FLOAT_EQ (value (curveIndex (10)), 1.0f) << "a step beyond the drag keeps its kind";
    EXPECT_FLOAT_EQ (value (curveIndex (5)), 1.0f);
}

TEST_F (CurveSequencer, OneGestureIsOneUndoStep)
{
    auto sequencer = makeSequencer();
    auto& grid = sequencer->getGrid();
    const float a = valueAreaBottom (grid);
    clearUndo();

    // Four columns painted in one gesture must be recorded as a single undo transaction.
    gesture (grid, { { columnX (grid, 0), 0.1f * a }, { columnX (grid, 1), 0.2f * a }, { columnX (grid, 2), 0.3f * a },
                     { columnX (grid, 3), 0.4f * a } });
    EXPECT_EQ (undoSteps(), 1);
    gesture (grid, { { columnX (grid, 8), 0.1f * a } });
    EXPECT_EQ (undoSteps(), 2);

    // Two undos remove both gestures and bring steps 0 to 3 back to their default 0.5.
    processor->getUndoManager().undo();
    processor->getUndoManager().undo();
    for (int step = 0; step < 4; ++step)
        EXPECT_NEAR (value (valueIndex (step)), 0.5f, 1.0e-6f) << step;
}

TEST_F (CurveSequencer, FastDragPaintsEveryStepPassedInsideHostGestures)
{
    auto sequencer = makeSequencer();
    auto& grid = sequencer->getGrid();
    const float a = valueAreaBottom (grid);
    GestureRecorder gestures (*processor);
    clearUndo();

    // Two events four columns apart: the columns between follow the line from one to the other.
    gesture (grid, { { columnX (grid, 1), 0.85f * a }, { columnX (grid, 5), 0.25f * a } });
    const float expected[] = { 0.15f, 0.3f, 0.45f, 0.6f, 0.75f };
    for (int step = 1; step <= 5; ++step)
        EXPECT_NEAR (value (valueIndex (step)), expected[step - 1], 1.0e-4f) << step;
    EXPECT_NEAR (value (valueIndex (6)), 0.5f, 1.0e-6f) << "beyond the drag nothing changes";
    EXPECT_EQ (undoSteps(), 1);

    for (int step = 1; step <= 5; ++step)
    {
        // GestureRecorder keys by host parameter index, which need not match the fixture's slot
        // index, so each slot is mapped first.
        const int hostIndex = host (valueIndex (step)).getParameterIndex();
        EXPECT_EQ (gestures.begins[hostIndex], 1) << "one host gesture per parameter and drag, step " << step;
        EXPECT_EQ (gestures.ends[hostIndex], 1) << step;
    }
    EXPECT_EQ (gestures.stillOpen(), 0);
    EXPECT_EQ (gestures.changesOutsideGestures, 0);

    // A footer click writes the kind's exact index through the parameter's range.
    const float footerY = a + 0.5f * (static_cast<float> (grid.getHeight()) - a);
    // Step 9 starts at default kind 1, and each click advances it by one, wrapping after 4.
    for (const int kind : { 2, 3, 4, 0 })
    {
        gesture (grid, { { columnX (grid, 9), footerY } });
        EXPECT_EQ (value (curveIndex (9)), static_cast<float> (kind));
        // The host must hold the normalised form of the exact integer kind, not an approximate
        // value.
        EXPECT_EQ (host (curveIndex (9)).getValue(), host (curveIndex (9)).convertTo0to1 (static_cast<float> (kind)));
    }

    // Reset is one undo step, with every gesture closed.
    sequencer->resetSteps();
    // One drag plus four footer clicks made 5 undo steps, and the reset adds exactly one more.
    EXPECT_EQ (undoSteps(), 6);
    EXPECT_EQ (gestures.stillOpen(), 0);
    EXPECT_EQ (gestures.changesOutsideGestures, 0);
}

TEST_F (CurveSequencer, RightClickOpensTheStepParameterUnderThePointer)
{
    auto withCurves = makeSequencer (true);
    // With curve kinds the value area takes 0.88 of the height, which leaves the footer below it.
    EXPECT_FLOAT_EQ (withCurves->getValueAreaShare(), 0.88f);
    auto& grid = withCurves->getGrid();
    // 0.94 lies in the middle of the footer band from 0.88 to 1.0.
    const float footerY = 0.94f * static_cast<float> (grid.getHeight());

    withCurves->mouseDown (mouseEventAt (grid, { columnX (grid, 4), footerY }, rightButton));
    ASSERT_EQ (delegate.last.size(), 1u);
    EXPECT_EQ (delegate.last[0].label, "SequencerStep05Curve");
    EXPECT_EQ (delegate.last[0].parameter, parameter (curveIndex (4)));

    withCurves->mouseDown (mouseEventAt (grid, { columnX (grid, 4), 10.0f }, rightButton));
    EXPECT_EQ (delegate.last[0].label, "SequencerStep05Value");

    // Without curve kinds there is no footer: the whole column is the value.
    auto valuesOnly = makeSequencer (false);
    EXPECT_FLOAT_EQ (valuesOnly->getValueAreaShare(), 1.0f);
    EXPECT_EQ (valuesOnly->getStep (0).getFooter().getHeight(), 0);
    EXPECT_EQ (valuesOnly->getStep (0).getKind(), CurveKind::hold);
    auto& valueGrid = valuesOnly->getGrid();
    // One pixel above the bottom would be footer in the curved layout, but here it still opens the
    // value parameter.
    valuesOnly->mouseDown (mouseEventAt (valueGrid, { columnX (valueGrid, 9), static_cast<float> (valueGrid.getHeight()) - 1.0f }, rightButton));
    EXPECT_EQ (delegate.last[0].label, "SequencerStep10Value");

    const int calls = delegate.calls;
    withCurves->mouseDown (mouseEventAt (grid, { columnX (grid, 4), 10.0f }, leftButton));
    EXPECT_EQ (delegate.calls, calls) << "left presses belong to the grid";
}

TEST_F (CurveSequencer, PlayheadFollowsTheEngineFeedback)
{
    auto sequencer = makeSequencer();
    auto* feedback = live (feedbackSlot);
    ASSERT_NE (feedback, nullptr);
    sequencer->setPlayheadSource (feedback);

    // Stores a playhead position and level into the live feedback pair, then refreshes so the
    // container reads them.
    auto playAt = [&] (float position, float level)
    {
        feedback[0].store (position);
        feedback[1].store (level);
        sequencer->refresh();
    };

    playAt (3.25f, 0.6f);
    // Position 3.25 is split into step 3 (the integer part) and a fraction of 0.25 within that
    // step.
    EXPECT_FLOAT_EQ (sequencer->getStep (3).getPlayheadFraction(), 0.25f);
    EXPECT_FLOAT_EQ (sequencer->getStep (3).getPlayheadLevel(), 0.6f);

    playAt (4.5f, 0.1f);
    EXPECT_LT (sequencer->getStep (3).getPlayheadFraction(), 0.0f) << "the old marker is cleared on the same tick";
    EXPECT_FLOAT_EQ (sequencer->getStep (4).getPlayheadFraction(), 0.5f);

    // Positions beyond the 16 steps, negative positions or NaN are ignored, so the previous marker
    // in step 4 stays.
    for (const float outside : { 16.0f, -0.5f, std::nanf ("") })
    {
        playAt (outside, 0.3f);
        EXPECT_FLOAT_EQ (sequencer->getStep (4).getPlayheadFraction(), 0.5f) << outside;
    }

    sequencer->setDimmed (true);
    playAt (7.5f, 0.3f);
    EXPECT_FLOAT_EQ (sequencer->getStep (4).getPlayheadFraction(), 0.5f) << "a dimmed sequencer does not move";
    EXPECT_LT (sequencer->getStep (7).getPlayheadFraction(), 0.0f);
}

TEST_F (CurveSequencer, RefreshRepaintsOnlyStepsThatChanged)
{
    auto sequencer = makeSequencer();
    sequencer->setPlayheadSource (live (feedbackSlot));
    // The playhead is placed in step 10 before counting begins, so its repaint does not show up in
    // the counted steps.
    live (feedbackSlot)[0].store (10.5f);
    sequencer->refresh();

    auto& stepRepaints = countRepaints (sequencer->getStep (6));
    auto& previousRepaints = countRepaints (sequencer->getStep (5));
    auto& otherRepaints = countRepaints (sequencer->getStep (12));

    sequencer->refresh();
    EXPECT_EQ (stepRepaints.count + previousRepaints.count + otherRepaints.count, 0) << "nothing changed";

    // Changing step 6 marks step 5 as well, because step 5's curve ends at step 6's value.
    setValue (valueIndex (6), 0.9f);
    EXPECT_EQ (stepRepaints.count, 0) << "callbacks only mark";
    sequencer->refresh();
    EXPECT_GT (stepRepaints.count, 0);
    EXPECT_GT (previousRepaints.count, 0) << "the previous step's end level follows";
    EXPECT_FLOAT_EQ (sequencer->getStep (5).getEndValue(), sequencer->getStep (6).getValue());
    EXPECT_EQ (otherRepaints.count, 0);
}

TEST_F (CurveSequencer, LengthHidesStepsAndLinksTheLastStepToTheFirst)
{
    auto sequencer = makeSequencer();
    setValue (valueIndex (0), 0.3f);
    sequencer->setLength (5);

    const auto& grid = sequencer->getGrid();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (sequencer->getStep (i).isVisible(), i < 5) << i;
    // The five visible steps stretch to fill the grid, so the last visible step ends at the grid's
    // right edge.
    EXPECT_NEAR (sequencer->getStep (4).getRight(), grid.getRight(), 1);
    // With length 5 the last visible step wraps to step 0, taking step 0's value 0.3 as its end
    // value.
    EXPECT_NEAR (sequencer->getStep (4).getEndValue(), 0.3f, 1.0e-6f);

    setValue (curveIndex (0), static_cast<float> (CurveKind::fall));
    sequencer->refresh();
    // A fall segment starts at 1, so step 0's effective start, and with it step 4's end, becomes
    // 1.0.
    EXPECT_FLOAT_EQ (sequencer->getStep (4).getEndValue(), 1.0f) << "a falling first step starts at the top";

    // A length of 0 is clamped up, so one step stays.
    sequencer->setLength (0);
    EXPECT_EQ (sequencer->getLength(), 1) << "at least one step stays";
}

TEST_F (CurveSequencer, StepsAreColouredInAlternatingBeatGroups)
{
    // Maps steps per beat to the size of a colour group. Values below 1 alternate between 1 and 2,
    // 0 gives the whole row of 16, and whole numbers give their own size.
    const std::map<float, int> groups { { 0.0f, 16 }, { 0.0625f, 1 }, { 0.125f, 2 }, { 0.25f, 1 }, { 0.5f, 2 }, { 1.0f, 1 }, { 2.0f, 2 },
                                        { 3.0f, 3 },  { 4.0f, 4 },     { 6.0f, 6 },   { 8.0f, 8 },  { 16.0f, 16 }, { 32.0f, 32 } };
    for (const auto& [stepsPerBeat, size] : groups)
        EXPECT_EQ (CurveSequencerContainer::beatGroupSize (stepsPerBeat), size) << stepsPerBeat;

    auto sequencer = makeSequencer();
    sequencer->setAccentColour (juce::Colour (0xff00b8f8));
    sequencer->setStepsPerBeat (4.0f);
    for (int i = 0; i < 16; ++i)
    {
        // With 4 steps per beat, steps 4 to 7 and 12 to 15 fall in the odd groups and take the
        // second shade.
        const bool second = (i / 4) % 2 == 1;
        EXPECT_EQ (sequencer->getStep (i).getColour().getARGB(), second ? 0xff008dbeu : 0xff00b8f8u) << i;
    }
}

TEST_F (CurveSequencer, RandomnessBandAndPlayheadShowOnlyWhileNotDimmed)
{
    // Builds a 60 by 100 step at level 0.5 with no footer. A negative playhead leaves the marker
    // unset.
    auto paintStep = [this] (float randomness, bool dimmed, float playhead)
    {
        CurveSequencerStep step (0, nullptr, nullptr);
        step.valueAreaShare = 1.0f;
        editorStandIn.place (step).setBounds (0, 0, 60, 100);
        step.setLevel (0.5f);
        step.setEndValue (0.5f);
        step.setRandomness (randomness);
        step.setDimmed (dimmed);
        if (playhead >= 0.0f)
            step.setPlayhead (playhead, 0.9f);
        return step.createComponentSnapshot (step.getLocalBounds());
    };

    // The band stands around the level in the step's centre, in a lighter shade.
    const auto plain = paintStep (0.0f, false, -1.0f);
    const auto band = paintStep (0.5f, false, -1.0f);
    // Pixel (30, 30) is in the middle column above the level, inside the band. Pixel (5, 30) is
    // near the edge, outside it.
    EXPECT_NE (plain.getPixelAt (30, 30).getARGB(), band.getPixelAt (30, 30).getARGB());
    EXPECT_EQ (plain.getPixelAt (5, 30).getARGB(), band.getPixelAt (5, 30).getARGB()) << "only the centre";

    // The playhead is drawn in the foreground colour at its place.
    const auto playing = paintStep (0.0f, false, 0.25f);
    // Playhead 0.25 on a 60-wide step lands at x = 15.
    EXPECT_EQ (playing.getPixelAt (15, 5).getARGB(), 0xffeee2dfu);

    // Dimmed: neither band nor playhead.
    const auto dimmedPlain = paintStep (0.0f, true, -1.0f);
    const auto dimmedBusy = paintStep (0.5f, true, 0.25f);
    // Every third pixel is compared, so any visible band or marker in the dimmed image would show
    // up as a difference.
    for (int y = 0; y < 100; y += 3)
        for (int x = 0; x < 60; x += 3)
            ASSERT_EQ (dimmedPlain.getPixelAt (x, y).getARGB(), dimmedBusy.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST_F (CurveSequencer, ResetPutsEveryStepAtTheResetLevelNotifyingOnlyChanges)
{
    auto sequencer = makeSequencer();
    // Length 4 hides step 12, but the reset must still reach it.
    sequencer->setLength (4);
    sequencer->getGrid().setResetLevel (0.5f);
    setValue (valueIndex (2), 0.9f);
    setValue (valueIndex (12), 0.1f);

    struct Counter final : public juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { ++changes; }
        int changes = 0;
    } counter;
    for (int step = 0; step < 16; ++step)
        tree().addParameterListener ("SequencerStep" + juce::String (step + 1).paddedLeft ('0', 2) + "Value", &counter);

    sequencer->resetSteps();
    for (int step = 0; step < 16; ++step)
        EXPECT_NEAR (value (valueIndex (step)), 0.5f, 1.0e-6f) << step;
    // Only steps 2 and 12 differed from 0.5, so exactly two listener calls are expected.
    EXPECT_EQ (counter.changes, 2) << "hidden steps included, unchanged ones not notified";

    // The listener is a local object, so it must be removed from all sixteen parameters before it
    // goes out of scope.
    for (int step = 0; step < 16; ++step)
        tree().removeParameterListener ("SequencerStep" + juce::String (step + 1).paddedLeft ('0', 2) + "Value", &counter);
}

TEST_F (CurveSequencer, GridLinesShareOneAlphaAndPlaceTheirLabels)
{
    auto sequencer = makeSequencer();
    auto& grid = sequencer->getGrid();
    const float a = valueAreaBottom (grid);

    // The default labels sit just above their lines, right-aligned.
    const auto& half = grid.getLabel (3);
    EXPECT_EQ (half.getText(), "1/2");
    EXPECT_TRUE (half.isVisible());
    EXPECT_EQ (half.getJustificationType(), juce::Justification::right);
    EXPECT_LT (half.getY(), static_cast<int> (0.5f * a));
    EXPECT_GT (half.getBottom(), static_cast<int> (0.5f * a) - 1);

    // Three lines replace the defaults. The -0.5 line lies below the value area, and label 3 has
    // no line to show any more.
    grid.setGridLines ({ { 1.0f, "top" }, { 0.5f, "mid" }, { -0.5f, "below" } });
    EXPECT_TRUE (grid.linesShareAlpha());
    EXPECT_EQ (grid.getLineAlpha (grid.getGridLines()[0]), 82);
    EXPECT_FALSE (grid.getLabel (2).isVisible()) << "a line below the value area hides its label";
    EXPECT_EQ (grid.getLabel (3).getText(), "") << "labels beyond the lines are emptied";

    grid.setDimmed (true);
    EXPECT_EQ (grid.getLineAlpha (grid.getGridLines()[0]), 0x1a);
    grid.setDimmed (false);
    // Lines given their own third value no longer share one alpha, so each line reports its own.
    grid.setGridLines ({ { 1.0f, "a", 0.4f }, { 0.5f, "b", 0.9f } });
    EXPECT_FALSE (grid.linesShareAlpha());
    EXPECT_EQ (grid.getLineAlpha (grid.getGridLines()[1]), 184);
}

TEST_F (CurveSequencer, PaintsAtAnySizeDimmedAndNot)
{
    // The same painting checks run for both layouts, with a playhead, randomness band and baseline
    // set so that every overlay is drawn.
    for (const bool withCurves : { true, false })
    {
        auto sequencer = makeSequencer (withCurves);
        sequencer->setPlayheadSource (live (feedbackSlot));
        live (feedbackSlot)[0].store (2.5f);
        sequencer->setRandomness (0.4f);
        sequencer->setBaseline (0.5f);
        paintDimmedAndNot (*sequencer);
    }

    // Fewer parameters than steps leave the rest unbound rather than failing.
    CurveSequencerContainer partial (parameter (valueIndex (0)), { parameter (valueIndex (1)) }, "Partial");
    partial.attachToState (tree());
    paintDimmedAndNot (partial);
}
} // namespace
} // namespace kestrun::test
