#pragma once

#include "ui/framework/UIView.h"

#include <array>
#include <atomic>

namespace kestrun
{
/**
    One or two level bars side by side, read from an engine display slot.
    With decibel mapping the value is a level in dB plus 100 (100 = 0 dBFS):
    the bar is full at 0 dBFS and empty at about -53 dBFS; otherwise the
    value itself (0..1, or -1..1 drawn up or down from the centre when
    bipolar).
*/
class PeakMeterView : public UIView
{
public:
    PeakMeterView() = default;
    ~PeakMeterView() override = default;

    void paint (juce::Graphics& g) override;

    /** How many bars are drawn: two for a stereo meter, else one. */
    int getBarCount() const noexcept { return stereo ? 2 : 1; }
    /** The column of bar 0 or 1 (the dim track behind it), in this view's coordinates. */
    juce::Rectangle<float> getTrack (int bar) const;
    /** The part of a bar's track that a display value fills. */
    juce::Rectangle<float> getFill (int bar, float value) const;

    /**
        A display value mapped for drawing: in dB mode clamp (1.5 (1 - (u - 20) / 80), 0, 1),
        the height fraction at which a bar filled to the bottom starts; else the value
        clamped to 0..1 (-1..1 when bipolar), the bar's share of the height.
    */
    float barFraction (float value) const noexcept;

    /** Two bars (one per channel) instead of one. */
    bool stereo = false;
    /** The bars share the middle 60 % of the width. */
    bool narrow = true;
    /** Values -1..1 around the vertical centre. */
    bool bipolar = false;
    bool decibelMapping = true;
    /** The bar fills from the value's position down to the bottom. */
    bool fillToBottom = false;

    /** The display slot (read at paint time) and how many floats it holds; null before binding. */
    const std::atomic<float>* values = nullptr;
    int valueCount = 0;
    /** The values the container's refresh last saw. */
    std::array<float, 2> levels { -1.0f, -1.0f };
    bool lastStereo = false;
    /** The filled parts last asked to be drawn, and the view's size then (empty: none yet). */
    std::array<juce::Rectangle<float>, 2> shownFills;
    juce::Rectangle<int> shownBounds;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeakMeterView)
};
} // namespace kestrun
