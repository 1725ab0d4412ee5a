/*
 * Tests how the instrument saves and restores its host state and how that state ties in with
 * presets, wavetables, undo and favourites. Each test runs one or more KestrunProcessor instances
 * over a private data tree that the fixture fills with three generated wavetables. A state is
 * taken with getStateInformation and fed back, often edited as XML and re-encoded with
 * copyXmlToBinary, to another instance or the same one through setStateInformation. The checks
 * read parameter values, the tables loaded in both oscillator slots, the preset manager's name and
 * modified mark, and the undo history. The refusal tests first change a value, so a state that was
 * wrongly applied would show.
 */
#include "PresetTestSupport.h"
#include "support/CatalogueIndex.h"
#include "support/HostileDocuments.h"

#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"
#include "presets/FactoryContent.h"
#include "presets/FileAccess.h"
#include "presets/KestrunPresetManager.h"
#include "presets/XmlReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kestrun
{
namespace
{
using namespace testing;

/** The instrument over a private data tree holding three wavetables. */
class ProcessorState : public ::testing::Test
{
protected:
    // The tables are written before the processor is built, so the catalogue it builds can list
    // them; `folders` is declared before `processor`, so the processor is destroyed first and the
    // data tree outlives it.
    ProcessorState()
    {
        // Each table is 2048 samples per frame with its own seed, so the three tables differ:
        // Basic has one frame, Vowels four and Pad two. The factory subfolder becomes the category
        // ("Basics", "Formant"), while user tables are listed under "User".
        writeWav (folders.factoryWavetables().getChildFile ("Basics/Basic.wav"), 2048, 1, 1);
        writeWav (folders.factoryWavetables().getChildFile ("Formant/Vowels.wav"), 4 * 2048, 1, 2);
        writeWav (folders.userWavetables().getChildFile ("Pad.wav"), 2 * 2048, 1, 3);
        processor = std::make_unique<KestrunProcessor>();
    }

    // The casts assume the processor's kernel and preset manager are these concrete types; the
    // tests reach their members through them.
    KestrunDSPKernel& engine (KestrunProcessor& p) { return static_cast<KestrunDSPKernel&> (p.getKernel()); }
    KestrunPresetManager& presets (KestrunProcessor& p) { return static_cast<KestrunPresetManager&> (p.getPresetManager()); }

    // A table's position in the engine's catalogue, looked up by category and name, as
    // setOscillatorWavetable takes it.
    int indexOf (KestrunProcessor& p, const std::string& category, const std::string& name)
    { return test::catalogueIndex (engine (p), category, name); }

    // "Category/Name" of the table an oscillator slot points at, or an empty string when the slot
    // holds none; the tests compare slots through this text.
    std::string loaded (KestrunProcessor& p, int oscillator)
    {
        const auto* entry = engine (p).getWavetableSlot (oscillator).entry.load();
        return entry != nullptr ? entry->category + "/" + entry->name : std::string();
    }

    // Goes through setValueNotifyingHost with the value mapped onto 0..1, the same path as a host
    // or editor change, so the change marks the preset modified and adds to the undo history.
    void set (KestrunProcessor& p, const juce::String& id, float value)
    {
        auto* parameter = p.getParameterTree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Reads the raw (user-range) value the parameter tree holds right now.
    float get (KestrunProcessor& p, const juce::String& id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

    /** A value as the host parameter holds it (on its normalised grid). */
    float held (KestrunProcessor& p, const juce::String& id, float value)
    {
        const auto* parameter = p.getParameterTree().getParameter (id);
        // Round-trips the value through the normalised form, so expectations hold the same
        // quantisation as the stored value and float comparisons do not fail on the grid step.
        return parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
    }

    // The state exactly as a host would store it: the framework's binary wrapper around the XML
    // text.
    juce::MemoryBlock stateOf (KestrunProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    static std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        // Returns null when the block is not in the framework's binary XML form, which tests treat
        // as a failed save.
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    ScopedDataFolders folders;
    std::unique_ptr<KestrunProcessor> processor;
};

TEST_F (ProcessorState, StartsOnTheFactoryPresetHypersawWhenTheModuleHasIt)
{
    // The expectation depends on the embedded factory archive: the test only demands HYPERSAW when
    // an entry ending in "/Hypersaw.ksprs" is present.
    const auto archive = getFactoryArchive();
    juce::MemoryInputStream stream (archive.data, archive.size, false);
    juce::ZipFile zip (stream);
    bool hasHypersaw = false;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        hasHypersaw = hasHypersaw || zip.getEntry (i)->filename.endsWith ("/Hypersaw.ksprs");

    auto& manager = presets (*processor);
    // The built-in DEFAULT preset is listed first whatever else the archive holds, and starting up
    // does not count as a modification.
    EXPECT_EQ (manager.presets.front()->name, "DEFAULT");
    EXPECT_FALSE (manager.modified.load());
    if (! hasHypersaw)
    {
        // Without that preset in the archive the processor starts with no current preset.
        EXPECT_EQ (manager.currentPreset, nullptr);
        return;
    }
    ASSERT_NE (manager.currentPreset, nullptr);
    EXPECT_EQ (manager.currentPreset->name, "HYPERSAW");
    EXPECT_EQ (manager.currentPreset->kind, PresetKind::Factory);
    // The start-up preset is already written into the first saved state, with its name upper-cased
    // as the list shows it.
    EXPECT_EQ (xmlOf (stateOf (*processor))->getStringAttribute ("PresetName"), "HYPERSAW");
}

TEST_F (ProcessorState, SavesPresetNameModifiedFlagAndWavetables)
{
    // Both oscillators are given non-default tables, one factory and one user, so the saved
    // references are distinguishable.
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf (*processor, "Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf (*processor, "User", "Pad")));
    set (*processor, "AmpAttack", 250.0f);
    // The preset is saved after the AmpAttack change and then selected, so the state matches it
    // and the modified mark reads "0".
    ASSERT_TRUE (presets (*processor).saveUserPreset ("Keeper", {}));
    ASSERT_TRUE (presets (*processor).selectPresetByName ("Keeper", true));
    EXPECT_FALSE (presets (*processor).modified.load());

    auto xml = xmlOf (stateOf (*processor));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("PresetName"), "KEEPER");
    EXPECT_EQ (xml->getStringAttribute ("HasPresetBeenModified"), "0");
    EXPECT_EQ (xml->getStringAttribute ("Osc1Wavetable"), "Formant/Vowels");
    EXPECT_EQ (xml->getStringAttribute ("Osc2Wavetable"), "User/Pad");
    // One PARAM child per declared parameter, so every host parameter is in the state and nothing
    // more.
    EXPECT_EQ (xml->getNumChildElements(), static_cast<int> (engine (*processor).getParameterList().getDeclared().size()));

    // Any control change marks it modified; with no current preset the name is "Default".
    set (*processor, "AmpAttack", 300.0f);
    EXPECT_EQ (xmlOf (stateOf (*processor))->getStringAttribute ("HasPresetBeenModified"), "1");
    // Clearing the current preset directly makes the state carry the literal "Default" rather than
    // an upper-cased list name.
    presets (*processor).currentPreset = nullptr;
    EXPECT_EQ (xmlOf (stateOf (*processor))->getStringAttribute ("PresetName"), "Default");
}

TEST_F (ProcessorState, RestoresValuesTablesAndFlagsWithoutReloadingThePreset)
{
    // Keeper is saved with the default values, so the AmpAttack of 321 and the two tables set
    // afterwards exist only in the state.
    ASSERT_TRUE (presets (*processor).saveUserPreset ("Keeper", {}));
    ASSERT_TRUE (presets (*processor).selectPresetByName ("Keeper", true));
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf (*processor, "Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf (*processor, "User", "Pad")));
    set (*processor, "AmpAttack", 321.0f);
    const auto saved = stateOf (*processor);

    // A second instance with its own table, value and undo history, all of which the restore must
    // replace.
    KestrunProcessor restored;
    ASSERT_TRUE (restored.setOscillatorWavetable (0, indexOf (restored, "Basics", "Basic")));
    set (restored, "AmpAttack", 5.0f);
    ASSERT_TRUE (restored.getUndoManager().canUndo());
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // 321 comes from the saved state; had the restore reloaded Keeper, the default AmpAttack would
    // show instead.
    EXPECT_FLOAT_EQ (get (restored, "AmpAttack"), held (restored, "AmpAttack", 321.0f)); // the state's value, not the preset's
    EXPECT_EQ (loaded (restored, 0), "Formant/Vowels");
    EXPECT_EQ (loaded (restored, 1), "User/Pad");
    // Modified stays set because the state's values differ from Keeper, and the name is taken from
    // the state even though the preset is not reloaded.
    EXPECT_TRUE (presets (restored).modified.load());
    EXPECT_EQ (presets (restored).restoredPresetName, "KEEPER");
    ASSERT_NE (presets (restored).currentPreset, nullptr);
    EXPECT_EQ (presets (restored).currentPreset->name, "KEEPER");
    // A restore clears the undo history built up before it, and asks the engine for a reset.
    EXPECT_FALSE (restored.getUndoManager().canUndo());
    EXPECT_TRUE (engine (restored).resetRequested.load());

    // A length field larger than the data is a damaged state: nothing of it is read.
    auto longer = saved;
    // Reads the little-endian length at offset 4 (after the 4-byte magic), adds 1000 and stores it
    // back little-endian on any host, so the field now claims 1000 bytes more than the block
    // holds.
    const auto length = juce::ByteOrder::swapIfBigEndian (juce::ByteOrder::littleEndianInt (static_cast<const char*> (longer.getData()) + 4) + 1000u);
    std::memcpy (static_cast<char*> (longer.getData()) + 4, &length, sizeof (length));
    // AmpAttack is first set to 5 so that any part of the damaged state being applied would move
    // it to 321.
    set (restored, "AmpAttack", 5.0f);
    restored.setStateInformation (longer.getData(), static_cast<int> (longer.getSize()));
    EXPECT_FLOAT_EQ (get (restored, "AmpAttack"), held (restored, "AmpAttack", 5.0f));
}

TEST_F (ProcessorState, ADamagedOrForeignStateChangesNothing)
{
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf (*processor, "Formant", "Vowels")));
    set (*processor, "AmpAttack", 77.0f);
    // The mark is cleared after the changes so that any case which wrongly touched the state would
    // show up as modified.
    presets (*processor).modified = false;
    const auto good = stateOf (*processor);
    const auto* bytes = static_cast<const char*> (good.getData());

    // Builds a block with a chosen magic and length field followed by raw text, so each header
    // field can be wrong on its own; the text is written without a terminating zero.
    const auto withHeader = [] (std::uint32_t magic, std::uint32_t length, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (static_cast<int> (magic));
        out.writeInt (static_cast<int> (length));
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return out.getMemoryBlock();
    };
    const juce::String foreign = "<OtherSynth><PARAM id=\"AmpAttack\" value=\"1\"/></OtherSynth>";
    const juce::String notFinite = "<Parameters><PARAM id=\"AmpAttack\" value=\"nan\"/></Parameters>";
    const juce::String junkValue = "<Parameters><PARAM id=\"AmpAttack\" value=\"fast\"/></Parameters>";
    // Cases run from no bytes and a bare 8-byte header, through a block cut at 40 bytes and a
    // wrong magic, to a length of 0 or with the top bit set (negative as a signed int), and on to
    // text that is not XML, a foreign root, and values that are not finite or not numbers.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "header only", juce::MemoryBlock (bytes, 8) },
        { "cut inside the text", juce::MemoryBlock (bytes, 40) },
        { "no magic", withHeader (0x12345678, 20, "<Parameters/>") },
        { "length 0", withHeader (0x21324356, 0, "<Parameters/>") },
        { "length with its top bit set", withHeader (0x21324356, 0x80000010, "<Parameters/>") },
        { "not XML", withHeader (0x21324356, 12, "hello world!") },
        { "another product's root", withHeader (0x21324356, static_cast<std::uint32_t> (foreign.length()), foreign) },
        { "a value that is not finite", withHeader (0x21324356, static_cast<std::uint32_t> (notFinite.length()), notFinite) },
        { "a value that is not a number", withHeader (0x21324356, static_cast<std::uint32_t> (junkValue.length()), junkValue) },
    };
    // After every case the value, the first table, the modified mark and the undo history built by
    // the setup must all be as before.
    for (const auto& [name, block] : cases)
    {
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_FLOAT_EQ (get (*processor, "AmpAttack"), held (*processor, "AmpAttack", 77.0f)) << name;
        EXPECT_EQ (loaded (*processor, 0), "Formant/Vowels") << name;
        EXPECT_FALSE (presets (*processor).modified.load()) << name;
        EXPECT_TRUE (processor->getUndoManager().canUndo()) << name;
    }
}

/** A state in the framework's binary form whose length field counts the zero byte after the text. */
juce::MemoryBlock countingTheFinalZero (const juce::MemoryBlock& state)
{
    // The length is the little-endian int at offset 4; a length of 500 becomes 501 and now covers
    // the zero byte that follows the text. swapIfBigEndian writes it back little-endian on any
    // host.
    auto counted = state;
    const auto length = juce::ByteOrder::littleEndianInt (static_cast<const char*> (counted.getData()) + 4) + 1u;
    const auto field = juce::ByteOrder::swapIfBigEndian (length);
    std::memcpy (static_cast<char*> (counted.getData()) + 4, &field, sizeof (field));
    return counted;
}

// Each case below restores a state, then saves it, and the saved state must restore to the same
// values, tables, name and mark in a second instance.
TEST_F (ProcessorState, EveryRestoredStateSavesAStateThatRestoresTheSame)
{
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf (*processor, "Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf (*processor, "User", "Pad")));
    set (*processor, "AmpAttack", 321.0f);
    const auto saved = stateOf (*processor);
    const auto good = xmlOf (saved);
    ASSERT_NE (good, nullptr);

    const auto withParam = [] (juce::XmlElement& xml, const juce::String& id, const juce::String& value)
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    };
    const auto stateOfXml = [] (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    };
    // Copies the good XML, lets the case edit the copy, and encodes the result as a state again,
    // so each case differs from the saved state only in its own edit.
    const auto changed = [&] (auto&& change)
    {
        juce::XmlElement xml (*good);
        change (xml);
        return stateOfXml (xml);
    };
    // XML writes each double quote in an attribute as a six-byte entity, so these names are the
    // costliest to escape for their length.
    const auto quotes = [] (int count) { return juce::String::repeatedString ("\"", count); };
    const auto* attack = engine (*processor).getParameterList().findById ("AmpAttack");
    const auto* volume = engine (*processor).getParameterList().findById ("OutputVolume");

    // A case's check defaults to doing nothing, for cases that only need to be accepted and to
    // round-trip.
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        std::function<void (KestrunProcessor&)> check = [] (KestrunProcessor&) {};
    };
    const Case cases[] = {
        { "as saved", saved },
        { "its length counting the final zero", countingTheFinalZero (saved),
          [&] (KestrunProcessor& p) { EXPECT_FLOAT_EQ (get (p, "AmpAttack"), held (p, "AmpAttack", 321.0f)); } },
        // Escaped, this alone was saved back at four times its size, beyond what the reader takes.
        { "an unknown attribute of 1.1 MB of \">\"", [&]
          {
              // The XML text starts after the 8-byte header and runs to the zero byte the
              // framework writes after it.
              const std::string text (static_cast<const char*> (saved.getData()) + 8);
              // The position just after the root's tag name, where a new attribute can be inserted
              // ahead of the existing ones.
              const auto rootName = text.find ("<Parameters") + std::strlen ("<Parameters");
              return test::binaryState (text.substr (0, rootName) + " Notes=\"" + std::string (1100000, '>') + "\"" + text.substr (rootName));
          }() },
        { "unknown elements, text and attributes everywhere", changed ([&] (auto& xml)
          {
              xml.createNewChildElement ("Other")->createNewChildElement ("Deeper")->setAttribute ("a", "1");
              xml.addTextElement ("loose text");
              withParam (xml, "FutureParameter", "not a number at all");
              for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
              {
                  param->setAttribute ("automation", "lane 3");
                  param->addTextElement ("text in a parameter");
              }
          }) },
        { "a parameter twice: the later value", changed ([&] (auto& xml) { withParam (xml, "AmpAttack", "55"); }),
          [&] (KestrunProcessor& p) { EXPECT_FLOAT_EQ (get (p, "AmpAttack"), held (p, "AmpAttack", 55.0f)); } },
        { "values beyond the range and in other forms", changed ([&] (auto& xml)
          {
              for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
              {
                  if (param->getStringAttribute ("id") == "AmpAttack")
                      param->setAttribute ("value", "1e300");
                  if (param->getStringAttribute ("id") == "OutputVolume")
                      param->setAttribute ("value", " -1e300\n");
              }
          }),
          [&] (KestrunProcessor& p)
          {
              // 1e300 and -1e300 (the latter with surrounding white space) are clamped to the
              // parameter's ends rather than refused.
              EXPECT_FLOAT_EQ (get (p, "AmpAttack"), attack->maximum);
              EXPECT_FLOAT_EQ (get (p, "OutputVolume"), volume->minimum);
          } },
        { "a parameter without a value: its default", changed ([&] (auto& xml)
          {
              for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                  if (param->getStringAttribute ("id") == "AmpAttack")
                      param->removeAttribute ("value");
          }),
          [&] (KestrunProcessor& p) { EXPECT_FLOAT_EQ (get (p, "AmpAttack"), held (p, "AmpAttack", attack->defaultValue)); } },
        { "the earlier format, without the root's properties", changed ([] (auto& xml) { xml.removeAllAttributes(); }) },
        { "the longest preset name, every character escaped", changed ([&] (auto& xml) { xml.setAttribute ("PresetName", quotes (255)); }),
          [&] (KestrunProcessor& p) { EXPECT_EQ (presets (p).getCurrentPresetName(), quotes (255)); } },
        { "a preset name longer than any file name: no name", changed ([&] (auto& xml) { xml.setAttribute ("PresetName", quotes (256)); }),
          [&] (KestrunProcessor& p) { EXPECT_EQ (presets (p).getCurrentPresetName(), "DEFAULT"); } },
        { "table references that name nothing", changed ([&] (auto& xml)
          {
              // Neither reference matches a catalogue entry, so both slots keep the tables loaded
              // by the first restore of the loop.
              xml.setAttribute ("Osc1Wavetable", "Gone/" + quotes (100000));
              xml.setAttribute ("Osc2Wavetable", quotes (511));
          }),
          [&] (KestrunProcessor& p)
          {
              EXPECT_EQ (loaded (p, 0), "Formant/Vowels");
              EXPECT_EQ (loaded (p, 1), "User/Pad");
          } },
        { "editor properties that are no numbers", changed ([] (auto& xml)
          {
              xml.setAttribute ("EditorPage", juce::String::repeatedString ("x", 100000));
              xml.setAttribute ("EditorWidth", "1e999");
              xml.setAttribute ("EditorHeight", "wide");
          }) },
    };

    // One second instance is reused for every case, so each round trip also overwrites whatever
    // the previous case left in it.
    KestrunProcessor again;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Restoring the good state first, then setting 5, gives every case the same starting point
        // and a value that a refused state would leave standing.
        processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        set (*processor, "AmpAttack", 5.0f); // so that a refused state would show
        processor->setStateInformation (c.state.getData(), static_cast<int> (c.state.getSize()));
        // Every case must be accepted: AmpAttack must move away from 5.
        ASSERT_NE (get (*processor, "AmpAttack"), held (*processor, "AmpAttack", 5.0f)) << "the state was refused";
        c.check (*processor);

        // What it saves, it reads back: in another instance, with the same values and tables,
        // which saves the same state again (its root's properties in the order it sets them).
        const auto first = stateOf (*processor);
        // The state the processor saves must itself pass the instrument's own reader.
        ASSERT_NE (readXmlState (first.getData(), first.getSize()).root, nullptr) << first.getSize() << " bytes";
        again.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        for (const auto* parameter : engine (*processor).getParameterList().getDeclared())
            EXPECT_EQ (get (again, parameter->id), get (*processor, parameter->id)) << parameter->id;
        EXPECT_EQ (loaded (again, 0), loaded (*processor, 0));
        EXPECT_EQ (loaded (again, 1), loaded (*processor, 1));
        EXPECT_EQ (presets (again).getCurrentPresetName(), presets (*processor).getCurrentPresetName());
        EXPECT_EQ (presets (again).modified.load(), presets (*processor).modified.load());
        // The second instance's own save must match the first save, so a state survives any number
        // of save and restore cycles.
        EXPECT_TRUE (xmlOf (stateOf (again))->isEquivalentTo (xmlOf (first).get(), true));
    }
}

TEST_F (ProcessorState, TheLargestStateARestoreCanLeaveStaysFarBelowWhatTheReaderTakes)
{
    // Without any table, restored references are kept and saved back. Every text the instrument
    // keeps is at its longest, in the character the framework writes longest (as "&#1114109;",
    // ten bytes); the rest of the document fills what the reader takes.
    processor.reset();
    // A second, empty data tree replaces the fixture's for the bare processor; the fixture's
    // processor is released first so that only one instance is live.
    ScopedDataFolders empty;
    KestrunProcessor bare;
    // With an empty catalogue no reference can be resolved, so the restored references are kept as
    // text and saved back unchanged.
    ASSERT_TRUE (engine (bare).wavetableCatalogue.empty());

    juce::XmlElement xml ("Parameters");
    const auto widest = [] (int count) { return juce::String::repeatedString (juce::String::charToString (0x10FFFD), count); };
    xml.setAttribute ("PresetName", widest (255));
    xml.setAttribute ("Osc1Wavetable", widest (511));
    xml.setAttribute ("Osc2Wavetable", widest (511));
    xml.setAttribute ("HasPresetBeenModified", widest (255));
    // A number with 300 digits and an exponent, as long a text as the restore must still parse as
    // a page number.
    xml.setAttribute ("EditorPage", "-" + juce::String::repeatedString ("1", 300) + "e-300");
    for (const auto* parameter : engine (bare).getParameterList().getDeclared())
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", juce::String (parameter->id));
        // A value that is valid but long and tiny, so each parameter takes as many bytes as a
        // value can in the input.
        param->setAttribute ("value", "-0.000000000000000000000000000000000000000000001234567890123456789e-250");
    }
    // The probe measures the document without the filler, so the filler can be sized to bring the
    // whole state a little under maximumDocumentBytes (64 bytes less, minus the filler attribute's
    // own markup).
    juce::MemoryBlock probe;
    juce::AudioProcessor::copyXmlToBinary (xml, probe);
    xml.setAttribute ("Filler", juce::String::repeatedString ("x", static_cast<int> (maximumDocumentBytes - probe.getSize()) - 64));
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    // The largest input must still be accepted by the reader, or the test would measure nothing.
    ASSERT_NE (readXmlState (state.getData(), state.getSize()).root, nullptr);

    bare.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_EQ (presets (bare).getCurrentPresetName(), widest (255));
    const auto saved = stateOf (bare);
    // The saved state is bounded by the fields the instrument keeps, not by the input's size: the
    // filler is dropped, so it stays under 64 KiB.
    EXPECT_LT (saved.getSize(), 64u * 1024u);
    const auto back = readXmlState (saved.getData(), saved.getSize());
    ASSERT_NE (back.root, nullptr);
    EXPECT_EQ (back.root->getStringAttribute ("Osc1Wavetable"), widest (511));
    EXPECT_FALSE (back.root->hasAttribute ("Filler"));
}

