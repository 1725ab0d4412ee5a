#pragma once

#include "core/NotesState.h"
#include "dsp/BufferHelpers.h"
#include "dsp/ProcessBlock.h"
#include "dsp/RampedValue.h"
#include "core/Transport.h"
#include "engine/VoiceControls.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrun
{
class ParameterBufferList;

/**
    The note a voice's very first note glides from: the last note the
    instrument played before the current block (none before the first note).
    Voices record their note-ons while the pool renders a block; the pool
    commits the newest at the end of the block, so that the notes of one
    chord all glide from the same note.
*/
struct GlideOrigin
{
    void record (float played, std::int64_t serial) noexcept
    {
        if (! latestKnown || serial >= latestSerial)
        {
            latestKnown = true;
            latestNote = played;
            latestSerial = serial;
        }
    }
    void endBlock() noexcept
    {
        known = latestKnown;
        note = latestNote;
    }

    bool known = false;
    float note = 0.0f;

private:
    bool latestKnown = false;
    float latestNote = 0.0f;
    std::int64_t latestSerial = 0;
};

/**
    The base of a voice: turns the note events the pool hands it into one
    block of control signals (gate, velocity, restart marks, pitch with glide
    and channel pitch bend, and the MPE expression of the note's channel).

    Note events are held-note entries; the tag is the sample within the block
    at which the event takes effect, the serial tells a new note from one the
    voice already plays. Audio thread only, unless a member says otherwise.
*/
class MonoSynth : public ProcessBlock
{
public:
    /** Events a voice can hold between blocks; reserved up front. */
    static constexpr int pendingCapacity = 256;

    MonoSynth();
    ~MonoSynth() override;

    virtual void setVoiceIndex (std::uint64_t index, ParameterBufferList* buffers);
    virtual bool isSilent() const = 0;
    /** Renders one output channel of the voice into out (n samples). */
    virtual void renderChannel (float* out, std::uint64_t n, int channel) = 0;
    virtual void setTransport (const Transport&, std::uint64_t /*offset*/) {}
    virtual void applyLegatoMode() {}
    /** Decides whether the voice renders this block; resets its sources when it just fell silent. */
    virtual bool updateActive() = 0;
    /** Fades the amplitude out quickly (a stolen voice). */
    virtual void forceRelease() {}

    /** This block's gate, velocity, restart, pitch and expression from the pending events. */
    void convertNotesToControls (std::uint64_t n);

    /** The glide ramp (plus channel pitch bend) into pitch[offset, offset + count). */
    void fillPitch (std::uint64_t count, std::uint64_t offset);

    /** The voice takes a list of entries of one note: its last entry becomes the current note. */
    void assignNotes (std::span<const NoteEntry> list);

    /** Ends the current note: a note-off event is queued and the voice gets the next release stamp. */
    void releaseCurrentNote();

    /** Drops every pending event (voice reset). */
    void clearPendingNotes() noexcept { pendingCount = 0; }
    bool hasPendingNotes() const noexcept { return pendingCount > 0; }

    std::uint64_t getVoiceIndex() const noexcept { return voiceIndex; }
    const NoteEntry& getCurrentNote() const noexcept { return currentNote; }
    bool isNoteOn() const noexcept { return currentNote.velocity != 0; }
    std::int64_t getReleaseStamp() const noexcept { return releaseStamp; }
    std::int64_t getLastSerial() const noexcept { return lastSerial; }
    float getCurrentPitch() const noexcept { return currentPitch; }

    const float* getPitch() const noexcept { return pitch.data(); }
    float* getPitch() noexcept { return pitch.data(); }
    const float* getGate() const noexcept { return gate.getBuffer(); }
    const float* getVelocity() const noexcept { return velocity.getBuffer(); }
    const float* getRestart() const noexcept { return restart.data(); }
    float* getRestart() noexcept { return restart.data(); }
    const float* getNoteOnVelocity() const noexcept { return noteOnVelocity.data(); }
    const float* getReleaseVelocity() const noexcept { return releaseVelocity.data(); }
    const float* getPressure() const noexcept { return pressure.data(); }
    const float* getSlide() const noexcept { return slide.data(); }

    /** The pool's expression table and this block's glide time buffer (Glide, ms). */
    ChannelExpression* channelTable = nullptr;
    const float* glideBuffer = nullptr;
    /** The pool's record of the instrument's last note (null: a first note does not glide). */
    GlideOrigin* glideOrigin = nullptr;
    bool glideEnabled = true;
    /** Mono with Retrigger: every new note restarts envelopes. Written by the pool. */
    std::atomic<bool> retriggerFlag { false };
    bool active = true;
    bool displayFlag = false;

protected:
    ParameterBufferList* parameterBuffers = nullptr;
    std::uint64_t voiceIndex = 0;

    NoteEntry currentNote;
    int noteChannel = 0;
    std::int64_t lastSerial = 0;
    std::int64_t releaseStamp = 0;
    float lastVelocity = 0.0f;
    float currentPitch = 60.0f;
    /** The voice has started a note since it was made: its glide goes on from its own pitch. */
    bool hasPlayed = false;

    ControlSignal gate;
    ControlSignal velocity;
    SampleBuffer pitch;
    SampleBuffer restart;
    SampleBuffer channelPitchBend;
    SampleBuffer noteOnVelocity;
    SampleBuffer releaseVelocity;
    SampleBuffer pressure;
    SampleBuffer slide;
    VelocityCurve velocityCurve { 100.0f };
    RampedValue glide { 0.0f };

private:
    void appendPending (const NoteEntry& entry) noexcept;
    void fillExpression (int channel, std::uint64_t from, std::uint64_t n) noexcept;
    void fillNoteOnVelocity (std::uint64_t from, std::uint64_t n) noexcept;

    std::vector<NoteEntry> pending;
    int pendingCount = 0;
    std::vector<ControlChange> gateChanges;
    std::vector<ControlChange> velocityChanges;
};
} // namespace kestrun
