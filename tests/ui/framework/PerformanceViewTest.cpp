/*
 * Drives the strip of pitch wheel, mod wheel and keyboard through the processor's MIDI intake. The
 * fixture attaches the view as the processor's MIDI display delegate after prepareToPlay, and
 * TearDown detaches it before releaseResources and before the view is reset. MIDI handled in
 * processBlock only sets atomic flags on keys and wheels. view->refresh() turns those flags into
 * repaints and wheel positions. WheelRecorder captures what the view sends back when a wheel
 * moves, so a test can tell a user move from a host move.
 */
#include "ui/displays/DisplayTestHelpers.h"

#include "ui/framework/PerformanceView.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun::test
{
namespace
{
struct WheelRecorder final : public WheelViewDelegate
{
    void wheelMoved (int wheel, float value) override { moves.push_back ({ wheel, value }); }
    std::vector<std::pair<int, float>> moves;
};

class PerformanceStrip : public InstrumentDisplayTest
{
protected:
    void SetUp() override
    {
        InstrumentDisplayTest::SetUp();
        view = std::make_unique<PerformanceView> (nullptr, &wheels);
        view->setBounds (0, 0, 1000, 60);
        processor->prepareToPlay (48000.0, 256);
        // TearDown undoes these steps in reverse order, clearing the delegate first.
        processor->setMidiDisplayDelegate (view.get());
    }

    void TearDown() override
    {
        processor->setMidiDisplayDelegate (nullptr);
        processor->releaseResources();
        view.reset();
        InstrumentDisplayTest::TearDown();
    }

    /** One block through the processor's MIDI intake, as the host delivers it. */
    void play (const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        // The event sits at sample 10 of the 256-sample block.
        midi.addEvent (message, 10);
        processor->processBlock (audio, midi);
    }

    KeyboardKey& key (int note) { return view->getKeyboard().getKey (note); }

    WheelRecorder wheels;
    std::unique_ptr<PerformanceView> view;
};

TEST_F (PerformanceStrip, LaysOutTwoWheelsAndTheKeyboard)
{
    // At 1000 wide a wheel slot is 2%, which is 20 px. Each wheel is inset 2 px, so it is 16 wide
    // at x 2 and x 22. Insets of 4 px at the top and 2 at the bottom leave 54 of the 60-pixel
    // height. The keyboard starts after both slots plus 2 (x 42) and stops 2 px short of the right
    // edge, so it is 956 wide.
    EXPECT_EQ (view->getWheelWidth(), 20);
    EXPECT_EQ (view->getPitchWheel().getBounds(), juce::Rectangle<int> (2, 4, 16, 54));
    EXPECT_EQ (view->getModWheel().getBounds(), juce::Rectangle<int> (22, 4, 16, 54));
    EXPECT_EQ (view->getKeyboard().getBounds(), juce::Rectangle<int> (42, 4, 956, 54));

    // 1399 × 2% = 27.98, which is cut to 27. The keyboard still stops 2 px from the right, at
    // 1397.
    view->setBounds (0, 0, 1399, 80);
    EXPECT_EQ (view->getWheelWidth(), 27) << "2 % of the width in whole pixels";
    EXPECT_EQ (view->getKeyboard().getRight(), 1397);
}

TEST_F (PerformanceStrip, HostNotesLightKeysAndRepaintThemOnceAtTheNextTick)
{
    auto& repaints = countRepaints (key (60));

    play (juce::MidiMessage::noteOn (1, 60, 0.8f));
    EXPECT_TRUE (key (60).pressed.load());
    EXPECT_TRUE (key (60).needsRepaint.load());
    EXPECT_EQ (repaints.count, 0) << "nothing is painted from the audio thread";

    // refresh repaints each key whose needsRepaint is set and clears that flag. A second refresh
    // with no new MIDI therefore repaints nothing.
    view->refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FALSE (key (60).needsRepaint.load());
    EXPECT_EQ (key (60).getKeyColour().getARGB(), 0xff00b8f8u);
    view->refresh();
    EXPECT_EQ (repaints.count, 1) << "a key repaints only when MIDI changed it";

    // A note-on with velocity 0 is treated as a note-off and turns the key's light off.
    play (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (0)));
    view->refresh();
    EXPECT_EQ (repaints.count, 2);
    EXPECT_EQ (key (60).getKeyColour().getARGB(), 0xffeee2dfu);

    // Notes outside the keyboard change nothing.
    view->noteOn (-1, false);
    view->noteOn (128, true);
    view->noteOff (200, false);
    for (int note = 0; note < 128; ++note)
        ASSERT_FALSE (key (note).needsRepaint.load()) << note;
}

TEST_F (PerformanceStrip, AllNotesOffClearsPressedKeysButNotHighlightedOnes)
{
    // The host note presses key 64, while noteOn (67, true) marks 67 as highlighted. allNotesOff
    // releases only the pressed state, so 67 keeps its highlight colour.
    play (juce::MidiMessage::noteOn (3, 64, 0.5f));
    view->noteOn (67, true);
    processor->allNotesOff();
    view->refresh();

    EXPECT_FALSE (key (64).pressed.load());
    EXPECT_TRUE (key (67).highlighted.load());
    EXPECT_EQ (key (67).getKeyColour().getARGB(), 0xffffa600u);
}

TEST_F (PerformanceStrip, HostWheelsMoveTheWheelsWithoutEchoingThem)
{
    play (juce::MidiMessage::pitchWheel (1, 8192));
    play (juce::MidiMessage::controllerEvent (1, 1, 127));
    EXPECT_FLOAT_EQ (view->getPitchWheel().getValue(), 0.5f) << "nothing moves before the tick";

    view->refresh();
    deliverPendingMessages();
    // The 14-bit pitch value 8192 maps to 8192 / 16383, just above the centre. Controller 1 at 127
    // maps to 1.0.
    EXPECT_FLOAT_EQ (view->getPitchWheel().getValue(), 8192.0f / 16383.0f);
    EXPECT_FLOAT_EQ (view->getModWheel().getValue(), 1.0f);
    EXPECT_TRUE (wheels.moves.empty()) << "host positions are not sent back to the engine";

    // Releasing the mouse on the pitch wheel still returns it to the centre.
    auto& slider = view->getPitchWheel().getSlider();
    auto& listener = static_cast<juce::MouseListener&> (slider);
    listener.mouseDown (mouseEventAt (slider, { 5.0f, 20.0f }, leftButton, { 5.0f, 20.0f }));
    listener.mouseDrag (mouseEventAt (slider, { 5.0f, 40.0f }, leftButton, { 5.0f, 20.0f }));
    listener.mouseUp (mouseEventAt (slider, { 5.0f, 40.0f }, {}, { 5.0f, 20.0f }));
    deliverPendingMessages();
    // On release the pitch wheel returns to 0.5, and this user move is reported as wheel 0.
    EXPECT_FLOAT_EQ (view->getPitchWheel().getValue(), 0.5f);
    EXPECT_EQ (wheels.moves.back(), std::make_pair (0, 0.5f));
}

TEST_F (PerformanceStrip, DetachedViewHearsNothing)
{
    // With the delegate cleared, the processor passes MIDI to no view, so no key is pressed and no
    // wheel is marked pending.
    processor->setMidiDisplayDelegate (nullptr);
    play (juce::MidiMessage::noteOn (1, 72, 1.0f));
    play (juce::MidiMessage::pitchWheel (1, 0));
    EXPECT_FALSE (key (72).pressed.load());
    EXPECT_FALSE (view->getPitchWheel().pending.load());

    // The sizes include zero by zero, which paints with no area at all.
    paintAtSizes (*view, { { 0, 0, 1400, 73 }, { 0, 0, 10, 5 }, { 0, 0, 0, 0 } });
}
} // namespace
} // namespace kestrun::test
