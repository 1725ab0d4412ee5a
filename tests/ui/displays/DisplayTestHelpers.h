#pragma once

#include "InstrumentDisplayFixture.h"

#include "ui/framework/UIMetrics.h"

#include <map>

namespace juce
{
// The framework's own message-loop step (Linux); lets a test deliver asynchronous notifications.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrun::test
{
/** Delivers the messages waiting on the message thread (asynchronous notifications). */
inline void deliverPendingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Paints a container at a few sizes, dimmed and not, refreshing in between; nothing may assert or crash. */
inline void paintDimmedAndNot (UIContainer& container)
{
    for (const bool dimmed : { false, true })
    {
        container.setDimmed (dimmed);
        container.refresh();
        paintAtSizes (container, { { 0, 0, 300, 200 }, { 0, 0, 37, 23 }, { 0, 0, 1, 1 }, { 0, 0, 0, 0 }, { 0, 0, 900, 140 } });
    }
}

/** The editor's smallest and largest scale. */
inline constexpr float editorScales[] = { 0.5f, 1.2f };

/** How many pixels of an image are not fully transparent. */
inline int paintedPixels (const juce::Image& image)
{
    int painted = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return painted;
}

/**
    Records the host's change gestures of a processor, by host parameter
    index: a host sees a gesture begin before the first change of a drag
    and end when the drag ends.
*/
struct GestureRecorder final : public juce::AudioProcessorListener
{
    explicit GestureRecorder (juce::AudioProcessor& processorToWatch) : processor (processorToWatch) { processor.addListener (this); }
    ~GestureRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (open.count (index) == 0 || open[index] <= 0)
            ++changesOutsideGestures;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[index];
        ++open[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[index];
        --open[index];
    }

    /** Gestures begun and not ended, over all parameters. */
    int stillOpen() const
    {
        int sum = 0;
        for (const auto& [index, count] : open)
            sum += count;
        return sum;
    }

    juce::AudioProcessor& processor;
    std::map<int, int> begins, ends, open;
    int changesOutsideGestures = 0;
};

/** The topmost row of a column whose pixel is not transparent, or -1. */
inline int topmostPaintedRow (const juce::Image& image, int x)
{
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getAlpha() > 0)
            return y;
    return -1;
}
} // namespace kestrun::test
