/*
 * Implements the design records' constructors, the checks that decide whether activation rules
 * hold, and the build sequence that turns a product subclass's virtual hooks into pages,
 * descriptors and a header. build() runs three steps in order: createPages,
 * createElementDescriptors, then createHeader, which gathers every header input from the hooks and
 * hands them to a new PluginHeader. Because createPages and createElementDescriptors are pure
 * virtual, build() may only run once the subclass is fully constructed.
 */
#include "ui/framework/PluginDesign.h"

#include "ui/framework/PluginHeader.h"

#include <algorithm>

namespace kestrun
{
ElementDescriptor::ElementDescriptor (std::string labelText, int type, std::vector<int> extraIndices, std::vector<std::string> optionTexts,
                                      std::vector<bool> lineFlags, std::vector<juce::Colour> colours)
    : label (std::move (labelText)),
      typeCode (type),
      extras (std::move (extraIndices)),
      options (std::move (optionTexts)),
      titleLineFlags (std::move (lineFlags)),
      optionColours (std::move (colours))
{
}

RuleCondition::RuleCondition (int parameter, std::vector<int> acceptedValues)
    : parameterIndex (parameter), values (std::move (acceptedValues))
{
}

bool RuleCondition::holds() const noexcept
{
    // The value is read once, so both tests below judge the same number even if another thread
    // stores a new one meanwhile.
    const int value = currentValue.load();
    // With no accepted values the condition works as an on/off test: current 0 fails, 5 or -1
    // holds.
    if (values.empty())
        return value != 0;
    // With values {2, 3}, a current value of 3 holds and 1 fails.
    return std::find (values.begin(), values.end(), value) != values.end();
}

ActivationRule::ActivationRule (std::vector<RuleCondition> ruleConditions, std::vector<int> targetIndices)
    : conditions (std::move (ruleConditions)), targets (std::move (targetIndices))
{
}

bool ActivationRule::allConditionsHold() const noexcept
{
    // std::all_of is true for an empty range, so a rule with no conditions reports true and leaves
    // its targets active.
    return std::all_of (conditions.begin(), conditions.end(), [] (const RuleCondition& c) { return c.holds(); });
}

VisibilitySwitch::VisibilitySwitch (int parameter, std::vector<std::vector<int>> controlGroups)
    : parameterIndex (parameter), groups (std::move (controlGroups))
{
}

LayoutCell::LayoutCell (int element, std::vector<int> alternateIds, float height, float gap, float widthSpan)
    : elementId (element), heightUnits (height), gapAbove (gap), span (widthSpan), alternates (std::move (alternateIds))
{
}

LayoutColumn::LayoutColumn (std::vector<LayoutCell> columnCells, float weight)
    : cells (std::move (columnCells)), widthWeight (weight)
{
}

PageItem::PageItem (Section* itemSection, float width, int itemRow, float height, int anchorItem)
    : section (itemSection), widthWeight (width), row (itemRow), heightWeight (height), anchor (anchorItem)
{
}

PluginDesign::PluginDesign (int designWidth, int designHeight, float minimumScale, float maximumScale)
    : width (designWidth), height (designHeight), minScale (minimumScale), maxScale (maximumScale)
{
}

PluginDesign::~PluginDesign() = default;

juce::Colour PluginDesign::getColourForParameterName (const std::string& name)
{
    // The comparison is exact and case-sensitive, so "none" or "NONE" gets the second colour.
    return name == "None" ? juce::Colour (0xff1d1d1d) : juce::Colour (0xffeee2df);
}

void PluginDesign::build()
{
    pages = createPages();
    descriptors = createElementDescriptors();
    createHeader();
}

void PluginDesign::createHeader()
{
    const bool packInfo = showsPresetPackInfo();
    auto categories = getPresetCategories();
    auto aboutImage = getAboutImage();
    auto headerImage = getHeaderImage();
    const auto* logo = getLogoDrawable();

    // The old header, if any, is destroyed before the new one is built, so two headers never exist
    // at once.
    header.reset();
    header = std::make_unique<PluginHeader> (logo, headerImage, aboutImage, std::move (categories), packInfo);
}
} // namespace kestrun
