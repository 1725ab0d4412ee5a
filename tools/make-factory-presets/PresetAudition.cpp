/*
 * Renders a preset offline through the engine so that its levels can be measured. auditionPreset
 * picks a phrase (a line of single notes for a monophonic preset, otherwise the render tool's demo
 * phrase), and auditionChord builds a four-note chord. Both then call play, which creates a fresh
 * kernel, sets every parameter value, prepares it and loads both wavetables from WAV files. play
 * then feeds the phrase in host-sized blocks at 48 kHz, cutting blocks at note messages, and
 * finally measures peak, loudest RMS and finiteness. Each call owns its kernel, so no state
 * carries from one render to the next.
 */
#include "tools/make-factory-presets/PresetAudition.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetParser.h"
#include "tools/render/RenderTimeline.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrun::content
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
// Silence rendered after the phrase's last event for auditionPreset; auditionChord passes its own
// 1 second instead.
constexpr double tailSeconds = 2.5;

// Returns the first channel's samples, or an empty vector for a bad reference, an unreadable file
// or a zero-length file; play treats empty as a failed load.
std::vector<float> readWavetable (const juce::File& folder, const juce::String& reference)
{
    const auto [category, name] = KestrunPresetParser::splitWavetableReference (reference);
    if (category.isEmpty() || name.isEmpty() || name.containsChar ('/'))
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (category).getChildFile (name + ".wav")));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    // One channel only; the read asks for the left channel and not the right.
    juce::AudioBuffer<float> buffer (1, static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false))
        return {};
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

/**
    What a monophonic preset is played with: a line of single notes, some tied
    into the next (for glide and legato), with a modulation-wheel swell, at
    120 bpm. Basses play it two octaves lower.
*/
render::Timeline createMonophonicPhrase (int transpose)
{
    struct Note
    {
        int key;
        double beat, length;
        int velocity;
    };
    // Some notes end after the next one starts, for example 70 from beat 1.25 to 2.0 against 72 at
    // 1.75, and 63 to 3.75 against 65 at 3.5; these overlaps give the ties.
    static constexpr std::array<Note, 12> line { { { 60, 0.0, 0.5, 100 }, { 60, 0.5, 0.25, 70 }, { 67, 0.75, 0.5, 90 },
                                                   { 70, 1.25, 0.75, 84 }, { 72, 1.75, 0.5, 110 }, { 67, 2.5, 0.5, 76 },
                                                   { 63, 3.0, 0.75, 96 }, { 65, 3.5, 0.5, 80 }, { 60, 4.0, 0.5, 100 },
                                                   { 72, 4.5, 1.25, 118 }, { 70, 5.5, 0.5, 72 }, { 67, 6.0, 2.0, 90 } } };

    // 0.5 seconds per beat is 120 beats per minute, so beats become timestamps in seconds.
    constexpr double secondsPerBeat = 0.5;
    render::Timeline phrase;
    const auto add = [&phrase] (juce::MidiMessage message, double beat)
    { phrase.add (message.withTimeStamp (beat * secondsPerBeat)); };

    // The wheel starts at 0 so that the swell below begins from rest.
    add (juce::MidiMessage::controllerEvent (1, 1, 0), 0.0);
    for (const auto& note : line)
    {
        add (juce::MidiMessage::noteOn (1, note.key + transpose, static_cast<juce::uint8> (note.velocity)), note.beat);
        add (juce::MidiMessage::noteOff (1, note.key + transpose), note.beat + note.length);
    }
    // Sixteen steps from beat 2.25 to 6.0: step 1 sends 100 * 1 / 16 = 6 and step 16 sends 100.
    // The wheel returns to 0 at beat 8, when the last note ends.
    for (int step = 1; step <= 16; ++step)
        add (juce::MidiMessage::controllerEvent (1, 1, 100 * step / 16), 2.0 + 0.25 * step);
    add (juce::MidiMessage::controllerEvent (1, 1, 0), 8.0);
    return phrase;
}
} // namespace

namespace
{
// On a wavetable failure, error is set and the result keeps empty audio. Otherwise the order is:
// values first, then the sample rate, the ramps and prepare, then the tables, then playback.
Audition play (const PresetDescription& preset, const juce::File& wavetableFolder, const render::Timeline& phrase, double tail, juce::String& error)
{
    Audition result;
    auto kernel = std::make_unique<KestrunDSPKernel>();

    // As the processor does: every value before playback starts, in declaration order, then prepare.
    for (const auto* parameter : kernel->getParameterList().getDeclared())
        kernel->setParameterValue (parameter->index, preset.values.at (parameter->id), 0);

    kernel->channelCount = 2;
    kernel->sampleRate = sampleRate;
    kernel->nyquist = static_cast<float> (sampleRate * 0.5);
    kernel->inverseNyquist = 1.0f / kernel->nyquist;
    // floor(48000 × 0.019999999552965164) = floor(959.99998) = 959 samples.
    kernel->rampLength = static_cast<std::uint64_t> (std::floor (sampleRate * 0.019999999552965164));
    kernel->getParameterList().minimumRampSamples.store (kernel->rampLength);
    kernel->restartChangedRamps (0);
    kernel->prepare();

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto& reference = slot == 0 ? preset.osc1Wavetable : preset.osc2Wavetable;
        const auto table = readWavetable (wavetableFolder, reference);
        if (table.empty() || ! kernel->loadWavetable (slot, table.data(), table.size()))
        {
            error = "cannot load wavetable " + reference;
            return result;
        }
    }

