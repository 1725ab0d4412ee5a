/*
 * Covers the plain records a plugin design is described with, and the PluginDesign base class. The
 * records are ElementDescriptor, RuleCondition, ActivationRule, VisibilitySwitch, LayoutCell and
 * PageItem; the tests check their defaults and how their conditions combine. CountingDesign counts
 * calls to the two factory methods, which shows that build() calls each one once and replaces
 * earlier descriptors. HeaderDesign overrides the header hooks, which shows that build() passes
 * the logo, images, preset categories and pack-info choice into the PluginHeader it creates.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/AboutOverlay.h"
#include "ui/framework/Page.h"
#include "ui/framework/PluginDesign.h"
#include "ui/framework/PluginHeader.h"
#include "ui/framework/PresetBrowser.h"
#include "ui/framework/Section.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

/** A design that only counts how often the editor-facing factories run. */
class CountingDesign final : public PluginDesign
{
public:
    // Width 1400, height 590 and a scale range of 0.5 to 1.2; BaseAnswers reads these values back.
    CountingDesign() : PluginDesign (1400, 590, 0.5f, 1.2f) {}

    std::vector<Page*> createPages() override
    {
        ++pageCalls;
        return { &page };
    }

    std::map<int, ElementDescriptor> createElementDescriptors() override
    {
        ++descriptorCalls;
        // One descriptor, under id 3. A stale entry added before build() can then be seen to be
        // dropped.
        return { { 3, ElementDescriptor ("Gain", 2) } };
    }

    // createPages returns this member by address, so after build() the design's pages vector
    // points into the design itself.
    Page page { {}, "ONLY" };
    int pageCalls = 0;
    int descriptorCalls = 0;
};

TEST (ElementDescriptor, DefaultsMeanNoContainerAndNoColour)
{
    const ElementDescriptor none;
    // A type code of -1 means no type. The colour keeps this same default even when option colours
    // are passed, as the knob case below shows.
    EXPECT_EQ (none.typeCode, -1);
    EXPECT_TRUE (none.label.empty());
    EXPECT_TRUE (none.extras.empty());
    EXPECT_EQ (none.titleLineFlags, (std::vector<bool> { false, false }));
    EXPECT_EQ (none.colour, juce::Colour (0xff000000));

    const ElementDescriptor knob ("Amount", 2, { 7 }, { "a" }, { true, false }, { juce::Colours::red });
    EXPECT_EQ (knob.label, "Amount");
    EXPECT_EQ (knob.typeCode, 2);
    EXPECT_EQ (knob.extras, std::vector<int> { 7 });
    EXPECT_EQ (knob.options, std::vector<std::string> { "a" });
    EXPECT_EQ (knob.titleLineFlags, (std::vector<bool> { true, false }));
    EXPECT_EQ (knob.optionColours.size(), 1u);
    EXPECT_EQ (knob.colour, juce::Colour (0xff000000));
}

TEST (RuleCondition, HoldsForAcceptedOrAnyNonZeroValue)
{
    struct Case
    {
        std::vector<int> accepted;
        int value;
        bool holds;
    };
    // With no accepted values, a condition holds for any non-zero value, negatives included. With
    // a list, only a listed value holds, so {0} holds for 0 and not for 1, and {2, 3, 4} rejects 1
    // and -2.
    const Case cases[] = {
        { {}, 0, false }, { {}, 1, true }, { {}, -3, true }, { {}, 12, true },
        { { 0 }, 0, true }, { { 0 }, 1, false }, { { 2, 3, 4 }, 3, true }, { { 2, 3, 4 }, 1, false }, { { 2, 3, 4 }, -2, false },
    };
    for (const auto& c : cases)
    {
        // 5 is the parameter index. Every condition starts with currentValue 0, so an empty list
        // does not hold at first.
        RuleCondition condition (5, c.accepted);
        EXPECT_EQ (condition.currentValue, 0);
        condition.currentValue = c.value;
        EXPECT_EQ (condition.holds(), c.holds) << "value " << c.value << " over " << c.accepted.size() << " accepted";
    }
}

