/*
 * Exercises three animated displays on the shared display fixture: the oscilloscope's pausable
 * clock and curve geometry, the grain view's projection, thickness and fading, and the wing view's
 * frequency labels, colours and widths. The geometry tests set bounds by hand and read sizes back.
 * The wing test places its container under a sized parent, because its label height follows the
 * parent's height. Live values reach a container through its feedback slot and show only after
 * refresh. Each test ends by painting its container both dimmed and not.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/MultiOscilloscopeContainer.h"
#include "ui/displays/QuorvelViewContainer.h"
#include "ui/displays/ZephlinViewContainer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun::test
{
namespace
{
constexpr int sequencerFeedback = 227; // a display slot of two floats
constexpr int modWheelFeedback = 259;  // a display slot of one float

// Adds nothing to the fixture; it only gives these tests their own suite name.
class AnimatedDisplays : public InstrumentDisplayTest
{
};

TEST_F (AnimatedDisplays, OscilloscopePausesAndResumesWithoutAJump)
{
    MultiCurvesComponent curves;
    curves.advance (100);
    EXPECT_FLOAT_EQ (curves.getElapsedTime(), 100.0f);

    // A right click pauses the clock, so the later advance of 50 leaves it at 100.
    curves.mouseDown (mouseEventAt (curves, {}, rightButton));
    EXPECT_TRUE (curves.isPaused());
    curves.advance (50);
    EXPECT_FLOAT_EQ (curves.getElapsedTime(), 100.0f);

    // A left click resumes, and the clock counts on from 100 rather than catching up on the 50
    // that passed while paused.
    curves.mouseDown (mouseEventAt (curves, {}, leftButton));
    curves.advance (10);
    EXPECT_FLOAT_EQ (curves.getElapsedTime(), 110.0f) << "resumes where it stopped";
}

TEST_F (AnimatedDisplays, OscilloscopeCurvesSpanTheWidthAtTheirAmplitudes)
{
    MultiCurvesComponent curves;
    curves.setBounds (0, 0, 70, 40);
    // A width of 70 with an x step of 1 gives one point per pixel column from 0 to 70 inclusive,
    // hence 71 points.
    EXPECT_FLOAT_EQ (curves.getXStep(), 1.0f);

    for (const int group : { 0, 1 })
    {
        const auto path = curves.createCurvePath (group, 2);
        int points = 0;
        juce::Point<float> last;
        for (juce::Path::Iterator it (path); it.next();)
        {
            ++points;
            last = { it.x1, it.y1 };
        }
        EXPECT_EQ (points, 1 + 71 + 1) << "start, 71 points, end point";
        // The last point lies on the vertical centre: 20 of a height of 40.
        EXPECT_EQ (last, juce::Point<float> (70.0f, 20.0f));

        // Group 1 swings the full half height, group 0 40 % of it.
        const float expected = group == 1 ? 20.0f : 8.0f;
        EXPECT_NEAR (path.getBounds().getHeight(), 2.0f * expected, 0.5f) << group;
    }

    MultiOscilloscopeContainer container (displayParameter (modWheelFeedback), "Scope");
    container.setBounds (0, 0, 200, 100);
    const float unit = container.getLeftMargin();
    EXPECT_EQ (container.getCurves().getX(), static_cast<int> (unit));
    EXPECT_EQ (container.getCurves().getWidth(), static_cast<int> (200.0f - 2.0f * unit)) << "one margin unit in from each side";
    EXPECT_TRUE (container.wantsRefresh);
    paintDimmedAndNot (container);
}

TEST_F (AnimatedDisplays, GrainsProjectFadeAndThinAtBothEndsOfTheirLife)
{
    // With a third argument of 0 the projection returns (-1, -1). With 2, the point (0, 0) lands
    // at the centre (50, 25) and (2, -2) at the bottom right (100, 50), so x over that argument
    // reaching 1 hits the right edge and y reaching -1 hits the bottom.
    EXPECT_EQ (projectGrainPoint (1.0f, 1.0f, 0.0f, 100.0f, 50.0f), juce::Point<float> (-1.0f, -1.0f));
    EXPECT_EQ (projectGrainPoint (0.0f, 0.0f, 2.0f, 100.0f, 50.0f), juce::Point<float> (50.0f, 25.0f));
    EXPECT_EQ (projectGrainPoint (2.0f, -2.0f, 2.0f, 100.0f, 50.0f), juce::Point<float> (100.0f, 50.0f));

    GrainRecord grain;
    grain.length = 2000.0f;
    grain.fade = 0.1f;
    grain.size = 1.5f;
    for (const float ends : { 0.0f, 1.0f })
    {
        grain.progress = ends;
        // Thickness vanishes at both ends of the grain's progress; at its midpoint, with argument
        // 2 and size 1.5, it is 6 × 2 × 1.5 = 18.
        EXPECT_NEAR (grain.getThickness (2.0f), 0.0f, 1.0e-5f) << ends;
    }
    grain.progress = 0.5f;
    EXPECT_FLOAT_EQ (grain.getThickness (2.0f), 6.0f * 2.0f * 1.5f);

    // Alpha falls from 1 at depth 0 to within 1e-6 of zero at depth 100000, and to exactly 0 at
    // 500000.
    grain.depth = 0.0f;
    EXPECT_FLOAT_EQ (grain.getAlpha(), 1.0f);
    grain.depth = 100000.0f;
    EXPECT_NEAR (grain.getAlpha(), 0.0f, 1.0e-6f);
    grain.depth = 500000.0f;
    EXPECT_FLOAT_EQ (grain.getAlpha(), 0.0f);

    QuorvelViewContainer container (displayParameter (modWheelFeedback), "Grains");
    container.getGrains().grains.push_back (grain);
    // The second grain keeps the first one's timing but takes colour index 9 and a negative size,
    // and both grains are painted.
    grain.colourIndex = 9;
    grain.size = -3.0f;
    container.getGrains().grains.push_back (grain);
    paintDimmedAndNot (container);
}

TEST_F (AnimatedDisplays, FrequencyLabelsShowNoteDeviationAndHertz)
{
    struct Case
    {
        float hertz;
        const char* text;
    };
    // 440 Hz is A4 with no deviation. Zero, negative and, below, infinite frequencies all give
    // C-126 with deviation 0.00, while the hertz line still prints the value given.
    const Case cases[] = {
        { 440.0f, "A4\n0.00\n440.0Hz" },
        { 0.0f, "C-126\n0.00\n0.0Hz" },
        { -5.0f, "C-126\n0.00\n-5.0Hz" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ZephlinViewContainer::describeFrequency (c.hertz), c.text) << c.hertz;

    EXPECT_TRUE (ZephlinViewContainer::describeFrequency (587.33f).startsWith ("D5\n"));
    // 446.4 Hz is 12·log2(446.4 / 440) ≈ 0.25 semitones above A4, and the deviation is shown with
    // a plus sign.
    EXPECT_TRUE (ZephlinViewContainer::describeFrequency (446.4f).contains ("\n+0.25\n"));
    EXPECT_TRUE (ZephlinViewContainer::describeFrequency (std::numeric_limits<float>::infinity()).startsWith ("C-126\n"));
}

TEST_F (AnimatedDisplays, WingsFoldAndDarkenWithTheirValues)
{
    // Wing 0 at value 0 is the opaque colour 0xff00b8f8 and wing 2 is pure white; wing 3 at value
    // 1 has a red of about 0.685.
    EXPECT_EQ (ZephlinWing::getWingColour (0, 0.0f).getARGB(), 0xff00b8f8u);
    EXPECT_EQ (ZephlinWing::getWingColour (2, 0.0f).getARGB(), 0xffffffffu);
    EXPECT_NEAR (ZephlinWing::getWingColour (3, 1.0f).getFloatRed(), 0.685f, 0.01f);

    // The product's own slot of two floats drives the wings; the frequencies are not read from it.
    ZephlinViewContainer container (displayParameter (sequencerFeedback), "Wings");
    juce::Component parent;
    // The label height follows the parent, 0.18 of 500 giving 90, so the parent is sized before
    // the container is attached.
    editorStandIn.place (parent).setBounds (0, 0, 400, 500);
    parent.addAndMakeVisible (container);
    attach (container, 400, 200);
    EXPECT_EQ (container.getLeftLabel().getHeight(), 90) << "0.18 of the parent's height";

    // With the first float at 0 and the second at 1, wings 0 and 1 stay near a quarter of the 400
    // width while wings 2 and 3 fold to at most 1. The left label stays empty because no frequency
    // is read from the slot.
    live (sequencerFeedback)[0].store (0.0f);
    live (sequencerFeedback)[1].store (1.0f);
    container.refresh();
    EXPECT_EQ (container.getWing (0).getWidth(), 99) << "value 0: a quarter of the width";
    EXPECT_EQ (container.getWing (1).getWidth(), 100);
    EXPECT_LE (container.getWing (2).getWidth(), 1) << "value 1 folds to the centre";
    EXPECT_LE (container.getWing (3).getWidth(), 1);
    EXPECT_EQ (container.getLeftLabel().getText(), "");

    // A slot of one float drives nothing.
    ZephlinViewContainer small (displayParameter (modWheelFeedback), "Small");
    attach (small, 300, 100);
    // Storing 0.7 in the single float leaves wing 0 at 74, near a quarter of 300, just as a value
    // of 0 would.
    live (modWheelFeedback)->store (0.7f);
    small.refresh();
    EXPECT_EQ (small.getWing (0).getWidth(), 74);

    paintDimmedAndNot (container);
    // Detaches the container before it and the parent go out of scope.
    parent.removeChildComponent (&container);
}
} // namespace
} // namespace kestrun::test
