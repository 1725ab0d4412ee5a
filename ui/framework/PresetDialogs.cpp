/*
 * Shared dialog painting, plus the confirmation and save-as dialogs the preset browser lays over
 * itself. Dialog::paint dims the whole component and draws a frame around `box`, which each
 * subclass sets in resized(). ConfirmDialog needs setKind before it is shown; its confirm button
 * passes that kind to the delegate and then hides the dialog, while CANCEL only hides it.
 * SaveAsDialog checks the typed name with PresetManager on every edit and reports the name and the
 * chosen categories only while that name can be saved.
 */
#include "ui/framework/PresetDialogs.h"

#include "presets/PresetManager.h"
#include "ui/framework/EmbeddedFonts.h"

#include <algorithm>

namespace kestrun
{
namespace
{
using namespace PresetColours;

// Callers must set the look-and-feel back to nullptr before `look` is destroyed; the dialogs'
// destructors do this.
void styleButton (juce::TextButton& button, juce::LookAndFeel& look, juce::Colour textOn)
{
    button.setLookAndFeel (&look);
    setPresetButtonColours (button, textOn);
}

const char* const deleteText = "Are you sure you want to delete this preset?";
const char* const overwriteText = "Are your sure you want to overwrite this preset?";
} // namespace

//==============================================================================
void Dialog::paint (juce::Graphics& g)
{
    // The corner radius scales with the dialog's height, so the dim layer and the frame keep the
    // same shape at any size.
    const float corner = 0.015f * static_cast<float> (getHeight());
    g.setColour (juce::Colour (0x801d1d1d));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);

    // The frame reaches past the box by 10% of its size on each side. For a 400x100 box at
    // (300,200) the frame is 480x120 at (260,190). std::max keeps a zero-sized box from giving a
    // negative frame.
    const float dx = 0.1f * box.getWidth();
    const float dy = 0.1f * box.getHeight();
    const juce::Rectangle<float> frame (box.getX() - dx, box.getY() - dy, std::max (0.0f, box.getWidth() + 2.0f * dx),
                                        std::max (0.0f, box.getHeight() + 2.0f * dy));
    g.setColour (juce::Colour (0xff003d52));
    g.fillRoundedRectangle (frame, corner);
}

//==============================================================================
ConfirmDialog::ConfirmDialog (ConfirmDialogDelegate* dialogDelegate)
    : delegate (dialogDelegate),
      messageLabel (std::make_unique<juce::Label>()),
      confirmButton (std::make_unique<juce::TextButton>()),
      cancelButton (std::make_unique<juce::TextButton>())
{
    addAndMakeVisible (*messageLabel);
    messageLabel->setLookAndFeel (&look);
    // Starts with the delete question, matching the default kind, so a dialog shown without
    // setKind asks about deleting.
    messageLabel->setText (deleteText, juce::dontSendNotification);
    cancelButton->setButtonText ("CANCEL");
    confirmButton->setButtonText ("DELETE");
    messageLabel->setJustificationType (juce::Justification::centred);

    addAndMakeVisible (*cancelButton);
    addAndMakeVisible (*confirmButton);
    styleButton (*cancelButton, look, grey);
    styleButton (*confirmButton, look, red);

    cancelButton->onClick = [this] { setVisible (false); };
    confirmButton->onClick = [this]
    {
        // With no delegate, confirming does nothing and the dialog stays open.
        if (delegate == nullptr)
            return;
        // The delegate runs while the dialog is still visible; the dialog hides only after it
        // returns.
        delegate->confirmed (kind);
        setVisible (false);
    };
}

ConfirmDialog::~ConfirmDialog()
{
    messageLabel->setLookAndFeel (nullptr);
    confirmButton->setLookAndFeel (nullptr);
    cancelButton->setLookAndFeel (nullptr);
}

void ConfirmDialog::setKind (int newKind)
{
    kind = newKind;
    const bool overwrite = kind == overwriteQuestion;
    // Only overwriteQuestion gets SAVE in the accent colour; every other kind gets DELETE in red.
    confirmButton->setButtonText (overwrite ? "SAVE" : "DELETE");
    confirmButton->setColour (juce::TextButton::textColourOnId, overwrite ? accent : red);
    messageLabel->setText (overwrite ? overwriteText : deleteText, juce::dontSendNotification);
}

void ConfirmDialog::visibilityChanged()
{
    if (! isVisible())
        return;
    // Both calls pass true, so the confirm button ends up holding the keyboard focus.
    toFront (true);
    confirmButton->toFront (true);
}

void ConfirmDialog::resized()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // The box spans 30–70% of the width and 40–60% of the height. At 1000x500 it is 400x100 at
    // (300,200).
    box = { 0.3f * w, 0.4f * h, w - 0.6f * w, h - 0.8f * h };

    // The top half holds the message and the bottom half holds the two buttons. With hb 50, f is 5
    // and g is 2.5, so the label is 47.5 high and each button is 197.5 wide, 45 high and starts 55
    // below the box top.
    const float hb = box.getHeight() / 2.0f;
    const float f = 0.1f * hb;
    const float g = f / 2.0f;
    messageLabel->setBounds (truncatedBounds (box.getX(), box.getY(), box.getWidth(), hb - g));
    confirmButton->setBounds (truncatedBounds (box.getX(), box.getY() + hb + f, box.getWidth() / 2.0f - g, hb - f));
    cancelButton->setBounds (truncatedBounds (box.getX() + box.getWidth() / 2.0f + g, box.getY() + hb + f, box.getWidth() / 2.0f - g, hb - f));
}

