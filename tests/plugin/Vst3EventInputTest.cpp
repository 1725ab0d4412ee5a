// What a host sends the instrument's VST3 wrapper in its list of events, handed to the bundle's
// audio processor as a host hands it: the framework's hosting puts only what its own MIDI buffer
// holds into that list, and a host may send more.

#include "HostedBundle.h"
#include "support/LongSysex.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

// The interfaces have no virtual destructors: objects are never deleted through them.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

/** The events of one block, owned by the caller, so counting references is moot. */
class EventList final : public Vst::IEventList
{
public:
    explicit EventList (std::vector<Vst::Event> eventsToSend) : events (std::move (eventsToSend)) {}

    tresult PLUGIN_API queryInterface (const TUID asked, void** object) override
    {
        if (FUnknownPrivate::iidEqual (asked, Vst::IEventList::iid) || FUnknownPrivate::iidEqual (asked, FUnknown::iid))
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& event) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        event = events[(size_t) index];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent (Vst::Event& event) override
    {
        events.push_back (event);
        return kResultOk;
    }

private:
    std::vector<Vst::Event> events;
};

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

/** The audio processor behind a hosted VST3 instance. */
IPtr<Vst::IAudioProcessor> audioProcessorOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            processor = FUnknownPtr<Vst::IAudioProcessor> (client.getIComponentPtr());
        }
        IPtr<Vst::IAudioProcessor> processor;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.processor;
}

TEST (Vst3EventInput, PlaysANoteSentBehindASystemExclusiveMessageOfAnyLength)
{
    juce::String error;
    const auto instance = kestrun::test::loadBundle (error);
    ASSERT_NE (instance, nullptr) << error;
    const auto processor = audioProcessorOf (*instance);
    ASSERT_TRUE (processor != nullptr);

    // Set up, activated and processing as the framework's hosting leaves it; the buses as it laid them out.
    constexpr int blockSize = 512;
    instance->prepareToPlay (48000.0, blockSize);
    const auto busesOf = [&instance] (bool isInput, std::vector<std::vector<float>>& channels, std::vector<std::vector<float*>>& pointers)
    {
        std::vector<Vst::AudioBusBuffers> buses ((size_t) instance->getBusCount (isInput));
        for (size_t bus = 0; bus < buses.size(); ++bus)
        {
            auto& busPointers = pointers.emplace_back();
            for (int channel = 0; channel < instance->getChannelCountOfBus (isInput, (int) bus); ++channel)
                busPointers.push_back (channels.emplace_back ((size_t) blockSize).data());
            buses[bus].numChannels = (int32) busPointers.size();
            buses[bus].channelBuffers32 = busPointers.data();
        }
        return buses;
    };
    // Each channel's samples stay where they are while the lists of them grow.
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> pointers;
    auto inputs = busesOf (true, channels, pointers);
    auto outputs = busesOf (false, channels, pointers);
    ASSERT_FALSE (outputs.empty());

    // The loudest sample of the main output over `blocks` blocks, the events in the first.
    const auto play = [&] (std::vector<Vst::Event> events, int blocks)
    {
        float peak = 0.0f;
        for (int block = 0; block < blocks; ++block)
        {
            EventList list (block == 0 ? std::move (events) : std::vector<Vst::Event> {});
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = (int32) inputs.size();
            data.inputs = inputs.data();
            data.numOutputs = (int32) outputs.size();
            data.outputs = outputs.data();
            data.inputEvents = &list;
            for (auto& channel : channels)
                std::fill (channel.begin(), channel.end(), 0.0f);
            EXPECT_EQ (processor->process (data), kResultOk);
            for (int channel = 0; channel < outputs[0].numChannels; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    peak = std::max (peak, std::abs (outputs[0].channelBuffers32[channel][i]));
        }
        return peak;
    };

    for (const auto length : kestrun::test::sysexLengthsAroundTheLimit)
    {
        SCOPED_TRACE (length);
        // A host sends the data between F0 and F7.
        const auto data = kestrun::test::sysexDataOf (length);
        Vst::Event sysex {};
        sysex.type = Vst::Event::kDataEvent;
        sysex.sampleOffset = 100;
        sysex.data.type = Vst::DataEvent::kMidiSysEx;
        sysex.data.size = (uint32) data.size();
        sysex.data.bytes = data.data();
        Vst::Event note {};
        note.type = Vst::Event::kNoteOnEvent;
        note.sampleOffset = 100;
        note.noteOn.pitch = 60;
        note.noteOn.velocity = 0.8f;
        note.noteOn.noteId = -1;

        // Nothing sounds on from the row before.
        instance->reset();
        ASSERT_LT (play ({}, 1), 1.0e-4f);

        const kestrun::test::Watchdog watchdog ("a block with a message of " + std::to_string (length) + " bytes and a note");
        EXPECT_GT (play ({ sysex, note }, 10), 0.05f) << "the note was not played";
    }
    instance->releaseResources();
}
} // namespace
