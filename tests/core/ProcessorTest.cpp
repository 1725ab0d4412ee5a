/*
 * Runs the instrument processor through whole host blocks and checks what reaches the engine. A
 * recording kernel logs each engine call as start and length, and for each MIDI message how many
 * calls preceded it, so a test can see where a block was cut. A counting display stands in for an
 * editor's MIDI display receiver. Other tests use the full processor to check ramp length, output
 * layouts, XY controllers that move only while a receiver is attached, and detaching a receiver
 * while audio runs on another thread. They also check that blocks after the first allocate
 * nothing, and that effect tails do not survive a second prepareToPlay.
 */
#include "core/InstrumentProcessor.h"
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "core/MidiKernel.h"
#include "engine/KestrunDSPKernel.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
/** Records every engine call and the piece of the block in which each MIDI message arrived. */
class RecordingKernel final : public MidiKernel
{
public:
    struct Call
    {
        // First sample and sample count of one engine call; the defaulted == lets whole expected
        // vectors be compared in one EXPECT_EQ.
        std::uint64_t start, length;
        bool operator== (const Call&) const = default;
    };
    struct Arrival
    {
        int status;
        int piece; // number of engine calls made before the message arrived
        std::int64_t timeStamp;
    };

    // Both logs reserve 64 entries so recording does not grow them while the short test blocks
    // stay under that count.
    RecordingKernel()
    {
        setParameterList (std::make_unique<KestrunParameterList>());
        calls.reserve (64);
        arrivals.reserve (64);
    }

    void reset (std::uint64_t, std::uint64_t) override { ++resets; }
    void parameterValueChanged (int, float) override {}

    void process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock) override
    {
        // Each call is logged before being handed to MidiKernel, which keeps the notes and
        // parameter handling of the base class in effect.
        calls.push_back ({ startSample, numSamples });
        MidiKernel::process (numSamples, startSample, subBlock);
    }

    void handleMidiEvent (const std::uint8_t* bytes, int size, std::int64_t eventTime, std::int64_t timeStamp) override
    {
        // Stores the status byte and the number of calls logged so far, then forwards the message
        // so the base class still acts on it.
        arrivals.push_back ({ bytes[0], static_cast<int> (calls.size()), timeStamp });
        MidiKernel::handleMidiEvent (bytes, size, eventTime, timeStamp);
    }

    std::vector<Call> calls;
    std::vector<Arrival> arrivals;
    int resets = 0;
};

class TestProcessor final : public InstrumentProcessor
{
public:
    // One stereo output bus, the recording kernel and a preset manager; recorder() can cast the
    // kernel back because this constructor only accepts a RecordingKernel.
    explicit TestProcessor (std::unique_ptr<RecordingKernel> k)
        : InstrumentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               std::move (k), std::make_unique<PresetManager>())
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    RecordingKernel& recorder() { return static_cast<RecordingKernel&> (getKernel()); }
};

/** A display receiver that counts what it is shown. */
struct CountingDisplay final : InstrumentProcessorDelegate
{
    void noteOn (int, bool) override { ++notesOn; }
    void noteOff (int, bool) override { ++notesOff; }
    void pitchWheelMoved (float position) override { pitch = position; }
    void modWheelMoved (float position) override { mod = position; }
    // Atomic because the audio thread writes these while the test thread reads them.
    std::atomic<int> notesOn { 0 }, notesOff { 0 };
    // Starting at -1 tells a wheel that was never shown apart from one shown at 0.
    std::atomic<float> pitch { -1 }, mod { -1 };
};

// These helpers default to channel 1; the velocity is narrowed to juce::uint8 for the JUCE
// factory.
juce::MidiMessage noteOn (int note, int velocity = 100, int channel = 1) { return juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity)); }
juce::MidiMessage noteOff (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }
juce::MidiMessage controller (int number, int value, int channel = 1) { return juce::MidiMessage::controllerEvent (channel, number, value); }

