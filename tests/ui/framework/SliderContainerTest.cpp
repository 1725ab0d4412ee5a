/*
 * Tests the slider and knob containers against a ControlTestProcessor. The mouse events are
 * synthesised and fed straight to the slider's listener methods. Host writes, drags and undo are
 * checked through the processor's parameter tree. Live modulation values are poked into the
 * kernel's atomics and then pulled in by calling refresh by hand. Several tests detect whether a
 * redraw happened by planting a marker rectangle in the look-and-feel's cached path and checking
 * whether refresh cleared it. Layout and painting are checked at several sizes, including
 * degenerate ones.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/SliderContainer.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

class SliderContainers : public ProductMetricsTest
{
protected:
    // Reference to the first float of the slot's live values. Assigning to it stands in for the
    // audio side writing a modulation value.
    std::atomic<float>& live (int slot) { return processor.getKernel().getLiveValues (slot)[0]; }

    /** Drags a slider from one point to another (slider coordinates) in one gesture. */
    void drag (juce::Slider& slider, juce::Point<float> from, juce::Point<float> to)
    {
        // The events are dispatched through the MouseListener base so that the slider's own
        // handlers run without a real mouse. Each event carries from as its mouse-down position,
        // so the slider sees one continuous gesture.
        auto& listener = static_cast<juce::MouseListener&> (slider);
        listener.mouseDown (mouseEventAt (slider, from, leftButton, from));
        listener.mouseDrag (mouseEventAt (slider, to, leftButton, from));
        listener.mouseUp (mouseEventAt (slider, to, {}, from));
        // The tree records its undo steps on a timer; let it catch up as it would between gestures.
        processor.getParameterTree().copyState();
    }

    // Each test gets a fresh processor, so undo counts and live values start clean.
    ControlTestProcessor processor;
};

TEST_F (SliderContainers, FollowTheParameterBothWays)
{
    // The empty option list gives a plain numeric slider.
    SliderContainer container (processor.slot (Slot::Volume), "Volume", {});
    container.setBounds (0, 0, 60, 240);
    container.attachToState (processor.getParameterTree());

    EXPECT_DOUBLE_EQ (container.slider->getMinimum(), -60.0);
    EXPECT_DOUBLE_EQ (container.slider->getMaximum(), 6.0);
    // A host write must reach the slider without any UI action.
    processor.setFromHost (Slot::Volume, -12.0f);
    EXPECT_NEAR (container.slider->getValue(), -12.0, 1e-3);

    // Each drag is one undo step.
    const auto bounds = container.slider->getLocalBounds().toFloat();
    const int before = processor.undoSteps();
    // From the centre to two pixels below the top, which should land above 0 on the -60..6 range.
    drag (*container.slider, { bounds.getCentreX(), bounds.getCentreY() }, { bounds.getCentreX(), bounds.getY() + 2.0f });
    EXPECT_GT (processor.userValue (Slot::Volume), 0.0f);
    // Starts near the top (y = 20) and ends near the bottom, which should pull the value below
    // -50.
    drag (*container.slider, { bounds.getCentreX(), 20.0f }, { bounds.getCentreX(), bounds.getBottom() - 2.0f });
    EXPECT_LT (processor.userValue (Slot::Volume), -50.0f);
    EXPECT_EQ (processor.undoSteps(), before + 2);

    // Undo takes back only the second drag, so the value returns to the one above 0 left by the
    // first drag.
    processor.getUndoManager().undo();
    EXPECT_GT (processor.userValue (Slot::Volume), 0.0f);
}

TEST_F (SliderContainers, KnobTurnsOverTwoHundredFiftyPixels)
{
    KnobContainer knob (processor.slot (Slot::Amount), "Amount", {});
    knob.setBounds (0, 0, 80, 100);
    knob.attachToState (processor.getParameterTree());
    processor.setFromHost (Slot::Amount, 0.0f);

    // From y = 60 to y = -65 is 125 px, half of 250, so a knob starting at 0 should land at 50.
    drag (*knob.slider, { 40.0f, 60.0f }, { 40.0f, -65.0f }); // up by half the drag extent
    EXPECT_NEAR (processor.userValue (Slot::Amount), 50.0f, 0.5f);
    // A 30 px move to the left is 30 / 250 of the range. Starting from 50, with left turning down,
    // that gives 50 - 12 = 38.
    drag (*knob.slider, { 40.0f, 60.0f }, { 10.0f, 60.0f }); // left turns down
    EXPECT_NEAR (processor.userValue (Slot::Amount), 38.0f, 0.5f);
}

