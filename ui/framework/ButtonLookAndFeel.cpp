/*
 * Builds vector icons and paints the framework's buttons. createButtonIcon looks an icon name up
 * in a table of builder lambdas, created once on first use, and each builder draws into a
 * ButtonIcon through an IconFrame that turns unit coordinates into pixels of the button's area.
 * ButtonLookAndFeel paints text buttons as pills, and toggles as a filled or outlined area that
 * then shows either the icon named by the button text or an on/off label. Public flags the owner
 * sets before painting, such as dimmed, iconMode, squareArea and useCustomColours, choose among
 * these paths.
 */
#include "ui/framework/ButtonLookAndFeel.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>
#include <functional>
#include <map>

namespace kestrun
{
namespace
{
// Alpha 0x66 (102 of 255, about 40 %) used for dimmed button fills and icons.
constexpr juce::uint8 dimmedAlpha = 0x66;

/** Maps icon coordinates (f from left to right, g from bottom to top, both 0..1) into the frame. */
struct IconFrame
{
    // The frame is the middle 70 % of the width and 50 % of the height: a 100 x 40 area gives left
    // 15, right 85, bottom 30, top 10, middleY 20 and arrowSize 0.4 x 20 = 8. arrowSize reads
    // bottom and top, so those must stay declared before it, because members initialise in
    // declaration order.
    IconFrame (float areaWidth, float areaHeight)
        : left (0.15f * areaWidth), right (0.85f * areaWidth), bottom (0.75f * areaHeight), top (0.25f * areaHeight),
          middleY (0.5f * areaHeight), arrowSize (0.4f * (bottom - top))
    {
    }

    // g runs upward because top is the smaller pixel y, so g = 1 lands on top. In the 100 x 40
    // frame, at (0.5, 1) is (50, 10) and at (0, 0) is (15, 30). Values outside 0..1 land outside
    // the frame.
    juce::Point<float> at (float f, float g) const { return { left + f * (right - left), bottom + g * (top - bottom) }; }

    void polyline (juce::Path& path, std::initializer_list<juce::Point<float>> points) const
    {
        // Only the first point starts a new sub-path, so each call is a separate open line that
        // never joins the previous one; an empty list adds nothing.
        bool first = true;
        for (const auto& p : points)
        {
            const auto q = at (p.x, p.y);
            if (first)
                path.startNewSubPath (q);
            else
                path.lineTo (q);
            first = false;
        }
    }

    void cubicTo (juce::Path& path, juce::Point<float> c1, juce::Point<float> c2, juce::Point<float> end) const
    {
        // All three points go through at, so curves scale with the frame like the straight lines
        // do.
        path.cubicTo (at (c1.x, c1.y), at (c2.x, c2.y), at (end.x, end.y));
    }

    void dot (juce::Path& path, float f, float g) const
    {
        // The dot's diameter is a fifth of the frame width (14 px for a 70 px frame), centred on
        // the mapped point.
        const float d = (right - left) / 5.0f;
        const auto c = at (f, g);
        path.addEllipse (c.x - d * 0.5f, c.y - d * 0.5f, d, d);
    }