struct Event
{
    juce::MidiMessage message;
    int position;
};

struct SplitCase
{
    const char* name;
    int blockSize;
    std::vector<Event> events;
    std::vector<RecordingKernel::Call> calls;
    // Expected calls are start and length; arrival pieces give, per event, how many engine calls
    // came before it.
    std::vector<int> arrivalPieces; // per event, in buffer order
};

TEST (ProcessorBlockPath, CutsTheBlockAtNoteEvents)
{
    // The cases fix the splitting rules. Note-ons, note-offs and velocity-0 note-ons cut at their
    // sample, several notes on one sample make one cut, and a cut at sample 0 adds no empty piece.
    // Positions outside the block clamp to 0 or to its last sample, controllers never cut, and no
    // piece exceeds 4096 samples. For example, 10000 samples with a note at 5000 give 0+4096 and
    // 4096+904, then 5000+4096 and 9096+904, and the note arrives after two calls.
    const std::vector<SplitCase> cases {
        { "no MIDI", 512, {}, { { 0, 512 } }, {} },
        { "note at the first sample", 512, { { noteOn (60), 0 } }, { { 0, 512 } }, { 0 } },
        { "note in the middle", 512, { { noteOn (60), 100 } }, { { 0, 100 }, { 100, 412 } }, { 1 } },
        { "two notes on one sample", 512, { { noteOn (60), 100 }, { noteOn (64), 100 } }, { { 0, 100 }, { 100, 412 } }, { 1, 1 } },
        { "note at the last sample", 512, { { noteOn (60), 511 } }, { { 0, 511 }, { 511, 1 } }, { 1 } },
        { "note beyond the block is clamped into it", 512, { { noteOn (60), 900 } }, { { 0, 511 }, { 511, 1 } }, { 1 } },
        { "note before the block is clamped to its start", 512, { { noteOn (60), -20 } }, { { 0, 512 } }, { 0 } },
        { "velocity 0 cuts like a note-off", 512, { { noteOn (60, 0), 200 } }, { { 0, 200 }, { 200, 312 } }, { 1 } },
        { "note-off cuts", 512, { { noteOff (60), 300 } }, { { 0, 300 }, { 300, 212 } }, { 1 } },
        { "controllers do not cut and join their piece", 512,
          { { controller (1, 10), 50 }, { noteOn (60), 100 }, { controller (1, 90), 300 } },
          { { 0, 100 }, { 100, 412 } }, { 0, 1, 1 } },
        { "one-sample block", 1, { { noteOn (60), 0 } }, { { 0, 1 } }, { 0 } },
        { "4096-sample block", 4096, {}, { { 0, 4096 } }, {} },
        { "long block in engine-sized pieces", 10000, {}, { { 0, 4096 }, { 4096, 4096 }, { 8192, 1808 } }, {} },
        { "long block with a note", 10000, { { noteOn (60), 5000 } }, { { 0, 4096 }, { 4096, 904 }, { 5000, 4096 }, { 9096, 904 } }, { 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh processor per case keeps the recorded calls and arrivals from mixing between
        // cases.
        TestProcessor processor (std::make_unique<RecordingKernel>());
        processor.prepareToPlay (48000, c.blockSize);

        juce::AudioBuffer<float> audio (2, c.blockSize);
        juce::MidiBuffer midi;
        for (const auto& e : c.events)
            midi.addEvent (e.message, e.position);

        processor.processBlock (audio, midi);

        auto& recorder = processor.recorder();
        EXPECT_EQ (recorder.calls, c.calls);
        ASSERT_EQ (recorder.arrivals.size(), c.arrivalPieces.size());
        for (size_t i = 0; i < c.arrivalPieces.size(); ++i)
        {
            EXPECT_EQ (recorder.arrivals[i].piece, c.arrivalPieces[i]) << "event " << i;
            // Timestamps must fall inside the block, including the clamped ones sent at -20 and
            // 900.
            EXPECT_GE (recorder.arrivals[i].timeStamp, 0);
            EXPECT_LT (recorder.arrivals[i].timeStamp, c.blockSize);
        }
        // After processBlock the MIDI buffer must be empty, so none of the input goes back to the
        // host.
        EXPECT_TRUE (midi.isEmpty()) << "the host gets no MIDI back";
    }
}

TEST (ProcessorBlockPath, RampLengthIsTwentyMillisecondsRoundedDown)
{
    struct Case
    {
        double rate;
        std::uint64_t samples;
    };
    // At 44100, 48000 and 96000 Hz twenty milliseconds span 882, 960 and 1920 samples; the
    // expected counts are one fewer. The kernel's rampLength and the list's minimumRampSamples
    // must agree with them.
    for (const auto& c : { Case { 44100, 881 }, Case { 48000, 959 }, Case { 96000, 1919 } })
    {
        KestrunProcessor processor;
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.getKernel().rampLength, c.samples) << c.rate;
        EXPECT_EQ (processor.getKernel().getParameterList().minimumRampSamples.load(), c.samples);
        EXPECT_EQ (processor.getKernel().sampleRate, c.rate);
    }
}

TEST (ProcessorBlockPath, AcceptsMonoAndStereoOnly)
{
    KestrunProcessor processor;
    struct Case
    {
        juce::AudioChannelSet set;
        bool accepted;
    };
    // Only a single mono or stereo output bus passes; three-channel, 5.1 and a disabled bus are
    // refused.
    for (const auto& c : { Case { juce::AudioChannelSet::mono(), true }, Case { juce::AudioChannelSet::stereo(), true },
                           Case { juce::AudioChannelSet::createLCR(), false }, Case { juce::AudioChannelSet::create5point1(), false },
                           Case { juce::AudioChannelSet::disabled(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
}

TEST (ProcessorBlockPath, MonoOutputRendersIntoOneChannel)
{
    KestrunProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (44100, 256);
    // A mono layout must reach the kernel as one channel when prepareToPlay runs.
    EXPECT_EQ (processor.getKernel().channelCount, 1);

    juce::AudioBuffer<float> audio (1, 256);
    audio.clear();
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (60), 10);
    processor.processBlock (audio, midi);
    // After rendering a note into a one-channel buffer, the kernel's second channel pointer is
    // still null, so it refers to no channel the buffer lacks.
    EXPECT_EQ (processor.getKernel().channelPointers[1], nullptr);
}

TEST (ProcessorMidi, XYControllersFollowOnlyWhileAnEditorShows)
{
    struct Case
    {
        int controllerNumber, value, parameter;
        float expected;
    };
    // Controllers 113 and 114 map 0..127 onto -1..1 as value / 127 * 2 - 1, so 64 lands at 1/127,
    // about 0.0079, not at 0. They are sent on channel 3 below.
    const Case cases[] = {
        { 113, 0, ParameterIndex::XAxis, -1.0f },
        { 113, 127, ParameterIndex::XAxis, 1.0f },
        { 113, 64, ParameterIndex::XAxis, 64.0f / 127.0f * 2.0f - 1.0f },
        { 114, 0, ParameterIndex::YAxis, -1.0f },
        { 114, 127, ParameterIndex::YAxis, 1.0f },
    };

    for (const bool withEditor : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << "controller " << c.controllerNumber << " value " << c.value << (withEditor ? " with" : " without") << " editor");
            KestrunProcessor processor;
            processor.prepareToPlay (48000, 128);
            CountingDisplay display;
            if (withEditor)
                processor.setMidiDisplayDelegate (&display);

            juce::AudioBuffer<float> audio (2, 128);
            juce::MidiBuffer midi;
            midi.addEvent (controller (c.controllerNumber, c.value, 3), 5);
            processor.processBlock (audio, midi);

            // Without a display receiver the axes stay at 0. The processor's value and the
            // kernel's value are both checked, so neither may lag the other.
            const float expected = withEditor ? c.expected : 0.0f;
            EXPECT_NEAR (processor.getParameterValue (c.parameter), expected, 1e-6f);
            EXPECT_NEAR (processor.getKernel().getParameterValue (c.parameter), expected, 1e-6f);
            // The display is declared after the processor and is destroyed first, so it is
            // detached here before either leaves scope.
            processor.setMidiDisplayDelegate (nullptr);
        }
    }
}

TEST (ProcessorMidi, TheAlternateXYControllersChangeNothing)
{
    KestrunProcessor processor;
    processor.prepareToPlay (48000, 128);
    CountingDisplay display;
    processor.setMidiDisplayDelegate (&display);
    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    // Controllers 115 and 116 must leave both axes at 0 even with a receiver attached.
    midi.addEvent (controller (115, 127), 0);
    midi.addEvent (controller (116, 0), 0);
    processor.processBlock (audio, midi);
    EXPECT_EQ (processor.getParameterValue (ParameterIndex::XAxis), 0.0f);
    EXPECT_EQ (processor.getParameterValue (ParameterIndex::YAxis), 0.0f);
    processor.setMidiDisplayDelegate (nullptr);
}

TEST (ProcessorMidi, TheDisplaySeesNotesAndChannelOneWheels)
{
    TestProcessor processor (std::make_unique<RecordingKernel>());
    processor.prepareToPlay (48000, 128);
    CountingDisplay display;
    processor.setMidiDisplayDelegate (&display);

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (60), 0);
    midi.addEvent (noteOn (62, 0), 1);                              // velocity 0 shows as a release
    midi.addEvent (noteOff (60), 2);
    midi.addEvent (juce::MidiMessage::pitchWheel (2, 16383), 3);    // channel 2: not the on-screen wheel
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 4);
    midi.addEvent (controller (1, 127, 2), 5);                      // channel 2 modulation: not shown
    midi.addEvent (controller (1, 127), 6);
    processor.processBlock (audio, midi);

    // One note-on shows; the velocity-0 note-on and the note-off both show as releases, giving 2.
    // Both wheels end at full scale on channel 1.
    EXPECT_EQ (display.notesOn.load(), 1);
    EXPECT_EQ (display.notesOff.load(), 2);
    EXPECT_FLOAT_EQ (display.pitch.load(), 1.0f);
    EXPECT_FLOAT_EQ (display.mod.load(), 1.0f);
    EXPECT_EQ (processor.recorder().arrivals.size(), 7u) << "every message still reaches the engine";

    // allNotesOff reports a release for each of the 128 note numbers, on top of the two already
    // counted.
    processor.allNotesOff();
    EXPECT_EQ (display.notesOff.load(), 2 + 128);
    processor.setMidiDisplayDelegate (nullptr);
}

