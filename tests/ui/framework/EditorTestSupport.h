#pragma once

#include "ControlTestProcessor.h"

#include "core/InstrumentProcessor.h"
#include "core/MidiKernel.h"
#include "core/ModulationDestinations.h"
#include "ui/displays/ContainerBuilder.h"
#include "ui/framework/PerformanceView.h"
#include "ui/framework/InstrumentEditor.h"
#include "ui/framework/Page.h"
#include "ui/framework/PluginDesign.h"
#include "ui/framework/Section.h"

#include <array>
#include <memory>
#include <vector>

namespace kestrun::test
{
/** Slots of the editor tests' parameter table. */
namespace EditorSlot
{
    inline constexpr int Volume = 0;      // -60..6 dB, one display float
    inline constexpr int Peak = 1;        // display only, two floats
    inline constexpr int Poly = 2;        // on/off
    inline constexpr int SyncMode = 3;    // 0..2
    inline constexpr int FreeRate = 4;    // 0..100
    inline constexpr int SyncRate = 5;    // 0..10
    inline constexpr int Destination = 6; // destination choice over the table below
    inline constexpr int Amount = 7;      // 0..100 %
    inline constexpr int Meter = 8;       // display only, one float
    inline constexpr int Unshown = 9;     // no descriptor
    inline constexpr int LowCut = 10;     // 20..20000 Hz
    inline constexpr int HighCut = 11;    // 20..20000 Hz, extra of LowCut
    inline constexpr int Count = 12;
} // namespace EditorSlot

/** "None", two parameters of the table and one name that is no parameter. */
inline const ModulationDestinationTable& editorTestDestinations()
{
    static const ModulationDestinationTable table = []
    {
        ModulationDestinationTable t;
        t.add ("None", 1.0f, 0.0f, 1.0f);
        t.add ("OutputVolume", 1.0f, 0.0f, 1.0f);
        t.add ("Pitch", 1.0f, 0.0f, 1.0f);
        t.add ("FreeRate", 1.0f, 0.0f, 1.0f);
        return t;
    }();
    return table;
}

class EditorTestParameterList final : public ParameterList
{
public:
    EditorTestParameterList() : ParameterList (EditorSlot::Count)
    {
        using namespace EditorSlot;
        addSpecParameter (Volume, "OutputVolume", makeRangeSpec (-60.0f, 6.0f, Decibels, {}), 0.0f, 1);
        addUiParameter (Peak, "Peak", 2);
        addSpecParameter (Poly, "PolyMode", makeRangeSpec (0.0f, 1.0f, Switch, { ParameterFlags::Unsmoothed }), 0.0f, 0);
        addIntegerParameter (SyncMode, "SyncMode", 0.0f, 2.0f, 0.0f, { ParameterFlags::Unsmoothed });
        addSpecParameter (FreeRate, "FreeRate", makeRangeSpec (0.0f, 100.0f, Decimal, { ParameterFlags::Unsmoothed }), 0.5f, 0);
        addIntegerParameter (SyncRate, "SyncRate", 0.0f, 10.0f, 3.0f, { ParameterFlags::Unsmoothed });
        addSpecParameter (Destination, "Destination", makeDestinationChoiceSpec (editorTestDestinations()), 0.0f, 0);
        addSpecParameter (Amount, "Amount", makeRangeSpec (0.0f, 100.0f, Percent, {}), 25.0f, 0);
        addUiParameter (Meter, "Meter", 1);
        addSpecParameter (Unshown, "Unshown", makeRangeSpec (0.0f, 1.0f, Decimal, {}), 0.0f, 0);
        addSpecParameter (LowCut, "LowCut", makeRangeSpec (20.0f, 20000.0f, Frequency, { ParameterFlags::Unsmoothed }), 200.0f, 0);
        addSpecParameter (HighCut, "HighCut", makeRangeSpec (20.0f, 20000.0f, Frequency, { ParameterFlags::Unsmoothed }), 5000.0f, 0);
    }

    std::vector<int> getSpecialParameterIndices() const override { return {}; }
};

/** A MIDI engine that also records every message it decodes. */
class EditorTestKernel final : public MidiKernel
{
public:
    EditorTestKernel() { setParameterList (std::make_unique<EditorTestParameterList>()); }

    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}

    void handleMidiEvent (const std::uint8_t* bytes, int size, std::int64_t eventTime, std::int64_t timeStamp) override
    {
        decoded.emplace_back (bytes, bytes + size);
        MidiKernel::handleMidiEvent (bytes, size, eventTime, timeStamp);
    }

    std::vector<std::vector<std::uint8_t>> decoded;
};

/** An instrument with the table above. */
class EditorTestProcessor final : public InstrumentProcessor
{
public:
    EditorTestProcessor()
        : InstrumentProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), std::make_unique<EditorTestKernel>(),
                               std::make_unique<PresetManager>())
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    EditorTestKernel& testKernel() { return static_cast<EditorTestKernel&> (getKernel()); }
    juce::RangedAudioParameter& host (int index) { return *getHostParameter (index); }

    void setFromHost (int index, float userValue)
    {
        auto& p = host (index);
        p.setValueNotifyingHost (p.convertTo0to1 (userValue));
    }

    int undoSteps()
    {
        getParameterTree().copyState();
        return getUndoManager().getUndoDescriptions().size();
    }
};

