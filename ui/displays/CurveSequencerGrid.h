#pragma once

#include "ui/displays/CurveSequencerStep.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kestrun
{
/** A horizontal value line of the curve sequencer grid, with its label. */
struct GridLine
{
    GridLine (float lineValue, juce::String lineLabel, float lineAlpha = 0.4f)
        : value (lineValue), label (std::move (lineLabel)), alpha (lineAlpha)
    {
    }

    /** Level 0..1. */
    float value = 0.0f;
    juce::String label;
    /** false: the label's box starts 1.5 font heights above the line; true: at the line. */
    bool labelBelow = false;
    float alpha = 0.4f;
};

/**
    The transparent surface over the sequencer's step columns: value lines
    with labels, step separators and the outline, drawn above the curves.
    It takes the mouse: pressing or dragging in the value area paints step
    levels (snapped to the value lines when snapping is on), a click in the
    footer band advances a step's curve kind, and a drag along the footers
    copies the pressed step's kind. Each press is one undo step. Right-button
    events are left to the container.
*/
class CurveSequencerGrid : public juce::Component
{
public:
    CurveSequencerGrid();
    ~CurveSequencerGrid() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Replaces the value lines; repaints. */
    void setGridLines (std::vector<GridLine> newLines);
    const std::vector<GridLine>& getGridLines() const noexcept { return lines; }

    /** Any thread (the product editor follows its snap parameter at once). */
    void setSnap (bool shouldSnap) noexcept { snap.store (shouldSnap, std::memory_order_relaxed); }
    bool getSnap() const noexcept { return snap.load (std::memory_order_relaxed); }
    void setResetLevel (float level) noexcept { resetLevel = level; }
    float getResetLevel() const noexcept { return resetLevel; }
    void setLength (int newLength) noexcept { length = newLength; }
    int getLength() const noexcept { return length; }
    void setState (juce::AudioProcessorValueTreeState* tree) noexcept { state = tree; }
    void setDimmed (bool shouldBeDimmed) noexcept { dimmed = shouldBeDimmed; }
    bool isDimmed() const noexcept { return dimmed; }
    void setValueAreaShare (float share)
    {
        valueAreaShare = share;
        layoutLabels();
    }
    float getValueAreaShare() const noexcept { return valueAreaShare; }

    std::vector<CurveSequencerStep*>& getSteps() noexcept { return steps; }

    /** The active step under x: clamp (floor (x / width * length), 0, length - 1). */
    int stepIndexAt (int x) const noexcept;
    /** The level of a pointer at y in the value area, 0..1 (not snapped). */
    float levelAt (float y) const noexcept;
    /** The value of the line nearest to level (the earlier line wins a tie); level itself without lines. */
    float snapToLines (float level) const noexcept;

    /** The alpha of a line as drawn: 0.8 x its alpha, 0x1a while dimmed. */
    juce::uint8 getLineAlpha (const GridLine& line) const noexcept;
    bool linesShareAlpha() const noexcept { return uniformAlpha; }

    juce::Label& getLabel (size_t lineIndex) const { return *labels[lineIndex]; }

private:
    /** Visits the steps from the one after the previous event's up to index (or index alone), with each one's share of the way. */
    template <typename Visit>
    void forEachStepPassed (int index, Visit&& visit);
    void addLabel();
    void layoutLabels();
    float getValueAreaBottom() const noexcept;

    juce::AudioProcessorValueTreeState* state = nullptr;
    float valueAreaShare = 0.88f;
    std::atomic<bool> snap { false };
    std::vector<CurveSequencerStep*> steps;
    float resetLevel = 1.0f;
    bool dimmed = false;
    int length = 16;
    bool footerPress = false;
    int pressedStep = -1;
    /** The step and unsnapped level of the previous event of the press, so that a fast drag paints the steps between. */
    int lastDragStep = -1;
    float lastDragLevel = 0.0f;
    ParameterGestures gestures;
    std::vector<GridLine> lines;
    bool uniformAlpha = false;
    std::vector<std::unique_ptr<juce::Label>> labels;
    juce::Font font;
    // Cleared and refilled by paint; they keep their storage, so painting allocates no path data.
    juce::Path linesPath;
    juce::Path separatorPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSequencerGrid)
};
} // namespace kestrun
