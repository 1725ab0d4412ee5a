/*
 * Checks the drawing pieces of the plug-in header: icon paths must land on fixed bounds in a box
 * and scale with it, the preset button look and feel must pick fills, outlines and font heights
 * from the button's state and size, the overlay must hide on clicks outside its content and paint
 * with a clamped alpha and rounded corners, and the about overlay must choose between its logo and
 * its image and lay out its parts by its height. Pixel tests draw into a cleared ARGB image and
 * read single pixels back, so each expected colour is an exact value.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/AboutOverlay.h"
#include "ui/framework/IconPath.h"
#include "ui/framework/Overlay.h"
#include "ui/framework/PresetLooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrun
{
namespace
{
using namespace test;

//==============================================================================
struct IconCase
{
    const char* name;
    std::function<std::unique_ptr<IconPath>()> make;
    // Bounds are those of createPath (0, 0, 100, 100); the scaling test compares other box sizes
    // against these.
    juce::Rectangle<float> expectedBounds; // in a 100 x 100 box
};

// The star's half-width 33.287 is 35 × sin 72°, the reach of its side points from the centre, and
// its height 35 + 28.316 runs from the top point down to the two lower points.
const IconCase iconCases[] = {
    { "undo", [] { return std::make_unique<UndoPath>(); }, { 30.0f, 24.0f, 40.0f, 46.0f } },
    { "dice", [] { return std::make_unique<DicePath>(); }, { 18.0f, 18.0f, 64.0f, 64.0f } },
    { "web", [] { return std::make_unique<WebUrlPath>(); }, { 15.0f, 15.0f, 70.0f, 70.0f } },
    { "pack", [] { return std::make_unique<PresetPackPath>(); }, { 18.0f, 25.0f, 64.0f, 50.0f } },
    // Outer radius 35 round (50, 50): the top point at 15, the lower points at 50 + 35 cos 36 degrees.
    { "star", [] { return std::make_unique<StarPath>(); }, { 50.0f - 33.287f, 15.0f, 2.0f * 33.287f, 35.0f + 28.316f } },
};

TEST (IconPaths, EachIconHasItsShapeInTheBox)
{
    for (const auto& c : iconCases)
    {
        const auto path = c.make()->createPath (0.0f, 0.0f, 100.0f, 100.0f);
        ASSERT_FALSE (path.isEmpty()) << c.name;
        const auto bounds = path.getBounds();
        // A tolerance of 0.05 leaves room for float rounding in the path maths.
        EXPECT_NEAR (bounds.getX(), c.expectedBounds.getX(), 0.05f) << c.name;
        EXPECT_NEAR (bounds.getY(), c.expectedBounds.getY(), 0.05f) << c.name;
        EXPECT_NEAR (bounds.getRight(), c.expectedBounds.getRight(), 0.05f) << c.name;
        EXPECT_NEAR (bounds.getBottom(), c.expectedBounds.getBottom(), 0.05f) << c.name;
    }
}

TEST (IconPaths, ScaleWithTheBoxAndIgnoreItsPosition)
{
    for (const auto& c : iconCases)
    {
        const auto atOrigin = c.make()->createPath (0.0f, 0.0f, 40.0f, 40.0f).getBounds();
        // A box at (300, -20) must give exactly the bounds of the box at the origin, and a 40 box
        // must give 0.4 of the width the 100 box gives.
        EXPECT_EQ (c.make()->createPath (300.0f, -20.0f, 40.0f, 40.0f).getBounds(), atOrigin) << c.name;
        EXPECT_NEAR (atOrigin.getWidth(), 0.4f * c.expectedBounds.getWidth(), 0.05f) << c.name;
    }
}

TEST (IconPaths, StarStaysInTheLeftSquareOfAWideBox)
{
    // In a 300 × 50 box the star keeps to the 50 × 50 square at the left, so it centres at x = 25
    // whatever the width.
    const auto bounds = StarPath().createPath (0.0f, 0.0f, 300.0f, 50.0f).getBounds();
    EXPECT_LE (bounds.getRight(), 50.0f);
    EXPECT_NEAR (bounds.getCentreX(), 25.0f, 0.01f);
}

//==============================================================================
class PresetLooks : public ProductMetricsTest
{
protected:
    /** The button's background as the look draws it, read at (x, y). */
    juce::Colour backgroundPixel (juce::Button& button, bool highlighted, bool down, int x, int y)
    {
        // The image starts fully transparent, so a pixel read back is exactly what
        // drawButtonBackground painted there.
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        // The colour argument is left empty; the fills the tests expect come from the button's own
        // colour ids.
        look.drawButtonBackground (g, button, {}, highlighted, down);
        return image.getPixelAt (x, y);
    }

    PresetButtonLookAndFeel look;
};

