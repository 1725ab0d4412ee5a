#include "ui/framework/PresetBrowser.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>

namespace kestrun
{
namespace
{
using namespace PresetColours;
} // namespace

PresetBrowser::PresetBrowser (std::vector<juce::String> presetCategories, bool shouldShowPackInfo)
    : Overlay (0.85f),
      categoriesSelector (std::make_unique<CategoriesSelector>()),
      packInfoView (std::make_unique<PresetPackInfoView>()),
      directoryList (std::make_unique<juce::ListBox>()),
      presetList (std::make_unique<juce::ListBox>()),
      directoryModel (std::make_unique<BrowserListBoxModel>()),
      presetModel (std::make_unique<BrowserListBoxModel>()),
      searchBox (std::make_unique<juce::TextEditor>()),
      problemNote (std::make_unique<ProblemNote>()),
      saveButton (std::make_unique<juce::TextButton>()),
      saveAsButton (std::make_unique<juce::TextButton>()),
      deleteButton (std::make_unique<juce::TextButton>()),
      doneButton (std::make_unique<PressTimedButton>()),
      confirmDialog (std::make_unique<ConfirmDialog> (this)),
      saveAsDialog (std::make_unique<SaveAsDialog> (this))
{
    categories = std::move (presetCategories);
    showPackInfo = shouldShowPackInfo;
    if (showPackInfo)
        addAndMakeVisible (*packInfoView);

    if (! categories.empty())
    {
        categoriesSelector->delegate = this;
        categoriesSelector->addCategories (categories);
        saveAsDialog->categoriesSelector->addCategories (categories);
        addAndMakeVisible (*categoriesSelector);
    }

    addAndMakeVisible (*searchBox);
    searchBox->setColour (juce::TextEditor::backgroundColourId, background.brighter (0.04f));
    searchBox->setColour (juce::TextEditor::outlineColourId, background);
    searchBox->setColour (juce::TextEditor::focusedOutlineColourId, accent);
    searchBox->setTextToShowWhenEmpty ("SEARCH...", grey);
    searchBox->setSelectAllWhenFocused (true);
    searchBox->onTextChange = [this]
    {
        if (delegate != nullptr)
            delegate->searchTextChanged (searchBox->getText());
    };

    for (auto* list : { directoryList.get(), presetList.get() })
    {
        addAndMakeVisible (*list);
        list->setColour (juce::ListBox::backgroundColourId, background.withAlpha (0.7f));
        list->getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, accent);
    }
    directoryModel->delegate = this;
    presetModel->delegate = this;
    directoryList->setModel (directoryModel.get());
    presetList->setModel (presetModel.get());

    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { saveButton.get(), "SAVE" }, { saveAsButton.get(), "SAVE AS..." }, { deleteButton.get(), "DELETE" }, { doneButton.get(), "DONE" }
    };
    for (const auto& [button, text] : buttons)
    {
        addAndMakeVisible (*button);
        button->setLookAndFeel (&look);
        button->setButtonText (text);
    }
    setPresetButtonColours (*saveButton, accent);
    setPresetButtonColours (*saveAsButton, accent);
    setPresetButtonColours (*deleteButton, red);
    setPresetButtonColours (*doneButton, grey);

    saveButton->onClick = [this]
    {
        confirmDialog->setKind (ConfirmDialog::overwriteQuestion);
        confirmDialog->setVisible (true);
    };
    deleteButton->onClick = [this]
    {
        confirmDialog->setKind (ConfirmDialog::deleteQuestion);
        confirmDialog->setVisible (true);
    };
    saveAsButton->onClick = [this] { saveAsDialog->setVisible (true); };
    doneButton->onClick = [this]
    {
        if (mayHideForClickAt (doneButton->takePressTime()))
            setVisible (false);
    };

    saveButton->setEnabled (false);
    deleteButton->setEnabled (false);

    addChildComponent (*problemNote);
    problemNote->setColour (juce::TextEditor::backgroundColourId, red.darker (1.2f));
    problemNote->setColour (juce::TextEditor::textColourId, juce::Colours::white);
    problemNote->setColour (juce::TextEditor::outlineColourId, red);
    problemNote->setColour (juce::TextEditor::focusedOutlineColourId, red);
    problemNote->setColour (juce::TextEditor::highlightColourId, red.darker (0.4f));

    addChildComponent (*confirmDialog);
    addChildComponent (*saveAsDialog);
    addMouseListener (&clickWatcher, true);

    // A dialog that closes with the keyboard focus (SAVE AS after Return, CANCEL) leaves it with
    // the browser, and so does a click on the browser where nothing takes keys: the framework
    // would pass it to the browser's first child that takes it, the search box, whose typing
    // would keep the keys a host needs (its transport's space bar) once the user left the field.
    setWantsKeyboardFocus (true);
}

