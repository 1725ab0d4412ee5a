// The factory wavetables travel inside the VST3 bundle: with empty data folders, as for a user who
// copied only the bundle, the instrument still plays its start-up preset with that preset's tables.

#include "HostedBundle.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{
namespace test = kestrun::test;
const juce::File bundle (KESTRUN_VST3_BUNDLE);
const juce::File assets (KESTRUN_ASSETS_DIR);

/** Both data roots at empty folders for the test's lifetime, pointed back when it ends. */
class EmptyDataFolders : public kestrun::testing::ScopedDataFolders
{
public:
    EmptyDataFolders()
    {
        shared().createDirectory();
        user().createDirectory();
    }
};

/** The instrument's own state inside the framework host's VST3 wrapper. */
std::unique_ptr<juce::XmlElement> instrumentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock component;
    component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));
}

/** Restores the instrument's own state inside the framework host's VST3 wrapper. */
void restoreInstrumentState (juce::AudioPluginInstance& instance, const juce::XmlElement& state)
{
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (state, component);
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

/**
    A mono table of one silent frame, except for what is made wrong: channels,
    sample bits, the extensible header, a second data chunk.
*/
juce::MemoryBlock hostileTable (int channels, int bits, bool extensible, bool twoDataChunks)
{
    const int blockAlign = channels * ((bits + 7) / 8);
    juce::MemoryOutputStream format;
    format.writeShort (static_cast<short> (extensible ? 0xfffe : 1));
    format.writeShort (static_cast<short> (channels));
    format.writeInt (48000);
    format.writeInt (48000 * blockAlign);
    format.writeShort (static_cast<short> (blockAlign));
    format.writeShort (static_cast<short> (bits));
    if (extensible)
    {
        format.writeShort (22);
        format.writeShort (static_cast<short> (bits));
        format.writeInt (0);
        const std::uint8_t pcm[] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        format.write (pcm, sizeof (pcm));
    }
    const juce::MemoryBlock data (static_cast<size_t> (2048 * blockAlign), true);

    juce::MemoryOutputStream body;
    body.write ("WAVEfmt ", 8);
    body.writeInt (static_cast<int> (format.getDataSize()));
    body << format.getMemoryBlock();
    for (int chunk = 0; chunk < (twoDataChunks ? 2 : 1); ++chunk)
    {
        body.write ("data", 4);
        body.writeInt (static_cast<int> (data.getSize()) * (chunk + 1));
        for (int copy = 0; copy <= chunk; ++copy)
            body << data;
    }
    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt (static_cast<int> (body.getDataSize()));
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

/** The "Category/Name" text of a key in a committed preset file. */
juce::String presetText (const juce::File& file, const juce::String& key)
{
    const auto document = juce::parseXML (file);
    if (document == nullptr || document->getFirstChildElement() == nullptr)
        return {};
    bool found = false;
    for (const auto* element : document->getFirstChildElement()->getChildIterator())
    {
        if (found)
            return element->getAllSubText();
        found = element->hasTagName ("key") && element->getAllSubText() == key;
    }
    return {};
}

TEST (BundledContent, TheBundleHoldsEveryFactoryWavetable)
{
    const auto inside = bundle.getChildFile ("Contents/Resources/Wavetables");
    auto committed = assets.getChildFile ("wavetables").findChildFiles (juce::File::findFiles, true, "*.wav");
    ASSERT_FALSE (committed.isEmpty());
    for (const auto& table : committed)
    {
        const auto copy = inside.getChildFile (table.getRelativePathFrom (assets.getChildFile ("wavetables")));
        EXPECT_TRUE (copy.existsAsFile() && copy.getSize() == table.getSize()) << copy.getFullPathName();
    }
    EXPECT_EQ (inside.findChildFiles (juce::File::findFiles, true, "*.wav").size(), committed.size());
}

TEST (BundledContent, WithEmptyDataFoldersTheBundleAlonePlaysHypersawWithItsTables)
{
    const EmptyDataFolders folders;

    juce::String error;
    auto instance = test::loadBundle (error);
    ASSERT_NE (instance, nullptr) << error;

    // The start-up preset with both of its tables, found in the bundle.
    const auto state = instrumentState (*instance);
    ASSERT_NE (state, nullptr);
    const auto hypersaw = assets.getChildFile ("presets/Presets/Essentials/Hypersaw.ksprs");
    EXPECT_EQ (state->getStringAttribute ("PresetName"), "HYPERSAW");
    for (const auto* key : { "Osc1Wavetable", "Osc2Wavetable" })
    {
        EXPECT_TRUE (presetText (hypersaw, key).isNotEmpty()) << key;
        EXPECT_EQ (state->getStringAttribute (key), presetText (hypersaw, key)) << key;
    }

    // And it sounds: a held chord well above silence, finite throughout.
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 94; ++block)
    {
        midi.clear();
        if (block == 0)
            for (const int note : { 60, 64, 67 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (100)), 0);
        audio.clear();
        instance->processBlock (audio, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (audio.getSample (channel, i)));
                energy += static_cast<double> (audio.getSample (channel, i)) * audio.getSample (channel, i);
            }
    }
    instance->releaseResources();
    const auto rms = std::sqrt (energy / (2.0 * 94 * 512));
    EXPECT_GT (juce::Decibels::gainToDecibels (rms), -30.0);

    // Nothing was installed into the empty folders on the way.
    EXPECT_TRUE (folders.root.findChildFiles (juce::File::findFiles, true, "*.wav").isEmpty());
}

