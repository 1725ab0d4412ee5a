// The counting heap functions (tests/support/AllocationCounter.cpp) and the
// proof that code on the audio thread does not allocate.

#include "core/KestrunProcessor.h"
#include "core/ModulationDestinations.h"
#include "engine/KestrunDSPKernel.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace kestrun::test
{
namespace
{
// Keeps the optimiser from removing an allocation whose result is unused.
void* volatile sink = nullptr;

// Its 64-byte alignment is above the alignment plain new guarantees on common platforms, so new
// OverAligned() goes through the aligned form of operator new, which the case below expects to be
// counted like any other.
struct alignas (64) OverAligned
{
    float values[16];
};

TEST (AllocationCounter, CountsEveryHeapCallInsideAScopeOnly)
{
    // total() is read before and after: the new/delete and malloc/free pairs below run with no
    // Scope open on this thread, so the total must not move.
    const auto before = AllocationCounter::total();
    {
        auto* single = new int (1);
        sink = single;
        delete single;
        sink = std::malloc (16);
        std::free (sink);
    }
    EXPECT_EQ (AllocationCounter::total(), before) << "nothing is counted outside a scope";

    // Each case makes one block and gives it back: two calls, one each way.
    struct Case
    {
        const char* form;
        void (*run)();
    };
    // Every entry acquires one block and releases it. The string case holds 1000 characters, more
    // than a string keeps inside itself, so it takes a heap block and frees it when the lambda
    // returns.
    const Case cases[] = {
        { "new and delete", [] { auto* p = new int (1); sink = p; delete p; } },
        { "new[] and delete[]", [] { auto* p = new float[64]; sink = p; delete[] p; } },
        { "over-aligned new",
          []
          {
              auto* p = new OverAligned();
              sink = p;
              EXPECT_EQ (reinterpret_cast<std::uintptr_t> (p) % alignof (OverAligned), 0u);
              delete p;
          } },
        { "nothrow new", [] { auto* p = new (std::nothrow) int (2); sink = p; delete p; } },
        { "malloc and free", [] { sink = std::malloc (100); std::free (sink); } },
        { "calloc and free", [] { sink = std::calloc (10, 10); std::free (sink); } },
        { "realloc of nothing and free", [] { sink = std::realloc (nullptr, 100); std::free (sink); } },
        { "a growing string", [] { std::string text (1000, 'x'); sink = text.data(); } },
    };
    for (const auto& c : cases)
    {
        // A fresh Scope per case, so each count starts at zero and closes with the iteration.
        AllocationCounter::Scope scope;
        EXPECT_TRUE (AllocationCounter::isCounting());
        c.run();
        EXPECT_EQ (scope.count(), 2) << c.form;
    }

    AllocationCounter::Scope scope;
    void* block = std::malloc (8);
    // Growing to 100000 bytes may move the block elsewhere, yet it is a single call and counts
    // once.
    block = std::realloc (block, 100000);
    sink = block;
    std::free (block);
    std::free (nullptr);
    EXPECT_EQ (scope.count(), 3) << "malloc, realloc and free; freeing nothing is no call to the heap";
}

TEST (AllocationCounter, NestedScopesCountTheirOwnSpanAndRestoreTheOuterState)
{
    AllocationCounter::Scope outer;
    // The unique_ptr is a temporary destroyed at the end of the statement, so each such line is
    // one allocation and one release: two calls.
    sink = std::make_unique<int> (1).get();
    {
        AllocationCounter::Scope inner;
        sink = std::make_unique<int> (2).get();
        sink = std::make_unique<int> (3).get();
        EXPECT_EQ (inner.count(), 4);
    }
    EXPECT_TRUE (AllocationCounter::isCounting()) << "closing the inner scope must not stop the outer one";
    sink = std::make_unique<int> (4).get();
    // 2 before the inner scope, 4 inside it and 2 after: the outer scope counts the inner span as
    // well as its own calls.
    EXPECT_EQ (outer.count(), 8);
}

TEST (AllocationCounter, OtherThreadsAreNotCounted)
{
    // A handshake: 1 tells the worker the scope is open, 2 tells this thread that the worker's
    // heap calls are done.
    std::atomic<int> stage { 0 };
    std::thread worker ([&stage]
    {
        while (stage.load() != 1)
            std::this_thread::yield();
        sink = std::make_unique<std::string> (1000, 'x').get();
        stage.store (2);
    });

    {
        AllocationCounter::Scope scope;
        stage.store (1);
        // Waiting keeps the scope open until the worker has allocated; without it the count could
        // be read before the worker ran at all.
        while (stage.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ (scope.count(), 0);
    }
    worker.join();
}
TEST (AudioThreadAllocations, TheInstrumentAtWorkMakesNoHeapCall)
{
    // Everything on: seven-voice unison with FM on every oscillator, four
    // parallel buses each with drive, crusher and both filters, the compressor,
    // delay and reverb, the arpeggiator and the sequencer, four LFOs and both
    // envelopes routed; parameters automated and MIDI arriving every block.
    KestrunProcessor processor;
    auto& tree = processor.getParameterTree();
    const auto set = [&tree] (const char* id, float value)
    {
        auto* parameter = tree.getParameter (id);
        // A fatal assertion inside a lambda returns from the lambda only; the failure is still
        // recorded for the test.
        ASSERT_NE (parameter, nullptr) << id;
        // convertTo0to1 maps a value given in the parameter's own range onto the normalised 0..1
        // value the host interface takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    const auto destination = [] (const char* name)
    {
        // Destination parameters take a position in the common destination list, so the name
        // becomes that index, as a float.
        return static_cast<float> (getCommonModulationDestinations().indexOf (name));
    };

    set ("PolyMode", 1);
    set ("UnisonState", 7);
    set ("UnisonVoiceCount", 7);
    set ("FmState", 7);
    set ("FmAmount", 30);
    set ("Osc2Gain", -6);
    set ("Osc3Gain", -6);
    set ("NoiseGain", -12);
    set ("PostProcessAlgorithm", 2);
    for (const char* stage : { "WaveshaperState", "BitCrusherState", "HighPassFilterState", "LowPassFilterState" })
        set (stage, 15);
    set ("LowPassFilterResonance", 12);
    set ("LowPassFilterEnvelope", 40);
    set ("CompressorState", 1);
    set ("DelayState", 1);
    set ("ReverbState", 1);
    set ("ArpeggiatorState", 1);
    set ("SequencerState", 1);
    set ("SequencerDestination1", destination ("Osc1WavetablePosition"));
    set ("SequencerAmount1", 50);
    const char* lfoTargets[] = { "LowPassFilterFrequency", "Osc2WavetablePosition", "Pan", "DelayMix" };
    for (int k = 0; k < 4; ++k)
    {
        // Builds the ids Lfo1 to Lfo4; the k-th LFO targets lfoTargets[k], and Retrigger
        // alternates 0, 1, 0, 1.
        const auto lfo = "Lfo" + std::to_string (k + 1);
        set ((lfo + "Destination1").c_str(), destination (lfoTargets[k]));
        set ((lfo + "Amount1").c_str(), 40);
        set ((lfo + "Retrigger").c_str(), k % 2);
    }
    set ("Envelope1Destination1", destination ("HighPassFilterFrequency"));
    set ("Envelope1Amount1", 30);
    set ("Envelope2Destination1", destination ("Osc3Waveform"));
    set ("Envelope2Amount1", 60);

    std::vector<float> table (8 * 2048);
    // Eight frames of 2048 samples; frame f = i / 2048 advances its sine f + 1 times faster than
    // frame 0, so the frames differ.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = std::sin (static_cast<float> (i) * 0.0030679616f * static_cast<float> (1 + i / 2048));
    auto& kernel = static_cast<KestrunDSPKernel&> (processor.getKernel());
    // Both tables are loaded before prepareToPlay and outside any counting scope; a refused load
    // stops the test here.
    ASSERT_TRUE (kernel.loadWavetable (0, table.data(), table.size()));
    ASSERT_TRUE (kernel.loadWavetable (1, table.data(), table.size()));

    constexpr int largestBlock = 4096;
    processor.prepareToPlay (48000, largestBlock);
    juce::AudioBuffer<float> audio (2, largestBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    // Blocks of every size a host may use, notes starting mid-block.
    const int blockSizes[] = { 512, 1, 4096, 64, 333, 2048, 17 };

    // Automated every block, on the audio thread as a host does it.
    const char* automated[] = { "LowPassFilterFrequency", "HighPassFilterResonance", "WaveshaperDrive", "Osc1WavetablePosition",
                                "UnisonDetune",           "FmAmount",                "DelayFeedback",  "ReverbMix",
                                "Lfo1FreeRate",           "CompressorMidAboveThreshold", "ArpeggiatorGate", "SequencerStep03Value",
                                "Lfo3Waveform",           "BitCrusherRate" };

    // Seven events per block, each position taken modulo n so it lies inside the block. Block 3
    // has n = 64: its note-on is note 43, velocity 63, at (3 * 37) % 64 = 47. With n = 1 every
    // event lands on sample 0.
    const auto fill = [&midi] (int block, int n)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + block % 40, static_cast<juce::uint8> (60 + block % 60)), (block * 37) % n);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, block % 128), 20 % n);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 97) % 16384), 30 % n);
        midi.addEvent (juce::MidiMessage::channelPressureChange (1, block % 128), 50 % n);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, (block * 5) % 128), 70 % n);
        // Sustain pedal held for four blocks, then released for four.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 8 < 4 ? 127 : 0), 90 % n);
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (block + 25) % 40), (block * 53 + 400) % n);
    };

    std::int64_t calls = 0;
    int firstBlockWithCalls = -1;
    // 105 blocks run 15 times through the seven sizes.
    for (int block = 0; block < 105; ++block)
    {
        const int n = blockSizes[static_cast<size_t> (block) % std::size (blockSizes)];
        fill (block, n);
        // Refers to the first n samples of audio's two channels without copying, so every block
        // writes into the same storage.
        juce::AudioBuffer<float> piece (audio.getArrayOfWritePointers(), 2, n);
        // Opened after fill and the buffer view, so only the automation and processBlock below are
        // counted.
        const AllocationCounter::Scope scope;
        for (size_t k = 0; k < std::size (automated); ++k)
        {
            auto* parameter = tree.getParameter (automated[k]);
            // Normalised values sweep between 0.05 and 0.95, each parameter at its own phase k.
            parameter->setValueNotifyingHost (0.5f + 0.45f * std::sin (0.05f * static_cast<float> (block) + static_cast<float> (k)));
        }
        processor.processBlock (piece, midi);
        if (scope.count() > 0 && firstBlockWithCalls < 0)
            firstBlockWithCalls = block;
        calls += scope.count();
    }
    EXPECT_EQ (calls, 0) << "first in block " << firstBlockWithCalls;

    int sounding = 0;
    // Voices still active after the last block show that the MIDI reached the synth.
    for (int v = 0; v < kernel.getPolySynth().getVoiceCount(); ++v)
        sounding += kernel.getPolySynth().getVoice (v).active ? 1 : 0;
    EXPECT_GT (sounding, 0) << "the blocks above kept voices busy";
    float loudest = 0.0f;
    for (int c = 0; c < 2; ++c)
        loudest = std::max (loudest, audio.getMagnitude (c, 0, largestBlock));
    EXPECT_GT (loudest, 0.0f);
}
} // namespace
} // namespace kestrun::test