TEST (ProcessorMidi, AnEditorCanGoWhileTheAudioThreadShowsNotes)
{
    // The audio thread keeps showing notes while the message thread attaches,
    // detaches and deletes display receivers: a detach must never return
    // while a call into the old receiver is still running.
    TestProcessor processor (std::make_unique<RecordingKernel>());
    processor.prepareToPlay (48000, 64);
    std::atomic<bool> running { true };

    // Each 64-sample block carries one note-on and one note-off, and the recorder is cleared every
    // time so its vectors never grow during the run.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running.load())
        {
            midi.clear();
            midi.addEvent (noteOn (60), 1);
            midi.addEvent (noteOff (60), 2);
            processor.processBlock (buffer, midi);
            processor.recorder().arrivals.clear();
            processor.recorder().calls.clear();
        }
    });

    // 2000 rounds each attach a new receiver, yield so the audio thread can reach it, then detach
    // and delete it at once. Any call still running in it after the detach would touch freed
    // memory.
    for (int i = 0; i < 2000; ++i)
    {
        auto display = std::make_unique<CountingDisplay>();
        processor.setMidiDisplayDelegate (display.get());
        std::this_thread::yield();
        processor.setMidiDisplayDelegate (nullptr);
        display.reset();
    }
    // The audio thread is stopped and joined before the processor leaves scope.
    running.store (false);
    audio.join();
}

