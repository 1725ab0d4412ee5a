/*
 * Lays out the pitch wheel, mod wheel and keyboard in one row and passes note and wheel changes to
 * them through atomics: noteOn and noteOff set key flags and marks, the wheel calls store pending
 * values, and refresh repaints marked keys and applies those values.
 */
#include "ui/framework/PerformanceView.h"

namespace kestrun
{
PerformanceView::PerformanceView (KeyboardKeyDelegate* keyDelegate, WheelViewDelegate* wheelDelegate)
{
    keyboard = std::make_unique<KeyboardView> (keyDelegate);
    pitchWheel = std::make_unique<WheelView> (wheelDelegate, 0);
    modWheel = std::make_unique<WheelView> (wheelDelegate, 1);

    addAndMakeVisible (*keyboard);
    addAndMakeVisible (*pitchWheel);
    addAndMakeVisible (*modWheel);
}

PerformanceView::~PerformanceView()
{
    modWheel.reset();
    pitchWheel.reset();
    keyboard.reset();
}

void PerformanceView::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int m = margin;

    // 2 % of the width, in whole pixels (exact in integers).
    wheelWidth = w * 2 / 100;
    const int c = wheelWidth;

    // Example: width 1000 and margin 4 give 20-pixel columns, wheels 12 wide at x 4 and 24, and a
    // keyboard at x 44 that is 952 wide; all sit 2 x margin from the top and margin from the
    // bottom.
    pitchWheel->setBounds (m, 2 * m, c - 2 * m, h - 3 * m);
    modWheel->setBounds (m + c, 2 * m, c - 2 * m, h - 3 * m);
    keyboard->setBounds (m + 2 * c, 2 * m, w - 2 * (m + c), h - 3 * m);
}

KeyboardKey* PerformanceView::keyFor (int note) const noexcept
{
    // Notes outside the keyboard's key range give null, so noteOn and noteOff ignore them.
    if (note < 0 || note >= keyboard->getNumKeys())
        return nullptr;
    return &keyboard->getKey (note);
}

void PerformanceView::noteOn (int note, bool secondColour)
{
    if (auto* key = keyFor (note))
    {
        (secondColour ? key->highlighted : key->pressed).store (true, std::memory_order_relaxed);
        key->needsRepaint.store (true, std::memory_order_release);
        keysMarked.store (true, std::memory_order_release);
    }
}

void PerformanceView::noteOff (int note, bool secondColour)
{
    if (auto* key = keyFor (note))
    {
        (secondColour ? key->highlighted : key->pressed).store (false, std::memory_order_relaxed);
        key->needsRepaint.store (true, std::memory_order_release);
        keysMarked.store (true, std::memory_order_release);
    }
}

void PerformanceView::pitchWheelMoved (float value)
{
    pitchWheel->setPendingValue (value);
}

void PerformanceView::modWheelMoved (float value)
{
    modWheel->setPendingValue (value);
}

void PerformanceView::refresh()
{
    // The keys are looked at only after MIDI marked one: the mark is taken
    // first, so a key marked while they are looked at is seen on the next tick.
    if (keysMarked.load (std::memory_order_acquire) && keysMarked.exchange (false, std::memory_order_acquire))
        repaintMarkedKeys();

    pitchWheel->applyPendingValue();
    modWheel->applyPendingValue();
}

void PerformanceView::repaintMarkedKeys()
{
    for (auto& key : keyboard->keys)
    {
        if (key->needsRepaint.load (std::memory_order_acquire))
        {
            key->repaint();
            key->needsRepaint.store (false, std::memory_order_relaxed);
        }
    }
}
} // namespace kestrun
