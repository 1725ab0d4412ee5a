/*
 * Smoke-tests painting of every display container in the family. makeAll builds one of each, some
 * with optional pieces left out (a null third parameter, an empty parameter list, an unbound
 * wavetable) and some with extra state set directly. paintAllAtSizes then refreshes and paints
 * each one, dimmed and not, at five sizes down to 0×0. The first test paints a fresh set, then a
 * second set that is bound to the fixture's delegate and state tree, then that bound set again
 * after the live engine slots hold NaN and huge values. The second test paints pads and the double
 * filter while a press or hover is in progress.
 */
#include "InstrumentDisplayFixture.h"

#include "engine/KestrunDSPKernel.h"
#include "ui/displays/CompressorViewContainer.h"
#include "ui/displays/DoubleFilterContainer.h"
#include "ui/displays/FilterContainer.h"
#include "ui/displays/HaltveyXYControlContainer.h"
#include "ui/displays/MultibandCompressorContainer.h"
#include "ui/displays/PhaserViewContainer.h"
#include "ui/displays/TableWaveshaperViewContainer.h"
#include "ui/displays/WaveshaperViewContainer.h"
#include "ui/displays/WavetableViewContainer.h"
#include "ui/displays/XYControlContainer.h"

#include <functional>

namespace kestrun::test
{
namespace
{
class DisplaysPaint : public InstrumentDisplayTest
{
protected:
    /** Every container of this family, built as the container builder would. */
    std::vector<std::unique_ptr<UIContainer>> makeAll()
    {
        std::vector<std::unique_ptr<UIContainer>> all;
        // The same Parameter pointers are handed to several containers, so each container in the
        // returned set reads the same fixture parameters.
        auto* x = parameter (ParameterIndex::XAxis);
        auto* y = parameter (ParameterIndex::YAxis);
        auto* retrigger = parameter (5);
        auto* lpf = parameter (63);
        auto* lpr = parameter (65);
        auto* view = displayParameter (ParameterIndex::CompressorView);

        all.push_back (std::make_unique<XYControlContainer<XYControlView>> (x, y, "XY"));
        all.push_back (std::make_unique<XYMidiContainer> (x, y, retrigger, "XY"));
        // A null third parameter exercises the MIDI pad without its retrigger control.
        all.push_back (std::make_unique<XYMidiContainer> (x, y, nullptr, "XY"));
        all.push_back (std::make_unique<FilterContainer> (lpf, lpr, "FILTER"));
        auto haltvey = std::make_unique<HaltveyXYControlContainer> (x, y, "TIME");
        haltvey->setThirdParameter (retrigger);
        all.push_back (std::move (haltvey));

        // assignFilterRoles sorts the four filter parameters into two sets by parameter type, as
        // DoubleFilterTest checks.
        const auto [a, b] = assignFilterRoles ({ lpf, lpr, parameter (64), parameter (66) });
        all.push_back (std::make_unique<DoubleFilterContainer> (a, b, "FILTERS"));
        // Copies of the two role sets with their enabled fields filled in, so the second double
        // filter takes the path with toggles.
        FilterParameterSet withToggles[2] = { a, b };
        withToggles[0].enabled = retrigger;
        withToggles[1].enabled = parameter (2);
        all.push_back (std::make_unique<DoubleFilterContainer> (withToggles[0], withToggles[1], "FILTERS"));

        auto wavetable = std::make_unique<WavetableViewContainer> (parameter (25), parameter (26), "OSC 1");
        // The cast assumes the processor's kernel is a KestrunDSPKernel; this container draws from
        // engine slot 0, while the next one draws with no slot bound.
        wavetable->bindWavetableSlot (static_cast<KestrunDSPKernel&> (processor->getKernel()).getWavetableSlot (0));
        all.push_back (std::move (wavetable));
        all.push_back (std::make_unique<WavetableViewContainer> (parameter (32), parameter (33), "OSC 2")); // unbound
        all.push_back (std::make_unique<TableWaveshaperViewContainer> (parameter (25), parameter (26), retrigger, "SHAPER"));

        auto shaper = std::make_unique<WaveshaperViewContainer> (displayParameter (ParameterIndex::WaveshaperView),
                                                                 std::vector<Parameter*> { parameter (50), parameter (51) }, "SHAPE");
        // These values are written straight into the window, bypassing parameters, so the shaper
        // paints with them in place.
        shaper->window->algorithm = 11;
        shaper->window->wobbleAmount = 0.5f;
        all.push_back (std::move (shaper));
        // An empty parameter list checks that the shaper paints with nothing to read.
        all.push_back (std::make_unique<WaveshaperViewContainer> (displayParameter (ParameterIndex::WaveshaperView), std::vector<Parameter*> {}, "SHAPE"));

        all.push_back (std::make_unique<MultibandCompressorContainer> (
            view, std::vector<Parameter*> { parameter (79), parameter (78), parameter (82), parameter (81), parameter (85), parameter (84) }, "COMP"));
        all.push_back (std::make_unique<CompressorViewContainer> (view, parameter (78), parameter (79), "COMP"));
        all.push_back (std::make_unique<DoubleCompressorViewContainer> (view, parameter (78), parameter (79), "COMP"));
        // The same parameter is passed for both of the phaser's parameter arguments.
        auto phaser = std::make_unique<PhaserViewContainer> (lpf, lpf, "PHASER");
        phaser->stageCount = 4;
        // The notch arrays are fixture members, so they stay alive for as long as any container
        // built here.
        phaser->setNotches (notchPitches, notchDepths);
        all.push_back (std::move (phaser));
        return all;
    }

