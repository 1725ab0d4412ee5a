// Every factory preset played through the instrument's processor, loaded the way the preset browser
// loads it, with its wavetables from the committed folder: an ordinary chord must not clip, and the
// preset must read back unchanged.

#include "presets/PresetTestSupport.h"

#include "core/KestrunProcessor.h"
#include "presets/KestrunPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <tuple>

namespace
{
using namespace kestrun;
using namespace kestrun::testing;

const juce::File assets (KESTRUN_ASSETS_DIR);

/** "<Pack>/<Name>" of every committed factory preset. */
std::vector<std::string> factoryPresetNames()
{
    std::vector<std::string> names;
    // One level of pack folders, each sorted, so the test instances come out in the same order
    // every run.
    auto packs = assets.getChildFile ("presets/Presets").findChildFiles (juce::File::findDirectories, false);
    packs.sort();
    for (const auto& pack : packs)
    {
        auto files = pack.findChildFiles (juce::File::findFiles, false, "*.ksprs");
        files.sort();
        for (const auto& file : files)
            names.push_back ((pack.getFileName() + "/" + file.getFileNameWithoutExtension()).toStdString());
    }
    return names;
}

/** The value texts of a preset document by key. */
std::map<juce::String, juce::String> valueTexts (const juce::XmlElement& document)
{
    // Array elements (the categories) are skipped, so only scalar values are compared. A file with
    // no dictionary gives an empty map.
    std::map<juce::String, juce::String> texts;
    juce::String key;
    if (const auto* dictionary = document.getFirstChildElement())
        for (const auto* element : dictionary->getChildIterator())
        {
            if (element->hasTagName ("key"))
                key = element->getAllSubText();
            else if (! element->hasTagName ("array"))
                texts[key] = element->getAllSubText();
        }
    return texts;
}

class FactoryPresetPlay : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The committed tables as the shared data folder's, and no others.
        ASSERT_TRUE (folders.factoryWavetables().getParentDirectory().createDirectory());
        // The tables are linked instead of copied; the parent folder is created first because the
        // link needs it to exist.
        ASSERT_TRUE (assets.getChildFile ("wavetables").createSymbolicLink (folders.factoryWavetables(), true));
        processor = std::make_unique<KestrunProcessor>();

        // The parameter is "<Pack>/<Name>", as built by factoryPresetNames.
        const juce::String reference (GetParam());
        file = assets.getChildFile ("presets/Presets").getChildFile (reference + ".ksprs");
        auto& manager = processor->getPresetManager();
        // Pack and preset names are compared upper-cased. If several presets match, the last one
        // wins.
        for (auto* candidate : manager.presets)
            if (candidate->kind == PresetKind::Factory && candidate->directory->name == reference.upToFirstOccurrenceOf ("/", false, false).toUpperCase()
                && candidate->name == reference.fromFirstOccurrenceOf ("/", false, false).toUpperCase())
                preset = candidate;
        ASSERT_NE (preset, nullptr) << reference << " is not in the compiled archive";
        // A preset that is already current is not loaded again.
        if (manager.currentPreset != preset)
        {
            ASSERT_TRUE (manager.loadPreset (preset));
        }
        // A freshly loaded preset must not count as modified.
        ASSERT_FALSE (manager.modified.load());
    }

    ScopedDataFolders folders;
    std::unique_ptr<KestrunProcessor> processor;
    Preset* preset = nullptr;
    juce::File file;
};

TEST_P (FactoryPresetPlay, ReadsBackUnchangedWithBothItsTables)
{
    const auto committed = juce::parseXML (file);
    ASSERT_NE (committed, nullptr);
    // Expected values come from the committed file and not from the description, so this checks
    // what the browser loads.
    const auto expected = valueTexts (*committed);

    // Read back: the state as a preset document, exactly as saving it would write it.
    auto& manager = processor->getPresetManager();
    const auto written = manager.getParser().writePreset (processor->copyCurrentState(), &processor->getParameterList(), {});
    const auto actual = valueTexts (*written);
    // Only the committed keys are compared. Keys that appear only in the written document are not
    // checked.
    for (const auto& [key, text] : expected)
        EXPECT_EQ (actual.count (key) > 0 ? actual.at (key) : juce::String ("(missing)"), text) << key;

    // Loading and saving changed nothing, so nothing counts as modified.
    EXPECT_FALSE (manager.modified.load());
}

TEST_P (FactoryPresetPlay, AFourNoteChordStaysBelowMinusOneDecibelAndSounds)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 512;
    constexpr int heldSamples = 2 * 48000;
    // Two seconds held, then one second of release: 144000 samples in all.
    constexpr int totalSamples = heldSamples + 48000;

    processor->prepareToPlay (sampleRate, block);
    juce::AudioBuffer<float> audio (2, totalSamples);
    audio.clear();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // 144000 / 512 gives 282 blocks; the last block keeps only 128 samples.
    for (int start = 0; start < totalSamples; start += block)
    {
        midi.clear();
        for (const int note : { 60, 64, 67, 71 })
        {
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (100)), 0);
            // The note-off lands in the block containing sample 96000: start 95744, at an offset
            // of 256.
            if (start <= heldSamples && heldSamples < start + block)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), heldSamples - start);
        }
        // The buffer is cleared before each block, so the processor starts from silence and only
        // the synth's output is measured.
        buffer.clear();
        processor->processBlock (buffer, midi);
        const int length = std::min (block, totalSamples - start);
        for (int channel = 0; channel < 2; ++channel)
            audio.copyFrom (channel, start, buffer, channel, 0, length);
    }

    bool finite = true;
    float peak = 0.0f;
    int peakAt = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < totalSamples; ++i)
        {
            const auto sample = audio.getSample (channel, i);
            finite = finite && std::isfinite (sample);
            if (std::abs (sample) > peak)
                std::tie (peak, peakAt) = std::make_pair (std::abs (sample), i);
        }
    // Stops before computing levels, since a NaN or infinite sample would make the peak and RMS
    // meaningless.
    ASSERT_TRUE (finite);

    // Mean power of the two channels over the held part only, so the release tail does not lower
    // the level.
    const auto heldRms = std::sqrt (0.5f * (std::pow (audio.getRMSLevel (0, 0, heldSamples), 2.0f) + std::pow (audio.getRMSLevel (1, 0, heldSamples), 2.0f)));
    // Silence maps to −200 dB instead of minus infinity, so the printed line and the comparison
    // stay finite.
    const auto peakDb = juce::Decibels::gainToDecibels (peak, -200.0f);
    const auto rmsDb = juce::Decibels::gainToDecibels (heldRms, -200.0f);
    std::cout << "[ level    ] " << GetParam() << ": peak " << juce::String (peakDb, 2) << " dBFS at " << juce::String (peakAt / sampleRate, 3) << " s, held RMS " << juce::String (rmsDb, 2) << " dBFS\n";

    // A peak at −1 dBFS passes; −0.9 dBFS fails.
    EXPECT_LE (peakDb, -1.0f);
    EXPECT_GT (rmsDb, -40.0f);
}

INSTANTIATE_TEST_SUITE_P (EveryFactoryPreset, FactoryPresetPlay, ::testing::ValuesIn (factoryPresetNames()),
                          [] (const ::testing::TestParamInfo<std::string>& preset)
                          {
                              std::string name;
                              for (const char c : preset.param)
                                  name += std::isalnum (static_cast<unsigned char> (c)) ? c : '_';
                              return name;
                          });
} // namespace
