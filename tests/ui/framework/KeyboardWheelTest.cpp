/*
 * Tests the piano keyboard and the two wheel views against recording delegates, which capture key
 * presses and wheel moves in call order; layouts, colours and pixels are checked at fixed bounds.
 * KeyboardView builds all 128 keys up front and lays them out from its white-key count, and each
 * KeyboardKey reports to the delegate given to the view. A wheel's value changes can reach its
 * delegate through queued messages, so the wheel tests call deliverPendingMessages before they
 * assert.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/KeyboardView.h"
#include "ui/framework/WheelView.h"

#include <gtest/gtest.h>

#include <vector>

namespace juce
{
// The framework's own message-loop step (Linux); lets a test deliver asynchronous notifications.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrun::test
{
namespace
{
// Dispatches queued messages until none are left, capped at 1000 so a message that keeps posting
// others cannot hang the test.
void deliverPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Appends one event per delegate callback, so a whole press and release sequence can be compared
// with a single EXPECT_EQ.
struct KeyRecorder final : public KeyboardKeyDelegate
{
    void keyDown (int note) override { events.push_back ({ true, note }); }
    void keyUp (int note) override { events.push_back ({ false, note }); }

    struct Event
    {
        bool down;
        int note;
        // Needed by the vector comparison in the press test.
        bool operator== (const Event& other) const { return down == other.down && note == other.note; }
    };
    std::vector<Event> events;
};

struct WheelRecorder final : public WheelViewDelegate
{
    // Keeps (wheel index, value) pairs in arrival order; the pitch test relies on that order.
    void wheelMoved (int wheel, float value) override { moves.push_back ({ wheel, value }); }
    std::vector<std::pair<int, float>> moves;
};

TEST (KeyboardView, MarksEveryNoteBlackOrWhiteByItsPlaceInTheOctave)
{
    KeyboardView keyboard (nullptr);
    ASSERT_EQ (keyboard.getNumKeys(), 128);
    // Ten full octaves give 70 white keys, and notes 120 to 127 (C to G) add five more: 75.
    EXPECT_FLOAT_EQ (keyboard.whiteKeyCount, 75.0f);

    // Indexed by note % 12 with C at 0, so C#, D#, F#, G# and A# are black.
    const bool blackInOctave[12] = { false, true, false, true, false, false, true, false, true, false, true, false };
    for (int note = 0; note < 128; ++note)
    {
        EXPECT_EQ (keyboard.getKey (note).black, blackInOctave[note % 12]) << note;
        EXPECT_EQ (keyboard.getKey (note).note, note);
    }

    // Every black key lies in front of every white key.
    int lastWhite = -1;
    int firstBlack = 1000;
    for (int note = 0; note < 128; ++note)
    {
        // A higher child index is painted later, so every black key must come after every white
        // key in the child list to be drawn over them.
        const int order = keyboard.getIndexOfChildComponent (&keyboard.getKey (note));
        if (keyboard.getKey (note).black)
            firstBlack = std::min (firstBlack, order);
        else
            lastWhite = std::max (lastWhite, order);
    }
    EXPECT_LT (lastWhite, firstBlack);
}

TEST (KeyboardView, LaysWhiteKeysEdgeToEdgeAndCentresBlackKeysOnTheirBoundaries)
{
    KeyboardView keyboard (nullptr);
    keyboard.setBounds (0, 0, 1500, 80);

    // 1500 / 75 gives 20 pixels per white key.
    const int keyWidth = static_cast<int> (1500.0f / 75.0f);
    const auto c0 = keyboard.getKey (0).getBounds();
    EXPECT_EQ (c0, juce::Rectangle<int> (0, 0, keyWidth, 80));

    // C#: half a white key left of the boundary after C, as wide as a white key, 65 % high.
    const auto cSharp = keyboard.getKey (1).getBounds();
    // 0.5 / 75 × 1500 = 10, and with a 20-pixel width the key spans 10 to 30, centred on the C/D
    // boundary at 20; its height is 80 × 0.65 = 52.
    EXPECT_EQ (cSharp.getX(), static_cast<int> (0.5f / 75.0f * 1500.0f));
    EXPECT_EQ (cSharp.getWidth(), keyWidth);
    EXPECT_EQ (cSharp.getHeight(), static_cast<int> (80 * 0.65f));

    // The last key (G of the top octave) is white and ends at the right edge within rounding.
    const auto g9 = keyboard.getKey (127).getBounds();
    EXPECT_FALSE (keyboard.getKey (127).black);
    // 75 white keys of 20 pixels end at 1500; the tolerance absorbs float-to-int rounding.
    EXPECT_NEAR (g9.getRight(), 1500, 1);

    // White keys follow each other without gaps or overlaps.
    int expectedX = 0;
    for (int note = 0; note < 128; ++note)
    {
        const auto& key = keyboard.getKey (note);
        if (key.black)
            continue;
        EXPECT_NEAR (key.getX(), expectedX, 1) << note;
        // Each white key is measured from the previous one's right edge, so a rounding error in
        // one key does not carry into later checks.
        expectedX = key.getRight();
    }
}

TEST (KeyboardKey, ReportsEachPressAndReleaseOnceWithItsNote)
{
    KeyRecorder recorder;
    KeyboardView keyboard (&recorder);
    keyboard.setBounds (0, 0, 750, 60);
    auto& key = keyboard.getKey (61);

    // A right-button press still plays the key.
    key.mouseDown (mouseEventAt (key, { 2.0f, 2.0f }, rightButton));
    EXPECT_TRUE (key.pressed.load());
    key.mouseUp (mouseEventAt (key, { 2.0f, 2.0f }, {}));
    EXPECT_FALSE (key.pressed.load());

    const std::vector<KeyRecorder::Event> expected { { true, 61 }, { false, 61 } };
    EXPECT_EQ (recorder.events, expected) << "every button plays the key, once";

    // Without a delegate the key only changes its looks.
    KeyboardView silent (nullptr);
    // With a null delegate the press must still set the atomic pressed flag.
    silent.getKey (60).mouseDown (mouseEventAt (silent.getKey (60), {}, leftButton));
    EXPECT_TRUE (silent.getKey (60).pressed.load());
}

TEST (KeyboardKey, ColourFollowsHoverPressAndHighlight)
{
    struct Case
    {
        int note;
        bool hovered, pressed, highlighted;
        juce::uint32 colour;
    };
    // Note 60 (60 % 12 = 0) is white and 61 is black. The cases set a priority: highlighted beats
    // pressed, pressed beats hovered, and hovered beats the plain colour. Pressed and highlighted
    // each give one colour for both kinds of key.
    const Case cases[] = {
        { 60, false, false, false, 0xffeee2df }, { 61, false, false, false, 0xff000000 }, { 60, true, false, false, 0xffaaa19f },
        { 61, true, false, false, 0xff484848 },  { 60, false, true, false, 0xff00b8f8 },  { 61, true, true, false, 0xff00b8f8 },
        { 60, false, true, true, 0xffffa600 },   { 61, true, false, true, 0xffffa600 },
    };

    for (const auto& c : cases)
    {
        KeyboardKey key (c.note, nullptr);
        key.hovered = c.hovered;
        key.pressed = c.pressed;
        key.highlighted = c.highlighted;
        EXPECT_EQ (key.getKeyColour().getARGB(), c.colour) << c.note << c.hovered << c.pressed << c.highlighted;

        // The key fills its middle and leaves the inset bottom corners clear.
        key.setBounds (0, 0, 40, 100);
        // On a 40 × 100 key, (20, 50) lies well inside the fill, and (0, 99) is the bottom-left
        // corner that must stay transparent.
        const auto image = key.createComponentSnapshot (key.getLocalBounds());
        EXPECT_EQ (image.getPixelAt (20, 50).getARGB(), c.colour);
        EXPECT_EQ (image.getPixelAt (0, 99).getAlpha(), 0);
    }
}

TEST (WheelView, PitchWheelStartsCentredAndSpringsBackWhenReleased)
{
    WheelRecorder recorder;
    // Wheel 0 is the pitch wheel and starts at 0.5; wheel 1 starts at 0.
    WheelView pitch (&recorder, 0);
    WheelView modulation (&recorder, 1);
    pitch.setBounds (0, 0, 20, 100);
    modulation.setBounds (0, 0, 20, 100);
    EXPECT_FLOAT_EQ (pitch.getValue(), 0.5f);
    EXPECT_FLOAT_EQ (modulation.getValue(), 0.0f);

    for (auto* wheel : { &pitch, &modulation })
    {
        auto& slider = wheel->getSlider();
        // The handlers are called through the MouseListener interface, which dispatches virtually
        // to the slider's own overrides.
        auto& listener = static_cast<juce::MouseListener&> (slider);
        // Dragging from y = 50 up to y = 10 on a 100-pixel vertical slider raises both wheels
        // above 0.5; the last argument keeps the press position for the drag.
        listener.mouseDown (mouseEventAt (slider, { 10.0f, 50.0f }, leftButton, { 10.0f, 50.0f }));
        listener.mouseDrag (mouseEventAt (slider, { 10.0f, 10.0f }, leftButton, { 10.0f, 50.0f }));
        EXPECT_GT (wheel->getValue(), 0.5f);
        listener.mouseUp (mouseEventAt (slider, { 10.0f, 10.0f }, {}, { 10.0f, 50.0f }));
        // Queued notifications, including the pitch wheel's return to centre, are delivered here
        // before the next wheel is handled.
        deliverPendingMessages();
    }

    EXPECT_FLOAT_EQ (pitch.getValue(), 0.5f) << "the pitch wheel springs back";
    EXPECT_GT (modulation.getValue(), 0.5f) << "the modulation wheel stays";

    ASSERT_FALSE (recorder.moves.empty());
    std::vector<std::pair<int, float>> pitchMoves;
    for (const auto& move : recorder.moves)
        if (move.first == 0)
            pitchMoves.push_back (move);
    ASSERT_FALSE (pitchMoves.empty());
    EXPECT_FLOAT_EQ (pitchMoves.back().second, 0.5f) << "the return to the centre is reported";
    // The modulation wheel is handled second, so its move must be the last one recorded.
    EXPECT_EQ (recorder.moves.back().first, 1);
}

TEST (WheelView, PendingValueMovesTheSliderOnceWithoutSendingItBack)
{
    WheelRecorder recorder;
    WheelView wheel (&recorder, 1);
    // Nothing has been set yet, so there is nothing to apply.
    EXPECT_FALSE (wheel.applyPendingValue());

    wheel.setPendingValue (0.75f);
    EXPECT_TRUE (wheel.applyPendingValue());
    EXPECT_FALSE (wheel.pending.load());
    // The first apply cleared the pending flag, so a second call finds nothing.
    EXPECT_FALSE (wheel.applyPendingValue());
    // Pumped so that any queued notification would already be in the recorder before the test
    // checks that it is empty.
    deliverPendingMessages();

    // The position came from the host: shown, never reported as new input.
    EXPECT_FLOAT_EQ (wheel.getValue(), 0.75f);
    EXPECT_TRUE (recorder.moves.empty());
}

TEST (WheelLookAndFeel, ThumbIsAFifthOfTheHeightAndFollowsTheValue)
{
    // The three points fit top = (1 − value) × (height − height / 5): value 1 puts the 20-pixel
    // thumb at 0, value 0 at 80 and value 0.5 at 40.
    EXPECT_FLOAT_EQ (WheelLookAndFeel::getThumbHeight (100.0f), 20.0f);
    EXPECT_FLOAT_EQ (WheelLookAndFeel::getThumbTop (1.0f, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ (WheelLookAndFeel::getThumbTop (0.0f, 100.0f), 80.0f);
    EXPECT_FLOAT_EQ (WheelLookAndFeel::getThumbTop (0.5f, 100.0f), 40.0f);

    // Drawn: the thumb's colour at the middle of a centred pitch wheel, the faint track at the top.
    WheelView wheel (nullptr, 0);
    wheel.setBounds (0, 0, 20, 100);
    const auto image = wheel.createComponentSnapshot (wheel.getLocalBounds());
    // A centred thumb on a 100-pixel wheel spans 40 to 60, so (10, 50) is inside it, while (10, 5)
    // lies above it on the track.
    EXPECT_EQ (image.getPixelAt (10, 50).getARGB(), 0xff00a7e1u);
    EXPECT_EQ (image.getPixelAt (10, 5).getAlpha(), 0x33);
}
} // namespace
} // namespace kestrun::test