TEST (BundledContent, TablesItCannotReadExactlyAreNeitherListedNorLoaded)
{
    // Files the framework's reader once decoded wrongly (12 and 20 bits, the second of two data
    // chunks) or stopped on (an extensible header with 256 channels), among the user's tables.
    const EmptyDataFolders folders;
    const auto tables = folders.root.getChildFile ("user/TARVEN/TARVEN Kestrun/Wavetables");
    ASSERT_TRUE (tables.createDirectory());
    struct Table
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool loads;
    };
    const Table cases[] = {
        { "Many Channels", hostileTable (256, 16, true, false), false },
        { "Twelve Bits", hostileTable (1, 12, false, false), false },
        { "Twenty Bits", hostileTable (1, 20, true, false), false },
        { "Two Data Chunks", hostileTable (1, 16, false, true), false },
        { "Sixteen Bits", hostileTable (1, 16, false, false), true },
    };
    for (const auto& table : cases)
        ASSERT_TRUE (tables.getChildFile (juce::String (table.name) + ".wav").replaceWithData (table.bytes.getData(), table.bytes.getSize()));

    juce::String error;
    auto instance = test::loadBundle (error);
    ASSERT_NE (instance, nullptr) << error;

    // A project naming them restores its values, but each oscillator keeps the table it had.
    const auto before = instrumentState (*instance);
    ASSERT_NE (before, nullptr);
    for (const auto& table : cases)
    {
        auto state = *before;
        state.setAttribute ("Osc1Wavetable", juce::String ("User/") + table.name);
        state.setAttribute ("Osc2Wavetable", table.name);
        restoreInstrumentState (*instance, state);
        const auto after = instrumentState (*instance);
        ASSERT_NE (after, nullptr);
        for (const auto* key : { "Osc1Wavetable", "Osc2Wavetable" })
            EXPECT_EQ (after->getStringAttribute (key), table.loads ? "User/" + juce::String (table.name) : before->getStringAttribute (key))
                << table.name << " " << key;
        restoreInstrumentState (*instance, *before);
    }

    const float peak = test::peakOfAHeldNote (*instance);
    ASSERT_TRUE (std::isfinite (peak));
    EXPECT_GT (peak, 0.01f);
}
} // namespace