    const auto length = render::computeRenderLength (phrase, sampleRate, tail, 0.0);
    result.audio.setSize (2, static_cast<int> (length));
    // The output starts as silence before any block is processed.
    result.audio.clear();

    render::BlockScheduler scheduler (phrase, sampleRate);
    juce::MidiBuffer midi;

    // The last block may be short: with a length of 1000, the blocks are 512 and 488 samples.
    for (juce::int64 blockStart = 0; blockStart < length; blockStart += hostBlock)
    {
        const auto blockLength = static_cast<int> (std::min<juce::int64> (hostBlock, length - blockStart));
        scheduler.fillBlock (blockStart, blockLength, midi);

        kernel->transport.tempo = 120.0;
        kernel->transport.isPlaying = true;
        // At 120 bpm there are 2 beats per second, so sample 48000 gives ppq 2.0.
        kernel->transport.ppqPosition = static_cast<double> (blockStart) / sampleRate * 2.0;
        kernel->transport.timeInSamples = static_cast<double> (blockStart);

        // Pointers into the result at this block's start, so the kernel writes straight into the
        // buffer; process is given the further offset within the block.
        float* channels[] = { result.audio.getWritePointer (0, static_cast<int> (blockStart)),
                              result.audio.getWritePointer (1, static_cast<int> (blockStart)) };
        kernel->channelPointers = channels;

        // As the processor does: the block is cut at note messages only; an event's time counts
        // samples from the start, so notes at the same moment share it.
        int position = 0;
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            // Controller messages never cut the block; they are handled at once and so apply from
            // the last cut, together with the segment processed at the next cut.
            if (message.isNoteOnOrOff() && event.samplePosition > position)
            {
                kernel->process (static_cast<std::uint64_t> (event.samplePosition - position), static_cast<std::uint64_t> (position), 0);
                position = event.samplePosition;
            }
            // The absolute sample time is the block start plus the offset within the block.
            kernel->handleMidiEvent (event.data, event.numBytes, blockStart + event.samplePosition, event.samplePosition);
        }
        if (position < blockLength)
            kernel->process (static_cast<std::uint64_t> (blockLength - position), static_cast<std::uint64_t> (position), 0);
    }

    // Stays false once any sample in either channel is NaN or infinite.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < result.audio.getNumSamples(); ++i)
            result.finite = result.finite && std::isfinite (result.audio.getSample (c, i));

    result.peak = result.audio.getMagnitude (0, result.audio.getNumSamples());
    // Windows of 2400 samples with a hop of 1200. Each window's level is the square root of the
    // mean of the two channels' squared RMS, and samples left after the last whole window are not
    // measured.
    const int window = static_cast<int> (sampleRate * 0.05);
    for (int start = 0; start + window <= result.audio.getNumSamples(); start += window / 2)
        result.loudestRms = std::max (result.loudestRms, std::sqrt (0.5f * (std::pow (result.audio.getRMSLevel (0, start, window), 2.0f)
                                                                             + std::pow (result.audio.getRMSLevel (1, start, window), 2.0f))));
    return result;
}
} // namespace

Audition auditionPreset (const PresetDescription& preset, const juce::File& wavetableFolder, juce::String& error)
{
    // A monophonic preset plays one note at a time; chords tell nothing about it.
    const bool monophonic = preset.values.at ("PolyMode") < 0.5f;
    const auto phrase = monophonic ? createMonophonicPhrase (preset.categories.contains ("bass") ? -24 : 0)
                                   : render::createDemoPhrase();
    return play (preset, wavetableFolder, phrase, tailSeconds, error);
}

Audition auditionChord (const PresetDescription& preset, const juce::File& wavetableFolder, juce::String& error)
{
    render::Timeline chord;
    // Timestamps are in seconds: all four notes start at 0 and end at 2.0, followed by a 1-second
    // tail.
    for (const int key : { 60, 64, 67, 71 })
    {
        chord.add (juce::MidiMessage::noteOn (1, key, static_cast<juce::uint8> (100)).withTimeStamp (0.0));
        chord.add (juce::MidiMessage::noteOff (1, key).withTimeStamp (2.0));
    }
    return play (preset, wavetableFolder, chord, 1.0, error);
}
} // namespace kestrun::content
