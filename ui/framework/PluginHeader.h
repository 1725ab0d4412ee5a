#pragma once

#include "presets/PresetManager.h"
#include "ui/framework/OverlaysManager.h"
#include "ui/framework/PresetLooks.h"

#include <memory>
#include <vector>

namespace kestrun
{
/**
    How the header reports the user's choices to the editor, which does the
    preset, parameter and undo work. Called on the message thread.
*/
class PluginHeaderDelegate
{
public:
    virtual ~PluginHeaderDelegate() {}

    /** A browser folder was chosen (null means ALL). */
    virtual void directorySelected (PresetDirectory* directory) = 0;
    /** A preset row was chosen: load it. */
    virtual void presetSelected (Preset* preset) = 0;
    /** Overwrite this user preset with the current state. */
    virtual void savePreset (Preset* preset) = 0;
    /** Save the current state as a user preset with these categories (lower case). */
    virtual void savePresetAs (juce::String name, std::vector<juce::String> categories) = 0;
    virtual void deletePreset (Preset* preset) = 0;
    /** The category filter (lower case). */
    virtual void setCategoryFilter (std::vector<juce::String> categories) = 0;
    virtual void setSearchText (juce::String text) = 0;
    /** A favourite star was toggled (the preset's flag is already set). */
    virtual void favouritesChanged() = 0;
    virtual void randomiseParameters() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    /** The header closed the preset browser. */
    virtual void presetBrowserClosed() = 0;
};

/**
    The bar across the top of the editor: the product logo and name with its
    version, the current preset's name between previous and next buttons,
    random, undo and redo, and the maker's logo. It owns the About overlay and
    the preset browser (through an OverlaysManager) and is the browser's
    delegate. It does no preset, parameter or undo work: every action goes to
    its PluginHeaderDelegate, and what it shows it reads from the PresetManager.

    The editor sets presetManager and delegate right after construction and
    calls update on every timer tick. Message thread only.
*/
class PluginHeader : public juce::Component,
                     public PresetBrowserDelegate
{
public:
    /**
        logoSvg: the design's logo document (null: show headerImage instead);
        aboutImage: the About overlay's picture when there is no logo;
        presetCategories: the browser's category toggles; showsPresetPackInfo:
        whether the browser shows the pack panel.
    */
    PluginHeader (const juce::XmlElement* logoSvg, juce::Image headerImage, juce::Image aboutImage,
                  std::vector<juce::String> presetCategories, bool showsPresetPackInfo);
    ~PluginHeader() override;

    /** Hands the filtered list to the browser and keeps a copy for previous and next. */
    void setPresetList (std::vector<Preset*> presets);

    /** Shows the name, with a leading "*" while the preset manager's modified flag is set. */
    void setPresetName (const juce::String& name);

    /** Every editor timer tick: takes a changed preset name from the preset manager. */
    void update();

    /** Shows the About overlay (hiding the browser), or hides it when shown. */
    void toggleAboutOverlay();
    /** Shows the preset browser (hiding the About overlay), or hides it and reports presetBrowserClosed. */
    void togglePresetBrowser();
    /** Selects the browser row after the selected preset's, wrapping to the first; selecting loads it. */
    void selectNextPreset();
    /** Selects the browser row before the selected preset's, wrapping to the last. */
    void selectPreviousPreset();
    /** Opens the maker's web site in the system's browser. */
    void openWebSite();

    void resized() override;

    // PresetBrowserDelegate
    void directorySelected (PresetDirectory* directory) override;
    void presetSelected (Preset* preset) override;
    void savePreset() override;
    void savePresetAs (juce::String name, std::vector<juce::String> categories) override;
    void deletePreset() override;
    void categoriesChanged (std::vector<juce::String> categories) override;
    void searchTextChanged (juce::String text) override;
    void favouritesChanged() override;

    /** The About overlay and the preset browser; the editor adds them as its children. */
    std::unique_ptr<OverlaysManager> overlays;
    /** The overlays manager's preset browser; not owned. */
    PresetBrowser* browser = nullptr;
    /** Set by the editor; not owned. */
    PresetManager* presetManager = nullptr;
    /** Set by the editor; not owned. Every action is skipped while it is null. */
    PluginHeaderDelegate* delegate = nullptr;

    std::unique_ptr<juce::ImageButton> headerImageButton;
    std::unique_ptr<juce::DrawableButton> appButton;
    std::unique_ptr<juce::DrawableButton> logoButton;
    std::unique_ptr<juce::TextButton> appNameButton;
    std::unique_ptr<juce::ImageButton> randomButton;
    /** The editor enables these two from its undo manager on every tick. */
    std::unique_ptr<juce::ImageButton> undoButton;
    std::unique_ptr<juce::ImageButton> redoButton;
    AppNameButtonLookAndFeel appNameLook;
    std::unique_ptr<juce::Component> presetArea;
    std::unique_ptr<PressTimedButton> presetNameButton;
    PresetButtonLookAndFeel presetLook;
    std::unique_ptr<juce::ArrowButton> previousButton;
    std::unique_ptr<juce::ArrowButton> nextButton;
    /** The list the browser shows; the presets belong to the preset manager. */
    std::vector<Preset*> presetList;
    /** The name of the last Save As made through this header. */
    juce::String lastSavedName;

    /** An icon image: path stroked in white on a transparent size x size image, thickness size / 30 x strokeFactor. */
    static juce::Image createIconImage (const juce::Path& path, int size, float strokeFactor);

private:
    /** The row of the preset manager's selected preset in the browser's preset list, or -1. */
    int selectedPresetRow() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginHeader)
};
} // namespace kestrun
