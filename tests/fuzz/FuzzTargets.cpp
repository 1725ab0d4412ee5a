/*
 * Implements the fuzz targets and the FuzzInstrument they share. The instrument points the data
 * folders at a fresh temporary directory through environment variables and seeds it with tables.
 * It then builds one processor, loads the default preset and keeps that saved state. Each target
 * feeds its input in as a host state, a preset file, a settings file, a wavetable, a MIDI file or
 * a stream of host blocks, checks what comes back, and mostly ends with restoreKnownState. A
 * target returns an empty string when it finds nothing, otherwise a description of the first
 * problem; findFuzzTarget maps a target name to its function.
 */
#include "FuzzTargets.h"

#include "engine/KestrunDSPKernel.h"
#include "plugin/Vst3StateGuard.h"
#include "presets/DataFolders.h"
#include "presets/KestrunPresetManager.h"
#include "presets/SettingsFile.h"
#include "presets/WavetableFile.h"
#include "presets/XmlReader.h"
#include "support/AllocationCounter.h"
#include "tools/render/RenderTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace kestrun::fuzz
{
namespace
{
/** Takes values from the front of the input; past its end every value is 0. */
class ByteReader
{
public:
    // Reads through the borrowed pointer without copying; the bytes must outlive the reader.
    ByteReader (const std::uint8_t* bytes, std::size_t count) : data (bytes), size (count) {}

    bool empty() const noexcept { return position >= size; }

    // Returning 0 past the end lets a short input still decode into a full set of choices.
    std::uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    std::uint16_t word() noexcept
    {
        // The low byte is read in its own statement. In `byte() | (byte() << 8)` the two calls
        // could run in either order. Example: bytes 0x34 0x12 give 0x1234.
        const auto low = byte();
        return static_cast<std::uint16_t> (low | (byte() << 8));
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

/** Whether the file holds exactly these bytes. */
bool holdsExactly (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    juce::MemoryBlock block;
    // An empty expected content skips memcmp, so the block's data pointer is never compared when
    // there is nothing to compare.
    return file.loadFileAsData (block) && block.getSize() == size && (size == 0 || std::memcmp (block.getData(), data, size) == 0);
}

/** Replaces the file's contents (also with nothing, where the framework's replaceWithData would delete it). */
bool writeBytes (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    juce::FileOutputStream out (file);
    // A JUCE FileOutputStream opens an existing file at its end, so the stream rewinds and
    // truncates before writing. The comma operator flushes before reading the status, so a failed
    // write to disk is reported too.
    return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (data, size) && (out.flush(), out.getStatus().wasOk());
}

/** A mono 32-bit float WAV of one 2048-sample frame of a sine. */
juce::MemoryBlock sineTable()
{
    // A 44-byte header (RIFF, a 16-byte fmt chunk, data) followed by 2048 floats.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes for WAVE, 24 for the fmt chunk and
    // 8 for the data header, plus 8192 bytes of samples.
    out.writeInt (36 + 2048 * 4);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format 3 is IEEE float; one channel at 48 kHz, 4 bytes per frame and 32 bits per sample.
    out.writeShort (3);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (48000 * 4);
    out.writeShort (4);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (2048 * 4);
    for (int i = 0; i < 2048; ++i)
        out.writeFloat (std::sin (static_cast<float> (i) * 0.0030679616f));
    return out.getMemoryBlock();
}

KestrunPresetManager& managerOf (KestrunProcessor& processor)
{
    // An unchecked downcast; it holds only while getPresetManager returns a KestrunPresetManager.
    return static_cast<KestrunPresetManager&> (processor.getPresetManager());
}

/** Renders one block as the audio thread: a problem when it made a heap call or its output is not finite. */
std::string renderBlock (KestrunProcessor& processor, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    std::int64_t calls = 0;
    {
        // The scope counts only while it lives, so the count is read inside the braces. Only
        // processBlock is counted, not the checks that follow.
        const test::AllocationCounter::Scope scope;
        processor.processBlock (audio, midi);
        calls = scope.count();
    }
    if (calls != 0)
        return "a block of " + std::to_string (audio.getNumSamples()) + " samples made " + std::to_string (calls) + " heap calls";
    // Checks every channel and every sample, and reports the first non-finite one.
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* samples = audio.getReadPointer (channel);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                return "sample " + std::to_string (i) + " of a block of " + std::to_string (audio.getNumSamples()) + " is not finite";
    }
    return {};
}

/** Every host parameter holds a normalised value in [0, 1]. */
std::string checkHostValues (KestrunProcessor& processor)
{
    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        // isfinite catches NaN and infinity before the range test, which a NaN would otherwise
        // pass.
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            return "host parameter " + parameter->getName (64).toStdString() + " holds " + std::to_string (value);
    }
    return {};
}

/**
    Whatever the instrument holds, it saves a state that it reads back: one the reader takes,
    which restores the same values and saves the same bytes again. Its preset documents hold
    only numbers the preset reader takes.
*/
std::string checkSavedStateRestores (KestrunProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // A null root means the reader refused the bytes the processor just produced.
    if (readXmlState (saved.getData(), saved.getSize()).root == nullptr)
        return "the saved state of " + std::to_string (saved.getSize()) + " bytes is refused by its own reader";

    std::vector<float> values;
    for (const auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    // Restores the processor's own saved state, then compares each parameter with the snapshot
    // using exact float equality.
    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (size_t i = 0; i < values.size(); ++i)
        if (const auto* parameter = processor.getParameters()[static_cast<int> (i)]; parameter->getValue() != values[i])
            return "host parameter " + parameter->getName (64).toStdString() + " was " + std::to_string (values[i]) + " and is "
                   + std::to_string (parameter->getValue()) + " after its own state was restored";
    // The root's properties come in the order the tree took them; the state is the same.
    juce::MemoryBlock again;
    processor.getStateInformation (again);
    // Both states are parsed and compared as trees. The true argument ignores attribute order, so
    // only content differences count.
    const auto first = readXmlState (saved.getData(), saved.getSize()).root;
    const auto second = readXmlState (again.getData(), again.getSize()).root;
    if (second == nullptr || ! second->isEquivalentTo (first.get(), true))
        return "a saved state, restored and saved again, changed";

    auto& manager = processor.getPresetManager();
    // Writes the current state as a preset document, then checks that every "real" element under
    // its first child parses back as a number.
    const auto document = manager.getParser().writePreset (processor.copyCurrentState(), &processor.getKernel().getParameterList(), {});
    for (const auto* element : document->getChildElement (0)->getChildIterator())
        if (element->hasTagName ("real") && ! parseStoredNumber (element->getAllSubText().toStdString()).has_value())
            return "a preset would be written with the number \"" + element->getAllSubText().toStdString() + "\"";
    return {};
}

/** A user preset of this name in the list, or null. */
Preset* findUserPreset (PresetManager& manager, const juce::String& name)
{
    // Returns the first user preset with this exact name.
    for (auto* preset : manager.presets)
        if (preset->kind == PresetKind::User && preset->name == name)
            return preset;
    return nullptr;
}
} // namespace

//==============================================================================
FuzzInstrument::FuzzInstrument()
    : oldShared (juce::SystemStats::getEnvironmentVariable ("KESTRUN_DATA_DIR", {})),
      oldUser (juce::SystemStats::getEnvironmentVariable ("KESTRUN_USER_DIR", {}))
{
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory; if that fails,
    // the process aborts.
    auto pattern = (std::filesystem::temp_directory_path() / "kestrun-fuzz-XXXXXX").string();
    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort();
    root = juce::File (pattern);
    ::setenv ("KESTRUN_DATA_DIR", root.getChildFile ("shared").getFullPathName().toRawUTF8(), 1);
    ::setenv ("KESTRUN_USER_DIR", root.getChildFile ("user").getFullPathName().toRawUTF8(), 1);

    // The tables the start-up preset and most factory presets name, and one user table.
    const auto tables = getSharedDataFolder ("Wavetables").getChildFile ("Basics");
    // The folder lookup follows KESTRUN_DATA_DIR, which was set just above.
    tables.createDirectory();
    for (const char* name : { "Basic.wav", "Saw.wav" })
        juce::File (KESTRUN_ASSETS_DIR).getChildFile ("wavetables/Basics").getChildFile (name).copyFileTo (tables.getChildFile (name));
    // The sine table becomes the user table "Fuzz", which the catalogue search below must find.
    const auto table = sineTable();
    getUserTableFile().getParentDirectory().createDirectory();
    getUserTableFile().replaceWithData (table.getData(), table.getSize());
    // Only the preset folder is created here; fuzzPreset writes its files into it later.
    getUserPresetFile().getParentDirectory().createDirectory();

    // The framework initialiser is created before the processor; the destructor resets them in the
    // reverse order.
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    processor = std::make_unique<KestrunProcessor>();
    // No inputs and two outputs, at 48 kHz with blocks of up to 512 samples.
    processor->setPlayConfigDetails (0, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    // Every parameter at its default: the lightest sound to play between inputs.
    auto& manager = processor->getPresetManager();
    // The first preset must be of the Default kind and must load; otherwise there is no known
    // state to return to.
    if (manager.presets.empty() || manager.presets.front()->kind != PresetKind::Default || ! manager.loadPreset (manager.presets.front()))
        std::abort();
    // The state restoreKnownState puts back after each input.
    processor->getStateInformation (knownState);

    const auto& catalogue = static_cast<KestrunDSPKernel&> (processor->getKernel()).wavetableCatalogue;
    // If several user tables are named "Fuzz", the last one's index is kept.
    for (size_t i = 0; i < catalogue.size(); ++i)
        if (catalogue[i]->isUser && catalogue[i]->name == "Fuzz")
            userTableIndex = static_cast<int> (i);
    if (userTableIndex < 0)
        std::abort(); // the folders above were not found

    // Band-limiting a table takes most of a restore's time under the sanitizers; tables in use
    // anywhere are shared, so holding them here makes every later load of them a look-up.
    for (const auto& entry : catalogue)
    {
        const auto contents = readWavetableFile (juce::File (juce::String::fromUTF8 (entry->path.c_str())));
        builtTables.push_back (WavetableData::create (contents.samples.data(), contents.samples.size()));
    }
}

FuzzInstrument::~FuzzInstrument()
{
    // The processor goes before the framework initialiser, then the temporary folder, then the
    // environment.
    processor.reset();
    juce.reset();
    root.deleteRecursively();
    for (const auto& [name, value] : { std::pair { "KESTRUN_DATA_DIR", oldShared }, std::pair { "KESTRUN_USER_DIR", oldUser } })
    {
        // A variable that was empty or absent before is unset rather than set to an empty string.
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }
}

juce::File FuzzInstrument::getUserPresetFile() const
{
    // The preset that fuzzPreset writes, inside the user Presets folder.
    return root.getChildFile ("user/TARVEN/TARVEN Kestrun/Presets/Fuzz.ksprs");
}

juce::File FuzzInstrument::getOlderPresetFile() const
{
    // A second copy of the same bytes, kept outside the Presets folder.
    return root.getChildFile ("user/TARVEN/TARVEN Kestrun/Older.ksprs");
}

juce::File FuzzInstrument::getUserTableFile() const
{
    return root.getChildFile ("user/TARVEN/TARVEN Kestrun/Wavetables/Fuzz.wav");
}

juce::File FuzzInstrument::getMidiFile() const
{
    return root.getChildFile ("song.mid");
}

void FuzzInstrument::restoreKnownState()
{
    // Notes are released before the state changes. Clearing the undo history keeps the fuzz
    // input's edits from being undone into later.
    processor->allNotesOff();
    processor->setStateInformation (knownState.getData(), static_cast<int> (knownState.getSize()));
    processor->getUndoManager().clearUndoHistory();
}

std::string FuzzInstrument::playChord()
{
    // Four blocks of 128 samples: three notes start in block 0 (two at sample 0, one at 60), all
    // stop at sample 10 of block 2, and block 3 plays their release.
    constexpr int blockSize = 128;
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;
    // Reserves room for the events before any block is rendered.
    midi.ensureSize (256);
    for (int block = 0; block < 4; ++block)
    {
        midi.clear();
        if (block == 0)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, static_cast<juce::uint8> (100)), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 55, static_cast<juce::uint8> (90)), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, static_cast<juce::uint8> (80)), 60);
        }
        if (block == 2)
            for (const int note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);
        if (auto problem = renderBlock (*processor, audio, midi); ! problem.empty())
            return "playing a chord: " + problem;
    }
    return {};
}