    const float left, right, bottom, top, middleY, arrowSize;
};

using IconBuilder = std::function<void (const IconFrame&, float lineWidth, ButtonIcon&)>;

const std::map<juce::String, IconBuilder>& iconBuilders()
{
    // A function-local static, built on the first call and shared afterwards. Keys compare
    // exactly, so a name that differs in case or spacing finds no builder.
    static const std::map<juce::String, IconBuilder> builders {
        { "sin", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              icon.stroked.startNewSubPath (f.at (0.0f, 0.5f));
              // x steps from 0 to 0.995 in 200 segments, so the sine argument reaches about 6.33
              // radians, a little over one period; 0.5 + 0.5 sin spans the full frame height.
              for (int i = 0; i < 200; ++i)
              {
                  const float x = static_cast<float> (i) / 200.0f;
                  icon.stroked.lineTo (f.at (x, 0.5f + 0.5f * std::sin (x / 0.1570796326795f)));
              }
          } },
        { "tri", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 0.5f }, { 0.25f, 1.0f }, { 0.75f, 0.0f }, { 1.0f, 0.5f } }); } },
        { "saw", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f } }); } },
        { "isaw", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 1.0f, 1.0f } }); } },
        { "sqr", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 0.5f }, { 0.0f, 1.0f }, { 0.5f, 1.0f }, { 0.5f, 0.0f }, { 1.0f, 0.0f }, { 1.0f, 0.5f } }); } },
        { "rand", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              // Steps on whole pixels, so the edges stay crisp at small sizes.
              static constexpr int heights[] = { 400, 753, 104, 333, 912, 543 };
              const auto pixel = [&f] (float x, float g)
              {
                  const auto p = f.at (x, g);
                  return juce::Point<float> (std::trunc (p.x), std::trunc (p.y));
              };
              icon.stroked.startNewSubPath (f.at (0.0f, 0.5f));
              // Each of the six steps is a level segment from i/6 to (i + 1)/6 at its table height
              // divided by 1000, and consecutive steps are joined by vertical risers.
              for (int i = 0; i < 6; ++i)
              {
                  const float g = static_cast<float> (heights[i]) / 1000.0f;
                  icon.stroked.lineTo (pixel (static_cast<float> (i) / 6.0f, g));
                  icon.stroked.lineTo (pixel (static_cast<float> (i + 1) / 6.0f, g));
              }
          } },
        { "lowpass", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 0.0f, 0.75f }, { 0.4f, 0.75f } });
              // The control point at g = 1.5 lifts the curve above the flat level: at t = 0.5 it
              // reaches g = 0.9375, then falls to 0 at the right edge.
              f.cubicTo (icon.stroked, { 0.69f, 0.75f }, { 0.7f, 1.5f }, { 1.0f, 0.0f });
          } },
        { "hipass", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              icon.stroked.startNewSubPath (f.at (0.0f, 0.0f));
              // Mirrors the lowpass shape: it rises from the bottom left, overshooting through the
              // g = 1.5 control point, and ends flat at g = 0.75.
              f.cubicTo (icon.stroked, { 0.3f, 1.5f }, { 0.29f, 0.75f }, { 0.6f, 0.75f });
              icon.stroked.lineTo (f.at (1.0f, 0.75f));
          } },
        { "bandpass", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 0.0f, 0.0f }, { 0.25f, 0.0f } });
              // Both control points at (0.5, 1.15) give a single peak: at t = 0.5 the curve
              // reaches g = 0.75 x 1.15 = 0.8625, between flat floors at g = 0.
              f.cubicTo (icon.stroked, { 0.5f, 1.15f }, { 0.5f, 1.15f }, { 0.75f, 0.0f });
              icon.stroked.lineTo (f.at (1.0f, 0.0f));
          } },
        { "notch", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 0.0f, 0.75f }, { 0.35f, 0.75f } });
              // Control points at g = -0.15 make a dip: at t = 0.5 the curve is at g = 0.075,
              // between flat levels at 0.75.
              f.cubicTo (icon.stroked, { 0.5f, -0.15f }, { 0.5f, -0.15f }, { 0.65f, 0.75f });
              icon.stroked.lineTo (f.at (1.0f, 0.75f));
          } },
        { "lowshelf", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 0.0f, 0.35f }, { 0.25f, 0.35f } });
              // An S-curve from the low level 0.35 up to 0.75, with flat runs on both sides.
              f.cubicTo (icon.stroked, { 0.5f, 0.35f }, { 0.5f, 0.75f }, { 0.75f, 0.75f });
              icon.stroked.lineTo (f.at (1.0f, 0.75f));
          } },
        { "stop", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 1.0f }, { 0.2f, 1.0f }, { 0.2f, 0.0f }, { 0.8f, 0.0f }, { 0.8f, 1.0f }, { 1.0f, 1.0f } }); } },
        { "rampUp", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 1.0f }, { 0.2f, 1.0f }, { 0.2f, 0.0f }, { 0.5f, 0.0f }, { 0.8f, 1.0f }, { 1.0f, 1.0f } }); } },
        { "rampDown", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 1.0f }, { 0.2f, 1.0f }, { 0.5f, 0.0f }, { 0.8f, 0.0f }, { 0.8f, 1.0f }, { 1.0f, 1.0f } }); } },
        { "rampUpAndDown", [] (const IconFrame& f, float, ButtonIcon& icon)
          { f.polyline (icon.stroked, { { 0.0f, 1.0f }, { 0.2f, 1.0f }, { 0.4f, 0.0f }, { 0.6f, 0.0f }, { 0.8f, 1.0f }, { 1.0f, 1.0f } }); } },
        { "serial", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 1.0f, 0.5f }, { 0.5f, 0.5f } });
              // Four lines fan out from the junction at (0.5, 0.5) to the left edge at quarter
              // heights; a dot sits on the single trunk.
              for (const float g : { 0.125f, 0.375f, 0.625f, 0.875f })
                  f.polyline (icon.stroked, { { 0.5f, 0.5f }, { 0.25f, g }, { 0.0f, g } });
              f.dot (icon.filled, 0.75f, 0.5f);
          } },
        { "parallel2", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 1.0f, 0.5f }, { 0.75f, 0.5f } });
              // Two branches at g 0.25 and 0.75, each splitting again into ends 0.125 above and
              // below it, with a dot on each branch.
              for (const float g : { 0.25f, 0.75f })
              {
                  f.polyline (icon.stroked, { { 0.75f, 0.5f }, { 0.5f, g }, { 0.25f, g } });
                  for (const float side : { -0.125f, 0.125f })
                      f.polyline (icon.stroked, { { 0.25f, g }, { 1.0f / 6.0f, g + side }, { 0.0f, g + side } });
                  f.dot (icon.filled, 0.5f, g);
              }
          } },
        { "parallel4", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              f.polyline (icon.stroked, { { 1.0f, 0.5f }, { 0.75f, 0.5f } });
              // Four branches run from a shared point at 0.75 to the left edge, each with a dot at
              // f = 0.25.
              for (const float g : { 0.125f, 0.375f, 0.625f, 0.875f })
              {
                  f.polyline (icon.stroked, { { 0.75f, 0.5f }, { 0.5f, g }, { 0.0f, g } });
                  f.dot (icon.filled, 0.25f, g);
              }
          } },
        { "forward", [] (const IconFrame& f, float, ButtonIcon& icon)
          {
              // Arrow builders work in pixels. The tip is at the right edge on middleY, with the
              // base s to the left and 2s tall; the vertical line at f = 1 marks the arrow's stop.
              const float cy = f.middleY, s = f.arrowSize;
              f.polyline (icon.stroked, { { 0.0f, 0.5f }, { 1.0f, 0.5f } });
              f.polyline (icon.stroked, { { 1.0f, 1.0f }, { 1.0f, 0.0f } });
              icon.filled.addTriangle ({ f.right, cy }, { f.right - s, cy - s }, { f.right - s, cy + s });
          } },
        { "forward/forward", [] (const IconFrame& f, float lineWidth, ButtonIcon& icon)
          {
              const float cy = f.middleY, s = f.arrowSize;
              for (const float y : { cy - s, cy + s })
              {
                  icon.stroked.startNewSubPath (f.left, y);
                  // The line stops one line width short of the tip. At that distance the arrowhead
                  // is still 2 lineWidth tall, so it covers the butt end, which would otherwise
                  // poke past the point.
                  icon.stroked.lineTo (f.right - lineWidth, y);
              }
              // One arrowhead per line, each with its tip at the right and centred on its own line
              // s above or below middleY.
              icon.filled.addTriangle ({ f.right, cy - s }, { f.right - s, cy }, { f.right - s, cy - 2.0f * s });
              icon.filled.addTriangle ({ f.right, cy + s }, { f.right - s, cy }, { f.right - s, cy + 2.0f * s });
          } },
        { "forward/backward", [] (const IconFrame& f, float lineWidth, ButtonIcon& icon)
          {
              const float cy = f.middleY, s = f.arrowSize;
              icon.stroked.startNewSubPath (f.left, cy - s);
              icon.stroked.lineTo (f.right - lineWidth, cy - s);
              icon.filled.addTriangle ({ f.right, cy - s }, { f.right - s, cy }, { f.right - s, cy - 2.0f * s });
              // The lower line is inset at the left instead, because its arrowhead points left
              // with its tip at f.left.
              icon.stroked.startNewSubPath (f.left + lineWidth, cy + s);
              icon.stroked.lineTo (f.right, cy + s);
              icon.filled.addTriangle ({ f.left, cy + s }, { f.left + s, cy }, { f.left + s, cy + 2.0f * s });
          } },
    };
    return builders;
}
} // namespace

