/*
 * Decodes raw MIDI bytes into the kernel's note and expression state, calling a hook after each
 * change, and carries messages from the message thread to the audio thread in a fixed ring of
 * slots. The producer advances queueWritten and the audio thread advances queueRead, both counting
 * up without end, so their difference is the fill and each index modulo the capacity is the slot.
 * A note-off that finds the ring full sets a bit in releasesOwed instead. drainQueuedMidi decodes
 * those bits after the queued messages, and a later queued note-on for the same key clears its
 * bit. process() clears the output and runs the note hooks once per block.
 */
#include "core/MidiKernel.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrun
{
namespace
{
/** -1 at 0, 0 at 64, +1 at 127: the two halves have different step sizes. */
float bipolar (int value) noexcept
{
    // Worked: 0 gives -64/64 = -1, 32 gives -0.5, 64 gives 0, 96 gives 32/63 ≈ 0.508, and 127
    // gives exactly +1.
    return value < 64 ? static_cast<float> (value - 64) / 64.0f : static_cast<float> (value - 64) / 63.0f;
}

float unipolar (int value) noexcept
{
    return static_cast<float> (value) / 127.0f;
}

bool isDataByte (int value) noexcept
{
    // Bytes arrive as 0 to 255, so this rejects status bytes (0x80 and up) in data positions.
    return value < 0x80;
}
} // namespace

MidiKernel::MidiKernel()
    : queue (new QueuedMessage[static_cast<size_t> (queueCapacity)])
{
}

MidiKernel::~MidiKernel() = default;

void MidiKernel::prepare()
{
    clearNotes();
}

void MidiKernel::allNotesOff()
{
    clearNotes();
    reset (0, 0);
}

void MidiKernel::clearNotes()
{
    // With MIDI disabled the notes and their changed flag are left exactly as they were.
    if (! isMidiEnabled())
        return;

    notes.clear();
    notesHaveChanged = true;
}

void MidiKernel::process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock)
{
    DSPKernel::process (numSamples, startSample, subBlock);

    // Null channel pointers are skipped; only the range from startSample is zeroed, so other
    // sub-blocks keep their samples.
    if (channelPointers != nullptr)
        for (int ch = 0; ch < channelCount; ++ch)
            if (float* channel = channelPointers[ch])
                vec::zero (channel + startSample, static_cast<vec::Length> (numSamples));

    // A change from a later sub-block keeps notesHaveChanged set and is reported at the next call
    // with sub-block 0 or below.
    if (subBlock < 1 && isMidiEnabled() && notesHaveChanged)
    {
        notesChanged();
        channelPitchBendChanged();
        pressureChanged();
        slideChanged();
        notesHaveChanged = false;
    }
}

void MidiKernel::handleMidiEvent (const std::uint8_t* bytes, int size, std::int64_t eventTime, std::int64_t /*timeStamp*/)
{
    if (! isMidiEnabled() || bytes == nullptr || size < 1)
        return;

    const int status = bytes[0];
    if (isDataByte (status))
        return; // running status is resolved before the kernel; a lone data byte means nothing here

    const int channel = status & 0x0F;
    const int d1 = size > 1 ? bytes[1] : 0;
    const int d2 = size > 2 ? bytes[2] : 0;

    switch (status & 0xF0)
    {
        case 0x80:
            if (size >= 3 && isDataByte (d1) && isDataByte (d2))
                decodeNoteOff (channel, d1, d2, eventTime);
            break;

        case 0x90:
            // The data bytes are checked inside decodeNoteOn, after the channel's expression has
            // been reset.
            if (size >= 3)
                decodeNoteOn (channel, d1, d2, eventTime);
            break;

        case 0xB0:
            if (size >= 3 && isDataByte (d1) && isDataByte (d2))
                decodeController (channel, d1, d2);
            break;

        case 0xD0:
            if (size >= 2 && isDataByte (d1))
            {
                const float amount = unipolar (d1);
                // Squaring softens light touch: d1 = 64 gives 0.504, stored as about 0.254.
                pressure[static_cast<size_t> (channel)] = amount * amount;
                pressureChanged();
            }
            break;

        case 0xE0:
            if (size >= 3 && isDataByte (d1) && isDataByte (d2))
            {
                if (channel == 0)
                {
                    // The global bend follows the coarse byte only.
                    pitchBend = bipolar (d2);
                    pitchBendChanged();
                }
                else
                {
                    // The 14-bit position is (d2 × 128 + d1) / 16384. For example 64,0 gives 0.5,
                    // which is 0 semitones, 0,0 gives -48, and 127,127 gives about +47.99.
                    const float position = static_cast<float> (d2 * 128 + d1) / 16384.0f;
                    channelPitchBend[static_cast<size_t> (channel)] = (position - 0.5f) * 2.0f * 48.0f;
                    channelPitchBendChanged();
                }
            }
            break;

        default:
            break; // polyphonic pressure, program change, system messages
    }
}

