// The committed factory content: wavetables, preset packs and images are valid for the instrument,
// and the generators still produce exactly the committed files.

#include "core/KestrunParameterList.h"
#include "core/PluginProcessor.h"
#include "presets/PresetParser.h"
#include "tools/make-factory-presets/FactoryPresets.h"
#include "tools/make-wavetables/FactoryWavetables.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace
{
using namespace kestrun;
using namespace kestrun::content;

// All paths below hang off this folder, and relative() prints trace and failure messages against
// it, so a failure names a file as it sits under the assets folder.
const juce::File assets (KESTRUN_ASSETS_DIR);
const juce::File wavetableFolder = assets.getChildFile ("wavetables");
const juce::File presetsFolder = assets.getChildFile ("presets").getChildFile ("Presets");

// Lists one level only, never recursing. Sorting makes the order independent of what the file
// system returns, so the traces and the order of failures are the same on each run.
juce::Array<juce::File> sortedChildren (const juce::File& folder, int type, const juce::String& pattern = "*")
{
    auto files = folder.findChildFiles (type, false, pattern);
    files.sort();
    return files;
}

/** Every committed wavetable file, as <Category>/<Name>.wav. */
juce::Array<juce::File> wavetableFiles()
{
    // Only .wav files one folder deep are found. A table placed directly in the wavetable folder,
    // or two folders down, is not counted, checked or matched against the generator.
    juce::Array<juce::File> files;
    for (const auto& category : sortedChildren (wavetableFolder, juce::File::findDirectories))
        files.addArray (sortedChildren (category, juce::File::findFiles, "*.wav"));
    return files;
}

/** Every committed preset file, pack by pack. */
juce::Array<juce::File> presetFiles()
{
    // As with the tables, only .ksprs files directly inside a pack folder are found;
    // packInfo.plist and packImage.png are not included.
    juce::Array<juce::File> files;
    for (const auto& pack : sortedChildren (presetsFolder, juce::File::findDirectories))
        files.addArray (sortedChildren (pack, juce::File::findFiles, "*.ksprs"));
    return files;
}

juce::String relative (const juce::File& file)
{
    return file.getRelativePathFrom (assets);
}

//==============================================================================
struct Frames
{
    // Channel count as the reader reports it; zero when the file could not be read.
    int channels = 0;
    int bits = 0;
    // Length in samples per channel, kept apart from the frames so the test can check that it is a
    // whole number of frames.
    juce::int64 length = 0;
    // Frames of wavetableFrameSize samples each, cut from channel 0 only.
    std::vector<std::vector<float>> frames;
};

// An unreadable file yields a Frames with zero channels and no frames, so the caller's channel
// assertion fails instead of dereferencing a null reader.
Frames readFrames (const juce::File& file)
{
    juce::AudioFormatManager formats;
    // Without the basic formats registered, the manager would have no WAV reader and
    // createReaderFor would return null.
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Frames result;
    if (reader == nullptr)
        return result;

    result.channels = static_cast<int> (reader->numChannels);
    result.bits = static_cast<int> (reader->bitsPerSample);
    result.length = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Reads the whole file into one buffer in a single call, starting at its first sample.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    // A trailing partial frame is dropped. With a length of 3 frames plus 10 samples, three frames
    // come back, which is why the test checks the length separately.
    for (int start = 0; start + wavetableFrameSize <= buffer.getNumSamples(); start += wavetableFrameSize)
        result.frames.emplace_back (buffer.getReadPointer (0, start), buffer.getReadPointer (0, start) + wavetableFrameSize);
    return result;
}

double rms (const std::vector<float>& frame)
{
    double sum = 0.0;
    for (const auto x : frame)
        sum += static_cast<double> (x) * x;
    // Accumulates the squares in double so that the rounding of many small float values does not
    // hide differences the tests compare against.
    return std::sqrt (sum / static_cast<double> (frame.size()));
}

/** Share of a frame's energy in the harmonics at and above `first`, by a plain DFT. */
double energyFromHarmonic (const std::vector<float>& frame, int first)
{
    const int n = static_cast<int> (frame.size());
    // Tables for one period of cosine and sine, so the inner loop below reads them by index
    // instead of calling the trigonometric functions n times per bin.
    std::vector<double> cosine (static_cast<size_t> (n)), sine (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        cosine[static_cast<size_t> (i)] = std::cos (2.0 * std::numbers::pi * i / n);
        sine[static_cast<size_t> (i)] = std::sin (2.0 * std::numbers::pi * i / n);
    }

    double total = 0.0, above = 0.0;
    // Bins run from 1 to n/2 - 1. DC (k = 0) and the Nyquist bin are left out, so an offset in the
    // frame counts toward neither the total nor the share.
    for (int k = 1; k < n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // cos(2πki/n) repeats every n steps of k·i, so (k·i) mod n picks the same value from
            // the one-period table. For example, with n = 8, k = 3 and i = 5, the index is 15 mod
            // 8 = 7.
            const auto index = static_cast<size_t> ((k * i) % n);
            re += frame[static_cast<size_t> (i)] * cosine[index];
            im += frame[static_cast<size_t> (i)] * sine[index];
        }
        const double power = re * re + im * im;
        total += power;
        if (k >= first)
            above += power;
    }
    // A silent frame has no energy at all and returns 0, so it passes the limit. A pure tone at
    // harmonic 3 with first = 4 returns 0 as well.
    return total > 0.0 ? above / total : 0.0;
}

