#pragma once

#include "ui/framework/Page.h"
#include "ui/framework/PluginDesign.h"
#include "ui/framework/Section.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    The instrument's editor layout: eight pages of titled, coloured sections
    whose cells place one control per parameter, the table that says which
    control each parameter gets, the rules that dim controls while their
    feature is off and the switches that show the free or the synchronised
    rate of a sync-mode pair.

    Data only: it draws nothing and never reads a parameter value. The editor
    that receives it owns it, and also owns (and deletes) the rules and
    switches handed out by getActivationRules and getVisibilitySwitches; the
    design itself owns its sections, pages and the logo document.
*/
class KestrunDesign final : public PluginDesign
{
public:
    /** One row of the control table: the parameter (index and identifier) and how it is shown. */
    struct Control
    {
        int index;
        std::string identifier;
        ElementDescriptor descriptor;
    };

    static constexpr int designWidth = 1400;
    static constexpr int designHeight = 590;

    KestrunDesign();
    ~KestrunDesign() override;

    /** The 15 rules, the same objects on every call (owned by whoever deletes them: the editor). */
    std::vector<ActivationRule*> getActivationRules() override;
    /** The 6 switches, the same objects on every call (owned by the editor). */
    std::vector<VisibilitySwitch*> getVisibilitySwitches() override;
    /** Destination names that are not parameters: the master and oscillator pitch and pan targets. */
    juce::Colour getColourForParameterName (const std::string& name) override;
    /** The 8 pages in tab order; the design keeps owning them. */
    std::vector<Page*> createPages() override;
    /** A fresh map of the control table, keyed by parameter index. */
    std::map<int, ElementDescriptor> createElementDescriptors() override;
    /** The parsed product logo, or null when it could not be parsed. */
    juce::XmlElement* getLogoDrawable() override { return logo.get(); }
    std::vector<juce::String> getPresetCategories() override;
    bool showsPresetPackInfo() override { return true; }

    /** Every placed control with its parameter's identifier, page by page, section by section. */
    static std::vector<Control> getControlTable();

private:
    void buildGeneralPage();
    void buildPerformancePage();
    void buildOscillatorsPage();
    void buildDriveFiltersPage();
    void buildModulationPages();
    void buildMotionPage();
    void buildEffectsPage();
    void buildRules();
    void buildSwitches();

    // Declaration order is construction order; destruction runs backwards,
    // so every page goes before the sections it shows and the logo goes last.
    std::unique_ptr<juce::XmlElement> logo;

    std::unique_ptr<Section> outputSection, voicesSection, unisonSection, fmSection, arpeggiatorSection;
    std::unique_ptr<Page> generalPage;

    std::unique_ptr<Section> modWheelSection, keyboardSection, noteOnSection, slideSection, pressureSection, noteOffSection, xySection;
    std::unique_ptr<Page> performancePage;

    std::unique_ptr<Section> osc1Section, osc2Section, osc3Section, noiseSection, amplitudeSection;
    std::unique_ptr<Page> oscillatorsPage;

    std::unique_ptr<Section> routingSection, waveshaperSection, crusherSection, filtersSection, highPassSection, lowPassSection,
        filterEnvelopeSection;
    std::unique_ptr<Page> driveFiltersPage;

    std::unique_ptr<Section> lfo1Section, lfo2Section, envelope1Section;
    std::unique_ptr<Page> modulation1Page;

    std::unique_ptr<Section> lfo3Section, lfo4Section, envelope2Section;
    std::unique_ptr<Page> modulation2Page;

    std::unique_ptr<Section> motionLeftSection, motionSequencerSection, motionRightSection;
    std::unique_ptr<Page> motionPage;

    std::unique_ptr<Section> compressorSection, delaySection, reverbSection;
    std::unique_ptr<Page> effectsPage;

    /** Not owned: the editor deletes them. */
    std::array<ActivationRule*, 15> rules {};
    std::array<VisibilitySwitch*, 6> switches {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrunDesign)
};
} // namespace kestrun
