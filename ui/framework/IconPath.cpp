/*
 * Draws each icon from fractions of the box's width and height, so one shape scales to any size it
 * is drawn at. Each path leaves the caller to choose stroke or fill.
 */
#include "ui/framework/IconPath.h"

#include <cmath>

namespace kestrun
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
} // namespace

juce::Path UndoPath::createPath (float, float, float w, float h)
{
    juce::Path p;
    // The arrowhead, pointing left.
    p.startNewSubPath (0.5f * w - 0.2f * h, 0.3f * h);
    // The arrowhead is a triangle with its tip at (0.5w - 0.2h, 0.3h) and its back edge 0.12h
    // tall, at 0.08h to the left of the centre line.
    p.lineTo (0.5f * w - 0.08f * h, 0.24f * h);
    p.lineTo (0.5f * w - 0.08f * h, 0.36f * h);
    p.closeSubPath();

    // The shaft, bending down round the right half of a circle.
    p.startNewSubPath (0.5f * w - 0.2f * h, 0.3f * h);
    p.lineTo (0.5f * w, 0.3f * h);
    // A 0.2h arc around (0.5w, 0.5h), from angle 0 at its top, which is the current point, to pi
    // at its bottom (0.5w, 0.7h), so it joins the shaft without a gap.
    p.addCentredArc (0.5f * w, 0.5f * h, 0.2f * h, 0.2f * h, 0.0f, 0.0f, juce::MathConstants<float>::pi, false);
    p.lineTo (0.5f * w - 0.14f * h, 0.7f * h);
    return p;
}

juce::Path DicePath::createPath (float, float, float w, float h)
{
    juce::Path p;
    const float s = 0.64f * h;
    // A square whose side is 0.64 of the height, centred in the box, with corners rounded by a
    // tenth of the side.
    p.addRoundedRectangle ((w - s) / 2.0f, (h - s) / 2.0f, s, s, 0.1f * s, 0.1f * s, true, true, true, true);

    const float d = 0.02f * h;
    // With h = 100: s = 64, the spots sit 16 from the centre, and each one's radius d is 2.
    const float f = 0.25f * s;
    const juce::Point<float> spots[] = { { 0.5f * w, 0.5f * h },
                                         { 0.5f * w - f, 0.5f * h - f },
                                         { 0.5f * w - f, 0.5f * h + f },
                                         { 0.5f * w + f, 0.5f * h - f },
                                         { 0.5f * w + f, 0.5f * h + f } };
    // A spot is a tiny circle joined to its centre, so a stroke fills it.
    for (const auto& spot : spots)
    {
        p.startNewSubPath (spot);
        p.addCentredArc (spot.x, spot.y, d, d, 0.0f, 0.0f, twoPi, false);
    }
    return p;
}

juce::Path WebUrlPath::createPath (float, float, float w, float h)
{
    juce::Path p;
    p.startNewSubPath (0.5f * w, 0.15f * h);
    // The box's outline runs from the top middle round the left, the bottom and up the right side
    // to half height, so its top-right quarter stays open.
    p.lineTo (0.15f * w, 0.15f * h);
    p.lineTo (0.15f * w, 0.85f * h);
    p.lineTo (0.85f * w, 0.85f * h);
    p.lineTo (0.85f * w, 0.5f * h);

    p.startNewSubPath (0.5f * w, 0.5f * h);
    p.lineTo (0.85f * w, 0.15f * h);
    // Goes out along the top to 0.625w and back, then down to 0.375h: two barbs of 0.225w and
    // 0.225h at the arrow's tip.
    p.lineTo (0.625f * w, 0.15f * h);
    p.lineTo (0.85f * w, 0.15f * h);
    p.lineTo (0.85f * w, 0.375f * h);
    return p;
}

juce::Path PresetPackPath::createPath (float, float, float w, float h)
{
    juce::Path p;
    p.startNewSubPath (0.18f * w, 0.25f * h);
    p.lineTo (0.18f * w, 0.75f * h);
    p.lineTo (0.82f * w, 0.75f * h);
    p.lineTo (0.82f * w, 0.33f * h);
    p.lineTo (0.5f * w, 0.33f * h);
    p.lineTo (0.5f * w, 0.25f * h);
    p.closeSubPath();
    return p;
}

juce::Path StarPath::createPath (float, float, float, float h)
{
    juce::Path p;
    // The star uses only the height, with its centre at (0.5h, 0.5h).
    const float c = 0.5f * h;
    const float outer = 0.35f * h;
    const float inner = 0.15f * h;
    const auto pointAt = [c] (float radius, float angle) { return juce::Point<float> (c + radius * std::sin (angle), c - radius * std::cos (angle)); };

    for (int k = 0; k < 5; ++k)
    {
        // The outer points lie 72 degrees apart from 12 o'clock. Each is followed by an inner
        // point of radius 0.15h, 36 degrees further round.
        const float angle = twoPi * static_cast<float> (k) / 5.0f;
        if (k == 0)
            p.startNewSubPath (pointAt (outer, angle));
        else
            p.lineTo (pointAt (outer, angle));
        p.lineTo (pointAt (inner, angle + juce::MathConstants<float>::pi / 5.0f));
    }
    p.closeSubPath();
    return p;
}
} // namespace kestrun
