/*
 * Tests the compressor displays against a live instrument: the multiband container built from one
 * display parameter and six thresholds, the double compressor with two thresholds, and the single
 * compressor that draws the engine's curve. Each test attaches a container and sets thresholds
 * with setValue or writes display floats through live(). It then either refreshes and counts
 * repaints, or sends presses and drags and reads the parameters back. Pixel positions come from
 * yFor, which maps -60..0 dB onto the view's height, and drag tolerances allow one pixel's worth
 * of dB. The gestures are checked for clamping at both ends, for keeping the upper threshold at or
 * above the lower, and for forming one undo step.
 */
#include "InstrumentDisplayFixture.h"

#include "ui/displays/CompressorViewContainer.h"
#include "ui/displays/MultibandCompressorContainer.h"

namespace kestrun::test
{
namespace
{
// Thresholds, -60..0 dB; the instrument's display lists each band as (below, above).
constexpr int lowAbove = 78, lowBelow = 79, midAbove = 81, midBelow = 82, highAbove = 84, highBelow = 85;
constexpr int compressorView = ParameterIndex::CompressorView; // six display floats

class CompressorDisplays : public InstrumentDisplayTest
{
protected:
    // Builds the multiband container with each band's thresholds in (below, above) order and
    // attaches it, by default at 301 by 320, a width that does not divide by three.
    std::unique_ptr<MultibandCompressorContainer> makeMultiband (int width = 301, int height = 320)
    {
        auto display = std::make_unique<MultibandCompressorContainer> (
            displayParameter (compressorView),
            std::vector<Parameter*> { parameter (lowBelow), parameter (lowAbove), parameter (midBelow), parameter (midAbove), parameter (highBelow),
                                      parameter (highAbove) },
            "COMPRESSOR");
        attach (*display, width, height);
        return display;
    }

