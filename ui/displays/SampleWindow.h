#pragma once

#include "ui/displays/DisplayListExchange.h"
#include "ui/framework/UIView.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun
{
/** Told when the user drags a cursor of the strip. */
class SampleCursorDelegate
{
public:
    virtual ~SampleCursorDelegate() = default;
    virtual void cursorMoved (int index, float position) = 0;
    /** A left-button press on the cursor begins and its release ends one drag. */
    virtual void cursorDragStarted (int /*index*/) {}
    virtual void cursorDragEnded (int /*index*/) {}
};

/** Told which of the three cursors the user moved (positions 0..1). */
class SampleControlViewDelegate
{
public:
    virtual ~SampleControlViewDelegate() = default;
    virtual void firstCursorMoved (float position) = 0;
    virtual void secondCursorMoved (float position) = 0;
    virtual void thirdCursorMoved (float position) = 0;
    /** A drag of cursor index (0..2) begins or ends: one undo step and one host gesture per drag. */
    virtual void cursorDragStarted (int /*index*/) {}
    virtual void cursorDragEnded (int /*index*/) {}
};

/**
    One lane of sample data drawn as its outline. The outline has a fixed
    800 points covering only the visible range, each the largest and
    smallest sample of its window (or, below 2 samples a point, the
    interpolated value as a single line), and is rebuilt only when marked.
*/
class SampleWaveform : public UIView
{
public:
    SampleWaveform();
    ~SampleWaveform() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The lane's samples (not copied: the owner keeps them alive while shown), then recomputes. */
    void setSampleData (const float* data, std::uint64_t count);
    /** Recomputes the outline's points for the reverse flag and visible range. */
    void updateEnvelope();

    /** Asks for a path rebuild and a repaint at the next refresh. */
    void markChanged() noexcept
    {
        repaintRequested = true;
        pathDirty = true;
    }

    const float* sampleData = nullptr;
    std::uint64_t sampleCount = 0;
    float displayGain = 1.0f;
    bool reversed = false;
    std::uint64_t pointCount = 800;
    std::vector<float> positions;
    std::vector<float> upper;
    std::vector<float> lower;
    bool interpolated = false;
    float visibleStart = 0.0f;
    float visibleEnd = 1.0f;
    float selectionStart = 0.0f;
    float selectionEnd = 1.0f;
    juce::Path outline;
    bool repaintRequested = false;
    bool pathDirty = true;

private:
    void rebuildPath();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleWaveform)
};

/**
    Read-head lines and dots over the lanes; whoever supplies the sample
    fills the lists: on the message thread directly, or from one other
    thread (an audio engine playing the sample) through publishReadHeads
    and publishDots, which the owner's refresh takes over without a lock.
*/
class SampleReadHeadsView : public UIView
{
public:
    static constexpr size_t maximumReadHeads = 16;
    static constexpr size_t maximumDots = 64;

    struct ReadHead
    {
        float position = 0.0f;
        float alpha = 1.0f;
    };

    struct Dot
    {
        int lane = 0;
        float position = 0.0f;
        float value = 0.0f;
        float alpha = 1.0f;
    };

    explicit SampleReadHeadsView (std::uint64_t lanes);
    ~SampleReadHeadsView() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override { repaint(); }

    /** One producer thread: the read heads and dots to show from the next refresh on (cut to the maxima). */
    void publishReadHeads (const ReadHead* heads, size_t count) noexcept { readHeadExchange.publish (heads, count); }
    void publishDots (const Dot* newDots, size_t count) noexcept { dotExchange.publish (newDots, count); }
    /** Message thread: takes what was published since the last call and repaints when anything arrived. */
    void collectPublished();

    std::uint64_t laneCount;
    std::vector<ReadHead> readHeads;
    std::vector<Dot> dots;

private:
    DisplayListExchange<ReadHead, maximumReadHeads> readHeadExchange;
    DisplayListExchange<Dot, maximumDots> dotExchange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleReadHeadsView)
};

/** A draggable bracket marking a position: kind 0 opens to the right, kind 1 to the left. */
class SampleCursor : public UIView
{
public:
    SampleCursor (int cursorIndex, int cursorKind, juce::Colour colour, SampleCursorDelegate* cursorDelegate);
    ~SampleCursor() override = default;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    const int kind;
    float position = 0.0f;
    const int index;
    bool pressed = false;
    SampleCursorDelegate* delegate = nullptr;

private:
    // Refilled by each paint; it keeps its storage.
    juce::Path bracket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleCursor)
};

/** The strip over the lanes: three cursors, the shaded region between cursors 3 and 2, and the zoom anchor line. */
class SampleControlView : public UIView, public SampleCursorDelegate
{
public:
    explicit SampleControlView (SampleControlViewDelegate* controlDelegate);
    ~SampleControlView() override;

    void paint (juce::Graphics& g) override;
    void resized() override { layoutCursors(); }

    void cursorMoved (int index, float position) override;
    void cursorDragStarted (int index) override;
    void cursorDragEnded (int index) override;
    void layoutCursors();

    /** The region's outline for the present size, cursors and taper. */
    juce::Path createRegionPath() const;
    /** Fills path (cleared first) with the region's outline. */
    void buildRegionPath (juce::Path& path) const;

    SampleCursor& getCursor (int index) const { return *cursors[static_cast<size_t> (index)]; }

    SampleControlViewDelegate* delegate = nullptr;
    float anchorPosition = 0.0f;
    bool anchorVisible = false;
    int cursorCount = 3;
    std::vector<std::unique_ptr<SampleCursor>> cursors;
    float cursorWidthFactor = 7.0f;
    bool regionVisible = false;
    float regionTaper = 0.0f;

private:
    // Refilled by each paint; it keeps its storage.
    juce::Path region;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleControlView)
};

/** What the sample editor zooms: two stacked lanes, the read heads and the cursor strip on top. */
class SampleWindow : public UIView
{
public:
    explicit SampleWindow (SampleControlViewDelegate* stripDelegate);
    ~SampleWindow() override;

    void resized() override;

    std::uint64_t waveformCount = 2;
    std::uint64_t laneCount = 2;
    std::vector<std::unique_ptr<SampleWaveform>> waveforms;
    std::unique_ptr<SampleReadHeadsView> readHeads;
    std::unique_ptr<SampleControlView> strip;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleWindow)
};
} // namespace kestrun
