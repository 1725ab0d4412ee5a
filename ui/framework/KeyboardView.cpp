/*
 * Draws a 128-note on-screen piano and turns mouse gestures into note-on and note-off calls to a
 * delegate. The view builds one child component per MIDI note, stacks the black keys above the
 * white ones and places every key on resize; each key paints itself from its own flags. A gesture
 * belongs to the key where the mouse went down, because JUCE sends the drags and the mouse-up of a
 * press to that component. That key asks the parent which key lies under the pointer and moves the
 * held note from key to key. The pressed and highlighted flags are atomics because MIDI also
 * writes them from the audio thread.
 */
#include "ui/framework/KeyboardView.h"

#include <utility>

namespace kestrun
{
namespace
{
const juce::Colour blackKeyColour { 0xff000000 };
const juce::Colour whiteKeyColour { 0xffeee2df };
const juce::Colour pressedColour { 0xff00b8f8 };
const juce::Colour highlightColour { 0xffffa600 };
constexpr float hoverAmount = 0.4f;
constexpr float blackKeyHeightShare = 0.65f;
} // namespace

KeyboardKey::KeyboardKey (int noteNumber, KeyboardKeyDelegate* keyDelegate)
    : delegate (keyDelegate), note (noteNumber), black (isBlackNote (noteNumber))
{
}

KeyboardKey::~KeyboardKey() = default;

bool KeyboardKey::isBlackNote (int note) noexcept
{
    // The double modulo keeps negative notes in 0..11: note -1 gives -1, then 11, then 11 (B, a
    // white key).
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10:
            return true;
        default:
            return false;
    }
}

void KeyboardKey::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void KeyboardKey::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void KeyboardKey::pressFromMouse()
{
    pressed.store (true, std::memory_order_relaxed);
    repaint();
    if (delegate != nullptr)
        delegate->keyDown (note);
}

void KeyboardKey::releaseFromMouse()
{
    pressed.store (false, std::memory_order_relaxed);
    repaint();
    if (delegate != nullptr)
        delegate->keyUp (note);
}

void KeyboardKey::mouseDown (const juce::MouseEvent&)
{
    // A second button pressed during a gesture starts nothing new.
    if (inGesture)
        return;
    inGesture = true;
    // The gesture starts on this key, which keeps receiving its drags and mouse-up and so tracks
    // which key is held.
    heldByGesture = this;
    pressFromMouse();
}

KeyboardKey* KeyboardKey::findKeyAt (const juce::MouseEvent& event) const
{
    auto* keyboard = getParentComponent();
    if (keyboard == nullptr)
        return nullptr;
    // The position is converted to the keyboard's space because drag events stay relative to the
    // key where the press began.
    const auto position = event.getEventRelativeTo (keyboard).getPosition();
    if (! keyboard->getLocalBounds().contains (position))
        return nullptr;
    // Black keys lie in front, so the topmost key at the point is the one seen there.
    return dynamic_cast<KeyboardKey*> (keyboard->getComponentAt (position));
}

void KeyboardKey::mouseDrag (const juce::MouseEvent& event)
{
    if (! inGesture)
        return;
    auto* under = findKeyAt (event);
    // Moving within the same key, or staying off the keys, sends nothing.
    if (under == heldByGesture)
        return;
    // Note off before the next note on, as a player's finger slides.
    if (heldByGesture != nullptr)
        heldByGesture->releaseFromMouse();
    // This is null when the pointer left the keyboard: the note is released and nothing plays
    // until the pointer comes back onto a key.
    heldByGesture = under;
    if (heldByGesture != nullptr)
        heldByGesture->pressFromMouse();
}

void KeyboardKey::mouseUp (const juce::MouseEvent&)
{
    inGesture = false;
    // The held key may differ from this one; if the drag left the keyboard, nothing is held and
    // nothing is released.
    auto* held = std::exchange (heldByGesture, nullptr);
    if (held != nullptr)
        held->releaseFromMouse();
}

juce::Colour KeyboardKey::getKeyColour() const noexcept
{
    // Highlight wins over pressed, and pressed wins over hover.
    if (highlighted.load (std::memory_order_relaxed))
        return highlightColour;
    if (pressed.load (std::memory_order_relaxed))
        return pressedColour;
    if (hovered)
        return black ? blackKeyColour.brighter (hoverAmount) : whiteKeyColour.darker (hoverAmount);
    return black ? blackKeyColour : whiteKeyColour;
}

void KeyboardKey::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // Inset at the sides and the bottom; the key hangs from the top edge.
    g.setColour (getKeyColour());
    // Example: a key 20 wide and 100 high fills x 1 to 19 and y 0 to 99, with corners of radius 2.
    g.fillRoundedRectangle (0.05f * w, 0.0f, w - 0.1f * w, h - 0.05f * w, 0.1f * w);
}

//==============================================================================
KeyboardView::KeyboardView (KeyboardKeyDelegate* keyDelegate)
{
    const int count = static_cast<int> (numberOfKeys);
    keys.reserve (static_cast<size_t> (count));
    for (int note = 0; note < count; ++note)
    {
        keys.push_back (std::make_unique<KeyboardKey> (note, keyDelegate));
        if (! keys.back()->black)
            whiteKeyCount += 1.0f;
    }

    // White keys first, so that every black key lies in front of its neighbours.
    for (auto& key : keys)
        if (! key->black)
            addAndMakeVisible (*key);
    for (auto& key : keys)
        if (key->black)
            addAndMakeVisible (*key);
}

KeyboardView::~KeyboardView()
{
    // The keys are detached from this view before the vector destroys them.
    removeAllChildren();
    keys.clear();
}

void KeyboardView::resized()
{
    // With no white keys there is nothing to divide the width by.
    if (whiteKeyCount <= 0.0f)
        return;

    const auto width = static_cast<float> (getWidth());
    const int height = getHeight();
    // With 128 keys, 75 are white; at width 750 each key is 10 pixels wide, and truncation can
    // leave a few pixels unused at the right.
    const int keyWidth = static_cast<int> (1.0f / whiteKeyCount * width);
    const int blackHeight = static_cast<int> (static_cast<float> (height) * blackKeyHeightShare);

    float whitesPassed = 0.0f;
    for (auto& key : keys)
    {
        if (key->black)
        {
            // A black key starts half a white width before the number of whites passed so far. C#
            // comes after one white, so at width 750 it spans 5 to 15, centred on the boundary at
            // 10.
            key->setBounds (static_cast<int> ((whitesPassed - 0.5f) / whiteKeyCount * width), 0, keyWidth, blackHeight);
        }
        else
        {
            key->setBounds (static_cast<int> (whitesPassed / whiteKeyCount * width), 0, keyWidth, height);
            whitesPassed += 1.0f;
        }
    }
}
} // namespace kestrun