void MidiKernel::decodeNoteOff (int channel, int d1, int d2, std::int64_t eventTime)
{
    notes.noteOff (d1, false);
    noteOffReceived (eventTime);
    notesHaveChanged = true;
    // The release velocity is stored per channel after the noteOffReceived hook has run.
    releaseVelocity[static_cast<size_t> (channel)] = unipolar (d2);
    releaseVelocitiesChanged();
}

void MidiKernel::decodeNoteOn (int channel, int d1, int d2, std::int64_t eventTime)
{
    const auto ch = static_cast<size_t> (channel);

    // A new note starts its channel's expression afresh, even one the data bytes then reject.
    controller75[ch] = 0.0f;
    controller75Changed();
    releaseVelocity[ch] = 0.0f;
    releaseVelocitiesChanged();
    slideReference[ch] = slideInput[ch];
    if (slideMode.load (std::memory_order_relaxed))
        slide[ch] = 0.0f;
    slideChanged();

    if (! isDataByte (d1) || ! isDataByte (d2))
        return;

    // By MIDI convention a note-on with velocity 0 is a note-off; its release velocity stays the 0
    // set above.
    if (d2 > 0)
    {
        notes.noteOn (d1, curvedVelocity (d2), channel, 0);
        noteOnReceived (eventTime);
    }
    else
    {
        notes.noteOff (d1, false);
        noteOffReceived (eventTime);
    }
    notesHaveChanged = true;
}

int MidiKernel::curvedVelocity (int velocity) const noexcept
{
    const float t = noteOnVelocityCurve.load (std::memory_order_relaxed);
    if (t == 0.0f)
        return velocity;

    const float x = unipolar (velocity);
    // Worked with x = 0.5: tension 0.5 gives 0.25 × 127 = 31.75, so 31, and tension -0.5 gives
    // 0.75 × 127 = 95.25, so 95. For x = 1 the fraction is (1-t)/(1-t) = 1, so 127.
    float v = (x - x * t) / (t - 2.0f * std::abs (x) * t + 1.0f) * 127.0f;
    // Tensions stay within (-1, 1), where the curve maps 0..1 onto itself; a
    // stray value must still give a playable velocity, never 0 or NaN.
    if (! (v >= 1.0f))
        v = 1.0f;
    return static_cast<int> (std::min (v, 127.0f));
}

void MidiKernel::decodeController (int channel, int controller, int value)
{
    const auto ch = static_cast<size_t> (channel);

    switch (controller)
    {
        case 1:
            modWheel = unipolar (value);
            modWheelChanged();
            break;

        case 64:
            // The pedal is down from 64 up, so 63 releases it and 64 presses it.
            notes.setSustain (value >= 64); // value / 127 > 0.5
            notesHaveChanged = true;
            break;

        case 74:
        {
            const float input = unipolar (value);
            slideInput[ch] = input;
            // In slide mode, input 0.8 against a reference of 0.5 gives (0.3 × 2) = 0.6. A move of
            // half the range or more reaches ±1.
            slide[ch] = slideMode.load (std::memory_order_relaxed) ? std::clamp ((input - slideReference[ch]) * 2.0f, -1.0f, 1.0f)
                                                                  : std::clamp (input, 0.0f, 1.0f);
            slideChanged();
            break;
        }

        case 75:
            // Meaningful only while the channel plays a note (one note per channel in MPE).
            if (notes.hasNoteOnChannel (channel))
            {
                controller75[ch] = bipolar (value);
                controller75Changed();
            }
            break;

        case 113:
            controller113Value = bipolar (value);
            controller113Changed();
            break;

        case 114:
            controller114Value = bipolar (value);
            controller114Changed();
            break;

        default:
            break;
    }
}

