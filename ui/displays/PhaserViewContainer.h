#pragma once

#include "ui/framework/UIContainer.h"

#include <string>
#include <vector>

namespace kestrun
{
/**
    A phaser display: a lens-shaped panel with a logarithmic frequency grid
    (notes 13 to 138 across the width), a centre line and, when an owner
    supplies them, rainbow bars at the notch positions of an upper and a
    lower row. A horizontal drag moves the frequency parameter by up to
    127 semitones across the width.
*/
class PhaserViewContainer : public UIContainer
{
public:
    PhaserViewContainer (Parameter* mainParameter, Parameter* frequencyParameter, const std::string& label);
    ~PhaserViewContainer() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;

    /** Notch pitches (note numbers) and depths (dB) per row (0 upper, 1 lower); the owner keeps them alive. */
    void setNotches (const float* pitches, const float* depths);

    /** x of a frequency on the display's axis (clamped to the width). */
    float frequencyToX (float frequency, float width) const;
    /** The bars of both rows as one path (empty without notch arrays). */
    juce::Path createNotchBars (float width, float height) const;

    juce::AudioProcessorValueTreeState* state = nullptr;
    int stageCount = 1;
    float barWidthFactor = 4.0f;
    float alphaMultiplier = 1.0f;
    const float* notchPitches = nullptr;
    const float* notchDepths = nullptr;
    juce::Path framePath;
    juce::Point<int> pressPosition;
    float pressPitch = 0.0f;
    Parameter* frequencyParameter = nullptr;
    juce::RangedAudioParameter* frequencyHostParameter = nullptr;
    int lowestNote = 13;
    int highestNote = 138;
    std::vector<int> majorGridFrequencies { 100, 1000, 10000 };
    std::vector<int> minorGridFrequencies { 20,  30,  40,  50,  60,   80,   90,   200,  300,  400,  500,
                                            600, 800, 900, 2000, 3000, 4000, 5000, 6000, 8000, 9000, 20000 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhaserViewContainer)
};
} // namespace kestrun
