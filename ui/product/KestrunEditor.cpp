/*
 * The instrument's editor: it builds on InstrumentEditor with the KestrunDesign layout, adjusts
 * individual controls by their design index, and ties the curve sequencer, waveshaper view, filter
 * display and wavetable lists to the kernel's live data. Parameter callbacks only store values and
 * raise dirty flags. timerCallback clears each flag with exchange and applies the matching change
 * to the views. The wavetable dropdowns use two index tables, menuToCatalogue and catalogueToMenu,
 * which convert between menu positions and catalogue indices in both directions. The constructor
 * reads the current parameter values before it adds listeners, and the destructor stops the timer
 * and listeners before any field goes.
 */
#include "ui/product/KestrunEditor.h"

#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"
#include "ui/displays/ADSRContainer.h"
#include "ui/displays/ContainerBuilder.h"
#include "ui/displays/CurveSequencerContainer.h"
#include "ui/displays/DoubleFilterContainer.h"
#include "ui/displays/MultibandCompressorContainer.h"
#include "ui/displays/SimpleCurveContainer.h"
#include "ui/displays/WaveshaperViewContainer.h"
#include "ui/displays/WavetableViewContainer.h"
#include "ui/framework/MeterContainers.h"
#include "ui/framework/OnOffContainer.h"
#include "ui/framework/RadioContainer.h"
#include "ui/product/KestrunDesign.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace kestrun
{
namespace
{
/** Nearest integer, halves away from zero; NaN and values beyond int give 0 or the nearest end. */
int roundedInt (float value)
{
    // Checked first because NaN would pass through the clamp unchanged, and converting NaN to int
    // is undefined.
    if (std::isnan (value))
        return 0;
    // Rounded and clamped in double so that both int bounds are exact: 2.5f gives 3, -2.5f gives
    // -3, and 3e10f gives 2147483647.
    return static_cast<int> (std::clamp (std::round (static_cast<double> (value)), -2147483648.0, 2147483647.0));
}

// Controls the editor addresses directly.
constexpr int peakMeter = 1;
constexpr int unisonTargets = 8, fmTargets = 12;
constexpr int arpeggiatorSyncMode = 17;
constexpr int osc1Selector = 24, osc1View = 25, osc2Selector = 31, osc2View = 32;
constexpr int routingButtons = 49;
constexpr int waveshaperDrive = 50, waveshaperBlend = 51, waveshaperAlgorithm = 52, waveshaperView = 53, waveshaperStrength = 54;
constexpr int waveshaperStages = 55, crusherDepth = 56, crusherRate = 57, crusherStages = 58, highPassStages = 59, lowPassStages = 60;
constexpr int highPassKeyboard = 61, highPassEnvelope = 62, filterDisplay = 63, lowPassKeyboard = 67, lowPassEnvelope = 68;
constexpr int compressorDisplay = 77;
constexpr int sequencerGridSnap = 187, sequencerReset = 188, sequencerDisplay = 192, sequencerFeedback = 227;
constexpr int keyboardCurve = 258;

/** Per routing mode: the stage selectors' texts per button, how many buttons show, and how many stand in a row. */
struct RoutingLayout
{
    // texts[i] holds the state texts for stage button i. Mode 0 gives its single button the texts
    // ON and OFF.
    std::vector<std::vector<std::string>> texts;
    int visibleButtons;
    int buttonsPerRow;
};

// The mode is clamped, so 5 picks the four-button layout with two buttons per row, and -1 picks
// the single-button layout.
const RoutingLayout& routingLayout (int mode)
{
    // A function-local static: it is built once, and the returned reference stays valid for the
    // life of the program.
    static const RoutingLayout layouts[] = {
        { { { "ON", "OFF" } }, 1, 1 },
        { { { "Osc1+Osc2" }, { "Osc3+Noise" } }, 2, 1 },
        { { { "Osc1" }, { "Osc2" }, { "Osc3" }, { "Noise" } }, 4, 2 },
    };
    return layouts[std::clamp (mode, 0, 2)];
}
} // namespace

//==============================================================================
KestrunEditor::KestrunEditor (KestrunProcessor& processorToEdit)
    : InstrumentEditor (processorToEdit, std::make_unique<KestrunDesign>(), std::make_unique<ContainerBuilder>()),
      processor (processorToEdit),
      kernel (static_cast<KestrunDSPKernel&> (processorToEdit.getKernel())),
      sequencerContainer (find<CurveSequencerContainer> (sequencerDisplay)),
      waveshaperContainer (find<WaveshaperViewContainer> (waveshaperView))
{
    applyControlSettings();
    linkSequencer();

    // Only the shape code is stored here. The next line pushes it into the view.
    setWaveshaperDisplayShape (roundedInt (readParameter ("WaveshaperAlgorithm")));
    applyWaveshaperDisplayShape();
    updateWaveshaperStrengthDisplay();

    // Applied under serial routing first; the group flags stay raised, so the
    // first tick relabels the selectors and applies the real routing mode.
    waveshaperState = roundedInt (readParameter ("WaveshaperState"));
    bitCrusherState = roundedInt (readParameter ("BitCrusherState"));
    highPassFilterState = roundedInt (readParameter ("HighPassFilterState"));
    lowPassFilterState = roundedInt (readParameter ("LowPassFilterState"));
    updateWaveshaperControls();
    updateCrusherControls();
    updateFilterControls();
    // Clamped so that routingLayout and isStageActive only ever see 0, 1 or 2.
    routingMode = std::clamp (roundedInt (readParameter ("PostProcessAlgorithm")), 0, 2);

    buildWavetableMenus();
    linkWavetables();

    if (auto* compressor = find<MultibandCompressorContainer> (compressorDisplay))
        compressor->configureBandViews();

    // Last: from here on callbacks may come from any thread at once, and they reach all of this.
    addParameterListeners();
}

KestrunEditor::~KestrunEditor()
{
    // The callbacks read this class's fields: they stop before any of it goes.
    stopTimer();
    removeParameterListeners();
}

float KestrunEditor::readParameter (const char* identifier)
{
    auto* parameter = processor.getParameterTree().getParameter (identifier);
    // Gives the plain (denormalised) value. An unknown identifier reads as 0, so a missing
    // "SequencerLength" would give a length of 0.
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}

void KestrunEditor::applyControlSettings()
{
    if (auto* peak = find<PeakMeterContainer> (peakMeter))
    {
        peak->view->stereo = true;
        peak->view->fillToBottom = true;
    }

    for (int index : { 115, 129, 152, 166, routingButtons })
        if (auto* radio = find<RadioContainer> (index))
        {
            radio->lookAndFeel.iconMode = true;
            radio->repaint();
        }

    // These four meters show a single channel, bipolar, on a linear rather than decibel scale.
    for (int index : { 118, 132, 155, 169 })
        if (auto* meter = find<PeakMeterContainer> (index))
        {
            meter->view->stereo = false;
            meter->view->decibelMapping = false;
            meter->view->bipolar = true;
            meter->view->fillToBottom = true;
        }

    for (int index : { unisonTargets, fmTargets })
        if (auto* group = find<BitFlagsGroupContainer> (index))
        {
            // One column per target group. resized() re-lays out the group with the new
            // maxColumns.
            group->maxColumns = 1;
            group->resized();
        }

    if (auto* radio = find<RadioContainer> (arpeggiatorSyncMode))
    {
        radio->compactWidth = true;
        radio->resized();
    }

    if (auto* curve = find<SimpleCurveContainer> (keyboardCurve))
        curve->forceBipolar();

    for (int index : { 2, 5, 16, 90, 91, 100, 183, 186, 74 })
        if (auto* toggle = find<OnOffContainer> (index))
        {
            toggle->lookAndFeel.squareArea = true;
            toggle->repaint();
        }

    for (int index : { 44, 69, 137, 174 })
        if (auto* envelope = find<ADSRContainer> (index))
            envelope->setTitleShown (true);

    for (int index : { 1, 17, 24, 31, 118, 115, 109, 111, 110, 132, 129, 123, 125, 124, 155, 152, 146, 148, 147, 169, 166, 160, 162, 161, 265,
                       192, 252, 258, 256, 254, 253, 257, 77 })
        if (auto* control = getControl (index))
            control->setTitleShown (false);

    // Only the wavetable lists keep their previous/next arrows.
    for (int index : { 52, 119, 121, 133, 135, 156, 158, 170, 172, 142, 144, 179, 181, 223, 225, 228, 230, 248, 250, 236, 238, 232, 234, 240,
                       242, 244, 246, 267, 269 })
        if (auto* list = find<DropdownListContainer> (index))
        {
            // The flag and both buttons are hidden, and resized() re-lays out the list without the
            // arrows.
            list->arrowsVisible = false;
            list->previousButton->setVisible (false);
            list->nextButton->setVisible (false);
            list->resized();
        }

    // The snap switch sits right on top of the reset button.
    if (auto* control = getControl (sequencerGridSnap))
        control->setMargins (true, true, true, false);
    if (auto* control = getControl (sequencerReset))
        control->setMargins (true, true, false, true);
}

void KestrunEditor::linkSequencer()
{
    if (sequencerContainer != nullptr)
    {
        std::vector<GridLine> lines;
        // Adds 25 lines at k/24 for k from 0 to 24, covering both edges: 0, 1/24, and so on up to
        // 1.
        for (int k = 0; k <= 24; ++k)
            lines.emplace_back (static_cast<float> (k) / 24.0f, juce::String(), 0.4f);
        auto& grid = sequencerContainer->getGrid();
        grid.setGridLines (std::move (lines));
        // The reset level and the baseline both sit at the middle of the range.
        grid.setResetLevel (0.5f);
        sequencerContainer->setBaseline (0.5f);
    }

    // Routes the reset button's clicks to simpleButtonClicked, which clears the steps.
    if (auto* reset = find<SimpleButtonContainer> (sequencerReset))
        reset->buttonDelegate = this;

    // The dirty flags stay raised: the first tick pushes these into the display.
    sequencerLength = roundedInt (readParameter ("SequencerLength"));
    // The index is clamped to 0..12, so a stray value such as 20 picks entry 12 of
    // stepsPerBeatValues.
    stepsPerBeat = stepsPerBeatValues[std::clamp (roundedInt (readParameter ("SequencerStepsPerBeat")), 0, 12)];
    // The parameter is stored in hundredths: 35 becomes 0.35.
    randomness = readParameter ("SequencerRandomness") / 100.0f;

    if (sequencerContainer != nullptr)
    {
        // Snap is set directly rather than through a dirty flag, as in productParameterChanged.
        sequencerContainer->getGrid().setSnap (roundedInt (readParameter ("SequencerGridSnap")) != 0);
        // The playhead reads the kernel's live values for the sequencer feedback index.
        sequencerContainer->setPlayheadSource (kernel.getLiveValues (sequencerFeedback));
    }
}

void KestrunEditor::buildWavetableMenus()
{
    // Categories in byte order, tables in catalogue order within each.
    std::map<std::string, std::vector<std::pair<std::string, int>>> grouped;
    const auto& catalogue = kernel.wavetableCatalogue;
    for (size_t i = 0; i < catalogue.size(); ++i)
        grouped[catalogue[i]->category].emplace_back (catalogue[i]->name, static_cast<int> (i));

    std::map<std::string, std::vector<std::string>> menu;
    menuToCatalogue.clear();
    // Every entry starts at -1, and the loop then gives each grouped catalogue entry its position.
    catalogueToMenu.assign (catalogue.size(), -1);
    // Worked example with catalogue [A in Bass, B in Air, C in Bass]. Categories come out Air then
    // Bass, so menuToCatalogue becomes [1, 0, 2] and catalogueToMenu becomes [1, 0, 2]. Menu
    // positions count through the categories in the map's order.
    for (const auto& [category, tables] : grouped)
    {
        auto& names = menu[category];
        for (const auto& [name, catalogueIndex] : tables)
        {
            names.push_back (name);
            catalogueToMenu[static_cast<size_t> (catalogueIndex)] = static_cast<int> (menuToCatalogue.size());
            menuToCatalogue.push_back (catalogueIndex);
        }
    }

    // The Osc1 list follows wavetable slot 0 and the Osc2 list follows slot 1.
    for (auto [index, slot] : { std::pair { osc1Selector, 0 }, std::pair { osc2Selector, 1 } })
    {
        auto* list = find<DropdownListContainer> (index);
        if (list == nullptr)
            continue;
        list->listDelegate = this;
        list->setGroupedItems (menu);
        // The slot's table index is loaded atomically. A position of -1 leaves the list's
        // selection as it was.
        const int position = menuPositionOf (kernel.getWavetableSlot (slot).tableIndex.load());
        if (position >= 0)
        {
            list->selectedIndex = position;
            list->pending = true;
        }
    }
}

int KestrunEditor::menuPositionOf (int catalogueIndex) const noexcept
{
    // Out-of-range indices, such as -1 or the catalogue size, map to -1 instead of being used to
    // index the table.
    if (catalogueIndex < 0 || catalogueIndex >= static_cast<int> (catalogueToMenu.size()))
        return -1;
    return catalogueToMenu[static_cast<size_t> (catalogueIndex)];
}

void KestrunEditor::linkWavetables()
{
    for (auto [index, slotIndex] : { std::pair { osc1View, 0 }, std::pair { osc2View, 1 } })
    {
        auto* view = find<WavetableViewContainer> (index);
        if (view == nullptr)
            continue;
        auto& slot = kernel.getWavetableSlot (slotIndex);
        // Raised so the view takes up the current preview. The view is handed pointers into the
        // kernel's slot, not values.
        slot.previewChanged = true;
        view->bindWavetableSlot (slot.preview.get(), &slot.frameCount, &slot.previewChanged, &slot.show3D);
    }
}

//==============================================================================
void KestrunEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // The base class handles the generic controls first, then the product-specific fields are
    // updated.
    InstrumentEditor::parameterChanged (parameterID, newValue);
    productParameterChanged (parameterID, newValue);
}

