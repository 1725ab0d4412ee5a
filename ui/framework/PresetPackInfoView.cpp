/*
 * Shows a pack folder's picture, name, preset count, description and a link button, laid out in
 * proportions of the panel's width and height. showDirectory fills the children from a folder's
 * PresetPackInfo, keeping a pointer to that info and a copy of its link. The button's click later
 * hands only that stored copy to openWebLink. The button draws with the panel's own
 * PresetButtonLookAndFeel member, which the destructor detaches.
 */
#include "ui/framework/PresetPackInfoView.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/IconPath.h"
#include "ui/framework/ProductInfo.h"

#include <algorithm>

namespace kestrun
{
namespace
{
/** The link icon: the web-link path in the accent colour on a dark rounded square. */
juce::Image createLinkIcon()
{
    // A fixed 40-pixel icon; the button rescales it to whatever bounds resized gives it.
    constexpr int size = 40;
    // Cleared to transparent, so the corners outside the rounded square stay see-through.
    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);
    g.setColour (juce::Colour (0xe61d1d1d));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (size), static_cast<float> (size), 8.0f);
    g.setColour (juce::Colour (0xff00b8f8));
    // Stroke width is size / 14, about 2.86 pixels at 40, with curved joins and flat ends.
    g.strokePath (WebUrlPath().createPath (0.0f, 0.0f, static_cast<float> (size), static_cast<float> (size)),
                  juce::PathStrokeType (static_cast<float> (size) / 14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    return icon;
}

/** Replaces a label's font only when it differs (a font change repaints the label). */
void setFontIfChanged (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}
} // namespace

// The children are owned through unique_ptr members, so they are destroyed with the panel.
PresetPackInfoView::PresetPackInfoView()
    : image (std::make_unique<juce::ImageComponent>()),
      nameLabel (std::make_unique<juce::Label>()),
      countLabel (std::make_unique<juce::Label>()),
      descriptionLabel (std::make_unique<juce::Label>()),
      webLinkButton (std::make_unique<juce::ImageButton>())
{
    nameLabel->setJustificationType (juce::Justification::centred);
    // Long pack names are squeezed horizontally down to a tenth of their width before they are cut
    // off.
    nameLabel->setMinimumHorizontalScale (0.1f);
    countLabel->setJustificationType (juce::Justification::centred);
    // Written out with the same value as PresetColours::accent.
    countLabel->setColour (juce::Label::textColourId, juce::Colour (0xff00b8f8));
    descriptionLabel->setJustificationType (juce::Justification::horizontallyJustified);

    const auto icon = createLinkIcon();
    const juce::Colour clear;
    // One icon serves the normal, hover and pressed states at opacities 1.0, 0.7 and 0.4, with no
    // overlay colour; the flags let the button rescale the image and keep its proportions.
    webLinkButton->setImages (true, true, true, icon, 1.0f, clear, icon, 0.7f, clear, icon, 0.4f, clear);
    // Because look is a member, the destructor must clear this again before look is destroyed.
    webLinkButton->setLookAndFeel (&look);
    // Captures this; the button is owned by the panel, so the callback cannot outlive it.
    webLinkButton->onClick = [this] { openWebPage(); };

    addAndMakeVisible (*nameLabel);
    addAndMakeVisible (*countLabel);
    addAndMakeVisible (*descriptionLabel);
    addAndMakeVisible (*image);
    addAndMakeVisible (*webLinkButton);
}

PresetPackInfoView::~PresetPackInfoView()
{
    // look is declared after the children, so it is destroyed before them; detaching first keeps
    // the button from holding a destroyed look.
    webLinkButton->setLookAndFeel (nullptr);
}

void PresetPackInfoView::showDirectory (PresetDirectory* folder)
{
    // A null folder leaves the panel showing whatever it showed before.
    if (folder == nullptr)
        return;

    // Only a pointer is kept, so the folder must stay alive while info is used.
    info = &folder->packInfo;
    // Null entries in the folder's preset list are not counted.
    const auto count = std::count_if (folder->presets.begin(), folder->presets.end(), [] (const Preset* p) { return p != nullptr; });

    if (folder->image.isValid())
    {
        image->setImage (folder->image);
        image->setVisible (true);
    }
    else
    {
        // Hidden when the folder has no picture, so the previous pack's picture is not shown.
        image->setVisible (false);
    }

    nameLabel->setText (info->packName, juce::dontSendNotification);
    descriptionLabel->setText (info->packDescription, juce::dontSendNotification);
    // An empty folder shows no count; otherwise singular or plural, for example 1 preset or 12
    // presets.
    countLabel->setText (count == 0 ? juce::String() : juce::String (static_cast<int> (count)) + (count == 1 ? " preset" : " presets"),
                         juce::dontSendNotification);

    // A folder without a link only hides the button; webUrl is not cleared here and keeps the last
    // link set.
    if (info->webLink.toString (true).isNotEmpty())
    {
        // Copy-construct then move: JUCE's URL copy assignment hands memcpy a null pointer for empty post data.
        webUrl = juce::URL (info->webLink);
        webLinkButton->setVisible (true);
    }
    else
    {
        webLinkButton->setVisible (false);
    }
}

// openWebLink reports whether the opener started, and that result is dropped here.
void PresetPackInfoView::openWebPage()
{
    // The link comes from a pack's information file: only a web address is opened.
    openWebLink (webUrl);
}

void PresetPackInfoView::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff1d1d1d));
    // The corner radius is 1.5% of the height, for example 6 pixels on a 400-pixel panel.
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 0.015f * static_cast<float> (getHeight()));
}

