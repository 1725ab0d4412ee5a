#include "presets/PresetTestSupport.h"
#include "support/CatalogueIndex.h"

#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
using namespace testing;

/**
    The instrument over a private data tree with three wavetables and three
    user presets, for hosts that save and restore its state on threads of
    their own (autosave, background project saves and loads) while the user
    works in the editor on the message thread, which is the test's thread.
*/
class StateThreads : public ::testing::Test
{
protected:
    StateThreads()
    {
        writeWav (folders.factoryWavetables().getChildFile ("Basics/Basic.wav"), 2048, 1, 1);
        writeWav (folders.factoryWavetables().getChildFile ("Formant/Vowels.wav"), 4 * 2048, 1, 2);
        writeWav (folders.userWavetables().getChildFile ("Pad.wav"), 2 * 2048, 1, 3);
        folders.userPresets().createDirectory();
        for (const auto& [name, table] : { std::pair { "Dawn", "Basics/Basic" }, { "Dusk", "User/Pad" }, { "Noon", "Formant/Vowels" } })
            folders.userPresets().getChildFile (juce::String (name) + ".ksprs").replaceWithText (presetText ({ "pad" }, { { "Osc1Wavetable", "string", table } }));
        processor = std::make_unique<KestrunProcessor>();
    }

    ~StateThreads() override { dispatchMessages(); }

    KestrunPresetManager& presets() { return static_cast<KestrunPresetManager&> (processor->getPresetManager()); }
    KestrunDSPKernel& engine() { return static_cast<KestrunDSPKernel&> (processor->getKernel()); }

    int indexOf (const std::string& category, const std::string& name)
    { return test::catalogueIndex (engine(), category, name); }

    void load (const juce::String& presetName) { ASSERT_TRUE (presets().selectPresetByName (presetName, true)) << presetName; }