TEST (FactoryWavetables, EveryTableIsAValidBandLimitedMorph)
{
    const auto files = wavetableFiles();
    // The count of tables is kept inside fixed bounds, so that a lost folder or a runaway
    // generator is noticed.
    ASSERT_GE (files.size(), 20);
    ASSERT_LE (files.size(), 40);

    juce::int64 totalBytes = 0;
    for (const auto& file : files)
    {
        SCOPED_TRACE (relative (file).toStdString());
        totalBytes += file.getSize();

        // The library lists a factory category before "User" only if its name sorts before it.
        EXPECT_LT (file.getParentDirectory().getFileName().compare ("User"), 0);

        const auto table = readFrames (file);
        // A table that is not mono stops checking this file, since its frames would only hold the
        // first channel.
        ASSERT_EQ (table.channels, 1);
        EXPECT_EQ (table.bits, 16);
        // The length must be a whole number of frames, so that readFrames drops nothing.
        ASSERT_EQ (table.length % wavetableFrameSize, 0);
        ASSERT_GE (table.frames.size(), 1u);
        ASSERT_LE (table.frames.size(), 256u);

        for (size_t f = 0; f < table.frames.size(); ++f)
        {
            const auto& frame = table.frames[f];
            float peak = 0.0f;
            double sum = 0.0;
            for (const auto x : frame)
            {
                peak = std::max (peak, std::abs (x));
                sum += x;
            }
            // Each frame is normalised on its own, with a peak of −0.5 dBFS within ±0.1 dB.
            EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), -0.5f, 0.1f) << "frame " << f;
            // The mean sample value of each frame must stay under 1e-3 of full scale.
            EXPECT_LT (std::abs (sum / wavetableFrameSize), 1.0e-3) << "DC in frame " << f;

            // Neighbours close enough that sweeping the position morphs rather than jumps.
            if (f + 1 < table.frames.size())
            {
                std::vector<float> difference (frame.size());
                for (size_t i = 0; i < frame.size(); ++i)
                    difference[i] = table.frames[f + 1][i] - frame[i];
                // The step between neighbours must have under three quarters of the frame's own
                // RMS.
                EXPECT_LT (rms (difference), 0.75 * rms (frame)) << "frames " << f << " and " << f + 1;
            }
        }

        // The oscillators read frames at every pitch: nothing above the harmonic limit but rounding noise.
        for (const auto f : { size_t { 0 }, table.frames.size() / 2, table.frames.size() - 1 })
            EXPECT_LT (energyFromHarmonic (table.frames[f], harmonicLimit), 1.0e-7) << "frame " << f;
    }

    // The whole committed set of tables must stay under 8 MiB.
    EXPECT_LT (totalBytes, 8 * 1024 * 1024);
    // The default preset asks for this table on both oscillators.
    EXPECT_TRUE (wavetableFolder.getChildFile ("Basics").getChildFile ("Basic.wav").existsAsFile());
}