void KestrunEditor::catchUpWithParameters()
{
    InstrumentEditor::catchUpWithParameters();
    // Replays the current value of each of these ten parameters through the same handler, so every
    // related flag rises even if the value did not change.
    for (const char* identifier : { "SequencerLength", "SequencerStepsPerBeat", "SequencerRandomness", "SequencerGridSnap", "WaveshaperAlgorithm",
                                    "WaveshaperState", "BitCrusherState", "HighPassFilterState", "LowPassFilterState", "PostProcessAlgorithm" })
        productParameterChanged (identifier, readParameter (identifier));
}

void KestrunEditor::productParameterChanged (const juce::String& parameterID, float newValue)
{
    // Rounded once for the integer-valued parameters. Randomness uses the raw float instead.
    const int n = roundedInt (newValue);
    if (parameterID == "SequencerLength")
    {
        sequencerLength = n;
        lengthDirty = true;
    }
    else if (parameterID == "SequencerStepsPerBeat")
    {
        stepsPerBeat = stepsPerBeatValues[std::clamp (n, 0, 12)];
        stepsPerBeatDirty = true;
    }
    else if (parameterID == "SequencerRandomness")
    {
        randomness = newValue / 100.0f;
        randomnessDirty = true;
    }
    else if (parameterID == "SequencerGridSnap")
    {
        // Snapping takes effect at once, whoever changed it: the grid keeps it in an atomic.
        if (sequencerContainer != nullptr)
            sequencerContainer->getGrid().setSnap (newValue != 0.0f);
    }
    else if (parameterID == "WaveshaperAlgorithm")
    {
        shapeDirty = true;
        // The shape is recorded now, but the view only changes on the tick that sees shapeDirty.
        setWaveshaperDisplayShape (n);
    }
    else if (parameterID == "WaveshaperState")
    {
        waveshaperState = n;
        waveshaperGroupDirty = true;
    }
    else if (parameterID == "BitCrusherState")
    {
        bitCrusherState = n;
        crusherGroupDirty = true;
    }
    else if (parameterID == "HighPassFilterState")
    {
        highPassFilterState = n;
        filterGroupDirty = true;
    }
    else if (parameterID == "LowPassFilterState")
    {
        lowPassFilterState = n;
        filterGroupDirty = true;
    }
    else if (parameterID == "PostProcessAlgorithm")
    {
        routingMode = std::clamp (n, 0, 2);
        routingDirty = true;
    }
}