//==============================================================================
std::string fuzzState (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    auto& processor = instrument.getProcessor();
    // Caps the length at 2^30 so the cast to int cannot overflow.
    const auto length = static_cast<int> (std::min<std::size_t> (size, 1u << 30));

    // A VST3 host's state is split before the processor sees it; a damaged split refuses it whole.
    const auto parts = splitVst3State (data, length);
    // The split must claim between 0 and length bytes, and a damaged split must give no bytes and
    // no bypass flag.
    if (parts.instrumentBytes < 0 || parts.instrumentBytes > length || (parts.damaged && (parts.instrumentBytes != 0 || parts.bypass.has_value())))
        return "the VST3 state split gave " + std::to_string (parts.instrumentBytes) + " bytes of " + std::to_string (length);
    // Only a strict, undamaged prefix is also fed on its own, as a VST3 host would hand it over.
    if (! parts.damaged && parts.instrumentBytes > 0 && parts.instrumentBytes < length)
        processor.setStateInformation (data, parts.instrumentBytes);

    // Other hosts hand the processor the whole state.
    processor.setStateInformation (data, length);
    // Each check runs only while no problem has been found, so the first one is reported.
    auto problem = checkHostValues (processor);
    if (problem.empty())
        problem = instrument.playChord();
    if (problem.empty())
        problem = checkSavedStateRestores (processor);
    // The known state is restored on every path, including after a problem.
    instrument.restoreKnownState();
    return problem;
}

