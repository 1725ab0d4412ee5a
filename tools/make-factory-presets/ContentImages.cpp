/*
 * Draws the artwork for the factory content: square cover images for preset packs, rendered to
 * raster images, and two logos written as SVG text. The shared motif is a stack of wave frames,
 * built as paths by waveMotif and waveStack. Those paths are either stroked straight into a
 * juce::Graphics or turned into absolute SVG path commands. Text in the logos is converted to
 * glyph outlines, so the SVG files need no font at display time. The two typefaces are loaded once
 * through ContentFonts::load and passed into every drawing function that sets text.
 */
#include "tools/make-factory-presets/FactoryPresets.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace kestrun::content
{
namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

/** The interface's accent blue and its light text colour. */
const juce::Colour accent { 0xff00b8f8 };
const juce::Colour light { 0xffeee2df };

// The extra kerning is a factor of the font height. So 0.3 at height 34 widens each gap by about
// 10 units.
juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height, float extraKerning = 0.0f)
{
    return juce::Font (typeface).withHeight (height).withExtraKerningFactor (extraKerning);
}

/**
    One cycle of a shape between a sine (morph 0) and a soft ramp (morph 1),
    as the wavetable display draws frames: the motif of the pictures.
*/
float waveMotif (float phase, float morph)
{
    // The ramp is the sum of the first four harmonics, with amplitudes 1, 0.42, 0.2 and 0.1. The
    // factor 0.62 scales its peak back toward the sine's range. At phase 0.25 the ramp is 1 + 0 −
    // 0.2 + 0 = 0.8, so morph 1 gives 0.496.
    const float x = twoPi * phase;
    const float ramp = std::sin (x) + 0.42f * std::sin (2.0f * x) + 0.2f * std::sin (3.0f * x) + 0.1f * std::sin (4.0f * x);
    return (1.0f - morph) * std::sin (x) + morph * ramp * 0.62f;
}

/** A stack of frames receding to the upper right, like a wavetable seen from the side. */
std::vector<juce::Path> waveStack (juce::Rectangle<float> firstFrame, int frames, juce::Point<float> step)
{
    std::vector<juce::Path> paths;
    constexpr int points = 64;
    for (int f = 0; f < frames; ++f)
    {
        // Frame 0 is a pure sine and the last frame is the full ramp, with the frames in between
        // spread evenly. With 9 frames, frame 4 has morph 0.5. A single frame has no range to
        // spread over, so it stays a sine.
        const float morph = frames > 1 ? static_cast<float> (f) / static_cast<float> (frames - 1) : 0.0f;
        // Each frame is the first one shifted by f steps. With step {17, −11}, frame 8 sits 136
        // units right and 88 units higher.
        const auto area = firstFrame + step * static_cast<float> (f);
        juce::Path path;
        for (int i = 0; i <= points; ++i)
        {
            const float phase = static_cast<float> (i) / points;
            // Positive motif values move the point up, because screen y grows downward. The wave
            // spans the full height of the box when the motif reaches ±1.
            const juce::Point<float> p { area.getX() + phase * area.getWidth(),
                                         area.getCentreY() - 0.5f * area.getHeight() * waveMotif (phase, morph) };
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        paths.push_back (path);
    }
    return paths;
}

/** The outline of a line of text, scaled to fit the box and centred in it. */
juce::Path textOutline (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    // The line is laid out at baseline 0 and then scaled to fit the box with its proportions kept.
    // The box alone decides the final size, so the font height only sets the detail of the glyphs.
    path.applyTransform (path.getTransformToScaleToFit (box, true, juce::Justification::centred));
    return path;
}

juce::String number (float value)
{
    char text[32];
    // Two decimals keep the SVG short, so 3.14159 is written as 3.14.
    std::snprintf (text, sizeof (text), "%.2f", static_cast<double> (value));
    return text;
}

/** SVG path data of a path, in absolute commands. */
juce::String toSvgPathData (const juce::Path& path)
{
    juce::StringArray commands;
    juce::Path::Iterator element (path);
    while (element.next())
    {
        switch (element.elementType)
        {
            case juce::Path::Iterator::startNewSubPath:
                commands.add ("M" + number (element.x1) + " " + number (element.y1));
                break;
            case juce::Path::Iterator::lineTo:
                commands.add ("L" + number (element.x1) + " " + number (element.y1));
                break;
            case juce::Path::Iterator::quadraticTo:
                commands.add ("Q" + number (element.x1) + " " + number (element.y1) + " " + number (element.x2) + " "
                              + number (element.y2));
                break;
            case juce::Path::Iterator::cubicTo:
                commands.add ("C" + number (element.x1) + " " + number (element.y1) + " " + number (element.x2) + " "
                              + number (element.y2) + " " + number (element.x3) + " " + number (element.y3));
                break;
            case juce::Path::Iterator::closePath:
                commands.add ("Z");
                break;
            default:
                break;
        }
    }
    return commands.joinIntoString (" ");
}

juce::String hex (juce::Colour colour)
{
    // The colour is written without its alpha channel. Any transparency in the SVG must therefore
    // come from separate opacity attributes.
    return "#" + colour.toDisplayString (false).toLowerCase();
}

/** An SVG document of the fixed 400 × 400 view box around the given elements. */
juce::String svgDocument (const juce::String& title, const juce::StringArray& elements)
{
    juce::StringArray lines;
    lines.add (R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="0 0 400 400">)");
    lines.add ("  <title>" + title + "</title>");
    // An invisible frame over the whole view box: the framework sizes a drawable to what it holds,
    // and a logo stretched into a square button must hold exactly the square.
    lines.add (R"(  <rect x="0" y="0" width="400" height="400" fill="none"/>)");
    for (const auto& element : elements)
        lines.add ("  " + element);
    lines.add ("</svg>");
    return lines.joinIntoString ("\n") + "\n";
}
} // namespace