TEST (FactoryWavetables, GeneratorReproducesTheCommittedFilesBitForBit)
{
    // Full paths of the files the generator would write, used below to find committed tables that
    // no generated table accounts for.
    std::set<juce::String> generated;
    for (const auto& table : makeFactoryWavetables())
    {
        const auto file = getWavetableFile (wavetableFolder, table);
        SCOPED_TRACE (relative (file).toStdString());
        juce::MemoryBlock committed;
        ASSERT_TRUE (file.loadFileAsData (committed));
        // Compares the committed bytes with a fresh encoding, so even a change in a header field
        // or in rounding fails the test.
        EXPECT_TRUE (committed == encodeWavetable (table));
        generated.insert (file.getFullPathName());
    }

    // A set holds each path once, so a count of 0 means a committed file that the generator never
    // writes.
    for (const auto& file : wavetableFiles())
        EXPECT_EQ (generated.count (file.getFullPathName()), 1u) << relative (file) << " is not made by the generator";
}

//==============================================================================
/** The host parameter with an identifier, or null. */
const Parameter* hostParameter (const ParameterList& list, const juce::String& id)
{
    // Returns null when the list has no parameter with that identifier; the caller then reports an
    // unknown key.
    return list.findById (id.toStdString());
}

/** Why a value element is not a valid value of its parameter; empty when it is. */
juce::String checkValue (const Parameter& parameter, const juce::XmlElement& element)
{
    const auto text = element.getAllSubText();
    // Routing parameters (those with destinations) and text-choice parameters are stored as text.
    // Every other parameter is stored as a number.
    const bool textValued = parameter.destinations != nullptr || parameter.hasFlag (ParameterFlags::TextChoice);

    if (textValued)
    {
        if (! element.hasTagName ("string"))
            return "needs a string, has <" + element.getTagName() + ">";
        // Routing values must match one of the parameter's labels exactly, case included.
        if (parameter.destinations != nullptr)
            return std::find (parameter.labels.begin(), parameter.labels.end(), text.toStdString()) != parameter.labels.end()
                       ? juce::String()
                       : "names no destination: " + text;
        // Tries every whole value from the minimum to the maximum and accepts the text if any of
        // them renders to it. With a range of 0..3, the values 0, 1, 2 and 3 are tried.
        for (int v = static_cast<int> (parameter.minimum); v <= static_cast<int> (parameter.maximum); ++v)
            if (parameter.getText (static_cast<float> (v), 128) == text.toStdString())
                return {};
        return "is no text of the parameter: " + text;
    }

    if (! element.hasTagName ("real"))
        return "needs a real, has <" + element.getTagName() + ">";
    // Rejects texts such as "1,5", "inf" or "fast" before conversion, since getFloatValue would
    // read them as a number, such as 0, that might lie inside the range.
    if (! text.containsOnly ("0123456789.-+e"))
        return "is not a number: " + text;
    const auto value = text.getFloatValue();
    if (value < parameter.minimum || value > parameter.maximum)
        return "is outside " + juce::String (parameter.minimum) + " .. " + juce::String (parameter.maximum) + ": " + text;
    // An integer parameter rejects a fractional value even when it is inside the range; 1.5 fails,
    // while 2.0 passes.
    if (parameter.value.isInteger && std::round (value) != value)
        return "is not a whole number: " + text;
    return {};
}

