#pragma once

#include "ui/framework/Overlay.h"

#include <memory>

namespace kestrun
{
/** A hyperlink that opens its address through openWebLink (no shell, web addresses only). */
class WebLinkButton : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;
    void clicked() override;
};

/**
    The product's identity over the editor's working area: the logo (or the
    About image when the design has no logo), the product name, the version
    and a link to the maker's web site. Its panel covers the whole overlay,
    so clicks never close it; the header's product buttons toggle it.
*/
class AboutOverlay : public Overlay
{
public:
    /** logoSvg: the design's logo document, or null to show aboutImage instead. */
    AboutOverlay (const juce::XmlElement* logoSvg, juce::Image aboutImage);
    ~AboutOverlay() override;

    void resized() override;

    /** Holds the logo widget and the two labels. */
    juce::Component logoPanel;
    /** Empty when the design has no logo (or its document is no SVG). */
    std::unique_ptr<juce::Drawable> logoDrawable;
    juce::DrawableButton logoButton { {}, juce::DrawableButton::ImageStretched };
    juce::ImageComponent imageComponent;
    juce::Label nameLabel;
    juce::Label versionLabel;
    /** The maker's web site, written out. */
    WebLinkButton link;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
} // namespace kestrun
