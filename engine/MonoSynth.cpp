/*
 * Turns one voice's queued note events into per-sample control signals for each block: gate,
 * velocity, note-on and release velocity, channel expression, restart marks and a gliding pitch
 * with pitch bend added. assignNotes and releaseCurrentNote add events to a fixed-size queue.
 * convertNotesToControls then performs the events that fall inside the block. It fills each signal
 * from an event's sample offset to the end of the block, so a later event overwrites an earlier
 * one's tail. Events beyond the block stay queued with their offsets reduced by the block length.
 */
#include "engine/MonoSynth.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
/** Release order across every voice of the process; larger means released later. */
std::atomic<std::int64_t> releaseCounter { 0 };

vec::Length length (std::uint64_t n) { return static_cast<vec::Length> (n); }
} // namespace

// Reserving pendingCapacity entries keeps push_back from reallocating during a block, because at
// most pendingCount events, which never exceeds that capacity, are performed per block.
MonoSynth::MonoSynth()
    : pending (static_cast<size_t> (pendingCapacity))
{
    currentNote.note = 60;
    currentNote.velocity = 0;
    gateChanges.reserve (static_cast<size_t> (pendingCapacity));
    velocityChanges.reserve (static_cast<size_t> (pendingCapacity));
}

MonoSynth::~MonoSynth() = default;

void MonoSynth::setVoiceIndex (std::uint64_t index, ParameterBufferList* buffers)
{
    voiceIndex = index;
    parameterBuffers = buffers;
}

void MonoSynth::appendPending (const NoteEntry& entry) noexcept
{
    // A full queue drops its oldest entry: with capacity 4, [a, b, c, d] plus e becomes [b, c, d,
    // e].
    if (pendingCount == pendingCapacity)
    {
        // Full: the oldest event goes, so the newest (a note-off, say) is never lost.
        std::move (pending.begin() + 1, pending.end(), pending.begin());
        --pendingCount;
    }
    pending[static_cast<size_t> (pendingCount++)] = entry;
}

void MonoSynth::assignNotes (std::span<const NoteEntry> list)
{
    if (list.empty())
        return;
    // The last entry becomes the current note, and its channel selects the expression rows used at
    // the start of the next block.
    currentNote = list.back();
    for (const auto& entry : list)
        appendPending (entry);
    noteChannel = currentNote.channel;
}

void MonoSynth::releaseCurrentNote()
{
    // A velocity of 0 makes the queued copy a note-off.
    currentNote.velocity = 0;
    appendPending (currentNote);
    releaseStamp = releaseCounter.fetch_add (1, std::memory_order_relaxed);
}

void MonoSynth::fillNoteOnVelocity (std::uint64_t from, std::uint64_t n) noexcept
{
    // The curve reads the velocity signal as it stood before this block's
    // events, so a new velocity reaches this control one block later.
    velocityCurve.apply (velocity.getBuffer(), n);
    // Only the tail from `from` is copied, so the value from each event's sample onward replaces
    // what an earlier event wrote.
    vec::copy (velocityCurve.buffer.data() + from, noteOnVelocity.data() + from, length (n - from));
}

void MonoSynth::fillExpression (int channel, std::uint64_t from, std::uint64_t n) noexcept
{
    const auto count = length (n - from);
    // Each row is the given channel's signal, copied from `from` to the end of the block.
    vec::copy (channelTable->get (ChannelExpression::releaseVelocity, channel) + from, releaseVelocity.data() + from, count);
    vec::copy (channelTable->get (ChannelExpression::pitchBend, channel) + from, channelPitchBend.data() + from, count);
    vec::copy (channelTable->get (ChannelExpression::pressure, channel) + from, pressure.data() + from, count);
    vec::copy (channelTable->get (ChannelExpression::slide, channel) + from, slide.data() + from, count);
}