ContentFonts ContentFonts::load (const juce::File& fontFolder)
{
    const auto loadTypeface = [&fontFolder] (const char* fileName) -> juce::Typeface::Ptr
    {
        juce::MemoryBlock data;
        // A missing or empty file yields a null typeface instead of an error.
        if (! fontFolder.getChildFile (fileName).loadFileAsData (data) || data.isEmpty())
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    // The light font comes first and the bold one second.
    return { loadTypeface ("Oswald_300Light.ttf"), loadTypeface ("Oswald_700Bold.ttf") };
}

juce::Image drawPackImage (const PackDescription& pack, const ContentFonts& fonts)
{
    constexpr auto size = static_cast<float> (packImageSize);
    juce::Image image (juce::Image::ARGB, packImageSize, packImageSize, true);
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (pack.topColour, 0.0f, 0.0f, pack.bottomColour, size, size, false));
    g.fillAll();

    // Frames of a wavetable rising from the lower left, the nearest ones brightest.
    const auto frames = waveStack ({ 40.0f, 318.0f, 260.0f, 100.0f }, 9, { 17.0f, -11.0f });
    // The frames are drawn from the farthest to the nearest, so the brighter front frames paint
    // over the ones behind them.
    for (size_t f = frames.size(); f-- > 0;)
    {
        // Frame 0 gets nearness 1 and alpha 0.5. Frame 8 of 9 gets nearness 0.111 and alpha about
        // 0.16.
        const float nearness = 1.0f - static_cast<float> (f) / static_cast<float> (frames.size());
        g.setColour (juce::Colours::white.withAlpha (0.12f + 0.38f * nearness));
        g.strokePath (frames[f], juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (fontOf (fonts.light, 34.0f, 0.3f));
    g.drawText ("KESTRUN", juce::Rectangle<float> (0.0f, 44.0f, size, 40.0f), juce::Justification::centred, false);

    // The pack's name, as large as its length allows.
    const auto name = pack.packName.toUpperCase();
    auto nameFont = fontOf (fonts.bold, 120.0f, 0.04f);
    const float width = nameFont.getStringWidthFloat (name);
    // A name wider than 410 units shrinks in proportion to its width. A width of 820 gives a
    // height of 60.
    if (width > 410.0f)
        nameFont = nameFont.withHeight (120.0f * 410.0f / width);
    g.setColour (juce::Colours::white);
    g.setFont (nameFont);
    g.drawText (name, juce::Rectangle<float> (0.0f, 96.0f, size, 150.0f), juce::Justification::centred, false);
    return image;
}

juce::Image drawUserPackImage()
{
    constexpr auto size = static_cast<float> (packImageSize);
    juce::Image image (juce::Image::ARGB, packImageSize, packImageSize, true);
    juce::Graphics g (image);

    const juce::Rectangle<float> tile (8.0f, 8.0f, size - 16.0f, size - 16.0f);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, juce::Colour (0xff1a3266), size, size, false));
    g.fillRoundedRectangle (tile, 72.0f);

    // A person: head and shoulders, cut off by the tile's lower edge.
    g.setColour (juce::Colours::white);
    g.fillEllipse (juce::Rectangle<float> (150.0f, 92.0f, 180.0f, 180.0f));
    g.saveState();
    // The clip limits the shoulder ellipse to rows 0 to 397. Restoring the state afterwards stops
    // the clip from affecting anything drawn later with this context.
    g.reduceClipRegion (juce::Rectangle<int> (0, 0, packImageSize, 398));
    g.fillEllipse (juce::Rectangle<float> (92.0f, 296.0f, 296.0f, 260.0f));
    g.restoreState();
    return image;
}

