#include "ui/framework/MeterContainers.h"

#include "ui/framework/VisibleSteps.h"

#include <tuple>

namespace kestrun
{
namespace
{
/** The pixel steps of a filled part's edges, whether it is empty, and whether it reaches its track's ends. */
auto stepsOf (juce::Rectangle<float> fill, juce::Rectangle<float> track)
{
    return std::make_tuple (VisibleSteps::pixel (fill.getY()), VisibleSteps::pixel (fill.getBottom()), fill.getHeight() > 0.0f,
                            fill.getY() <= track.getY(), fill.getBottom() >= track.getBottom());
}

bool isFinite (juce::Rectangle<float> r)
{
    return std::isfinite (r.getX()) && std::isfinite (r.getY()) && std::isfinite (r.getWidth()) && std::isfinite (r.getHeight());
}

/** Repaints the rows between two positions of an edge, in a bar's column. */
void repaintBand (juce::Component& view, juce::Rectangle<float> column, float from, float to)
{
    // An edge that stayed put (within float rounding) needs nothing.
    if (std::abs (to - from) < 0.01f)
        return;
    const auto band = juce::Rectangle<float> (column.getX(), std::min (from, to), column.getWidth(), std::abs (to - from));
    // A pixel more each way: the frame last drawn may have read the value a moment after it was asked for.
    view.repaint (band.getSmallestIntegerContainer().expanded (0, 1));
}
} // namespace

void LEDContainer::refresh()
{
    if (! view->updateLevels())
        return;
    // A light repaints only when the brightness it is drawn with changes.
    for (int i = 0; i < view->count && i < static_cast<int> (view->shownAlphas.size()); ++i)
    {
        const int alpha = VisibleSteps::alpha (view->getLightAlpha (i));
        auto& shown = view->shownAlphas[static_cast<size_t> (i)];
        if (alpha != shown)
        {
            shown = alpha;
            view->repaint (view->getLightBounds (i).getSmallestIntegerContainer());
        }
    }
}

void PeakMeterContainer::refresh()
{
    auto& meter = *view;
    bool redrawAll = meter.shownBounds != meter.getLocalBounds();
    if (meter.stereo != meter.lastStereo)
    {
        meter.lastStereo = meter.stereo;
        redrawAll = true;
    }

    // A NaN counts as a change; a meter never reads past its slot.
    const int bars = std::min (meter.getBarCount(), meter.valueCount);
    for (int i = 0; i < bars; ++i)
    {
        const float live = meter.values[i].load (std::memory_order_relaxed);
        auto& level = meter.levels[static_cast<size_t> (i)];
        if (level == live && ! redrawAll)
            continue;
        level = live;

        // Only a bar whose drawn edges move onto other pixels repaints, and only
        // the rows between its old and new edges.
        const auto track = meter.getTrack (i);
        const auto fill = meter.getFill (i, live);
        auto& shown = meter.shownFills[static_cast<size_t> (i)];
        if (! redrawAll && stepsOf (fill, track) != stepsOf (shown, track))
        {
            if (isFinite (fill) && isFinite (shown))
            {
                repaintBand (meter, track, shown.getY(), fill.getY());
                repaintBand (meter, track, shown.getBottom(), fill.getBottom());
            }
            else
            {
                meter.repaint (track.getSmallestIntegerContainer());
            }
        }
        if (redrawAll || stepsOf (fill, track) != stepsOf (shown, track))
            shown = fill;
    }

    if (redrawAll)
    {
        meter.shownBounds = meter.getLocalBounds();
        meter.repaint();
    }
}
} // namespace kestrun
