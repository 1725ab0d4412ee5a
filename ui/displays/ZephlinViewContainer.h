#pragma once

#include "ui/framework/UIContainer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/** One of the four wings; its brightness follows its value. */
class ZephlinWing : public juce::Component
{
public:
    explicit ZephlinWing (int wingIndex);
    ~ZephlinWing() override = default;

    void paint (juce::Graphics& g) override;

    /** The outline of an upper (index 0, 1) or lower (2, 3) wing in its 1000 x 1000 design space. */
    static juce::Path createDesignPath (int wingIndex);
    /** Design space to a w x h wing: scaled, moved right by 1.5 %, mirrored for the left wings. */
    static juce::AffineTransform getWingTransform (int wingIndex, float width, float height) noexcept;
    /** The wing's outline in a w x h component (mirrored for the left wings). */
    static juce::Path createWingPath (int wingIndex, float width, float height);
    /** The fill colour: upper wings blue, lower wings white, darker as the value grows. */
    static juce::Colour getWingColour (int wingIndex, float value) noexcept;

    const int index;
    float value = 0.0f;

private:
    const juce::Path designOutline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZephlinWing)
};

/**
    The animated display (type code 25): four wings whose width and
    brightness follow two engine values, and two labels that show two
    frequencies as note name, pitch deviation and frequency.

    The display slot holds [0] the upper wings' value, [1] the lower wings'
    value, [2] the left and [3] the right frequency in Hz.
*/
class ZephlinViewContainer : public UIContainer
{
public:
    ZephlinViewContainer (ParameterUI* displayParameter, const std::string& label);
    ~ZephlinViewContainer() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& state) override;
    void refresh() override;

    /** The three label lines of a frequency: note name, deviation in semitones, frequency. */
    static juce::String describeFrequency (float hertz);

    juce::Label& getLeftLabel() noexcept { return *leftLabel; }
    juce::Label& getRightLabel() noexcept { return *rightLabel; }
    ZephlinWing& getWing (int wingIndex) const { return *wings[static_cast<size_t> (wingIndex)]; }

private:
    void layoutWings();

    const std::atomic<float>* frequencies = nullptr;
    std::unique_ptr<juce::Label> leftLabel;
    std::unique_ptr<juce::Label> rightLabel;
    std::vector<juce::Label*> labels;
    juce::Font font;
    const std::atomic<float>* values = nullptr;
    float upperValue = 0.0f;
    float lowerValue = 0.0f;
    float lastFrequency[2] = { 0.0f, 0.0f };
    std::vector<std::unique_ptr<ZephlinWing>> wings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZephlinViewContainer)
};
} // namespace kestrun