/**
    Two pages of sections over the table above:
      GENERAL: OUTPUT (weight 1: peak over volume), VOICES (weight 2: poly,
               sync mode and the free rate with the sync rate as its
               alternate; destination and amount)
      FILTER:  FILTER (low cut with high cut as its extra, meter)
    Rules: poly on dims the destination and amount; the sync rate is active
    in sync modes 1 and 2; the meter is active while the free rate is 1.
    Switch: the sync mode shows the free rate (0) or the sync rate (1, 2).
*/
class EditorTestDesign final : public PluginDesign
{
public:
    static constexpr juce::uint32 outputColour = 0xff54bd61;
    static constexpr juce::uint32 voicesColour = 0xffffa600;
    static constexpr juce::uint32 filterColour = 0xff00b8f8;

    explicit EditorTestDesign (bool singlePage = false) : PluginDesign (1400, 590, 0.5f, 1.2f), onePage (singlePage)
    {
        using namespace EditorSlot;
        output = std::make_unique<Section> (std::vector<LayoutColumn> { LayoutColumn ({ LayoutCell (Peak, {}, 2.0f), LayoutCell (Volume, {}, 1.0f) }, 1.0f) },
                                            "Output", juce::Colour (outputColour));
        voices = std::make_unique<Section> (
            std::vector<LayoutColumn> { LayoutColumn ({ LayoutCell (Poly, {}, 1.0f), LayoutCell (SyncMode, {}, 1.0f), LayoutCell (FreeRate, { SyncRate }, 1.0f) }, 1.0f),
                                        LayoutColumn ({ LayoutCell (Destination, {}, 1.0f), LayoutCell (Amount, {}, 1.0f, 1.0f) }, 1.0f) },
            "Voices", juce::Colour (voicesColour));
        general = std::make_unique<Page> (std::vector<PageItem> { PageItem (output.get(), 1.0f, 0, 1.0f, 0), PageItem (voices.get(), 2.0f, 0, 1.0f, 0) },
                                          "GENERAL");
        filter = std::make_unique<Section> (
            std::vector<LayoutColumn> { LayoutColumn ({ LayoutCell (LowCut, {}, 2.0f), LayoutCell (Meter, {}, 1.0f) }, 1.0f) }, "Filter",
            juce::Colour (filterColour));
        filterPage = std::make_unique<Page> (std::vector<PageItem> { PageItem (filter.get(), 1.0f, 0, 1.0f, 0) }, "FILTER");

        polyRule = new ActivationRule ({ RuleCondition (Poly, { 0 }) }, { Destination, Amount });
        syncRule = new ActivationRule ({ RuleCondition (SyncMode, { 1, 2 }) }, { SyncRate });
        meterRule = new ActivationRule ({ RuleCondition (FreeRate, { 1 }) }, { Meter });
        rateSwitch = new VisibilitySwitch (SyncMode, { { FreeRate }, { SyncRate }, { SyncRate } });
    }

    std::vector<ActivationRule*> getActivationRules() override { return { polyRule, syncRule, meterRule }; }
    std::vector<VisibilitySwitch*> getVisibilitySwitches() override { return { rateSwitch }; }

    std::vector<Page*> createPages() override
    {
        if (onePage)
            return { general.get() };
        return { general.get(), filterPage.get() };
    }

    std::map<int, ElementDescriptor> createElementDescriptors() override
    {
        using namespace EditorSlot;
        std::map<int, ElementDescriptor> d {
            { Peak, ElementDescriptor ("Peak", 14) },
            { Volume, ElementDescriptor ("Volume", 2) },
            { Poly, ElementDescriptor ("Poly", 4) },
            { SyncMode, ElementDescriptor ("Mode", 13, {}, { "FREE", "SYNC", "DOT" }) },
            { FreeRate, ElementDescriptor ("Rate", 2) },
            { SyncRate, ElementDescriptor ("Rate", 2) },
            { Destination, ElementDescriptor ("Destination", 16, {}, {}, { false, true }) },
            { Amount, ElementDescriptor ("Amount", 2, {}, {}, { true, false }) },
        };
        if (! onePage)
        {
            d.emplace (LowCut, ElementDescriptor ("Band", 1, { HighCut }));
            d.emplace (Meter, ElementDescriptor ("Meter", 15));
        }
        return d;
    }

    std::vector<juce::String> getPresetCategories() override { return { "Bass", "Lead" }; }

    std::unique_ptr<Section> output, voices, filter;
    std::unique_ptr<Page> general, filterPage;
    ActivationRule* polyRule = nullptr;
    ActivationRule* syncRule = nullptr;
    ActivationRule* meterRule = nullptr;
    VisibilitySwitch* rateSwitch = nullptr;
    bool onePage;
};

/**
    An editor test: the processor and an instrument editor on the test design, deleted the way a
    host does.
*/
class EditorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        closeEditor();
    }

    /** Without listen, the editor is left as a product editor's constructor finds it before its last line. */
    InstrumentEditor& openEditor (bool singlePage = false, bool listen = true)
    {
        closeEditor();
        auto newDesign = std::make_unique<EditorTestDesign> (singlePage);
        design = newDesign.get();
        editor = std::make_unique<InstrumentEditor> (processor, std::move (newDesign), std::make_unique<ContainerBuilder>());
        // As the constructor of a product's editor ends.
        if (listen)
            editor->addParameterListeners();
        return *editor;
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
        design = nullptr;
    }

    UIContainer& control (int index) { return *editor->getControl (index); }

    EditorTestProcessor processor;
    std::unique_ptr<InstrumentEditor> editor;
    EditorTestDesign* design = nullptr;
};
} // namespace kestrun::test