TEST_F (ProcessorState, NamesXmlCannotCarryAreLeftOutOfTheState)
{
    // File names may hold control characters; XML cannot, and a state that held them would be
    // refused by its own reader.
    writeWav (folders.factoryWavetables().getChildFile ("Odd\x01" "Folder/Table.wav"), 2048, 1, 4);
    // The control characters are embedded in the folder and file names themselves.
    writeWav (folders.userWavetables().getChildFile ("Bell\x1f.wav"), 2048, 1, 5);
    ASSERT_TRUE (folders.userPresets().createDirectory());
    // The preset file sets AmpAttack to 123, so loading it gives a value that differs from the
    // default.
    ASSERT_TRUE (folders.userPresets().getChildFile ("Beep\x07.ksprs").replaceWithText (presetText ({}, { { "AmpAttack", "real", "123" } })));
    processor.reset();
    KestrunProcessor odd;
    // Preset and tables are loaded by names holding control characters, so they all work inside
    // the instrument.
    ASSERT_TRUE (presets (odd).selectPresetByName ("Beep\x07", true));
    ASSERT_TRUE (odd.setOscillatorWavetable (0, indexOf (odd, "Odd\x01" "Folder", "Table")));
    ASSERT_TRUE (odd.setOscillatorWavetable (1, indexOf (odd, "User", "Bell\x1f")));

    const auto saved = stateOf (odd);
    const auto back = readXmlState (saved.getData(), saved.getSize()).root;
    ASSERT_NE (back, nullptr);
    // Names that cannot go into XML are dropped: the preset shows as "Default" and neither table
    // reference is written, while the parameter values still are.
    EXPECT_EQ (back->getStringAttribute ("PresetName"), "Default");
    EXPECT_FALSE (back->hasAttribute ("Osc1Wavetable"));
    EXPECT_FALSE (back->hasAttribute ("Osc2Wavetable"));

    KestrunProcessor again;
    again.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    // The state without those names still restores the values in a new instance.
    EXPECT_FLOAT_EQ (get (again, "AmpAttack"), get (odd, "AmpAttack"));

    // A preset saved with those tables reads back too, with its values.
    set (odd, "AmpAttack", 321.0f);
    ASSERT_TRUE (presets (odd).saveUserPreset ("Saved", {}));
    const auto file = folders.userPresets().getChildFile ("Saved.ksprs");
    ASSERT_NE (readXmlFile (file), nullptr) << file.loadFileAsString();
    // A preset saved with such tables omits the table keys, so the file stays readable and loads
    // with its values.
    EXPECT_FALSE (file.loadFileAsString().contains ("<key>Osc1Wavetable</key>"));
    EXPECT_FALSE (file.loadFileAsString().contains ("<key>Osc2Wavetable</key>"));
    KestrunProcessor loading;
    ASSERT_TRUE (presets (loading).selectPresetByName ("Saved", true));
    EXPECT_FLOAT_EQ (get (loading, "AmpAttack"), get (odd, "AmpAttack"));
}

