#include "ui/framework/OverlaysManager.h"

namespace kestrun
{
// Builds the About overlay and the preset browser, hands the browser its delegate, and lists both
// in the exclusive set that toggle walks to keep at most one visible.
OverlaysManager::OverlaysManager (PresetBrowserDelegate* browserDelegate, const juce::XmlElement* logoSvg, juce::Image aboutImage,
                                  bool showsPresetPackInfo, std::vector<juce::String> presetCategories)
{
    aboutOverlay = std::make_unique<AboutOverlay> (logoSvg, aboutImage);
    presetBrowser = std::make_unique<PresetBrowser> (std::move (presetCategories), showsPresetPackInfo);
    presetBrowser->delegate = browserDelegate;
    exclusiveOverlays = { aboutOverlay.get(), presetBrowser.get() };
}

OverlaysManager::~OverlaysManager()
{
    aboutOverlay.reset();
    presetBrowser.reset();
    exclusiveOverlays.clear();
}

void OverlaysManager::toggle (Overlay& overlay)
{
    // Read before the loop changes it: every member ends hidden except the toggled overlay, which
    // shows only if it was hidden.
    const bool wasVisible = overlay.isVisible();
    for (auto* member : exclusiveOverlays)
        member->setVisible (member == &overlay && ! wasVisible);
}
} // namespace kestrun