void KestrunEditor::timerCallback()
{
    InstrumentEditor::timerCallback();

    updateWaveshaperStrengthDisplay();
    // exchange reads and clears the flag in one step. A change raised after this point stays
    // flagged and is applied on the next tick.
    if (shapeDirty.exchange (false))
        applyWaveshaperDisplayShape();

    if (sequencerContainer != nullptr)
    {
        if (lengthDirty.exchange (false))
            sequencerContainer->setLength (sequencerLength);
        if (stepsPerBeatDirty.exchange (false))
            sequencerContainer->setStepsPerBeat (stepsPerBeat);
        if (randomnessDirty.exchange (false))
            sequencerContainer->setRandomness (randomness);
    }

    // Follow tables loaded by presets, undo, randomisation or a restored state,
    // without reporting the choice back as a new wavetable change.
    for (auto [index, slotIndex] : { std::pair { osc1Selector, 0 }, std::pair { osc2Selector, 1 } })
    {
        auto& slot = kernel.getWavetableSlot (slotIndex);
        // The kernel raises tableChanged whenever a slot's table is replaced, and this clears it.
        if (! slot.tableChanged.exchange (false))
            continue;
        auto* list = find<DropdownListContainer> (index);
        const int position = menuPositionOf (slot.tableIndex.load());
        if (list != nullptr && position >= 0)
        {
            // Shown at once rather than on the next tick's refresh.
            list->selectedIndex = position;
            list->pending = true;
            list->refresh();
        }
    }

    // updateRoutingOptions reruns all three group updates itself. On a tick with a routing change,
    // the dimming therefore ends up computed under the new mode.
    if (waveshaperGroupDirty.exchange (false))
        updateWaveshaperControls();
    if (crusherGroupDirty.exchange (false))
        updateCrusherControls();
    if (filterGroupDirty.exchange (false))
        updateFilterControls();
    if (routingDirty.exchange (false))
        updateRoutingOptions();
}

