/*
 * Turns a type code from the design into the matching UI container, given a main parameter, a
 * label, extra parameters, option strings and option colours. build makes the plain controls
 * itself and hands every other code to buildDisplay, which makes the larger display views. A code
 * that neither knows yields null, as do several codes when given too few extras. Parameters arrive
 * as ParameterBase and are narrowed with dynamic_cast, to Parameter for editable values or to
 * ParameterUI for display-only ones, so one of the wrong kind arrives as null. withRefresh flags
 * containers that poll live values.
 */
#include "ui/displays/ContainerBuilder.h"

#include "ui/displays/ADSRContainer.h"
#include "ui/displays/CompressorViewContainer.h"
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

namespace kestrun
{
namespace
{
Parameter* asParameter (ParameterBase* p)
{
    // A null input, or one that is not this kind, gives null.
    return dynamic_cast<Parameter*> (p);
}

ParameterUI* asParameterUI (ParameterBase* p)
{
    return dynamic_cast<ParameterUI*> (p);
}

/** (main, extra 0, extra 1, ...), each converted to an engine parameter. */
std::vector<ParameterBase*> mainAndExtras (ParameterBase* main, const std::vector<ParameterBase*>& extras)
{
    std::vector<ParameterBase*> all;
    // Entries that are not engine parameters stay in the list as null, so positions keep matching
    // the design's order.
    all.push_back (asParameter (main));
    for (auto* extra : extras)
        all.push_back (asParameter (extra));
    return all;
}

/** Every extra as an engine parameter, in order (null where one is not). */
std::vector<Parameter*> extrasAsParameters (const std::vector<ParameterBase*>& extras)
{
    std::vector<Parameter*> all;
    all.reserve (extras.size());
    for (auto* extra : extras)
        all.push_back (asParameter (extra));
    return all;
}

std::unique_ptr<UIContainer> withRefresh (std::unique_ptr<UIContainer> container)
{
    // Needs a non-null container. Every caller passes a freshly made one.
    container->wantsRefresh = true;
    return container;
}
} // namespace

std::unique_ptr<UIContainer> ContainerBuilder::build (ParameterBase* main, std::string label, unsigned int typeCode, std::vector<ParameterBase*> extras,
                                                      std::vector<std::string> options, std::vector<juce::Colour> optionColours)
{
    // Codes 0 to 7, 13 to 16 and 23 are built here. Every other code goes to buildDisplay without
    // the options and option colours.
    switch (typeCode)
    {
        case 0:
            return std::make_unique<SliderContainer> (asParameter (main), label, options);
        case 1:
            // The double slider needs a second parameter, so it takes the first extra and returns
            // null without one.
            if (extras.empty())
                return nullptr;
            return std::make_unique<DoubleSliderContainer> (asParameter (main), asParameter (extras[0]), label, optionColours);
        case 2:
        {
            auto knob = std::make_unique<KnobContainer> (asParameter (main), label, options);
            // The indicator is optional and is narrowed to a display-only parameter.
            if (! extras.empty())
                knob->indicatorParameter = asParameterUI (extras[0]);
            return knob;
        }
        case 3:
            return std::make_unique<WaveformKnobContainer> (asParameter (main), label, options);
        case 4:
            return std::make_unique<OnOffContainer> (asParameter (main), label, options);
        case 5:
            // Each group member comes from the main parameter followed by the extras. Non-engine
            // ones are null.
            return std::make_unique<OnOffGroupContainer> (mainAndExtras (main, extras), label, options);
        case 6:
            return std::make_unique<BitFlagsGroupContainer> (asParameter (main), label, options);
        case 7:
            return std::make_unique<SimpleButtonContainer> (asParameter (main), label);
        case 13:
            return std::make_unique<RadioContainer> (asParameter (main), label, options);
        case 14:
            return withRefresh (std::make_unique<PeakMeterContainer> (asParameterUI (main), label));
        case 15:
            return withRefresh (std::make_unique<LEDContainer> (asParameterUI (main), label));
        case 16:
            // Gets the main parameter unconverted, unlike the other controls.
            return std::make_unique<DropdownListContainer> (main, label, options, optionColours);
        case 23:
            return std::make_unique<MutableContainer> (mainAndExtras (main, extras), label);
        default:
            break;
    }
    // Options and colours are not needed past this point, so only the parameters and label go on.
    return buildDisplay (main, label, typeCode, extras);
}

std::unique_ptr<UIContainer> ContainerBuilder::buildDisplay (ParameterBase* main, const std::string& label, unsigned int typeCode,
                                                             const std::vector<ParameterBase*>& extras)
{
    // Kinds that need further parameters get nothing when the design gives too few.
    auto extra = [&extras] (size_t i) { return asParameter (extras[i]); };

    // extra(i) indexes without a bounds check, so each case that calls it checks extras' size
    // first; for example, extra (1) is only reached after size() >= 2.
    switch (typeCode)
    {
        case 8:
            if (extras.empty())
                return nullptr;
            return std::make_unique<XYControlContainer<XYControlView>> (asParameter (main), extra (0), label);
        case 9:
        {
            if (extras.size() < 2)
                return nullptr;
            auto pad = std::make_unique<HaltveyXYControlContainer> (asParameter (main), extra (0), label);
            // The third parameter is set after construction.
            pad->setThirdParameter (extra (1));
            return pad;
        }
        case 10:
            if (extras.empty())
                return nullptr;
            // With two extras the third parameter is passed. With one it is null and refresh calls
            // are wanted.
            if (extras.size() >= 2)
                return std::make_unique<XYMidiContainer> (asParameter (main), extra (0), extra (1), label);
            return withRefresh (std::make_unique<XYMidiContainer> (asParameter (main), extra (0), nullptr, label));
        case 11:
            if (extras.empty())
                return nullptr;
            return std::make_unique<FilterContainer> (asParameter (main), extra (0), label);
        case 12:
        {
            // The two filters' parameters come from assignFilterRoles over the main followed by
            // the extras. Their count is not checked here.
            const auto [a, b] = assignFilterRoles (mainAndExtras (main, extras));
            return std::make_unique<DoubleFilterContainer> (a, b, label);
        }
        case 17:
            return withRefresh (std::make_unique<MultiOscilloscopeContainer> (asParameterUI (main), label));
        case 18:
            return std::make_unique<QuorvelViewContainer> (asParameterUI (main), label);
        case 19:
            return std::make_unique<StepSequencerContainer> (asParameter (main), extrasAsParameters (extras), label);
        case 20:
            return std::make_unique<CurveSequencerContainer> (asParameter (main), extrasAsParameters (extras), label);
        case 21:
        {
            std::vector<Parameter*> shaping;
            // No extras gives an empty shaping list. Exactly one is rejected. Two or more use only
            // the first two.
            if (! extras.empty())
            {
                if (extras.size() < 2)
                    return nullptr;
                shaping = { extra (0), extra (1) };
            }
            return std::make_unique<WaveshaperViewContainer> (asParameter (main), shaping, label);
        }
        case 22:
            if (extras.empty())
                return nullptr;
            return std::make_unique<PhaserViewContainer> (asParameter (main), extra (0), label);
        case 24:
            // All extras are passed on, with no count check.
            return std::make_unique<ADSRContainer> (asParameter (main), extrasAsParameters (extras), label);
        case 25:
            return std::make_unique<ZephlinViewContainer> (asParameterUI (main), label);
        case 26:
            if (extras.empty())
                return nullptr;
            return std::make_unique<WavetableViewContainer> (asParameter (main), extra (0), label);
        case 27:
            if (extras.size() < 2)
                return nullptr;
            return std::make_unique<TableWaveshaperViewContainer> (asParameter (main), extra (0), extra (1), label);
        // The first extra is narrowed to a display-only parameter and the second to an engine one.
        // Either may be missing.
        case 28:
            // Feedback and mode are optional; further extras are ignored.
            return std::make_unique<SimpleCurveContainer> (asParameter (main), label, extras.size() > 0 ? asParameterUI (extras[0]) : nullptr,
                                                           extras.size() > 1 ? extra (1) : nullptr);
        case 29:
            if (extras.size() < 2)
                return nullptr;
            // Uses the first two extras. Any further ones are ignored.
            return withRefresh (std::make_unique<CompressorViewContainer> (asParameterUI (main), extra (0), extra (1), label));
        case 30:
            // Every extra is passed on, in order, with no count check.
            return std::make_unique<MultibandCompressorContainer> (asParameterUI (main), extrasAsParameters (extras), label);
        case 31:
            if (extras.size() < 2)
                return nullptr;
            return withRefresh (std::make_unique<DoubleCompressorViewContainer> (asParameterUI (main), extra (0), extra (1), label));
        case 32:
            // Every extra is passed on, in order, with no count check.
            return std::make_unique<SampleViewContainer> (asParameterUI (main), extrasAsParameters (extras), label);
        default:
            // An unknown code yields no container.
            return nullptr;
    }
}
} // namespace kestrun