TEST (ActivationRule, ActiveOnlyWhileEveryConditionHolds)
{
    // A rule with no conditions holds at once and does not start dirty.
    ActivationRule noConditions ({}, { 1 });
    EXPECT_TRUE (noConditions.allConditionsHold());
    EXPECT_FALSE (noConditions.dirty);

    // Condition 8 needs a non-zero value and condition 9 needs 2 or 3. The changes below break one
    // condition at a time: first 9 goes to 1, then 8 goes to 0.
    ActivationRule rule ({ RuleCondition (8, {}), RuleCondition (9, { 2, 3 }) }, { 10, 11 });
    rule.conditions[0].currentValue = 1;
    rule.conditions[1].currentValue = 2;
    EXPECT_TRUE (rule.allConditionsHold());
    rule.conditions[1].currentValue = 1;
    EXPECT_FALSE (rule.allConditionsHold());
    rule.conditions[1].currentValue = 3;
    rule.conditions[0].currentValue = 0;
    EXPECT_FALSE (rule.allConditionsHold());
}

TEST (VisibilitySwitch, StartsCleanAtValueZero)
{
    // Three groups of element ids under parameter 17. The value starts at 0 and the switch starts
    // clean.
    const VisibilitySwitch visibility (17, { { 19 }, { 18 }, { 18 } });
    EXPECT_EQ (visibility.parameterIndex, 17);
    EXPECT_EQ (visibility.groups.size(), 3u);
    EXPECT_FALSE (visibility.dirty);
    EXPECT_EQ (visibility.value, 0);
}

TEST (LayoutRecords, KeepTheirArguments)
{
    const LayoutCell cell (25, { 26 }, 5.4f, 1.0f, 4.0f);
    EXPECT_EQ (cell.elementId, 25);
    EXPECT_EQ (cell.alternates, std::vector<int> { 26 });
    EXPECT_FLOAT_EQ (cell.heightUnits, 5.4f);
    EXPECT_FLOAT_EQ (cell.gapAbove, 1.0f);
    EXPECT_FLOAT_EQ (cell.span, 4.0f);

    // When the last two arguments are left out, gapAbove is 0 and span is 1.
    const LayoutCell plain (3, {}, 2.0f);
    EXPECT_FLOAT_EQ (plain.gapAbove, 0.0f);
    EXPECT_FLOAT_EQ (plain.span, 1.0f);

    const PageItem item (nullptr, 2.5f, 0, 1.0f, 0);
    EXPECT_FLOAT_EQ (item.widthWeight, 2.5f);
    EXPECT_FLOAT_EQ (item.heightWeight, 1.0f);
}

TEST (PluginDesign, BaseAnswers)
{
    CountingDesign design;
    EXPECT_EQ (design.width, 1400);
    EXPECT_EQ (design.height, 590);
    EXPECT_FLOAT_EQ (design.minScale, 0.5f);
    EXPECT_FLOAT_EQ (design.maxScale, 1.2f);
    EXPECT_TRUE (design.pages.empty());
    EXPECT_TRUE (design.descriptors.empty());
    EXPECT_EQ (design.header, nullptr);

    // A rate of 60 per second gives a timer interval of 16 ms under integer division (1000 / 60).
    EXPECT_EQ (design.getRefreshRate(), 60);
    EXPECT_EQ (1000 / design.getRefreshRate(), 16);
    EXPECT_TRUE (design.getActivationRules().empty());
    EXPECT_TRUE (design.getVisibilitySwitches().empty());
    EXPECT_FALSE (design.getHeaderImage().isValid());
    EXPECT_FALSE (design.getAboutImage().isValid());
    EXPECT_EQ (design.getLogoDrawable(), nullptr);
    EXPECT_TRUE (design.getPresetCategories().empty());
    EXPECT_FALSE (design.showsPresetPackInfo());
}

TEST (PluginDesign, ColourRuleSetsOnlyNoneApart)
{
    CountingDesign design;
    // Only the exact name "None" gets its own colour. Lower case, the empty string, other names
    // and a trailing space all get the shared colour.
    const std::pair<const char*, juce::uint32> cases[] = {
        { "None", 0xff1d1d1d }, { "none", 0xffeee2df }, { "", 0xffeee2df }, { "Pitch", 0xffeee2df }, { "None ", 0xffeee2df },
    };
    for (const auto& [name, argb] : cases)
        EXPECT_EQ (design.getColourForParameterName (name), juce::Colour (argb)) << '"' << name << '"';
}

