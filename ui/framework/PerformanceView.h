#pragma once

#include "core/MidiProcessorDelegate.h"
#include "ui/framework/KeyboardView.h"
#include "ui/framework/WheelView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace kestrun
{
/**
    The performance strip at the bottom of an instrument editor: pitch
    wheel, modulation wheel and the 128-key keyboard, side by side.

    It is also where the processor shows incoming MIDI: the delegate
    operations run on the audio thread and only store flags and pending
    values; refresh() (the editor's timer) repaints the marked keys and
    moves the wheels.
*/
class PerformanceView : public juce::Component, public InstrumentProcessorDelegate
{
public:
    PerformanceView (KeyboardKeyDelegate* keyDelegate, WheelViewDelegate* wheelDelegate);
    ~PerformanceView() override;

    void resized() override;

    // Audio thread.
    void noteOn (int note, bool secondColour) override;
    void noteOff (int note, bool secondColour) override;
    void pitchWheelMoved (float value) override;
    void modWheelMoved (float value) override;

    /**
        Message thread, every timer tick: repaints the keys whose flags MIDI
        changed (in note order), then applies the pitch and modulation
        wheels' pending positions.
    */
    void refresh();

    KeyboardView& getKeyboard() noexcept { return *keyboard; }
    WheelView& getPitchWheel() noexcept { return *pitchWheel; }
    WheelView& getModWheel() noexcept { return *modWheel; }
    int getWheelWidth() const noexcept { return wheelWidth; }

private:
    KeyboardKey* keyFor (int note) const noexcept;
    void repaintMarkedKeys();

    std::unique_ptr<KeyboardView> keyboard;
    std::unique_ptr<WheelView> pitchWheel;
    std::unique_ptr<WheelView> modWheel;
    int margin = 2;
    int wheelWidth = 24;
    /** Raised by MIDI after it marked a key, so that a tick without notes looks at none of the 128. */
    std::atomic<bool> keysMarked { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceView)
};
} // namespace kestrun