std::string fuzzPreset (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    auto& processor = instrument.getProcessor();
    auto& manager = processor.getPresetManager();
    // The same bytes go to both preset files.
    if (! writeBytes (instrument.getUserPresetFile(), data, size) || ! writeBytes (instrument.getOlderPresetFile(), data, size))
        return "the preset files could not be written";

    // Listing reads each file's categories; the background scan reads them again.
    manager.scanUserPresets();
    std::string problem;
    bool loaded = false;
    // Each name is looked up and loaded. Host values are checked after the first successful load,
    // and again after the second if the first found nothing.
    for (const char* name : { "FUZZ", "OLDER" })
    {
        if (auto* preset = findUserPreset (manager, name); preset != nullptr && manager.loadPreset (preset))
        {
            loaded = true;
            if (problem.empty())
                problem = checkHostValues (processor);
        }
    }
    // Both files hold the same bytes: the sound of the second load is the sound of either.
    if (loaded && problem.empty())
        problem = instrument.playChord();
    if (loaded && problem.empty())
        problem = checkSavedStateRestores (processor);
    // Waits for the background category scan before the next input, polling every millisecond, and
    // then applies what it found.
    while (! manager.isCategoryScanFinished())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    manager.applyScannedCategories();
    instrument.restoreKnownState();
    return problem;
}