TEST_F (ProcessorState, ReadsStatesOfTheEarlierFormat)
{
    // Before the preset keys, the state was the bare parameter tree: it restores the values and
    // tables, and shows as the default preset, modified where its values differ from the defaults.
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf (*processor, "User", "Pad")));
    // The bare parameter tree, without PresetName, the modified mark or the table attributes,
    // stands in for the older format.
    auto tree = processor->getParameterTree().copyState();
    tree.getChildWithProperty ("id", "AmpAttack").setProperty ("value", 444.0, nullptr);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), old);

    presets (*processor).modified = false;
    processor->setStateInformation (old.getData(), static_cast<int> (old.getSize()));
    EXPECT_FLOAT_EQ (get (*processor, "AmpAttack"), held (*processor, "AmpAttack", 444.0f));
    EXPECT_EQ (loaded (*processor, 1), "User/Pad");
    EXPECT_EQ (presets (*processor).getCurrentPresetName(), "DEFAULT");
    // Shown as DEFAULT and marked modified, because AmpAttack of 444 differs from the default.
    EXPECT_TRUE (presets (*processor).modified.load());
}

TEST_F (ProcessorState, AStateWithoutParametersIsRefused)
{
    set (*processor, "AmpAttack", 77.0f);
    presets (*processor).modified = false;
    const auto* current = presets (*processor).currentPreset;

    // One state without PARAM children and one whose only PARAM names no known parameter: neither
    // has a value to apply, and both are refused in full.
    for (const auto* text : { "<Parameters PresetName=\"DEFAULT\" HasPresetBeenModified=\"0\"/>",
                              "<Parameters PresetName=\"DEFAULT\"><PARAM id=\"NoSuchParameter\" value=\"1\"/></Parameters>" })
    {
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), state);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_FLOAT_EQ (get (*processor, "AmpAttack"), held (*processor, "AmpAttack", 77.0f)) << text;
        // The current preset pointer and the cleared mark survive, so a refused state does not
        // even move the name shown.
        EXPECT_EQ (presets (*processor).currentPreset, current) << text;
        EXPECT_FALSE (presets (*processor).modified.load()) << text;
    }
}