/** A wavetable reference names a committed file: "Category/Name" → <wavetables>/Category/Name.wav. */
bool namesCommittedWavetable (const juce::String& reference)
{
    // The quote character keeps a quoted slash from splitting the text. "Basics/Saw" maps to
    // Basics/Saw.wav, while a single name or three parts are rejected.
    const auto parts = juce::StringArray::fromTokens (reference, "/", "\"");
    return parts.size() == 2 && wavetableFolder.getChildFile (parts[0]).getChildFile (parts[1] + ".wav").existsAsFile();
}

struct ReadPreset
{
    // Filled from every array element in the dictionary, whatever key precedes it.
    juce::StringArray categories;
    std::map<juce::String, juce::String> strings;
    // Any value element that is neither a string nor an array is read as a float. A key with no
    // value reads as 0 through operator[].
    std::map<juce::String, float> numbers;
};

TEST (FactoryPresets, EveryValueIsInsideItsParameterRange)
{
    const KestrunParameterList parameters;
    const auto files = presetFiles();
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (relative (file).toStdString());
        // A file that does not parse stops the checks for that file only; the loop goes on to the
        // next.
        const auto root = juce::XmlDocument::parse (file);
        ASSERT_NE (root, nullptr);
        ASSERT_TRUE (root->hasTagName ("plist"));
        EXPECT_EQ (root->getStringAttribute ("version"), "1.0");
        const auto* dictionary = root->getFirstChildElement();
        ASSERT_NE (dictionary, nullptr);

        // Keys already read in this file; a second insertion of the same key reports a duplicate.
        std::set<juce::String> seen;
        juce::String key;
        // Key and value elements alternate, so each value is checked against the most recent key.
        for (const auto* element : dictionary->getChildIterator())
        {
            if (element->hasTagName ("key"))
            {
                key = element->getAllSubText();
                EXPECT_TRUE (seen.insert (key).second) << key << " appears twice";
                continue;
            }

            if (key == "Categories")
            {
                ASSERT_TRUE (element->hasTagName ("array"));
                for (const auto* category : element->getChildIterator())
                    EXPECT_TRUE (getPresetCategories().contains (category->getAllSubText())) << category->getAllSubText();
            }
            else if (key == "Osc1Wavetable" || key == "Osc2Wavetable")
                EXPECT_TRUE (namesCommittedWavetable (element->getAllSubText())) << key << " = " << element->getAllSubText();
            else if (const auto* parameter = hostParameter (parameters, key))
            {
                // An empty problem text means the value is valid; otherwise the text says why it
                // is not.
                const auto problem = checkValue (*parameter, *element);
                EXPECT_TRUE (problem.isEmpty()) << key << " " << problem;
            }
            else
                ADD_FAILURE() << "unknown key " << key;
        }

        // Complete files: a preset never leaves a value to whatever was loaded before it.
        for (const auto* parameter : parameters.getDeclared())
            EXPECT_EQ (seen.count (juce::String (parameter->id)), 1u) << parameter->id << " is missing";
        // These three are not host parameters, so the declared-parameter loop above does not
        // require them.
        for (const auto* required : { "Categories", "Osc1Wavetable", "Osc2Wavetable" })
            EXPECT_EQ (seen.count (required), 1u) << required << " is missing";
    }
}

/** The values of one committed preset by key, for the rules about the set. */
ReadPreset readPreset (const juce::File& file)
{
    // A file that does not parse, or has no dictionary, yields an empty preset. Its missing
    // numbers then read as 0, and its missing strings as empty.
    ReadPreset preset;
    const auto root = juce::XmlDocument::parse (file);
    if (root == nullptr || root->getFirstChildElement() == nullptr)
        return preset;

    juce::String key;
    for (const auto* element : root->getFirstChildElement()->getChildIterator())
    {
        // No validation is done here; that is done by the range test. This only gathers values for
        // rules across the whole set.
        if (element->hasTagName ("key"))
            key = element->getAllSubText();
        else if (element->hasTagName ("array"))
            for (const auto* category : element->getChildIterator())
                preset.categories.add (category->getAllSubText());
        else if (element->hasTagName ("string"))
            preset.strings[key] = element->getAllSubText();
        else
            preset.numbers[key] = element->getAllSubText().getFloatValue();
    }
    return preset;
}