//==============================================================================
void MidiKernel::queueMidiFromMessageThread (const std::uint8_t* bytes, int size) noexcept
{
    if (bytes == nullptr || size < 1)
        return;

    // Only this thread writes queueWritten, so a relaxed read of it is enough. The acquire on
    // queueRead makes sure the audio thread has finished copying a slot before it is reused.
    const auto written = queueWritten.load (std::memory_order_relaxed);
    const auto read = queueRead.load (std::memory_order_acquire);
    if (written - read >= static_cast<std::uint64_t> (queueCapacity))
    {
        droppedQueuedMidi.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& slot = queue[static_cast<size_t> (written % queueCapacity)];
    const int kept = std::min (size, maxQueuedMessageBytes);
    std::copy_n (bytes, kept, slot.bytes);
    slot.size = static_cast<std::uint8_t> (kept);
    // The key is played again: a release the full queue turned away before must not end the new note.
    if (kept == 3 && bytes[0] == 0x90 && bytes[1] < 128 && bytes[2] > 0)
        releasesOwed[bytes[1] / 64u].fetch_and (~(std::uint64_t { 1 } << (bytes[1] % 64u)), std::memory_order_relaxed);
    // The release store publishes the slot's bytes to the drain's acquire load of queueWritten.
    queueWritten.store (written + 1, std::memory_order_release);
}

void MidiKernel::releaseNoteFromMessageThread (int note) noexcept
{
    if (note < 0 || note > 127)
        return;
    const std::uint8_t noteOff[3] = { 0x80, static_cast<std::uint8_t> (note), 0 };
    // The message thread is the only producer, so a rise in the dropped count between these reads
    // means this very note-off was turned away.
    const auto droppedBefore = droppedQueuedMidi.load (std::memory_order_relaxed);
    queueMidiFromMessageThread (noteOff, 3);
    if (droppedQueuedMidi.load (std::memory_order_relaxed) == droppedBefore)
        return;
    // It belongs after every message queued so far.
    releasesOwedAfter.store (queueWritten.load (std::memory_order_relaxed), std::memory_order_relaxed);
    // For example note 70 sets bit 6 of word 1.
    releasesOwed[static_cast<size_t> (note / 64)].fetch_or (std::uint64_t { 1 } << (note % 64), std::memory_order_release);
}

void MidiKernel::drainQueuedMidi (std::int64_t eventTime)
{
    // Only what was queued when the drain began: a busy producer cannot keep the audio thread here.
    const auto end = queueWritten.load (std::memory_order_acquire);
    auto read = queueRead.load (std::memory_order_relaxed);

    while (read != end)
    {
        // The slot is copied before queueRead moves on, because after that the producer may
        // overwrite it.
        const QueuedMessage message = queue[static_cast<size_t> (read % queueCapacity)];
        queueRead.store (++read, std::memory_order_release);
        handleMidiEvent (message.bytes, message.size, eventTime, 0);
    }

    // Releases the full queue turned away come once everything queued before them is decoded.
    if (releasesOwed[0].load (std::memory_order_relaxed) == 0 && releasesOwed[1].load (std::memory_order_relaxed) == 0)
        return;
    std::uint64_t owed[2] = { releasesOwed[0].exchange (0, std::memory_order_acquire), releasesOwed[1].exchange (0, std::memory_order_acquire) };
    // The end of this drain was captured before the release was turned away. Its bits are put back
    // so that it is not decoded ahead of messages still in the ring.
    if (releasesOwedAfter.load (std::memory_order_relaxed) > read)
    {
        // Turned away while this drain ran, behind messages it did not take: the next drain ends them.
        releasesOwed[0].fetch_or (owed[0], std::memory_order_relaxed);
        releasesOwed[1].fetch_or (owed[1], std::memory_order_relaxed);
        return;
    }
    for (std::uint64_t word = 0; word < 2; ++word)
    {
        for (auto bits = owed[word]; bits != 0; bits &= bits - 1)
        {
            // countr_zero finds the lowest set bit and bits &= bits - 1 clears it. Word 1, bit 6
            // becomes note 70. It is decoded as a channel-1 note-off with velocity 0.
            const std::uint8_t noteOff[3] = { 0x80, static_cast<std::uint8_t> (64 * word + static_cast<std::uint64_t> (std::countr_zero (bits))), 0 };
            handleMidiEvent (noteOff, 3, eventTime, 0);
        }
    }
}

//==============================================================================
void MidiKernel::noteOnReceived (std::int64_t) {}
void MidiKernel::noteOffReceived (std::int64_t) {}
void MidiKernel::releaseVelocitiesChanged() {}
void MidiKernel::pitchBendChanged() {}
void MidiKernel::channelPitchBendChanged() {}
void MidiKernel::slideChanged() {}
void MidiKernel::pressureChanged() {}
void MidiKernel::controller75Changed() {}
void MidiKernel::modWheelChanged() {}
void MidiKernel::controller113Changed() {}
void MidiKernel::controller114Changed() {}
void MidiKernel::notesChanged() {}

// An override returning false makes handleMidiEvent, clearNotes and the hook step in process do
// nothing.
bool MidiKernel::isMidiEnabled() const
{
    return true;
}
} // namespace kestrun
