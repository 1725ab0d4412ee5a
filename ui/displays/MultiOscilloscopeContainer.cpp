/*
 * An animated decoration: the animation base calls update at 60 frames per second, which adds the
 * elapsed milliseconds to elapsedTime unless a click has paused it, and paint rebuilds every curve
 * from that time into one reused path and strokes it. resized caches the centre line, the x step
 * and the phase step that buildCurvePath reads, so curves only have their shape after the first
 * layout. The container only places the component and repaints itself when needsRepaint is set.
 */
#include "ui/displays/MultiOscilloscopeContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>

namespace kestrun
{
namespace
{
constexpr float pi = 3.1415927f;
constexpr int animationFrameRate = 60;
const juce::Colour backgroundTint { 0xff00b8f8 };
} // namespace

MultiCurvesComponent::MultiCurvesComponent()
{
    // Four pairs, one per curve index: the base colour for group 0, a darker one for group 1;
    // paint picks the pair by curve modulo the pair count.
    for (const auto base : { juce::Colour (0xff00b8f8), juce::Colour (0xff54bd61), juce::Colour (0xffffa600), juce::Colour (0xffff6759) })
        colours.push_back ({ base, base.darker (0.4f) });

    setOpaque (false);
    setFramesPerSecond (animationFrameRate);
}

MultiCurvesComponent::~MultiCurvesComponent() = default;

void MultiCurvesComponent::update()
{
    advance (getMillisecondsSinceLastUpdate());
}

void MultiCurvesComponent::advance (int milliseconds) noexcept
{
    if (! paused)
        elapsedTime += static_cast<float> (milliseconds);
}

void MultiCurvesComponent::mouseDown (const juce::MouseEvent&)
{
    paused = ! paused;
}

void MultiCurvesComponent::resized()
{
    // Integer division first: a height of 101 gives a centre line at 50.
    centreY = static_cast<float> (getHeight() / 2);
    xStep = static_cast<float> (getWidth()) / segments;
    // Two full sine periods across the width.
    phaseStep = 4.0f * pi / segments;
}

juce::Path MultiCurvesComponent::createCurvePath (int group, int curve) const
{
    juce::Path path;
    buildCurvePath (path, group, curve);
    return path;
}

void MultiCurvesComponent::buildCurvePath (juce::Path& path, int group, int curve) const
{
    // Drift is measured in segments: with rate 5 and 3000 ms elapsed it is sqrt(5) / 30 * 3000 *
    // 0.4 ≈ 89.4. Subtracting it from k moves each wave towards larger x as time grows.
    const float drift = std::sqrt (rate) / 30.0f * elapsedTime * 0.4f;
    // Group 1 always swings to the edges; group 0 only reaches 0.4 of the half height unless
    // allFull is set.
    const float amplitude = group == 1 || allFull ? fullAmplitude : reducedAmplitude;
    // Each group and curve gets its own phase: group 1, curve 3 gives 2π * (-0.3 - 0.15) = -0.45 *
    // 2π.
    const float offset = 2.0f * pi
                         * (-groupSpread * static_cast<float> (group) * 0.5f
                            - curveSpread * static_cast<float> (curve) * 0.5f / static_cast<float> (curvesPerGroup));

    path.clear();
    path.startNewSubPath (0.0f, centreY);
    // k runs from 0 to segments inclusive: 71 points for 70 segments, the last at the full width.
    for (int k = 0; static_cast<float> (k) <= segments; ++k)
    {
        const float phase = offset + (static_cast<float> (k) - drift) * phaseStep;
        path.lineTo (static_cast<float> (k) * xStep, std::sin (phase) * centreY * amplitude + centreY);
    }
    // The path ends back on the centre line at the right edge.
    path.lineTo (static_cast<float> (getWidth()), centreY);
}

void MultiCurvesComponent::paint (juce::Graphics& g)
{
    const float thickness = getLineThickness (*this);

    // A speed above 30 cannot brighten less than not at all.
    g.setColour (backgroundTint.darker (0.4f).brighter (std::max (0.0f, (30.0f - speed) / 10.0f)).withAlpha (0.05f));
    g.fillAll();

    const juce::PathStrokeType stroke ((1.0f + strokeFactor) * thickness);
    // Guards the modulo by colours.size() and the x step; when nothing can be drawn, group starts
    // at -1 and the loop is skipped.
    const bool drawable = ! colours.empty() && segments >= 1.0f && curvesPerGroup > 0;
    // Groups and curves are drawn from the highest index down, so group 0 and curve 0 end up on
    // top.
    for (int group = drawable ? groups - 1 : -1; group >= 0; --group)
    {
        for (int curve = curvesPerGroup - 1; curve >= 0; --curve)
        {
            const auto& pair = colours[static_cast<size_t> (curve) % colours.size()];
            if (pair.empty())
                continue;
            g.setColour (pair[static_cast<size_t> (group) % pair.size()]);
            buildCurvePath (curvePath, group, curve);
            g.strokePath (curvePath, stroke);
        }
    }

    g.setColour (juce::Colours::white);
    // The border goes last so no curve covers it.
    g.drawRect (getLocalBounds(), static_cast<int> (thickness));
}

//==============================================================================
MultiOscilloscopeContainer::MultiOscilloscopeContainer (ParameterUI* displayParameter, const std::string& label)
    : UIContainer (displayParameter, label)
{
    wantsRefresh = true;
    curves = std::make_unique<MultiCurvesComponent>();
    addAndMakeVisible (*curves);
}

MultiOscilloscopeContainer::~MultiOscilloscopeContainer()
{
    curves.reset();
}

void MultiOscilloscopeContainer::resized()
{
    // The curves also cover the title area.
    const float left = getLeftMargin();
    const float top = getTopMargin();
    curves->setBounds (truncateToPixel (left), truncateToPixel (top),
                       std::max (0, truncateToPixel (static_cast<float> (getWidth()) - (left + getRightMargin()))),
                       std::max (0, truncateToPixel (static_cast<float> (getHeight()) - (top + getBottomMargin()))));
}

void MultiOscilloscopeContainer::refresh()
{
    // Only an external set of needsRepaint leads to a repaint here; the curves animate on their
    // own timer.
    if (! needsRepaint)
        return;
    needsRepaint = false;
    repaint();
}
} // namespace kestrun
