/*
 * Builds the editor's top bar: creates every button, picks the product logo or the header image,
 * renders the random, undo and redo icons from paths, and wires each click to an overlay toggle, a
 * preset step or a delegate call. resized() places everything from the component height and margin
 * thickness alone. The browser callbacks are forwarded to the delegate and skipped while it is
 * null. presetManager and delegate start null, so until the editor sets them the name shows
 * without a marker, update() does nothing and the preset steps act on row -1.
 */
#include "ui/framework/PluginHeader.h"

#include "KestrunAssets.h"
#include "ui/framework/IconPath.h"
#include "ui/framework/ProductInfo.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>

namespace kestrun
{
namespace
{
// Icon paths are created in a 100 x 100 box and drawn on 100 px images; with createIconImage's
// size / 30 rule that gives a stroke of about 3.33 px at factor 1 and 5 px at factor 1.5.
constexpr int iconSize = 100;

/** The maker's logo, compiled into the module as an SVG document; null when the module has none. */
std::unique_ptr<juce::Drawable> createMakerLogo()
{
    int size = 0;
    const auto* data = KestrunAssets::getNamedResource ("TARVEN_svg", size);
    // With no resource data, createMakerLogo returns null and the logo button stays without
    // images, though it is still shown and still opens the web site.
    if (data == nullptr || size <= 0)
        return {};
    const auto svg = juce::XmlDocument::parse (juce::String::fromUTF8 (data, size));
    // juce::XmlDocument::parse yields null for text that is not valid XML, which also ends in no
    // logo.
    return svg != nullptr ? juce::Drawable::createFromSVG (*svg) : nullptr;
}

/** An image on a button for all three states: full, 0.9 under the mouse, 0.6 pressed. */
void setButtonImage (juce::ImageButton& button, const juce::Image& image, bool resizeNow)
{
    // A default juce::Colour is fully transparent, so none of the three states gets a tint.
    const juce::Colour clear;
    // The two true flags make the image rescale with the button and keep its proportions; the
    // final 0 alpha threshold lets clicks anywhere on the button count, including transparent
    // pixels.
    button.setImages (resizeNow, true, true, image, 1.0f, clear, image, 0.9f, clear, image, 0.6f, clear, 0.0f);
}
} // namespace

juce::Image PluginHeader::createIconImage (const juce::Path& path, int size, float strokeFactor)
{
    // The image is created cleared to transparent, so an empty path yields a blank icon instead of
    // drawing nothing onto garbage.
    juce::Image image (juce::Image::ARGB, size, size, true);
    if (path.isEmpty())
        return image;
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.strokePath (path, juce::PathStrokeType (static_cast<float> (size) / 30.0f * strokeFactor, juce::PathStrokeType::mitered,
                                              juce::PathStrokeType::butt));
    return image;
}

PluginHeader::PluginHeader (const juce::XmlElement* logoSvg, juce::Image headerImage, juce::Image aboutImage,
                            std::vector<juce::String> presetCategories, bool showsPresetPackInfo)
{
    // The manager gets this header, which is the browser's delegate, so browser actions come back
    // through the PresetBrowserDelegate overrides below.
    overlays = std::make_unique<OverlaysManager> (this, logoSvg, aboutImage, showsPresetPackInfo, std::move (presetCategories));
    // Borrowed from overlays; it is valid only as long as overlays lives.
    browser = overlays->getPresetBrowser();

    headerImageButton = std::make_unique<juce::ImageButton>();
    appButton = std::make_unique<juce::DrawableButton> ("APP", juce::DrawableButton::ImageStretched);
    logoButton = std::make_unique<juce::DrawableButton> ("logo", juce::DrawableButton::ImageStretched);
    appNameButton = std::make_unique<juce::TextButton>();
    randomButton = std::make_unique<juce::ImageButton>();
    undoButton = std::make_unique<juce::ImageButton>();
    redoButton = std::make_unique<juce::ImageButton>();
    presetArea = std::make_unique<juce::Component>();
    presetNameButton = std::make_unique<PressTimedButton>();
    // ArrowButton directions are fractions of a turn: 0.5 points left and 0.0 points right.
    previousButton = std::make_unique<juce::ArrowButton> ("previous", 0.5f, juce::Colours::white);
    nextButton = std::make_unique<juce::ArrowButton> ("next", 0.0f, juce::Colours::white);

    if (const auto makerLogo = createMakerLogo())
        logoButton->setImages (makerLogo.get());

    std::unique_ptr<juce::Drawable> productLogo;
    // The product logo drawable is local and goes away at the end of the constructor.
    if (logoSvg != nullptr)
        productLogo = juce::Drawable::createFromSVG (*logoSvg);
    if (logoSvg != nullptr)
    {
        if (productLogo != nullptr)
            appButton->setImages (productLogo.get());
        addAndMakeVisible (*appButton);
    }
    else
    {
        // headerImageButton is only made visible here, yet resized() always sets its bounds;
        // resizeNow is false because resized() supplies the size.
        setButtonImage (*headerImageButton, headerImage, false);
        addAndMakeVisible (*headerImageButton);
    }

    // resizeNow true sizes these buttons to the 100 px icon until resized() sets their real
    // bounds.
    setButtonImage (*randomButton, createIconImage (DicePath().createPath (0.0f, 0.0f, iconSize, iconSize), iconSize, 1.0f), true);
    const auto undoPath = UndoPath().createPath (0.0f, 0.0f, iconSize, iconSize);
    setButtonImage (*undoButton, createIconImage (undoPath, iconSize, 1.5f), true);
    auto redoPath = undoPath;
    // Mirrors the undo arrow into the redo arrow: x becomes -x, then shifts back by 100, so a
    // point at x = 20 ends at x = 80.
    redoPath.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (static_cast<float> (iconSize), 0.0f));
    setButtonImage (*redoButton, createIconImage (redoPath, iconSize, 1.5f), true);

