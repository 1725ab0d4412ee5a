#pragma once

#include "core/InstrumentProcessor.h"
#include "ui/framework/Editor.h"
#include "ui/framework/KeyboardDelegates.h"

#include <array>
#include <cstdint>
#include <memory>

namespace kestrun
{
class PerformanceView;

/**
    The editor of an instrument: the framework editor plus the performance
    strip along the bottom, an on-screen keyboard with pitch and modulation
    wheels. Keys and wheels played with the mouse reach the engine on
    channel 1 through its message-thread queue, which the audio thread drains
    at the start of the next block; the editor never touches the audio
    thread's note state. A note the mouse holds is released when the editor
    closes, so none is left sounding; a release the full queue turns away is
    kept by the engine itself and applied at its next block, so it outlives
    the editor. MIDI from the
    host lights the same keys and moves the wheels, because the strip is the
    processor's display receiver for as long as this editor exists.
*/
class InstrumentEditor : public Editor, public KeyboardKeyDelegate, public WheelViewDelegate
{
public:
    InstrumentEditor (InstrumentProcessor& processorToEdit, std::unique_ptr<PluginDesign> designToShow, std::unique_ptr<ContainerBuilder> builder);
    ~InstrumentEditor() override;

    void resized() override;
    void timerCallback() override;

    /** Note on, velocity 100. */
    void keyDown (int note) override;
    /** Note off, velocity 0. */
    void keyUp (int note) override;
    /** Wheel 0: pitch bend of value x 16383; wheel 1: controller 1 of value x 127. */
    void wheelMoved (int wheel, float value) override;

    /** Note off for every key the mouse holds, and the pitch wheel back to its centre if the mouse bent it. */
    void releaseMouseNotes();

    InstrumentProcessor& instrumentProcessor;
    std::unique_ptr<PerformanceView> performanceView;

private:
    void sendMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    /** Notes the mouse holds down now, so that none outlives the editor. */
    std::array<bool, 128> heldByMouse {};
    bool pitchBentByMouse = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentEditor)
};
} // namespace kestrun