void MonoSynth::convertNotesToControls (std::uint64_t n)
{
    if (channelTable != nullptr)
    {
        fillNoteOnVelocity (0, n);
        fillExpression (noteChannel, 0, n);
    }

    gateChanges.clear();
    velocityChanges.clear();
    std::uint64_t previous = 0;
    int performed = 0;

    for (; performed < pendingCount; ++performed)
    {
        auto& event = pending[static_cast<size_t> (performed)];
        // An event at or beyond the end of this block happens in a later one.
        if (event.tag < 0)
            event.tag = 0;
        // Events are taken in queue order. The first one outside the block stops the loop, and it
        // and every later one move back by n: with n = 128, offset 200 becomes 72.
        if (static_cast<std::uint64_t> (event.tag) >= n)
        {
            for (int i = performed; i < pendingCount; ++i)
                pending[static_cast<size_t> (i)].tag -= static_cast<int> (n);
            break;
        }

        const auto at = static_cast<std::uint64_t> (event.tag);
        // A note-off keeps the last velocity, so the velocity signal holds through the release.
        // Velocity 127 gives 1.0.
        const float d = event.velocity != 0 ? static_cast<float> (event.velocity) / 127.0f : lastVelocity;

        if (channelTable != nullptr)
        {
            fillNoteOnVelocity (at, n);
            fillExpression (event.channel, at, n);
        }

        if (event.velocity != 0)
        {
            // The voice's first note glides from the instrument's last note, or,
            // when there was none, starts at its own pitch.
            const auto note = static_cast<float> (event.note);
            if (! hasPlayed)
            {
                hasPlayed = true;
                glide.setTarget (glideOrigin != nullptr && glideOrigin->known ? glideOrigin->note : note, 0, false);
            }
            if (glideOrigin != nullptr)
                glideOrigin->record (note, event.serial);
        }

        gateChanges.push_back ({ event.velocity != 0 ? 1.0f : 0.0f, static_cast<std::int64_t> (at) });
        // A note-on with the same serial as the previous one marks no restart.
        if (event.velocity != 0 && event.serial != lastSerial)
        {
            restart[at] = 1.0f;
            lastSerial = event.serial;
        }
        velocityChanges.push_back ({ d, static_cast<std::int64_t> (at) });

        // Pitch from the previous event up to this one glides toward the old target. The new
        // note's target applies from `at` onward.
        fillPitch (at - previous, previous);
        if (static_cast<float> (event.note) != glide.getTarget())
            glide.publishTarget (static_cast<float> (event.note));

        lastVelocity = d;
        previous = at;
    }

    // Drop the events performed in this block, keeping the later ones in order.
    if (performed > 0)
    {
        // The unperformed events move to the front in order.
        std::move (pending.begin() + performed, pending.begin() + pendingCount, pending.begin());
        pendingCount -= performed;
    }

    // The remaining samples after the last performed event, or the whole block when there was
    // none.
    if (n - previous != 0)
        fillPitch (n - previous, previous);

    // Gate and velocity are built from the (value, offset) changes collected above.
    gate.render (gateChanges, n);
    velocity.render (velocityChanges, n);
}

void MonoSynth::fillPitch (std::uint64_t count, std::uint64_t offset)
{
    std::uint64_t glideSamples = 0;
    if (glideEnabled && glideBuffer != nullptr)
        glideSamples = static_cast<std::uint64_t> (std::max (0.0, std::trunc (static_cast<double> (glideBuffer[0]) * sampleRate * 0.001)));
    glide.restartIfChanged (glideSamples);

    if (count == 0)
    {
        currentPitch = glide.getCurrentValue();
        return;
    }

    bool changed = false;
    const float* ramp = glide.fillBuffer (count, changed);
    vec::copy (ramp, pitch.data() + offset, length (count));
    // currentPitch is the last glided sample, taken before the channel's pitch bend is added.
    currentPitch = pitch[offset + count - 1];
    vec::add (pitch.data() + offset, channelPitchBend.data() + offset, pitch.data() + offset, length (count));
}
} // namespace kestrun