std::string fuzzSettings (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    auto& processor = instrument.getProcessor();
    auto& manager = processor.getPresetManager();
    // The settings file is located through the temporary folders set up by the instrument.
    const auto file = getSettingsFile();
    if (! writeBytes (file, data, size))
        return "the settings file could not be written";
    // The file is parsed before anything else touches it, so the checks below compare against the
    // input as written.
    const SettingsFile before (file);

    std::string problem;
    // Keeps only the first failure; later checks still run so the cleanup at the end always
    // happens.
    const auto fail = [&problem] (const std::string& what)
    {
        if (problem.empty())
            problem = what;
    };
    // Reading the favourites must leave the file byte for byte as written.
    processor.loadFavourites();
    if (! holdsExactly (file, data, size))
        fail ("reading the favourites changed the settings file");
    // Waits for the write to finish before reading the file; with nothing changed, the file must
    // stay as it was.
    manager.storeFavourites();
    manager.finishFavouriteWrites();
    if (! holdsExactly (file, data, size))
        fail ("storing unchanged favourites wrote the settings file");

    // The user stars the default preset, or takes its star away: that line changes, nothing else.
    auto* preset = manager.presets.front();
    FavouritesChange change;
    (preset->favourite ? change.removed : change.added).push_back (preset->directory->name + "/" + preset->name);
    // Toggles the star; change records the same edit as a line added or removed, so the expected
    // file contents can be worked out.
    preset->setFavourite (! preset->favourite);
    manager.storeFavourites();
    manager.finishFavouriteWrites();

    const SettingsFile after (file);
    // Sibling files named like the settings file plus ".unreadable", where a file that could not
    // be read may have been moved.
    const auto kept = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".unreadable*");
    // Three outcomes: the input could not be read; the file was left unchanged although it had
    // room to grow; or it was rewritten.
    if (before.isUnreadable())
    {
        // A file that could not be read stays as it was, under its own name or beside it.
        if (! holdsExactly (file, data, size)
            && std::none_of (kept.begin(), kept.end(), [&] (const juce::File& copy) { return holdsExactly (copy, data, size); }))
            fail ("storing the favourites lost a settings file that could not be read");
    }
    else if (holdsExactly (file, data, size) && size + 4096 < maximumDocumentBytes)
    {
        if (change.appliedTo (before.getValue ("favourites")) != before.getValue ("favourites"))
            fail ("a favourite changed by the user was not stored");
    }
    else
    {
        // The file was rewritten: it must be readable, hold the old favourites with the change
        // applied, keep every other key's value and add no key.
        if (manager.writeProblem.isNotEmpty())
            fail ("a change that was stored was reported as failed: " + manager.writeProblem.toStdString());
        if (after.isUnreadable())
            fail ("a change made the settings file unreadable");
        if (after.getValue ("favourites") != change.appliedTo (before.getValue ("favourites")))
            fail ("the stored favourites are not the old ones with the change");
        for (const auto& [key, value] : before.getValues())
            if (key != "favourites" && after.getValue (key) != value)
                fail ("changing the favourites changed the value of " + key.toStdString());
        for (const auto& [key, value] : after.getValues())
            if (key != "favourites" && before.getValues().count (key) == 0)
                fail ("changing the favourites added the key " + key.toStdString());
    }

    // A change that was stored leaves the stars the file holds, neither more nor fewer.
    if (manager.writeProblem.isEmpty() && ! after.isUnreadable())
    {
        // listed holds every preset that has a directory, shown holds the starred ones, and held
        // holds the file's lines that name a listed preset.
        std::set<juce::String> listed, shown, held;
        for (const auto* listedPreset : manager.presets)
            if (listedPreset->directory != nullptr)
            {
                const auto line = listedPreset->directory->name + "/" + listedPreset->name;
                listed.insert (line);
                if (listedPreset->favourite)
                    shown.insert (line);
            }
        // Lines are split on newline and a trailing carriage return is trimmed, so a file with
        // CRLF line endings is read the same way.
        for (auto line : juce::StringArray::fromTokens (after.getValue ("favourites"), "\n", ""))
            if (listed.count (line.trimCharactersAtEnd ("\r")) > 0)
                held.insert (line.trimCharactersAtEnd ("\r"));
        if (shown != held)
            fail ("the stars shown after a change are not the ones the settings file holds");
    }

    // Removes the moved copies so the next input starts without them.
    for (const auto& copy : kept)
        copy.deleteFile();
    // Hands the manager an empty favourites list before the next input.
    manager.applyFavourites ({});
    return problem;
}

