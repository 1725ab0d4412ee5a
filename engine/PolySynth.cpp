/*
 * Distributes held notes over a pool of voices and builds each block's shared control signals for
 * them. addVoice wires each voice to the pool's parameter buffers, expression table and glide
 * origin. Mode requests from other threads wait in atomics until applyPendingModes applies them on
 * the audio thread. allocateVoices turns a changed NotesState into note lists, either per held key
 * over all voices or for the newest key on the first voice. render smooths the wheel and bend,
 * fills the channel expression, lets each active voice build its controls, adds the bend to its
 * pitch and finally commits the glide origin.
 */
#include "engine/PolySynth.h"

#include "core/DSPKernel.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
PolySynth::PolySynth (ParameterBufferList& buffers)
    : parameterBuffers (buffers)
{
    // Reserving up front lets allocation fill noteList with up to defaultCapacity entries without
    // growing it.
    noteList.reserve (static_cast<size_t> (NotesState::defaultCapacity));
}

PolySynth::~PolySynth() = default;

void PolySynth::addVoice (std::unique_ptr<MonoSynth> voice)
{
    // A voice's index is its position in the vector at registration, and allocatePolyphonic uses
    // that index as a bit in its bitset of maxVoices bits.
    voice->setVoiceIndex (voices.size(), &parameterBuffers);
    voice->channelTable = &channelExpression;
    voice->glideOrigin = &glideOrigin;
    voices.push_back (std::move (voice));
}

void PolySynth::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    // The expression table smooths over time, so it needs the sample rate as well as the voices.
    channelExpression.setSampleRate (newSampleRate);
    for (auto& voice : voices)
        voice->prepare (channels, newSampleRate);
}

void PolySynth::reset()
{
}

void PolySynth::setTransport (const Transport& transport, std::uint64_t offset)
{
    for (auto& voice : voices)
        voice->setTransport (transport, offset);
}

void PolySynth::setPolyphonic (bool on) noexcept
{
    // -1 means no request is waiting; 0 or 1 is the requested state, taken up by
    // applyPendingModes.
    requestedPolyphonic.store (on ? 1 : 0);
}

void PolySynth::setRetrigger (bool on) noexcept
{
    requestedRetrigger.store (on ? 1 : 0);
}

void PolySynth::applyPendingModes()
{
    bool modesChanged = false;
    // Plain loads first: most blocks find no request and skip the locked exchanges.
    if (requestedPolyphonic.load (std::memory_order_relaxed) < 0 && requestedRetrigger.load (std::memory_order_relaxed) < 0)
        return;
    // exchange reads the request and resets it to -1 in one step, so a request stored after this
    // point is kept for the next block rather than lost.
    if (const int requested = requestedPolyphonic.exchange (-1); requested >= 0)
    {
        const bool on = requested != 0;
        // Leaving poly mode: voice 0 keeps its note, the others release theirs.
        if (on != polyphonic && voices.size() > 1)
            for (size_t v = 1; v < voices.size(); ++v)
                if (voices[v]->isNoteOn())
                    releaseVoice (*voices[v]);
        polyphonic = on;
        modesChanged = true;
    }
    if (const int requested = requestedRetrigger.exchange (-1); requested >= 0)
    {
        retrigger = requested != 0;
        modesChanged = true;
    }
    // Either change recomputes every voice's flag, because the flag depends on both settings.
    if (modesChanged)
        applyRetriggerMode();
}

void PolySynth::applyRetriggerMode()
{
    for (auto& voice : voices)
    {
        // Retrigger only counts in mono: with retrigger on, poly on gives false and poly off gives
        // true.
        voice->retriggerFlag.store (retrigger && ! polyphonic);
        voice->applyLegatoMode();
    }
}

void PolySynth::releaseVoice (MonoSynth& voice)
{
    voice.releaseCurrentNote();
}

void PolySynth::allocateVoices (NotesState& notes)
{
    // The change flag is cleared only after allocation, so each change is handled exactly once and
    // an unchanged block costs nothing.
    if (! notes.hasChanged())
        return;

    if (polyphonic)
        allocatePolyphonic (notes);
    else
        allocateMono (notes);

    // The newest sounding note decides which voice the display follows.
    MonoSynth* newest = nullptr;
    for (auto& voice : voices)
        if (voice->isNoteOn() && (newest == nullptr || voice->getCurrentNote().serial > newest->getCurrentNote().serial))
            newest = voice.get();
    // With no note on, the display voice and the display flags keep their previous values.
    if (newest != nullptr)
    {
        displayVoice = newest;
        parameterBuffers.displayVoice = newest->getVoiceIndex();
        for (auto& voice : voices)
            voice->displayFlag = voice.get() == newest;
    }

    notes.clearChanged();
}