void KestrunEditor::simpleButtonClicked (SimpleButtonContainer*)
{
    if (sequencerContainer != nullptr)
        sequencerContainer->resetSteps();
}

void KestrunEditor::dropdownItemSelected (DropdownListContainer* sender, int index, const std::string&)
{
    // The index is a flat menu position and must fall within menuToCatalogue.
    if (index < 0 || index >= static_cast<int> (menuToCatalogue.size()))
        return;
    // Any sender other than the Osc1 list is taken as oscillator 1, the second one.
    const int oscillator = sender == getControl (osc1Selector) ? 0 : 1;
    // A wavetable choice is an undo step of its own, apart from any knob turned before it.
    processor.getUndoManager().beginNewTransaction();
    processor.setOscillatorWavetable (oscillator, menuToCatalogue[static_cast<size_t> (index)]);
}

//==============================================================================
int KestrunEditor::shapeForAlgorithm (int algorithm) noexcept
{
    // Hard clip, soft clip, tanh, exponential, sigmoid, sine fold.
    static constexpr int shapes[] = { 0, 1, 2, 3, 9, 4 };
    // Algorithm 4 (sigmoid) maps to shape 9, algorithm 5 (sine fold) maps to 4, and anything
    // outside 0..5, such as 6 or -1, gives -1.
    return algorithm >= 0 && algorithm < 6 ? shapes[algorithm] : -1;
}

