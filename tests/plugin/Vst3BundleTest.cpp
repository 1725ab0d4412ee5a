/*
 * Checks that the built VST3 bundle loads from disk as one instrument type with the expected name,
 * vendor and version, and that an instance made from it takes MIDI, sends none and has two
 * outputs.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::File builtBundle() { return juce::File (KESTRUN_VST3_BUNDLE); }

TEST (Vst3Bundle, LoadsFromDiskWithNameAndVendor)
{
    const auto bundle = builtBundle();
    ASSERT_TRUE (bundle.exists()) << bundle.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    // Asserted rather than expected, because the next line dereferences the first entry.
    ASSERT_EQ (types.size(), 1);

    const auto& description = *types[0];
    EXPECT_EQ (description.name, "TARVEN Kestrun");
    EXPECT_EQ (description.manufacturerName, "TARVEN");
    EXPECT_EQ (description.version, "1.5.0");
    EXPECT_TRUE (description.isInstrument);

    juce::String error;
    // On failure, error holds the reason and the assertion below prints it.
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_EQ (instance->getName(), "TARVEN Kestrun");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}
} // namespace