TEST (FactoryPresets, PacksCoverEveryCategoryAndHoldTheStartUpSound)
{
    // Two or three packs are expected.
    const auto packs = sortedChildren (presetsFolder, juce::File::findDirectories);
    EXPECT_GE (packs.size(), 2);
    EXPECT_LE (packs.size(), 3);

    for (const auto& pack : packs)
    {
        SCOPED_TRACE (relative (pack).toStdString());
        const auto info = juce::XmlDocument::parse (pack.getChildFile ("packInfo.plist"));
        ASSERT_NE (info, nullptr);
        // Searches the serialised text for each key element, so a key is only found when its tag
        // and name match exactly.
        const auto text = info->toString();
        for (const auto* key : { "<key>TarvenPack</key>", "<key>PackName</key>", "<key>PackDescription</key>" })
            EXPECT_TRUE (text.contains (key)) << key;

        // A missing or unreadable image loads as an invalid image with zero width, which fails the
        // size checks.
        const auto image = juce::ImageFileFormat::loadFrom (pack.getChildFile ("packImage.png"));
        EXPECT_EQ (image.getWidth(), packImageSize);
        EXPECT_EQ (image.getHeight(), packImageSize);
    }

    const auto files = presetFiles();
    // Thirty to fifty presets are expected across all packs.
    EXPECT_GE (files.size(), 30);
    EXPECT_LE (files.size(), 50);

    std::set<juce::String> usedCategories;
    std::vector<juce::File> hypersaws;
    for (const auto& file : files)
    {
        for (const auto& category : readPreset (file).categories)
            usedCategories.insert (category);
        // Matched regardless of case and across every pack, so a second Hypersaw in another pack
        // fails the count below.
        if (file.getFileNameWithoutExtension().equalsIgnoreCase ("Hypersaw"))
            hypersaws.push_back (file);
    }
    // Each category must be used by at least one preset; a set count of 1 means it is present.
    for (const auto& category : getPresetCategories())
        EXPECT_EQ (usedCategories.count (category), 1u) << "no preset in " << category;

    // Loaded at start-up by name: exactly one, a detuned saw stack on wavetable oscillator 1.
    ASSERT_EQ (hypersaws.size(), 1u);
    auto hypersaw = readPreset (hypersaws.front());
    // Only the part after the first slash, the wavetable's name, must contain "Saw"; the category
    // is ignored.
    EXPECT_TRUE (hypersaw.strings["Osc1Wavetable"].fromFirstOccurrenceOf ("/", false, false).contains ("Saw"));
    EXPECT_GT (hypersaw.numbers["Osc1Gain"], -30.0f);
    // Only bit 0 of the state is checked. A value of 3 passes, while 2 fails.
    EXPECT_EQ (static_cast<int> (hypersaw.numbers["UnisonState"]) & 1, 1);
    EXPECT_GE (hypersaw.numbers["UnisonVoiceCount"], 5.0f);
    EXPECT_EQ (hypersaw.numbers["ArpeggiatorState"], 0.0f);
}

