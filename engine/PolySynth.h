#pragma once

#include "core/NotesState.h"
#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RampedValue.h"
#include "engine/MonoSynth.h"
#include "core/Transport.h"
#include "engine/VoiceControls.h"

#include <atomic>
#include <bitset>
#include <memory>
#include <vector>

namespace kestrun
{
class ParameterBufferList;

/**
    The pool of voices: turns the held notes into note lists for the voices
    (poly or mono, matching, free voices, stealing and a cap), smooths the
    modulation wheel, the pitch bend and the per-channel expression, and
    renders the voices in a fixed order.

    Threads: render(), allocateVoices() and setTransport() run on the audio
    thread. The MIDI-driven targets and the parameter-driven settings may be
    written from other threads; changes that reach into the voices' state
    (a PolyMode or Retrigger change) are applied by the audio thread at the
    start of its next block.
*/
class PolySynth : public ProcessBlock
{
public:
    static constexpr int maxVoices = 16;
    /** The pool fast-releases its oldest voice once this many fewer than all voices sound. */
    static constexpr int capMargin = 3;

    explicit PolySynth (ParameterBufferList& buffers);
    ~PolySynth() override;

    void prepare (int channels, double newSampleRate) override;
    void reset() override;
    virtual void setTransport (const Transport& transport, std::uint64_t offset);
    virtual void render (std::uint64_t numSamples);

    /** Distributes the held notes over the voices; does nothing unless they changed. */
    void allocateVoices (NotesState& notes);

    /** Any thread: takes effect at the start of the next block. */
    void setPolyphonic (bool on) noexcept;
    /** Any thread: takes effect at the start of the next block. */
    void setRetrigger (bool on) noexcept;
    /** Applies a pending PolyMode or Retrigger change (audio thread, at the start of each kernel block). */
    void applyPendingModes();

    bool isPolyphonic() const noexcept { return polyphonic; }
    int getVoiceCount() const noexcept { return static_cast<int> (voices.size()); }
    MonoSynth& getVoice (int index) noexcept { return *voices[static_cast<size_t> (index)]; }
    MonoSynth* getDisplayVoice() const noexcept { return displayVoice; }

    /** Targets written by the MIDI hooks (any thread). */
    RampedValue modWheel { 0.0f };
    RampedValue pitchBend { 0.0f };
    ChannelExpression channelExpression;
    std::atomic<float> pitchBendRange { 2.0f };

    /** The instrument's last note, from which a voice's first note glides. */
    GlideOrigin glideOrigin;

    /** Each voice renders one channel here before the kernel adds it to the output. */
    SampleBuffer voiceOutput;
    /** The kernel multiplies the sum of the voices by this (0.501, not 0.5). */
    float voiceSumGain = 0.501f;

protected:
    /** This block's smoothed modulation wheel (after its response curve). */
    const float* getModWheelBuffer() const noexcept { return modWheelBuffer; }

    /** The pool's voices are created by the product, then registered here. */
    void addVoice (std::unique_ptr<MonoSynth> voice);
    void releaseVoice (MonoSynth& voice);

    ParameterBufferList& parameterBuffers;
    std::vector<std::unique_ptr<MonoSynth>> voices;
    MonoSynth* displayVoice = nullptr;
    SampleBuffer pitchBendBuffer;
    const float* modWheelBuffer = nullptr;
    const float* glideBuffer = nullptr;

private:
    void allocatePolyphonic (NotesState& notes);
    void allocateMono (NotesState& notes);
    void applyRetriggerMode();

    bool polyphonic = true;
    bool retrigger = false;
    std::atomic<int> requestedPolyphonic { -1 };
    std::atomic<int> requestedRetrigger { -1 };
    std::vector<NoteEntry> noteList;
};
} // namespace kestrun
