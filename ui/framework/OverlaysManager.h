#pragma once

#include "ui/framework/AboutOverlay.h"
#include "ui/framework/PresetBrowser.h"

#include <memory>
#include <vector>

namespace kestrun
{
/**
    Creates and owns the header's overlays, the About overlay and the preset
    browser, and keeps them mutually exclusive: at most one is visible.
    The editor adds them to itself as children and lays them out.
*/
class OverlaysManager
{
public:
    OverlaysManager (PresetBrowserDelegate* browserDelegate, const juce::XmlElement* logoSvg, juce::Image aboutImage,
                     bool showsPresetPackInfo, std::vector<juce::String> presetCategories);
    virtual ~OverlaysManager();

    /**
        Shows overlay (a member of the exclusive list) as the only visible one,
        or, when it is visible, hides it together with all the others.
    */
    void toggle (Overlay& overlay);

    /** The About overlay, then the preset browser. */
    const std::vector<Overlay*>& getExclusiveOverlays() const noexcept { return exclusiveOverlays; }
    AboutOverlay* getAboutOverlay() const noexcept { return aboutOverlay.get(); }
    PresetBrowser* getPresetBrowser() const noexcept { return presetBrowser.get(); }

private:
    std::vector<Overlay*> exclusiveOverlays;
    std::unique_ptr<AboutOverlay> aboutOverlay;
    std::unique_ptr<PresetBrowser> presetBrowser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlaysManager)
};
} // namespace kestrun