    /** The y of a level in a view of height h (0 dB at the top, -60 dB at the bottom). */
    static float yFor (float decibels, float h) { return std::round ((1.0f - (decibels + 60.0f) / 60.0f) * h); }
};

TEST_F (CompressorDisplays, MultibandBuildsThreeBandsAcrossTheWidth)
{
    auto display = makeMultiband();
    // ASSERT rather than EXPECT, because the loop below indexes three bands.
    ASSERT_EQ (display->bands.size(), 3u);
    const char* names[] = { "LOW", "MID", "HIGH" };
    const int lowers[] = { lowBelow, midBelow, highBelow };
    for (size_t i = 0; i < 3; ++i)
    {
        auto& band = *display->bands[i];
        EXPECT_EQ (band.getTitle(), names[i]);
        // A band's x is i * 301 / 3 truncated, giving 0, 100 and 200. Each band is 100 wide, so
        // the last pixel of the 301 belongs to no band.
        EXPECT_EQ (band.getX(), static_cast<int> (static_cast<float> (i) * 301.0f / 3.0f));
        EXPECT_EQ (band.getWidth(), 100);
        // Each band's lower threshold is its below slot and its upper threshold is the slot just
        // before it: 79 and 78 for the low band.
        EXPECT_EQ (band.view->lowerThreshold, &host (lowers[i]));
        EXPECT_EQ (band.view->upperThreshold, &host (lowers[i] - 1));
    }

    // Too few extras for a band leave it out rather than read past the list.
    MultibandCompressorContainer partial (displayParameter (compressorView), { parameter (lowBelow), parameter (lowAbove), parameter (midBelow) }, "C");
    // Three extras fill the low band and half of the mid band, so only one band is built.
    EXPECT_EQ (partial.bands.size(), 1u);
}

TEST_F (CompressorDisplays, ThresholdDragsMoveOneOrBothThresholds)
{
    struct Case
    {
        const char* name;
        float upper, lower;      // before
        float pressAt, moveBy;   // dB
        float upperAfter, lowerAfter;
    };
    // A press within 3 dB of one threshold picks that threshold alone; when both are that close
    // the upper wins, as with the -31 dB press between -30 and -32. In the clamped cases each
    // threshold stops at its own end: +30 dB from -25/-35 gives 0/-5, so the gap narrows.
    const Case cases[] = {
        { "between: both move", -25.0f, -35.0f, -30.0f, 6.0f, -19.0f, -29.0f },
        { "above the upper: it alone, pushing the lower down", -25.0f, -35.0f, -10.0f, -20.0f, -45.0f, -45.0f },
        { "near the lower: it alone, pushing the upper up", -25.0f, -35.0f, -36.0f, 15.0f, -20.0f, -20.0f },
        { "close thresholds: the upper only", -30.0f, -32.0f, -31.0f, 5.0f, -25.0f, -32.0f },
        { "both, each clamped at 0 dB", -25.0f, -35.0f, -30.0f, 30.0f, 0.0f, -5.0f },
        { "both, each clamped at -60 dB", -25.0f, -35.0f, -30.0f, -40.0f, -60.0f, -60.0f },
    };
    for (const auto& c : cases)
    {
        auto display = makeMultiband();
        auto& view = *display->bands[0]->view;
        const auto h = static_cast<float> (view.getHeight());
        setValue (lowAbove, c.upper);
        setValue (lowBelow, c.lower);

        // With h = 300, -30 dB maps to (1 - 30/60) * 300 = 150, and a move of +6 dB is round (6 /
        // 60 * 300) = 30 pixels up.
        const float y0 = yFor (c.pressAt, h);
        press (view, 20.0f, y0);
        drag (view, 20.0f, y0 - std::round (c.moveBy / 60.0f * h));
        // The release is at the top, yet the expectations match the drag target, so the release
        // position does not set the thresholds.
        release (view, 20.0f, 0.0f);
        // One pixel's worth of dB plus a margin for the rounding in yFor: 60 / 300 + 0.1 = 0.3 dB
        // for a 300-pixel view.
        const float tolerance = 60.0f / h + 0.1f;
        EXPECT_NEAR (value (lowAbove), c.upperAfter, tolerance) << c.name;
        EXPECT_NEAR (value (lowBelow), c.lowerAfter, tolerance) << c.name;
        // Whichever threshold is dragged, the upper must end at or above the lower.
        EXPECT_GE (value (lowAbove), value (lowBelow)) << c.name;
        // The release must clear every grab, so the next press starts without a grab left from
        // this one.
        EXPECT_TRUE (view.thresholdDrag.grabs.empty());
    }
}

TEST_F (CompressorDisplays, PressesBeyondThePanelMapToItsEnds)
{
    // Proportions outside 0..1 clamp to the panel's ends: above 1 gives 0 dB and below 0 gives -60
    // dB.
    EXPECT_EQ (ThresholdDrag::decibelsForProportion (1.2f), 0.0f);
    EXPECT_EQ (ThresholdDrag::decibelsForProportion (-0.3f), -60.0f);
    // A press at 0 dB is nearest the upper threshold, and one at -60 dB is nearest the lower.
    EXPECT_EQ (ThresholdDrag::pick (0.0f, -25.0f, -35.0f), ThresholdDrag::Pick::upper);
    EXPECT_EQ (ThresholdDrag::pick (-60.0f, -25.0f, -35.0f), ThresholdDrag::Pick::lower);
    EXPECT_EQ (ThresholdDrag::pick (-22.5f, -25.0f, -35.0f), ThresholdDrag::Pick::upper) << "within 3 dB";
    // -28 dB is exactly 3 dB from the upper threshold, which is not close enough to pick it alone,
    // so both thresholds move.
    EXPECT_EQ (ThresholdDrag::pick (-28.0f, -25.0f, -35.0f), ThresholdDrag::Pick::both);
}

TEST_F (CompressorDisplays, RightButtonNeverDragsAndAGestureIsOneUndoStep)
{
    auto display = makeMultiband();
    auto& band = *display->bands[0];
    auto& view = *band.view;
    const auto h = static_cast<float> (view.getHeight());
    setValue (lowAbove, -25.0f);
    setValue (lowBelow, -35.0f);
    // Clears the history so that the setValue calls above do not count in undoSteps.
    clearUndo();

    // A right-button press and a drag to the top must leave the upper threshold at -25 dB.
    press (view, 10.0f, yFor (-30.0f, h), rightButton);
    drag (view, 10.0f, 0.0f, rightButton);
    EXPECT_NEAR (value (lowAbove), -25.0f, 0.1f);
    // A right click on the band, not on its view, hands the delegate both thresholds, lower first.
    band.mouseDown (mouseEventAt (band, { 10.0f, 10.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "COMPRESSOR LOW BELOW THRESHOLD");
    EXPECT_EQ (delegate.last[0].parameter, parameter (lowBelow));
    EXPECT_EQ (delegate.last[1].label, "COMPRESSOR LOW ABOVE THRESHOLD");

    // Three steps inside one press must form a single undo step, and that undo restores both
    // thresholds.
    press (view, 10.0f, yFor (-30.0f, h));
    drag (view, 10.0f, yFor (-28.0f, h));
    drag (view, 10.0f, yFor (-20.0f, h));
    release (view, 10.0f, 0.0f);
    EXPECT_EQ (undoSteps(), 1);
    processor->getUndoManager().undo();
    EXPECT_NEAR (value (lowAbove), -25.0f, 0.1f);
    EXPECT_NEAR (value (lowBelow), -35.0f, 0.1f);
}

TEST_F (CompressorDisplays, BandsRepaintOnlyWhenTheirLevelsOrThresholdsChange)
{
    auto display = makeMultiband();
    auto& low = *display->bands[0]->view;
    auto& mid = *display->bands[1]->view;
    auto& lowRepaints = countRepaints (low);
    auto& midRepaints = countRepaints (mid);
    // The output level starts at 0 dB, and the first refresh below reads the published value.
    EXPECT_EQ (low.outputLevel, 0.0f) << "before the first refresh the meter reads 0 dB";

    // Display floats 0 and 1 are read as the low band's input and output levels; float 3 reaches
    // the mid band.
    auto* levels = live (compressorView);
    levels[0].store (-12.0f);
    levels[1].store (-18.0f);
    display->refresh();
    EXPECT_EQ (low.inputLevel, -12.0f);
    EXPECT_EQ (low.outputLevel, -18.0f);
    // Only the band whose levels changed repaints.
    EXPECT_EQ (lowRepaints.count, 1);
    EXPECT_EQ (midRepaints.count, 0);
    display->refresh();
    EXPECT_EQ (lowRepaints.count, 1);
    // Less than a pixel on the 60 dB scale: the meter looks the same.
    levels[1].store (-18.0f + 0.01f * 60.0f / static_cast<float> (low.getHeight()));
    display->refresh();
    EXPECT_EQ (lowRepaints.count, 1);
    EXPECT_EQ (low.outputLevel, -18.0f) << "the level shown stays the one drawn";

    // A NaN never compares equal to itself, yet the second refresh with the same NaN must not
    // repaint again.
    levels[3].store (std::nanf (""));
    display->refresh();
    display->refresh();
    EXPECT_EQ (midRepaints.count, 1) << "a NaN is drawn once, and nothing again while it stays";

    // A threshold change is picked up only by the next refresh, not by setValue.
    setValue (lowAbove, -20.0f);
    EXPECT_EQ (lowRepaints.count, 1) << "never from the parameter callback";
    display->refresh();
    EXPECT_EQ (lowRepaints.count, 2);
}

TEST_F (CompressorDisplays, RegionShadesComeFromEachBandsAccent)
{
    // Default region shades before any accent is applied.
    auto display = makeMultiband();
    auto& view = *display->bands[0]->view;
    EXPECT_EQ (view.upperRegionColour, juce::Colour (0xff0083b1));
    EXPECT_EQ (view.lowerRegionColour, juce::Colour (0xff48ccfa));
    EXPECT_EQ (view.mutedMeterColour, juce::Colour (0xffaaa19f));

    // setAccentColour leaves the container's own accentColour and the band shades as they were.
    // configureBandViews then derives new shades and turns the region lines off.
    display->setAccentColour (juce::Colour (0xff54bd61));
    EXPECT_EQ (display->accentColour, juce::Colour (0xff00b8f8)) << "the container only forwards";
    EXPECT_EQ (view.upperRegionColour, juce::Colour (0xff0083b1)) << "shades wait for configureBandViews";
    display->configureBandViews();
    EXPECT_EQ (view.upperRegionColour, juce::Colour (0xff3c8745));
    EXPECT_EQ (view.lowerRegionColour, juce::Colour (0xff84cf8e));
    EXPECT_FALSE (display->bands[0]->displayFlags.showRegionLines);
}

//==============================================================================
TEST_F (CompressorDisplays, DoubleCompressorMovesBothThresholdsTogether)
{
    // Takes the display parameter, the upper threshold, the lower threshold and a title.
    DoubleCompressorViewContainer display (displayParameter (compressorView), parameter (lowAbove), parameter (lowBelow), "DYNAMICS");
    attach (display);
    auto& window = *display.window;
    const auto h = static_cast<float> (window.getHeight());
    setValue (lowAbove, -20.0f);
    setValue (lowBelow, -40.0f);
    clearUndo();

    // A press at -50 dB, below both thresholds, followed by a drag up of 10 dB moves both by 10
    // dB: -20/-40 become -10/-30.
    press (window, 30.0f, yFor (-50.0f, h));
    drag (window, 30.0f, yFor (-40.0f, h));
    const float tolerance = 60.0f / h + 0.1f;
    EXPECT_NEAR (value (lowAbove), -10.0f, tolerance);
    EXPECT_NEAR (value (lowBelow), -30.0f, tolerance);
    // The total move is now 30 dB: the upper stops at 0 while the lower continues to -10,
    // narrowing the gap from 20 dB to 10.
    drag (window, 30.0f, yFor (-20.0f, h));
    EXPECT_NEAR (value (lowAbove), 0.0f, 0.1f) << "the upper stops at 0 dB";
    EXPECT_NEAR (value (lowBelow), -10.0f, tolerance) << "the lower keeps moving";
    release (window, 30.0f, 0.0f);
    EXPECT_EQ (undoSteps(), 1);

    // Here the delegate gets the above threshold first and the below one second, the reverse of a
    // multiband band.
    display.mouseDown (mouseEventAt (display, { 5.0f, 5.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "COMPRESSOR LOW ABOVE THRESHOLD");
    EXPECT_EQ (delegate.last[1].label, "COMPRESSOR LOW BELOW THRESHOLD");
}

TEST_F (CompressorDisplays, DoubleCompressorPollsItsThresholdsAndLevel)
{
    DoubleCompressorViewContainer display (displayParameter (compressorView), parameter (lowAbove), parameter (lowBelow), "DYNAMICS");
    attach (display);
    // The first refresh may repaint to show its initial state, so later counts are taken relative
    // to afterFirst.
    auto& repaints = countRepaints (*display.window);
    display.refresh();
    const int afterFirst = repaints.count;
    display.refresh();
    EXPECT_EQ (repaints.count, afterFirst) << "nothing changed";

    // The threshold change is found by polling on refresh; there is no callback.
    setValue (lowBelow, -50.0f);
    display.refresh();
    EXPECT_EQ (repaints.count, afterFirst + 1);
    live (compressorView)[0].store (-6.0f);
    display.refresh();
    EXPECT_EQ (repaints.count, afterFirst + 2);
    EXPECT_EQ (display.window->cachedLevel, -6.0f);
}

TEST_F (CompressorDisplays, DoubleCompressorKneesMeetWhenTheThresholdsAreEqual)
{
    DoubleCompressorViewContainer display (displayParameter (compressorView), parameter (lowAbove), parameter (lowBelow), "DYNAMICS");
    attach (display, 400, 400);
    setValue (lowAbove, -30.0f);
    setValue (lowBelow, -30.0f);
    display.refresh();
    auto& window = *display.window;
    const auto w = static_cast<float> (window.getWidth()), h = static_cast<float> (window.getHeight());

    std::vector<juce::Point<float>> ends;
    // Collects the end point of every path element: the second point of a quadratic, and the first
    // point of any other element.
    const auto curve = window.createCurve();
    juce::Path::Iterator it (curve);
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::quadraticTo)
            ends.emplace_back (it.x2, it.y2);
        else
            ends.emplace_back (it.x1, it.y1);
    }
    // Equal thresholds at -30 dB, the middle of the -60..0 range, put the knee at the view's
    // centre.
    ASSERT_EQ (ends.size(), 6u);
    EXPECT_NEAR (ends[2].x, w / 2.0f, 0.5f);
    EXPECT_NEAR (ends[2].y, h / 2.0f, 0.5f);
    EXPECT_EQ (ends[2], ends[3]) << "the 1:1 segment has no length";
    // At -60 dB input the curve is 30 dB below the threshold with slope 2, so the output is -90
    // dB, 1.5 heights down and below the view.
    EXPECT_NEAR (ends[0].y, h - h * 0.5f * (1.0f - 2.0f), 0.5f) << "steeper below: output falls twice as fast";
}

//==============================================================================
TEST_F (CompressorDisplays, SingleCompressorDrawsTheEnginesCurveAndDragsAlongAndAcross)
{
    CompressorViewContainer display (displayParameter (compressorView), parameter (lowAbove), parameter (lowBelow), "COMP");
    attach (display, 400, 400);
    auto& window = *display.window;
    auto* values = live (compressorView);
    // Five display floats; the test reads the first back as the threshold and checks that the gain
    // offset is 0.
    const float published[] = { -20.0f, 0.25f, 0.0f, 100.0f, 0.0f };
    for (size_t i = 0; i < 5; ++i)
        values[i].store (published[i]);
    display.refresh();
    EXPECT_EQ (window.cached[CompressorWindow::threshold], -20.0f);
    EXPECT_EQ (window.cached[CompressorWindow::gainOffset], 0.0f);

    // A knee of 0 dB is a corner at the threshold; above it the slope is a quarter.
    const auto w = static_cast<float> (window.getWidth()), h = static_cast<float> (window.getHeight());
    // -20 dB is 40 dB above -60, so the corner sits at two thirds of the width.
    const float t = 40.0f / 60.0f;
    std::vector<juce::Point<float>> ends;
    const auto curve = window.createCurve();
    juce::Path::Iterator it (curve);
    while (it.next())
        ends.emplace_back (it.elementType == juce::Path::Iterator::quadraticTo ? juce::Point<float> (it.x2, it.y2) : juce::Point<float> (it.x1, it.y1));
    ASSERT_EQ (ends.size(), 4u);
    EXPECT_NEAR (ends[1].x, w * t, 1.0e-3f);
    EXPECT_EQ (ends[1], ends[2]);
    // At 0 dB input the output is -20 + 20 * 0.25 = -15 dB, a quarter of the height down, which is
    // h * (1/3) * 0.75.
    EXPECT_NEAR (ends[3].y, h * (1.0f - t) * 0.75f, 1.0e-3f);

    // Up-right moves the first parameter along the diagonal, down-right the second across it, twice as fast.
    setValue (lowAbove, -30.0f);
    setValue (lowBelow, -30.0f);
    // The window's diagonal in pixels; it spans 60 dB for the along-diagonal drag.
    const auto diagonal = static_cast<float> (std::sqrt (static_cast<double> (window.getWidth() * window.getWidth() + window.getHeight() * window.getHeight())));
    press (window, 100.0f, 100.0f);
    drag (window, 110.0f, 90.0f);
    // The move (10, -10) from the press point projects 20 * 0.7071 pixels onto the up-right
    // diagonal.
    EXPECT_NEAR (value (lowAbove), -30.0f + 20.0f * 0.7071f / diagonal * 60.0f, 0.1f);
    EXPECT_NEAR (value (lowBelow), -30.0f, 0.1f);
    // Drags are measured from the press point, so the drag to (110, 110) has no up-right part and
    // the first parameter returns to -30. The down-right part is scaled by half the diagonal.
    drag (window, 110.0f, 110.0f);
    EXPECT_NEAR (value (lowAbove), -30.0f, 0.1f);
    EXPECT_NEAR (value (lowBelow), -30.0f + 20.0f * 0.7071f / (0.5f * diagonal) * 60.0f, 0.1f);
}
} // namespace
} // namespace kestrun::test