    addAndMakeVisible (*appNameButton);
    addAndMakeVisible (*logoButton);
    addAndMakeVisible (*randomButton);
    addAndMakeVisible (*undoButton);
    addAndMakeVisible (*redoButton);
    undoButton->setEnabled (false);
    redoButton->setEnabled (false);

    addAndMakeVisible (*presetArea);
    presetArea->addAndMakeVisible (*previousButton);
    presetArea->addAndMakeVisible (*presetNameButton);
    presetArea->addAndMakeVisible (*nextButton);

    appNameButton->setLookAndFeel (&appNameLook);
    presetNameButton->setLookAndFeel (&presetLook);
    appNameButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    appNameButton->setColour (juce::TextButton::textColourOnId, juce::Colour (0x00000000));
    appNameButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1d1d1d));
    presetNameButton->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1d1d1d));
    presetNameButton->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff808080));
    presetNameButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1d1d1d));

    appButton->onClick = [this] { toggleAboutOverlay(); };
    headerImageButton->onClick = [this] { toggleAboutOverlay(); };
    appNameButton->onClick = [this] { toggleAboutOverlay(); };
    logoButton->onClick = [this] { openWebSite(); };
    presetNameButton->onClick = [this]
    {
        // When the browser is hidden the click always opens it; when it is shown, the browser
        // decides from the press time whether this click should close it.
        const auto pressed = presetNameButton->takePressTime();
        if (! browser->isVisible() || browser->mayHideForClickAt (pressed))
            togglePresetBrowser();
    };
    previousButton->onClick = [this] { selectPreviousPreset(); };
    nextButton->onClick = [this] { selectNextPreset(); };
    randomButton->onClick = [this]
    {
        // With no delegate the click does nothing, as with undo and redo below.
        if (delegate != nullptr)
            delegate->randomiseParameters();
    };
    undoButton->onClick = [this]
    {
        if (delegate != nullptr)
            delegate->undo();
    };
    redoButton->onClick = [this]
    {
        if (delegate != nullptr)
            delegate->redo();
    };
}