TEST (PluginDesign, BuildFetchesPagesAndDescriptorsOnce)
{
    CountingDesign design;
    // build() must discard this stale entry, since the result holds only id 3.
    design.descriptors[99] = ElementDescriptor ("Stale", 0);
    design.build();
    EXPECT_EQ (design.pageCalls, 1);
    EXPECT_EQ (design.descriptorCalls, 1);
    ASSERT_EQ (design.pages.size(), 1u);
    EXPECT_EQ (design.pages[0], &design.page);
    ASSERT_EQ (design.descriptors.size(), 1u);
    EXPECT_EQ (design.descriptors.at (3).label, "Gain");
}

/** A design that hands the header its own images, logo, categories and pack-info choice. */
class HeaderDesign final : public PluginDesign
{
public:
    // The logo is a small SVG circle. Each image is filled with one colour, so a single pixel
    // shows which image reached which component.
    explicit HeaderDesign (bool withLogo) : PluginDesign (1400, 590, 0.5f, 1.2f)
    {
        if (withLogo)
            logo = juce::XmlDocument::parse (R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="4"/></svg>)");
        headerImage.clear (headerImage.getBounds(), juce::Colours::red);
        aboutImage.clear (aboutImage.getBounds(), juce::Colours::blue);
    }

    std::vector<Page*> createPages() override { return { &page }; }
    std::map<int, ElementDescriptor> createElementDescriptors() override { return {}; }
    juce::Image getHeaderImage() override { return headerImage; }
    juce::Image getAboutImage() override { return aboutImage; }
    juce::XmlElement* getLogoDrawable() override { return logo.get(); }
    std::vector<juce::String> getPresetCategories() override { return { "Bass", "Keys", "Pads" }; }
    bool showsPresetPackInfo() override { return true; }

    Page page { {}, "ONLY" };
    std::unique_ptr<juce::XmlElement> logo;
    // The two sizes differ, 30 by 10 and 20 by 20, so bounds alone tell the header image from the
    // About image.
    juce::Image headerImage { juce::Image::ARGB, 30, 10, true };
    juce::Image aboutImage { juce::Image::ARGB, 20, 20, true };
};

TEST (PluginDesign, BuildMakesTheHeaderFromTheDesignsLogoImagesAndCategories)
{
    for (const bool withLogo : { true, false })
    {
        SCOPED_TRACE (withLogo ? "with a logo" : "without a logo");
        HeaderDesign design (withLogo);
        design.build();
        ASSERT_NE (design.header, nullptr);
        auto& header = *design.header;

        // The logo shows in the header and the About overlay; without one, the two images do.
        EXPECT_EQ (header.appButton->getParentComponent() == &header, withLogo);
        EXPECT_EQ (header.headerImageButton->getParentComponent() == &header, ! withLogo);
        // The header's overlay manager builds the About overlay whether or not there is a logo.
        auto* about = header.overlays->getAboutOverlay();
        ASSERT_NE (about, nullptr);
        EXPECT_EQ (about->logoDrawable != nullptr, withLogo);
        if (! withLogo)
        {
            EXPECT_EQ (header.headerImageButton->getNormalImage().getBounds(), design.headerImage.getBounds());
            // Pixel (5, 5) lies inside both images, so its colour names the image that was passed.
            EXPECT_EQ (header.headerImageButton->getNormalImage().getPixelAt (5, 5), juce::Colours::red);
            EXPECT_EQ (about->imageComponent.getImage().getBounds(), design.aboutImage.getBounds());
            EXPECT_EQ (about->imageComponent.getImage().getPixelAt (5, 5), juce::Colours::blue);
        }

        // The browser offers the design's categories, and its pack information.
        ASSERT_NE (header.browser, nullptr);
        EXPECT_EQ (header.browser->categories, (std::vector<juce::String> { "Bass", "Keys", "Pads" }));
        ASSERT_EQ (header.browser->categoriesSelector->buttons.size(), 3u);
        // Category buttons show their names in upper case.
        EXPECT_EQ (header.browser->categoriesSelector->buttons[1]->getButtonText(), "KEYS");
        EXPECT_TRUE (header.browser->showPackInfo);
        EXPECT_EQ (header.browser->packInfoView->getParentComponent(), header.browser);
    }
}
} // namespace
} // namespace kestrun