TEST_F (PresetLooks, TextButtonFillFollowsTheButtonState)
{
    juce::TextButton button;
    button.setBounds (0, 0, 80, 40);
    const juce::Colour fill (0xff252525), on (0xff1d1d1d);
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::buttonOnColourId, on);

    EXPECT_EQ (backgroundPixel (button, false, false, 40, 20), fill);
    // Under the mouse the normal fill is brightened by 0.08.
    EXPECT_EQ (backgroundPixel (button, true, false, 40, 20), fill.brighter (0.08f));
    // Pressed under the mouse: the pressed colour, not brightened.
    EXPECT_EQ (backgroundPixel (button, true, true, 40, 20), on);
}

TEST_F (PresetLooks, DisabledTextButtonGetsADarkerOutline)
{
    juce::TextButton button;
    button.setBounds (0, 0, 80, 40);
    const juce::Colour outline (0xff00b8f8);
    button.setColour (juce::TextButton::textColourOnId, outline);

    // Row 0 lies on the outline at the top edge; the outline takes textColourOnId, and a disabled
    // button darkens it by 0.4.
    EXPECT_EQ (backgroundPixel (button, false, false, 40, 0), outline);
    button.setEnabled (false);
    EXPECT_EQ (backgroundPixel (button, false, false, 40, 0), outline.darker (0.4f));
}

TEST_F (PresetLooks, ToggleOutlineOnlyInAVisibleColour)
{
    juce::ToggleButton button ("BASS");
    button.setBounds (0, 0, 80, 40);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff252525));

    const auto edgePixel = [&]
    {
        juce::Image image (juce::Image::ARGB, 80, 40, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, button, false, false);
        // Row 1 at mid-width lies on the toggle's outline, so its brightness shows whether an
        // outline was drawn at all.
        return image.getPixelAt (40, 1);
    };

    // A fully transparent off-text colour draws no outline; white must raise the edge's brightness
    // by more than 0.2.
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0x00000000));
    const auto withoutOutline = edgePixel();
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    const auto withOutline = edgePixel();
    EXPECT_GT (withOutline.getBrightness(), withoutOutline.getBrightness() + 0.2f);
}

TEST_F (PresetLooks, FontsFollowTheComponentHeight)
{
    juce::TextButton button;
    // The text button font is 0.7 of the height passed in (30 gives 21); the label font is 0.8 of
    // the label's height (20 gives 16), with 0.1 as the floor when the label has no height.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 30).getHeight(), 21.0f);

    juce::Label label;
    label.setSize (100, 20);
    EXPECT_FLOAT_EQ (look.getLabelFont (label).getHeight(), 16.0f);
    label.setSize (100, 0);
    EXPECT_FLOAT_EQ (look.getLabelFont (label).getHeight(), 0.1f);
}

