#include "PresetTestSupport.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
using namespace testing;

/** The product's preset manager over factory and user wavetable folders written by the test. */
class WavetableLibrary : public ::testing::Test
{
protected:
    void start (const std::vector<std::pair<juce::String, juce::String>>& archiveEntries = { { "Presets/", "" } })
    {
        archive = buildZip (archiveEntries);
        manager = std::make_unique<KestrunPresetManager> (EmbeddedData { archive.getData(), archive.getSize() }, juce::String());
        delegate.manager = manager.get();
        manager->initialise (delegate, kernel, delegate.defaultState);
    }

    void writeFactory (const juce::String& category, const juce::String& name, int samples = 2048, int channels = 1, int seed = 0)
    {
        writeWav (folders.factoryWavetables().getChildFile (category).getChildFile (name + ".wav"), samples, channels, seed);
    }

    void writeUser (const juce::String& name, int samples = 2048, int seed = 0)
    {
        writeWav (folders.userWavetables().getChildFile (name + ".wav"), samples, 1, seed);
    }

    std::vector<std::string> catalogue() const
    {
        std::vector<std::string> names;
        for (const auto& entry : kernel.wavetableCatalogue)
            names.push_back (entry->category + "/" + entry->name);
        return names;
    }

    int indexOf (const std::string& reference) const
    {
        const auto names = catalogue();
        return static_cast<int> (std::find (names.begin(), names.end(), reference) - names.begin());
    }

    std::string loaded (int oscillator)
    {
        const auto* entry = kernel.getWavetableSlot (oscillator).entry.load();
        return entry != nullptr ? entry->category + "/" + entry->name : std::string();
    }

    ScopedDataFolders folders;
    KestrunDSPKernel kernel;
    FakeDelegate delegate { kernel.getParameterList() };
    juce::MemoryBlock archive;
    std::unique_ptr<KestrunPresetManager> manager;
};

TEST_F (WavetableLibrary, ListsOnlyMonoFilesOfWholeFramesUpTo256)
{
    struct Case
    {
        const char* name;
        int samples;
        int channels;
        bool listed;
    };
    const std::vector<Case> cases {
        { "One Frame", 2048, 1, true },          { "Four Frames", 4 * 2048, 1, true },  { "Full", 524288, 1, true },
        { "Too Long", 526336, 1, false },        { "Stereo", 4096, 2, false },          { "Three Thousand", 3000, 1, false },
        { "Half Frame", 1024, 1, false },        { "Empty", 0, 1, false },
    };
    for (const auto& c : cases)
        writeFactory ("Checks", c.name, c.samples, c.channels);
    folders.factoryWavetables().getChildFile ("Checks/Garbage.wav").replaceWithText ("RIFF but not really a wave file");
    folders.factoryWavetables().getChildFile ("Checks/Notes.txt").replaceWithText ("not a table");
    folders.factoryWavetables().getChildFile ("Loose.wav").replaceWithText ("outside any category");
    start();

    for (const auto& c : cases)
        EXPECT_EQ (indexOf (std::string ("Checks/") + c.name) < static_cast<int> (kernel.wavetableCatalogue.size()), c.listed) << c.name;
    EXPECT_EQ (kernel.wavetableCatalogue.size(), 3u);
    for (const auto& entry : kernel.wavetableCatalogue)
    {
        EXPECT_FALSE (entry->isUser);
        EXPECT_TRUE (juce::File (entry->path).existsAsFile());
    }
}

TEST_F (WavetableLibrary, OrdersFactoryCategoriesAndNamesByBytesThenTheUserTables)
{
    writeFactory ("Formant", "Vowels");
    writeFactory ("Basics", "Saw");
    writeFactory ("Basics", "basic lower");
    writeFactory ("Basics", "Basic");
    writeFactory ("alpha", "Y");
    writeFactory ("Zed", "X");
    writeUser ("Pad");
    writeUser ("Aero");
    start();

    EXPECT_EQ (catalogue(), (std::vector<std::string> { "Basics/Basic", "Basics/Saw", "Basics/basic lower", "Formant/Vowels", "Zed/X", "alpha/Y",
                                                        "User/Aero", "User/Pad" }));
    EXPECT_TRUE (kernel.wavetableCatalogue.back()->isUser);
    EXPECT_TRUE (KestrunPresetManager::compareWavetableEntries ({ "Zzz", "z", "", false }, { "AAA", "a", "", true }));
}

