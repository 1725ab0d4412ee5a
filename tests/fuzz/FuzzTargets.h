#pragma once

#include "core/KestrunProcessor.h"
#include "dsp/WavetableData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrun::fuzz
{
/**
    One instrument for a whole run of fuzz inputs: a processor made once (its
    construction takes seconds under the sanitizers) in data folders of its own,
    with two factory tables, a user table the wavetable target overwrites, and
    the state it started in, which every input ends by restoring.

    The environment variables that place the data folders point into a fresh
    temporary folder (below $TMPDIR) for the instrument's lifetime.
*/
class FuzzInstrument
{
public:
    FuzzInstrument();
    ~FuzzInstrument();

    FuzzInstrument (const FuzzInstrument&) = delete;
    FuzzInstrument& operator= (const FuzzInstrument&) = delete;

    KestrunProcessor& getProcessor() noexcept { return *processor; }

    /** A user preset and a preset where older versions kept them, both read by the preset target. */
    juce::File getUserPresetFile() const;
    juce::File getOlderPresetFile() const;
    /** The user table "User/Fuzz", listed at start-up, which the wavetable target overwrites. */
    juce::File getUserTableFile() const;
    /** Its catalogue entry. */
    int getUserTableIndex() const noexcept { return userTableIndex; }
    /** A MIDI file in the instrument's folders, which the MIDI file target overwrites. */
    juce::File getMidiFile() const;

    /** Back to the start: notes off and the state saved after construction (at 48 kHz in blocks of up to 512). */
    void restoreKnownState();

    /**
        Plays a few blocks with a chord from the first sample and a note
        starting mid-block, then releases it: a problem when the output is not
        finite or a block made a heap call; empty when all is well.
    */
    std::string playChord();

private:
    juce::File root;
    juce::String oldShared, oldUser;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<KestrunProcessor> processor;
    juce::MemoryBlock knownState;
    int userTableIndex = -1;
    /** The library's tables, built once: a restore that loads them again finds them built. */
    std::vector<std::unique_ptr<const WavetableData>> builtTables;
};

/** Runs one input through the instrument; a description of what went wrong, or empty. */
using FuzzTarget = std::string (*) (FuzzInstrument&, const std::uint8_t* data, std::size_t size);

/** A host state given to setStateInformation, then a chord played. */
std::string fuzzState (FuzzInstrument&, const std::uint8_t* data, std::size_t size);
/** The bytes as a user preset and as an older version's preset: listed, scanned for categories, loaded, played. */
std::string fuzzPreset (FuzzInstrument&, const std::uint8_t* data, std::size_t size);
/** The bytes as the settings file: the favourites read and stored again. */
std::string fuzzSettings (FuzzInstrument&, const std::uint8_t* data, std::size_t size);
/** The bytes as a wavetable file: checked as the scan checks it, loaded into an oscillator, played. */
std::string fuzzWavetable (FuzzInstrument&, const std::uint8_t* data, std::size_t size);
/**
    The bytes as a MIDI file given to the render tool: read, merged and timed
    along its tempo map, and its length worked out. A file that is read must
    give events in time order at finite times, whole messages (a system
    exclusive one F0, data and F7), and a tempo map that runs on.
*/
std::string fuzzMidiFile (FuzzInstrument&, const std::uint8_t* data, std::size_t size);
/**
    The bytes as a host session: a sample rate (22.05 to 192 kHz) and largest
    block (1 to 4096), then blocks of MIDI and parameter changes on the audio
    thread. Every block's output must be finite and no block may make a heap call.
*/
std::string fuzzAudio (FuzzInstrument&, const std::uint8_t* data, std::size_t size);

/** The target of a name ("state", "preset", "settings", "wavetable", "audio"); null for any other. */
FuzzTarget findFuzzTarget (std::string_view name);
} // namespace kestrun::fuzz
