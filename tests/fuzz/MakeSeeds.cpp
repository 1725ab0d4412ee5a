// Writes the seed corpus of the fuzz targets: states, presets and a settings
// file as the instrument writes them, small tables in every sample format the
// wavetable reader accepts, host sessions in the audio target's format, and MIDI
// files for the render tool.
// Usage: kestrun-fuzz-seeds <corpus folder>   (one subfolder per target)

#include "FuzzTargets.h"

#include "presets/DataFolders.h"
#include "presets/WavetableFile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace kestrun;

void write (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        std::exit (1);
    }
}

void copy (const juce::File& from, const juce::File& to)
{
    juce::MemoryBlock bytes;
    if (! from.loadFileAsData (bytes))
    {
        std::cerr << "cannot read " << from.getFullPathName() << "\n";
        std::exit (1);
    }
    write (to, bytes);
}

juce::MemoryBlock stateOf (KestrunProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

/** A state as a VST3 host stores it: the wrapper adds its bypass switch as a tree of its own after it. */
juce::MemoryBlock asVst3HostState (const juce::MemoryBlock& state)
{
    juce::ValueTree bypass ("JUCEPrivateData");
    bypass.setProperty ("Bypass", false, nullptr);
    juce::MemoryOutputStream tree;
    bypass.writeToStream (tree);

    juce::MemoryOutputStream out;
    out.write (state.getData(), state.getSize());
    out.writeInt64 (0);
    out.write (tree.getData(), tree.getDataSize());
    out.writeInt64 (static_cast<juce::int64> (tree.getDataSize()));
    out.write ("JUCEPrivateData", 15);
    return out.getMemoryBlock();
}

/** A mono table in a sample format: tag 1 (integer) or 3 (float), plain or extensible. */
juce::MemoryBlock encodeTable (const std::vector<float>& samples, int tag, int bits, bool extensible)
{
    const int bytesPerSample = bits / 8;
    juce::MemoryOutputStream data;
    for (const auto sample : samples)
    {
        if (tag == 3)
        {
            data.writeFloat (sample);
            continue;
        }
        const auto scale = std::ldexp (1.0, bits - 1);
        const auto value = static_cast<std::int64_t> (std::clamp (std::round (static_cast<double> (sample) * scale), -scale, scale - 1.0));
        const auto stored = bits == 8 ? value + 128 : value;
        for (int b = 0; b < bytesPerSample; ++b)
            data.writeByte (static_cast<char> ((static_cast<std::uint64_t> (stored) >> (8 * b)) & 0xff));
    }

    juce::MemoryOutputStream format;
    format.writeShort (static_cast<short> (extensible ? 0xfffe : tag));
    format.writeShort (1);
    format.writeInt (48000);
    format.writeInt (48000 * bytesPerSample);
    format.writeShort (static_cast<short> (bytesPerSample));
    format.writeShort (static_cast<short> (bits));
    if (extensible)
    {
        format.writeShort (22);
        format.writeShort (static_cast<short> (bits));
        format.writeInt (4);
        format.writeShort (static_cast<short> (tag));
        const std::uint8_t tail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        format.write (tail, sizeof (tail));
    }

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt (static_cast<int> (4 + 8 + format.getDataSize() + 8 + data.getDataSize()));
    file.write ("WAVEfmt ", 8);
    file.writeInt (static_cast<int> (format.getDataSize()));
    file << format.getMemoryBlock();
    file.write ("data", 4);
    file.writeInt (static_cast<int> (data.getDataSize()));
    file << data.getMemoryBlock();
    return file.getMemoryBlock();
}

/** A host session in the audio target's byte format (see fuzzAudio). */
class Session
{
public:
    /** rateIndex: one of the eight common rates (0 = 22.05 kHz ... 7 = 192 kHz), or -1 with a rate word. */
    Session (int rateIndex, int largestBlock, std::uint16_t rateWord = 0)
    {
        byte (rateIndex >= 0 ? rateIndex : 200);
        if (rateIndex < 0)
            word (rateWord);
        word (largestBlock - 1);
    }

    struct Event
    {
        int status; // index into the target's status list: 0 note on, 2 note off, 3 controller, 4 pitch bend, 5 channel pressure
        int position, first, second;
    };

    Session& block (int length, const std::vector<Event>& events, const std::vector<std::pair<int, float>>& changes = {})
    {
        word (length - 1);
        byte (static_cast<int> (events.size()) | static_cast<int> (changes.size()) << 3);
        for (const auto& e : events)
        {
            byte (e.status << 4);
            word (e.position);
            byte (e.first);
            byte (e.second);
        }
        for (const auto& [index, value] : changes)
        {
            word (index);
            word (static_cast<int> (value * 65535.0f));
        }
        return *this;
    }

    juce::MemoryBlock bytes() const { return out.getMemoryBlock(); }

private:
    void byte (int value) { out.writeByte (static_cast<char> (value & 0xff)); }
    void word (int value) { out.writeShort (static_cast<short> (value & 0xffff)); }

    juce::MemoryOutputStream out;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrun-fuzz-seeds <corpus folder>\n";
        return 2;
    }
    const auto corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    fuzz::FuzzInstrument instrument;
    auto& processor = instrument.getProcessor();
    auto& manager = processor.getPresetManager();

    // States: the start-up preset, a factory preset, and one with an edited value, the user table and a favourite.
    write (corpus.getChildFile ("state/hypersaw.state"), stateOf (processor));
    write (corpus.getChildFile ("state/hypersaw-vst3-host.state"), asVst3HostState (stateOf (processor)));
    manager.selectPresetByName ("Acid Line", true);
    write (corpus.getChildFile ("state/acid-line.state"), stateOf (processor));
    manager.selectPresetByName ("Metal Bell", true);
    processor.getParameterTree().getParameter ("LowPassFilterFrequency")->setValueNotifyingHost (0.25f);
    processor.setOscillatorWavetable (1, instrument.getUserTableIndex());
    write (corpus.getChildFile ("state/metal-bell-modified.state"), stateOf (processor));

    // Presets: two factory presets and one saved as a user preset.
    const auto factory = juce::File (KESTRUN_ASSETS_DIR).getChildFile ("presets/Presets");
    for (const char* name : { "Essentials/Hypersaw.ksprs", "Expressive/Metal Bell.ksprs" })
        copy (factory.getChildFile (name), corpus.getChildFile ("preset").getChildFile (juce::String (name).fromLastOccurrenceOf ("/", false, false)));
    if (! manager.saveUserPreset ("Seed", { "pad", "bright" }))
    {
        std::cerr << "cannot save a user preset\n";
        return 1;
    }
    copy (getUserDataFolder ("Presets").getChildFile ("Seed.ksprs"), corpus.getChildFile ("preset/user-preset.ksprs"));

    // The settings file with two favourites.
    manager.scanUserPresets();
    for (auto* preset : manager.presets)
        if (preset->name == "HYPERSAW" || preset->name == "SEED")
            preset->setFavourite (true);
    manager.storeFavourites();
    manager.finishFavouriteWrites();
    copy (getSettingsFile(), corpus.getChildFile ("settings/two-favourites.settings"));

    // Settings files as people edit them: a comment, a value stored as a child element, a key twice,
    // favourites with CRLF line ends and a line of the user's own, no final line end; and one in UTF-16.
    const std::string handEdited = "<PROPERTIES>\n\t<!-- mine -->\n\t<VALUE name=\"window\"><BOUNDS x=\"1\"/></VALUE>\n"
                                   "\t<VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/>\n"
                                   "\t<VALUE val='ALL/DEFAULT&#13;&#10;my note&#13;&#10;' name=\"favourites\"/>\n</PROPERTIES>";
    write (corpus.getChildFile ("settings/hand-edited.settings"), juce::MemoryBlock (handEdited.data(), handEdited.size()));
    // The favourites element with text and an attribute of the user's own, with an end tag of
    // its own and no value yet; and a root that holds no element, after a declaration and a comment.
    const std::string element = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                "  <VALUE name=\"favourites\" mine=\"yes\" val=\"ALL/DEFAULT&#10;\">my note</VALUE>\n"
                                "  <VALUE name=\"window\" val=\"1\"></VALUE>\n  <VALUE name=\"other\" />\n</PROPERTIES>\n";
    write (corpus.getChildFile ("settings/element-forms.settings"), juce::MemoryBlock (element.data(), element.size()));
    const std::string emptyRoot = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- none yet -->\n<PROPERTIES />\n";
    write (corpus.getChildFile ("settings/empty-root.settings"), juce::MemoryBlock (emptyRoot.data(), emptyRoot.size()));
    std::string utf16 = "\xff\xfe";
    for (const char c : std::string ("<PROPERTIES><VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/></PROPERTIES>"))
        utf16 += std::string { c, '\0' };
    write (corpus.getChildFile ("settings/utf-16.settings"), juce::MemoryBlock (utf16.data(), utf16.size()));

    // One frame of the basic table in each format the reader accepts.
    const auto basic = readWavetableFile (juce::File (KESTRUN_ASSETS_DIR).getChildFile ("wavetables/Basics/Basic.wav"));
    const std::vector<float> frame (basic.samples.begin(), basic.samples.begin() + 2048);
    struct Format
    {
        const char* name;
        int tag, bits;
        bool extensible;
    };
    for (const auto& f : { Format { "u8", 1, 8, false }, Format { "s16", 1, 16, false }, Format { "s24", 1, 24, false },
                           Format { "s32", 1, 32, false }, Format { "float", 3, 32, false }, Format { "extensible-s24", 1, 24, true },
                           Format { "extensible-float", 3, 32, true } })
        write (corpus.getChildFile ("wavetable").getChildFile (juce::String (f.name) + ".wav"), encodeTable (frame, f.tag, f.bits, f.extensible));

    // Host sessions: notes in the first block and mid-block, controllers, bends and automation.
    std::map<juce::String, int> parameterIndex;
    for (const auto* parameter : processor.getParameters())
        if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter))
            parameterIndex[withId->paramID] = parameter->getParameterIndex();
    const auto cutoff = parameterIndex.at ("LowPassFilterFrequency");
    const auto unison = parameterIndex.at ("UnisonVoiceCount");
    const auto delay = parameterIndex.at ("DelayState");

    Session steady (3, 512);
    steady.block (512, { { 0, 0, 60, 100 }, { 0, 200, 64, 90 } }, { { cutoff, 0.3f } });
    for (int b = 0; b < 6; ++b)
        steady.block (512, { { 3, 100, 1, b * 20 }, { 4, 300, 0, b * 15 } }, { { cutoff, 0.3f + 0.1f * static_cast<float> (b) } });
    steady.block (512, { { 2, 0, 60, 0 }, { 2, 10, 64, 0 } });
    write (corpus.getChildFile ("audio/48k-512-chord.session"), steady.bytes());

    Session tiny (7, 1);
    tiny.block (1, { { 0, 0, 48, 127 } }, { { unison, 1.0f } });
    for (int b = 0; b < 20; ++b)
        tiny.block (1, { { 5, 0, b * 6, 0 } });
    write (corpus.getChildFile ("audio/192k-single-samples.session"), tiny.bytes());

    Session large (0, 4096);
    large.block (4096, { { 0, 1000, 36, 80 }, { 0, 3000, 43, 80 } }, { { delay, 1.0f } })
        .block (4096, { { 2, 2048, 36, 0 }, { 0, 2049, 72, 127 } })
        .block (100, { { 3, 50, 64, 127 } });
    write (corpus.getChildFile ("audio/22k-4096-mid-block.session"), large.bytes());

    Session odd (-1, 333, 12345);
    odd.block (333, { { 0, 0, 60, 64 } }).block (17, {}, { { cutoff, 1.0f } }).block (333, { { 2, 332, 60, 0 } });
    write (corpus.getChildFile ("audio/odd-rate-333.session"), odd.bytes());

    // MIDI files for the render tool: two tracks along a tempo map with a change of metre and a
    // system exclusive message, one track in SMPTE time, and one note alone.
    const auto midiFile = [] (int ticks, int framesPerSecond, const std::vector<juce::MidiMessageSequence>& tracks)
    {
        juce::MidiFile file;
        if (framesPerSecond > 0)
            file.setSmpteTimeFormat (framesPerSecond, ticks);
        else
            file.setTicksPerQuarterNote (ticks);
        for (const auto& track : tracks)
            file.addTrack (track);
        juce::MemoryOutputStream out;
        file.writeTo (out, tracks.size() > 1 ? 1 : 0);
        return out.getMemoryBlock();
    };
    juce::MidiMessageSequence conductor, melody, single;
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (3, 4), 0);
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 960);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (7, 8), 1920);
    const juce::uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01 };
    melody.addEvent (juce::MidiMessage::createSysExMessage (sysex, sizeof (sysex)), 0);
    for (int i = 0; i < 8; ++i)
    {
        melody.addEvent (juce::MidiMessage::noteOn (1, 60 + i, static_cast<juce::uint8> (40 + 10 * i)), 240.0 * i);
        melody.addEvent (juce::MidiMessage::controllerEvent (1, 1, 8 * i), 240.0 * i + 10);
        melody.addEvent (juce::MidiMessage::noteOff (1, 60 + i), 240.0 * i + 200);
    }
    melody.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 1000);
    single.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
    single.addEvent (juce::MidiMessage::noteOff (1, 48), 100);
    write (corpus.getChildFile ("midi-file/two-tracks-tempo-map.mid"), midiFile (480, 0, { conductor, melody }));
    write (corpus.getChildFile ("midi-file/smpte.mid"), midiFile (40, 25, { melody }));
    write (corpus.getChildFile ("midi-file/one-note.mid"), midiFile (96, 0, { single }));

    // Files as they exist in the wild, which the framework's writer would not make: patterns of
    // format 2 each with its tempo, a file cut short in its second of three tracks, damage every
    // player passes over (a data byte above 127, bytes after a track's end and after the last
    // chunk, more tracks than declared), 30 drop-frame time with a tempo of 0, notes that start
    // and end at one tick, system exclusive events of every shape (without data, without their
    // end byte, with a status byte inside, escapes), and a longer header before tracks past the
    // header's count.
    const auto bytes = [] (std::initializer_list<std::vector<juce::uint8>> parts)
    {
        juce::MemoryBlock block;
        for (const auto& part : parts)
            block.append (part.data(), part.size());
        return block;
    };
    const auto header = [] (int format, int tracks, int division) -> std::vector<juce::uint8>
    { return { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (juce::uint8) format, 0, (juce::uint8) tracks, (juce::uint8) (division >> 8), (juce::uint8) division }; };
    const auto track = [] (std::vector<juce::uint8> body, std::size_t declared = 0) -> std::vector<juce::uint8>
    {
        const auto size = (juce::uint32) (declared > 0 ? declared : body.size());
        body.insert (body.begin(), { 'M', 'T', 'r', 'k', (juce::uint8) (size >> 24), (juce::uint8) (size >> 16), (juce::uint8) (size >> 8), (juce::uint8) size });
        return body;
    };
    write (corpus.getChildFile ("midi-file/format-2-patterns.mid"),
           bytes ({ header (2, 2, 480),
                    track ({ 0x00, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40, 0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0xff, 0x2f, 0x00 }),
                    track ({ 0x00, 0xff, 0x51, 0x03, 0x03, 0xd0, 0x90, 0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0x90, 64, 100, 0x60, 64, 0,
                             0x00, 0xff, 0x2f, 0x00 }) }));
    write (corpus.getChildFile ("midi-file/cut-short.mid"),
           bytes ({ header (1, 3, 96), track ({ 0x00, 0x90, 60, 100, 0x00, 0xff, 0x2f, 0x00 }), track ({ 0x60, 0x80, 60, 0, 0x10, 0xf0, 0x05, 0x7e }, 40) }));
    write (corpus.getChildFile ("midi-file/damaged.mid"),
           bytes ({ header (0, 1, 96), track ({ 0x00, 0x90, 60, 0x90, 0x60, 0x80, 60, 0xff, 0x00, 0xff, 0x2f, 0x00, 0x00, 0x00 }),
                    track ({ 0x00, 0xc0, 0x85, 0x10, 0xd0, 0x40, 0x00, 0xff, 0x2f, 0x00 }), { '\r', '\n', 0x1a } }));
    write (corpus.getChildFile ("midi-file/drop-frame.mid"),
           bytes ({ header (0, 1, 0xe364), track ({ 0x00, 0xff, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100, 0x97, 0x38, 0x80, 60, 0, 0x00, 0xff, 0x2f, 0x00 }) }));
    write (corpus.getChildFile ("midi-file/system-exclusive.mid"),
           bytes ({ header (0, 1, 96), track ({ 0x00, 0xf0, 0x00, 0x00, 0xf0, 0x01, 0xf7, 0x00, 0xf0, 0x03, 0x7e, 0x7f, 0x09, 0x10, 0xf7, 0x02, 0x01, 0xf7,
                                                 0x00, 0xf7, 0x00, 0x00, 0x90, 60, 100, 0x10, 0xf0, 0x04, 0x7e, 0x90, 0x01, 0xf7, 0x60, 0x80, 60, 0,
                                                 0x00, 0xff, 0x2f, 0x00 }) }));
    write (corpus.getChildFile ("midi-file/tracks-past-the-count.mid"),
           bytes ({ { 'M', 'T', 'h', 'd', 0, 0, 0, 10, 0, 1, 0, 2, 0, 96, 0, 0, 0, 0 }, track ({ 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x2f, 0x00 }),
                    track ({ 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xff, 0x2f, 0x00 }), track ({ 0x00, 0x90, 64, 100 }), track ({ 0x00, 0xf8 }) }));
    write (corpus.getChildFile ("midi-file/same-tick-notes.mid"),
           bytes ({ header (0, 1, 96), track ({ 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x00, 0x90, 62, 100, 0x60, 0x90, 62, 90, 0x00, 0x80, 62, 0,
                                                 0x30, 62, 0, 0x00, 0xff, 0x2f, 0x00 }) }));
    return 0;
}
