// A project can hand the instrument any bytes as its state. Through the VST3 bundle, as a host
// loads it, every hostile document and every damaged header is refused with nothing changed.

#include "HostedBundle.h"
#include "presets/PresetTestSupport.h"
#include "support/HostileDocuments.h"
#include "support/Watchdog.h"
#include "plugin/Vst3StateGuard.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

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
        juce::String error;
        instance = test::loadBundle (error);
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
/** Every file under a folder and its bytes. */
std::map<std::string, std::string> filesUnder (const juce::File& root)
{
    std::map<std::string, std::string> result;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
    {
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        result[file.getFullPathName().toStdString()] = { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }
    return result;
}

TEST (HostileFilesThroughTheBundle, TheBundleStartsAndPlaysWithEveryHostileDocumentAmongItsFilesAndWritesNothing)
{
    // A project that uses the instrument loads it: the user presets, the older version's presets
    // and the settings file are read while it starts. Each hostile document lies there as all of
    // them; as the settings file, the ones that once crashed or hung the host are tried in turn.
    const auto cases = test::hostileDocuments();
    const char* settingsCases[] = { "a self-referencing entity", "a processing instruction inside text",
                                    "a comment opener in a processing instruction hiding a declaration" };
    for (const auto* settingsCase : settingsCases)
    {
        SCOPED_TRACE (settingsCase);
        ScopedDataFolders folders;
        ASSERT_TRUE (folders.userPresets().createDirectory().wasOk());
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto number = juce::String (static_cast<int> (i)).paddedLeft ('0', 2);
            ASSERT_TRUE (folders.userPresets().getChildFile ("Hostile " + number + ".ksprs").replaceWithData (cases[i].bytes.data(), cases[i].bytes.size()));
            ASSERT_TRUE (folders.userRoot().getChildFile ("Older " + number + ".ksprs").replaceWithData (cases[i].bytes.data(), cases[i].bytes.size()));
        }
        const auto found = std::find_if (cases.begin(), cases.end(), [settingsCase] (const auto& c) { return std::string (c.name) == settingsCase; });
        ASSERT_NE (found, cases.end());
        const auto settings = folders.user().getChildFile ("TARVEN/TARVEN Kestrun.settings");
        ASSERT_TRUE (settings.replaceWithData (found->bytes.data(), found->bytes.size()));
        const auto files = filesUnder (folders.root);

        {
            std::unique_ptr<juce::AudioPluginInstance> instance;
            juce::String error;
            {
                const test::Watchdog watchdog (std::string ("starting the bundle among hostile files, settings: ") + settingsCase);
                instance = test::loadBundle (error);
            }
            ASSERT_NE (instance, nullptr) << error;

            // It plays its start-up sound.
            const float peak = test::peakOfAHeldNote (*instance);
            EXPECT_TRUE (std::isfinite (peak));
            EXPECT_GT (peak, 0.01f);
        }

        // Nothing was written, renamed or kept beside: every file has its bytes and there is no other.
        EXPECT_TRUE (filesUnder (folders.root) == files);
    }
}
} // namespace
} // namespace kestrun

namespace kestrun
{
namespace
{
/** Where the wrapper's private section of a saved component state lies. */
struct PrivateSection
{
    std::size_t sizeField = 0; // offset of the 64-bit size before the identifier
    std::uint64_t size = 0;
};

PrivateSection findPrivateSection (const juce::MemoryBlock& state)
{
    constexpr std::size_t identifierBytes = 15;
    PrivateSection section;
    section.sizeField = state.getSize() - identifierBytes - 8;
    std::memcpy (&section.size, static_cast<const char*> (state.getData()) + section.sizeField, 8);
    return section;
}

void writeSize (juce::MemoryBlock& state, std::size_t offset, std::uint64_t size)
{
    std::memcpy (static_cast<char*> (state.getData()) + offset, &size, 8);
}

TEST_F (HostileStateThroughTheBundle, TheWrappersPrivateSectionIsCheckedAndOnlyItsOwnBypassTreeIsTaken)
{
    juce::MemoryBlock good;
    good.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText());
    const auto section = findPrivateSection (good);
    const auto total = good.getSize();
    ASSERT_GT (section.size, 0u);
    ASSERT_LT (section.size, total);
    const auto instrumentBytes = static_cast<int> (total - 15 - 8 - section.size - 8);

