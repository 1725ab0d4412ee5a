/*
 * Hands rendering to the kernel and mirrors incoming MIDI notes, wheels and XY controllers to an
 * attached display receiver. The receiver pointer and an in-use flag form a handshake. The audio
 * thread raises the flag around each receiver call. setMidiDisplayDelegate(nullptr) then spins
 * until the flag is clear, so no call into the old receiver is running once it returns.
 */
#include "core/InstrumentProcessor.h"

#include <thread>

namespace kestrun
{
namespace
{
/** Runs fn with the display receiver while it is attached; the in-use flag tells a detaching editor to wait. */
template <typename Fn>
void withDelegate (std::atomic<InstrumentProcessorDelegate*>& delegate, std::atomic<bool>& inUse, Fn&& fn)
{
    // Sequentially consistent on purpose: with the detach below this forms a
    // handshake in which at least one side sees the other's store.
    inUse.store (true);
    // The receiver is loaded after the flag is raised, so a detach that saw the flag clear cannot
    // be followed by a call with the old receiver.
    if (auto* receiver = delegate.load())
        fn (*receiver);
    inUse.store (false);
}
} // namespace

void InstrumentProcessor::setMidiDisplayDelegate (InstrumentProcessorDelegate* delegate)
{
    midiDisplayDelegate.store (delegate);
    // Only detaching waits; attaching a receiver returns at once.
    if (delegate == nullptr)
        while (delegateInUse.load())
            std::this_thread::yield();
}

void InstrumentProcessor::renderAudio (juce::AudioBuffer<float>& buffer, std::uint64_t numSamples, std::uint64_t startSample)
{
    // The channel count is the smallest of the host's, the buffer's and the kernel's pointer
    // slots; the remaining pointers are handed over as null.
    const int channels = std::min ({ getTotalNumOutputChannels(), buffer.getNumChannels(), static_cast<int> (outputChannels.size()) });
    for (int i = 0; i < static_cast<int> (outputChannels.size()); ++i)
        outputChannels[static_cast<size_t> (i)] = i < channels ? buffer.getWritePointer (i) : nullptr;

    kernel->channelPointers = outputChannels.data();
    // Always sub-block 0, so every call restarts the changed ramps.
    kernel->process (numSamples, startSample, 0);
}

void InstrumentProcessor::handleMidiMessages (const MidiEvent* events, int count)
{
    PluginProcessor::handleMidiMessages (events, count);

    // An early exit skips decoding when no receiver is attached; withDelegate still checks again
    // for each message.
    if (midiDisplayDelegate.load() == nullptr)
        return;

    for (int i = 0; i < count; ++i)
    {
        const auto& event = events[i];
        // Messages shorter than three bytes are not shown.
        if (event.size < 3)
            continue;
        const int status = event.data[0];
        const int d1 = event.data[1];
        const int d2 = event.data[2];
        const int kind = status & 0xF0;

        bool displayed = false;
        withDelegate (midiDisplayDelegate, delegateInUse, [&] (InstrumentProcessorDelegate& receiver)
        {
            displayed = true;
            // A note-on with velocity 0 counts as a note-off, as MIDI defines.
            if (kind == 0x90 && d2 > 0)
                receiver.noteOn (d1, false);
            else if (kind == 0x80 || kind == 0x90)
                receiver.noteOff (d1, false);
            else if (status == 0xE0)
                receiver.pitchWheelMoved (static_cast<float> (d2 * 128 + d1) / 16383.0f);
            else if (status == 0xB0 && d1 == 1)
                receiver.modWheelMoved (static_cast<float> (d2) / 127.0f);
        });

        // The XY pad follows controllers 113 to 116 only while an editor is open.
        if (displayed && kind == 0xB0)
        {
            // Maps 0..127 onto -1..1: 0 gives -1 and 127 gives 1.
            const float value = static_cast<float> (d2) / 127.0f * 2.0f - 1.0f;
            if (d1 == 113) setXAxis (value, false);
            else if (d1 == 114) setYAxis (value, false);
            else if (d1 == 115) setXAxis (value, true);
            else if (d1 == 116) setYAxis (value, true);
        }
    }
}

void InstrumentProcessor::allNotesOff()
{
    PluginProcessor::allNotesOff();
    withDelegate (midiDisplayDelegate, delegateInUse, [] (InstrumentProcessorDelegate& receiver)
    {
        // Every note number is released on the display, since which notes it shows held is not
        // tracked here.
        for (int note = 0; note < 128; ++note)
            receiver.noteOff (note, false);
    });
}
} // namespace kestrun