TEST_F (ProcessorState, TheHeaderShowsTheNameAndMarkTheStateCarries)
{
    auto& manager = presets (*processor);
    ASSERT_TRUE (manager.saveUserPreset ("Stored", {}));
    ASSERT_TRUE (manager.selectPresetByName ("Stored", true));
    const auto stored = xmlOf (stateOf (*processor));
    // Loading DEFAULT first means every restore below has to switch the current preset back to
    // what the state names.
    ASSERT_TRUE (manager.loadPreset (manager.presets.front())); // DEFAULT: another preset is current

    /** The state saved right after loading STORED, with changes. */
    const auto restore = [&] (const juce::String& name, bool modifiedFlag, float ampAttack)
    {
        auto xml = std::make_unique<juce::XmlElement> (*stored);
        xml->setAttribute ("PresetName", name);
        xml->setAttribute ("HasPresetBeenModified", modifiedFlag ? 1 : 0);
        if (ampAttack > 0.0f)
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "AmpAttack")
                    param->setAttribute ("value", ampAttack);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        // The flag is cleared before each restore so the check afterwards proves the restore set
        // it.
        manager.headerNeedsUpdate = false;
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    };

    struct Case
    {
        const char* what;
        const char* name;
        bool flag;
        float ampAttack; // 0: as stored
        const char* shown;
        bool modified;
    };
    // The mark shown is set when the state's flag is set or when its values differ from the named
    // preset; an unlisted name is kept and shown upper-cased, as in "Gone Elsewhere" shown as
    // "GONE ELSEWHERE".
    const Case cases[] = {
        { "the preset as saved", "STORED", false, 0.0f, "STORED", false },
        { "marked modified", "STORED", true, 0.0f, "STORED", true },
        { "values changed but marked unmodified", "STORED", false, 1234.0f, "STORED", true },
        { "a preset the list lacks", "GONE ELSEWHERE", false, 0.0f, "GONE ELSEWHERE", false },
        { "a preset the list lacks, modified", "Gone Elsewhere", true, 1234.0f, "GONE ELSEWHERE", true },
    };
    for (const auto& c : cases)
    {
        restore (c.name, c.flag, c.ampAttack);
        EXPECT_EQ (manager.getCurrentPresetName(), c.shown) << c.what;
        EXPECT_EQ (manager.modified.load(), c.modified) << c.what;
        EXPECT_TRUE (manager.headerNeedsUpdate.load()) << c.what;
        // The next save carries the same name and mark.
        const auto again = xmlOf (stateOf (*processor));
        EXPECT_EQ (again->getStringAttribute ("PresetName"), c.shown) << c.what;
        EXPECT_EQ (again->getBoolAttribute ("HasPresetBeenModified"), c.modified) << c.what;
    }

    // Loading a listed preset ends the unlisted name.
    ASSERT_TRUE (manager.selectPresetByName ("Stored", true));
    EXPECT_EQ (manager.getCurrentPresetName(), "STORED");
    // After a listed preset has been loaded, clearing the current preset gives an empty name, so
    // the unlisted name from the restores is no longer kept.
    manager.currentPreset = nullptr;
    EXPECT_TRUE (manager.getCurrentPresetName().isEmpty());
}

