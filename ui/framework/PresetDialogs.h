#pragma once

#include "ui/framework/CategoriesSelector.h"
#include "ui/framework/PresetLooks.h"

#include <memory>
#include <vector>

namespace kestrun
{
/**
    Base of the preset browser's dialogs: lies over the whole browser while
    shown, dims it and draws the dialog box. Not modal in the framework's
    sense; it simply covers the browser and takes its clicks.
*/
class Dialog : public juce::Component
{
public:
    Dialog() = default;
    ~Dialog() override = default;

    void paint (juce::Graphics& g) override;

    PresetButtonLookAndFeel look;
    /** The dialog box; set by the subclass's layout. */
    juce::Rectangle<float> box;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dialog)
};

/** How the confirmation dialog reports a yes. */
class ConfirmDialogDelegate
{
public:
    virtual ~ConfirmDialogDelegate() {}

    /** kind: ConfirmDialog::deleteQuestion or ConfirmDialog::overwriteQuestion. */
    virtual void confirmed (int kind) = 0;
};

/** Asks before a user preset is deleted or overwritten. */
class ConfirmDialog : public Dialog
{
public:
    static constexpr int deleteQuestion = 0;
    static constexpr int overwriteQuestion = 1;

    explicit ConfirmDialog (ConfirmDialogDelegate* dialogDelegate);
    ~ConfirmDialog() override;

    /** Sets the question and the confirm button for a kind (0 delete, 1 overwrite). */
    void setKind (int newKind);

    void visibilityChanged() override;
    void resized() override;

    ConfirmDialogDelegate* delegate = nullptr;
    std::unique_ptr<juce::Label> messageLabel;
    std::unique_ptr<juce::TextButton> confirmButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    int kind = deleteQuestion;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfirmDialog)
};

/** How the save-as dialog reports a name to save under. */
class SaveAsDialogDelegate
{
public:
    virtual ~SaveAsDialogDelegate() {}

    virtual void saveAs (juce::String name, std::vector<juce::String> categories) = 0;
};

/**
    Asks for the name and the categories of a new user preset. Its SAVE
    button (and Return) works only while the name is one the preset library
    can store as a file.
*/
class SaveAsDialog : public Dialog
{
public:
    explicit SaveAsDialog (SaveAsDialogDelegate* dialogDelegate);
    ~SaveAsDialog() override;

    /** Puts a name into the name editor (SAVE follows whether it can be saved). */
    void setName (const juce::String& name);

    /** Reports the typed name and the chosen categories, then hides; nothing while the name cannot be saved. */
    void save();

    /** Whether the name editor holds a name that can be saved. */
    bool canSave() const;

    void visibilityChanged() override;
    void resized() override;

    std::unique_ptr<CategoriesSelector> categoriesSelector;
    SaveAsDialogDelegate* delegate = nullptr;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::TextEditor> nameEditor;
    std::unique_ptr<juce::TextButton> saveButton;
    std::unique_ptr<juce::TextButton> cancelButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveAsDialog)
};
} // namespace kestrun