    auto* bypass = [this]() -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (64) == "Bypass")
                return parameter;
        return nullptr;
    }();
    ASSERT_NE (bypass, nullptr);

    // The same state saved with the wrapper's bypass switched on.
    bypass->setValueNotifyingHost (1.0f);
    juce::MemoryBlock bypassedHostState;
    instance->getStateInformation (bypassedHostState);
    bypass->setValueNotifyingHost (0.0f);
    const auto bypassedXml = juce::AudioProcessor::getXmlFromBinary (bypassedHostState.getData(), static_cast<int> (bypassedHostState.getSize()));
    ASSERT_NE (bypassedXml, nullptr);
    juce::MemoryBlock bypassed;
    bypassed.fromBase64Encoding (bypassedXml->getChildByName ("IComponent")->getAllSubText());

    const auto withSize = [&] (std::uint64_t size)
    {
        auto state = good;
        writeSize (state, section.sizeField, size);
        return state;
    };
    // A tree of the same length that claims more children than memory holds: a reader that
    // believed it would reserve gigabytes and write through a failed allocation.
    const auto hostileTree = [&]
    {
        auto state = good;
        auto* tree = static_cast<std::uint8_t*> (state.getData()) + (section.sizeField - section.size);
        for (std::size_t i = 0; i + 5 < section.size; ++i)
            tree[i] = static_cast<std::uint8_t> ("a\0\0\4\xff\xff\xff\x7f"[i % 8]);
        return state;
    }();
    // The instrument's state followed by a private section holding the given tree, framed as the
    // wrapper frames its own.
    const auto withPrivateTree = [&] (const juce::ValueTree& tree)
    {
        juce::MemoryBlock state (good.getData(), static_cast<size_t> (instrumentBytes));
        const std::uint64_t zero = 0;
        state.append (&zero, 8);
        juce::MemoryOutputStream treeBytes;
        tree.writeToStream (treeBytes);
        state.append (treeBytes.getData(), treeBytes.getDataSize());
        const std::uint64_t size = treeBytes.getDataSize();
        state.append (&size, 8);
        state.append ("JUCEPrivateData", 15);
        return state;
    };
    // Trees that carry a bypass switch a lenient reader would take, none of them one the wrapper writes.
    const auto privateTree = [] (const char* type, const juce::var& bypassValue)
    {
        juce::ValueTree tree (type);
        tree.setProperty ("Bypass", bypassValue, nullptr);
        return tree;
    };
    const auto withExtra = [&] (juce::ValueTree tree, bool asChild)
    {
        if (asChild)
            tree.appendChild (juce::ValueTree ("Extra"), nullptr);
        else
            tree.setProperty ("Extra", 1, nullptr);
        return tree;
    };
    const auto tail = [] (std::uint64_t size)
    {
        juce::MemoryBlock state;
        state.append (&size, 8);
        state.append ("JUCEPrivateData", 15);
        return state;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        bool damaged;
        int instrumentBytes;
        std::optional<bool> bypassTaken;
    };
    const Case cases[] = {
        { "as saved", good, false, instrumentBytes, false },
        { "as saved, bypassed", bypassed, false, instrumentBytes, true },
        { "size beyond every byte", withSize (~std::uint64_t {}), true, 0, std::nullopt },
        { "size wrapping to a small length", withSize (~std::uint64_t {} - 20), true, 0, std::nullopt },
        { "size of the whole state", withSize (total), true, 0, std::nullopt },
        { "size one byte past the framing", withSize (total - 31 + 1), true, 0, std::nullopt },
        { "size leaving no instrument state", withSize (total - 31), false, 0, std::nullopt },
        { "a private tree the wrapper never writes", hostileTree, false, instrumentBytes, std::nullopt },
        { "the wrapper's bypassed tree, built again", withPrivateTree (privateTree ("JUCEPrivateData", true)), false, instrumentBytes, true },
        { "another tree with a bypass switch", withPrivateTree (privateTree ("Bypassed", true)), false, instrumentBytes, std::nullopt },
        { "the bypass switch as a number", withPrivateTree (privateTree ("JUCEPrivateData", 1)), false, instrumentBytes, std::nullopt },
        { "the bypass switch as text", withPrivateTree (privateTree ("JUCEPrivateData", "true")), false, instrumentBytes, std::nullopt },
        { "the wrapper's tree with another property", withPrivateTree (withExtra (privateTree ("JUCEPrivateData", true), false)), false, instrumentBytes, std::nullopt },
        { "the wrapper's tree with a child", withPrivateTree (withExtra (privateTree ("JUCEPrivateData", true), true)), false, instrumentBytes, std::nullopt },
        { "only a size field and the identifier", tail (0), true, 0, std::nullopt },
        { "only a size field of 8 and the identifier", tail (8), true, 0, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parts = splitVst3State (c.state.getData(), static_cast<int> (c.state.getSize()));
        EXPECT_EQ (parts.damaged, c.damaged);
        EXPECT_EQ (parts.instrumentBytes, c.instrumentBytes);
        EXPECT_EQ (parts.bypass, c.bypassTaken);

        // Through the bundle: nothing read outside the state, the instrument unchanged, and the
        // bypass switch moved only by the tree the wrapper wrote.
        bypass->setValueNotifyingHost (0.0f);
        const auto hostState = withComponentState (c.state);
        instance->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        EXPECT_EQ (bypass->getValue() >= 0.5f, c.bypassTaken.value_or (false));
        bypass->setValueNotifyingHost (0.0f);
        EXPECT_TRUE (snapshot() == before);
    }
}
} // namespace
} // namespace kestrun