bool KestrunEditor::isStageActive (int stageState, int routing) noexcept
{
    // For state 2: routing 0 tests bit 0 and finds the stage inactive, routing 1 sees 2 & 3 as
    // nonzero and finds it active, and routing 2 finds 2 > 0 and active. A state of -1 is active
    // under routings 0 and 1 but not under 2.
    switch (routing)
    {
        case 0:
            return (stageState & 1) != 0;
        case 1:
            return (stageState & 3) != 0;
        default:
            return stageState > 0;
    }
}

void KestrunEditor::setDimmed (std::initializer_list<int> indices, bool shouldBeDimmed)
{
    for (int index : indices)
        if (auto* control = getControl (index); control != nullptr && control->dimmed != shouldBeDimmed)
            control->setDimmed (shouldBeDimmed);
}

void KestrunEditor::updateWaveshaperControls()
{
    // The display shape is applied after the dimming, because its strength check reads the
    // algorithm list's new dimmed flag.
    setDimmed ({ waveshaperDrive, waveshaperBlend, waveshaperAlgorithm, waveshaperView }, ! isStageActive (waveshaperState));
    applyWaveshaperDisplayShape();
}

void KestrunEditor::updateCrusherControls()
{
    setDimmed ({ crusherDepth, crusherRate }, ! isStageActive (bitCrusherState));
}

