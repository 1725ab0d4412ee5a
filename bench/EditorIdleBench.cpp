// What the open editor costs while nothing changes: the 16 ms timer tick of the
// product editor (header, undo buttons, titles, rules, refreshed displays, the
// keyboard strip) with the engine idle, and with a held chord whose meters,
// LFOs and sequencer keep moving. Divide the time per tick by 16 ms for the
// share of one core; the counter "core_percent" shows that figure. Painting
// needs a window and is not included here.

#include "core/KestrunProcessor.h"
#include "ui/product/KestrunEditor.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>

namespace
{
constexpr double tickMilliseconds = 16.0;

void runTicks (benchmark::State& state, bool playing)
{
    kestrun::KestrunProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto editor = std::make_unique<kestrun::KestrunEditor> (processor);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    if (playing)
        for (int note : { 48, 55, 60, 64 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    // Settle: the first ticks apply what construction left to them.
    for (int i = 0; i < 10; ++i)
        editor->timerCallback();

    double seconds = 0.0;
    for (auto _ : state)
    {
        if (playing)
        {
            state.PauseTiming();
            // About one tick's worth of audio at 48 kHz.
            processor.processBlock (buffer, midi);
            processor.processBlock (buffer, midi);
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        editor->timerCallback();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["core_percent"] = benchmark::Counter (seconds * 1000.0 / tickMilliseconds * 100.0 / static_cast<double> (state.iterations()));
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

void BM_EditorIdleTick (benchmark::State& state)
{
    runTicks (state, false);
}

void BM_EditorTickWhilePlaying (benchmark::State& state)
{
    runTicks (state, true);
}
} // namespace

BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTickWhilePlaying)->Unit (benchmark::kMicrosecond);
