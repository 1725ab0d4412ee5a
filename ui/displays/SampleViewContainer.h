#pragma once

#include "ui/displays/ParameterGestures.h"
#include "ui/displays/SampleWindow.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    Turns a dropped audio file into sample data. The reader belongs to the
    caller and is deleted when the call returns: copy what you need.
*/
class SampleLoader
{
public:
    virtual ~SampleLoader() = default;
    virtual bool canLoad (juce::AudioFormatReader* reader) = 0;
    virtual void load (juce::AudioFormatReader* reader) = 0;
};

/**
    A view whose content can be zoomed (vertical drag: down zooms in, up
    out, up to 10 times) and panned (horizontal drag) with the left button;
    the point under the press stays put while zooming.
*/
class ZoomAndPanView : public UIView
{
public:
    ZoomAndPanView();
    ~ZoomAndPanView() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;

    virtual void zoomGestureStarted() {}
    virtual void zoomGestureEnded() {}
    /** start and end: the visible part of the content (0..1); anchor: the press point in content proportions. */
    virtual void visibleRangeChanged (float start, float end, float anchor);

    /** Content x offset (1 - zoom .. 0) and zoom (1..10), in proportions of the view's width. */
    float getOffset() const noexcept { return contentRect.getX(); }
    float getZoom() const noexcept { return contentRect.getWidth(); }

    /** Where the pointer goes on release: the present horizontal position at the press height (screen). */
    juce::Point<float> getReleasePointerPosition (const juce::MouseEvent& event) const;

    float maximumZoom = 10.0f;
    float zoomSensitivity = 3.0f;

protected:
    juce::Component* content = nullptr;

private:
    void updateContent();
    juce::Point<float> toViewProportions (juce::Point<float> position) const noexcept;

    juce::Point<float> pressPoint;
    juce::Point<float> currentPoint;
    juce::Rectangle<float> contentRect { 0.0f, 0.0f, 1.0f, 1.0f };
    juce::Point<float> pressScreenPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomAndPanView)
};

/**
    The sample editor's zoomable view of its sample window. It accepts a
    dropped audio file only when a loader is set and the file opens as a
    readable, reasonably sized audio file.
*/
class SampleView : public ZoomAndPanView, public juce::FileDragAndDropTarget
{
public:
    /** Longest file accepted, in sample frames (about 23 minutes at 48 kHz). */
    static constexpr juce::int64 maximumSampleLength = juce::int64 (1) << 26;
    static constexpr unsigned int maximumChannels = 8;

    explicit SampleView (SampleControlViewDelegate* stripDelegate);
    ~SampleView() override;

    void paint (juce::Graphics& g) override;

    void zoomGestureStarted() override;
    void zoomGestureEnded() override;
    void visibleRangeChanged (float start, float end, float anchor) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void setReversed (bool shouldBeReversed);
    void setStartPosition (float position);
    void setEndPosition (float position);
    void setThirdCursorPosition (float position);

    /** A reader for the first file, or null when it is missing, unreadable, empty or too large. */
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::StringArray& files);

    SampleWindow& getWindow() noexcept { return *window; }
    bool isDragOver() const noexcept { return dragOver; }

    SampleLoader* loader = nullptr;

private:
    std::unique_ptr<SampleWindow> window;
    juce::AudioFormatManager formatManager;
    bool dragOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleView)
};

/** A parameter value that arrived on some thread, waiting for the refresh. */
struct PendingParameterValue
{
    explicit PendingParameterValue (int index) : parameterIndex (index) {}

    int parameterIndex;
    std::atomic<float> value { 0.0f };
    std::atomic<bool> pending { false };
};

/**
    The sample editor (type code 32): a zoomable two-lane waveform with
    three cursors and a shaded region, bound to eight parameters: reverse,
    display gain (dB), three cursor positions (%), region mode, region
    switch and region taper (%).
*/
class SampleViewContainer : public UIContainer,
                            public SampleControlViewDelegate,
                            public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int parameterCount = 8;

    SampleViewContainer (ParameterUI* displayParameter, std::vector<Parameter*> extraParameters, const std::string& label);
    ~SampleViewContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    /** Applies the values that arrived since the last call, then repaints the marked lanes. */
    void refresh() override;

    void firstCursorMoved (float position) override;
    void secondCursorMoved (float position) override;
    void thirdCursorMoved (float position) override;
    void cursorDragStarted (int index) override;
    void cursorDragEnded (int index) override;

    /** Any thread: stores the mapped value for the next refresh. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** A parameter's real value as the view uses it (role = position in the list of eight). */
    static float mapValue (int role, float value) noexcept;

    SampleView& getView() noexcept { return *view; }

private:
    void updateRegion();
    void apply (int role, float value);
    void setCursorParameter (int role, float position);

    juce::AudioProcessorValueTreeState* state = nullptr;
    std::unique_ptr<SampleView> view;
    std::vector<Parameter*> parameters;
    juce::RangedAudioParameter* cursorParameters[3] = {};
    int regionMode = 0;
    int regionSwitch = 0;
    float regionTaper = 0.0f;
    std::vector<std::unique_ptr<PendingParameterValue>> pendingValues;
    ParameterGestures gestures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleViewContainer)
};
} // namespace kestrun