    void setAmpAttack (float value)
    {
        auto* parameter = processor->getParameterTree().getParameter ("AmpAttack");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    /** Saves on a thread of its own, as a host's autosave does. */
    juce::MemoryBlock saveOnWorkerThread()
    {
        juce::MemoryBlock block;
        std::thread worker ([&] { processor->getStateInformation (block); });
        worker.join();
        return block;
    }

    void restoreOnWorkerThread (const juce::MemoryBlock& state)
    {
        std::thread worker ([&] { processor->setStateInformation (state.getData(), static_cast<int> (state.getSize())); });
        worker.join();
    }

    /** What the message loop does between the user's actions. */
    static void dispatchMessages()
    {
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    static std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    static juce::String nameIn (const juce::MemoryBlock& block)
    {
        const auto xml = xmlOf (block);
        return xml != nullptr ? xml->getStringAttribute ("PresetName") : juce::String ("(not a state)");
    }

    /** The table references of the two oscillators as a state names them. */
    static std::pair<juce::String, juce::String> tablesIn (const juce::MemoryBlock& block)
    {
        const auto xml = xmlOf (block);
        if (xml == nullptr)
            return {};
        return { xml->getStringAttribute ("Osc1Wavetable"), xml->getStringAttribute ("Osc2Wavetable") };
    }

    /** A state's root properties (as "@name") and its values by parameter identifier. */
    static std::map<juce::String, juce::String> contentOf (const juce::MemoryBlock& block)
    {
        std::map<juce::String, juce::String> content;
        if (const auto xml = xmlOf (block))
        {
            for (int i = 0; i < xml->getNumAttributes(); ++i)
                content["@" + xml->getAttributeName (i)] = xml->getAttributeValue (i);
            for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                content[param->getStringAttribute ("id")] = param->getStringAttribute ("value");
        }
        return content;
    }

    std::string loaded (int oscillator)
    {
        const auto* entry = engine().getWavetableSlot (oscillator).entry.load();
        return entry != nullptr ? entry->category + "/" + entry->name : std::string();
    }

    ScopedDataFolders folders;
    std::unique_ptr<KestrunProcessor> processor;
};

/**
    A host saves the state on one thread and restores states on another while
    the user loads presets, rescans the user presets, steps through the list,
    changes wavetables, undoes and redoes, and the instrument plays. Every
    saved state is whole and names a preset and tables that existed. In the
    ThreadSanitizer build any unsynchronised access among the four threads
    fails the test as well.
*/
TEST_F (StateThreads, SavesAndRestoresOnHostThreadsWhileTheUserBrowsesPresets)
{
    auto& manager = presets();
    const int tableCount = static_cast<int> (engine().wavetableCatalogue.size());
    ASSERT_EQ (tableCount, 3);

    // The states the host gives back: a user preset as loaded, another one modified
    // with other tables, and one whose preset is not in the list.
    std::vector<juce::MemoryBlock> states;
    load ("Dawn");
    states.push_back (save());
    load ("Dusk");
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf ("Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf ("Basics", "Basic")));
    setAmpAttack (321.0f);
    states.push_back (save());
    {
        auto xml = xmlOf (states.back());
        xml->setAttribute ("PresetName", "Gone");
        juce::MemoryBlock gone;
        juce::AudioProcessor::copyXmlToBinary (*xml, gone);
        states.push_back (gone);
    }

    std::set<juce::String> names { "Default", "GONE" };
    for (const auto* preset : manager.presets)
        names.insert (preset->name);
    const std::set<juce::String> tables { "", "Basics/Basic", "Formant/Vowels", "User/Pad" };
    const auto parameterCount = static_cast<int> (engine().getParameterList().getDeclared().size());

    std::mutex problemsLock;
    std::vector<std::string> problems;
    const auto check = [&] (const juce::MemoryBlock& block)
    {
        const auto xml = xmlOf (block);
        std::string problem;
        if (xml == nullptr || ! xml->hasTagName ("Parameters"))
            problem = "not a state";
        else if (xml->getNumChildElements() != parameterCount)
            problem = "holds " + std::to_string (xml->getNumChildElements()) + " parameters";
        else if (names.count (xml->getStringAttribute ("PresetName")) == 0)
            problem = "names the preset \"" + xml->getStringAttribute ("PresetName").toStdString() + "\"";
        else if (! xml->hasAttribute ("HasPresetBeenModified"))
            problem = "has no modified mark";
        else if (tables.count (xml->getStringAttribute ("Osc1Wavetable")) == 0 || tables.count (xml->getStringAttribute ("Osc2Wavetable")) == 0)
            problem = "names the tables " + xml->getStringAttribute ("Osc1Wavetable").toStdString() + ", " + xml->getStringAttribute ("Osc2Wavetable").toStdString();
        if (! problem.empty())
        {
            const std::scoped_lock lock (problemsLock);
            problems.push_back (problem);
        }
    };

    // An editor is open: the message thread draws the tables the restores load.
    engine().displayEnabled.store (true);

    // The instrument plays throughout: the voices take the tables the other threads load.
    processor->prepareToPlay (48000, 256);
    std::atomic<bool> running { true };
    std::atomic<int> saves { 0 }, restores { 0 }, blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        for (int block = 0; running.load(); ++block)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, juce::uint8 (100)), block % 256);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (block + 12) % 24), 0);
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });
    std::thread saver ([&]
    {
        while (running.load())
        {
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            check (block);
            saves.fetch_add (1);
        }
    });
    std::thread restorer ([&]
    {
        for (size_t i = 0; running.load(); ++i)
        {
            const auto& state = states[i % states.size()];
            processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            restores.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The message thread: this one. At least two seconds and enough saves and restores
    // to overlap its work; the cap only guards against a hang on a slow sanitizer build.
    juce::Random random (5);
    int actions = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto busy = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return (elapsed < std::chrono::seconds (2) || saves.load() < 50 || restores.load() < 20 || blocks.load() < 50)
               && elapsed < std::chrono::minutes (10);
    };
    while (busy())
    {
        switch (actions % 6)
        {
            case 0:
                manager.loadPreset (manager.presets[static_cast<size_t> (random.nextInt (static_cast<int> (manager.presets.size())))]);
                break;
            case 1:
                manager.scanUserPresets();
                break;
            case 2:
            {
                // The header's next button.
                const auto list = manager.getFilteredPresets();
                const auto at = std::find (list.begin(), list.end(), manager.pendingPreset);
                const auto next = at == list.end() || at + 1 == list.end() ? list.begin() : at + 1;
                manager.loadPreset (*next);
                break;
            }
            case 3:
                processor->setOscillatorWavetable (random.nextInt (2), random.nextInt (tableCount));
                break;
            case 4:
            {
                // A knob turned as one step, then the header's undo and redo buttons and what
                // its timer shows of them.
                auto& history = processor->getUndoManager();
                history.beginNewTransaction();
                setAmpAttack (random.nextFloat() * 1000.0f);
                (void) history.canUndo();
                processor->undo();
                (void) history.canRedo();
                processor->redo();
                break;
            }
            default:
                // The message loop: the processor's timer and anything handed over.
                dispatchMessages();
                engine().releaseRetiredResources();
                break;
        }
        ++actions;
    }

    running.store (false);
    saver.join();
    restorer.join();
    audio.join();
    dispatchMessages();

    EXPECT_GE (saves.load(), 50);
    EXPECT_GE (restores.load(), 20);
    EXPECT_GE (blocks.load(), 50);
    EXPECT_TRUE (problems.empty()) << problems.size() << " bad states, the first " << problems.front();
    check (save());
    EXPECT_TRUE (problems.empty()) << "after the threads ended: " << problems.back();
}

/**
    A state restored on a host's thread sounds at once and is what the next
    save reports, also on yet another thread; the message thread then selects
    its preset in the list and draws its tables.
*/
TEST_F (StateThreads, ARestoreOnAHostThreadIsWhatTheNextSaveReports)
{
    load ("Dusk");
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf ("Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf ("User", "Pad")));
    setAmpAttack (321.0f);
    const auto stored = save();
    const auto ampAttack = processor->getParameterTree().getRawParameterValue ("AmpAttack")->load();

    load ("Dawn");
    ASSERT_EQ (tablesIn (save()).first, "Basics/Basic");
    ASSERT_FALSE (presets().modified.load());
    // A step the restore ends the history after.
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf ("Formant", "Vowels")));
    ASSERT_TRUE (processor->getUndoManager().canUndo());

    restoreOnWorkerThread (stored);
    const auto before = saveOnWorkerThread();
    EXPECT_EQ (nameIn (before), "DUSK");
    EXPECT_EQ (tablesIn (before).first, "Formant/Vowels");
    EXPECT_EQ (tablesIn (before).second, "User/Pad");
    EXPECT_TRUE (xmlOf (before)->getBoolAttribute ("HasPresetBeenModified"));
    // The voices play what was restored from their next block on; only the preview waits for the message thread.
    EXPECT_FLOAT_EQ (processor->getParameterTree().getRawParameterValue ("AmpAttack")->load(), ampAttack);
    auto& slot = engine().getWavetableSlot (0);
    ASSERT_NE (slot.table.latestPublished(), nullptr);
    EXPECT_EQ (slot.table.latestPublished()->frameCount(), 4u);
    EXPECT_EQ (slot.frameCount, 1);

    dispatchMessages();
    engine().displayEnabled.store (true); // as while an editor shows the tables
    engine().releaseRetiredResources();   // the processor's timer
    EXPECT_EQ (slot.frameCount, 4);
    ASSERT_NE (presets().currentPreset, nullptr);
    EXPECT_EQ (presets().currentPreset->name, "DUSK");
    EXPECT_EQ (presets().restoredPresetName, "DUSK");
    EXPECT_TRUE (presets().modified.load());
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "User/Pad");
    EXPECT_FALSE (processor->getUndoManager().canUndo());

    const auto after = save();
    EXPECT_EQ (nameIn (after), "DUSK");
    EXPECT_EQ (tablesIn (after), tablesIn (before));
    // A host's thread reads the values from the host parameters, the message thread from the
    // tree: once the tree has caught up, both write the same state.
    EXPECT_EQ (contentOf (saveOnWorkerThread()), contentOf (after));
    EXPECT_EQ (saveOnWorkerThread(), after);
}