PresetBrowser::~PresetBrowser()
{
    removeMouseListener (&clickWatcher);
    for (juce::TextButton* button : { saveButton.get(), saveAsButton.get(), deleteButton.get(), static_cast<juce::TextButton*> (doneButton.get()) })
        button->setLookAndFeel (nullptr);
    // The lists must never reach a model that is gone.
    directoryList->setModel (nullptr);
    presetList->setModel (nullptr);
}

void PresetBrowser::setDirectories (const std::vector<PresetDirectory*>& directories)
{
    directoryModel->setItems ({ directories.begin(), directories.end() });
    directoryList->updateContent();
    presetList->updateContent();
    presetList->repaint();
}

void PresetBrowser::setPresets (const std::vector<Preset*>& presets)
{
    presetModel->setItems ({ presets.begin(), presets.end() });
    directoryList->updateContent();
    presetList->updateContent();
    presetList->repaint();
}

void PresetBrowser::showPreset (Preset* preset)
{
    if (preset == nullptr)
        return;

    const int row = presetModel->indexOf (preset);
    if (row != presetList->getLastRowSelected())
        presetList->selectRow (row);

    const bool user = preset->kind == PresetKind::User;
    saveButton->setEnabled (user);
    deleteButton->setEnabled (user);

    for (auto& button : categoriesSelector->buttons)
    {
        const auto key = button->getButtonText().toLowerCase();
        const bool carried = std::find (preset->categories.begin(), preset->categories.end(), key) != preset->categories.end();
        button->setColour (juce::TextButton::textColourOffId, carried ? juce::Colours::white : juce::Colour (0x00000000));
    }

    if (preset->directory != nullptr)
        packInfoView->showDirectory (preset->directory);

    if (preset->kind != PresetKind::Default)
    {
        saveAsDialog->setName (preset->name);
        saveAsDialog->categoriesSelector->setSelectedCategories (preset->categories);
    }
}

void PresetBrowser::showWriteProblem (const juce::String& text)
{
    // It lies over the list from the moment the browser opens (visibilityChanged).
    problemNote->show (text);
    layOutProblemNote();
}

void PresetBrowser::tellWriteOutcome (const juce::String& text, bool failure)
{
    problemNote->tellLater (text, failure);
    layOutProblemNote();
}

void PresetBrowser::clearWriteProblem()
{
    problemNote->clear();
}

bool PresetBrowser::mayHideForClickAt (juce::Time pressedAt) const
{
    return ! problemNote->isVisible() || problemNote->wasOnScreenBefore (pressedAt);
}

void PresetBrowser::clickedAt (const juce::MouseEvent& event)
{
    // Whatever the click did has been done (a star clicked and refused at once shows its own
    // message, which was not on the screen yet, and stays).
    auto* clicked = event.originalComponent;
    if (clicked == problemNote.get() || problemNote->isParentOf (clicked))
        return;
    if (problemNote->isVisible() && problemNote->wasOnScreenBefore (event.eventTime))
        problemNote->clear();
}

