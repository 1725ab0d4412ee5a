/*
 * Tests the meter, LED, button and double-slider containers against a ControlTestProcessor. Live
 * values are written straight into the kernel's atomic arrays. refresh or updateLevels is then
 * called by hand to copy them into the views. Paint results are checked by scanning one column of
 * a snapshot for the accent colour. The DoubleSlider fixture lays out a 200 px wide view with no
 * title or margins. That makes a pixel x correspond to handle position x / 200, which the press
 * and drag helpers rely on.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/DoubleSliderContainer.h"
#include "ui/framework/MeterContainers.h"
#include "ui/framework/SimpleButtonContainer.h"

#include "dsp/NoteFrequency.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

class SmallControls : public ProductMetricsTest
{
protected:
    // Pointer to the slot's array of live atomics. [0] is the first channel and [1] the second,
    // which exists only in slots that have two floats.
    std::atomic<float>* live (int slot) { return processor.getKernel().getLiveValues (slot); }

    ControlTestProcessor processor;
};

TEST_F (SmallControls, PeakMeterMapping)
{
    PeakMeterView meter;
    struct Case
    {
        bool decibels;
        bool bipolar;
        float value;
        float fraction;
    };
    // In dB mode the cases lie on one clamped line. A value of 100 maps to 0 and 46.667 maps to 1,
    // so 73.333 gives (100 - 73.333) / 53.333 = 0.5. Values of 120 and 0 clamp to 0 and 1. In
    // linear mode a unipolar value clamps to 0..1, so -0.5 becomes 0. A bipolar value clamps to
    // -1..1, so -0.5 is kept and 1.5 becomes 1.
    const Case cases[] = {
        // In dB the mapped value is where a bar filled to the bottom starts.
        { true, false, 100.0f, 0.0f },       // 0 dBFS: from the top
        { true, false, 73.333f, 0.5f },      // half way in dB
        { true, false, 46.667f, 1.0f },      // about -53 dBFS and below: empty
        { true, false, 0.0f, 1.0f },         // silence
        { true, false, 120.0f, 0.0f },       // above 0 dBFS stays full
        { false, false, 0.25f, 0.25f },
        { false, false, -0.5f, 0.0f },
        { false, true, -0.5f, -0.5f },
        { false, true, 1.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        meter.decibelMapping = c.decibels;
        meter.bipolar = c.bipolar;
        EXPECT_NEAR (meter.barFraction (c.value), c.fraction, 1e-4f) << c.value;
    }
}

/** The painted rows of one column of a view's snapshot. */
std::pair<int, int> paintedSpan (juce::Component& view, int x, juce::Colour colour)
{
    // Renders the view into an image and scans the column at x from top to bottom. A pixel counts
    // when it is mostly opaque and its blue channel equals the colour's. Only blue is compared, so
    // another colour with the same blue would also count. If no row matches, the result is { -1,
    // -1 }.
    const auto image = view.createComponentSnapshot (view.getLocalBounds());
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() > 0x80 && image.getPixelAt (x, y).getBlue() == colour.getBlue())
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return { first, last };
}

