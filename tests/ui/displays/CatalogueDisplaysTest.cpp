/*
 * Builds each display kind of this part of the catalogue through ContainerBuilder from instrument
 * slot numbers, attaches it at the editor's smallest and largest scale, paints it and drives it
 * with a gesture for that kind. Each Case holds a builder code, the main slot, the extra slots, a
 * base size that attach multiplies by the scale, and a drive function that casts the container to
 * its concrete type and checks the parameter values the gesture leaves. The same expectations run
 * at both scales, so a gesture whose result depended on pixel size would fail at one of them. The
 * painted-pixel counts of the two scales are compared last.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/ADSRContainer.h"
#include "ui/displays/ContainerBuilder.h"
#include "ui/displays/CurveSequencerContainer.h"
#include "ui/displays/MultiOscilloscopeContainer.h"
#include "ui/displays/QuorvelViewContainer.h"
#include "ui/displays/SampleViewContainer.h"
#include "ui/displays/SimpleCurveContainer.h"
#include "ui/displays/StepSequencerContainer.h"
#include "ui/displays/ZephlinViewContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kestrun::test
{
namespace
{
/**
    Every display kind of this part of the catalogue, built by the builder
    on the instrument's parameters, drawn at the editor's smallest and
    largest scale, and driven there: the values a gesture sets do not
    depend on the scale.
*/
class CatalogueDisplays : public InstrumentDisplayTest
{
protected:
    // Resolves the main slot and each extra slot through the kernel's parameter list and passes
    // them to ContainerBuilder with the label "Display", no options and an empty last argument.
    // The builder's result is returned as it is, so it can be null and the caller asserts on it.
    std::unique_ptr<UIContainer> build (unsigned int code, int main, const std::vector<int>& extras)
    {
        std::vector<ParameterBase*> extraParameters;
        for (const int index : extras)
            extraParameters.push_back (processor->getKernel().getParameterList().getSlot (index));
        return ContainerBuilder().build (processor->getKernel().getParameterList().getSlot (main), "Display", code, extraParameters, {}, {});
    }

    // Evenly spaced slot numbers: range (194, 15, 2) gives 194, 196, ..., 222, and a count of zero
    // gives an empty list.
    static std::vector<int> range (int first, int count, int stride = 1)
    {
        std::vector<int> indices;
        for (int i = 0; i < count; ++i)
            indices.push_back (first + i * stride);
        return indices;
    }
};

