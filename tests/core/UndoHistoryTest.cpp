#include "core/InstrumentProcessor.h"
#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
namespace
{
/**
    Undo and redo as a user meets them in the running instrument: between two
    clicks the parameter tree writes its parameters' values back (on its own
    timer, or when the state is read), and that write-back must neither change
    a value nor touch the history.
*/
class UndoHistory : public ::testing::Test
{
protected:
    /** What a running editor's message loop does between clicks. */
    void flush() { processor->getParameterTree().copyState(); }

    /** Every host parameter as the host reads it, as the tree stores it and as the engine plays it. */
    std::vector<std::string> patch (bool withTree = true)
    {
        auto& tree = processor->getParameterTree();
        const auto state = tree.state;
        std::vector<std::string> out;
        for (const auto* p : processor->getKernel().getParameterList().getDeclared())
        {
            const juce::String id (p->id);
            const float host = tree.getRawParameterValue (id)->load();
            const float stored = withTree ? static_cast<float> (state.getChildWithProperty ("id", id).getProperty ("value")) : 0.0f;
            const float engine = processor->getKernel().getParameterValue (p->index);
            out.push_back (p->id + " " + juce::String (host, 9).toStdString() + " " + juce::String (stored, 9).toStdString() + " "
                           + juce::String (engine, 9).toStdString());
        }
        return out;
    }

    /** The first entry that differs ("" when none does). */
    static std::string firstDifference (const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] != b[i])
                return a[i] + "  vs  " + b[i];
        return a.size() == b.size() ? "" : "sizes differ";
    }

    int undoSteps() { return processor->getUndoManager().getUndoDescriptions().size(); }
    int redoSteps() { return processor->getUndoManager().getRedoDescriptions().size(); }

    juce::RangedAudioParameter& hosted (const char* id) { return *processor->getParameterTree().getParameter (id); }

    /** A value typed into a text field: its own undo step, through the parameter's text conversion. */
    void type (const char* id, const char* text)
    {
        processor->getUndoManager().beginNewTransaction();
        auto& parameter = hosted (id);
        parameter.setValueNotifyingHost (parameter.getValueForText (text));
    }

    /**
        A project saved by an earlier version, which stored values as a preset
        names them (250 ms, where the host holds 250.683 ms), reopened on an
        instance that already plays those values.
    */
    void restoreOffGridState (std::vector<std::pair<std::string, juce::String>> values)
    {
        for (const auto& [id, value] : values)
            hosted (id.c_str()).setValueNotifyingHost (hosted (id.c_str()).convertTo0to1 (value.getFloatValue()));

        juce::MemoryBlock block;
        processor->getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_NE (xml, nullptr);
        for (const auto& [id, value] : values)
        {
            auto* param = xml->getChildByAttribute ("id", id);
            ASSERT_NE (param, nullptr) << id;
            param->setAttribute ("value", value);
        }
        juce::MemoryBlock stored;
        juce::AudioProcessor::copyXmlToBinary (*xml, stored);
        processor->setStateInformation (stored.getData(), static_cast<int> (stored.getSize()));
    }

    /** Every parameter at a value drawn from its range, as text. */
    std::vector<std::pair<std::string, juce::String>> drawnValues()
    {
        juce::Random random (1234);
        std::vector<std::pair<std::string, juce::String>> values;
        for (const auto* p : processor->getKernel().getParameterList().getDeclared())
            values.emplace_back (p->id, juce::String (p->minimum + random.nextFloat() * (p->maximum - p->minimum)));
        return values;
    }

    void loadFactoryPreset (int n)
    {
        auto& presets = processor->getPresetManager();
        int seen = 0;
        for (auto* preset : presets.presets)
            if (preset->kind == PresetKind::Factory && seen++ == n)
            {
                ASSERT_TRUE (presets.loadPreset (preset)) << preset->name;
                return;
            }
        FAIL() << "no factory preset " << n;
    }

    std::unique_ptr<KestrunProcessor> processor = std::make_unique<KestrunProcessor>();
};

