#pragma once

#include "ui/framework/UIView.h"

#include <atomic>
#include <vector>

namespace kestrun
{
/**
    A column of round lights whose brightness follows engine display
    values (an unlit light still shows at alpha 0.4). With decay, an engine
    event lights a light, is consumed (the slot goes back to 0) and fades
    over the following refreshes.
*/
class LEDView : public UIView
{
public:
    LEDView();
    ~LEDView() override = default;

    void paint (juce::Graphics& g) override;

    /** The opacity light i is drawn with (0.4 unlit, 1 at full level). */
    float getLightAlpha (int light) const noexcept;
    /** Where light i is drawn, in this view's coordinates. */
    juce::Rectangle<float> getLightBounds (int light) const noexcept;

    /** Sets the number of lights; their levels start at 0. */
    void setCount (int lights);

    /**
        One refresh step: copies the display values (or, with decay, takes
        events over and fades). Returns whether any level changed.
    */
    bool updateLevels();

    /** The display slot and how many floats it holds; null before binding. */
    std::atomic<float>* values = nullptr;
    int valueCount = 0;
    bool decays = false;
    /** Shown brightness per light. */
    std::vector<float> levels;
    /** Per light, the opacity step last asked to be drawn (-2: none yet). */
    std::vector<int> shownAlphas;
    int count = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LEDView)
};
} // namespace kestrun