    void paintAllAtSizes (std::vector<std::unique_ptr<UIContainer>>& all)
    {
        for (auto& container : all)
            for (const bool dimmed : { false, true })
            {
                // Dimming comes before refresh, so each paint sees the refreshed state for that
                // dim setting.
                container->setDimmed (dimmed);
                container->refresh();
                // The 1×1 and 0×0 sizes check that painting and layout cope with degenerate
                // bounds.
                paintAtSizes (*container, { { 0, 0, 420, 260 }, { 0, 0, 90, 40 }, { 0, 0, 1200, 500 }, { 0, 0, 1, 1 }, { 0, 0, 0, 0 } });
            }
    }

    const float notchPitches[2] = { 60.0f, 90.0f };
    const float notchDepths[2] = { 12.0f, 30.0f };
};

TEST_F (DisplaysPaint, EveryDisplayPaintsUnboundAndBoundDimmedOrNot)
{
    auto unbound = makeAll();
    paintAllAtSizes (unbound);

    auto bound = makeAll();
    for (auto& container : bound)
    {
        // Binding gives the container a delegate and the state tree, and it takes the accent
        // colour. The unbound set above is painted without these.
        container->delegate = &delegate;
        container->attachToState (tree());
        container->setAccentColour (juce::Colour (0xffff6759));
    }
    paintAllAtSizes (bound);

    // Extreme and missing engine values draw too.
    for (const int index : { 25, 26, 63, 65, 64, 66, ParameterIndex::XAxis, ParameterIndex::CompressorView })
        for (int k = 0; k < 6; ++k)
            if (auto* slot = live (index); slot != nullptr && k < processor->getKernel().getParameterList().getSlot (index)->displaySlotCount)
                slot[k].store (k % 2 == 0 ? std::nanf ("") : 1.0e30f);
    // Before this paint, each display slot that a listed index exposes (bounded by its
    // displaySlotCount) holds NaN at even k and 1e30 at odd k. With a count of 2, for example,
    // slot 0 holds NaN and slot 1 holds 1e30.
    paintAllAtSizes (bound);
}

TEST_F (DisplaysPaint, PadsPaintWhileDraggingAndHovering)
{
    XYControlContainer<XYControlView> pad (parameter (ParameterIndex::XAxis), parameter (ParameterIndex::YAxis), "XY");
    attach (pad);
    auto& view = *pad.view;
    // The pad is hovered and then pressed without a release, so it paints in its hover and pressed
    // state.
    view.mouseEnter (mouseEventAt (view, { 1.0f, 1.0f }, {}));
    press (view, 1.0f, 1.0f);
    paintAtSizes (pad, { { 0, 0, 300, 200 } });

    HaltveyXYControlContainer haltvey (parameter (ParameterIndex::XAxis), parameter (ParameterIndex::YAxis), "TIME");
    haltvey.setThirdParameter (parameter (5));
    attach (haltvey);
    // The press stays held while painting at a wide size and a tall, narrow size, and is released
    // afterwards.
    press (*haltvey.view, 40.0f, 40.0f);
    paintAtSizes (haltvey, { { 0, 0, 300, 200 }, { 0, 0, 60, 300 } });
    release (*haltvey.view, 40.0f, 40.0f);

    const auto [a, b] = assignFilterRoles ({ parameter (63), parameter (65), parameter (64), parameter (66) });
    DoubleFilterContainer filters (a, b, "FILTERS");
    attach (filters);
    // Both filters are enabled so that both handles draw, and the move to (300, 50) leaves a hover
    // position for the paint.
    filters.view->enabledA = true;
    filters.view->enabledB = true;
    filters.view->mouseEnter (mouseEventAt (*filters.view, { 5.0f, 5.0f }, {}));
    filters.view->mouseMove (mouseEventAt (*filters.view, { 300.0f, 50.0f }, {}));
    paintAtSizes (filters, { { 0, 0, 400, 250 } });
}
} // namespace
} // namespace kestrun::test