TEST_F (WavetableLibrary, LoadsAnEntryIntoEitherSlot)
{
    writeFactory ("Basics", "Basic", 2048, 1, 1);
    writeFactory ("Basics", "Four", 4 * 2048, 1, 2);
    start();
    const int four = indexOf ("Basics/Four");

    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        auto& slot = kernel.getWavetableSlot (oscillator);
        slot.tableChanged = false;
        ASSERT_TRUE (manager->loadWavetable (oscillator, four));
        EXPECT_EQ (loaded (oscillator), "Basics/Four");
        EXPECT_EQ (slot.tableIndex.load(), four);
        EXPECT_TRUE (slot.tableChanged.load());

        const auto* table = slot.table.latestPublished();
        ASSERT_NE (table, nullptr);
        ASSERT_EQ (table->frameCount(), 4u);
        for (std::uint64_t f = 0; f < 4; ++f)
        {
            for (int i : { 0, 1, 1000, 2047 })
                EXPECT_FLOAT_EQ (table->frame (f)[i], tableSample (2, static_cast<int> (f), i)) << f << " " << i;
            EXPECT_EQ (table->frame (f)[2048], table->frame (f)[0]); // each frame ends with its first sample
        }
    }

    // Outside the library, or a file that has gone: nothing changes.
    for (const int index : { -1, static_cast<int> (kernel.wavetableCatalogue.size()) })
    {
        kernel.getWavetableSlot (0).tableChanged = false;
        EXPECT_FALSE (manager->loadWavetable (0, index));
        EXPECT_EQ (loaded (0), "Basics/Four");
        EXPECT_FALSE (kernel.getWavetableSlot (0).tableChanged.load());
    }
    ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Basics/Basic.wav").replaceWithText ("damaged"));
    EXPECT_FALSE (manager->loadWavetable (0, indexOf ("Basics/Basic")));
    EXPECT_EQ (loaded (0), "Basics/Four");
    EXPECT_EQ (kernel.getWavetableSlot (0).tableIndex.load(), four);
}

/** A WAV file of 32-bit float samples, written byte by byte so that its header may claim more data than it holds. */
juce::MemoryBlock floatWav (const std::vector<float>& samples, int channels = 1, std::size_t declaredBytes = 0)
{
    const auto dataBytes = samples.size() * sizeof (float);
    const auto declared = declaredBytes != 0 ? declaredBytes : dataBytes;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + declared));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (48000 * 4 * channels);
    out.writeShort (static_cast<short> (4 * channels));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (static_cast<int> (declared));
    out.write (samples.data(), dataBytes);
    return out.getMemoryBlock();
}

/** Tables that must never reach a voice, and one at the edge that may. */
struct BadTable
{
    const char* name;
    juce::MemoryBlock bytes;
    bool listed;
};

std::vector<BadTable> badTables()
{
    const auto frames = [] (int count, int at = -1, float value = 0.0f)
    {
        std::vector<float> samples (static_cast<size_t> (count * 2048));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::sin (static_cast<float> (i) * 0.00306796f);
        if (at >= 0)
            samples[static_cast<size_t> (at)] = value;
        return samples;
    };
    return {
        { "NaN", floatWav (frames (2, 100, std::numeric_limits<float>::quiet_NaN())), false },
        { "Plus Infinity", floatWav (frames (1, 2047, std::numeric_limits<float>::infinity())), false },
        { "Minus Infinity", floatWav (frames (1, 0, -std::numeric_limits<float>::infinity())), false },
        { "Huge", floatWav (frames (1, 5, 1.0e30f)), false },
        { "Beyond Four", floatWav (frames (1, 5, -4.01f)), false },
        { "Truncated", floatWav (frames (1), 1, 2 * 2048 * sizeof (float)), false },
        { "Stereo", floatWav (frames (2), 2), false },
        { "Half Frame", floatWav (std::vector<float> (1024, 0.5f)), false },
        { "Edge Four", floatWav (frames (1, 5, 4.0f)), true },
    };
}

TEST_F (WavetableLibrary, RefusesTablesWithBadSamplesOrShortDataAtTheScan)
{
    ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Bad").createDirectory());
    for (const auto& table : badTables())
        ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Bad").getChildFile (juce::String (table.name) + ".wav")
                         .replaceWithData (table.bytes.getData(), table.bytes.getSize()));
    start();
    for (const auto& table : badTables())
        EXPECT_EQ (indexOf (std::string ("Bad/") + table.name) < static_cast<int> (kernel.wavetableCatalogue.size()), table.listed) << table.name;
}

TEST_F (WavetableLibrary, ATableSpoiledAfterTheScanIsRefusedAtLoadAndTheCurrentOneStays)
{
    writeFactory ("Swap", "Keep", 2048, 1, 5);
    for (const auto& table : badTables())
        writeFactory ("Swap", table.name, 2 * 2048);
    start();
    ASSERT_TRUE (manager->loadWavetable (0, indexOf ("Swap/Keep")));
    const auto* kept = kernel.getWavetableSlot (0).table.latestPublished();

    for (const auto& table : badTables())
    {
        const auto file = folders.factoryWavetables().getChildFile ("Swap").getChildFile (juce::String (table.name) + ".wav");
        ASSERT_TRUE (file.replaceWithData (table.bytes.getData(), table.bytes.getSize()));
        kernel.getWavetableSlot (0).tableChanged = false;

        EXPECT_EQ (manager->loadWavetable (0, indexOf (std::string ("Swap/") + table.name)), table.listed) << table.name;
        if (table.listed)
        {
            ASSERT_TRUE (manager->loadWavetable (0, indexOf ("Swap/Keep")));
            kept = kernel.getWavetableSlot (0).table.latestPublished();
            continue;
        }
        EXPECT_EQ (loaded (0), "Swap/Keep") << table.name;
        EXPECT_EQ (kernel.getWavetableSlot (0).table.latestPublished(), kept) << table.name;
        EXPECT_FALSE (kernel.getWavetableSlot (0).tableChanged.load()) << table.name;
    }
}

