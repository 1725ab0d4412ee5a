#pragma once

#include "ui/framework/ButtonLookAndFeel.h"
#include "ui/framework/SliderContainer.h"
#include "ui/framework/UIContainer.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace kestrun
{
struct WavetableSlot;

/**
    The picture of a table of frames (400 points each): in 3D a stack of
    frame lines, the first lowest, and in either mode a white line at the
    engine's current position. Dragging sets the position (vertically,
    0..100) and the fold (horizontally, -100..100), one undo step per
    gesture.

    The table, its frame count and its changed flag belong to the engine
    and are read on the message thread with plain loads; nothing is drawn
    from the table until it is bound.
*/
class WavetableWindow : public juce::Component
{
public:
    /** Frames the bound table holds at most (the engine's preview of up to 256 frames). */
    static constexpr std::size_t frameCapacity = 256;
    static constexpr std::size_t pointsPerFrame = 400;

    WavetableWindow();
    ~WavetableWindow() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The table: frame after frame of 400 points, its frame count and the flag raised when it changes. */
    void bind (const float* table, const int* frameCountSource, std::atomic<bool>* changedSource);

    /**
        Every editor tick: takes a changed table (frame count, lines) and new
        live values, and repaints when anything changed.
    */
    virtual void refresh();

    void drawFrames (juce::Graphics& g);
    /** Adds the line of position 0..1 (interpolated between the two nearest frames) as a new sub-path. */
    void addFramePath (float position, juce::Path& path) const;
    /** Where sample index i of value sample is drawn, for a line at depth (1 = front, 0 = back). */
    juce::Point<float> pointForSample (std::size_t index, float sample, float depth) const;
    /** Forgets both cached paths; the next paint rebuilds them. */
    void clearPaths();

    juce::AudioProcessorValueTreeState* tree = nullptr;
    bool dimmed = false;
    juce::Colour accentColour { 0xff00b8f8 };
    juce::RangedAudioParameter* positionParameter = nullptr;
    juce::RangedAudioParameter* foldParameter = nullptr;
    /** The engine's display floats of the two parameters (normalised). */
    const std::atomic<float>* livePosition = nullptr;
    const std::atomic<float>* liveFold = nullptr;
    const float* preview = nullptr;
    const int* frameCountSource = nullptr;
    std::atomic<bool>* previewChanged = nullptr;
    std::size_t maximumLines = 6;
    std::size_t frameCount = 2;
    std::size_t linesDrawn = 2;
    juce::Path frameLinesPath;
    juce::Path positionPath;
    float cachedLivePosition = 0.0f;
    float cachedLiveFold = 0.0f;
    bool threeD = true;

protected:
    /** Steps shared by every refresh; whether the picture must be repainted. */
    bool takeSourceChanges();
    void drawPositionLine (juce::Graphics& g);
    void drawOutline (juce::Graphics& g);

private:
    void setValuesFromMouse (const juce::MouseEvent& event);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableWindow)
};

/**
    An oscillator's wavetable: the picture, a vertical slider for the
    position, a horizontal slider for the fold and a "3D"/"2D" switch whose
    choice lives in the engine's wavetable slot (so it outlives the editor).
    A right click opens the value editor for both parameters.
*/
class WavetableViewContainer : public UIContainer
{
public:
    WavetableViewContainer (Parameter* mainParameter, Parameter* secondParameter, const std::string& label);
    ~WavetableViewContainer() override;

    /** The product editor binds the oscillator's preview; the switch takes the slot's 2D/3D choice at once. */
    void bindWavetableSlot (const float* preview, const int* frameCount, std::atomic<bool>* previewChanged, std::atomic<bool>* show3D);
    void bindWavetableSlot (WavetableSlot& slot);

    /** The switch's click: stores the choice, switches the picture and has the next refresh rebuild it. */
    void toggleViewMode();

    void mouseDown (const juce::MouseEvent& event) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;

    std::unique_ptr<juce::ToggleButton> viewToggle;
    ButtonLookAndFeel toggleLook;
    std::unique_ptr<WavetableWindow> window;
    std::unique_ptr<SliderContainer> mainSlider;
    std::unique_ptr<SliderContainer> secondSlider;
    std::atomic<bool>* show3DSource = nullptr;
    Parameter* mainParameter = nullptr;
    Parameter* secondParameter = nullptr;

protected:
    /** For a picture of another kind: its window, its starting mode and the strips' shares of the inner width. */
    WavetableViewContainer (Parameter* mainParameter, Parameter* secondParameter, const std::string& label,
                            std::unique_ptr<WavetableWindow> windowToUse, bool startIn3D, float rightStripShare, float bottomStripShare);

private:
    float rightStrip = 0.11f;
    float bottomStrip = 0.09f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableViewContainer)
};
} // namespace kestrun
