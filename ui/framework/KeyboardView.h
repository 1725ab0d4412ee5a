#pragma once

#include "ui/framework/KeyboardDelegates.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kestrun
{
/**
    One key of the on-screen keyboard. The mouse presses and releases it
    (any button) and the key reports that to its delegate; incoming MIDI
    lights it through the pressed and highlighted flags, which the
    performance view writes from the audio thread and the editor's timer
    turns into a repaint.
*/
class KeyboardKey : public juce::Component
{
public:
    KeyboardKey (int noteNumber, KeyboardKeyDelegate* keyDelegate);
    ~KeyboardKey() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    /** A drag that leaves the key releases it and plays the key it enters. */
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** True for the notes C#, D#, F#, G# and A# of every octave. */
    static bool isBlackNote (int note) noexcept;

    /** The fill colour for the present flags. */
    juce::Colour getKeyColour() const noexcept;

    KeyboardKeyDelegate* delegate = nullptr;
    const int note;
    const bool black;
    bool hovered = false;
    /** Held by the mouse or lit by an incoming note (written from the audio thread too). */
    std::atomic<bool> pressed { false };
    /** Lit by an incoming note reported in the second colour. */
    std::atomic<bool> highlighted { false };
    /** Raised when MIDI changed a flag; the editor's timer repaints the key and clears it. */
    std::atomic<bool> needsRepaint { false };

private:
    void pressFromMouse();
    void releaseFromMouse();
    /** The key under a drag position, or null outside the keys. */
    KeyboardKey* findKeyAt (const juce::MouseEvent& event) const;

    /** A mouse gesture began on this key and is not over yet. */
    bool inGesture = false;
    /** The key that gesture holds now (null while it is off the keys). */
    KeyboardKey* heldByGesture = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardKey)
};

/**
    A piano keyboard of 128 keys (MIDI notes 0 to 127). White keys share the
    width evenly; each black key is as wide as a white key, centred on the
    boundary between its white neighbours, lies in front of them and covers
    the top 65 % of the height. The view paints nothing itself.
*/
class KeyboardView : public juce::Component
{
public:
    explicit KeyboardView (KeyboardKeyDelegate* keyDelegate);
    ~KeyboardView() override;

    void resized() override;

    int getNumKeys() const noexcept { return static_cast<int> (keys.size()); }
    /** The key of a note; the note must lie in 0 .. getNumKeys() - 1. */
    KeyboardKey& getKey (int note) const { return *keys[static_cast<size_t> (note)]; }

    /** Index = MIDI note number. */
    std::vector<std::unique_ptr<KeyboardKey>> keys;
    float numberOfKeys = 128.0f;
    float whiteKeyCount = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardView)
};
} // namespace kestrun