TEST (ProcessorMidi, KeyboardNotesReachTheEngineAtTheNextBlock)
{
    KestrunProcessor processor;
    processor.prepareToPlay (48000, 128);
    auto& kernel = static_cast<MidiKernel&> (processor.getKernel());

    // A raw three-byte note-on (status 0x90, channel 1), note 67, velocity 90, queued as if from
    // the message thread.
    const std::uint8_t on[] = { 0x90, 67, 90 };
    kernel.queueMidiFromMessageThread (on, 3);
    EXPECT_TRUE (kernel.notes.getNotes().empty()) << "nothing reaches the held notes off the audio thread";

    juce::AudioBuffer<float> audio (2, 128);
    juce::MidiBuffer midi;
    // An empty MIDI buffer is enough: the queued message is taken in during this processBlock.
    processor.processBlock (audio, midi);
    ASSERT_EQ (kernel.notes.getNotes().size(), 1u);
    EXPECT_EQ (kernel.notes.getNotes()[0].note, 67);
}

TEST (ProcessorAudioThread, AllocatesNothingAfterTheFirstBlock)
{
    KestrunProcessor processor;
    // A heavy patch: every oscillator with seven-voice unison, FM and the crusher.
    auto& tree = processor.getParameterTree();
    // Sets a parameter in its own units by converting to the 0..1 range and going through the
    // host-notifying path.
    const auto set = [&tree] (const char* id, float value)
    {
        auto* parameter = tree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set ("PolyMode", 1);
    set ("UnisonState", 7);
    set ("UnisonVoiceCount", 7);
    set ("FmState", 7);
    set ("FmAmount", 30);
    set ("Osc2Gain", -6);
    set ("Osc3Gain", -6);
    set ("BitCrusherState", 1);
    set ("BitCrusherRate", 50);
    set ("PostProcessAlgorithm", 2);

    // 8192 samples of a sine of the index, loaded into two wavetable slots with the full sample
    // count.
    std::vector<float> table (4 * 2048);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin (static_cast<float> (i) * 0.01f);
    auto& kernel = static_cast<KestrunDSPKernel&> (processor.getKernel());
    ASSERT_TRUE (kernel.loadWavetable (0, table.data(), table.size()));
    ASSERT_TRUE (kernel.loadWavetable (1, table.data(), table.size()));

    // prepareToPlay runs after the parameters and tables are set, and a receiver is attached so
    // the display path is exercised too.
    processor.prepareToPlay (48000, 512);
    CountingDisplay display;
    processor.setMidiDisplayDelegate (&display);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Each block mixes a note-on, the mod wheel, a pitch wheel on a channel cycling through all
    // 16, controller 113 and channel pressure. It adds a sustain pedal that flips every block, a
    // note-off, and a velocity-0 note-on at the block's last sample.
    const auto fill = [&midi] (int block)
    {
        midi.clear();
        midi.addEvent (noteOn (40 + block % 40, 80), 10);
        midi.addEvent (controller (1, block % 128), 20);
        midi.addEvent (juce::MidiMessage::pitchWheel (1 + block % 16, (block * 97) % 16384), 30);
        midi.addEvent (controller (113, block % 128), 40);
        midi.addEvent (juce::MidiMessage::channelPressureChange (2, block % 128), 50);
        midi.addEvent (controller (64, block % 2 == 0 ? 127 : 0), 60);
        midi.addEvent (noteOff (40 + (block + 20) % 40), 300);
        midi.addEvent (noteOn (45, 0), 511);
    };

    // The first block: fourteen notes start.
    midi.clear();
    for (int note = 0; note < 14; ++note)
        midi.addEvent (noteOn (50 + note, 100), note);
    // This first block is left out of the count, giving the processor one block for any first-use
    // allocations.
    processor.processBlock (audio, midi);

    std::int64_t allocations = 0;
    for (int block = 1; block < 200; ++block)
    {
        fill (block);
        // The scope opens after fill, so only allocations made inside processBlock are counted.
        const test::AllocationCounter::Scope scope;
        processor.processBlock (audio, midi);
        allocations += scope.count();
    }
    EXPECT_EQ (allocations, 0);
    int sounding = 0;
    for (int v = 0; v < kernel.getPolySynth().getVoiceCount(); ++v)
        sounding += kernel.getPolySynth().getVoice (v).active ? 1 : 0;
    // At least eight voices must still sound at the end, so the heavy patch was being rendered
    // while nothing was allocated.
    EXPECT_GE (sounding, 8) << "the blocks above kept most voices busy";
    processor.setMidiDisplayDelegate (nullptr);
}

TEST (ProcessorPlayback, EchoesFromBeforeASecondPrepareDoNotComeBack)
{
    // A host that stops and starts playback prepares the processor again, mostly at the same
    // rate, block size and channel count. The effects' tails from before must not sound after it.
    struct Case
    {
        const char* effect;
        double sampleRate;
        int blockSize;
        bool releaseFirst; // the host releases the resources between the two
    };
    // The delay is checked at the same settings, with a release between the prepares, and at 44100
    // Hz with 256-sample blocks; the reverb is checked once.
    const Case cases[] = { { "DelayState", 48000, 512, false }, { "DelayState", 48000, 512, true },
                           { "DelayState", 44100, 256, false }, { "ReverbState", 48000, 512, false } };

    std::vector<float> table (2048);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin (static_cast<float> (i) * 0.0030679616f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.effect << " at " << c.sampleRate << " Hz, blocks of " << c.blockSize
                                         << (c.releaseFirst ? ", released first" : ""));
        KestrunProcessor processor;
        auto& tree = processor.getParameterTree();
        const auto set = [&tree] (const char* id, float value)
        {
            auto* parameter = tree.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        // The chosen effect is switched on with high delay feedback and a long reverb length, so
        // its tail outlasts the note.
        set (c.effect, 1);
        set ("DelayFeedback", 90);
        set ("ReverbLength", 10);
        set ("AmpRelease", 10);
        auto& kernel = static_cast<KestrunDSPKernel&> (processor.getKernel());
        ASSERT_TRUE (kernel.loadWavetable (0, table.data(), table.size()));

        processor.prepareToPlay (48000, 512);
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (noteOn (60, 127), 0);
        // The note plays for 40 blocks and is released at the start of block 40; ten more blocks
        // leave only the tail in the last buffer.
        for (int block = 0; block < 50; ++block)
        {
            processor.processBlock (audio, midi);
            midi.clear();
            if (block == 39)
                midi.addEvent (noteOff (60), 0);
        }
        ASSERT_GT (audio.getMagnitude (0, 512), 1e-3f) << "the tail rings on after the note";

        if (c.releaseFirst)
            processor.releaseResources();
        // The second prepare must silence the tail even when rate, block size and channel count
        // are unchanged and no release came first.
        processor.prepareToPlay (c.sampleRate, c.blockSize);
        juce::AudioBuffer<float> after (2, c.blockSize);
        float peak = 0.0f;
        // About three seconds of blocks: at 48000 Hz with 512 samples that is 144000 / 512 = 281
        // blocks. With no MIDI, the peak over all of them must be exactly zero.
        for (int block = 0; block < static_cast<int> (3.0 * c.sampleRate) / c.blockSize; ++block)
        {
            processor.processBlock (after, midi);
            peak = std::max (peak, after.getMagnitude (0, c.blockSize));
        }
        EXPECT_EQ (peak, 0.0f);
    }
}
} // namespace
} // namespace kestrun
