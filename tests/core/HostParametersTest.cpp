/*
 * Checks that the processor's host parameters mirror the engine's declared parameter list. It
 * covers their order and IDs, how curved and linear ranges map, how typed text is parsed, host
 * changes reaching the kernel and preset flags, defaults, switch rounding and state restore, host
 * values that are out of range or not numbers, and fixed host queries. A fixture owns one
 * KestrunProcessor, finds parameters by ID through its parameter tree, and reads a user value by
 * converting the normalised host value back through the parameter's range. GoogleTest builds a new
 * fixture for each TEST_F, so no test sees another's changes.
 */
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
class HostParameters : public ::testing::Test
{
protected:
    // Returns the tree's parameter for the given ID; the failure message names the ID so a
    // misspelt one is easy to find.
    juce::RangedAudioParameter& hosted (const char* id)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        return *parameter;
    }

    // Host value mapped back to user units, e.g. XAxis (linear -1..1) at a host value of 0.5 reads
    // 0.
    float userValueOf (const char* id) { return hosted (id).convertFrom0to1 (hosted (id).getValue()); }

    KestrunProcessor processor;
};

TEST_F (HostParameters, FollowTheDeclarationOrder)
{
    const auto& declared = processor.getKernel().getParameterList().getDeclared();
    const auto& parameters = static_cast<juce::AudioProcessor&> (processor).getParameters();
    ASSERT_EQ (parameters.size(), static_cast<int> (declared.size()));
    // Host parameters and declared parameters must match one to one; the count is pinned so that
    // adding or dropping a parameter shows up here.
    ASSERT_EQ (parameters.size(), 254);
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID().toStdString(), declared[static_cast<size_t> (i)]->id);
        EXPECT_EQ (withId->getVersionHint(), 1);
    }
}

TEST_F (HostParameters, CurvedRangesUseAThousandthGrid)
{
    auto& attack = hosted ("AmpAttack");
    // 0.12345 snaps to the grid point 0.123, and a cubic curve gives 2 + 0.001860867 × 15998 ≈
    // 31.77 ms; converting back must land exactly on 0.123.
    const float expected = 2.0f + std::pow (0.123f, 3.0f) * (16000.0f - 2.0f);
    EXPECT_NEAR (attack.convertFrom0to1 (0.12345f), expected, 0.01f);
    EXPECT_NEAR (attack.convertTo0to1 (expected), 0.123f, 1e-6f);

    // Linear ranges keep their full resolution.
    auto& x = hosted ("XAxis");
    // No snapping here: -1 + 2 × 0.12345 = -0.7531.
    EXPECT_FLOAT_EQ (x.convertFrom0to1 (0.12345f), -1.0f + 2.0f * 0.12345f);
}

TEST_F (HostParameters, TypedTextGivesTheValueItNames)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float user;
    };
    // Choices and sync rates read as their entry index (e.g. "1/16" is entry 3). Rates also accept
    // a period, so "500ms" becomes 1 / 0.5 s = 2 Hz.
    const Case cases[] = {
        { "AmpAttack", "250 ms", 250 },
        { "AmpAttack", "1.5s", 1500 },
        { "AmpAttack", "2 sec", 2000 },
        { "Glide", "0", 0 },
        { "OutputVolume", "-6 dB", -6 },
        { "OutputVolume", "+3dB", 3 },
        { "OutputVolume", "-3,5", -3.5f },   // a comma as the decimal separator
        { "OutputVolume", "-3,5 dB", -3.5f },
        { "WaveshaperBlend", "50%", 50 },
        { "NoiseLowPass", "2.5 kHz", 2500 },
        { "VibratoSpeed", "500ms", 2 },      // a rate is typed as its period
        { "VibratoSpeed", "4 Hz", 4 },
        { "ReverbLength", "3500 ms", 3.5f },
        { "Lfo1TimeShape", ".50", 0.5f },
        { "Lfo1TimeShape", "-.25", -0.25f },
        { "PitchBend", "7", 7 },
        { "ArpeggiatorSyncRate", "1/16", 3 },
        { "Lfo1SyncRate", "1bar", 7 },
        { "Lfo1SyncRate", "4 bars", 5 },
        { "ArpeggiatorPlayMode", "Up & Down", 3 },
        { "WaveshaperAlgorithm", "sigmoid", 4 },
        { "SequencerMotionMode", "Note Reset", 3 },
        { "FmCoarse", "0.5", 1 },
        { "FmCoarse", "12", 13 },
        { "SequencerStepsPerBeat", "off", 0 },
        { "Lfo1Destination1", "AmpAttack", 36 },
        { "ModWheelDestination1", "SequencerAmount2", 119 },
        { "PolyMode", "Off", 0 },
        { "AmpAttack", "nonsense", 2 },      // unreadable text: the leading number (none) clamped into the range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.id << " \"" << c.typed << "\"");
        auto& parameter = hosted (c.id);
        const float normalised = parameter.getValueForText (c.typed);
        const float user = parameter.convertFrom0to1 (normalised);
        // Curved ranges sit on a grid of a thousandth: allow one step of it.
        const float step = std::abs (parameter.convertFrom0to1 (std::min (1.0f, normalised + 0.001f)) - user);
        EXPECT_NEAR (user, c.user, std::max (step, 1e-4f));
    }
}