TEST (FactoryPresets, GeneratorReproducesTheCommittedFiles)
{
    const KestrunParameterList parameters;
    juce::StringArray errors;
    // Descriptions are read from presets/src. Their wavetable names are resolved against the
    // committed table folder.
    const auto packs = readPackFolders (assets.getChildFile ("presets").getChildFile ("src"), parameters,
                                        makeWavetableFolderLookup (wavetableFolder), errors);
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    std::set<juce::String> generated;
    for (const auto& pack : packs)
    {
        const auto folder = presetsFolder.getChildFile (pack.folderName);
        // The path is recorded even when the bytes differ, so a differing file is reported once
        // and not again as having no description.
        const auto compare = [&generated] (const juce::File& file, const juce::MemoryBlock& expected)
        {
            juce::MemoryBlock committed;
            EXPECT_TRUE (file.loadFileAsData (committed) && committed == expected) << relative (file) << " differs";
            generated.insert (file.getFullPathName());
        };
        for (const auto& preset : pack.presets)
            compare (folder.getChildFile (preset.name + ".ksprs"), toFileBytes (*createPresetDocument (preset, parameters)));
        compare (folder.getChildFile ("packInfo.plist"), toFileBytes (*createPackInfoDocument (pack)));
    }

    // Only .ksprs files are listed, so a committed packInfo.plist is not checked for an origin
    // here.
    for (const auto& file : presetFiles())
        EXPECT_EQ (generated.count (file.getFullPathName()), 1u) << relative (file) << " has no description";
}

TEST (FactoryPresets, DescriptionMistakesAreReportedWithTheirLine)
{
    const KestrunParameterList parameters;
    // Only "Basics/Saw" exists for this parser, so any other wavetable name is reported as
    // missing.
    const WavetableLookup onlySaw = [] (const juce::String& reference) { return reference == "Basics/Saw"; };
    const juce::String valid = "Categories = Lead\nOsc1Wavetable = Basics/Saw\nOsc2Wavetable = Basics/Saw\n";

    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        { "AmpAtack = 10 ms", "t.txt:4: unknown parameter \"AmpAtack\"" },
        { "AmpAttack = fast", "t.txt:4: \"fast\" is not a value of AmpAttack" },
        { "AmpAttack = 20 s", "t.txt:4: AmpAttack = 20 s is outside its range" },
        { "Osc1Octave = 1.5", "t.txt:4: Osc1Octave takes whole numbers" },
        { "Lfo1Destination1 = Nowhere", "t.txt:4: \"Nowhere\" is not a value of Lfo1Destination1" },
        { "Categories = Lead", "t.txt:4: Categories is given twice" },
        { "just text", "t.txt:4: expected \"Key = value\"" },
    };
    for (const auto& c : cases)
    {
        juce::StringArray errors;
        parsePresetDescription ("T", valid + c.text, "t.txt", parameters, onlySaw, errors);
        // Each case must produce exactly one error; a mistake that cascades into more errors
        // fails.
        ASSERT_EQ (errors.size(), 1) << c.text << "\n" << errors.joinIntoString ("\n");
        // Only the start is compared, so the parser may add detail after the expected text.
        EXPECT_TRUE (errors[0].startsWith (c.expected)) << errors[0];
    }

    // Errors about a given line carry its number; errors about something missing from the whole
    // file carry only the file name. The expected text reports the category in lower case.
    const Case incomplete[] = {
        { "Categories = Lead, Songs\nOsc1Wavetable = Basics/Saw\nOsc2Wavetable = Basics/Saw", "t.txt:1: unknown category \"songs\"" },
        { "Categories = Lead\nOsc1Wavetable = Basics/Saw\nOsc2Wavetable = Basics/Sine", "t.txt:3: Osc2Wavetable: no wavetable \"Basics/Sine\"" },
        { "Categories = Lead\nOsc1Wavetable = Basics/Saw", "t.txt: both Osc1Wavetable and Osc2Wavetable are needed" },
        { "Osc1Wavetable = Basics/Saw\nOsc2Wavetable = Basics/Saw", "t.txt: no Categories" },
    };
    for (const auto& c : incomplete)
    {
        juce::StringArray errors;
        parsePresetDescription ("T", c.text, "t.txt", parameters, onlySaw, errors);
        ASSERT_EQ (errors.size(), 1) << c.text << "\n" << errors.joinIntoString ("\n");
        EXPECT_TRUE (errors[0].startsWith (c.expected)) << errors[0];
    }
}