void PolySynth::allocatePolyphonic (NotesState& notes)
{
    // Marks voices that took a key in this pass, so that two held keys do not land on the same
    // voice.
    std::bitset<maxVoices> given;
    const auto entries = notes.getNotes();

    for (const int noteNumber : notes.getHeldNoteNumbers())
    {
        noteList.clear();
        for (const auto& entry : entries)
            if (entry.note == noteNumber)
                noteList.push_back (entry);
        if (noteList.empty())
            continue;

        // The voice already playing this note (by the note's serial), a free voice, or the longest released one.
        MonoSynth* chosen = nullptr;
        // A voice whose last serial equals this key's first serial already plays the key and keeps
        // it, so a held note does not move between voices.
        for (auto& voice : voices)
            if (voice->getLastSerial() == noteList.front().serial)
            {
                chosen = voice.get();
                break;
            }
        if (chosen == nullptr)
            for (auto& voice : voices)
                if (voice->isSilent() && ! given[voice->getVoiceIndex()])
                {
                    chosen = voice.get();
                    break;
                }
        // Stealing: among voices not yet given a key, the smallest release stamp wins, that is the
        // voice released longest ago.
        if (chosen == nullptr)
            for (auto& voice : voices)
                if (! given[voice->getVoiceIndex()] && (chosen == nullptr || voice->getReleaseStamp() < chosen->getReleaseStamp()))
                    chosen = voice.get();
        if (chosen == nullptr)
            continue; // every voice took a note in this pass

        chosen->assignNotes (noteList);
        given.set (chosen->getVoiceIndex());
    }

    // The cap: with nearly every voice sounding, the oldest note fades out fast
    // so that a voice is free for the next one.
    int sounding = 0;
    MonoSynth* oldest = nullptr;
    for (auto& voice : voices)
    {
        if (voice->isSilent())
            continue;
        ++sounding;
        // A note assigned in this pass counts by its own serial, so it is never the one cut.
        if (oldest == nullptr || voice->getCurrentNote().serial < oldest->getCurrentNote().serial)
            oldest = voice.get();
    }
    // With 16 voices and capMargin 3 the cap acts once 13 or more voices sound; the oldest
    // sounding note by serial is released and faded out fast.
    if (oldest != nullptr && sounding >= static_cast<int> (voices.size()) - capMargin)
    {
        const int noteNumber = oldest->getCurrentNote().note;
        if (oldest->isNoteOn())
            releaseVoice (*oldest);
        oldest->forceRelease();
        // Clearing its bit stops the cut voice from counting as given in this pass.
        given.reset (oldest->getVoiceIndex());

        // The key stays held while another voice still plays it.
        const bool heldElsewhere = std::any_of (voices.begin(), voices.end(), [&] (const auto& voice)
                                                { return voice.get() != oldest && voice->isNoteOn() && voice->getCurrentNote().note == noteNumber; });
        // The key is turned off in the notes state only when no other voice still plays that note
        // number.
        if (! heldElsewhere)
            notes.noteOff (noteNumber, true);
    }

    // A voice still holding a note it was not given in this pass belongs to a key that is no
    // longer held, so that note is released.
    for (auto& voice : voices)
        if (! given[voice->getVoiceIndex()] && voice->isNoteOn())
            releaseVoice (*voice);
}

void PolySynth::allocateMono (NotesState& notes)
{
    auto& voice = *voices.front();
    const auto entries = notes.getNotes();
    noteList.clear();

    // With no key held, the single voice gets one note-off entry for the last note, carrying its
    // own current serial so assignNotes treats it as the note it already plays.
    if (entries.empty())
    {
        NoteEntry off;
        off.note = notes.lastNote;
        off.channel = notes.lastChannel;
        off.velocity = 0;
        off.tag = 0;
        off.serial = voice.getCurrentNote().serial;
        noteList.push_back (off);
    }
    else
    {
        // Last-note priority: the newest entry's note number wins, and every entry with that
        // number goes to the voice.
        const int newest = entries.back().note;
        for (const auto& entry : entries)
            if (entry.note == newest)
                noteList.push_back (entry);
    }
    voice.assignNotes (noteList);
}

void PolySynth::render (std::uint64_t n)
{
    // Global performance values: 20 ms for the wheel, 45 ms for the bend.
    modWheel.restartIfChanged (static_cast<std::uint64_t> (sampleRate * 0.02));
    bool changed = false;
    modWheelBuffer = modWheel.fillBuffer (n, changed);
    // At 48 kHz the wheel ramps over 960 samples and the bend over 2160.
    pitchBend.restartIfChanged (static_cast<std::uint64_t> (sampleRate * 0.045));
    const float* bend = pitchBend.fillBuffer (n, changed);
    // Scaling by the range makes a bend of 0.5 with the default range of 2 add 1 to every pitch
    // sample.
    vec::multiplyConstant (bend, pitchBendRange.load (std::memory_order_relaxed), pitchBendBuffer.data(), static_cast<vec::Length> (n));

    channelExpression.fill (n);
    // Each voice receives this buffer before it builds its controls, so all voices glide by the
    // same values this block.
    glideBuffer = parameterBuffers.getBuffer (0, 4);

    for (auto& voice : voices)
    {
        voice->glideBuffer = glideBuffer;
        // updateActive runs for every voice each block, so a voice that just fell silent still
        // resets its sources.
        const bool active = voice->updateActive();
        // Restart marks are cleared for active and inactive voices alike, so a skipped voice shows
        // no marks left over from an earlier block.
        vec::zero (voice->getRestart(), static_cast<vec::Length> (n));
        if (active)
        {
            voice->convertNotesToControls (n);
            // The pool's bend is added after the voice has built its own pitch with glide and
            // channel bend, so it sits on top of both.
            vec::add (voice->getPitch(), pitchBendBuffer.data(), voice->getPitch(), static_cast<vec::Length> (n));
        }
    }
    // Committed after every voice has recorded its note-ons, so notes started in the same block
    // all glide from the same origin.
    glideOrigin.endBlock();
}
} // namespace kestrun