PluginHeader::~PluginHeader()
{
    // presetLook is declared after presetNameButton and so is destroyed first; both buttons drop
    // their look-and-feel here so neither refers to one already gone.
    presetNameButton->setLookAndFeel (nullptr);
    appNameButton->setLookAndFeel (nullptr);
}

//==============================================================================
void PluginHeader::setPresetList (std::vector<Preset*> presets)
{
    // The browser gets its own copy first; presets is moved only afterwards, since after the move
    // it is empty.
    browser->setPresets (presets);
    presetList = std::move (presets);
}

void PluginHeader::setPresetName (const juce::String& name)
{
    // A null preset manager counts as unmodified and shows the plain name.
    const bool modified = presetManager != nullptr && presetManager->modified.load();
    presetNameButton->setButtonText (modified ? "*" + name : name);
}

void PluginHeader::update()
{
    if (presetManager == nullptr || ! presetManager->headerNeedsUpdate.load())
        return;
    // An empty current name keeps the old text, yet the flag below is still cleared, so that
    // change is not retried.
    if (const auto name = presetManager->getCurrentPresetName(); name.isNotEmpty())
        setPresetName (name);
    presetManager->headerNeedsUpdate.store (false);
}

void PluginHeader::toggleAboutOverlay()
{
    overlays->toggle (*overlays->getAboutOverlay());
}

void PluginHeader::togglePresetBrowser()
{
    overlays->toggle (*browser);
    // presetBrowserClosed is reported only when this toggle left the browser hidden, not when it
    // opened it.
    if (! browser->isVisible() && delegate != nullptr)
        delegate->presetBrowserClosed();
}

int PluginHeader::selectedPresetRow() const
{
    if (presetManager == nullptr)
        return -1;
    return browser->presetModel->indexOf (presetManager->pendingPreset);
}

void PluginHeader::selectNextPreset()
{
    const int r = selectedPresetRow();
    const int n = browser->presetModel->getNumRows();
    // With 5 rows, row 4 wraps to 0; a row of -1 (nothing selected) gives 0, the first row.
    browser->presetList->selectRow (r + 1 < n ? r + 1 : 0);
}

void PluginHeader::selectPreviousPreset()
{
    const int r = selectedPresetRow();
    const int n = browser->presetModel->getNumRows();
    // With 5 rows, row 0 wraps to 4, and so does -1; with no rows the result is -1.
    browser->presetList->selectRow (r - 1 >= 0 && r - 1 < n ? r - 1 : n - 1);
}

void PluginHeader::openWebSite()
{
    openWebLink (juce::URL (getWebSiteAddress()));
}