TEST_F (ProcessorState, AWavetableChangeIsOneUndoStep)
{
    // The table indices are looked up once, so each call below refers to the same catalogue
    // entries.
    const int vowels = indexOf (*processor, "Formant", "Vowels");
    const int pad = indexOf (*processor, "User", "Pad");
    auto& undo = processor->getUndoManager();
    undo.clearUndoHistory();
    const auto other = loaded (*processor, 1);

    ASSERT_TRUE (processor->setOscillatorWavetable (0, vowels));
    undo.beginNewTransaction();
    ASSERT_TRUE (processor->setOscillatorWavetable (0, pad));
    undo.beginNewTransaction();
    // A step that sets the table already loaded is still recorded, so the first undo below leaves
    // Pad and only the second one returns to Vowels.
    ASSERT_TRUE (processor->setOscillatorWavetable (0, pad)); // the same table again still counts
    undo.beginNewTransaction();
    EXPECT_EQ (loaded (*processor, 0), "User/Pad");

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (loaded (*processor, 0), "User/Pad");
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (loaded (*processor, 0), "Formant/Vowels");
    EXPECT_EQ (engine (*processor).getWavetableSlot (0).tableIndex.load(), vowels);
    ASSERT_TRUE (undo.redo());
    EXPECT_EQ (loaded (*processor, 0), "User/Pad");
    EXPECT_EQ (loaded (*processor, 1), other) << "the other oscillator is untouched";

    // An index outside the library is an undo step that loads nothing.
    undo.beginNewTransaction();
    // Index 99 is past the three tables: the call succeeds and records a step, but the slot keeps
    // Pad.
    EXPECT_TRUE (processor->setOscillatorWavetable (0, 99));
    EXPECT_EQ (loaded (*processor, 0), "User/Pad");

    // The voices play the table from the next block on.
    processor->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // The change is made after prepareToPlay and before a block, and must be playing when that
    // block ends.
    ASSERT_TRUE (processor->setOscillatorWavetable (1, vowels));
    processor->processBlock (buffer, midi);
    const auto& slot = engine (*processor).getWavetableSlot (1);
    ASSERT_NE (slot.current, nullptr);
    EXPECT_EQ (slot.current, slot.table.latestPublished());
    // Vowels was written as 4 × 2048 samples, so the published table has four frames.
    EXPECT_EQ (slot.current->frameCount(), 4u);
}

