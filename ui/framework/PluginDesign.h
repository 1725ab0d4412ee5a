#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
class Page;
class PluginHeader;
class Section;

/**
    A value that one thread writes and another reads without a lock (relaxed
    ordering: only the value itself travels). Copyable, so the records that
    hold it can live in lists.
*/
template <typename T>
class RelaxedAtomic
{
public:
    RelaxedAtomic (T initial = T()) noexcept : value (initial) {}
    RelaxedAtomic (const RelaxedAtomic& other) noexcept : value (other.load()) {}
    RelaxedAtomic& operator= (const RelaxedAtomic& other) noexcept
    {
        store (other.load());
        return *this;
    }
    RelaxedAtomic& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }
    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }
    T exchange (T newValue) noexcept { return value.exchange (newValue, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

/**
    How one parameter index is shown: which kind of container (typeCode, see
    ContainerBuilder), the further parameters it shows or edits, option
    texts, the title rule lines and per-option colours. typeCode -1 means the
    parameter gets no container.
*/
struct ElementDescriptor
{
    ElementDescriptor() = default;
    ElementDescriptor (std::string labelText, int type, std::vector<int> extraIndices = {}, std::vector<std::string> optionTexts = {},
                       std::vector<bool> lineFlags = { false, false }, std::vector<juce::Colour> colours = {});

    /** Container title (shown upper case). */
    std::string label;
    int typeCode = -1;
    /** Indices of further parameters the container shows or edits. */
    std::vector<int> extras;
    /** Button texts, choice names or an icon name, depending on typeCode. */
    std::vector<std::string> options;
    /** Entry 0: rule line left of the title; entry 1: right of it. */
    std::vector<bool> titleLineFlags { false, false };
    /** One colour per option, for containers that colour their options. */
    std::vector<juce::Colour> optionColours;
    /** The colour of the section that holds the control; the editor writes it when placing the control. */
    juce::Colour colour { 0xff000000 };
};

/**
    One condition of an activation rule. It holds when values is empty and
    the current value is not 0, or when values contains the current value.
*/
struct RuleCondition
{
    RuleCondition (int parameter, std::vector<int> acceptedValues);

    bool holds() const noexcept;

    int parameterIndex;
    /** Accepted values; empty means any non-zero value. */
    std::vector<int> values;
    /** The parameter's last known value as an integer; the editor keeps it current from any thread. */
    RelaxedAtomic<int> currentValue { 0 };
};

/**
    Dims its targets while one of its conditions fails; with no conditions
    the targets stay active. The editor writes the condition values from any
    thread and applies dirty rules on its timer.
*/
struct ActivationRule
{
    ActivationRule (std::vector<RuleCondition> ruleConditions, std::vector<int> targetIndices);

    /** Whether every condition holds. */
    bool allConditionsHold() const noexcept;

    std::vector<RuleCondition> conditions;
    /** Parameter indices of the controls this rule dims. */
    std::vector<int> targets;
    /** Set (from any thread) when a condition's value changed; cleared when applied. */
    RelaxedAtomic<bool> dirty { false };
};

/**
    Shows the group of controls at the switching parameter's value and hides
    every other member; a value outside the groups shows none. Controls that
    share a place are alternates of one layout cell.
*/
struct VisibilitySwitch
{
    VisibilitySwitch (int parameter, std::vector<std::vector<int>> controlGroups);

    int parameterIndex;
    std::vector<std::vector<int>> groups;
    /** Set (from any thread) when value changed; cleared when applied. */
    RelaxedAtomic<bool> dirty { false };
    RelaxedAtomic<int> value { 0 };
};

/** One place in a section column, for the container of elementId and its alternates. */
struct LayoutCell
{
    LayoutCell (int element, std::vector<int> alternateIds, float height, float gap = 0.0f, float widthSpan = 1.0f);

    int elementId;
    /** Heights are in the section's height units. */
    float heightUnits;
    /** Empty height units left above the cell. */
    float gapAbove;
    /** Width as a multiple of the column's width; a wider cell reaches over the columns to its right. */
    float span;
    /** Containers that get exactly this cell's bounds (the partners of a visibility switch). */
    std::vector<int> alternates;
};

/** One column of a section: cells stacked top to bottom, side by side with the others by weight. */
struct LayoutColumn
{
    LayoutColumn (std::vector<LayoutCell> columnCells, float weight);

    std::vector<LayoutCell> cells;
    float widthWeight;
};

/** One section placed on a page. */
struct PageItem
{
    PageItem (Section* itemSection, float width, int itemRow, float height, int anchorItem);

    /** Not owned: the product design owns its sections. */
    Section* section;
    float widthWeight;
    int row;
    float heightWeight;
    /** Index of an earlier item under which a new row starts. */
    int anchor;
};

/**
    The declarative description of a product's editor: design size and scale
    limits, pages of sections, one element descriptor per parameter index,
    activation rules, visibility switches and the header's images. A product
    subclass fills it; the editor owns it and calls build() once.

    getActivationRules and getVisibilitySwitches must return the same objects
    on every call: the editor asks for them repeatedly and deletes them in its
    destructor. Pages and sections belong to the product design.
*/
class PluginDesign
{
public:
    PluginDesign (int designWidth, int designHeight, float minimumScale, float maximumScale);
    virtual ~PluginDesign();

    PluginDesign (const PluginDesign&) = delete;
    PluginDesign& operator= (const PluginDesign&) = delete;

    virtual std::vector<ActivationRule*> getActivationRules() { return {}; }
    virtual std::vector<VisibilitySwitch*> getVisibilitySwitches() { return {}; }
    /** The colour of a modulation destination that is not a parameter: "None" is the background, the rest the foreground. */
    virtual juce::Colour getColourForParameterName (const std::string& name);
    /** Editor timer rate in Hz. */
    virtual int getRefreshRate() { return 60; }
    virtual std::vector<Page*> createPages() = 0;
    virtual std::map<int, ElementDescriptor> createElementDescriptors() = 0;
    virtual juce::Image getHeaderImage() { return {}; }
    virtual juce::Image getAboutImage() { return {}; }
    /** The parsed logo SVG (not owned), or null: the header then shows the header image. */
    virtual juce::XmlElement* getLogoDrawable() { return nullptr; }
    virtual std::vector<juce::String> getPresetCategories() { return {}; }
    virtual bool showsPresetPackInfo() { return false; }

    /** Called once by the editor: fetches pages and descriptors and creates the header. */
    void build();

    /** Display order. */
    std::vector<Page*> pages;
    std::map<int, ElementDescriptor> descriptors;
    /** Created by build(). */
    std::unique_ptr<PluginHeader> header;
    int width;
    int height;
    float minScale;
    float maxScale;

private:
    void createHeader();
};
} // namespace kestrun