void PresetBrowser::layOutProblemNote()
{
    // At the size of the preset names, over the foot of the preset list, and upwards over the
    // browser as far as the whole message needs; the rare one longer than the browser scrolls.
    const auto listBounds = presetList->getBounds();
    const int rowHeight = presetList->getRowHeight();
    problemNote->setFont (withFontHeight (getEmbeddedTypeface(), 0.75f * static_cast<float> (rowHeight)));
    problemNote->applyFontToAllText (problemNote->getFont());
    const int highest = std::max (1, listBounds.getBottom() - contentBounds.getY());
    problemNote->setBounds (listBounds.withTop (listBounds.getBottom() - highest));
    const int height = std::clamp (problemNote->neededHeight(), std::min (2 * rowHeight, highest), highest);
    problemNote->setBounds (listBounds.withTop (listBounds.getBottom() - height));
}

//==============================================================================
ProblemNote::ProblemNote()
{
    setMultiLine (true, true);
    setReadOnly (true);
    setCaretVisible (false);
    setScrollbarsShown (true);
    setPopupMenuEnabled (true);
    setWantsKeyboardFocus (false);
}

void ProblemNote::show (const juce::String& text)
{
    // A message the user has not seen yet (the editor was busy, or the browser closed, when it
    // came) stays until it has been on the screen.
    if (getText().isNotEmpty() && firstOnScreen == juce::Time())
    {
        if (text.isNotEmpty())
            append (text);
        return;
    }
    if (text != getText())
        firstOnScreen = juce::Time();
    setText (text, false);
    setVisible (text.isNotEmpty());
}

void ProblemNote::tellLater (const juce::String& text, bool failure)
{
    // The user did not just ask for this: what is shown stays until they act on it.
    if (text.isEmpty())
        return;
    if (failure && firstOnScreen != juce::Time())
    {
        show (text);
        return;
    }
    append (text);
}

void ProblemNote::append (const juce::String& text)
{
    const auto current = getText();
    if (current == text || current.endsWith ("\n" + text))
        return;
    firstOnScreen = juce::Time();
    setText (current.isEmpty() ? text : current + "\n" + text, false);
    setVisible (true);
}

void ProblemNote::clear()
{
    firstOnScreen = juce::Time();
    setText ({}, false);
    setVisible (false);
}

bool ProblemNote::wasOnScreenBefore (juce::Time moment) const
{
    return firstOnScreen != juce::Time() && firstOnScreen < moment;
}

int ProblemNote::neededHeight()
{
    // The text as laid out at this width, its indent included, inside the border. The framework
    // rounds the text's height to the nearest pixel, and a scaled screen places it at fractions of
    // one: two pixels more keep the last line's feet inside on every screen.
    return getTextHeight() + getBorder().getTopAndBottom() + 2;
}

void ProblemNote::paint (juce::Graphics& g)
{
    // Painted only when it is drawn for the screen (or for a picture of it).
    if (firstOnScreen == juce::Time())
        firstOnScreen = juce::Time::getCurrentTime();
    juce::TextEditor::paint (g);
}

void PresetBrowser::visibilityChanged()
{
    if (! isVisible())
        return;
    presetList->toFront (true);
    // A message that came while the browser was closed lies over the list, under the dialogs.
    problemNote->toFront (false);
    confirmDialog->toFront (true);
    saveAsDialog->toFront (true);
}

void PresetBrowser::paint (juce::Graphics& g)
{
    fillPanel (g, contentBounds.toFloat(), accent.darker (2.0f).withAlpha (0.9f));
}

