/*
 * Colour, text and layout helpers shared by the displays: channel-wise darkening and lightening
 * with each result kept in 0..255, fixed-point number text, opening a container's value editor
 * from a right click, and a container's content rectangle.
 */
#include "ui/displays/DisplaySupport.h"

#include <charconv>

namespace kestrun
{
namespace
{
// Limits a channel to 0..255 before the cast truncates, so a factor above 1 saturates instead of
// wrapping (200 * 1.5 gives 255).
juce::uint8 toByte (float channel) noexcept
{
    return static_cast<juce::uint8> (juce::jlimit (0.0f, 255.0f, channel));
}
} // namespace

juce::Colour scaleColourChannels (juce::Colour colour, float factor) noexcept
{
    return juce::Colour (toByte (static_cast<float> (colour.getRed()) * factor), toByte (static_cast<float> (colour.getGreen()) * factor),
                         toByte (static_cast<float> (colour.getBlue()) * factor), colour.getAlpha());
}

juce::Colour lightenColourChannels (juce::Colour colour, float factor) noexcept
{
    // Factor 1 keeps a channel and 0 makes it white; with factor 0.5 a channel of 100 becomes 255
    // - 155 * 0.5 = 177.5, truncated to 177.
    const auto lighten = [factor] (juce::uint8 c) { return toByte (255.0f - (255.0f - static_cast<float> (c)) * factor); };
    return juce::Colour (lighten (colour.getRed()), lighten (colour.getGreen()), lighten (colour.getBlue()), colour.getAlpha());
}

juce::String formatFixed (double value, int decimals)
{
    char buffer[64];
    // std::to_chars ignores the locale and writes no terminator; text that does not fit the 64
    // bytes fails and yields an empty string.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    // Built from the written length, since the buffer holds no terminator.
    return juce::String (buffer, static_cast<size_t> (result.ptr - buffer));
}

void openValueEditorOnRightClick (UIContainer& container, const juce::MouseEvent& event, std::initializer_list<Parameter*> parameters)
{
    if (! event.mods.isRightButtonDown() || container.delegate == nullptr)
        return;

    std::vector<ControlEditorEntry> entries;
    // Entries keep the order in which the parameters were passed.
    for (auto* p : parameters)
        if (p != nullptr)
            entries.emplace_back (juce::String (toDisplayLabel (p->id)), p);
    container.openControlEditor (std::move (entries));
}

juce::Rectangle<int> getContentArea (const UIContainer& container) noexcept
{
    const float left = container.getLeftMargin();
    const float right = container.getRightMargin();
    const float top = container.getTopMargin();
    const float bottom = container.getBottomMargin();
    const auto w = static_cast<float> (container.getWidth());
    const auto h = static_cast<float> (container.getHeight());
    // Each edge is computed in float and truncated on its own: margins 4.5 and 3.5 on a width of
    // 100 give x 4 and width 92.
    return { static_cast<int> (left), static_cast<int> (top + container.titleHeight), static_cast<int> (w - left - right),
             static_cast<int> (h - container.titleHeight - top - bottom) };
}
} // namespace kestrun