TEST_F (SmallControls, PeakMeterDrawsStereoDecibelAndBipolarBars)
{
    PeakMeterContainer peak (processor.slot (Slot::Peak), "Peak");
    // Title and margins are off, so the view fills the whole 100 x 100 and view rows equal image
    // rows.
    peak.setTitleShown (false);
    peak.setMargins (false, false, false, false);
    peak.setBounds (0, 0, 100, 100);
    peak.attachToState (processor.getParameterTree());
    peak.view->stereo = true;
    peak.view->fillToBottom = true;
    // The left channel is at full scale (fraction 0) and the right at fraction 0.5.
    live (Slot::Peak)[0] = 100.0f;
    live (Slot::Peak)[1] = 73.333f;
    peak.refresh();
    EXPECT_FLOAT_EQ (peak.view->levels[0], 100.0f);
    EXPECT_FLOAT_EQ (peak.view->levels[1], 73.333f);

    // Two bars in the middle 60 %: left full, right the lower half.
    const auto accent = juce::Colour (0xff00b8f8);
    // Columns 30 and 70 fall inside the left and right bars. Column 5 lies outside the bars.
    const auto left = paintedSpan (*peak.view, 30, accent);
    const auto right = paintedSpan (*peak.view, 70, accent);
    EXPECT_EQ (left, std::make_pair (0, 99));
    EXPECT_NEAR (right.first, 50, 1);
    EXPECT_EQ (right.second, 99);
    EXPECT_EQ (paintedSpan (*peak.view, 5, accent).first, -1); // outside the bars

    PeakMeterContainer lfo (processor.slot (Slot::Meter), "");
    lfo.setTitleShown (false);
    lfo.setMargins (false, false, false, false);
    lfo.setBounds (0, 0, 50, 100);
    lfo.attachToState (processor.getParameterTree());
    lfo.view->decibelMapping = false;
    lfo.view->bipolar = true;
    // Bipolar -0.5 on a 100 px view paints from the centre row 50 down by a quarter of the height,
    // to about row 74.
    live (Slot::Meter)[0] = -0.5f;
    const auto down = paintedSpan (*lfo.view, 25, accent);
    EXPECT_EQ (down.first, 50); // from the centre down to three quarters
    EXPECT_NEAR (down.second, 74, 1);
}

TEST_F (SmallControls, MeterRefreshCopiesOnlyChanges)
{
    PeakMeterContainer peak (processor.slot (Slot::Peak), "Peak");
    EXPECT_TRUE (peak.wantsRefresh);
    // Before binding, refresh leaves the initial level of -1.
    peak.refresh(); // unbound: nothing to read
    EXPECT_FLOAT_EQ (peak.view->levels[0], -1.0f);

    peak.attachToState (processor.getParameterTree());
    live (Slot::Peak)[0] = 60.0f;
    live (Slot::Peak)[1] = 70.0f;
    peak.refresh();
    EXPECT_FLOAT_EQ (peak.view->levels[0], 60.0f);
    // Mono reads only channel 0, so the 70 written to channel 1 is not copied yet.
    EXPECT_FLOAT_EQ (peak.view->levels[1], -1.0f); // mono: the second bar is not read

    // Switching to stereo makes the next refresh read channel 1 and record the mode in lastStereo.
    peak.view->stereo = true;
    peak.refresh();
    EXPECT_TRUE (peak.view->lastStereo);
    EXPECT_FLOAT_EQ (peak.view->levels[1], 70.0f);

    // A stereo meter on a one-float slot never reads past it.
    PeakMeterContainer narrow (processor.slot (Slot::Meter), "");
    narrow.attachToState (processor.getParameterTree());
    narrow.view->stereo = true;
    narrow.refresh();
    EXPECT_FLOAT_EQ (narrow.view->levels[1], -1.0f);
    // Painting a stereo meter that has only one value must also complete.
    paintAtSizes (narrow, { { 0, 0, 40, 80 } });
}

