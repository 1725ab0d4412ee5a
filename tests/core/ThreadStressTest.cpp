#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
/**
    Everything a host and a user do at once, for a few seconds: the audio
    thread renders blocks of 1 to 512 samples with notes, wheels, pressure,
    sustain and the XY controllers in every block, fourteen voices sounding;
    two host threads automate every parameter at random; the message thread
    loads presets, randomises, swaps wavetables, saves and restores the state,
    undoes, plays the on-screen keyboard and reads the display values.

    Its value is in the ThreadSanitizer build, where any unsynchronised access
    between these threads fails the test; elsewhere it checks that nothing
    crashes or hangs.
*/
TEST (ThreadStress, HostAutomationPresetsAndWavetablesWhileFourteenVoicesPlay)
{
    KestrunProcessor processor;
    processor.prepareToPlay (48000, 512);
    auto& kernel = static_cast<KestrunDSPKernel&> (processor.getKernel());
    const auto& hostParameters = static_cast<juce::AudioProcessor&> (processor).getParameters();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (7);
        while (running.load())
        {
            const int block = blocks.load();
            // Mostly short blocks: every block start is a hand-over point.
            const int size = 1 + random.nextInt (block % 8 == 0 ? 512 : 64);
            buffer.setSize (2, size, false, false, true);
            midi.clear();
            if (block % 200 == 0)
            {
                for (int note = 0; note < 14; ++note)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + note, juce::uint8 (100)), note % size);
            }
            else
            {
                const int note = 36 + random.nextInt (48);
                midi.addEvent (juce::MidiMessage::noteOn (1 + block % 2, note, juce::uint8 (1 + random.nextInt (127))), random.nextInt (size));
                midi.addEvent (juce::MidiMessage::noteOff (1 + block % 2, 36 + random.nextInt (48)), random.nextInt (size));
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), 0);
                midi.addEvent (juce::MidiMessage::pitchWheel (1 + block % 3, random.nextInt (16384)), 0);
                midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, block % 50 < 25 ? 127 : 0), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 113 + block % 2, random.nextInt (128)), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, random.nextInt (128)), 0);
            }
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    const auto automate = [&] (int seed)
    {
        juce::Random random (seed);
        while (running.load())
            hostParameters[random.nextInt (hostParameters.size())]->setValueNotifyingHost (random.nextFloat());
    };
    std::thread automation1 (automate, 1);
    std::thread automation2 (automate, 2);

    // The message thread: this one.
    auto& presets = processor.getPresetManager();
    juce::Random random (3);
    std::vector<float> tables[2] = { std::vector<float> (4 * 2048), std::vector<float> (64 * 2048) };
    for (auto& table : tables)
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = std::sin (static_cast<float> (i) * 0.0031f * static_cast<float> (1 + i / 2048));

    // At least three seconds and 100 blocks. Sanitizer builds on a busy machine
    // render a heavy random patch slowly, so the cap is generous: it only
    // guards against a hang.
    int actions = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto busy = [&]
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return (elapsed < std::chrono::seconds (3) || blocks.load() < 100) && elapsed < std::chrono::minutes (10);
    };
    while (busy())
    {
        switch (actions % 7)
        {
            case 0:
                if (! presets.presets.empty())
                    presets.loadPreset (presets.presets[static_cast<size_t> (random.nextInt (static_cast<int> (presets.presets.size())))]);
                break;
            case 1:
                processor.randomiseParameters();
                break;
            case 2:
            {
                const auto& table = tables[actions / 7 % 2];
                kernel.loadWavetable (actions % 2, table.data(), table.size());
                break;
            }
            case 3:
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                break;
            }
            case 4:
                processor.getUndoManager().undo();
                break;
            case 5:
            {
                const std::uint8_t key[] = { static_cast<std::uint8_t> (actions % 14 == 5 ? 0x90 : 0x80), 60, 100 };
                kernel.queueMidiFromMessageThread (key, 3);
                break;
            }
            default:
                // What an editor's timer reads.
                for (int index = 0; index < kernel.getParameterList().getSlotCount(); ++index)
                {
                    if (auto* live = kernel.getLiveValues (index))
                        (void) live[0].load();
                    (void) kernel.isModulated (index);
                }
                (void) kernel.getWavetableSlot (0).tableChanged.exchange (false);
                break;
        }
        kernel.releaseRetiredResources();
        ++actions;
        std::this_thread::yield();
    }

    running.store (false);
    audio.join();
    automation1.join();
    automation2.join();

    // The audio thread ran all along, its blocks overlapping the other threads' work.
    EXPECT_GE (blocks.load(), 100);
    EXPECT_GT (actions, 20);
}
} // namespace
} // namespace kestrun