juce::String createProductLogoSvg (const ContentFonts& fonts)
{
    juce::StringArray elements;
    elements.add (R"(<circle cx="200" cy="150" r="118" fill="none" stroke=")" + hex (accent) + R"(" stroke-width="16"/>)");

    // Three frames of a wavetable inside the ring: the front one white, the ones behind it blue.
    const auto frames = waveStack ({ 116.0f, 150.0f, 132.0f, 80.0f }, 3, { 20.0f, -20.0f });
    // The frames are emitted back to front because later SVG elements paint on top. The white
    // front frame therefore ends up covering the blue ones.
    for (size_t f = frames.size(); f-- > 0;)
    {
        const auto colour = f == 0 ? juce::String ("#ffffff") : hex (accent);
        // The blue frames fade with depth: frame 1 gets opacity 0.70 and frame 2 gets 0.40.
        const auto opacity = f == 0 ? juce::String ("1") : number (1.0f - 0.3f * static_cast<float> (f));
        elements.add (R"(<path d=")" + toSvgPathData (frames[f]) + R"(" fill="none" stroke=")" + colour
                      + R"(" stroke-width="11" stroke-linecap="round" stroke-linejoin="round" stroke-opacity=")" + opacity + R"("/>)");
    }

    const auto word = textOutline ("KESTRUN", fontOf (fonts.bold, 100.0f, 0.06f), { 36.0f, 294.0f, 328.0f, 84.0f });
    elements.add (R"(<path d=")" + toSvgPathData (word) + R"(" fill="#ffffff"/>)");
    return svgDocument ("Kestrun", elements);
}

juce::String createMakerLogoSvg (const ContentFonts& fonts)
{
    juce::StringArray elements;
    elements.add (R"(<rect x="116" y="28" width="168" height="168" rx="34" fill="none" stroke=")" + hex (light)
                  + R"(" stroke-width="14"/>)");

    // The single letter is fitted into a 100-unit square, centred inside the 168-unit rounded
    // square drawn above it.
    const auto monogram = textOutline ("T", fontOf (fonts.bold, 100.0f), { 150.0f, 62.0f, 100.0f, 100.0f });
    elements.add (R"(<path d=")" + toSvgPathData (monogram) + R"(" fill=")" + hex (light) + R"("/>)");

    const auto word = textOutline ("TARVEN", fontOf (fonts.bold, 100.0f, 0.12f), { 40.0f, 250.0f, 320.0f, 90.0f });
    elements.add (R"(<path d=")" + toSvgPathData (word) + R"(" fill=")" + hex (light) + R"("/>)");

    const auto tagline = textOutline ("INSTRUMENTS", fontOf (fonts.light, 100.0f, 0.35f), { 90.0f, 350.0f, 220.0f, 28.0f });
    elements.add (R"(<path d=")" + toSvgPathData (tagline) + R"(" fill=")" + hex (accent) + R"("/>)");
    return svgDocument ("TARVEN", elements);
}

juce::MemoryBlock toPngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    // The PNG is encoded into memory, and the function returns those bytes instead of writing a
    // file.
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return stream.getMemoryBlock();
}
} // namespace kestrun::content
