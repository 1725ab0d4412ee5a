/*
 * Draws the framework's sliders and knobs, and the icons inside waveform knobs. createKnobIcon
 * picks a drawing by name and hands waveform names to createWaveformIcon, which parses a shape
 * list and crossfades the shapes by the value. Each draw method first calls checkCache, which
 * clears the three cached paths when the slider value or the bounds change. Paths are rebuilt only
 * while empty, so a change to modulated or liveValue shows only after the owner calls clearPaths.
 * getValueText supplies the text drawn in the bar or in the knob's centre.
 */
#include "ui/framework/SliderLookAndFeel.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
// 0x66 is 102 of 255, about 40% opacity.
constexpr juce::uint8 dimmedAlpha = 0x66;
constexpr float pi = juce::MathConstants<float>::pi;

juce::Colour halfBrightness (juce::Colour c)
{
    // Halves each colour channel and keeps the alpha; for example, (200, 100, 50) becomes (100,
    // 50, 25).
    return juce::Colour::fromRGBA (static_cast<juce::uint8> (c.getRed() / 2), static_cast<juce::uint8> (c.getGreen() / 2),
                                   static_cast<juce::uint8> (c.getBlue() / 2), c.getAlpha());
}

/** A rectangle path from a position and a signed size (bars may run either way). */
void addSignedRectangle (juce::Path& path, float x, float y, float w, float h)
{
    // Built from two corners, the rectangle normalises itself, so a negative width or height is
    // allowed.
    path.addRectangle (juce::Rectangle<float> (juce::Point<float> (x, y), juce::Point<float> (x + w, y + h)));
}

/** Subtracts 1 from values above 1 (the icons' phase wrap). */
float wrapAbove1 (float z)
{
    // Wraps only once, which is enough for the inputs below: at most 1.5.
    return z > 1.0f ? z - 1.0f : z;
}

juce::Path createWaveformIcon (const std::string& iconName, float v, float w, float h)
{
    enum Shape
    {
        cosShape,
        sinShape,
        triShape,
        sawShape,
        sqrShape
    };

    juce::StringArray parts;
    // The "|"-separated tokens start at index 0 with the name itself. The loop below skips it, and
    // any unknown token is ignored.
    parts.addTokens (juce::String (iconName), "|", "\"");

    std::vector<int> shapes;
    bool dutyMode = false;
    for (int i = 1; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        if (part == "cos")
            shapes.push_back (cosShape);
        else if (part == "sin")
            shapes.push_back (sinShape);
        else if (part == "tri")
            shapes.push_back (triShape);
        else if (part == "saw")
            shapes.push_back (sawShape);
        else if (part == "sqr")
            shapes.push_back (sqrShape);
        else if (part == "duty")
            dutyMode = true;
    }
    // No shapes named (also "waveform|duty"): the usual four.
    if (shapes.empty())
        shapes = { sinShape, triShape, sawShape, sqrShape };

    const auto n = static_cast<float> (shapes.size());
    float duty = 0.5f;
    if (dutyMode)
    {
        // q is the share of the range given to the shape crossfade. For n = 4, q = 0.8; values up
        // to 0.8 keep duty at 0.5 and are rescaled by v / 0.8. Above that the duty shrinks: v =
        // 0.9 gives 0.325, and v = 1 gives 0.15.
        const float q = n / (n + 1.0f);
        duty = 0.5f - (std::max (std::min (v, 1.0f), q) - q) / (1.0f - q) * 0.35f;
        v = std::clamp (v / q, 0.0f, 1.0f);
    }

    // Triangular crossfade: shape t weighs 1 at v = t / (n - 1) and 0 at its neighbours.
    const float o = n - 1.0f;
    std::vector<float> weights (shapes.size(), 0.0f);
    if (shapes.size() == 1)
        weights[0] = 1.0f;
    else
    {
        const float u = 1.0f / o;
        for (size_t t = 0; t < shapes.size(); ++t)
        {
            const float tu = static_cast<float> (t) * u;
            // For example, n = 4 (o = 3, u = 1/3) and v = 0.5 give weights 0, 0.5, 0.5, 0, so the
            // curve is half the second shape and half the third. Inside the range the weights sum
            // to 1.
            weights[t] = std::max (std::min (1.0f - std::min ((v - tu) * o, 1.0f), std::min ((v - tu + u) * o, 1.0f)), 0.0f);
        }
    }

    // The amplitude is 16% of the height, around the vertical middle; y grows downward, so
    // subtracting raises the curve.
    const float a = 0.16f * h;
    const float centre = h * 0.5f;
    juce::Path path;
    // 41 points, with p from 0 to 1 over one period.
    for (int i = 0; i <= 40; ++i)
    {
        const float p = static_cast<float> (i) / 40.0f;
        float y = 0.0f;
        for (size_t t = 0; t < shapes.size(); ++t)
        {
            float curve = centre;
            switch (shapes[t])
            {
                case cosShape: curve = centre - a * std::cos (2.0f * pi * p); break;
                case sinShape: curve = centre - a * std::sin (2.0f * pi * p); break;
                case triShape:
                {
                    // Shifted by a quarter, the triangle starts at the midline and rises first
                    // like the sine: p = 0 gives f = 0.25 and curve = centre, and p = 0.25 gives
                    // the top.
                    const float f = wrapAbove1 (p + 0.25f);
                    curve = centre - a * (4.0f * std::min (f, 1.0f - f) - 1.0f);
                    break;
                }
                // Shifted by half, the saw starts at the midline, reaches the top at p = 0.5 and
                // drops to the bottom just after.
                case sawShape: curve = centre - a * (2.0f * wrapAbove1 (p + 0.5f) - 1.0f); break;
                case sqrShape:
                default:
                    // The square's two ends sit on the midline like the other shapes; the curve is
                    // high while p is at most the duty.
                    curve = (i == 0 || i == 40) ? centre : (p <= duty ? centre - a : centre + a);
                    break;
            }
            y += weights[t] * curve;
        }

        // The icon spans 34% to 66% of the width.
        const float x = 0.34f * w + p * 0.32f * w;
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}
} // namespace