TEST_F (HostParameters, ChangesReachTheEngineAndMarkThePreset)
{
    auto& presets = processor.getPresetManager();
    // Both flags are cleared first so the assertions below prove that this one change set them.
    presets.modified.store (false);
    presets.headerNeedsUpdate.store (false);

    auto& attack = hosted ("AmpAttack");
    attack.setValueNotifyingHost (attack.convertTo0to1 (1000.0f));
    // Kernel slot 44 is AmpAttack (see parameterIdMatches below). The kernel value is compared
    // with the host's grid-snapped value, not with 1000 itself.
    EXPECT_NEAR (processor.getKernel().getParameterValue (44), userValueOf ("AmpAttack"), 1e-3f);
    EXPECT_TRUE (presets.modified.load());
    EXPECT_TRUE (presets.headerNeedsUpdate.load());

    auto& rate = hosted ("DelaySyncTime");
    rate.setValueNotifyingHost (rate.convertTo0to1 (2.0f));
    // DelaySyncTime sits in slot 97. The kernel and the processor's own accessor must agree on the
    // same user value.
    EXPECT_FLOAT_EQ (processor.getKernel().getParameterValue (97), 2.0f);
    EXPECT_FLOAT_EQ (processor.getParameterValue (97), 2.0f);
}

TEST_F (HostParameters, DefaultsReachTheEngine)
{
    // The instrument starts on its factory preset when the module holds one; DEFAULT resets every parameter.
    auto& presets = processor.getPresetManager();
    presets.loadPreset (presets.presets.front());

    const auto& kernel = processor.getKernel();
    struct Case
    {
        int index;
        float value;
    };
    // ReverbPreDelay declares 8 ms below its 10 ms minimum: it starts at 10.
    // The host's copy of a curved parameter sits on its thousandth grid.
    for (const auto& c : { Case { 0, -6 }, Case { 101, 10 }, Case { 14, 2 }, Case { 228, 5 }, Case { 229, 100 }, Case { 63, 12000 } })
    {
        // The tolerance grows with magnitude: 12 for 12000, 0.006 for -6, and 1e-3 for anything
        // under 1.
        const float tolerance = 1e-3f * std::max (1.0f, std::abs (c.value));
        EXPECT_NEAR (kernel.getParameterValue (c.index), c.value, tolerance) << c.index;
        EXPECT_NEAR (processor.getParameterValue (c.index), c.value, tolerance) << c.index;
    }
    // An index beyond the processor's slots must throw rather than return a value.
    EXPECT_THROW (processor.getParameterValue (271), std::out_of_range);
    EXPECT_TRUE (processor.parameterIdMatches ("AmpAttack", 44));
    // ID matching is case-sensitive.
    EXPECT_FALSE (processor.parameterIdMatches ("ampattack", 44));
    EXPECT_EQ (processor.getParameterValue (1), 0.0f) << "display-only slots have no host value";
}

