// What the open editor costs on the message thread, page by page: one 16 ms
// tick of the product editor (header, rules, refreshed controls and displays,
// keyboard strip) followed by the software rendering of whatever the tick
// asked to repaint, as a window would draw it, into an ARGB image at the
// design size. Rows:
//   BM_EditorTickAndRepaint_NothingChanging/page:N  no audio, nothing moves;
//       between ticks, outside the timing, other work leaves the caches cold,
//       as the audio thread, the host and the window system do for a window
//   BM_EditorTickAndRepaint_ChordPlaying/page:N     a held four-note chord;
//       16 ms of audio run between ticks, outside the timing
// Counters: core_percent, the time per tick as a share of the 16 ms period;
// repainted_pixels, the area the tick asked to repaint. A window's own
// overhead (timers, messages, copying the image to the screen) is not
// included: the host tool kestrun-editor-load measures that.

#include "core/KestrunProcessor.h"
#include "support/RepaintRecorder.h"
#include "ui/product/KestrunEditor.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
constexpr double tickMilliseconds = 16.0;
// 16 ms of audio at 48 kHz.
constexpr int blockSize = 256;
constexpr int blocksPerTick = 3;

/** What else runs between two ticks of a window (the audio thread, the host, the window system) leaves the caches cold. */
void evictCaches()
{
    static std::vector<char> other (16 << 20);
    for (size_t i = 0; i < other.size(); i += 64)
        other[i] = static_cast<char> (other[i] + 1);
    benchmark::DoNotOptimize (other.data());
}

class OpenEditor
{
public:
    OpenEditor (int page, bool chord)
    {
        processor.prepareToPlay (48000.0, blockSize);
        editor = std::make_unique<kestrun::KestrunEditor> (processor);
        if (static_cast<size_t> (page) < editor->pageSelector->tabs.size())
            editor->pageSelector->tabs[static_cast<size_t> (page)]->setToggleState (true, juce::sendNotificationSync);
        recorder = &kestrun::test::RepaintRecorder::attachTo (*editor);
        canvas = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

        if (chord)
            for (int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
        // Settle: the first ticks apply what construction and the first notes left to them.
        for (int i = 0; i < 20; ++i)
        {
            playTick();
            tickAndRepaint();
        }
        recorder->clear();
    }

    ~OpenEditor()
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void playTick()
    {
        for (int i = 0; i < blocksPerTick; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            midi.clear();
        }
    }

    /** One tick, then the requested area drawn as a window would draw it; returns the pixels repainted. */
    long long tickAndRepaint()
    {
        recorder->clear();
        editor->timerCallback();
        if (recorder->area.isEmpty())
            return 0;
        const auto pixels = recorder->pixelCount();
        for (const auto& r : recorder->area)
            canvas.clear (r);
        juce::Graphics g (canvas);
        g.reduceClipRegion (recorder->area);
        editor->paintEntireComponent (g, true);
        return pixels;
    }

private:
    kestrun::KestrunProcessor processor;
    std::unique_ptr<kestrun::KestrunEditor> editor;
    kestrun::test::RepaintRecorder* recorder = nullptr;
    juce::Image canvas;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

void runTicks (benchmark::State& state, bool chord)
{
    OpenEditor open (static_cast<int> (state.range (0)) - 1, chord);

    double seconds = 0.0;
    long long pixels = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        if (chord)
            open.playTick();
        else
            evictCaches();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        pixels += open.tickAndRepaint();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const auto ticks = static_cast<double> (state.iterations());
    state.counters["core_percent"] = benchmark::Counter (seconds * 1000.0 / tickMilliseconds * 100.0 / ticks);
    state.counters["repainted_pixels"] = benchmark::Counter (static_cast<double> (pixels) / ticks);
}

void BM_EditorTickAndRepaint_NothingChanging (benchmark::State& state)
{
    runTicks (state, false);
}

void BM_EditorTickAndRepaint_ChordPlaying (benchmark::State& state)
{
    runTicks (state, true);
}
} // namespace

BENCHMARK (BM_EditorTickAndRepaint_NothingChanging)->ArgName ("page")->DenseRange (1, 8)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_EditorTickAndRepaint_ChordPlaying)->ArgName ("page")->DenseRange (1, 8)->Unit (benchmark::kMicrosecond);