TEST_F (SliderContainers, RightPressLeavesTheValueAndAsksForTheEditor)
{
    SliderContainer container (processor.slot (Slot::Volume), "Volume", {});
    container.setBounds (0, 0, 60, 240);
    container.attachToState (processor.getParameterTree());
    processor.setFromHost (Slot::Volume, -30.0f);

    auto& slider = static_cast<juce::MouseListener&> (*container.slider);
    // A right press on the slider itself must not change the value, so it stays at the -30 set by
    // the host.
    slider.mouseDown (mouseEventAt (*container.slider, { 10.0f, 5.0f }, rightButton));
    slider.mouseUp (mouseEventAt (*container.slider, { 10.0f, 5.0f }, {}));
    EXPECT_NEAR (processor.userValue (Slot::Volume), -30.0f, 1e-3f);

    RecordingDelegate delegate;
    container.delegate = &delegate;
    // The right press reaches the container, which reports one entry to the delegate. Its label is
    // the title in capitals.
    container.mouseDown (mouseEventAt (*container.slider, { 10.0f, 5.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 1u);
    EXPECT_EQ (delegate.last[0].label, "VOLUME");
}

TEST_F (SliderContainers, ShowLiveModulationOnlyWhenItMovesAVisibleStep)
{
    SliderContainer withSlot (processor.slot (Slot::Volume), "Volume", {});
    SliderContainer withoutSlot (processor.slot (Slot::Amount), "Amount", {});
    // Calling refresh before attachToState must be harmless.
    withSlot.refresh(); // before binding: nothing happens
    withSlot.attachToState (processor.getParameterTree());
    withoutSlot.attachToState (processor.getParameterTree());
    // Only a slot with live values asks for periodic refresh. The Amount container does not.
    EXPECT_TRUE (withSlot.wantsRefresh);
    EXPECT_FALSE (withoutSlot.wantsRefresh);
    withSlot.setBounds (0, 0, 60, 200);
    // travel is the slider's height in pixels, used to turn fractions into pixel positions.
    const float travel = static_cast<float> (withSlot.slider->getHeight());

    // A value whose mark ends a little past a pixel's centre.
    const float resting = (std::round (0.4f * travel) + 0.1f) / travel;
    // Adding a rectangle to valuePath marks the cached drawing. If refresh empties the path again,
    // the container chose to redraw.
    auto& look = withSlot.lookAndFeel;
    live (Slot::Volume) = resting;
    withSlot.refresh();
    EXPECT_FLOAT_EQ (look.liveValue, resting);

    // An unchanged value, or one whose mark moves by less than a pixel, leaves the cached drawing alone (no repaint).
    look.valuePath.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    withSlot.refresh();
    // For a travel of 150 px, resting puts the mark at pixel 60.1. Adding 0.3 px moves it to 60.4,
    // which still rounds to pixel 60, so no redraw is expected and liveValue keeps its old value.
    live (Slot::Volume) = resting + 0.3f / travel;
    withSlot.refresh();
    EXPECT_FALSE (look.valuePath.isEmpty());
    EXPECT_FLOAT_EQ (look.liveValue, resting);

    // 0.5 is many pixels away from 0.4, so this change must clear the cached path and be stored.
    live (Slot::Volume) = 0.5f;
    withSlot.refresh();
    EXPECT_TRUE (look.valuePath.isEmpty());
    EXPECT_FLOAT_EQ (look.liveValue, 0.5f);

    // A NaN is drawn once; while it stays, nothing redraws.
    live (Slot::Volume) = std::numeric_limits<float>::quiet_NaN();
    withSlot.refresh();
    EXPECT_TRUE (std::isnan (look.liveValue));
    // The marker is planted again after the NaN was taken in. A second NaN must leave the marker
    // in place.
    look.valuePath.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    withSlot.refresh();
    EXPECT_FALSE (look.valuePath.isEmpty());
}

TEST_F (SliderContainers, KnobsIgnoreMarginsLinearSlidersHonourThem)
{
    SliderContainer linear (processor.slot (Slot::Volume), "Volume", {});
    KnobContainer knob (processor.slot (Slot::Volume), "Volume", {});
    // Both containers are placed at 80 x 200 so their slider bounds can be compared directly.
    for (UIContainer* c : { static_cast<UIContainer*> (&linear), static_cast<UIContainer*> (&knob) })
        editorStandIn.place (*c).setBounds (0, 0, 80, 200);

    // t is the title height and m the margin thickness. The expected linear bounds are inset by m
    // on each side horizontally and start below the title plus two margins.
    const float t = linear.titleHeight;
    const float m = getMarginThickness (linear);
    const auto expectedWidth = static_cast<int> (80.0f - 2.0f * m);
    EXPECT_EQ (linear.slider->getBounds(),
               juce::Rectangle<int> ((80 - expectedWidth) / 2, static_cast<int> (t + 2.0f * m), expectedWidth,
                                     static_cast<int> (std::trunc (200.0f - 4.0f * m) - t)));
    // A knob ignores margins: it spans the full width and all the height below the title.
    EXPECT_EQ (knob.slider->getBounds(), juce::Rectangle<int> (0, static_cast<int> (t), 80, static_cast<int> (200.0f - t)));

    // With margins off, the linear slider must take exactly the knob's bounds.
    linear.setMargins (false, false, false, false);
    EXPECT_EQ (linear.slider->getBounds(), knob.slider->getBounds());
}

TEST_F (SliderContainers, IndicatorBlinksAndFades)
{
    KnobContainer knob (processor.slot (Slot::Amount), "Amount", {});
    // The Blink slot drives the indicator dot separately from the knob's own parameter.
    knob.indicatorParameter = dynamic_cast<ParameterUI*> (processor.slot (Slot::Blink));
    knob.attachToState (processor.getParameterTree());
    EXPECT_TRUE (knob.wantsRefresh); // the knob's own parameter has no live value, the dot still blinks

    // A live value of 1 is an event. Refresh copies it into indicatorLevel and writes 0 back to
    // the slot, so the same event is not taken twice.
    live (Slot::Blink) = 1.0f;
    knob.refresh();
    EXPECT_FLOAT_EQ (knob.indicatorLevel, 1.0f);
    EXPECT_FLOAT_EQ (live (Slot::Blink).load(), 0.0f); // the event is consumed

    // After the event, each refresh steps down one entry of this curve, reaching 0 after seven
    // refreshes.
    const float fading[] = { 0.96f, 0.89f, 0.78f, 0.61f, 0.39f, 0.16f, 0.0f };
    for (const float expected : fading)
    {
        knob.refresh();
        EXPECT_NEAR (knob.indicatorLevel, expected, 0.005f);
    }
    // Once at 0, further refreshes stay at 0.
    knob.refresh();
    EXPECT_FLOAT_EQ (knob.indicatorLevel, 0.0f);

    // A new event sets the level directly, here to 0.5, without any ramp.
    live (Slot::Blink) = 0.5f;
    knob.refresh();
    EXPECT_FLOAT_EQ (knob.indicatorLevel, 0.5f);
}

TEST_F (SliderContainers, ValueTextsAndIconsComeFromTheirSources)
{
    // Six options make the value an index into the list, so host value 2 shows the third option,
    // "C".
    SliderContainer withOptions (processor.slot (Slot::Shape), "Shape", { "A", "B", "C", "D", "E", "F" });
    withOptions.attachToState (processor.getParameterTree());
    processor.setFromHost (Slot::Shape, 2.0f);
    EXPECT_EQ (withOptions.lookAndFeel.getValueText (*withOptions.slider), "C");

    // For a waveform knob the first option is taken as the icon name. The list is then emptied, so
    // the text "ignored" never appears as an option, and the slider becomes rotary.
    WaveformKnobContainer wave (processor.slot (Slot::Amount), "Wave", { "waveform|sin|tri|saw|sqr|duty", "ignored" });
    EXPECT_TRUE (wave.lookAndFeel.hasIcon);
    EXPECT_EQ (wave.lookAndFeel.iconName, "waveform|sin|tri|saw|sqr|duty");
    EXPECT_TRUE (wave.lookAndFeel.options.empty());
    EXPECT_TRUE (wave.slider->isRotary());

    // Starts unbound so that setParameter is the only source of the look's parameter.
    SliderContainer container (nullptr, "", {});
    container.setParameter (processor.slot (Slot::Volume));
    EXPECT_EQ (container.lookAndFeel.parameter, processor.parameter (Slot::Volume));
    // Binding the Peak slot leaves the look with no parameter.
    container.setParameter (processor.slot (Slot::Peak));
    EXPECT_EQ (container.lookAndFeel.parameter, nullptr);
}

TEST_F (SliderContainers, DimAndColourReachTheLook)
{
    KnobContainer knob (processor.slot (Slot::Volume), "Volume", {});
    // Both setters are expected to forward to the look-and-feel and mark the title for redrawing.
    knob.setAccentColour (juce::Colour (0xff54bd61));
    knob.setDimmed (true);
    EXPECT_EQ (knob.lookAndFeel.accentColour, juce::Colour (0xff54bd61));
    EXPECT_TRUE (knob.lookAndFeel.dimmed);
    EXPECT_TRUE (knob.titleDirty);
}

// There are no assertions. The test passes as long as painting completes at every size, including
// 4 x 4, 0 x 0, a wide strip and an unbound container.
TEST_F (SliderContainers, PaintAtAnySize)
{
    SliderContainer slider (processor.slot (Slot::Volume), "Volume", {});
    KnobContainer knob (processor.slot (Slot::Volume), "Volume", {});
    knob.indicatorParameter = dynamic_cast<ParameterUI*> (processor.slot (Slot::Blink));
    WaveformKnobContainer wave (processor.slot (Slot::Amount), "Wave", { "shape" });
    SliderContainer unbound (nullptr, "", {});
    for (UIContainer* c : std::initializer_list<UIContainer*> { &slider, &knob, &wave, &unbound })
    {
        c->attachToState (processor.getParameterTree());
        // Both title line flags are turned on so that the title drawing paths also run.
        c->titleLineFlags = { true, true };
        paintAtSizes (*c, { { 0, 0, 80, 160 }, { 0, 0, 4, 4 }, { 0, 0, 0, 0 }, { 0, 0, 300, 30 } });
    }
}
} // namespace
} // namespace kestrun
