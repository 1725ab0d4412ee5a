#include "ui/framework/MeterContainers.h"

namespace kestrun
{
void LEDContainer::refresh()
{
    if (view->updateLevels())
        view->repaint();
}

void PeakMeterContainer::refresh()
{
    auto& meter = *view;
    bool changed = false;
    if (meter.stereo != meter.lastStereo)
    {
        meter.lastStereo = meter.stereo;
        changed = true;
    }

    // A NaN counts as a change; a meter never reads past its slot.
    const int bars = std::min (meter.stereo ? 2 : 1, meter.valueCount);
    for (int i = 0; i < bars; ++i)
    {
        const float live = meter.values[i].load (std::memory_order_relaxed);
        auto& shown = meter.levels[static_cast<size_t> (i)];
        if (! (shown == live))
        {
            shown = live;
            changed = true;
        }
    }

    if (changed)
        meter.repaint();
}
} // namespace kestrun
