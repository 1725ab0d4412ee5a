/*
 * Supplies a JUCE list box with rows for presets and preset folders, held as PresetObject
 * pointers. refreshComponentForRow creates or reuses a BrowserListBoxItem for each row. Its
 * BrowserItemButton draws a folder-type icon or a favourite star. Clicking a preset's star changes
 * its favourite flag and reports through the item's delegate, which is the model, on to the
 * model's own delegate. Selecting a row reports the entry and its index to that delegate.
 */
#include "ui/framework/BrowserListBoxModel.h"

#include "presets/FactoryContent.h"
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/IconPath.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>

namespace kestrun
{
namespace
{
Preset* asPreset (PresetObject* entry)
{
    // The isDirectory flag is checked before the cast, so an entry whose flag and class disagree
    // yields null rather than the wrong kind.
    return entry != nullptr && ! entry->isDirectory ? dynamic_cast<Preset*> (entry) : nullptr;
}

PresetDirectory* asDirectory (PresetObject* entry)
{
    return entry != nullptr && entry->isDirectory ? dynamic_cast<PresetDirectory*> (entry) : nullptr;
}
} // namespace

//==============================================================================
void BrowserItemButton::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    auto colour = juce::Colours::white;
    juce::Path path;

    if (auto* folder = asDirectory (item))
    {
        switch (folder->getType())
        {
            case PresetDirectoryType::User:
            {
                // Decoded once, kept by the button: not in the framework's image cache, whose timer
                // runs for seconds after a use and would still run when a host deletes the last
                // instance on a thread of its own (the framework's shutdown then deletes it there).
                if (! userImage.isValid())
                {
                    const auto png = userPackImage();
                    if (png.data != nullptr)
                        userImage = juce::ImageFileFormat::loadFrom (png.data, png.size);
                }
                // The image is stretched to the button's size, and drawing is skipped when the
                // clip misses the button.
                if (userImage.isValid() && g.getClipBounds().intersects (getLocalBounds()))
                    g.drawImageTransformed (userImage, juce::AffineTransform::scale (w / static_cast<float> (userImage.getWidth()),
                                                                                     h / static_cast<float> (userImage.getHeight())));
                break;
            }
            case PresetDirectoryType::Favourites:
                // The favourites star is filled here and outlined again by the stroke after the
                // switch; the pack icon is only outlined, and other folder types stroke an empty
                // path, so they show nothing.
                path.addStar ({ h / 2.0f, h / 2.0f }, 5, 0.15f * h, 0.35f * h, 0.0f);
                g.setColour (colour);
                g.fillPath (path);
                break;
            case PresetDirectoryType::Pack:
                path = PresetPackPath().createPath (0.0f, 0.0f, w, h);
                break;
            default:
                break;
        }
    }
    else if (auto* preset = asPreset (item))
    {
        // A hovered or pressed star is drawn slightly darker; the outline is always stroked, but
        // the star is filled only for favourites.
        if (getState() != juce::Button::buttonNormal)
            colour = juce::Colours::white.darker (0.2f);
        path = StarPath().createPath (0.0f, 0.0f, w, h);
        g.setColour (colour);
        if (preset->favourite)
            g.fillPath (path);
    }

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

//==============================================================================
BrowserListBoxItem::BrowserListBoxItem (BrowserListBoxItemDelegate* itemDelegate)
    : delegate (itemDelegate), button (std::make_unique<BrowserItemButton>())
{
    // Clicks beside the icon go on to the list's row, which selects it.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (*button);
}

BrowserListBoxItem::~BrowserListBoxItem() = default;

void BrowserListBoxItem::setItem (PresetObject* entry)
{
    item = entry;
    button->item = entry;
    if (entry == nullptr)
        return;

    if (auto* preset = asPreset (entry))
    {
        button->setEnabled (true);
        button->setInterceptsMouseClicks (true, true);
        // Set without a notification, the toggle state takes the preset's flag without running
        // onClick.
        button->setToggleState (preset->favourite, juce::dontSendNotification);
    }
    else
    {
        // A folder's icon takes no clicks: they select the folder's row.
        button->setEnabled (false);
        button->setInterceptsMouseClicks (false, false);
    }

    // The handler reads item at click time, so a reused row acts on its current entry; a row
    // emptied later keeps the handler, but it finds no preset and does nothing.
    button->onClick = [this]
    {
        if (auto* preset = asPreset (item))
        {
            preset->setFavourite (button->getToggleState());
            if (delegate != nullptr)
                delegate->favouriteToggled (preset);
        }
    };
}

void BrowserListBoxItem::resized()
{
    // Rows lower than two pixels get an empty icon rather than a negative one.
    const int side = std::max (0, getHeight() - 2);
    button->setBounds (1, 1, side, side);
}

void BrowserListBoxItem::paint (juce::Graphics& g)
{
    if (item == nullptr)
        return;

    const int side = std::max (0, getHeight() - 2);

    g.setColour (juce::Colours::white);
    g.setFont (withFontHeight (getEmbeddedTypeface(), 0.75f * static_cast<float> (getHeight())));
    // The name starts 6 pixels right of the square icon and is clipped to the remaining width.
    g.drawText (item->name, juce::Rectangle<int> (side + 6, 1, std::max (0, getWidth() - 6 - side), side), juce::Justification::left, true);
}

//==============================================================================
void BrowserListBoxModel::setItems (std::vector<PresetObject*> entries)
{
    items = std::move (entries);
}

int BrowserListBoxModel::indexOf (const PresetObject* entry) const
{
    const auto found = std::find (items.begin(), items.end(), entry);
    // Returns the index of the first match, or -1 when the entry is absent.
    return found == items.end() ? -1 : static_cast<int> (found - items.begin());
}

PresetObject* BrowserListBoxModel::getItem (int row) const
{
    return row >= 0 && row < static_cast<int> (items.size()) ? items[static_cast<size_t> (row)] : nullptr;
}

int BrowserListBoxModel::getNumRows()
{
    return static_cast<int> (items.size());
}

void BrowserListBoxModel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (getItem (rowNumber) == nullptr)
        return;