//==============================================================================
SaveAsDialog::SaveAsDialog (SaveAsDialogDelegate* dialogDelegate)
    : categoriesSelector (std::make_unique<CategoriesSelector>()),
      delegate (dialogDelegate),
      titleLabel (std::make_unique<juce::Label>()),
      nameEditor (std::make_unique<juce::TextEditor>()),
      saveButton (std::make_unique<juce::TextButton>()),
      cancelButton (std::make_unique<juce::TextButton>())
{
    // Set before the browser adds categories, so the selector is single-row from the start.
    categoriesSelector->singleRow = true;

    addAndMakeVisible (*titleLabel);
    addAndMakeVisible (*nameEditor);
    addAndMakeVisible (*categoriesSelector);
    titleLabel->setLookAndFeel (&look);
    titleLabel->setText ("Save preset as...", juce::dontSendNotification);
    titleLabel->setJustificationType (juce::Justification::centred);

    cancelButton->setButtonText ("CANCEL");
    saveButton->setButtonText ("SAVE");
    addAndMakeVisible (*cancelButton);
    addAndMakeVisible (*saveButton);
    styleButton (*cancelButton, look, grey);
    styleButton (*saveButton, look, accent);

    nameEditor->setColour (juce::TextEditor::backgroundColourId, raised);
    nameEditor->setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
    nameEditor->setColour (juce::TextEditor::focusedOutlineColourId, accent);
    nameEditor->setTextToShowWhenEmpty ("ENTER PRESET NAME...", grey);
    nameEditor->setSelectAllWhenFocused (true);

    cancelButton->onClick = [this] { setVisible (false); };
    saveButton->onClick = [this] { save(); };
    nameEditor->onReturnKey = [this] { save(); };
    nameEditor->onTextChange = [this]
    {
        // Re-checked on every edit, so SAVE is enabled exactly while the current text is a
        // storable name.
        saveButton->setEnabled (canSave());
        // Why a name cannot be saved, in place of the title while it cannot.
        const auto problem = PresetManager::describeUserPresetNameProblem (nameEditor->getText());
        // An empty name, or one with no problem, shows the normal title; otherwise the problem
        // text takes its place.
        titleLabel->setText (nameEditor->getText().isEmpty() || problem.isEmpty() ? juce::String ("Save preset as...") : problem,
                             juce::dontSendNotification);
    };

    // The editor starts empty, so SAVE starts disabled until setName or typing supplies a valid
    // name.
    saveButton->setEnabled (false);
}

SaveAsDialog::~SaveAsDialog()
{
    titleLabel->setLookAndFeel (nullptr);
    saveButton->setLookAndFeel (nullptr);
    cancelButton->setLookAndFeel (nullptr);
}

bool SaveAsDialog::canSave() const
{
    // A name that cannot become a file in the user's preset folder would be
    // refused by the library after the dialog closed: keep the dialog open instead.
    return PresetManager::isValidUserPresetName (nameEditor->getText());
}

void SaveAsDialog::setName (const juce::String& name)
{
    // Passing true fires onTextChange, which also updates the title; the next line sets the button
    // state again directly.
    nameEditor->setText (name, true);
    saveButton->setEnabled (canSave());
}

void SaveAsDialog::save()
{
    // Return reaches save() through onReturnKey even while the SAVE button is disabled, so the
    // name is checked again here.
    if (delegate == nullptr || ! canSave())
        return;
    // The categories are taken from this dialog's own selector, not from the browser's filter.
    delegate->saveAs (nameEditor->getText(), categoriesSelector->selected);
    setVisible (false);
}

void SaveAsDialog::visibilityChanged()
{
    if (! isVisible())
        return;
    toFront (true);
    // The name editor takes the keyboard focus, so typing goes straight into the name.
    nameEditor->toFront (true);
}

void SaveAsDialog::resized()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // The box spans the middle half of the width and 30–70% of the height, split into four rows of
    // height f. At h 500, f is 50, g is 5 and g2 is 2.5.
    box = { 0.25f * w, 0.3f * h, w - 0.5f * w, h - 0.6f * h };

    const float f = box.getHeight() / 4.0f;
    const float g = 0.1f * f;
    const float g2 = g / 2.0f;
    const float x = box.getX();
    const float y = box.getY();
    const float bw = box.getWidth();

    titleLabel->setBounds (truncatedBounds (x, y + g2, bw, f - g));
    nameEditor->setBounds (truncatedBounds (x, y + f + g2, bw, f - g));
    // The row layout is worked out for the box width before the selector's bounds are set.
    categoriesSelector->layoutRows (bw);
    categoriesSelector->setBounds (truncatedBounds (x, y + 2.0f * f + 1.5f * g, bw, f - 3.0f * g));
    saveButton->setBounds (truncatedBounds (x, y + 3.0f * f + g2, bw / 2.0f - g2, f - g));
    cancelButton->setBounds (truncatedBounds (x + bw / 2.0f + g2, y + 3.0f * f + g2, bw / 2.0f - g2, f - g));

    // The editor's font is 75% of a row's height and is reapplied to the existing text as well.
    nameEditor->setFont (withFontHeight (getEmbeddedTypeface(), 0.75f * f));
    nameEditor->applyFontToAllText (nameEditor->getFont());
}
} // namespace kestrun
