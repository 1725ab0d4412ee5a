#include "ui/framework/InstrumentEditor.h"

#include "core/MidiKernel.h"

#include "ui/displays/ContainerBuilder.h"
#include "ui/framework/PerformanceView.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
/** value x range, nearest integer (halves away from zero), kept inside 0..range. */
int scaledWheelValue (float value, int range)
{
    const double scaled = std::round (static_cast<double> (value) * range);
    return std::isnan (scaled) ? 0 : static_cast<int> (std::clamp (scaled, 0.0, static_cast<double> (range)));
}
} // namespace

InstrumentEditor::InstrumentEditor (InstrumentProcessor& processorToEdit, std::unique_ptr<PluginDesign> designToShow,
                                    std::unique_ptr<ContainerBuilder> builder)
    : Editor (processorToEdit, std::move (designToShow), std::move (builder)),
      instrumentProcessor (processorToEdit)
{
    performanceView = std::make_unique<PerformanceView> (this, this);
    instrumentProcessor.setMidiDisplayDelegate (performanceView.get());
    addAndMakeVisible (*performanceView);
    resized();
}

InstrumentEditor::~InstrumentEditor()
{
    stopTimer();
    removeParameterListeners();
    releaseMouseNotes();
    // Detaching waits for a display call already under way on the audio thread,
    // so the strip can be deleted right afterwards.
    instrumentProcessor.setMidiDisplayDelegate (nullptr);
    performanceView.reset();
}

void InstrumentEditor::releaseMouseNotes()
{
    for (size_t note = 0; note < heldByMouse.size(); ++note)
        if (heldByMouse[note])
            keyUp (static_cast<int> (note));
    if (pitchBentByMouse)
        wheelMoved (0, 0.5f);
}

void InstrumentEditor::resized()
{
    Editor::resized();
    if (performanceView == nullptr)
        return;

    const float stripHeight = metrics.getScale() * metrics.stripHeight;
    performanceView->setBounds (0, static_cast<int> (static_cast<float> (getHeight()) - stripHeight), getWidth(), static_cast<int> (stripHeight));
}

void InstrumentEditor::timerCallback()
{
    Editor::timerCallback();
    performanceView->refresh();
}

void InstrumentEditor::keyDown (int note)
{
    const int masked = note & 0x7f;
    heldByMouse[static_cast<size_t> (masked)] = true;
    sendMidi (0x90, static_cast<std::uint8_t> (masked), 100);
}

void InstrumentEditor::keyUp (int note)
{
    const int masked = note & 0x7f;
    heldByMouse[static_cast<size_t> (masked)] = false;
    // A note-off must arrive, also when the queue is full and this editor closes right away.
    if (auto* midiKernel = dynamic_cast<MidiKernel*> (&instrumentProcessor.getKernel()))
        midiKernel->releaseNoteFromMessageThread (masked);
}

void InstrumentEditor::wheelMoved (int wheel, float value)
{
    if (wheel == 0)
    {
        const int bend = scaledWheelValue (value, 16383);
        pitchBentByMouse = bend != 8192;
        sendMidi (0xe0, static_cast<std::uint8_t> (bend & 0x7f), static_cast<std::uint8_t> ((bend >> 7) & 0x7f));
    }
    else if (wheel == 1)
    {
        sendMidi (0xb0, 0x01, static_cast<std::uint8_t> (scaledWheelValue (value, 127) & 0x7f));
    }
}

void InstrumentEditor::sendMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    // The engine decodes MIDI on the audio thread only: the message waits in
    // the processor's queue, in order, until the next block begins.
    const std::uint8_t message[3] = { status, data1, data2 };
    if (auto* midiKernel = dynamic_cast<MidiKernel*> (&instrumentProcessor.getKernel()))
        midiKernel->queueMidiFromMessageThread (message, 3);
}
} // namespace kestrun
