/*
 * Checks ContainerBuilder against a control test processor. Each numeric code must give a
 * container of exactly one concrete type with the expected wantsRefresh flag, and unknown codes or
 * too few extras must give null. The Builder fixture turns slot numbers into parameters and calls
 * the builder with the label "Label" and an empty last argument. Further tests check how the
 * builder hands out its extras: the optional hold switch of code 10, the role sorting of code 12,
 * which parameter kinds a main or extra parameter converts to, and how many items a group takes.
 */
#include "ui/framework/ControlTestProcessor.h"

#include "ui/displays/ADSRContainer.h"
#include "ui/displays/CompressorViewContainer.h"
#include "ui/displays/ContainerBuilder.h"
#include "ui/displays/CurveSequencerContainer.h"
#include "ui/displays/DoubleFilterContainer.h"
#include "ui/displays/FilterContainer.h"
#include "ui/displays/HaltveyXYControlContainer.h"
#include "ui/displays/MultiOscilloscopeContainer.h"
#include "ui/displays/MultibandCompressorContainer.h"
#include "ui/displays/PhaserViewContainer.h"
#include "ui/displays/QuorvelViewContainer.h"
#include "ui/displays/SampleViewContainer.h"
#include "ui/displays/SimpleCurveContainer.h"
#include "ui/displays/StepSequencerContainer.h"
#include "ui/displays/TableWaveshaperViewContainer.h"
#include "ui/displays/WaveshaperViewContainer.h"
#include "ui/displays/WavetableViewContainer.h"
#include "ui/displays/XYControlContainer.h"
#include "ui/displays/ZephlinViewContainer.h"
#include "ui/framework/DoubleSliderContainer.h"
#include "ui/framework/DropdownListContainer.h"
#include "ui/framework/MeterContainers.h"
#include "ui/framework/MutableContainer.h"
#include "ui/framework/OnOffContainer.h"
#include "ui/framework/RadioContainer.h"
#include "ui/framework/SimpleButtonContainer.h"
#include "ui/framework/SliderContainer.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrun
{
namespace
{
using namespace test;

class Builder : public ProductMetricsTest
{
protected:
    // Passes the options through and returns the builder's result unchanged, so a null is
    // possible.
    std::unique_ptr<UIContainer> build (unsigned int code, int mainSlot, std::vector<int> extraSlots = {}, std::vector<std::string> options = {})
    {
        std::vector<ParameterBase*> extras;
        for (int slot : extraSlots)
            extras.push_back (processor.slot (slot));
        return builder.build (processor.slot (mainSlot), "Label", code, extras, options, {});
    }

    ControlTestProcessor processor;
    ContainerBuilder builder;
};

template <typename T>
std::function<bool (UIContainer*)> exactly()
{
    // typeid of the dereferenced object gives its dynamic type, so a subclass of T fails the
    // check. The null test comes first because typeid of a dereferenced null polymorphic pointer
    // throws.
    return [] (UIContainer* c) { return c != nullptr && typeid (*c) == typeid (T); };
}

TEST_F (Builder, EachFrameworkCodeMakesItsContainer)
{
    struct Case
    {
        unsigned int code;
        int main;
        std::vector<int> extras;
        std::vector<std::string> options;
        std::function<bool (UIContainer*)> isExpected;
        bool refreshes;
    };
    // Options carry the item text for the kinds that show choices; code 3 gets a single string.
    const Case cases[] = {
        { 0, Slot::Volume, {}, {}, exactly<SliderContainer>(), false },
        { 1, Slot::LowCut, { Slot::HighCut }, {}, exactly<DoubleSliderContainer>(), true },
        { 2, Slot::Volume, {}, {}, exactly<KnobContainer>(), false },
        { 3, Slot::Shape, {}, { "waveform|sin|tri|saw|sqr|duty" }, exactly<WaveformKnobContainer>(), false },
        { 4, Slot::Poly, {}, { "ON", "OFF" }, exactly<OnOffContainer>(), true },
        { 5, Slot::Poly, { Slot::Amount }, { "A", "B" }, exactly<OnOffGroupContainer>(), true },
        { 6, Slot::StageState, {}, { "1", "2", "3", "4" }, exactly<BitFlagsGroupContainer>(), true },
        { 7, Slot::Poly, {}, {}, exactly<SimpleButtonContainer>(), false },
        { 13, Slot::Shape, {}, {}, exactly<RadioContainer>(), true },
        { 14, Slot::Peak, {}, {}, exactly<PeakMeterContainer>(), true },
        { 15, Slot::Meter, {}, {}, exactly<LEDContainer>(), true },
        { 16, Slot::Shape, {}, { "a", "b" }, exactly<DropdownListContainer>(), true },
        { 23, Slot::Volume, { Slot::Shape, Slot::Amount }, {}, exactly<MutableContainer>(), false },
    };
    for (const auto& c : cases)
    {
        auto container = build (c.code, c.main, c.extras, c.options);
        // ASSERT ends the test on a wrong or null container, so the member reads below never go
        // through one.
        ASSERT_TRUE (c.isExpected (container.get())) << "code " << c.code;
        EXPECT_EQ (container->wantsRefresh, c.refreshes) << "code " << c.code;
        // The label "Label" must come back upper-cased as the name.
        EXPECT_EQ (container->name, "LABEL") << "code " << c.code;
        // Unbound: the editor sets the delegate and attaches it.
        EXPECT_EQ (container->delegate, nullptr);
    }
}

TEST_F (Builder, EachDisplayCodeMakesItsContainer)
{
    struct Case
    {
        unsigned int code;
        int main;
        std::vector<int> extras;
        std::function<bool (UIContainer*)> isExpected;
        bool refreshes;
    };
    // Code 21 appears twice because it builds both with no extras and with two.
    const Case cases[] = {
        { 8, Slot::LowCut, { Slot::HighCut }, exactly<XYControlContainer<XYControlView>>(), true },
        { 9, Slot::LowCut, { Slot::HighCut, Slot::Poly }, exactly<HaltveyXYControlContainer>(), true },
        { 10, Slot::LowCut, { Slot::HighCut, Slot::Poly }, exactly<XYMidiContainer>(), true },
        { 11, Slot::LowCut, { Slot::HighCut }, exactly<FilterContainer>(), true },
        { 12, Slot::LowCut, { Slot::HighCut }, exactly<DoubleFilterContainer>(), true },
        { 17, Slot::Peak, {}, exactly<MultiOscilloscopeContainer>(), true },
        { 18, Slot::Peak, {}, exactly<QuorvelViewContainer>(), false },
        { 19, Slot::Volume, { Slot::Amount, Slot::Shape }, exactly<StepSequencerContainer>(), true },
        { 20, Slot::Amount, { Slot::Volume }, exactly<CurveSequencerContainer>(), true },
        { 21, Slot::LowCut, {}, exactly<WaveshaperViewContainer>(), false },
        { 21, Slot::LowCut, { Slot::HighCut, Slot::Amount }, exactly<WaveshaperViewContainer>(), false },
        { 22, Slot::Amount, { Slot::LowCut }, exactly<PhaserViewContainer>(), false },
        { 24, Slot::Volume, { Slot::Amount, Slot::Shape }, exactly<ADSRContainer>(), false },
        { 25, Slot::Peak, {}, exactly<ZephlinViewContainer>(), true },
        { 26, Slot::LowCut, { Slot::HighCut }, exactly<WavetableViewContainer>(), true },
        { 27, Slot::LowCut, { Slot::HighCut, Slot::Amount }, exactly<TableWaveshaperViewContainer>(), true },
        { 28, Slot::Amount, {}, exactly<SimpleCurveContainer>(), true },
        { 29, Slot::Peak, { Slot::Volume, Slot::Amount }, exactly<CompressorViewContainer>(), true },
        { 30, Slot::Peak, { Slot::Volume, Slot::Amount }, exactly<MultibandCompressorContainer>(), true },
        { 31, Slot::Peak, { Slot::Volume, Slot::Amount }, exactly<DoubleCompressorViewContainer>(), true },
        { 32, Slot::Peak, { Slot::Volume }, exactly<SampleViewContainer>(), true },
    };
    for (const auto& c : cases)
    {
        auto container = build (c.code, c.main, c.extras);
        ASSERT_TRUE (c.isExpected (container.get())) << "code " << c.code;
        EXPECT_EQ (container->wantsRefresh, c.refreshes) << "code " << c.code;
    }
}

TEST_F (Builder, UnknownCodesAndMissingExtrasGiveNothing)
{
    // -1 cast to unsigned is the largest possible code.
    for (unsigned int code : { 33u, 100u, static_cast<unsigned int> (-1) })
        EXPECT_EQ (build (code, Slot::Volume), nullptr) << code;

    // Kinds that need further parameters, given too few.
    const std::pair<unsigned int, std::vector<int>> tooFew[] = {
        { 1, {} },  { 8, {} },  { 9, { Slot::HighCut } },  { 10, {} },  { 11, {} },  { 21, { Slot::HighCut } },
        { 22, {} }, { 26, {} }, { 27, { Slot::HighCut } }, { 29, { Slot::HighCut } }, { 31, { Slot::HighCut } },
    };
    // Each list is shorter than its kind needs. Code 10 still builds with a single extra, as the
    // next test shows, but not with none.
    for (const auto& [code, extras] : tooFew)
        EXPECT_EQ (build (code, Slot::LowCut, extras), nullptr) << "code " << code << " with " << extras.size() << " extras";
}

TEST_F (Builder, PerformancePadHasAHoldSwitchOnlyWithASecondExtra)
{
    auto withHold = build (10, Slot::LowCut, { Slot::HighCut, Slot::Poly });
    // With a second extra, that parameter becomes the hold switch.
    EXPECT_EQ (dynamic_cast<XYMidiContainer&> (*withHold).hold, processor.parameter (Slot::Poly));

    auto withoutHold = build (10, Slot::LowCut, { Slot::HighCut });
    EXPECT_EQ (dynamic_cast<XYMidiContainer&> (*withoutHold).hold, nullptr);
    // Both pads follow their parameters on the editor's ticks.
    EXPECT_TRUE (withoutHold->wantsRefresh);
    EXPECT_TRUE (withHold->wantsRefresh);
}

TEST_F (Builder, DoubleFilterSortsItsParametersByKind)
{
    using Role = DoubleFilterView;
    // Frequencies in list order: the first is filter A's, the second filter B's.
    auto highFirst = build (12, Slot::HighCut, { Slot::LowCut, Slot::Volume, Slot::Poly, Slot::Amount });
    // The sources are indexed by role, and roles that no parameter fills stay null.
    const auto& sources = dynamic_cast<DoubleFilterContainer&> (*highFirst).view->sources;
    EXPECT_EQ (sources[Role::aFrequency], processor.parameter (Slot::HighCut));
    EXPECT_EQ (sources[Role::bFrequency], processor.parameter (Slot::LowCut));
    // A decibel parameter without "Res" in its identifier is a gain; a switch the enable.
    EXPECT_EQ (sources[Role::aGain], processor.parameter (Slot::Volume));
    EXPECT_EQ (sources[Role::aEnabled], processor.parameter (Slot::Poly));
    // Volume is taken as filter A's gain, leaving A's resonance and B's gain empty because no
    // other parameter fits them.
    EXPECT_EQ (sources[Role::aResonance], nullptr);
    EXPECT_EQ (sources[Role::bGain], nullptr);

    // A third frequency replaces the second, as the display itself sorts them.
    auto three = build (12, Slot::LowCut, { Slot::HighCut, Slot::Volume });
    const auto& threeSources = dynamic_cast<DoubleFilterContainer&> (*three).view->sources;
    EXPECT_EQ (threeSources[Role::aFrequency], processor.parameter (Slot::LowCut));
    EXPECT_EQ (threeSources[Role::bFrequency], processor.parameter (Slot::HighCut));
    // In LowCut, HighCut, LowCut order, the later LowCut takes B's frequency.
    auto thirdFrequency = build (12, Slot::LowCut, { Slot::HighCut, Slot::LowCut });
    const auto& thirdSources = dynamic_cast<DoubleFilterContainer&> (*thirdFrequency).view->sources;
    EXPECT_EQ (thirdSources[Role::bFrequency], processor.parameter (Slot::LowCut));
}

TEST_F (Builder, ParametersAreConvertedToWhatEachKindTakes)
{
    // The main parameter of a meter is a display-only slot; an engine parameter there does not convert.
    EXPECT_EQ (build (14, Slot::Volume)->parameter, nullptr);
    // A failed conversion still builds the container with a null parameter, which is why
    // ->parameter can be read here.
    EXPECT_EQ (build (14, Slot::Peak)->parameter, processor.slot (Slot::Peak));
    // A knob takes an engine parameter; a display-only main converts to none.
    EXPECT_EQ (build (2, Slot::Peak)->parameter, nullptr);
    // The drop-down list takes its main parameter as it is.
    EXPECT_EQ (build (16, Slot::Peak)->parameter, processor.slot (Slot::Peak));
}

TEST_F (Builder, KnobIndicatorIsADisplayOnlyExtra)
{
    auto plain = build (2, Slot::Volume);
    EXPECT_EQ (dynamic_cast<KnobContainer&> (*plain).indicatorParameter, nullptr);

    // The display-only Blink extra becomes the indicator.
    auto blinking = build (2, Slot::Volume, { Slot::Blink });
    EXPECT_EQ (dynamic_cast<KnobContainer&> (*blinking).indicatorParameter, processor.slot (Slot::Blink));

    // An engine parameter as the extra is ignored, but the knob is still built.
    auto wrongKind = build (2, Slot::Volume, { Slot::Amount });
    EXPECT_EQ (dynamic_cast<KnobContainer&> (*wrongKind).indicatorParameter, nullptr);
}

TEST_F (Builder, GroupsTakeTheMainParameterAndEveryExtra)
{
    // One item for the main parameter plus one for each of the two extras.
    auto group = build (5, Slot::Poly, { Slot::Amount, Slot::Shape });
    EXPECT_EQ (dynamic_cast<OnOffGroupContainer&> (*group).items.size(), 3u);
}
} // namespace
} // namespace kestrun