void KestrunEditor::updateFilterControls()
{
    auto* filters = find<DoubleFilterContainer> (filterDisplay);

    const bool lowPassActive = isStageActive (lowPassFilterState);
    const bool highPassActive = isStageActive (highPassFilterState);
    if (filters != nullptr)
    {
        // In the double-filter view, A shows the low-pass stage and B shows the high-pass stage.
        // The view is flagged for repaint rather than repainted here.
        filters->view->enabledA = lowPassActive;
        filters->view->enabledB = highPassActive;
        filters->view->repaintPending = true;
    }
    setDimmed ({ lowPassKeyboard, lowPassEnvelope }, ! lowPassActive);
    setDimmed ({ highPassKeyboard, highPassEnvelope }, ! highPassActive);
}

void KestrunEditor::updateRoutingOptions()
{
    const auto& layout = routingLayout (routingMode);
    for (int index : { waveshaperStages, crusherStages, lowPassStages, highPassStages })
    {
        auto* group = find<BitFlagsGroupContainer> (index);
        if (group == nullptr)
            continue;
        // Buttons beyond the routing's count are hidden and keep their texts.
        for (size_t i = 0; i < group->items.size() && i < layout.texts.size(); ++i)
            if (auto* button = dynamic_cast<OnOffContainer*> (group->items[i].get()))
                button->setStateTexts (layout.texts[i]);
        group->visibleCount = layout.visibleButtons;
        group->maxColumns = layout.buttonsPerRow;
        group->resized();
    }

    // Rerun so that the dimming matches how isStageActive reads the states under the new routing.
    updateWaveshaperControls();
    updateCrusherControls();
    updateFilterControls();
}

void KestrunEditor::setWaveshaperDisplayShape (int algorithm)
{
    const int shape = shapeForAlgorithm (algorithm);
    // An unknown algorithm keeps the previous shape code.
    if (shape >= 0)
        shapeCode = shape;
}

void KestrunEditor::applyWaveshaperDisplayShape()
{
    // Read once, so the view and the strength check both use the same value.
    const int shape = shapeCode;
    if (waveshaperContainer != nullptr && waveshaperContainer->window->algorithm != shape)
    {
        waveshaperContainer->window->algorithm = shape;
        waveshaperContainer->window->repaint();
    }

    // Only tanh, exponential and sigmoid have a strength to set.
    const auto* algorithmList = getControl (waveshaperAlgorithm);
    // A missing algorithm list counts as not off. The dimmed flag is whatever
    // updateWaveshaperControls last set.
    const bool stageOff = algorithmList != nullptr && algorithmList->dimmed;
    // Codes 2, 3 and 9 are tanh, exponential and sigmoid, following shapeForAlgorithm.
    const bool shapeHasStrength = shape == 2 || shape == 3 || shape == 9;
    setDimmed ({ waveshaperStrength }, stageOff || ! shapeHasStrength);
}

void KestrunEditor::updateWaveshaperStrengthDisplay()
{
    const auto* strength = kernel.getLiveValues (waveshaperStrength);
    // Nothing is done if the kernel has no live value for this index or the view is absent.
    if (strength == nullptr || waveshaperContainer == nullptr)
        return;

    auto& window = *waveshaperContainer->window;
    bool changed = false;
    // Level and both wobble fields are forced to 0 on every call. A repaint happens only when a
    // field or the drive actually changed.
    for (float* field : { &window.level, &window.wobbleAmount, &window.wobbleRate })
        if (*field != 0.0f)
        {
            *field = 0.0f;
            changed = true;
        }

    // A relaxed load is enough because only this single value is read, with no ordering against
    // other data.
    const float drive = strength->load (std::memory_order_relaxed);
    if (window.drive != drive)
    {
        window.drive = drive;
        changed = true;
    }
    if (changed)
        window.repaint();
}

} // namespace kestrun