std::string fuzzMidiFile (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    const auto file = instrument.getMidiFile();
    if (! writeBytes (file, data, size))
        return "the MIDI file could not be written";
    render::Timeline timeline;
    juce::StringArray warnings;
    // A file the loader refuses is not a problem; only what it accepts is checked.
    if (render::loadMidiFile (file, timeline, warnings).failed())
        return {};

    double previous = 0.0;
    for (const auto& event : timeline.getEvents())
    {
        const auto message = timeline.getMessage (event);
        const auto* raw = message.getRawData();
        const auto length = message.getRawDataSize();
        // A channel message needs a status byte of at least 0x80 and data bytes of at most 127.
        if (! event.isSysex() && (raw[0] < 0x80 || raw[1] > 127 || (length > 2 && raw[2] > 127)))
            return "a channel message " + message.getDescription().toStdString() + " holds a byte no data byte holds";
        // The framework's VST3 host sends the bytes between the first and the last as its data.
        if (event.isSysex()
            && (length < 3 || raw[0] != 0xf0 || raw[length - 1] != 0xf7 || std::any_of (raw + 1, raw + length - 1, [] (auto b) { return b > 127; })))
            return "a system exclusive message of " + std::to_string (length) + " bytes is not whole: F0, data and F7";
        // Even a well-formed system exclusive message must fit within render::largestSysexMessage.
        if (event.isSysex() && (std::size_t) length > render::largestSysexMessage)
            return "a system exclusive message of " + std::to_string (length) + " bytes is more than a host can hand over";

        const auto seconds = event.time;
        // Times must be finite and never go backwards; previous starts at 0, so a negative first
        // time fails too.
        if (! std::isfinite (seconds) || seconds < previous)
            return "an event at " + std::to_string (seconds) + " s after one at " + std::to_string (previous) + " s";
        previous = seconds;
    }
    for (std::size_t i = 0; i < timeline.tempoMap.size(); ++i)
    {
        const auto& segment = timeline.tempoMap[i];
        // `! (bpm > 0.0)` also rejects NaN. Each segment's seconds and ppq must not fall below
        // those of the segment before.
        if (! std::isfinite (segment.seconds) || ! std::isfinite (segment.ppq) || ! (segment.bpm > 0.0) || ! std::isfinite (segment.bpm)
            || (i > 0 && (segment.seconds < timeline.tempoMap[i - 1].seconds || segment.ppq < timeline.tempoMap[i - 1].ppq)))
            return "tempo segment " + std::to_string (i) + " does not follow the one before";
    }
    // Probes the tempo map at the start, halfway, at the last event and one second past it.
    for (const auto seconds : { 0.0, previous / 2.0, previous, previous + 1.0 })
        if (! std::isfinite (timeline.getBpmAt (seconds)) || ! std::isfinite (timeline.getPpqAt (seconds)))
            return "no finite tempo or position at " + std::to_string (seconds) + " s";
    // If the length check passes with these arguments, the computed length at 48 kHz must stay
    // within the limit plus one second.
    if (render::checkRenderLength (timeline, 2.0, 0.0, "the fuzz input").empty()
        && render::computeRenderLength (timeline, 48000.0, 2.0, 0.0) > static_cast<juce::int64> ((render::maximumRenderSeconds + 1.0) * 48000.0))
        return "a render longer than the limit passed its check";
    return {};
}