TEST (FactoryPresets, DocumentStoresEveryValueAsThePresetReaderExpects)
{
    const KestrunParameterList parameters;
    juce::StringArray errors;
    // A lookup that accepts every wavetable name, so only the storage format is under test.
    const auto preset = parsePresetDescription ("T",
                                                "Categories = Lead, Pads\nOsc1Wavetable = Basics/Saw\nOsc2Wavetable = Basics/Saw\n"
                                                "AmpAttack = 1.5 s\nArpeggiatorPlayMode = up & down\nLfo1SyncRate = 1/16\n"
                                                "Lfo1Destination1 = LowPassFilterFrequency\nFmCoarse = 0.5\nAmpSustain = 0.85",
                                                "t.txt", parameters, [] (const juce::String&) { return true; }, errors);
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    const auto text = toFileBytes (*createPresetDocument (preset, parameters)).toString();
    // The expected text fixes the byte layout: CRLF line endings, two spaces of indentation per
    // level, and categories written in lower case in the order given.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<plist version=\"1.0\">\r\n  <dict>\r\n"
                                  "    <key>Categories</key>\r\n    <array>\r\n      <string>lead</string>\r\n"
                                  "      <string>pads</string>\r\n    </array>\r\n"
                                  "    <key>Osc1Wavetable</key>\r\n    <string>Basics/Saw</string>\r\n"));

    // Values are stored where the host's parameter holds them: a curved range's 1.5 s lies between
    // two points of its grid and is stored at the nearer one.
    const auto onGrid = [&parameters] (const char* id, float value)
    { return "<real>" + formatPresetNumber (hostGridValue (*parameters.findById (id), value)) + "</real>"; };
    // Confirms that 1.5 s really falls off the grid, so the expectation below tests rounding and
    // not a value stored unchanged.
    EXPECT_NE (onGrid ("AmpAttack", 1500.0f), "<real>1500</real>");
    const std::pair<const char*, juce::String> pairs[] = {
        { "AmpAttack", onGrid ("AmpAttack", 1500.0f) },
        { "AmpSustain", "<real>0.85</real>" },
        { "ArpeggiatorPlayMode", "<string>Up &amp; Down</string>" },
        { "Lfo1SyncRate", "<string>1/16</string>" },
        { "Lfo1Destination1", "<string>LowPassFilterFrequency</string>" },
        { "FmCoarse", "<real>1</real>" }, // a value list stores its index
        { "ReverbPreDelay", "<real>10</real>" }, // the default lies below the range: stored at its minimum
    };
    // Each value element must directly follow its key on the next line, at the dictionary's
    // indentation.
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE (text.contains ("<key>" + juce::String (key) + "</key>\r\n    " + value)) << key;
}

//==============================================================================
TEST (FactoryImages, LogosFillTheirSquareAndTheUserPictureDecodes)
{
    for (const auto* name : { "APP.svg", "TARVEN.svg" })
    {
        SCOPED_TRACE (name);
        const auto svg = juce::XmlDocument::parse (assets.getChildFile ("images").getChildFile (name));
        ASSERT_NE (svg, nullptr);
        EXPECT_TRUE (svg->hasTagName ("svg"));
        // The viewBox must be exactly the 400 by 400 square.
        EXPECT_EQ (svg->getStringAttribute ("viewBox"), "0 0 400 400");

        // The header stretches the drawable over a square button: its bounds must be the square.
        const auto drawable = juce::Drawable::createFromSVG (*svg);
        ASSERT_NE (drawable, nullptr);
        EXPECT_EQ (drawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 400.0f, 400.0f));
    }

    // A missing or undecodable picture loads with zero width and fails the size check.
    const auto user = juce::ImageFileFormat::loadFrom (assets.getChildFile ("images").getChildFile ("UserPack.png"));
    EXPECT_EQ (user.getWidth(), packImageSize);
    EXPECT_EQ (user.getHeight(), packImageSize);
}
} // namespace
