#pragma once

#include "ui/framework/PluginDesign.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace kestrun
{
/**
    One page of the editor's body: its sections side by side by width
    weight. The product design owns pages and their sections; a section
    belongs to one page only. Message thread only.
*/
class Page : public juce::Component
{
public:
    Page (std::vector<PageItem> pageItems, const std::string& pageName);
    ~Page() override;

    void resized() override;

    std::vector<PageItem> items;
    /** The text of the page's tab. */
    std::string name;
    /** The largest sum of width weights of one row. */
    float naturalWidth = 0.0f;
    /** The sum over the rows of each row's smallest height weight. */
    float naturalHeight = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
};
} // namespace kestrun