// An unknown name leaves both paths empty, so a toggle in icon mode then shows only its
// background. The paths are in coordinates of an areaWidth x areaHeight box at the origin.
ButtonIcon createButtonIcon (const juce::String& iconName, float areaWidth, float areaHeight, float lineWidth)
{
    ButtonIcon icon;
    const auto& builders = iconBuilders();
    const auto found = builders.find (iconName);
    if (found != builders.end())
        found->second (IconFrame (areaWidth, areaHeight), lineWidth, icon);
    return icon;
}

void ButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The colour JUCE passes is ignored: white while pressed, accentColour 40 % brighter on hover,
    // otherwise accentColour. Dimming then lowers only the alpha.
    auto colour = shouldDrawButtonAsDown          ? juce::Colour (0xffffffff)
                  : shouldDrawButtonAsHighlighted ? accentColour.brighter (0.4f)
                                                  : accentColour;
    if (dimmed)
        colour = colour.withAlpha (dimmedAlpha);

    const auto h = static_cast<float> (button.getHeight());
    g.setColour (colour);
    // A corner radius of half the height makes the ends semicircular; a 100 x 30 button gets a 15
    // px radius.
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (button.getWidth()), h, h * 0.5f);
}

juce::Font ButtonLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // 0.9 x the height, e.g. 27 px for a 30 px button.
    if (smallText)
        return withFontHeight (getUIFont (button), 0.9f * static_cast<float> (buttonHeight));
    return getUIFont (button);
}

void ButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto h = static_cast<float> (button.getHeight());
    // The height is clamped to 10..80 % of the button. For h = 30 and a 27 px font, fh = 24, so
    // the text box starts at y = 15 - 12 = 3 and is 24 px tall; drawFittedText may use up to two
    // lines.
    const float fh = juce::jlimit (0.1f * h, 0.8f * h, font.getHeight());

    g.setFont (font);
    g.setColour (juce::Colour (0xff000000));
    g.drawFittedText (button.getButtonText(), 0, static_cast<int> (h * 0.5f - fh * 0.5f), button.getWidth(), static_cast<int> (fh),
                      juce::Justification::centred, 2);
}

void ButtonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const auto w = static_cast<float> (button.getWidth());
    const auto h = static_cast<float> (button.getHeight());
    const float lw = getLineThickness (button);

    // Custom colours are picked by state; otherwise the accent colour is used both on and off.
    auto fill = useCustomColours ? (on ? onFillColour : offFillColour) : accentColour;
    if (dimmed)
        fill = fill.withAlpha (dimmedAlpha);

    // A 60 x 20 toggle with squareArea gets a 20 x 20 area at (20, 0); without it, the area is the
    // whole button.
    const float areaWidth = squareArea ? std::min (w, h) : w;
    const float areaHeight = squareArea ? std::min (w, h) : h;
    const juce::Rectangle<float> area ((w - areaWidth) * 0.5f, (h - areaHeight) * 0.5f, areaWidth, areaHeight);

    auto textColour = fill;
    if (on)
    {
        g.setColour (fill);
        g.fillRect (area);
        textColour = useCustomColours ? onTextColour : juce::Colour (0xff000000);
    }
    else
    {
        if (gradientFill)
        {
            const auto rgb = offFillColour;
            // The top stop is offFillColour at 40 % brightness, and both stops use alpha 0x33 (51
            // of 255). The gradient runs from y 0 to h and is not dimmed.
            const auto top = juce::Colour::fromRGBA (static_cast<juce::uint8> (static_cast<float> (rgb.getRed()) * 0.4f),
                                                     static_cast<juce::uint8> (static_cast<float> (rgb.getGreen()) * 0.4f),
                                                     static_cast<juce::uint8> (static_cast<float> (rgb.getBlue()) * 0.4f), 0x33);
            g.setGradientFill (juce::ColourGradient::vertical (top, 0.0f, offFillColour.withAlpha (static_cast<juce::uint8> (0x33)), h));
            g.fillRect (area);
        }
        if (drawOutline)
        {
            g.setColour (fill);
            // The outline is half the line thickness wide. When off without custom colours, the
            // text keeps the fill colour, so it matches the outline.
            g.drawRect (area, 0.5f * lw);
        }
        if (useCustomColours)
            textColour = offTextColour;
    }

    if (iconMode)
    {
        // The icon is stroked white at lw with mitered joins and butt caps, then its filled parts
        // are drawn on top; the return skips the text.
        const auto icon = createButtonIcon (button.getButtonText(), areaWidth, areaHeight, lw);
        g.setColour (dimmed ? juce::Colour (0xffffffff).withAlpha (dimmedAlpha) : juce::Colour (0xffffffff));
        g.strokePath (icon.stroked, juce::PathStrokeType (lw, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.fillPath (icon.filled);
        return;
    }

    auto text = button.getButtonText();
    // An empty button text falls back to onText or offText by state.
    if (text.isEmpty())
        text = on ? onText : offText;

    // The inner clamp keeps 10..90 % of the height, and the outer one keeps fh at least 0.1 even
    // for a zero-height button. With smallText, the font is 0.6 h but the text box keeps height
    // fh.
    const float fh = juce::jlimit (0.1f, 10000.0f, juce::jlimit (0.1f * h, 0.9f * h, getUIFont (button).getHeight()));
    g.setFont (withFontHeight (getUIFont (button), smallText ? 0.6f * h : fh));
    g.setColour (textColour);
    g.drawFittedText (text, 0, static_cast<int> (h * 0.5f - fh * 0.5f), static_cast<int> (w), static_cast<int> (fh),
                      juce::Justification::centred, 2);
}
} // namespace kestrun
