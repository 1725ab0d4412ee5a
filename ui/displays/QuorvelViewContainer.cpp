/*
 * Draws the granular display as two stacked layers in the container's content area: a floor grid
 * and an animated layer of grains, both placed on screen through projectGrainPoint's perspective.
 * The grid path is built on the first paint after each resize. GrainsComponent runs at 30 frames a
 * second. In update() it takes the list last published through the exchange, and in paint it draws
 * each grain as a line from its start depth to its current extent, coloured by index and faded by
 * depth and by its progress through life. The container owns both layers and gives them the same
 * bounds, with the grains added last so they draw over the grid.
 */
#include "ui/displays/QuorvelViewContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr int grainFramesPerSecond = 30;
} // namespace

juce::Point<float> projectGrainPoint (float x, float y, float z, float width, float height) noexcept
{
    // A zero depth would divide by zero, so the point is placed just off the top-left corner.
    if (z == 0.0f)
        return { -1.0f, -1.0f };
    // Points very close to the eye are kept to coordinates the renderer can take.
    constexpr float limit = 1.0e6f;
    // A point at X = 0, Y = 0 lands in the centre. Larger |X / z| moves it outwards, so nearer
    // points (smaller z) spread wider.
    return { juce::jlimit (-limit, limit, width * (x / z + 1.0f) / 2.0f), juce::jlimit (-limit, limit, height * (1.0f - (y / z + 1.0f) / 2.0f)) };
}

float GrainRecord::getThickness (float lineUnit) const noexcept
{
    // s grows with the square root of the length and saturates at 1: a length of 500 gives 0.5,
    // and 2000 or more gives 1.
    const float s = std::min (std::sqrt (std::max (0.0f, length) / 2000.0f), 1.0f);
    // f is the share of the life spent fading at each end. With fade 0 it is 0.5, so the grain
    // only grows and then shrinks. With fade 0.1 and s = 1 it is 1 / ((1 + 1) × 2) = 0.25.
    const float f = 1.0f / ((fade * 10.0f * s + 1.0f) * 2.0f);
    float k = 1.0f;
    // Between the fades k stays 1. In the fades it follows a cosine from -1 at the ends of the
    // life to 1 at distance f from them, so the thickness ranges from 0 up to 6 × size × lineUnit.
    if (progress < f)
        k = std::cos (progress * pi / f + pi);
    else if (progress > 1.0f - f)
        k = std::cos ((1.0f - progress) * pi / f + pi);
    return lineUnit * 3.0f * size * (k + 1.0f);
}

float GrainRecord::getAlpha() const noexcept
{
    const float z = depth / 10000.0f + 0.1f;
    // This simplifies to 1 - depth / 100000: a depth of 50000 gives 0.5.
    return clampForDrawing (1.0f - (z - 0.1f) / 10.0f, 0.0f, 1.0f);
}

//==============================================================================
void QuorvelViewBackground::resized()
{
    // Clearing the grid makes the next paint rebuild it for the new size.
    grid.clear();
}

void QuorvelViewBackground::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    if (grid.isEmpty())
    {
        // Lines running into the distance, then lines across at depths 2 to 14.
        for (int i = -8; i <= 8; ++i)
        {
            const auto x = 3.0f * static_cast<float> (i);
            // The lines lie 4 units below the eye and run from depth 0.1 to 14, at X = -24 to 24
            // in steps of 3.
            const auto near = projectGrainPoint (x, -4.0f, 0.1f, w, h);
            const auto far = projectGrainPoint (x, -4.0f, 14.0f, w, h);
            grid.startNewSubPath (near);
            grid.lineTo (far);
        }
        for (int i = 1; i <= 7; ++i)
        {
            const auto z = 2.0f * static_cast<float> (i);
            grid.startNewSubPath (projectGrainPoint (-24.0f, -4.0f, z, w, h));
            grid.lineTo (projectGrainPoint (24.0f, -4.0f, z, w, h));
        }
    }

    g.setColour (juce::Colour (0xff00b8f8).darker (0.4f));
    g.strokePath (grid, juce::PathStrokeType (0.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
GrainsComponent::GrainsComponent()
    : colours { juce::Colour (0xffff6759), juce::Colour (0xff54bd61), juce::Colour (0xffffcc00), juce::Colour (0xff00b8f8) }
{
    setOpaque (false);
    // Reserving for the maximum keeps update() from allocating when it copies a published list.
    grains.reserve (maximumGrains);
    setFramesPerSecond (grainFramesPerSecond);
}

void GrainsComponent::update()
{
    // Within the reserved capacity, so taking a new list allocates nothing.
    if (exchange.collect())
        grains.assign (exchange.begin(), exchange.end());
}

void GrainsComponent::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float thickness = getLineThickness (*this);

    for (const auto& grain : grains)
    {
        // These are the depth, extent and position formulas documented on GrainRecord.
        const float z = grain.depth / 10000.0f + 0.1f;
        const float extent = grain.length / 10000.0f * grain.progress;
        const float z2 = grain.towardsViewer ? z - extent : z + extent;
        const float x = 0.1f * grain.x;
        const float y = (grain.y - 0.5f) * 0.2f + 0.01f;
        // A grain whose fields are not numbers has nowhere to be drawn.
        if (! (std::isfinite (z) && std::isfinite (z2) && std::isfinite (x) && std::isfinite (y)) || colours.empty())
            continue;

        segment.clear();
        segment.startNewSubPath (projectGrainPoint (x, y, z, w, h));
        segment.lineTo (projectGrainPoint (x, y, z2, w, h));

        // A negative index is treated as 0, and larger ones wrap: index 5 with four colours uses
        // colour 1.
        const auto index = static_cast<size_t> (std::max (0, grain.colourIndex)) % colours.size();
        g.setColour (withAlphaClamped (colours[index], grain.getAlpha()));
        // The thickness is clamped so the stroke width stays within 0 to 10000.
        g.strokePath (segment, juce::PathStrokeType (clampForDrawing (grain.getThickness (thickness), 0.0f, 1.0e4f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds(), static_cast<int> (thickness));
}

//==============================================================================
QuorvelViewContainer::QuorvelViewContainer (ParameterUI* displayParameter, const std::string& label)
    : UIContainer (displayParameter, label)
{
    background = std::make_unique<QuorvelViewBackground>();
    grains = std::make_unique<GrainsComponent>();
    addAndMakeVisible (*background);
    addAndMakeVisible (*grains);
}

QuorvelViewContainer::~QuorvelViewContainer()
{
    grains.reset();
    background.reset();
}

void QuorvelViewContainer::resized()
{
    UIContainer::resized();
    // Both layers get the same area, so the grains sit exactly over the grid.
    const auto area = getContentArea (*this);
    background->setBounds (area);
    grains->setBounds (area);
}
} // namespace kestrun
