/*
 * Loads the built VST3 bundle once for the whole suite and checks what a host sees of it: the
 * parameter list, range ends and defaults shown as text, typed text parsed back, the output
 * layouts it accepts, and finite audio when notes are played. instrumentParameters drops the
 * wrapper's proxies so that host positions line up with KestrunParameterList's declared order.
 * Each test then compares the hosted text with expectedText, which is built from the declared
 * Parameter. The single static instance is shared by every test, so each test must leave it
 * usable.
 */
#include "core/KestrunParameterList.h"

#include "HostedBundle.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kestrun
{
namespace
{
/** The built VST3 bundle, loaded once the way a host loads it. */
class HostedInstrument : public ::testing::Test
{
protected:
    // If loading fails, the assertion reports the loader's error and the instance stays null for
    // every test.
    static void SetUpTestSuite()
    {
        juce::String error;
        instance = kestrun::test::loadBundle (error);
        ASSERT_NE (instance, nullptr) << error;
    }

    // Releases the shared instance when the suite ends.
    static void TearDownTestSuite() { instance.reset(); }

    /** The instrument's own parameters, in host order: the wrapper adds Bypass and MIDI controller proxies. */
    static juce::Array<juce::AudioProcessorParameter*> instrumentParameters()
    {
        juce::Array<juce::AudioProcessorParameter*> result;
        for (auto* parameter : instance->getParameters())
        {
            const auto name = parameter->getName (128);
            // Filtering goes only by name: the prefix "MIDI CC " or exactly "Bypass".
            if (! name.startsWith ("MIDI CC ") && name != "Bypass")
                result.add (parameter);
        }
        return result;
    }

    static inline std::unique_ptr<juce::AudioPluginInstance> instance;
    KestrunParameterList table;
};

/** The text the instrument itself gives a value of a parameter. */
std::string expectedText (const Parameter& p, float userValue)
{
    // A switch reads "On" from 0.5 up. A labelled integer is truncated before lookup, so 2.9 gives
    // the label of 2.
    if (p.type == Switch)
        return userValue >= 0.5f ? "On" : "Off";
    if (p.type == Integer && p.labelFunction != nullptr)
        return p.labelFunction (static_cast<int> (userValue));
    return p.getText (userValue, 128);
}

TEST_F (HostedInstrument, ListsItsParametersInDeclarationOrder)
{
    const auto parameters = instrumentParameters();
    const auto& declared = table.getDeclared();
    // The loop reads this list by declared index, so the count must cover every declared entry.
    ASSERT_EQ (parameters.size(), 254);

    for (size_t i = 0; i < declared.size(); ++i)
    {
        const auto& p = *declared[i];
        auto* hosted = parameters[static_cast<int> (i)];
        SCOPED_TRACE (p.id);
        EXPECT_EQ (hosted->getName (128).toStdString(), p.id);
        EXPECT_TRUE (hosted->isAutomatable());

        // The range's ends and the default, as the host shows them.
        const float low = p.type == Integer ? std::trunc (p.minimum) : p.minimum;
        const float high = p.type == Integer ? std::trunc (p.maximum) : p.maximum;
        EXPECT_EQ (hosted->getText (0.0f, 128).toStdString(), expectedText (p, low));
        EXPECT_EQ (hosted->getText (1.0f, 128).toStdString(), expectedText (p, high));
        // The default is truncated like the ends and then clamped into them.
        float byDefault = std::clamp (p.type == Integer ? std::trunc (p.defaultValue) : p.defaultValue, low, high);
        if (p.fromNormalised != nullptr)
        {
            // Curved ranges hold their values on a grid of a thousandth of the knob's travel.
            const float normalised = std::round (convertToNormalised (p.toNormalised, p.minimum, p.maximum, byDefault) * 1000.0f) / 1000.0f;
            byDefault = convertFromNormalised (p.fromNormalised, p.minimum, p.maximum, normalised);
        }
        EXPECT_EQ (hosted->getText (hosted->getDefaultValue(), 128).toStdString(), expectedText (p, byDefault));
    }
}

TEST_F (HostedInstrument, TypedTextsSetTheirValue)
{
    struct Case
    {
        const char* id;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "AmpAttack", "1.5 s", "1.5s" },
        { "OutputVolume", "-6 dB", "-6dB" },
        { "ArpeggiatorSyncRate", "1/16", "1/16" },
        { "Lfo2SyncRate", "4 bars", "4bars" },
        { "ArpeggiatorPlayMode", "up & down", "Up & Down" },
        { "Lfo1Destination1", "AmpAttack", "AmpAttack" },
        { "WaveshaperBlend", "50 %", "50%" },
        { "SequencerStepsPerBeat", "1/8T", "1/8T" },
    };
    const auto parameters = instrumentParameters();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto* p = table.findById (c.id);
        ASSERT_NE (p, nullptr);
        // The position in the declared list is the index in the filtered host list, since both
        // keep declaration order.
        const auto position = static_cast<int> (std::find (table.getDeclared().begin(), table.getDeclared().end(), p) - table.getDeclared().begin());
        auto* hosted = parameters[position];
        // The text is parsed to a normalised value and shown again, so "-6 dB" comes back as
        // "-6dB".
        EXPECT_EQ (hosted->getText (hosted->getValueForText (c.typed), 128), c.shown);
    }
}

TEST_F (HostedInstrument, PlaysMonoOrStereoOnly)
{
    struct Case
    {
        juce::AudioChannelSet set;
        bool accepted;
    };
    for (const auto& c : { Case { juce::AudioChannelSet::stereo(), true }, Case { juce::AudioChannelSet::mono(), true },
                           Case { juce::AudioChannelSet::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        // Only a single mono or stereo output bus is accepted. A 5.1 bus is refused.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
}

TEST_F (HostedInstrument, RendersBlocksWithNotes)
{
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        midi.clear();
        // The note-on moves 7 samples later each block, up to 133 in block 19. The note-off at
        // sample 400 releases the note started six blocks earlier, so new notes overlap releases.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), block * 7);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 6) % 12), 400);
        instance->processBlock (audio, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (channel, i)));
    }
    instance->releaseResources();
}
} // namespace
} // namespace kestrun