TEST_F (SmallControls, LedCopiesOrDecays)
{
    LEDContainer led (processor.slot (Slot::Blink), "Led");
    // As with the meter, an unbound LED ignores refresh.
    led.refresh(); // unbound: nothing happens, nothing crashes
    led.attachToState (processor.getParameterTree());

    live (Slot::Blink)[0] = 0.7f;
    // updateLevels returns true when the level changed and the LED needs repainting.
    EXPECT_TRUE (led.view->updateLevels());
    EXPECT_FLOAT_EQ (led.view->levels[0], 0.7f);
    EXPECT_FALSE (led.view->updateLevels()); // unchanged: no repaint
    live (Slot::Blink)[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (led.view->updateLevels());
    // A NaN never equals itself, so every read counts as a change.
    EXPECT_TRUE (led.view->updateLevels()); // NaN always counts as a change

    // With decay an event is taken over, consumed and fades out.
    led.view->decays = true;
    led.view->levels[0] = 0.0f;
    live (Slot::Blink)[0] = 1.0f;
    // With decays on, the value 1 is taken over and the slot is set back to 0 as consumed. That is
    // why the next read decays rather than copying 0.
    EXPECT_TRUE (led.view->updateLevels());
    EXPECT_FLOAT_EQ (led.view->levels[0], 1.0f);
    EXPECT_FLOAT_EQ (live (Slot::Blink)[0].load(), 0.0f);
    EXPECT_TRUE (led.view->updateLevels());
    // The first decay step goes from 1 to 0.88. It then takes fewer than five more changing steps
    // to reach 0, after which updateLevels returns false.
    EXPECT_NEAR (led.view->levels[0], 0.88f, 1e-5f);
    int ticks = 0;
    while (led.view->updateLevels())
        ++ticks;
    EXPECT_FLOAT_EQ (led.view->levels[0], 0.0f);
    EXPECT_LT (ticks, 5);
    paintAtSizes (led, { { 0, 0, 30, 30 }, { 0, 0, 1, 1 } });
}

TEST_F (SmallControls, SimpleButtonReportsClicksAndShowsItsLabelOnTheButton)
{
    struct Recorder final : SimpleButtonContainerDelegate
    {
        void simpleButtonClicked (SimpleButtonContainer* container) override { clicked.push_back (container); }
        std::vector<SimpleButtonContainer*> clicked;
    } recorder;

    SimpleButtonContainer reset (processor.slot (Slot::Amount), "RESET");
    reset.setBounds (0, 0, 80, 30);
    EXPECT_EQ (reset.button->getButtonText(), "RESET");
    EXPECT_FALSE (reset.titleVisible);
    EXPECT_FALSE (reset.titleLabel->isVisible());
    // The title is hidden, so the button starts at the top margin instead of below a title.
    EXPECT_EQ (reset.button->getY(), static_cast<int> (reset.getTopMargin()));

    // With no delegate, a click must be ignored without failing.
    pressAndRelease (*reset.button); // no delegate: nothing
    reset.buttonDelegate = &recorder;
    pressAndRelease (*reset.button);
    ASSERT_EQ (recorder.clicked.size(), 1u);
    EXPECT_EQ (recorder.clicked[0], &reset);

    reset.attachToState (processor.getParameterTree());
    // A plain button has no live value, so it does not ask for refresh.
    EXPECT_FALSE (reset.wantsRefresh);
    reset.setDimmed (true);
    EXPECT_TRUE (reset.lookAndFeel.dimmed);
}

TEST_F (SmallControls, PaintAtAnySize)
{
    SimpleButtonContainer reset (processor.slot (Slot::Amount), "RESET");
    LEDContainer led (processor.slot (Slot::Blink), "Led");
    led.view->setCount (3);
    PeakMeterContainer peak (processor.slot (Slot::Peak), "Peak");
    peak.view->stereo = true;
    // NaN and 1e9 feed the painting of both bars with values out of range.
    live (Slot::Peak)[0] = std::numeric_limits<float>::quiet_NaN();
    live (Slot::Peak)[1] = 1.0e9f;
    for (UIContainer* c : std::initializer_list<UIContainer*> { &reset, &led, &peak })
    {
        c->attachToState (processor.getParameterTree());
        c->refresh();
        // Each container is painted both undimmed and dimmed at each size.
        for (const bool dim : { false, true })
        {
            c->setDimmed (dim);
            paintAtSizes (*c, { { 0, 0, 60, 120 }, { 0, 0, 2, 2 }, { 0, 0, 0, 0 }, { 0, 0, 300, 20 } });
        }
    }
}

class DoubleSlider : public SmallControls
{
protected:
    // The base SetUp runs first so that the shared test setup is in place before the container is
    // attached.
    void SetUp() override
    {
        SmallControls::SetUp();
        container.setTitleShown (false);
        container.setMargins (false, false, false, false);
        // Title and margins are off and the size is 200 x 40, so the view has the same size and a
        // handle position p sits at x = 200 p. The press helpers use y = 20, the vertical middle.
        container.setBounds (0, 0, 200, 40);
        container.attachToState (processor.getParameterTree());
    }

    void press (float x) { container.view->mouseDown (mouseEventAt (*container.view, { x, 20.0f }, leftButton)); }
    void dragTo (float x) { container.view->mouseDrag (mouseEventAt (*container.view, { x, 20.0f }, leftButton)); }
    void release (float x) { container.view->mouseUp (mouseEventAt (*container.view, { x, 20.0f }, {})); }

    /** Puts both handles at positions (0..1 of the pitch scale) from the host. */
    void placeHandles (float lower, float upper)
    {
        // 20 Hz and 20 kHz are the ends of the pitch scale used to turn positions into
        // frequencies.
        const DoubleSliderView::HandleRange range { 20.0f, 20000.0f, {} };
        // Interpolates in MIDI-note space, so position 0.5 is half way in pitch between 20 Hz and
        // 20 kHz, not half way in Hz.
        const auto frequencyAt = [&] (float p)
        {
            const float low = frequencyToMidiNote (range.minimum), high = frequencyToMidiNote (range.maximum);
            return midiNoteToFrequency (low + p * (high - low));
        };
        processor.setFromHost (Slot::LowCut, frequencyAt (lower));
        processor.setFromHost (Slot::HighCut, frequencyAt (upper));
        // Refresh copies the new host values into the handle positions.
        container.refresh();
    }

    // The lower handle is bound to LowCut and the upper handle to HighCut.
    DoubleSliderContainer container { processor.slot (Slot::LowCut), processor.slot (Slot::HighCut), "Band", {} };
};

TEST_F (DoubleSlider, HandlesFollowTheHostOnTheNextRefresh)
{
    // The fixture starts the lower handle at the position of 200 Hz.
    EXPECT_NEAR (container.view->lowerPosition, DoubleSliderView::positionFromFrequency (200.0f, container.view->lowerRange), 1e-5f);
    EXPECT_NEAR (DoubleSliderView::positionFromFrequency (20.0f, container.view->lowerRange), 0.0f, 1e-5f);
    EXPECT_NEAR (DoubleSliderView::positionFromFrequency (20000.0f, container.view->lowerRange), 1.0f, 1e-5f);
    EXPECT_LT (DoubleSliderView::positionFromFrequency (0.0f, container.view->lowerRange), -10.0f); // 0 Hz is the pitch -1500

    const float upper = container.view->upperPosition;
    // The flag is cleared so the host write below can be seen to set it again.
    container.view->needsRepaint = false;
    // The host write moves the lower handle and flags a repaint at once. The upper handle stays
    // where it was.
    processor.setFromHost (Slot::LowCut, 1000.0f);
    EXPECT_TRUE (container.view->needsRepaint);
    EXPECT_NEAR (container.view->lowerPosition, DoubleSliderView::positionFromFrequency (1000.0f, container.view->lowerRange), 1e-5f);
    EXPECT_FLOAT_EQ (container.view->upperPosition, upper);
    // The repaint flag is cleared by the refresh.
    container.refresh();
    EXPECT_FALSE (container.view->needsRepaint);
}

TEST_F (DoubleSlider, PressGrabsTheNearerHandleOrTheRange)
{
    struct Case
    {
        float lower, upper, pressAt;
        int mode;
    };
    const Case cases[] = {
        { 0.4f, 0.6f, 0.5f, DoubleSliderView::dragBoth },    // well between handles 0.2 apart
        { 0.4f, 0.6f, 0.44f, DoubleSliderView::dragLower },  // 0.04 from the lower handle
        { 0.4f, 0.6f, 0.56f, DoubleSliderView::dragUpper },  // 0.04 from the upper one
        { 0.4f, 0.6f, 0.1f, DoubleSliderView::dragLower },   // outside, nearer the lower
        { 0.5f, 0.5f, 0.5f, DoubleSliderView::dragUpper },   // a tie takes the upper handle
    };
    for (const auto& c : cases)
    {
        placeHandles (c.lower, c.upper);
        // Each case presses at x = 200 times pressAt. The release must always return dragMode to
        // dragNone.
        press (200.0f * c.pressAt);
        EXPECT_EQ (container.view->dragMode, c.mode) << c.pressAt;
        release (200.0f * c.pressAt);
        EXPECT_EQ (container.view->dragMode, DoubleSliderView::dragNone);
    }
}

TEST_F (DoubleSlider, DraggingWritesTheParametersInOneUndoStep)
{
    placeHandles (0.25f, 0.75f);
    const int before = processor.undoSteps();
    // With handles at 0.25 and 0.75, x = 50 is on the lower handle. Dragging it to x = 100,
    // position 0.5, should set LowCut to the frequency half way in pitch. The whole gesture must
    // add exactly one undo step.
    press (50.0f); // on the lower handle
    dragTo (100.0f);
    release (100.0f);
    EXPECT_EQ (processor.undoSteps(), before + 1);
    EXPECT_NEAR (processor.userValue (Slot::LowCut),
                 midiNoteToFrequency (0.5f * (frequencyToMidiNote (20.0f) + frequencyToMidiNote (20000.0f))), 1.0f);

    // Shifting the range past the left edge stops the lower handle at 0; the upper keeps moving.
    placeHandles (0.3f, 0.7f);
    // x = 100 falls between handles at 0.3 and 0.7 (x = 60 and 140), so the whole range moves.
    // Dragging to 60 shifts both by -0.2, to 0.1 and 0.5.
    press (100.0f);
    dragTo (60.0f);
    EXPECT_NEAR (container.view->lowerPosition, 0.1f, 1e-5f);
    // A shift of -0.4 would take the lower handle to -0.1, so it stops at 0. The upper handle
    // still moves by the full shift, to 0.7 - 0.4 = 0.3.
    dragTo (20.0f);
    EXPECT_FLOAT_EQ (container.view->lowerPosition, 0.0f);
    EXPECT_NEAR (container.view->upperPosition, 0.3f, 1e-5f);
    // A shift of -1.5 also clamps the upper handle to 0, so after release both parameters sit at
    // the 20 Hz end.
    dragTo (-200.0f);
    EXPECT_FLOAT_EQ (container.view->upperPosition, 0.0f);
    release (-200.0f);
    EXPECT_NEAR (processor.userValue (Slot::LowCut), 20.0f, 0.01f);
    EXPECT_NEAR (processor.userValue (Slot::HighCut), 20.0f, 0.01f);
}

TEST_F (DoubleSlider, RightClickListsBothParametersLowerFirst)
{
    RecordingDelegate delegate;
    container.delegate = &delegate;
    // The labels checked below are "LOW CUT" and "HIGH CUT", not this title.
    container.setTitle ("Some Title");
    const float lower = container.view->lowerPosition;
    // A right press sent to the view must leave the handles where they are.
    container.view->mouseDown (mouseEventAt (*container.view, { 150.0f, 20.0f }, rightButton));
    EXPECT_FLOAT_EQ (container.view->lowerPosition, lower); // the view ignores the right button
    // The container reports one entry per parameter, with the lower parameter first.
    container.mouseDown (mouseEventAt (*container.view, { 150.0f, 20.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "LOW CUT");
    EXPECT_EQ (delegate.last[0].parameter, processor.parameter (Slot::LowCut));
    EXPECT_EQ (delegate.last[1].label, "HIGH CUT");
    EXPECT_EQ (delegate.last[1].parameter, processor.parameter (Slot::HighCut));
}

TEST_F (DoubleSlider, PaintsItsBandsAndLabels)
{
    // Only two colours are passed. colours[2] keeps its default value.
    DoubleSliderContainer coloured (processor.slot (Slot::LowCut), processor.slot (Slot::HighCut), "Band",
                                    { juce::Colours::red, juce::Colours::green });
    EXPECT_EQ (coloured.view->colours[0], juce::Colours::red);
    EXPECT_EQ (coloured.view->colours[2], juce::Colour (0xffff6759)); // missing colours keep their defaults
    coloured.attachToState (processor.getParameterTree());
    coloured.setDimmed (true);
    // Paints dimmed at normal, tiny and empty sizes. Afterwards the labels read 200 Hz, the lower
    // handle's starting frequency, and 5000 Hz.
    paintAtSizes (coloured, { { 0, 0, 200, 50 }, { 0, 0, 2, 2 }, { 0, 0, 0, 0 } });
    EXPECT_EQ (coloured.view->leftLabel.getText(), "200 Hz");
    EXPECT_EQ (coloured.view->rightLabel.getText(), "5000 Hz");
}
} // namespace
} // namespace kestrun