std::string fuzzWavetable (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    auto& processor = instrument.getProcessor();
    const auto contents = readWavetableBytes (data, size);
    // Whatever the reader accepts must hold whole frames, between one frame and maxSamples in
    // total, with every sample finite and no larger in magnitude than maxPeak.
    if (contents.isValid())
    {
        const auto count = contents.samples.size();
        if (count < WavetableFileLimits::frameSize || count > WavetableFileLimits::maxSamples || count % WavetableFileLimits::frameSize != 0)
            return "a table of " + std::to_string (count) + " samples was accepted";
        for (const auto sample : contents.samples)
            if (! std::isfinite (sample) || std::abs (sample) > WavetableFileLimits::maxPeak)
                return "a table with the sample " + std::to_string (sample) + " was accepted";
    }

    // The same bytes are then loaded as the user table through the preset manager, with 0 as the
    // first argument.
    if (! writeBytes (instrument.getUserTableFile(), data, size))
        return "the table file could not be written";
    const bool loaded = managerOf (processor).loadWavetable (0, instrument.getUserTableIndex());
    // The manager's load must agree with the reader: it loads exactly the tables the reader
    // accepts.
    if (loaded != contents.isValid())
        return loaded ? "a table the check refuses was loaded" : "a table the check accepts was not loaded";
    if (! loaded)
        return {}; // the sound is as it was

    // Only a loaded table changes the sound, so only then is the chord played and the state
    // restored.
    auto problem = instrument.playChord();
    instrument.restoreKnownState();
    return problem;
}

