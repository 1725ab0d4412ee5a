/*
 * Drives an InstrumentEditor opened on the test design and checks MIDI in both directions: keys,
 * wheels and on-screen keyboard presses are queued from the message thread and read back as
 * decoded bytes, and MIDI in host blocks must show on the performance strip after one editor tick.
 * Closing the editor must drop the processor's display delegate and still release a key held with
 * the mouse, even when the queue has no room.
 */
#include "EditorTestSupport.h"

#include "ui/framework/PerformanceView.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;
using Bytes = std::vector<std::uint8_t>;

class InstrumentEditorTest : public EditorTest
{
protected:
    /** What the engine decodes from the messages the editor queued, as the next block would. */
    std::vector<Bytes> decodeQueued()
    {
        // Clears the record first, so the result holds only what this drain decodes.
        auto& kernel = processor.testKernel();
        kernel.decoded.clear();
        kernel.drainQueuedMidi (0);
        return kernel.decoded;
    }

    /** One host block with these messages at its start. */
    void playBlock (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent (m, 0);
        // A full block runs, so both the editor's queued messages and the buffer's own events
        // reach the kernel.
        processor.processBlock (buffer, midi);
    }
};

TEST_F (InstrumentEditorTest, KeysSendNoteOnAndOffOnChannelOne)
{
    auto& ed = openEditor();
    ed.keyDown (60);
    ed.keyUp (60);
    // The note on carries velocity 100 and the note off velocity 0, both on channel one's status
    // bytes.
    EXPECT_EQ (decodeQueued(), (std::vector<Bytes> { { 0x90, 60, 100 }, { 0x80, 60, 0 } }));

    // Note numbers are masked to seven bits.
    ed.keyDown (188);
    // 188 masked to seven bits is 60, so the same note on comes out as for key 60.
    EXPECT_EQ (decodeQueued(), (std::vector<Bytes> { { 0x90, 60, 100 } }));
    EXPECT_TRUE (processor.testKernel().notes.isHeld (60));
}

TEST_F (InstrumentEditorTest, WheelsSendPitchBendAndModulation)
{
    auto& ed = openEditor();
    // Pitch bend sends 14 bits, low byte first: 0.5 maps to 8192, bytes 0x00 and 0x40, and 1.0 to
    // 16383, both 0x7f; the mod wheel is controller 1, with 0.5 giving 64.
    const std::pair<std::pair<int, float>, Bytes> cases[] = {
        { { 0, 0.5f }, { 0xe0, 0x00, 0x40 } }, { { 0, 1.0f }, { 0xe0, 0x7f, 0x7f } }, { { 0, 0.0f }, { 0xe0, 0x00, 0x00 } },
        { { 1, 1.0f }, { 0xb0, 0x01, 127 } },  { { 1, 0.5f }, { 0xb0, 0x01, 64 } },    { { 1, 0.0f }, { 0xb0, 0x01, 0 } },
    };
    for (const auto& [move, expected] : cases)
    {
        ed.wheelMoved (move.first, move.second);
        EXPECT_EQ (decodeQueued(), std::vector<Bytes> { expected }) << "wheel " << move.first << " at " << move.second;
    }
}

TEST_F (InstrumentEditorTest, TheOnScreenKeyboardPlaysTheEngine)
{
    auto& ed = openEditor();
    auto& key = ed.performanceView->getKeyboard().getKey (64);
    key.mouseDown (mouseEventAt (key, {}, leftButton));
    EXPECT_EQ (decodeQueued(), (std::vector<Bytes> { { 0x90, 64, 100 } }));
    key.mouseUp (mouseEventAt (key, {}, leftButton));
    EXPECT_EQ (decodeQueued(), (std::vector<Bytes> { { 0x80, 64, 0 } }));

    // In a running instrument the next block takes them.
    processor.prepareToPlay (44100.0, 64);
    // After prepareToPlay the queue is drained by processBlock instead of by hand.
    ed.keyDown (67);
    playBlock ({});
    EXPECT_TRUE (processor.testKernel().notes.isHeld (67));
}

TEST_F (InstrumentEditorTest, HostMidiShowsOnTheStripWithinOneTick)
{
    auto& ed = openEditor();
    processor.prepareToPlay (44100.0, 64);
    playBlock ({ juce::MidiMessage::noteOn (1, 62, 0.8f), juce::MidiMessage::pitchWheel (1, 16383), juce::MidiMessage::controllerEvent (1, 1, 127) });

    auto& key = ed.performanceView->getKeyboard().getKey (62);
    // The block sets the key's pressed and needsRepaint flags before any tick; the tick then
    // repaints it and clears needsRepaint.
    EXPECT_TRUE (key.pressed.load());
    EXPECT_TRUE (key.needsRepaint.load());
    ed.timerCallback();
    EXPECT_FALSE (key.needsRepaint.load());
    // A bend of 16383 and controller value 127 both read back as full scale 1.0.
    EXPECT_NEAR (ed.performanceView->getPitchWheel().getValue(), 1.0f, 1e-3f);
    EXPECT_NEAR (ed.performanceView->getModWheel().getValue(), 1.0f, 1e-3f);

    playBlock ({ juce::MidiMessage::noteOff (1, 62) });
    ed.timerCallback();
    EXPECT_FALSE (key.pressed.load());
}

TEST_F (InstrumentEditorTest, ClosingWhilePlayingLeavesNoReceiver)
{
    openEditor();
    processor.prepareToPlay (44100.0, 64);
    // With an editor open, prepareToPlay leaves the delegate in place that carries host MIDI to
    // the strip.
    EXPECT_TRUE (processor.hasMidiDisplayDelegate());
    closeEditor();
    EXPECT_FALSE (processor.hasMidiDisplayDelegate());
    // Blocks after closing, with notes and a bend, must find no receiver left to call.
    playBlock ({ juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::pitchWheel (1, 0) });
    processor.allNotesOff();
}
TEST_F (InstrumentEditorTest, AKeyHeldWithTheMouseEndsWhenTheEditorClosesWithTheQueueFull)
{
    processor.prepareToPlay (44100.0, 64);
    auto& ed = openEditor();
    auto& kernel = processor.testKernel();
    auto& key = ed.performanceView->getKeyboard().getKey (60);
    key.mouseDown (mouseEventAt (key, {}, leftButton));
    playBlock ({});
    ASSERT_TRUE (kernel.notes.isHeld (60));

    // No block runs for a long time (the host stopped playing): the queue fills up.
    const std::uint8_t filler[3] = { 0xb0, 7, 100 };
    // Filler is queued until the drop count rises, so the queue is full at the moment the editor
    // closes.
    const auto dropped = kernel.getDroppedQueuedMidiCount();
    while (kernel.getDroppedQueuedMidiCount() == dropped)
        kernel.queueMidiFromMessageThread (filler, 3);
    closeEditor();

    kernel.decoded.clear();
    // Two blocks give the release room to arrive once the queue frees space; the count check
    // guards against it being sent twice.
    playBlock ({});
    playBlock ({});
    EXPECT_FALSE (kernel.notes.isHeld (60)) << "closing the editor leaves no note hanging";
    EXPECT_EQ (std::count (kernel.decoded.begin(), kernel.decoded.end(), Bytes { 0x80, 60, 0 }), 1) << "the release arrives once";
}
} // namespace
} // namespace kestrun