//==============================================================================
void PluginHeader::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // All spacing follows this margin; the vertical margin is twice the horizontal one.
    const float m = getMarginThickness (*this);

    const int my = static_cast<int> (2.0f * m);
    const int mx = static_cast<int> (m);
    // Example with w = 800, h = 40 and m = 4: my = 8, mx = 4, innerW = 792, innerH = 24, so every
    // square button is 24 px.
    const int innerW = std::max (0, w - 2 * mx);
    const int innerH = std::max (0, h - 2 * my);

    const int logoX = static_cast<int> (2.0f * m + static_cast<float> (mx));
    headerImageButton->setBounds (logoX, my, innerH, innerH);
    appButton->setBounds (logoX, my, innerH, innerH);
    // In the example the maker logo sits at x = 792 - 24 - 4 = 764.
    logoButton->setBounds (innerW - innerH - mx, my, innerH, innerH);

    const int barW = static_cast<int> (static_cast<float> (innerW) * 0.25f);
    // The preset area is a quarter of the inner width, centred: barW = 198 at x = (792 - 198) / 2
    // + 4 = 301.
    presetArea->setBounds (static_cast<int> (static_cast<float> (innerW - barW) * 0.5f + static_cast<float> (mx)), my, barW, innerH);

    const int a = static_cast<int> (static_cast<float> (innerH) * 0.6f);
    // The arrows are 0.6 of the inner height, centred vertically: a = 14 and yA = 13 in the
    // example; they and the name button use presetArea's own coordinates.
    const int yA = (innerH - a) / 2 + my;
    previousButton->setBounds (0, yA, a, a);
    nextButton->setBounds (barW - a, yA, a, a);
    // The name fills the space between the arrows, with gaps of 2 and 4 px: x from 16 to 180 in
    // the example.
    presetNameButton->setBounds (juce::Rectangle<int>::leftTopRightBottom (previousButton->getRight() + 2, 0, nextButton->getX() - 4, innerH));

    const int nameX = static_cast<int> (2.0f * m + static_cast<float> (mx + innerH + 4));
    // The app name starts just right of the logo (nameX = 40 in the example) and runs to 4 px
    // short of the preset area, so it is 257 px wide.
    appNameButton->setBounds (nameX, my, presetArea->getX() - nameX - 4, innerH);

    // Random sits one arrow width past the preset area's right edge (x = 513 in the example), undo
    // one arrow width further (551) and redo flush against undo (575).
    randomButton->setBounds (presetArea->getX() + a + barW, my, innerH, innerH);
    undoButton->setBounds (randomButton->getRight() + a, my, innerH, innerH);
    redoButton->setBounds (undoButton->getRight(), my, innerH, innerH);
}

//==============================================================================
void PluginHeader::directorySelected (PresetDirectory* directory)
{
    if (delegate == nullptr)
        return;
    delegate->directorySelected (directory);

    // Uses presetList as it stands once the delegate has handled the folder; the pending preset is
    // scrolled to only if a listed preset has the same name, not the same pointer.
    if (presetList.empty() || presetManager == nullptr || presetManager->pendingPreset == nullptr)
        return;
    auto* selected = presetManager->pendingPreset;
    if (std::any_of (presetList.begin(), presetList.end(), [selected] (const Preset* p) { return p != nullptr && p->name == selected->name; }))
        browser->showPreset (selected);
}

void PluginHeader::presetSelected (Preset* preset)
{
    if (delegate != nullptr)
        delegate->presetSelected (preset);
}

void PluginHeader::savePreset()
{
    // Only the user preset the user has chosen is overwritten; with none
    // chosen (after a delete, say) SAVE does nothing.
    if (delegate == nullptr || presetManager == nullptr)
        return;
    auto* current = presetManager->currentPreset;
    if (current != nullptr && current->kind == PresetKind::User)
        delegate->savePreset (current);
}

void PluginHeader::savePresetAs (juce::String name, std::vector<juce::String> categories)
{
    if (delegate == nullptr)
        return;
    // The name is recorded before the delegate acts, whatever the outcome of the save.
    lastSavedName = name;
    delegate->savePresetAs (std::move (name), std::move (categories));
}

void PluginHeader::deletePreset()
{
    // Unlike savePreset, any current preset is passed on, whatever its kind.
    if (delegate != nullptr && presetManager != nullptr && presetManager->currentPreset != nullptr)
        delegate->deletePreset (presetManager->currentPreset);
}

void PluginHeader::categoriesChanged (std::vector<juce::String> categories)
{
    if (delegate != nullptr)
        delegate->setCategoryFilter (std::move (categories));
}

void PluginHeader::searchTextChanged (juce::String text)
{
    if (delegate != nullptr)
        delegate->setSearchText (std::move (text));
}

void PluginHeader::favouritesChanged()
{
    if (delegate != nullptr)
        delegate->favouritesChanged();
}
} // namespace kestrun
