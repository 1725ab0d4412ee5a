#pragma once

#include "ui/displays/DisplayListExchange.h"
#include "ui/framework/UIContainer.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    The perspective of the granular display: a point (X, Y, z) lies on a
    w x h screen at (w (X / z + 1) / 2, h (1 - (Y / z + 1) / 2)); z = 0
    maps to (-1, -1).
*/
juce::Point<float> projectGrainPoint (float x, float y, float z, float width, float height) noexcept;

/** One grain flying over the floor. */
struct GrainRecord
{
    /** Start depth: z = depth / 10000 + 0.1. */
    float depth = 0.0f;
    /** Depth extent (length / 10000 x progress) and fade width. */
    float length = 0.0f;
    /** X = 0.1 x. */
    float x = 0.0f;
    int colourIndex = 0;
    /** Y = (y - 0.5) x 0.2 + 0.01. */
    float y = 0.0f;
    float size = 1.0f;
    /** 0..1 through the grain's life. */
    float progress = 0.0f;
    /** The far end is nearer (z - extent) when set. */
    bool towardsViewer = false;
    float fade = 0.0f;

    /** Stroke width for a line unit: fades in and out at both ends of the life. */
    float getThickness (float lineUnit) const noexcept;
    /** Opacity 0..1: fully opaque at depth 0, transparent at depth 100000 and beyond. */
    float getAlpha() const noexcept;
};

/** The perspective floor grid under the grains. */
class QuorvelViewBackground : public juce::Component
{
public:
    QuorvelViewBackground() = default;
    ~QuorvelViewBackground() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Path grid;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelViewBackground)
};

/**
    The animated layer of grains (30 frames a second). Whoever uses the
    display supplies the grains: on the message thread by setting grains,
    from any one other thread (an audio engine) through publishGrains, which
    the next frame picks up without a lock.
*/
class GrainsComponent : public juce::AnimatedAppComponent
{
public:
    static constexpr size_t maximumGrains = 256;

    GrainsComponent();
    ~GrainsComponent() override = default;

    void paint (juce::Graphics& g) override;
    /** Takes the grains published since the last frame, if any. */
    void update() override;

    /** One producer thread: hands over the grains to show from the next frame on (at most maximumGrains). */
    void publishGrains (const GrainRecord* newGrains, size_t count) noexcept { exchange.publish (newGrains, count); }

    std::vector<GrainRecord> grains;
    std::vector<juce::Colour> colours;

private:
    DisplayListExchange<GrainRecord, maximumGrains> exchange;
    // Refilled for each grain; it keeps its storage, so painting allocates no path data.
    juce::Path segment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrainsComponent)
};

/** The granular display (type code 18): a floor grid with grains flying over it; binds nothing. */
class QuorvelViewContainer : public UIContainer
{
public:
    QuorvelViewContainer (ParameterUI* displayParameter, const std::string& label);
    ~QuorvelViewContainer() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState&) override {}

    GrainsComponent& getGrains() noexcept { return *grains; }
    QuorvelViewBackground& getBackground() noexcept { return *background; }

private:
    std::unique_ptr<QuorvelViewBackground> background;
    std::unique_ptr<GrainsComponent> grains;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelViewContainer)
};
} // namespace kestrun
