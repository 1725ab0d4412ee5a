/*
 * Lays out the About panel from the overlay's height. The logo is either an SVG shown on a button
 * or a bitmap when no SVG is given. The product name and version sit under the logo, and the
 * web-site link sits near the bottom.
 */
#include "ui/framework/AboutOverlay.h"

#include "KestrunAssets.h"
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/PresetLooks.h"
#include "ui/framework/ProductInfo.h"

namespace kestrun
{
namespace
{
/** The product name's typeface: Oswald Bold, made once. */
const juce::Font& getBoldTypeface()
{
    return getEmbeddedFont (KestrunAssets::Oswald_700Bold_ttf, static_cast<std::size_t> (KestrunAssets::Oswald_700Bold_ttfSize));
}
} // namespace

void WebLinkButton::clicked()
{
    // Opens the link's address through openWebLink rather than through the base button's own
    // handling.
    openWebLink (getURL());
}

// The link gets its URL at construction: JUCE's URL copy assignment (setURL) hands memcpy a null pointer.
AboutOverlay::AboutOverlay (const juce::XmlElement* logoSvg, juce::Image aboutImage)
    : Overlay (0.85f), link (getWebSiteAddress(), juce::URL (getWebSiteAddress()))
{
    if (logoSvg != nullptr)
        logoDrawable = juce::Drawable::createFromSVG (*logoSvg);

    juce::Component* logoWidget = nullptr;
    if (logoSvg != nullptr)
    {
        // An SVG that createFromSVG cannot turn into a drawable still selects the button, which
        // then shows no image.
        if (logoDrawable != nullptr)
            logoButton.setImages (logoDrawable.get());
        logoWidget = &logoButton;
    }
    else
    {
        imageComponent.setImage (aboutImage, juce::RectanglePlacement::centred);
        logoWidget = &imageComponent;
    }

    logoPanel.addAndMakeVisible (logoWidget);
    addAndMakeVisible (logoPanel);
    logoPanel.addAndMakeVisible (nameLabel);
    logoPanel.addAndMakeVisible (versionLabel);
    addAndMakeVisible (link);

    versionLabel.setColour (juce::Label::textColourId, PresetColours::accent);
    versionLabel.setText (juce::String ("version ") + productVersion, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centred);

    link.setColour (juce::HyperlinkButton::textColourId, PresetColours::accent);
    link.setJustificationType (juce::Justification::centred);

    nameLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    nameLabel.setText (productName, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
}

AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    contentBounds = getLocalBounds();
    // h / 9 is integer division: at h 900 the link is 100 high and starts at y 820.
    link.setBounds (0, static_cast<int> (static_cast<float> (h) - 0.8f * static_cast<float> (h / 9)), w, h / 9);
    logoPanel.setBounds (0, 0, w, h / 2);

    // Everything scales from s = 0.18 h. At h 900 the logo is a 162-pixel square centred
    // horizontally, the version and link font is 64.8 high, and the name font is 89.1.
    const float s = 0.18f * static_cast<float> (h);
    const int t = static_cast<int> (s);
    const juce::Rectangle<int> logoArea (static_cast<int> (static_cast<float> (logoPanel.getWidth()) / 2.0f - 0.5f * s), 0, t, t);
    imageComponent.setBounds (logoArea);
    logoButton.setBounds (logoArea);

    nameLabel.setBounds (0, imageComponent.getBottom(), w, h / 8);
    // The version label starts 8 pixels above the name label's bottom edge.
    versionLabel.setBounds (0, nameLabel.getBottom() - 8, w, h / 16);

    const auto font = withFontHeight (getEmbeddedTypeface(), 0.4f * s);
    versionLabel.setFont (font);
    link.setFont (font, true, juce::Justification::centred);
    nameLabel.setFont (withFontHeight (getBoldTypeface(), 0.55f * s));
}
} // namespace kestrun