    // Unselected rows alternate two greys by row parity, inset one pixel on each side; rows beyond
    // the item list are left unpainted.
    const juce::Colour colour = rowIsSelected ? juce::Colour (0xff00b8f8) : juce::Colour (rowNumber % 2 == 0 ? 0xff252525 : 0xff2d2d2d);
    g.setColour (colour);
    g.fillRect (1, 1, std::max (0, width - 2), std::max (0, height - 2));
}

juce::Component* BrowserListBoxModel::refreshComponentForRow (int rowNumber, bool, juce::Component* existingComponentToUpdate)
{
    auto* row = dynamic_cast<BrowserListBoxItem*> (existingComponentToUpdate);
    if (row == nullptr)
    {
        // A component of another type is deleted and replaced; the list box keeps the returned
        // row.
        delete existingComponentToUpdate;
        row = new BrowserListBoxItem (this);
    }

    if (auto* entry = getItem (rowNumber))
    {
        row->setItem (entry);
    }
    else
    {
        // A row past the end keeps its component but loses its entry, so neither the row nor its
        // button draws anything.
        row->item = nullptr;
        row->button->item = nullptr;
    }
    return row;
}

void BrowserListBoxModel::selectedRowsChanged (int lastRowSelected)
{
    // A negative row, meaning no selection, and rows without an item are not reported.
    if (delegate == nullptr || lastRowSelected < 0)
        return;
    if (auto* entry = getItem (lastRowSelected))
        delegate->rowSelected (this, entry, lastRowSelected);
}

void BrowserListBoxModel::favouriteToggled (Preset* preset)
{
    if (delegate != nullptr)
        delegate->favouriteToggled (preset);
}
} // namespace kestrun