juce::Path createKnobIcon (const std::string& iconName, float v, juce::Rectangle<int> bounds)
{
    const auto x0 = static_cast<float> (bounds.getX());
    const auto y0 = static_cast<float> (bounds.getY());
    const auto w = static_cast<float> (bounds.getWidth());
    const auto h = static_cast<float> (bounds.getHeight());
    juce::Path path;

    if (iconName == "doublefilter")
    {
        // A band whose edges close in from the left above the middle and from the right below it.
        const float a = std::max (v - 0.5f, 0.0f);
        // With a the value's excess above 0.5 and b its part up to 0.5, only one edge moves at a
        // time. For example, v = 0.25 puts the right edge at 0.549 * w, and v = 0.75 puts the left
        // edge at 0.451 * w.
        const float b = std::min (v, 0.5f);
        const float left = 0.36f * w + a * 0.28f * w * 1.3f;
        const float right = 0.64f * w - (0.5f - b) * 0.28f * w * 1.3f;
        const float e = 0.04f * w;
        path.startNewSubPath (x0 + left - e, y0 + 0.64f * h);
        path.quadraticTo (x0 + left, y0 + 0.36f * h, x0 + left + e, y0 + 0.36f * h);
        path.lineTo (x0 + right - e, y0 + 0.36f * h);
        path.quadraticTo (x0 + right, y0 + 0.36f * h, x0 + right + e, y0 + 0.64f * h);
    }
    else if (iconName == "shape")
    {
        // A raised-cosine bump whose top widens into a plateau as the value grows.
        const float m = 20.0f / ((v / 100.0f * 5.0f + 1.0f) * 2.0f);
        const float t = (1.0f - 2.0f * m / 20.0f) / 2.0f;
        for (int j = -20; j <= 20; ++j)
        {
            const auto jf = static_cast<float> (j);
            const float offset = j < 0 ? jf * m / 400.0f - t : jf * m / 400.0f + t;
            const float x = x0 + w / 2.0f + w * offset / 3.0f;
            const float y = y0 + 0.6f * h - (std::cos (2.0f * pi * jf / 40.0f) + 1.0f) * h / 8.0f;
            if (j == -20)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
    }
    else if (iconName == "warmth")
    {
        // A saturation curve through the centre that steepens with the value.
        const float k = v / 100.0f * 5.0f + 0.01f;
        const float cx = x0 + w / 2.0f, cy = y0 + h / 2.0f;
        for (int j = -20; j <= 20; ++j)
        {
            const auto jf = static_cast<float> (j);
            const float x = cx + 0.15f * w * jf / 20.0f;
            const float y = cy - std::tanh (k * jf / 20.0f) / std::tanh (k) * 0.15f * h;
            if (j == -20)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
    }
    else if (iconName.rfind ("waveform", 0) == 0)
    {
        path = createWaveformIcon (iconName, v, w, h);
        // The waveform is drawn from the origin and then moved to the bounds.
        path.applyTransform (juce::AffineTransform::translation (x0, y0));
    }
    return path;
}

juce::Colour SliderLookAndFeel::getTextColour() const
{
    return dimmed ? juce::Colour (0xffffffff).withAlpha (dimmedAlpha) : juce::Colour (0xffffffff);
}

void SliderLookAndFeel::clearPaths()
{
    valuePath.clear();
    iconPath.clear();
    modulationPath.clear();
}

void SliderLookAndFeel::checkCache (float value, juce::Rectangle<int> bounds)
{
    // The comparison is exact, so any change of value rebuilds the paths.
    if (value != lastValue || bounds != lastBounds)
    {
        clearPaths();
        lastValue = value;
        lastBounds = bounds;
    }
}

juce::String SliderLookAndFeel::getValueText (const juce::Slider& slider) const
{
    if (fixedText.isNotEmpty())
        return fixedText;

    const auto value = static_cast<float> (slider.getValue());
    if (options.empty())
        return parameter != nullptr ? juce::String (parameter->getText (value, 100)) : juce::String();

    // The value is truncated to an index, so 2.7 shows options[2], and a negative or past-the-end
    // index shows empty text.
    const auto index = static_cast<long> (value);
    if (index < 0 || static_cast<size_t> (index) >= options.size())
        return {};
    return juce::String (options[static_cast<size_t> (index)]);
}

juce::Slider::SliderLayout SliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    juce::Slider::SliderLayout layout;
    // The whole slider is track, with no room kept for a text box.
    layout.sliderBounds = slider.getLocalBounds();
    return layout;
}

void SliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                          juce::Slider::SliderStyle style, juce::Slider& slider)
{
    checkCache (static_cast<float> (slider.getValue()), { x, y, width, height });

    const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
    const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
    const auto fw = static_cast<float> (width), fh = static_cast<float> (height);
    const bool showModulation = modulated && ! dimmed;

    if (valuePath.isEmpty())
    {
        if (vertical)
            addSignedRectangle (valuePath, fx, sliderPos, fw, fy + fh - sliderPos);
        else
            addSignedRectangle (valuePath, fx, fy, sliderPos, fh);
    }
    if (modulationPath.isEmpty() && showModulation)
    {
        if (vertical)
            addSignedRectangle (modulationPath, fx + 0.45f * fw, sliderPos, 0.1f * fw, (1.0f - liveValue) * fh - sliderPos);
        else
            addSignedRectangle (modulationPath, sliderPos, fy + 0.45f * fh, fw * liveValue - sliderPos, 0.1f * fh);
    }

    const auto top = dimmed ? accentColour.withAlpha (dimmedAlpha) : accentColour;
    // The fill fades from the top colour at mid-height to the bottom colour at the bottom.
    const auto bottom = accentColour.withAlpha (static_cast<juce::uint8> (dimmed ? 0x1a : 0x99));
    g.setGradientFill (juce::ColourGradient (top, 0.0f, fh * 0.5f, bottom, 0.0f, fh, false));
    g.fillPath (valuePath);

    if (showModulation)
    {
        g.setColour (halfBrightness (accentColour));
        g.fillPath (modulationPath);
    }

    const float lw = getLineThickness (slider);
    g.setColour (getTextColour());
    g.drawRect (juce::Rectangle<float> (fx, fy, fw, fh), 0.5f * lw);

    // The font is capped at 45% of the slider's width.
    const auto font = withFontHeight (getUIFont (slider), std::min (getUIFont (slider).getHeight(), 0.45f * fw));
    const float textHeight = font.getHeight();
    g.setFont (font);
    if (vertical)
    {
        // The text sits just above the bar's top when it fits there, otherwise at the top edge.
        // For example, with textHeight 14, sliderPos 50 puts it at 36, and sliderPos 10 puts it at
        // 10.
        const float k = sliderPos >= textHeight ? textHeight : 0.0f;
        g.drawFittedText (getValueText (slider), 0, static_cast<int> (sliderPos - k), width, static_cast<int> (textHeight),
                          juce::Justification::centred, 2);
    }
    else
    {
        // The horizontal text box is two text heights wide, placed left of the bar's end when
        // there is room.
        const float k = sliderPos >= 2.0f * textHeight ? 2.0f * textHeight : 0.0f;
        g.drawFittedText (getValueText (slider), static_cast<int> (sliderPos - k), y, static_cast<int> (2.0f * textHeight), height,
                          juce::Justification::centred, 2);
    }
}

void SliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                          float startAngle, float endAngle, juce::Slider& slider)
{
    const auto value = static_cast<float> (slider.getValue());
    checkCache (value, { x, y, width, height });

    const float cx = static_cast<float> (x) + static_cast<float> (width) * 0.5f;
    const float cy = static_cast<float> (y) + static_cast<float> (height) * 0.5f;
    // Integer halves, so an odd size loses half a pixel.
    const auto r0 = static_cast<float> (std::min (height / 2, width / 2));
    const float angle = startAngle + position * (endAngle - startAngle);
    const float span = endAngle - startAngle;
    const float lw = getLineThickness (slider);
    const float sm = getMarginThickness (slider);
    const bool showModulation = modulated && ! dimmed;

    if (valuePath.isEmpty())
    {
        // A ring with a gap at the bottom and a small pointer circle in the
        // gap, turned so that the gap faces the value.
        const float r = std::max (r0 - 2.0f * sm, 0.0f);
        // JUCE arc angles start at 12 o'clock and run clockwise, so -0.9pi to 0.9pi leaves a 36
        // degree gap at the bottom, where the pointer circle sits.
        valuePath.addCentredArc (cx, cy, r, r, 0.0f, -0.9f * pi, 0.9f * pi, true);
        const float d = 0.18f * r;
        valuePath.addEllipse (cx - d * 0.5f, cy + r - 2.0f * d, d, d);
        // Turning by angle - pi brings the gap from the bottom to the value's angle.
        valuePath.applyTransform (juce::AffineTransform::rotation (angle - pi, cx, cy));
    }
    if (modulationPath.isEmpty() && showModulation)
    {
        // This radius is larger than the ring's, so the arc sits just outside the ring.
        const float rm = std::max (r0 - 0.8f * sm, 0.0f);
        const float delta = liveValue - position;
        // Built at angle 0 and then turned to the value angle. For example, a span of 5 rad,
        // position 0.4 and live value 0.6 give an arc of 1 rad clockwise from the value.
        modulationPath.addCentredArc (cx, cy, rm, rm, 0.0f, span * std::min (0.0f, delta), span * std::max (0.0f, delta), true);
        modulationPath.applyTransform (juce::AffineTransform::rotation (angle, cx, cy));
    }

    if (showModulation)
    {
        g.setColour (halfBrightness (accentColour));
        g.strokePath (modulationPath, juce::PathStrokeType (1.6f * sm, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (dimmed ? accentColour.withAlpha (dimmedAlpha) : accentColour);
    g.strokePath (valuePath, juce::PathStrokeType (lw, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (getTextColour());
    // The font is capped at 40% of the knob's height.
    const auto font = withFontHeight (getUIFont (slider), std::min (getUIFont (slider).getHeight(), 0.4f * static_cast<float> (height)));
    const float fh = font.getHeight();

    if (hasIcon)
    {
        if (iconPath.isEmpty())
            iconPath = createKnobIcon (iconName, value, { x, y, width, height });
        g.strokePath (iconPath, juce::PathStrokeType (2.0f * lw, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        // An icon replaces the value text, so the drawing ends here.
        return;
    }

    g.setFont (font);
    // The text box takes the middle half of the width, centred on the knob's vertical centre.
    g.drawFittedText (getValueText (slider), static_cast<int> (0.25f * static_cast<float> (width)), static_cast<int> (cy - fh * 0.5f),
                      static_cast<int> (0.5f * static_cast<float> (width)), static_cast<int> (fh), juce::Justification::centred, 2);
}
} // namespace kestrun