std::string fuzzAudio (FuzzInstrument& instrument, const std::uint8_t* data, std::size_t size)
{
    auto& processor = instrument.getProcessor();
    const auto& parameters = processor.getParameters();
    ByteReader input (data, size);

    // The rates hosts use, or any rate in between.
    static constexpr double commonRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    const auto rateChoice = input.byte();
    // A first byte below 192 picks a common rate by its value mod 8 (10 gives 44100). From 192 up,
    // a word maps linearly onto 22050–192000, so 65535 gives 192000.
    const double rate = rateChoice < 192 ? commonRates[rateChoice % 8] : 22050.0 + static_cast<double> (input.word()) * (192000.0 - 22050.0) / 65535.0;
    // Between 1 and 4096 samples.
    const int largestBlock = 1 + input.word() % 4096;
    // As a host does, the processor is prepared again only when the rate or the largest block changes.
    if (rate != processor.getSampleRate() || largestBlock != processor.getBlockSize())
    {
        // setRateAndBufferSizeDetails comes before prepareToPlay, matching the order used in the
        // constructor.
        processor.setRateAndBufferSizeDetails (rate, largestBlock);
        processor.prepareToPlay (rate, largestBlock);
    }

    // One buffer for the largest block; each block below views its first `length` samples without
    // allocating.
    juce::AudioBuffer<float> audio (2, largestBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    std::string problem;
    int totalSamples = 0;
    // Stops after 24 blocks, at the first problem, when the input runs out, or once 32768 samples
    // have been played. The sample limit is checked before each block, so the last block can pass
    // it.
    for (int block = 0; block < 24 && totalSamples < 32768 && ! input.empty() && problem.empty(); ++block)
    {
        // Each block is 1 to largestBlock samples long.
        const int length = 1 + input.word() % largestBlock;
        totalSamples += length;
        // The low three bits give the number of MIDI events (0–7); bits 3 to 5 give the number of
        // parameter changes (0–7).
        const auto counts = input.byte();

        midi.clear();
        for (int e = 0; e < (counts & 7); ++e)
        {
            const auto kind = input.byte();
            const int position = input.word() % length;
            // The low nibble of kind is the channel and bits 4–6 pick the status. Example: kind
            // 0x35 gives 0xb0 | 5 = 0xb5.
            const auto channel = static_cast<std::uint8_t> (kind & 0x0f);
            const auto first = static_cast<std::uint8_t> (input.byte() & 0x7f);
            const auto second = static_cast<std::uint8_t> (input.byte() & 0x7f);
            // Notes most often; every other kind of channel message; now and then raw bytes.
            static constexpr std::uint8_t statuses[] = { 0x90, 0x90, 0x80, 0xb0, 0xe0, 0xd0, 0xa0, 0xc0 };
            const std::uint8_t message[] = { static_cast<std::uint8_t> (statuses[(kind >> 4) & 7] | channel), first, second };
            // When kind's top bit is set and bit 6 of the first data byte is set, kind and two
            // further input bytes are sent as is, one to three bytes long.
            if ((kind & 0x80) != 0 && (first & 0x40) != 0)
            {
                const std::uint8_t raw[] = { kind, input.byte(), input.byte() };
                midi.addEvent (raw, 1 + second % 3, position);
            }
            else
            {
                midi.addEvent (message, 3, position);
            }
        }

        // Non-owning: piece points into audio's channels.
        juce::AudioBuffer<float> piece (audio.getArrayOfWritePointers(), 2, length);
        // Counts heap calls made while parameters are set from the host. The count is read before
        // renderBlock, which keeps its own count.
        const test::AllocationCounter::Scope scope;
        for (int p = 0; p < ((counts >> 3) & 7); ++p)
        {
            // Mostly values a host should send; with the top bit of the index, any float at all.
            const auto index = input.word();
            // The low 15 bits of the index, taken modulo the parameter count, pick the parameter.
            auto* parameter = parameters[(index & 0x7fff) % parameters.size()];
            float value = static_cast<float> (input.word()) / 65535.0f;
            if ((index & 0x8000) != 0)
            {
                // Two words form 32 raw bits reinterpreted as a float, which can be NaN, infinite,
                // negative or above 1.
                const auto bits = static_cast<std::uint32_t> (input.word()) | (static_cast<std::uint32_t> (input.word()) << 16);
                std::memcpy (&value, &bits, sizeof (value));
            }
            parameter->setValueNotifyingHost (value);
        }
        if (scope.count() != 0)
            problem = "a parameter change from the host made a heap call";
        else
            problem = renderBlock (processor, piece, midi);
    }

    // The next input prepares again; the other targets play at whatever rate this left.
    instrument.restoreKnownState();
    // Any problem is returned only after the known state is back.
    return problem;
}

FuzzTarget findFuzzTarget (std::string_view name)
{
    // An unknown name gives null, on which LLVMFuzzerInitialize aborts.
    if (name == "state")
        return fuzzState;
    if (name == "preset")
        return fuzzPreset;
    if (name == "settings")
        return fuzzSettings;
    if (name == "wavetable")
        return fuzzWavetable;
    if (name == "audio")
        return fuzzAudio;
    if (name == "midi-file")
        return fuzzMidiFile;
    return nullptr;
}
} // namespace kestrun::fuzz