TEST_F (ProcessorState, ARandomPatchAndItsTablesUndoTogether)
{
    ASSERT_TRUE (processor->setOscillatorWavetable (0, indexOf (*processor, "Formant", "Vowels")));
    ASSERT_TRUE (processor->setOscillatorWavetable (1, indexOf (*processor, "User", "Pad")));
    auto& undo = processor->getUndoManager();
    undo.beginNewTransaction();
    // The copied state is not used here.
    processor->getParameterTree().copyState();

    // Random draws may repeat a table; a few patches make a change all but certain.
    bool changed = false;
    // Up to eight tries; an unchanged draw is undone, so every try starts from the same two
    // tables.
    for (int attempt = 0; attempt < 8 && ! changed; ++attempt)
    {
        processor->randomiseParameters();
        changed = loaded (*processor, 0) != "Formant/Vowels" || loaded (*processor, 1) != "User/Pad";
        if (! changed)
        {
            ASSERT_TRUE (undo.undo());
        }
    }
    ASSERT_TRUE (changed);
    processor->getParameterTree().copyState();
    // A single undo must bring back both tables along with the parameters, because a randomised
    // patch forms one undo step.
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (loaded (*processor, 0), "Formant/Vowels");
    EXPECT_EQ (loaded (*processor, 1), "User/Pad");
}

