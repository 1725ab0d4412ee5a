#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/** Base of every drawing view of the editor: a dimmed state and an accent colour that the owner sets. */
class UIView : public juce::Component
{
public:
    UIView() = default;
    ~UIView() override = default;

    bool dimmed = false;
    juce::Colour accentColour { 0xff00b8f8 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIView)
};
} // namespace kestrun