/** What the user does on the message thread after a host's restore comes after it, even before the message loop ran. */
TEST_F (StateThreads, TheUsersNextChoiceFollowsARestoreOnAHostThread)
{
    load ("Dusk");
    const auto stored = save();
    load ("Noon");
    const auto storedNoon = save();

    struct Case
    {
        const char* what;
        std::function<void()> act;
        const char* preset;
        const char* firstTable; // null: any (a random one)
        bool undoable;
    };
    // Before each restore the user changed a table, a step the restore ends the history after.
    const Case cases[] = {
        { "a preset load", [this] { load ("Noon"); }, "NOON", "Formant/Vowels", false },
        { "a wavetable change", [this] { ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf ("Basics", "Basic"))); }, "DUSK", "Basics/Basic", true },
        { "a restore on the message thread", [this, &storedNoon] { processor->setStateInformation (storedNoon.getData(), static_cast<int> (storedNoon.getSize())); }, "NOON", "Formant/Vowels", false },
        { "an undo", [this] { processor->undo(); }, "DUSK", "User/Pad", false },
        { "a random patch", [this] { processor->randomiseParameters(); }, "DUSK", nullptr, true },
    };
    for (const auto& c : cases)
    {
        load ("Dawn");
        ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf ("Formant", "Vowels")));
        restoreOnWorkerThread (stored);
        c.act();
        dispatchMessages();
        EXPECT_EQ (presets().getCurrentPresetName(), c.preset) << c.what;
        EXPECT_EQ (nameIn (save()), c.preset) << c.what;
        if (c.firstTable != nullptr)
        {
            EXPECT_EQ (loaded (0), c.firstTable) << c.what;
            EXPECT_EQ (tablesIn (save()).first, c.firstTable) << c.what;
        }
        EXPECT_EQ (processor->getUndoManager().canUndo(), c.undoable) << c.what;
    }
}
} // namespace
} // namespace kestrun