TEST_F (UndoHistory, RedoSurvivesTheTreesWriteBack)
{
    struct Start
    {
        const char* name;
        std::function<void()> apply;
    };
    struct Action
    {
        const char* name;
        std::function<void()> apply;
    };
    const Start starts[] = {
        { "the start-up preset", [] {} },
        { "a factory preset", [this] { loadFactoryPreset (7); } },
        { "another factory preset", [this] { loadFactoryPreset (33); } },
        { "a state of an earlier version", [this]
          {
              restoreOffGridState ({ { "AmpAttack", "250" }, // curved ranges
                                     { "ArpeggiatorFreeRate", "250" },
                                     { "LowPassFilterFrequency", "1000" },
                                     { "DelayMix", "33.3" }, // linear ranges
                                     { "XAxis", "0.3" },
                                     { "Osc1Octave", "1.4" }, // integer
                                     { "FmState", "0.7" } }); // switch
          } },
        { "a state with every value off the grid", [this] { restoreOffGridState (drawnValues()); } },
    };
    const Action actions[] = {
        { "randomise", [this] { processor->randomiseParameters(); } },
        { "typed attack", [this] { type ("AmpAttack", "1234 ms"); } },
        { "typed cut-off", [this] { type ("LowPassFilterFrequency", "2.5 kHz"); } },
        { "typed mix", [this] { type ("DelayMix", "12.5%"); } },
    };

    for (const auto& start : starts)
        for (const auto& action : actions)
        {
            SCOPED_TRACE (::testing::Message() << action.name << " after " << start.name);
            processor.reset();
            processor = std::make_unique<KestrunProcessor>();
            start.apply();
            flush();
            EXPECT_EQ (undoSteps(), 0) << "a load is no undo step, and the write-back after it neither";
            const auto before = patch();

            action.apply();
            flush();
            const auto after = patch();
            EXPECT_NE (before, after);
            EXPECT_EQ (undoSteps(), 1);

            for (int round = 0; round < 2; ++round)
            {
                EXPECT_TRUE (processor->getUndoManager().undo());
                flush();
                EXPECT_EQ (firstDifference (patch(), before), "");
                EXPECT_EQ (undoSteps(), 0);
                EXPECT_EQ (redoSteps(), 1) << "the write-back after an undo keeps the redo";

                if (! processor->getUndoManager().redo())
                {
                    ADD_FAILURE() << "nothing to redo";
                    break;
                }
                flush();
                EXPECT_EQ (firstDifference (patch(), after), "");
                EXPECT_EQ (undoSteps(), 1);
                EXPECT_EQ (redoSteps(), 0);
            }
        }
}

TEST_F (UndoHistory, ARandomPatchIsOneStepApartFromWhatCameBefore)
{
    flush();
    const auto start = patch();
    type ("AmpAttack", "1000 ms");
    flush();
    type ("PitchBend", "7");
    flush();
    const auto typed = patch();

    // A value bent just before the click, which the tree has not written back yet
    // (so compare only what the host and the engine hold).
    processor->getUndoManager().beginNewTransaction();
    hosted ("PitchBend").setValueNotifyingHost (hosted ("PitchBend").convertTo0to1 (5.0f));
    const auto bent = patch (false);

    processor->randomiseParameters();
    // Undo clicked at once, before the tree's timer: the whole random patch goes, and only it.
    ASSERT_TRUE (processor->getUndoManager().undo());
    flush();
    EXPECT_EQ (firstDifference (patch (false), bent), "");
    ASSERT_TRUE (processor->getUndoManager().redo());
    flush();
    EXPECT_NE (patch (false), bent);

    ASSERT_TRUE (processor->getUndoManager().undo()); // the random patch
    ASSERT_TRUE (processor->getUndoManager().undo()); // the bend
    flush();
    EXPECT_EQ (firstDifference (patch(), typed), "");
    ASSERT_TRUE (processor->getUndoManager().undo());
    ASSERT_TRUE (processor->getUndoManager().undo());
    flush();
    EXPECT_EQ (firstDifference (patch(), start), "");
    EXPECT_FALSE (processor->getUndoManager().canUndo());
    EXPECT_EQ (redoSteps(), 4);
}

/** The product's parameters and engine without a preset library: nothing is loaded over the defaults. */
class BareProcessor final : public InstrumentProcessor
{
public:
    BareProcessor()
        : InstrumentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               std::make_unique<KestrunDSPKernel>(), std::make_unique<PresetManager>())
    {
    }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
};

TEST_F (UndoHistory, TheEnginePlaysWhatTheHostHolds)
{
    // An undo brings back what the host holds, so the engine must have played
    // that and not an unrounded default: on an instance with every default,
    // and after the DEFAULT preset.
    BareProcessor bare;
    processor->getPresetManager().loadPreset (processor->getPresetManager().presets.front());
    for (PluginProcessor* instance : { static_cast<PluginProcessor*> (&bare), static_cast<PluginProcessor*> (processor.get()) })
        for (const auto* p : instance->getKernel().getParameterList().getDeclared())
        {
            const float host = instance->getParameterValue (p->index);
            EXPECT_NEAR (instance->getKernel().getParameterValue (p->index), host, 1e-5f * std::max (1.0f, std::abs (host)))
                << p->id << (instance == &bare ? " with every default" : " after DEFAULT");
        }
}
} // namespace
} // namespace kestrun
