#pragma once

#include "core/DSPKernel.h"
#include "core/NotesState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrun
{
/**
    The engine layer that turns raw MIDI into engine state: the held notes
    with sustain, the global pitch bend and modulation wheel, and per-channel
    expression (per-channel pitch bend, pressure, slide, release velocity and
    controller 75). Every kind of change calls a hook right after the state it
    reports has changed; the hooks run on the thread that decodes, which is
    always the audio thread.

    Threads: handleMidiEvent(), drainQueuedMidi(), process() and everything
    that touches the notes or the per-channel arrays belong to the audio
    thread. The message thread (on-screen keyboard and wheels) hands its
    messages over through queueMidiFromMessageThread(), a lock-free queue that
    the audio thread drains at the start of each block. The curve tensions and
    the slide mode may be written from any thread.
*/
class MidiKernel : public DSPKernel
{
public:
    static constexpr int midiChannelCount = 16;
    /** Messages the message-thread queue holds before it drops new ones. */
    static constexpr int queueCapacity = 512;
    /** A note-on or controller is the longest message the kernel decodes. */
    static constexpr int maxQueuedMessageBytes = 3;

    using ChannelValues = std::array<float, midiChannelCount>;

    /** Reserves the note list and the message queue. */
    MidiKernel();
    ~MidiKernel() override;

    /** Clears the held notes (clearNotes()); a product that overrides this clears them itself. */
    void prepare() override;

    /** clearNotes(), then reset() (with an empty range: no block is being rendered). */
    void allNotesOff() override;

    /** The base steps, output clearing over the range, then the note hooks (for sub-block 0 only). */
    void process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock) override;

    /**
        Decodes one message (audio thread only). Messages shorter than their
        status needs, data bytes of 128 or more and statuses the engine has no
        use for are ignored. timeStamp is unused; eventTime is passed to
        noteOnReceived() and noteOffReceived().
    */
    void handleMidiEvent (const std::uint8_t* bytes, int size, std::int64_t eventTime, std::int64_t timeStamp) override;

    /** When MIDI is enabled: drops every note, releases the pedal and flags the notes as changed. */
    void clearNotes();

    /**
        Hands a message from the message thread (the single producer) to the
        audio thread. Only the first three bytes are kept. Never blocks or
        allocates; when the queue is full the message is dropped and counted.
    */
    void queueMidiFromMessageThread (const std::uint8_t* bytes, int size) noexcept;

    /**
        Releases a key the message thread played on channel 1 (note-off,
        velocity 0) so that the release always reaches the engine, whoever
        sent it and even if that sender is gone by the next block: the
        note-off goes through the queue, and when the queue is full the key is
        marked instead. A drain ends every marked note once it has decoded the
        messages queued before the release; a note-on for that key queued
        later clears the mark. Same thread and guarantees as
        queueMidiFromMessageThread().
    */
    void releaseNoteFromMessageThread (int note) noexcept;

    /**
        Decodes, in the order they were queued, the messages queued before this
        call, all with this event time, then the releases the full queue
        turned away. The audio thread calls it at the start of each block.
    */
    void drainQueuedMidi (std::int64_t eventTime);

    /** Messages queueMidiFromMessageThread() dropped because the queue was full. */
    std::uint64_t getDroppedQueuedMidiCount() const noexcept { return droppedQueuedMidi.load (std::memory_order_relaxed); }

    // Hooks, each called right after the state it reports has changed. Empty here.
    virtual void noteOnReceived (std::int64_t eventTime);
    virtual void noteOffReceived (std::int64_t eventTime);
    virtual void releaseVelocitiesChanged();
    virtual void pitchBendChanged();
    virtual void channelPitchBendChanged();
    virtual void slideChanged();
    virtual void pressureChanged();
    virtual void controller75Changed();
    virtual void modWheelChanged();
    virtual void controller113Changed();
    virtual void controller114Changed();
    virtual void notesChanged();
    virtual bool isMidiEnabled() const;

    /** The held notes. */
    NotesState notes;

    /** Channel-1 pitch bend, -1 to +1, from the high data byte only. */
    float pitchBend = 0.0f;
    /** Controller 1 of any channel, 0 to 1. */
    float modWheel = 0.0f;
    /** Bipolar value of the last controller 113 / 114, -1 to +1. */
    float controller113Value = 0.0f;
    float controller114Value = 0.0f;
    /** A note-on, note-off or pedal change happened since the note hooks last ran. */
    bool notesHaveChanged = false;

    // Per channel (index 0 is MIDI channel 1); written by the audio thread only.
    /** Note-off velocity / 127; 0 after a note-on. */
    ChannelValues releaseVelocity {};
    /** Semitones, -48 to +48 (channels 2 to 16). */
    ChannelValues channelPitchBend {};
    /** (pressure / 127) squared. */
    ChannelValues pressure {};
    /** Controller 74: 0 to 1, or in slide mode -1 to +1 relative to its value at the channel's last note-on. */
    ChannelValues slide {};
    /** Controller 75, bipolar -1 to +1. */
    ChannelValues controller75 {};

    // Curve tensions and slide mode, written by the product from its parameters.
    std::atomic<float> modWheelCurve { 0.0f };
    std::atomic<float> noteOnVelocityCurve { 0.0f };
    std::atomic<float> noteOffVelocityCurve { 0.0f };
    std::atomic<float> slideCurve { 0.0f };
    std::atomic<float> pressureCurve { 0.0f };
    std::atomic<bool> slideMode { false };

    /** Controller 74 value (0 to 1) at the channel's last note-on. */
    ChannelValues slideReference {};
    /** Last controller 74 value, 0 to 1. */
    ChannelValues slideInput {};

private:
    struct QueuedMessage
    {
        std::uint8_t bytes[maxQueuedMessageBytes] {};
        std::uint8_t size = 0;
    };

    void decodeNoteOff (int channel, int d1, int d2, std::int64_t eventTime);
    void decodeNoteOn (int channel, int d1, int d2, std::int64_t eventTime);
    void decodeController (int channel, int controller, int value);
    int curvedVelocity (int velocity) const noexcept;

    std::unique_ptr<QueuedMessage[]> queue;
    /** Total messages written (message thread) and read (audio thread); their difference is the fill. */
    std::atomic<std::uint64_t> queueWritten { 0 };
    std::atomic<std::uint64_t> queueRead { 0 };
    std::atomic<std::uint64_t> droppedQueuedMidi { 0 };
    /** Channel-1 keys whose note-off found the queue full, one bit per note (0-63, 64-127). */
    std::array<std::atomic<std::uint64_t>, 2> releasesOwed {};
    /** How many messages had been queued when the last of them was turned away: they come after those. */
    std::atomic<std::uint64_t> releasesOwedAfter { 0 };
};
} // namespace kestrun
