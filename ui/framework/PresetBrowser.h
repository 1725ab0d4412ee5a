#pragma once

#include "presets/PresetManager.h"
#include "ui/framework/BrowserListBoxModel.h"
#include "ui/framework/CategoriesSelector.h"
#include "ui/framework/Overlay.h"
#include "ui/framework/PresetDialogs.h"
#include "ui/framework/PresetPackInfoView.h"
#include "ui/framework/PresetLooks.h"

#include <memory>
#include <vector>

namespace kestrun
{
/** How the preset browser reports the user's actions (to the header). */
class PresetBrowserDelegate
{
public:
    virtual ~PresetBrowserDelegate() {}

    virtual void directorySelected (PresetDirectory* directory) = 0;
    virtual void presetSelected (Preset* preset) = 0;
    /** The user confirmed overwriting the current user preset. */
    virtual void savePreset() = 0;
    virtual void savePresetAs (juce::String name, std::vector<juce::String> categories) = 0;
    /** The user confirmed deleting the current user preset. */
    virtual void deletePreset() = 0;
    /** The category filter (lower case). */
    virtual void categoriesChanged (std::vector<juce::String> categories) = 0;
    virtual void searchTextChanged (juce::String text) = 0;
    virtual void favouritesChanged() = 0;
};

/**
    Why something the user did could not be written to disk: the whole
    message, at the size of the preset names, wrapped over as many lines as
    it needs (a long path too), selectable so that a path can be copied. It
    remembers when it was first on the screen.
*/
class ProblemNote : public juce::TextEditor
{
public:
    ProblemNote();

    /**
        Shows text, what the last thing the user did has to tell (empty when
        nothing). A message that was not on the screen yet stays: a new one is
        added after it, and an empty one leaves it. One that was seen gives way
        to the new text (empty hides it). A text that changed counts as not yet
        seen.
    */
    void show (const juce::String& text);
    /**
        Tells what a write the user asked for earlier came to, as it ends
        (empty when there is nothing to tell): it never takes a message away.
        A failure takes the place of a message that was on the screen, and
        comes after one that was not yet; anything else comes after what is
        shown. The same text as the last one shown is not told twice.
    */
    void tellLater (const juce::String& text, bool failure);
    /** Hides whatever it shows, seen or not (the user closed the browser after it was seen). */
    void clear();
    /** Whether the current text had been on the screen before the moment given. */
    bool wasOnScreenBefore (juce::Time moment) const;
    /** The height the whole text needs at the current width and font. */
    int neededHeight();

    void paint (juce::Graphics& g) override;

private:
    /** Shows current and text below it, unless text is the last thing shown already. */
    void append (const juce::String& text);

    juce::Time firstOnScreen;
};

/**
    The overlay in which the user finds, loads, saves and deletes presets: a
    pack panel, the folder list with the category toggles under it, the
    preset list, a search box and SAVE, SAVE AS..., DELETE and DONE.

    It does no preset work itself: every action goes to its delegate. The one
    library change it makes is a preset's favourite flag (the star of a row).
*/
class PresetBrowser : public Overlay,
                      public BrowserListBoxModelDelegate,
                      public ConfirmDialogDelegate,
                      public SaveAsDialogDelegate,
                      public CategoriesSelectorDelegate
{
public:
    /** categories: the design's preset categories (may be empty); showPackInfo: whether the pack panel is shown. */
    PresetBrowser (std::vector<juce::String> presetCategories, bool shouldShowPackInfo);
    ~PresetBrowser() override;

    /** The folders to list, in order. */
    void setDirectories (const std::vector<PresetDirectory*>& directories);
    /** The presets to list, in order. */
    void setPresets (const std::vector<Preset*>& presets);
    /** Shows preset (never null) as the current one: its row, its categories, its folder. */
    void showPreset (Preset* preset);
    /**
        Shows why something the user did could not be written to disk (or
        what the user should know of a write), over the foot of the preset
        list and as high up as the whole message needs; empty hides a message
        that was on the screen. A message that was not on the screen yet is
        never taken away (ProblemNote::show).
    */
    void showWriteProblem (const juce::String& text);
    /**
        Shows what a write the user asked for earlier came to as it ends
        (ProblemNote::tellLater): a change stored meanwhile never takes a
        message away; only the user's own next action after it was on the
        screen, or a newer failure, does.
    */
    void tellWriteOutcome (const juce::String& text, bool failure);
    /** Hides the message, seen or not. */
    void clearWriteProblem();
    /** Not while a write problem shows that was not on the screen yet when the click began. */
    bool mayHideForClickAt (juce::Time pressedAt) const override;
    /**
        A click anywhere in the browser (a row, a star, a folder, a category,
        the search box, a button, a dialog, the shade around the panel), once
        the message had been on the screen when the button went down, takes
        the message away; a click on the message itself (to select a path and
        copy it) leaves it, and so does one made before it was on the screen.
    */
    void clickedAt (const juce::MouseEvent& event);

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void rowSelected (BrowserListBoxModel* model, PresetObject* item, int row) override;
    void favouriteToggled (Preset* preset) override;
    void confirmed (int kind) override;
    void saveAs (juce::String name, std::vector<juce::String> categories) override;
    void categoriesChanged (std::vector<juce::String> categories) override;

    std::unique_ptr<CategoriesSelector> categoriesSelector;
    PresetBrowserDelegate* delegate = nullptr;
    bool showPackInfo = false;
    std::vector<juce::String> categories;
    std::unique_ptr<PresetPackInfoView> packInfoView;
    std::unique_ptr<juce::ListBox> directoryList;
    std::unique_ptr<juce::ListBox> presetList;
    std::unique_ptr<BrowserListBoxModel> directoryModel;
    std::unique_ptr<BrowserListBoxModel> presetModel;
    std::unique_ptr<juce::TextEditor> searchBox;
    /** What could not be written (a preset, the favourites), and why; hidden while there is nothing to tell. */
    std::unique_ptr<ProblemNote> problemNote;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> saveAsButton;
    std::unique_ptr<juce::TextButton> deleteButton;
    std::unique_ptr<PressTimedButton> doneButton;
    PresetButtonLookAndFeel look;
    std::unique_ptr<ConfirmDialog> confirmDialog;
    std::unique_ptr<SaveAsDialog> saveAsDialog;

private:
    void layOutProblemNote();

    /** Hears every click in the browser and its children, after the component clicked has handled it. */
    struct ClickWatcher final : juce::MouseListener
    {
        explicit ClickWatcher (PresetBrowser& watched) : browser (watched) {}
        void mouseDown (const juce::MouseEvent& event) override { browser.clickedAt (event); }
        PresetBrowser& browser;
    };
    ClickWatcher clickWatcher { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace kestrun
