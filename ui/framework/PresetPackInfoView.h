#pragma once

#include "presets/PresetManager.h"
#include "ui/framework/PresetLooks.h"

#include <memory>

namespace kestrun
{
/**
    The panel at the left of the preset browser describing the current
    preset's folder: the pack's picture, name, description, preset count and
    a button that opens the pack's web page.
*/
class PresetPackInfoView : public juce::Component
{
public:
    PresetPackInfoView();
    ~PresetPackInfoView() override;

    /** Shows a folder's pack information (never null). */
    void showDirectory (PresetDirectory* folder);

    /** Opens the stored web page, when it is a web address. */
    void openWebPage();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::unique_ptr<juce::ImageComponent> image;
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::Label> countLabel;
    std::unique_ptr<juce::Label> descriptionLabel;
    std::unique_ptr<juce::ImageButton> webLinkButton;
    PresetButtonLookAndFeel look;
    /** The link of the last folder shown that had one. */
    juce::URL webUrl;
    /** The shown folder's pack information; not owned. */
    const PresetPackInfo* info = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPackInfoView)
};
} // namespace kestrun