void PresetBrowser::resized()
{
    const auto W = static_cast<float> (getWidth());
    const auto H = static_cast<float> (getHeight());
    contentBounds = getLocalBounds();

    const float m = 0.03f * H;
    const float h2 = m / 2.0f;
    packInfoView->setBounds (truncatedBounds (h2, h2, 0.3f * W - m, H - m));

    const auto area = showPackInfo ? juce::Rectangle<float> (0.3f * W, 0.0f, W - 0.3f * W, H) : juce::Rectangle<float> (0.0f, 0.0f, W, H);
    const float ax = area.getX();
    const float ay = area.getY();
    const float aw = area.getWidth();
    const float ah = area.getHeight();

    const float L = 0.89f * ah;
    const float rightW = 0.65f * aw;
    const float leftW = aw - rightW - m;

    const int rows = categories.empty() ? 0 : categoriesSelector->layoutRows (leftW);
    const float f = 0.89f - 0.11f * static_cast<float> (rows);

    searchBox->setBounds (truncatedBounds (ax + h2, ay + h2, aw - m, 0.11f * L - h2));
    directoryList->setBounds (truncatedBounds (ax + h2, ay + 0.11f * L + h2, leftW, f * L - h2));
    presetList->setBounds (truncatedBounds (ax + aw - rightW + h2, ay + 0.11f * L + h2, rightW - m, L - 0.11f * L - h2));
    const float f2 = f + 0.11f;
    categoriesSelector->setBounds (truncatedBounds (ax + h2, ay + f2 * L + h2, leftW, (1.0f - f2) * L - h2));

    searchBox->setFont (withFontHeight (getEmbeddedTypeface(), 0.75f * 0.11f * L));
    searchBox->applyFontToAllText (searchBox->getFont());

    const int rowHeight = std::max (1, static_cast<int> (0.1f * L));
    directoryList->setRowHeight (rowHeight);
    presetList->setRowHeight (rowHeight);

    layOutProblemNote();

    const auto& metrics = UIMetrics::of (*this);
    const float g = std::max (1.0f, metrics.marginUnit * metrics.contentFraction * metrics.currentHeight / metrics.initialHeight);
    const int awi = static_cast<int> (aw);
    juce::TextButton* const buttons[] = { saveButton.get(), saveAsButton.get(), deleteButton.get(), doneButton.get() };
    for (int j = 0; j < 4; ++j)
        buttons[j]->setBounds (truncatedBounds (ax + static_cast<float> ((j * awi) / 4) + h2, ay + L + h2, static_cast<float> (awi / 4) - g - 0.25f * m,
                                          static_cast<float> (static_cast<int> (ah)) - L - m));

    confirmDialog->setBounds (contentBounds);
    saveAsDialog->setBounds (contentBounds);
}

void PresetBrowser::rowSelected (BrowserListBoxModel* model, PresetObject* item, int)
{
    if (model == directoryModel.get())
    {
        presetList->deselectAllRows();
        if (delegate != nullptr)
            delegate->directorySelected (dynamic_cast<PresetDirectory*> (item));
    }
    else if (model == presetModel.get())
    {
        if (delegate != nullptr)
            if (auto* preset = dynamic_cast<Preset*> (item))
                delegate->presetSelected (preset);
    }
}

void PresetBrowser::favouriteToggled (Preset*)
{
    if (delegate != nullptr)
        delegate->favouritesChanged();
}

void PresetBrowser::confirmed (int kind)
{
    if (kind == ConfirmDialog::deleteQuestion)
    {
        presetList->deselectAllRows();
        if (delegate != nullptr)
            delegate->deletePreset();
        // Nothing is chosen now: SAVE and DELETE wait until a preset is.
        saveButton->setEnabled (false);
        deleteButton->setEnabled (false);
    }
    else if (kind == ConfirmDialog::overwriteQuestion)
    {
        if (delegate != nullptr)
            delegate->savePreset();
    }
    // The list takes the keys again; a message about what was just done stays over it.
    presetList->toFront (true);
    problemNote->toFront (false);
}

void PresetBrowser::saveAs (juce::String name, std::vector<juce::String> selectedCategories)
{
    if (delegate != nullptr)
        delegate->savePresetAs (std::move (name), std::move (selectedCategories));
}

void PresetBrowser::categoriesChanged (std::vector<juce::String> selectedCategories)
{
    if (delegate != nullptr)
        delegate->categoriesChanged (std::move (selectedCategories));
}
} // namespace kestrun
