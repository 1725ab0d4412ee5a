#pragma once

#include "ui/framework/ButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/** Receives the page tabs' clicks (message thread). */
class PageSelectorDelegate
{
public:
    virtual ~PageSelectorDelegate() = default;
    virtual void pageSelected (int pageIndex) = 0;
};

/**
    The row of page tabs under the header: one toggle per page, equal
    widths, exactly one on. A click reports the tab's index to the delegate.
    A page change made elsewhere is not reflected; only clicks switch tabs.
*/
class PageSelector : public juce::Component
{
public:
    explicit PageSelector (PageSelectorDelegate* selectorDelegate);
    ~PageSelector() override;

    /** Appends one tab per name (after any existing ones); the tab at currentIndex starts on. */
    void setPages (const std::vector<std::string>& names, int currentIndex);

    void resized() override;

    /** Not owned; clicks are dropped while it is null. */
    PageSelectorDelegate* delegate = nullptr;
    std::vector<std::unique_ptr<juce::ToggleButton>> tabs;
    ButtonLookAndFeel tabLook;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageSelector)
};
} // namespace kestrun
