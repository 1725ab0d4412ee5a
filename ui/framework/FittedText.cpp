#include "ui/framework/FittedText.h"

#include "ui/framework/EmbeddedFonts.h"

#include <algorithm>

namespace kestrun
{
FittedText fitText (const juce::String& text, const juce::Font& largest, float width, float height, int maxLines)
{
    // A string's width grows in proportion to the font's height: measured once at the largest.
    const float full = largest.getHeight();
    const auto heightFor = [&] (float widest, int lines)
    {
        float h = std::min (full, height / static_cast<float> (lines));
        if (widest > 0.0f)
            h = std::min (h, full * width / widest);
        return std::max (h, 0.0f);
    };

    const auto oneLine = text.trim();
    const float oneLineHeight = heightFor (largest.getStringWidthFloat (oneLine), 1);
    FittedText best { oneLine, withFontHeight (largest, oneLineHeight), 1 };
    if (maxLines < 2)
        return best;

    auto words = juce::StringArray::fromTokens (oneLine, " ", {});
    words.removeEmptyStrings();
    // The break that leaves the longer line shortest gives two lines their largest common size.
    int bestBreak = 0;
    float bestWidest = 0.0f;
    for (int k = 1; k < words.size(); ++k)
    {
        const float widest = std::max (largest.getStringWidthFloat (words.joinIntoString (" ", 0, k)),
                                       largest.getStringWidthFloat (words.joinIntoString (" ", k)));
        if (bestBreak == 0 || widest < bestWidest)
        {
            bestBreak = k;
            bestWidest = widest;
        }
    }
    if (bestBreak == 0)
        return best;
    const float h = heightFor (bestWidest, 2);
    if (h > oneLineHeight)
        best = { words.joinIntoString (" ", 0, bestBreak) + "\n" + words.joinIntoString (" ", bestBreak), withFontHeight (largest, h), 2 };
    return best;
}

void showFittedText (juce::Label& label, const juce::String& text, const juce::Font& largest, int maxLines)
{
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();
    // A pixel to spare: the framework squeezes, or cuts with an ellipsis, a line that misses by a fraction.
    const auto fitted = fitText (text, largest, area.getWidth() - 1.0f, area.getHeight(), maxLines);
    label.setMinimumHorizontalScale (1.0f);
    label.setFont (fitted.font);
    label.setText (fitted.text, juce::dontSendNotification);
}
} // namespace kestrun