TEST_F (ProcessorState, FavouritesKeepAnyNameAcrossAReopen)
{
    // Quotes, an ampersand, angle brackets and letters beyond ASCII, and a favourite listed after it.
    const auto odd = juce::String::fromUTF8 ("Say \"Hi\" & <Bye> Gl\xc3\xbc" "ck");
    ASSERT_TRUE (presets (*processor).saveUserPreset (odd, {}));
    ASSERT_TRUE (presets (*processor).saveUserPreset ("Zebra", {}));
    // Saved names are listed upper-cased, so the odd name is matched through toUpperCase.
    for (auto* preset : presets (*processor).presets)
        if (preset->name == odd.toUpperCase() || preset->name == "ZEBRA")
            preset->setFavourite (true);
    // Waits for the favourites writer to finish before the processor goes, so the new instance
    // reads the stored list.
    presets (*processor).storeFavourites();
    presets (*processor).finishFavouriteWrites();
    processor.reset();

    KestrunProcessor again;
    std::vector<juce::String> favourites;
    for (const auto* preset : presets (again).presets)
        if (preset->favourite)
            favourites.push_back (preset->name);
    // Both favourites come back, in the order the preset list holds them, and the quotes,
    // ampersand and angle brackets survive the store.
    EXPECT_EQ (favourites, (std::vector<juce::String> { odd.toUpperCase(), "ZEBRA" }));
}