TEST_F (CatalogueDisplays, EveryKindDrawsAndEditsAtTheSmallestAndLargestScale)
{
    struct Case
    {
        unsigned int code;
        int main;
        std::vector<int> extras;
        int width, height;
        /** Drives the display at its present size and checks what it set. */
        std::function<void (UIContainer&)> drive;
    };

    const Case cases[] = {
        { 17, 259, {}, 300, 160,
          [] (UIContainer& c)
          {
              auto& curves = dynamic_cast<MultiOscilloscopeContainer&> (c).getCurves();
              const bool before = curves.isPaused();
              // A click anywhere flips the pause state, so the check compares with the state read
              // just before the click, not with a fixed value.
              curves.mouseDown (mouseEventAt (curves, { 10.0f, 10.0f }, leftButton));
              EXPECT_NE (curves.isPaused(), before) << "a click pauses or resumes";
          } },
        { 18, 259, {}, 300, 160,
          [] (UIContainer& c)
          {
              auto& grains = dynamic_cast<QuorvelViewContainer&> (c).getGrains();
              // Three grains at depths 0, 1000 and 2000 with x from -1 to 1; publishing them and
              // calling update() must leave exactly three in the view's list.
              GrainRecord flying[3];
              for (int i = 0; i < 3; ++i)
              {
                  flying[i].depth = 1000.0f * static_cast<float> (i);
                  flying[i].length = 3000.0f;
                  flying[i].progress = 0.5f;
                  flying[i].colourIndex = i;
                  flying[i].x = static_cast<float> (i) - 1.0f;
              }
              grains.publishGrains (flying, 3);
              grains.update();
              EXPECT_EQ (grains.grains.size(), 3u);
          } },
        { 19, 192, range (194, 15, 2), 400, 150,
          [this] (UIContainer& c)
          {
              // Step 3 is the fourth of main slot 192 and extras 194, 196, 198, so its value lives
              // in slot 198.
              auto& step = dynamic_cast<StepSequencerContainer&> (c).getStep (3);
              setValue (198, 0.5f);
              press (step, 2.0f, 2.0f);
              release (step, 2.0f, 2.0f);
              EXPECT_EQ (value (198), 0.0f) << "a click toggles to the minimum";
              const auto h = static_cast<float> (step.getHeight());
              // The drag starts at mid-height and ends a quarter of the way down, where the value
              // is 1 - 0.25 = 0.75, so the value follows the pointer's position rather than the
              // distance dragged.
              press (step, 2.0f, 0.5f * h);
              step.mouseDrag (mouseEventAt (step, { 2.0f, 0.25f * h }, leftButton, { 2.0f, 0.5f * h }));
              release (step, 2.0f, 0.25f * h);
              EXPECT_NEAR (value (198), 0.75f, 1.0e-5f) << "a drag sets the value under the pointer";
          } },
        { 20, 192, [] { auto v = range (194, 15, 2); auto k = range (191, 16, 2); v.insert (v.end(), k.begin(), k.end()); return v; }(), 600,
          250,
          [this] (UIContainer& c)
          {
              // The extras are 194..222 followed by 191..221. A column at 4.5/16 of the width is
              // the middle of column 4 of 16, whose value slot is 192 + 2 * 4 = 200 and whose kind
              // slot is 191 + 2 * 4 = 199.
              auto& grid = dynamic_cast<CurveSequencerContainer&> (c).getGrid();
              // The height of the value area; the footer lies below it, and the second click lands
              // 2 pixels into the footer.
              const float a = grid.getValueAreaShare() * static_cast<float> (grid.getHeight());
              const float x = 4.5f * static_cast<float> (grid.getWidth()) / 16.0f;
              press (grid, x, 0.25f * a);
              release (grid, x, 0.25f * a);
              EXPECT_NEAR (value (200), 0.75f, 1.0e-5f) << "a quarter down the value area";
              // Kind 3 must advance to 4 on a footer click.
              setValue (199, 3.0f);
              press (grid, x, a + 2.0f);
              release (grid, x, a + 2.0f);
              EXPECT_EQ (value (199), 4.0f) << "a footer click advances the kind";
          } },
        { 24, 44, { 45, 46, 47, 48 }, 400, 200,
          [this] (UIContainer& c)
          {
              // Presses the top edge of the third slider's track, taken from the look and feel's
              // layout, so the expected value is the slider's maximum at either scale.
              auto& slider = *dynamic_cast<ADSRContainer&> (c).getSlider (2).slider;
              const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.toFloat();
              const juce::Point<float> top { area.getCentreX(), area.getY() };
              slider.mouseDown (mouseEventAt (slider, top, leftButton, top));
              slider.mouseUp (mouseEventAt (slider, top, leftButton, top));
              EXPECT_EQ (value (46), 1.0f) << "the sustain handle at the top";
          } },
        { 25, 227, {}, 400, 200,
          [this] (UIContainer& c)
          {
              // Writes two live display values directly and then refreshes, because this display
              // takes its shape from polled values rather than from a gesture.
              live (227)[0].store (0.5f);
              live (227)[1].store (0.0f);
              c.refresh();
              auto& z = dynamic_cast<ZephlinViewContainer&> (c);
              // A tolerance of 2 pixels absorbs the rounding of the width divided by 8 and by 4 at
              // either scale.
              EXPECT_NEAR (z.getWing (0).getWidth(), c.getWidth() / 8, 2) << "half folded";
              EXPECT_NEAR (z.getWing (2).getWidth(), c.getWidth() / 4, 2) << "open";
          } },
        { 28, 254, { 261, 255 }, 300, 200,
          [this] (UIContainer& c)
          {
              auto& view = dynamic_cast<SimpleCurveContainer&> (c).getView();
              const int w = view.getWidth();
              const int h = view.getHeight();
              setValue (254, 0.0f);
              // Down and right by a quarter of the view: the distance along the diagonal over half the diagonal.
              const juce::Point<float> from { static_cast<float> (w / 4), static_cast<float> (h / 4) };
              const juce::Point<float> to { static_cast<float> (w / 2), static_cast<float> (h / 2) };
              press (view, from.x, from.y);
              view.mouseDrag (mouseEventAt (view, to, leftButton, from));
              release (view, to.x, to.y);
              // For a 300 by 200 view this traces as from (75, 50) to (150, 100): 0.7071 * 125 /
              // 180.3 gives about 0.49. The integer division of w and h keeps both points on whole
              // pixels.
              const float expected = 0.7071f * (to.x + to.y - from.x - from.y) / (0.5f * std::sqrt (static_cast<float> (w * w + h * h)));
              EXPECT_NEAR (value (254), expected, 0.002f);
              // Keeps the drag check meaningful, since an expectation near zero would also match a
              // gesture that changed nothing.
              EXPECT_GT (expected, 0.3f);
              // The drag above left the value above 0.3, so the double click has something to
              // restore.
              view.mouseDoubleClick (mouseEventAt (view, { 5.0f, 5.0f }, leftButton));
              EXPECT_EQ (value (254), 0.0f) << "a double click restores the default";
          } },
        { 32, 259, { 186, 89, 21, 99, 105, 49, 187, 98 }, 600, 240,
          [this] (UIContainer& c)
          {
              auto& view = dynamic_cast<SampleViewContainer&> (c).getView();
              const auto h = static_cast<float> (view.getHeight());
              // A vertical drag from 10 % to 90 % of the height must take the zoom above 1.5.
              press (view, 10.0f, 0.1f * h);
              drag (view, 10.0f, 0.9f * h);
              release (view, 10.0f, 0.9f * h);
              EXPECT_GT (view.getZoom(), 1.5f) << "dragging down zooms in";

              auto& strip = *view.getWindow().strip;
              auto& first = strip.getCursor (0);
              // The cursor is pressed in its own coordinates but dragged with an event in the
              // strip's coordinates, at 40 % of the strip's width, which the test expects to read
              // back as 40 in slot 21.
              first.mouseDown (mouseEventAt (first, { 1.0f, 1.0f }, leftButton));
              first.mouseDrag (mouseEventAt (strip, { 0.4f * static_cast<float> (strip.getWidth()), 3.0f }, leftButton));
              first.mouseUp (mouseEventAt (first, { 1.0f, 1.0f }, leftButton));
              EXPECT_NEAR (value (21), 40.0f, 0.1f) << "the first cursor at 40 % of the sample";
          } },
    };

    for (const auto& c : cases)
    {
        // Painted-pixel counts for the smaller scale [0] and the larger scale [1], compared after
        // both passes.
        int painted[2] = {};
        for (int s = 0; s < 2; ++s)
        {
            SCOPED_TRACE ("code " + std::to_string (c.code) + " at scale " + std::to_string (editorScales[s]));
            // The scale is set before building, so the container is created under the same scale
            // it is then drawn at.
            editorStandIn.setScale (editorScales[s]);
            auto container = build (c.code, c.main, c.extras);
            ASSERT_NE (container, nullptr);
            // Both sides of the base size are multiplied by the scale and rounded to whole pixels.
            attach (*container, juce::roundToInt (static_cast<float> (c.width) * editorScales[s]),
                    juce::roundToInt (static_cast<float> (c.height) * editorScales[s]));
            container->refresh();

            // The first snapshot must show at least one painted pixel; the one after the gesture
            // only has to paint without failing.
            const auto image = container->createComponentSnapshot (container->getLocalBounds());
            painted[s] = paintedPixels (image);
            EXPECT_GT (painted[s], 0);
            c.drive (*container);
            container->refresh();
            (void) container->createComponentSnapshot (container->getLocalBounds());
        }
        // Both sides grow by the scale ratio, so the painted area grows roughly with its square;
        // more than twice the pixels is the looser bound checked here.
        EXPECT_GT (painted[1], 2 * painted[0]) << "code " << c.code << ": the larger scale draws a larger picture";
    }
}
} // namespace
} // namespace kestrun::test
