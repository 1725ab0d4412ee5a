// A project can hand the instrument any bytes as its state. Through the VST3 bundle, as a host
// loads it, every hostile document and every damaged header is refused with nothing changed.

#include "presets/PresetTestSupport.h"
#include "support/HostileDocuments.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrun
{
namespace
{
using namespace testing;

class HostileStateThroughTheBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, KESTRUN_VST3_BUNDLE);
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        // Away from the defaults, so that a reset would show.
        for (auto* parameter : instance->getParameters())
            if (! parameter->getName (64).startsWith ("MIDI CC ") && parameter->getName (64) != "Bypass")
                parameter->setValueNotifyingHost (0.25f);

        // A round trip lets the host's copies of the values take the ones the instrument holds.
        juce::MemoryBlock hostState;
        instance->getStateInformation (hostState);
        instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        instance->getStateInformation (hostState);
        wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        ASSERT_NE (wrapper, nullptr);
        ASSERT_NE (wrapper->getChildByName ("IComponent"), nullptr);
        before = snapshot();
    }

    /** The framework host's state with the instrument's own part replaced by component. */
    juce::MemoryBlock withComponentState (const juce::MemoryBlock& component) const
    {
        juce::XmlElement changed (*wrapper);
        changed.getChildByName ("IComponent")->deleteAllTextElements();
        changed.getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (changed, hostState);
        return hostState;
    }

    /** The instrument's own state and every value the host sees. */
    struct Snapshot
    {
        juce::String component;
        std::vector<float> values;
        bool operator== (const Snapshot& other) const { return component == other.component && values == other.values; }
    };

    Snapshot snapshot() const
    {
        Snapshot result;
        juce::MemoryBlock hostState;
        instance->getStateInformation (hostState);
        if (const auto saved = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
            if (const auto* component = saved->getChildByName ("IComponent"))
                result.component = component->getAllSubText();
        for (const auto* parameter : instance->getParameters())
            result.values.push_back (parameter->getValue());
        return result;
    }

    ScopedDataFolders folders;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::XmlElement> wrapper;
    Snapshot before;
};

TEST_F (HostileStateThroughTheBundle, EveryHostileStateIsRefusedWithNothingChanged)
{
    juce::MemoryBlock good;
    good.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    const std::string text (static_cast<const char*> (good.getData()) + 8);

    std::vector<std::pair<std::string, juce::MemoryBlock>> states;
    for (const auto& c : test::hostileDocuments())
        states.emplace_back (c.name, test::binaryState (c.bytes));
    for (auto& [name, block] : test::damagedStateHeaders (text))
        states.emplace_back (name, std::move (block));

    for (const auto& [name, component] : states)
    {
        SCOPED_TRACE (name);
        const auto hostState = withComponentState (component);
        {
            const test::Watchdog watchdog ("restoring through the bundle: " + name);
            instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        }
        EXPECT_TRUE (snapshot() == before);
    }

    // The state it saved itself still restores.
    const auto hostState = withComponentState (good);
    instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    EXPECT_TRUE (snapshot() == before);
}
} // namespace
} // namespace kestrun