void PresetPackInfoView::resized()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // The margin is 5% of the width; mi is that margin truncated, so on a 250-pixel panel m is
    // 12.5 and mi is 12.
    const float m = 0.05f * w;
    const auto mi = static_cast<float> (static_cast<int> (m));
    const auto innerH = static_cast<float> (static_cast<int> (h - m - 1.0f));
    // The width uses the unrounded margin: 250 - 25 gives 225.
    const auto innerW = static_cast<float> (static_cast<int> (w - 2.0f * m));

    // s is the picture square's side, 34% of innerW (76.5 at 225); e is a small inset, 4% of s,
    // and j sets how far the link button sits in from the square's corner.
    const float s = 0.34f * innerW;
    const float e = 0.04f * s;
    const float j = 0.22f * s;
    // One text line is 10% of the panel height; the name font is 90% of a line, and the count and
    // description fonts are 60%.
    const float line = 0.1f * h;

    const auto& typeface = getEmbeddedTypeface();
    setFontIfChanged (*nameLabel, withFontHeight (typeface, 0.9f * line));
    setFontIfChanged (*countLabel, withFontHeight (typeface, 0.6f * line));
    setFontIfChanged (*descriptionLabel, withFontHeight (typeface, 0.6f * line));

    // Same rule as truncatedBounds: each value is cut toward zero separately.
    const auto rect = [] (float x, float y, float width, float height)
    { return juce::Rectangle<int> (static_cast<int> (x), static_cast<int> (y), static_cast<int> (width), static_cast<int> (height)); };

    image->setBounds (rect (mi + e, mi + e, s - 2.0f * e, s - 2.0f * e));
    const float side = j - 1.2f * e;
    // The link button overlaps the picture's bottom-right corner, with side j less 1.2e.
    webLinkButton->setBounds (rect (mi + s - j, mi + s - j, side, side));
    nameLabel->setBounds (rect (mi + s, mi, innerW - s, s));
    // The count takes the last line of the square's height, inside the name label's area, below
    // the vertically centred name.
    countLabel->setBounds (rect (mi + s, mi + s - line, innerW - s, line));
    // The description fills the full inner width below the square, leaving the bottom 16% of
    // innerH empty.
    descriptionLabel->setBounds (rect (mi, mi + s, innerW, innerH - s - 0.1f * innerH - 0.06f * innerH));
}
} // namespace kestrun