TEST_F (WavetableLibrary, RequestsFindEntriesByNameAndCategory)
{
    writeFactory ("Basics", "Basic", 2048, 1, 1);
    writeFactory ("Formant", "Basic", 2048, 1, 2);
    writeFactory ("Formant", "Vowels", 2048, 1, 3);
    writeUser ("Basic", 2048, 4);
    start();

    struct Case
    {
        const char* name;
        const char* category;
        const char* expected; // empty: the slot keeps its table
    };
    const std::vector<Case> cases {
        { "Basic", "", "Basics/Basic" },     // the first of that name
        { "Basic", "Formant", "Formant/Basic" },
        { "Basic", "Other", "User/Basic" },  // no such category: the last of that name
        { "Vowels", "Formant", "Formant/Vowels" },
        { "basic", "", "" },                 // names compare exactly
        { "Nothing", "Basics", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (manager->loadWavetable (1, indexOf ("Formant/Vowels")));
        manager->requestWavetable (1, c.name, c.category);
        EXPECT_EQ (loaded (1), *c.expected != 0 ? c.expected : "Formant/Vowels") << c.name << " in " << c.category;
    }
}

TEST_F (WavetableLibrary, PresetsCarryTheTablesOfBothOscillators)
{
    writeFactory ("Basics", "Basic");
    writeFactory ("Formant", "Vowels");
    writeUser ("Pad");
    start ({ { "Presets/", "" },
             { "Presets/Bank/", "" },
             { "Presets/Bank/Both.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "Formant/Vowels" }, { "Osc2Wavetable", "string", "User/Pad" } }) },
             { "Presets/Bank/Unknown.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "A/B/C" }, { "Osc2Wavetable", "string", "Gone/Table" } }) },
             { "Presets/Bank/Name Only.ksprs", presetText ({}, { { "Osc2Wavetable", "string", "Basic" } }) } });

    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "User/Pad");

    ASSERT_TRUE (manager->selectPresetByName ("Unknown", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "User/Pad");

    ASSERT_TRUE (manager->selectPresetByName ("Name Only", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "Basics/Basic");

    // Saving writes both references, after the categories and before the parameters.
    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    ASSERT_TRUE (manager->saveUserPreset ("Mine", { "pad" }));
    const auto text = folders.userPresets().getChildFile ("Mine.ksprs").loadFileAsString();
    EXPECT_TRUE (text.contains ("<key>Osc1Wavetable</key>\r\n    <string>Formant/Vowels</string>\r\n    <key>Osc2Wavetable</key>\r\n    <string>User/Pad</string>"));
    EXPECT_LT (text.indexOf ("Categories"), text.indexOf ("Osc1Wavetable"));
    EXPECT_LT (text.indexOf ("Osc2Wavetable"), text.indexOf ("<key>AmpAttack</key>"));

    // DEFAULT asks for "Basic" of "Basics" on both.
    ASSERT_TRUE (manager->loadPreset (manager->presets.front()));
    EXPECT_EQ (loaded (0), "Basics/Basic");
    EXPECT_EQ (loaded (1), "Basics/Basic");
}

TEST_F (WavetableLibrary, WithoutAnyTableNothingLoadsAndPresetsOmitTheKeys)
{
    start ({ { "Presets/", "" }, { "Presets/Bank/", "" }, { "Presets/Bank/Both.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "Basics/Basic" } }) } });
    EXPECT_TRUE (kernel.wavetableCatalogue.empty());
    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    ASSERT_TRUE (manager->loadPreset (manager->presets.front()));
    EXPECT_EQ (kernel.getWavetableSlot (0).entry.load(), nullptr);
    EXPECT_FALSE (manager->loadWavetable (0, 0));

    ASSERT_TRUE (manager->saveUserPreset ("Plain", {}));
    EXPECT_FALSE (folders.userPresets().getChildFile ("Plain.ksprs").loadFileAsString().contains ("Wavetable</key>"));

    juce::ValueTree state ("Parameters");
    manager->getParser().writeExtraState (state);
    EXPECT_EQ (state.getNumProperties(), 0);
}

TEST (WavetableReferences, SplitIntoCategoryAndNameAtExactlyOneSlash)
{
    const std::vector<std::tuple<const char*, const char*, const char*>> cases {
        { "Basics/Basic", "Basics", "Basic" }, { "Basic", "", "Basic" }, { "A/B/C", "", "A/B/C" },
        { "", "", "" }, { "/Basic", "", "Basic" }, { "\"A/B\"/C", "\"A/B\"", "C" },
    };
    for (const auto& [text, category, name] : cases)
    {
        const auto [c, n] = KestrunPresetParser::splitWavetableReference (text);
        EXPECT_EQ (c, category) << text;
        EXPECT_EQ (n, name) << text;
    }
}
} // namespace
} // namespace kestrun
