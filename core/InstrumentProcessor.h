#pragma once

#include "core/MidiProcessorDelegate.h"
#include "core/PluginProcessor.h"

#include <array>
#include <atomic>

namespace kestrun
{
/** The base of instruments: output channel hand-over and the MIDI display link to the editor. */
class InstrumentProcessor : public PluginProcessor
{
public:
    using PluginProcessor::PluginProcessor;

    bool supportsMPE() const override { return true; }
    bool hasPerformanceStrip() const override { return true; }
    void allNotesOff() override;

    /**
        Attaches or detaches the editor's display receiver (message thread).
        Detaching waits until an audio-thread call that is already under way
        has returned, so the receiver can be deleted right afterwards; the
        audio thread itself never waits.
    */
    void setMidiDisplayDelegate (InstrumentProcessorDelegate* delegate);
    bool hasMidiDisplayDelegate() const noexcept { return midiDisplayDelegate.load() != nullptr; }

    /** Controllers 113/114 (and their alternates 115/116) for the XY pad; audio thread. */
    virtual void setXAxis (float, bool) {}
    virtual void setYAxis (float, bool) {}

protected:
    void renderAudio (juce::AudioBuffer<float>& buffer, std::uint64_t numSamples, std::uint64_t startSample) override;
    void handleMidiMessages (const MidiEvent* events, int count) override;

private:
    std::array<float*, 2> outputChannels {};
    std::atomic<InstrumentProcessorDelegate*> midiDisplayDelegate { nullptr };
    std::atomic<bool> delegateInUse { false };
};
} // namespace kestrun