TEST_F (ProcessorState, FavouritesPersistInTheSettingsFile)
{
    ASSERT_TRUE (presets (*processor).saveUserPreset ("Starred", {}));
    ASSERT_TRUE (presets (*processor).saveUserPreset ("Plain", {}));
    for (auto* preset : presets (*processor).presets)
        if (preset->name == "STARRED")
            preset->setFavourite (true);
    presets (*processor).storeFavourites();
    presets (*processor).finishFavouriteWrites();
    processor.reset();

    const auto favouritesOf = [this] (KestrunProcessor& p)
    {
        std::vector<juce::String> names;
        for (const auto* preset : presets (p).presets)
            if (preset->favourite)
                names.push_back (preset->name);
        return names;
    };
    {
        KestrunProcessor again;
        EXPECT_EQ (favouritesOf (again), std::vector<juce::String> { "STARRED" });
    }

    // A damaged settings file gives no favourites and no trouble.
    const auto settings = folders.user().getChildFile ("TARVEN/TARVEN Kestrun.settings");
    ASSERT_TRUE (settings.existsAsFile());
    // Replaces the file with a cut-off XML document that no reader can complete.
    ASSERT_TRUE (settings.replaceWithText ("<PROPERTIES><VALUE name="));
    {
        KestrunProcessor damaged;
        EXPECT_TRUE (favouritesOf (damaged).empty());
    }
    // Opening with a damaged settings file leaves it as it was: nothing rewrites it when no
    // favourites change.
    EXPECT_EQ (settings.loadFileAsString(), "<PROPERTIES><VALUE name=");
}
} // namespace
} // namespace kestrun