TEST_F (PresetLooks, ButtonsPaintAtAnySize)
{
    AppNameButtonLookAndFeel appLook;
    juce::TextButton name ("ignored");
    name.setLookAndFeel (&appLook);
    juce::ToggleButton toggle ("LEAD");
    toggle.setLookAndFeel (&look);
    for (auto* component : std::initializer_list<juce::Component*> { &name, &toggle })
        paintAtSizes (*component, { { 0, 0, 3, 3 }, { 0, 0, 1, 40 }, { 0, 0, 240, 36 } });
    // Both looks are detached before the test ends, so no button still refers to one when it is
    // destroyed.
    name.setLookAndFeel (nullptr);
    toggle.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (OverlayPanel, ClickBesideThePanelHides)
{
    struct Case
    {
        int x, y;
        bool staysVisible;
    };
    // Panel (20, 10, 100, 50): left and top edges are inside, right and bottom edges outside.
    const Case cases[] = { { 20, 10, true }, { 119, 59, true }, { 60, 30, true }, { 120, 30, false },
                           { 60, 60, false }, { 19, 30, false }, { 0, 0, false } };

    for (const auto& c : cases)
    {
        // A fresh overlay for each point, shown again before each button, since a hiding click
        // leaves it hidden for the next click.
        Overlay overlay (0.85f);
        overlay.setBounds (0, 0, 200, 100);
        overlay.contentBounds = { 20, 10, 100, 50 };
        overlay.setVisible (true);
        // Left and right clicks must both behave the same way.
        for (const auto mods : { leftButton, rightButton })
        {
            overlay.setVisible (true);
            overlay.mouseDown (mouseEventAt (overlay, juce::Point<int> (c.x, c.y).toFloat(), mods));
            EXPECT_EQ (overlay.isVisible(), c.staysVisible) << c.x << ", " << c.y;
        }
    }
}

TEST (OverlayPanel, PanelAlphaFromTheOpacity)
{
    // The expected alphas are the opacity clamped to 0..1 times 255, rounded: 0.85 gives 216.75,
    // so 217, and 0.5 gives 127.5, so 128.
    const std::pair<float, int> cases[] = { { 0.85f, 217 }, { 0.0f, 0 }, { -1.0f, 0 }, { 1.0f, 255 }, { 3.0f, 255 }, { 0.5f, 128 } };
    for (const auto& [opacity, alpha] : cases)
    {
        Overlay overlay (opacity);
        overlay.setBounds (0, 0, 100, 400);
        const auto image = overlay.createComponentSnapshot (overlay.getLocalBounds());
        // The middle of a tall panel lies well away from its rounded corners.
        EXPECT_EQ (image.getPixelAt (50, 200).getAlpha(), alpha) << opacity;
    }
}

TEST (OverlayPanel, CornersAreAFractionOfTheHeight)
{
    // A panel 400 high has corners of radius 6: the very corner stays clear, a pixel 6 in is covered.
    Overlay overlay (1.0f);
    overlay.setBounds (0, 0, 300, 400);
    const auto image = overlay.createComponentSnapshot (overlay.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (6, 6).getAlpha(), 255);
    // The middle of the top edge is covered, so only the corners are cut away.
    EXPECT_EQ (image.getPixelAt (150, 0).getAlpha(), 255);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> simpleLogo()
{
    // A one-rectangle SVG parsed into an XmlElement; the caller keeps ownership and hands only the
    // raw pointer to AboutOverlay.
    return juce::XmlDocument::parse (R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ffffff"/></svg>)");
}

TEST (AboutOverlayLayout, ShowsTheLogoOrElseTheImage)
{
    const auto logo = simpleLogo();
    AboutOverlay withLogo (logo.get(), {});
    // With a logo, the logo button goes into the logo panel and the image component is left
    // without a parent.
    EXPECT_EQ (withLogo.logoButton.getParentComponent(), &withLogo.logoPanel);
    EXPECT_EQ (withLogo.imageComponent.getParentComponent(), nullptr);
    EXPECT_NE (withLogo.logoDrawable, nullptr);

    juce::Image picture (juce::Image::ARGB, 20, 10, true);
    AboutOverlay withImage (nullptr, picture);
    EXPECT_EQ (withImage.imageComponent.getParentComponent(), &withImage.logoPanel);
    EXPECT_EQ (withImage.logoButton.getParentComponent(), nullptr);
    EXPECT_EQ (withImage.imageComponent.getImage(), picture);

    EXPECT_EQ (withImage.nameLabel.getText(), "TARVEN Kestrun");
    EXPECT_EQ (withImage.versionLabel.getText(), "version 1.5.0");
    // Only the link's scheme is checked, not its full address.
    EXPECT_TRUE (withImage.link.getURL().getScheme() == "https");
}

TEST (AboutOverlayLayout, PlacesItsPartsByTheHeight)
{
    AboutOverlay about (nullptr, {});
    about.setBounds (0, 0, 600, 400);

    // At 600 × 400 the image is a 72 square, 0.18 of the height, centred across: (600 − 72) / 2 =
    // 264; the name label starts just below it at 72.
    EXPECT_EQ (about.imageComponent.getBounds(), juce::Rectangle<int> (264, 0, 72, 72));
    EXPECT_EQ (about.nameLabel.getBounds(), juce::Rectangle<int> (0, 72, 600, 50));
    // The name font is 0.099 of the 400 height and the version font, below, is 0.072 of it.
    EXPECT_NEAR (about.nameLabel.getFont().getHeight(), 39.6f, 1e-3f);
    EXPECT_EQ (about.versionLabel.getBounds(), juce::Rectangle<int> (0, 114, 600, 25));
    EXPECT_NEAR (about.versionLabel.getFont().getHeight(), 28.8f, 1e-3f);
    EXPECT_EQ (about.link.getBounds(), juce::Rectangle<int> (0, 364, 600, 44));
    // The whole overlay counts as its content area.
    EXPECT_EQ (about.contentBounds, about.getLocalBounds());
}

TEST (AboutOverlayLayout, AClickNeverClosesIt)
{
    AboutOverlay about (nullptr, {});
    about.setBounds (0, 0, 600, 400);
    about.setVisible (true);
    // A left click near the bottom-left corner must leave it visible.
    about.mouseDown (mouseEventAt (about, { 5.0f, 390.0f }, leftButton));
    EXPECT_TRUE (about.isVisible());

    const auto logo = simpleLogo();
    AboutOverlay withLogo (logo.get(), {});
    // A zero-sized box, a small one and a very wide one must all paint without failing.
    paintAtSizes (withLogo, { { 0, 0, 0, 0 }, { 0, 0, 50, 20 }, { 0, 0, 1400, 400 } });
}
} // namespace
} // namespace kestrun