TEST_F (HostParameters, SwitchesReportWhatTheyStoreAndRestoreIt)
{
    std::vector<const Parameter*> switches;
    for (const auto* p : processor.getKernel().getParameterList().getDeclared())
        if (p->type == Switch)
            switches.push_back (p);
    // Pinned count of switch parameters; a new switch must be added deliberately.
    ASSERT_EQ (switches.size(), 18u);

    struct Case
    {
        float sent;
        float stored;
    };
    // Switches round at 0.5: 0.3 is off, while 0.5 and 0.7 are on.
    for (const auto& c : { Case { 0.3f, 0 }, Case { 0.5f, 1 }, Case { 0.7f, 1 } })
    {
        SCOPED_TRACE (::testing::Message() << "sent " << c.sent);
        for (const auto* p : switches)
        {
            auto& parameter = hosted (p->id.c_str());
            parameter.setValueNotifyingHost (c.sent);
            EXPECT_EQ (parameter.getValue(), c.stored) << p->id;
            EXPECT_EQ (parameter.getText (parameter.getValue(), 8), c.stored == 1 ? "On" : "Off") << p->id;
            EXPECT_EQ (processor.getKernel().getParameterValue (p->index), c.stored) << p->id << ": the engine plays what the host reads";
        }

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        // Every switch is flipped after saving, so restoring in place must actively change each
        // one back.
        for (const auto* p : switches)
            hosted (p->id.c_str()).setValueNotifyingHost (1.0f - c.stored);

        KestrunProcessor other;
        // The same state is restored into a fresh instance and into this one, which proves that it
        // carries the switch values itself.
        other.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        for (const auto* p : switches)
        {
            EXPECT_EQ (hosted (p->id.c_str()).getValue(), c.stored) << p->id << " restored in place";
            EXPECT_EQ (other.getParameterTree().getParameter (p->id)->getValue(), c.stored) << p->id << " restored in a new instance";
        }
    }
}

TEST_F (HostParameters, ValuesNoHostShouldSendAreIgnoredOrHeldAtTheEnds)
{
    // A switch takes a value that is not a number as off; every other parameter keeps its value
    // (a choice does not jump to an arbitrary entry). Infinities and values beyond 0..1 are the ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    auto& kernel = processor.getKernel();
    for (const auto* p : kernel.getParameterList().getDeclared())
    {
        SCOPED_TRACE (p->id);
        auto& parameter = hosted (p->id.c_str());
        const float low = parameter.convertFrom0to1 (0.0f);
        const float high = parameter.convertFrom0to1 (1.0f);

        // Starting from 1.0 lets the NaN check tell the two outcomes apart: kept at 1 for most
        // parameters, or dropped to 0 for a switch.
        parameter.setValueNotifyingHost (1.0f);
        parameter.setValueNotifyingHost (nan);
        const float kept = p->type == Switch ? 0.0f : 1.0f;
        EXPECT_EQ (parameter.getValue(), kept);
        EXPECT_EQ (userValueOf (p->id.c_str()), p->type == Switch ? low : high);
        // Showing text for NaN must still produce a label.
        EXPECT_FALSE (parameter.getText (nan, 64).isEmpty());

        struct Case
        {
            float sent;
            float normalised;
        };
        // Each extreme input must clamp to an end of the range, and the kernel must hold the
        // matching user value.
        for (const auto& c : { Case { infinity, 1.0f }, Case { -infinity, 0.0f }, Case { 7.5f, 1.0f }, Case { -0.25f, 0.0f } })
        {
            parameter.setValueNotifyingHost (c.sent);
            EXPECT_EQ (parameter.getValue(), c.normalised) << "sent " << c.sent;
            const float user = c.normalised == 1.0f ? high : low;
            // A relative tolerance, because ranges such as frequencies reach thousands.
            EXPECT_NEAR (kernel.getParameterValue (p->index), user, 1e-4f * std::max (1.0f, std::abs (user))) << "sent " << c.sent;
        }
    }

    // What the engine was handed reaches its voices at the next block, as numbers it can round.
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    // One block with a note, played after every parameter was left at an end, must produce only
    // finite samples.
    processor.processBlock (buffer, midi);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
}

TEST_F (HostParameters, AnswersTheHostsQueries)
{
    // Fixed answers the processor gives a host, including a single program named "None" and no
    // tail.
    EXPECT_EQ (processor.getName(), "TARVEN Kestrun");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.supportsMPE());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "None");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.editorPage, 2);
    EXPECT_TRUE (processor.hasPerformanceStrip());
}
} // namespace
} // namespace kestrun
