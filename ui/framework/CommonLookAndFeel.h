#pragma once

#include "core/Parameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrun
{
/**
    Common base of the editor's looks. Every control owns its own look
    object, so a setting made on one look changes only that control.
*/
class CommonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CommonLookAndFeel() = default;
    ~CommonLookAndFeel() override = default;

    juce::Colour accentColour { 0xff00b8f8 };
    /** The bound parameter; only the slider look uses it (value texts). */
    Parameter* parameter = nullptr;
    bool dimmed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonLookAndFeel)
};
} // namespace kestrun
