#include "presets/PresetTestSupport.h"
#include "support/CatalogueIndex.h"
#include "ui/framework/ControlTestProcessor.h"
#include "ui/framework/StandInWindow.h"

#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"
#include "presets/DataFolders.h"
#include "presets/KestrunPresetManager.h"
#include "ui/displays/ADSRContainer.h"
#include "ui/displays/CurveSequencerContainer.h"
#include "ui/displays/DoubleFilterContainer.h"
#include "ui/displays/WaveshaperViewContainer.h"
#include "ui/displays/WavetableViewContainer.h"
#include "ui/framework/ControlEditorOverlay.h"
#include "ui/framework/DropdownListContainer.h"
#include "ui/framework/MeterContainers.h"
#include "ui/framework/SliderContainer.h"
#include "ui/framework/OnOffContainer.h"
#include "ui/framework/PerformanceView.h"
#include "ui/framework/Page.h"
#include "ui/framework/RadioContainer.h"
#include "ui/framework/Section.h"
#include "ui/product/KestrunDesign.h"
#include "ui/product/KestrunEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
using namespace testing;

/** The instrument over a private data tree with tables in two factory categories and one user table. */
class ProductEditor : public ::testing::Test
{
protected:
    ProductEditor()
    {
        writeWav (folders.factoryWavetables().getChildFile ("Basics/Basic.wav"), 2048, 1, 1);
        writeWav (folders.factoryWavetables().getChildFile ("Basics/Square.wav"), 2 * 2048, 1, 2);
        writeWav (folders.factoryWavetables().getChildFile ("Formant/Vowels.wav"), 4 * 2048, 1, 3);
        writeWav (folders.userWavetables().getChildFile ("Pad.wav"), 2 * 2048, 1, 4);
        processor = std::make_unique<KestrunProcessor>();
        processor->prepareToPlay (48000.0, 256);
    }

    ~ProductEditor() override { closeEditor(); }

    KestrunEditor& openEditor()
    {
        closeEditor();
        editor = std::make_unique<KestrunEditor> (*processor);
        return *editor;
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    KestrunDSPKernel& engine() { return static_cast<KestrunDSPKernel&> (processor->getKernel()); }
    KestrunPresetManager& presets() { return static_cast<KestrunPresetManager&> (processor->getPresetManager()); }

    int indexOf (const std::string& category, const std::string& name)
    { return test::catalogueIndex (engine(), category, name); }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor->getParameterTree().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float get (const juce::String& id)
    {
        return processor->getParameterTree().getRawParameterValue (id)->load();
    }

    void tick() { editor->timerCallback(); }

    /** One block on this thread, with the given host MIDI at its start. */
    void playBlock (std::initializer_list<juce::MidiMessage> messages = {})
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (const auto& message : messages)
            midi.addEvent (message, 0);
        processor->processBlock (buffer, midi);
    }

    std::vector<int> heldNotes()
    {
        const auto held = engine().notes.getHeldNoteNumbers();
        std::vector<int> notes (held.begin(), held.end());
        std::sort (notes.begin(), notes.end());
        return notes;
    }

    KeyboardKey& key (int note) { return editor->performanceView->getKeyboard().getKey (note); }

    void pressKey (int note) { key (note).mouseDown (test::mouseEventAt (key (note), { 2.0f, 2.0f }, test::leftButton, { 2.0f, 2.0f })); }
    void releaseKey (int note) { key (note).mouseUp (test::mouseEventAt (key (note), { 2.0f, 2.0f }, {}, { 2.0f, 2.0f })); }

    /** A drag that began on key `from` reaching the centre of key `to` (or a point outside the keys for -1). */
    void dragFromKeyTo (int from, int to)
    {
        auto& origin = key (from);
        const auto target = to >= 0 ? key (to).getBounds().getCentre().toFloat() : juce::Point<float> (5.0f, -40.0f);
        origin.mouseDrag (test::mouseEventAt (origin, target - origin.getPosition().toFloat(), test::leftButton, { 2.0f, 2.0f }));
    }

    template <typename T>
    T& control (int index)
    {
        auto* found = dynamic_cast<T*> (editor->getControl (index));
        if (found == nullptr)
            throw std::runtime_error ("control " + std::to_string (index) + " is missing or of another kind");
        return *found;
    }

    bool dimmed (int index) { return control<UIContainer> (index).dimmed; }

    ScopedDataFolders folders;
    std::unique_ptr<KestrunProcessor> processor;
    std::unique_ptr<KestrunEditor> editor;
};

/** The texts of a stage selector's visible buttons, on and off text joined by "/". */
std::vector<std::string> buttonTexts (BitFlagsGroupContainer& group)
{
    std::vector<std::string> texts;
    for (auto& item : group.items)
        if (item->isVisible())
        {
            auto& look = dynamic_cast<OnOffContainer&> (*item).lookAndFeel;
            texts.push_back ((look.onText + "/" + look.offText).toStdString());
        }
    return texts;
}
} // namespace

//==============================================================================
TEST_F (ProductEditor, OpensAtDesignSizeWithEveryControlBuiltAndPlaced)
{
    auto& e = openEditor();
    EXPECT_EQ (e.getWidth(), 1400);
    EXPECT_EQ (e.getHeight(), 590);
    EXPECT_TRUE (engine().displayEnabled.load());

    // Every control of the layout got a container and stands in a section.
    for (const auto& row : KestrunDesign::getControlTable())
    {
        auto* container = e.getControl (row.index);
        ASSERT_NE (container, nullptr) << row.identifier << " (type " << row.descriptor.typeCode << ") was not built";
        EXPECT_NE (dynamic_cast<Section*> (container->getParentComponent()), nullptr) << row.identifier;
    }
    EXPECT_EQ (e.getControl (ParameterIndex::SequencerFeedback), nullptr);

    // It opens on the oscillators page.
    ASSERT_EQ (e.design->pages.size(), 8u);
    for (size_t i = 0; i < e.design->pages.size(); ++i)
        EXPECT_EQ (e.design->pages[i]->isVisible(), i == 2) << e.design->pages[i]->name;

    // Per-control settings the design cannot express.
    EXPECT_TRUE (control<PeakMeterContainer> (1).view->stereo);
    EXPECT_TRUE (control<PeakMeterContainer> (118).view->bipolar);
    EXPECT_FALSE (control<PeakMeterContainer> (118).view->decibelMapping);
    EXPECT_TRUE (control<RadioContainer> (49).lookAndFeel.iconMode);
    EXPECT_TRUE (control<OnOffContainer> (2).lookAndFeel.squareArea);
    EXPECT_EQ (control<BitFlagsGroupContainer> (8).maxColumns, 1);
    EXPECT_TRUE (control<ADSRContainer> (44).titleVisible);
    EXPECT_FALSE (control<UIContainer> (24).titleVisible);
    EXPECT_TRUE (control<DropdownListContainer> (24).arrowsVisible) << "the wavetable lists keep their arrows";
    EXPECT_FALSE (control<DropdownListContainer> (228).arrowsVisible);
    EXPECT_FALSE (control<DropdownListContainer> (228).previousButton->isVisible());
    EXPECT_FALSE (control<UIContainer> (187).bottomMargin);
    EXPECT_FALSE (control<UIContainer> (188).topMargin);
    EXPECT_EQ (control<CurveSequencerContainer> (192).getGrid().getGridLines().size(), 25u);
    EXPECT_EQ (control<CurveSequencerContainer> (192).getGrid().getResetLevel(), 0.5f);
}

TEST_F (ProductEditor, RulesAndSwitchesFollowTheirParameters)
{
    struct Case
    {
        const char* parameter;
        float value;
        int controlIndex;
        bool dimmedAfter;
        bool visibleAfter;
    };
    const Case cases[] = {
        { "PolyMode", 1.0f, 5, true, true },         { "PolyMode", 0.0f, 5, false, true },
        { "UnisonVoiceCount", 1.0f, 10, true, true }, { "DelayPingPong", 0.0f, 95, true, true },
        { "Lfo1SyncMode", 0.0f, 110, true, true },    { "Lfo1SyncMode", 1.0f, 110, false, true },
        { "Lfo1SyncMode", 0.0f, 112, false, false },  { "Lfo1SyncMode", 2.0f, 112, false, true },
        { "Lfo1SyncMode", 2.0f, 114, false, false },  { "DelaySyncMode", 1.0f, 97, true, true },
    };

    set ("UnisonState", 1.0f);
    set ("DelayState", 1.0f);
    set ("DelayState", 0.0f); // dims both delay times, whichever is shown
    openEditor();
    for (const auto& c : cases)
    {
        set (c.parameter, c.value);
        tick();
        const auto& container = control<UIContainer> (c.controlIndex);
        EXPECT_EQ (container.dimmed, c.dimmedAfter) << c.parameter << " = " << c.value << ", control " << c.controlIndex;
        EXPECT_EQ (container.isVisible(), c.visibleAfter) << c.parameter << " = " << c.value << ", control " << c.controlIndex;
    }
}

//==============================================================================
TEST_F (ProductEditor, WavetableMenusGroupTablesByCategoryAndChooseThroughUndo)
{
    const int basic = indexOf ("Basics", "Basic");
    const int vowels = indexOf ("Formant", "Vowels");
    const int pad = indexOf ("User", "Pad");
    presets().loadWavetable (1, pad);

    auto& e = openEditor();
    auto& menu1 = control<DropdownListContainer> (24);
    auto& menu2 = control<DropdownListContainer> (31);
    tick();

    // Item n of the menu is catalogue entry n: categories in order, the user's tables last.
    ASSERT_EQ (menu1.items.size(), static_cast<int> (engine().wavetableCatalogue.size()));
    for (int i = 0; i < menu1.items.size(); ++i)
        EXPECT_EQ (menu1.items[i].toStdString(), engine().wavetableCatalogue[static_cast<size_t> (i)]->name);
    EXPECT_EQ (menu2.comboBox->getSelectedId(), pad + 1) << "opens on the user table loaded in the engine";
    EXPECT_EQ (menu1.comboBox->getSelectedId(), engine().getWavetableSlot (0).tableIndex.load() + 1);

    // A choice in the second menu loads into oscillator 2 only, as one undo step.
    const int before1 = engine().getWavetableSlot (0).tableIndex.load();
    menu2.comboBox->setSelectedId (vowels + 1, juce::sendNotificationSync);
    EXPECT_EQ (engine().getWavetableSlot (1).tableIndex.load(), vowels);
    EXPECT_EQ (engine().getWavetableSlot (0).tableIndex.load(), before1);
    tick();
    EXPECT_EQ (menu1.comboBox->getSelectedId(), before1 + 1);

    ASSERT_TRUE (processor->getUndoManager().canUndo());
    e.undo();
    EXPECT_EQ (engine().getWavetableSlot (1).tableIndex.load(), pad);
    tick();
    EXPECT_EQ (menu2.comboBox->getSelectedId(), pad + 1) << "the menu follows the undo";
    EXPECT_TRUE (processor->getUndoManager().canRedo()) << "following the engine must not record a new change";

    // A table loaded elsewhere (a preset) moves only its own menu, within one tick.
    presets().loadWavetable (0, basic);
    EXPECT_TRUE (engine().getWavetableSlot (0).tableChanged.load());
    tick();
    EXPECT_FALSE (engine().getWavetableSlot (0).tableChanged.load());
    EXPECT_EQ (menu1.comboBox->getSelectedId(), basic + 1);
    EXPECT_EQ (menu2.comboBox->getSelectedId(), pad + 1);
    EXPECT_TRUE (processor->getUndoManager().canRedo());
}

//==============================================================================
TEST_F (ProductEditor, RoutingModeDecidesStageButtonsAndWhichStagesAreActive)
{
    struct Case
    {
        int routing;
        int stageState;
        bool active;
        std::vector<std::string> texts;
        int buttonsPerRow;
    };
    const std::vector<Case> cases {
        { 0, 2, false, { "ON/OFF" }, 1 },
        { 0, 1, true, { "ON/OFF" }, 1 },
        { 1, 2, true, { "Osc1+Osc2/Osc1+Osc2", "Osc3+Noise/Osc3+Noise" }, 1 },
        { 1, 4, false, { "Osc1+Osc2/Osc1+Osc2", "Osc3+Noise/Osc3+Noise" }, 1 },
        { 2, 8, true, { "Osc1/Osc1", "Osc2/Osc2", "Osc3/Osc3", "Noise/Noise" }, 2 },
        { 2, 0, false, { "Osc1/Osc1", "Osc2/Osc2", "Osc3/Osc3", "Noise/Noise" }, 2 },
        { 0, 3, true, { "ON/OFF" }, 1 },
    };

    set ("WaveshaperAlgorithm", 2.0f); // a shape with a strength
    openEditor();
    for (const auto& c : cases)
    {
        set ("PostProcessAlgorithm", static_cast<float> (c.routing));
        for (const char* stage : { "WaveshaperState", "BitCrusherState", "HighPassFilterState", "LowPassFilterState" })
            set (stage, static_cast<float> (c.stageState));
        tick();

        const auto where = "routing " + std::to_string (c.routing) + ", state " + std::to_string (c.stageState);
        for (int index : { 50, 51, 52, 53, 54, 56, 57, 61, 62, 67, 68 })
            EXPECT_EQ (dimmed (index), ! c.active) << where << ", control " << index;
        auto& filters = control<DoubleFilterContainer> (63);
        EXPECT_EQ (filters.view->enabledA.load(), c.active) << where;
        EXPECT_EQ (filters.view->enabledB.load(), c.active) << where;

        for (int index : { 55, 58, 59, 60 })
        {
            auto& group = control<BitFlagsGroupContainer> (index);
            EXPECT_EQ (buttonTexts (group), c.texts) << where << ", selector " << index;
            EXPECT_EQ (group.maxColumns, c.buttonsPerRow) << where;
        }
    }

    // The filter sides follow their own stage only.
    set ("HighPassFilterState", 0.0f);
    tick();
    EXPECT_TRUE (control<DoubleFilterContainer> (63).view->enabledA.load());
    EXPECT_FALSE (control<DoubleFilterContainer> (63).view->enabledB.load());
    EXPECT_TRUE (dimmed (61));
    EXPECT_FALSE (dimmed (67));
}

TEST_F (ProductEditor, RoutingButtonsShowTheStoredModeAfterTheFirstTick)
{
    set ("PostProcessAlgorithm", 2.0f);
    set ("BitCrusherState", 2.0f);
    openEditor();
    tick();
    EXPECT_EQ (buttonTexts (control<BitFlagsGroupContainer> (58)).size(), 4u);
    EXPECT_FALSE (dimmed (56)) << "bus 2 alone is active in parallel4";
}

TEST_F (ProductEditor, WaveshaperPictureFollowsAlgorithmAndLiveStrength)
{
    struct Case
    {
        int algorithm;
        int shape;
        bool strengthUsable;
    };
    const Case cases[] = { { 0, 0, false }, { 1, 1, false }, { 2, 2, true }, { 3, 3, true }, { 4, 9, true }, { 5, 4, false } };

    set ("PostProcessAlgorithm", 0.0f);
    set ("WaveshaperState", 1.0f);
    openEditor();
    auto& window = *control<WaveshaperViewContainer> (53).window;
    for (const auto& c : cases)
    {
        set ("WaveshaperAlgorithm", static_cast<float> (c.algorithm));
        tick();
        EXPECT_EQ (window.algorithm, c.shape) << c.algorithm;
        EXPECT_EQ (dimmed (54), ! c.strengthUsable) << c.algorithm;
    }

    // With the stage off the strength stays dimmed whatever the algorithm.
    set ("WaveshaperState", 0.0f);
    set ("WaveshaperAlgorithm", 4.0f);
    tick();
    EXPECT_EQ (window.algorithm, 9);
    EXPECT_TRUE (dimmed (54));

    // The engine's modulated strength becomes the picture's drive; level and wobble stay at 0.
    auto* live = engine().getLiveValues (54);
    ASSERT_NE (live, nullptr);
    live[0].store (0.25f);
    window.wobbleAmount = 0.5f;
    tick();
    EXPECT_EQ (window.drive, 0.25f);
    EXPECT_EQ (window.wobbleAmount, 0.0f);
    EXPECT_EQ (window.level, 0.0f);
}

//==============================================================================
TEST_F (ProductEditor, SequencerDisplayFollowsItsSettings)
{
    set ("SequencerLength", 5.0f);
    set ("SequencerStepsPerBeat", 12.0f);
    set ("SequencerRandomness", 40.0f);
    auto& e = openEditor();
    auto& sequencer = control<CurveSequencerContainer> (192);
    EXPECT_EQ (e.stepsPerBeat.load(), 32.0f);
    tick();
    EXPECT_EQ (sequencer.getLength(), 5) << "the stored length shows after the first tick";
    EXPECT_FLOAT_EQ (e.randomness.load(), 0.4f);

    set ("SequencerLength", 12.0f);
    set ("SequencerStepsPerBeat", 0.0f);
    EXPECT_EQ (e.stepsPerBeat.load(), 0.0f);
    EXPECT_EQ (sequencer.getLength(), 5) << "applied by the timer, not the callback";
    tick();
    EXPECT_EQ (sequencer.getLength(), 12);

    // Snapping changes at once, before any tick.
    set ("SequencerGridSnap", 1.0f);
    EXPECT_TRUE (sequencer.getGrid().getSnap());
    set ("SequencerGridSnap", 0.0f);
    EXPECT_FALSE (sequencer.getGrid().getSnap());

    // From another thread too: the grid keeps it in an atomic.
    std::thread ([this] { set ("SequencerGridSnap", 1.0f); }).join();
    EXPECT_TRUE (sequencer.getGrid().getSnap());
}

TEST_F (ProductEditor, WhatChangedWhileItsCallbacksWereStoppedShowsAtTheFirstTickOnceTheyRunAgain)
{
    // The design's rules and the editor's own reactions alike: a change that reached no callback
    // is read again when the callbacks start.
    set ("PolyMode", 0.0f);
    set ("PostProcessAlgorithm", 0.0f);
    for (const char* stage : { "WaveshaperState", "BitCrusherState", "HighPassFilterState", "LowPassFilterState" })
        set (stage, 1.0f);
    auto& e = openEditor();
    tick();

    // How many steps from the first share its colour: the sequencer's beat group as drawn.
    const auto drawnBeatGroup = [this]
    {
        auto& sequencer = control<CurveSequencerContainer> (192);
        int same = 1;
        while (same < CurveSequencerContainer::stepCount && sequencer.getStep (same).getColour() == sequencer.getStep (0).getColour())
            ++same;
        return same;
    };
    struct Case
    {
        const char* parameter;
        float value;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        { "PolyMode", 1.0f, [this] { return dimmed (5); } },
        { "SequencerLength", 7.0f, [this] { return control<CurveSequencerContainer> (192).getLength() == 7; } },
        { "SequencerStepsPerBeat", 5.0f, [&drawnBeatGroup] { return drawnBeatGroup() == 1; } },
        { "SequencerGridSnap", 1.0f, [this] { return control<CurveSequencerContainer> (192).getGrid().getSnap(); } },
        { "WaveshaperAlgorithm", 4.0f, [this] { return control<WaveshaperViewContainer> (53).window->algorithm == 9; } },
        // Parallel4 routing, where a stage state of 0 leaves every stage inactive.
        { "PostProcessAlgorithm", 2.0f, [this] { return buttonTexts (control<BitFlagsGroupContainer> (55)).size() == 4; } },
        { "WaveshaperState", 0.0f, [this] { return dimmed (50); } },
        { "BitCrusherState", 0.0f, [this] { return dimmed (56); } },
        { "LowPassFilterState", 0.0f, [this] { return ! control<DoubleFilterContainer> (63).view->enabledA.load() && dimmed (67); } },
        { "HighPassFilterState", 0.0f, [this] { return ! control<DoubleFilterContainer> (63).view->enabledB.load() && dimmed (61); } },
    };

    e.removeParameterListeners();
    for (const auto& c : cases)
        set (c.parameter, c.value);
    tick();
    for (const auto& c : cases)
        EXPECT_FALSE (c.shown()) << c.parameter << ": shown while the callbacks were stopped";

    e.addParameterListeners();
    tick();
    for (const auto& c : cases)
        EXPECT_TRUE (c.shown()) << c.parameter << " = " << c.value;
}

TEST_F (ProductEditor, ResetButtonSetsEveryStepToTheMiddle)
{
    set ("SequencerLength", 4.0f);
    for (int step = 1; step <= 16; ++step)
        set (juce::String ("SequencerStep") + juce::String (step).paddedLeft ('0', 2) + "Value", 0.9f);
    openEditor();
    tick();

    // What the button's click reports to its container.
    auto& reset = control<SimpleButtonContainer> (188);
    reset.buttonClicked (reset.button.get());
    for (int step = 1; step <= 16; ++step)
        EXPECT_NEAR (get (juce::String ("SequencerStep") + juce::String (step).paddedLeft ('0', 2) + "Value"), 0.5f, 1.0e-4f) << step;
}

//==============================================================================
TEST_F (ProductEditor, OpensAndClosesWhileAudioRuns)
{
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        while (running)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
        }
    });

    for (int round = 0; round < 3; ++round)
    {
        auto& e = openEditor();
        EXPECT_TRUE (engine().displayEnabled.load());
        // Oscillator 1's picture switched to 2D stays 2D in the next editor; oscillator 2's stays 3D.
        auto& view = control<WavetableViewContainer> (25);
        if (round == 0)
        {
            view.viewToggle->setToggleState (false, juce::sendNotificationSync);
        }
        else
        {
            EXPECT_FALSE (view.viewToggle->getToggleState()) << "round " << round;
            EXPECT_FALSE (view.window->threeD) << "round " << round;
            EXPECT_TRUE (control<WavetableViewContainer> (32).viewToggle->getToggleState()) << "round " << round;
        }
        for (int i = 0; i < 5; ++i)
        {
            e.timerCallback();
            juce::Thread::sleep (2);
        }
        closeEditor();
        EXPECT_FALSE (engine().displayEnabled.load());
    }
    running = false;
    audio.join();
    EXPECT_FALSE (engine().getWavetableSlot (0).show3D.load());
    EXPECT_TRUE (engine().getWavetableSlot (1).show3D.load());
}

//==============================================================================
TEST_F (ProductEditor, PaintsEveryPageIntoAnImage)
{
    auto& e = openEditor();
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("product-snapshots");
    folder.createDirectory();

    for (int page = 0; page < 8; ++page)
    {
        // As a click on the page's tab does it.
        e.pageSelector->tabs[static_cast<size_t> (page)]->setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (e.design->pages[static_cast<size_t> (page)]->isVisible());
        tick();
        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, scale);
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), juce::roundToInt (1400 * scale));

            // Something besides the background was drawn.
            int drawn = 0;
            for (int y = 0; y < image.getHeight(); y += 7)
                for (int x = 0; x < image.getWidth(); x += 7)
                    drawn += image.getPixelAt (x, y).getARGB() != 0xff1d1d1d ? 1 : 0;
            EXPECT_GT (drawn, 1000) << "page " << page;

            juce::PNGImageFormat png;
            auto file = folder.getChildFile ("page" + juce::String (page) + "-x" + juce::String (scale, 0) + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            png.writeImageToStream (image, out);
        }
    }
    EXPECT_EQ (processor->editorPage, 7) << "the processor remembers the page shown last";
}
//==============================================================================
// The playing strip on the instrument itself.

TEST_F (ProductEditor, MouseKeysSoundAtTheNextBlockAndStopWhenReleased)
{
    openEditor();
    for (int note : { 0, 36, 61, 96, 127 })
    {
        pressKey (note);
        EXPECT_TRUE (heldNotes().empty()) << "the engine's notes change only on the audio thread";
        playBlock();
        EXPECT_EQ (heldNotes(), std::vector<int> { note });
        EXPECT_TRUE (key (note).pressed.load());

        releaseKey (note);
        playBlock();
        EXPECT_TRUE (heldNotes().empty()) << note;
        EXPECT_FALSE (key (note).pressed.load());
    }
}

TEST_F (ProductEditor, ADragAcrossTheKeysMovesTheNote)
{
    openEditor();
    pressKey (60);
    playBlock();

    // Each step: where the drag goes, and what sounds afterwards.
    const std::pair<int, std::vector<int>> steps[] = {
        { 61, { 61 } }, // onto the black key in front
        { 62, { 62 } },
        { 62, { 62 } }, // moving within a key changes nothing
        { -1, {} },     // off the keyboard: released
        { 64, { 64 } }, // back onto a key: played
    };
    for (const auto& [target, expected] : steps)
    {
        dragFromKeyTo (60, target);
        playBlock();
        EXPECT_EQ (heldNotes(), expected) << "drag to " << target;
    }

    releaseKey (60);
    playBlock();
    EXPECT_TRUE (heldNotes().empty());
    for (int note : { 60, 61, 62, 64 })
        EXPECT_FALSE (key (note).pressed.load()) << note;
}

TEST_F (ProductEditor, ClosingTheEditorReleasesHeldKeysAndTheBentPitchWheel)
{
    openEditor();
    pressKey (48);
    pressKey (55); // a second gesture, as another finger would
    editor->performanceView->getPitchWheel().getSlider().setValue (1.0, juce::sendNotificationSync);
    playBlock();
    EXPECT_EQ (heldNotes(), (std::vector<int> { 48, 55 }));
    EXPECT_GT (engine().pitchBend, 0.9f);

    closeEditor();
    playBlock();
    EXPECT_TRUE (heldNotes().empty()) << "no note outlives the editor";
    EXPECT_FLOAT_EQ (engine().pitchBend, 0.0f);
}

TEST_F (ProductEditor, WheelsReachTheEngineAndHostMidiShowsOnTheStrip)
{
    auto& e = openEditor();
    auto& pitch = e.performanceView->getPitchWheel();
    auto& modulation = e.performanceView->getModWheel();

    struct Move
    {
        WheelView* wheel;
        double position;
        float* engineValue;
        float expected;
    };
    const Move moves[] = {
        { &modulation, 1.0, &engine().modWheel, 1.0f },
        { &modulation, 0.5, &engine().modWheel, 64.0f / 127.0f },
        { &modulation, 0.0, &engine().modWheel, 0.0f },
        { &pitch, 0.0, &engine().pitchBend, -1.0f },
        { &pitch, 0.5, &engine().pitchBend, 0.0f },
    };
    for (const auto& move : moves)
    {
        move.wheel->getSlider().setValue (move.position, juce::sendNotificationSync);
        playBlock();
        EXPECT_NEAR (*move.engineValue, move.expected, 1e-6f) << "wheel " << move.wheel->wheel << " at " << move.position;
    }

    // What the host plays lights the keys and moves the wheels at the next tick, without being played back.
    playBlock ({ juce::MidiMessage::noteOn (1, 72, 0.5f), juce::MidiMessage::controllerEvent (1, 1, 127),
                 juce::MidiMessage::pitchWheel (1, 16383) });
    EXPECT_TRUE (key (72).pressed.load());
    tick();
    EXPECT_FLOAT_EQ (modulation.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (pitch.getValue(), 1.0f);
    playBlock ({ juce::MidiMessage::noteOff (1, 72), juce::MidiMessage::controllerEvent (1, 1, 0) });
    EXPECT_FALSE (key (72).pressed.load());
    tick();
    EXPECT_FLOAT_EQ (modulation.getValue(), 0.0f);
    EXPECT_EQ (heldNotes(), std::vector<int> {});
}

TEST_F (ProductEditor, OpensAndClosesTwoHundredTimesWhilePlayingAndAutomated)
{
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int block = 0; running; ++block)
        {
            midi.clear();
            midi.addEvent (block % 2 == 0 ? juce::MidiMessage::noteOn (1, 40, 0.8f) : juce::MidiMessage::noteOff (1, 40), 5);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 97) % 16384), 7);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 113, block % 128), 9);
            processor->processBlock (buffer, midi);
        }
    });
    // Host automation of parameters the editor reacts to, on a thread of its own.
    std::thread automation ([&]
    {
        const char* const ids[] = { "PostProcessAlgorithm", "WaveshaperAlgorithm", "WaveshaperState", "SequencerLength", "SequencerGridSnap",
                                    "SequencerStepsPerBeat", "LowPassFilterFrequency", "ArpeggiatorState", "Lfo1SyncMode", "OutputVolume" };
        juce::Random random (7);
        while (running)
            for (const char* id : ids)
                if (auto* parameter = processor->getParameterTree().getParameter (id))
                    parameter->setValueNotifyingHost (random.nextFloat());
    });

    // Under ThreadSanitizer a round takes seconds on a loaded machine; an editor that leaves its
    // parameter callbacks behind is reported within the first few.
#ifdef __SANITIZE_THREAD__
    constexpr int rounds = 20;
#else
    constexpr int rounds = 200;
#endif
    for (int round = 0; round < rounds; ++round)
    {
        auto& e = openEditor();
        const int note = 60 + round % 12;
        pressKey (note);
        e.timerCallback();
        if (round % 3 == 0)
            e.pageSelected (round % 8);
        closeEditor();
        // As a host's message loop between two openings: what the round posted is delivered while
        // the instance lives. Left queued, two hundred rounds of it (some 150,000 messages) kept
        // every later test of the process that serves messages busy for minutes.
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }
    running = false;
    audio.join();
    automation.join();

    playBlock ({ juce::MidiMessage::noteOff (1, 40) });
    EXPECT_TRUE (heldNotes().empty()) << "a key held while the editor closed must not stay on";
    EXPECT_FALSE (engine().displayEnabled.load());
}

namespace
{
/** How many pixels of two pictures of one size differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight() + b.getWidth() * b.getHeight();
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

/** A point of the editor where the pointer rests on a section's plain ground (nothing there reacts to hovering). */
juce::Point<int> quietPointOf (juce::Component& editor)
{
    for (int y = editor.getHeight() / 2; y > 0; y -= 2)
        for (int x = 2; x < editor.getWidth(); x += 2)
            if (dynamic_cast<Section*> (editor.getComponentAt (x, y)) != nullptr)
                return { x, y };
    ADD_FAILURE() << "no plain section ground in the editor";
    return {};
}

/** Whether a label's text stands inside its bounds (less the border) at its own font: no line squeezed, wrapped or cut. */
::testing::AssertionResult standsInItsLabel (const juce::Label& label, int maxLines)
{
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();
    const auto font = label.getFont();
    const auto lines = juce::StringArray::fromLines (label.getText());
    if (lines.size() > maxLines)
        return ::testing::AssertionFailure() << lines.size() << " lines: " << label.getText();
    if (static_cast<float> (lines.size()) * font.getHeight() > area.getHeight() + 0.5f)
        return ::testing::AssertionFailure() << "taller than its label: " << label.getText();
    for (const auto& line : lines)
        if (font.getStringWidthFloat (line) > area.getWidth())
            return ::testing::AssertionFailure() << '"' << line << "\" is " << font.getStringWidthFloat (line) << " wide in " << area.getWidth();
    return ::testing::AssertionSuccess();
}

/** How many rows of a component's picture hold its own colour (a glyph filled with it). */
int paintedRows (juce::Component& component, juce::Colour colour)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        bool found = false;
        for (int x = 0; x < image.getWidth() && ! found; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            found = p.getAlpha() > 0xe0 && std::abs (p.getRed() - colour.getRed()) < 8 && std::abs (p.getGreen() - colour.getGreen()) < 8
                    && std::abs (p.getBlue() - colour.getBlue()) < 8;
        }
        rows += found ? 1 : 0;
    }
    return rows;
}
} // namespace

TEST_F (ProductEditor, LabelsStandInTheirPlaceAtEveryScale)
{
    auto& e = openEditor();
    // The filter display's readouts at their widest: five digits over a signed level.
    set ("LowPassFilterFrequency", 19999.0f);
    set ("HighPassFilterFrequency", 6952.0f);
    set ("LowPassFilterResonance", -24.0f);
    DoubleFilterContainer* filters = nullptr;
    for (auto& [index, control] : e.controls)
        if (auto* found = dynamic_cast<DoubleFilterContainer*> (control.get()))
            filters = found;
    ASSERT_NE (filters, nullptr);

    for (const float scale : { 0.5f, 0.6f, 0.75f, 1.0f, 1.2f })
    {
        e.setSize (juce::roundToInt (1400.0f * scale), juce::roundToInt (590.0f * scale));
        tick();
        int lists = 0, arrowed = 0;
        for (auto& [index, control] : e.controls)
        {
            auto* list = dynamic_cast<DropdownListContainer*> (control.get());
            if (list == nullptr || list->items.isEmpty())
                continue;
            SCOPED_TRACE (::testing::Message() << "scale " << scale << ", list " << index);
            // The list's longest item; destination names may take two lines, other items one.
            const auto font = getUIFont (*list);
            int longest = 0;
            for (int i = 1; i < list->items.size(); ++i)
                if (font.getStringWidthFloat (list->items[i]) > font.getStringWidthFloat (list->items[longest]))
                    longest = i;
            list->selectedIndex = longest;
            list->pending = true;
            list->refresh();
            const bool destinations = list->boundParameter != nullptr && list->boundParameter->hasFlag (ParameterFlags::DestinationChoice);
            EXPECT_TRUE (standsInItsLabel (*list->label, destinations ? 2 : 1));
            ++lists;

            // The step arrows at least as tall as a capital letter of the list's own text.
            if (list->arrowsVisible)
            {
                juce::GlyphArrangement capital;
                capital.addLineOfText (font, "H", 0.0f, 0.0f);
                juce::Path ink;
                capital.createPath (ink);
                const auto capHeight = static_cast<int> (ink.getBounds().getHeight());
                for (auto* arrow : { list->previousButton.get(), list->nextButton.get() })
                    EXPECT_GE (paintedRows (*arrow, arrow->arrowColour), capHeight);
                ++arrowed;
            }
        }
        EXPECT_GT (lists, 20);
        EXPECT_GE (arrowed, 2) << "both wavetable menus";

        filters->refresh();
        (void) filters->createComponentSnapshot (filters->getLocalBounds()); // the readouts are written as the display paints
        for (const auto* readout : { filters->view->labelA.get(), filters->view->labelB.get() })
        {
            EXPECT_EQ (juce::StringArray::fromLines (readout->getText()).size(), 2) << readout->getText();
            EXPECT_TRUE (standsInItsLabel (*readout, 2)) << "scale " << scale;
        }
    }
}

TEST_F (ProductEditor, TheValueEditorTitleNamesTheSectionAndTheControl)
{
    auto& e = openEditor();
    int checked = 0;
    for (auto& [index, control] : e.controls)
    {
        auto* knob = dynamic_cast<KnobContainer*> (control.get());
        const auto* section = knob != nullptr ? knob->findParentComponentOfClass<Section>() : nullptr;
        if (section == nullptr || section->title.empty() || knob->name.empty() || knob->getEngineParameter() == nullptr)
            continue;
        knob->mouseDown (test::mouseEventAt (*knob, { 2.0f, 2.0f }, test::rightButton));
        ASSERT_TRUE (e.controlEditorOverlay->isVisible());
        const auto& title = e.controlEditorOverlay->rows[0]->nameLabel;
        EXPECT_EQ (title.getText().replace ("\n", " "), juce::String (section->title) + juce::String::fromUTF8 (" \xc2\xb7 ") + knob->name);
        EXPECT_TRUE (standsInItsLabel (title, 2));
        e.controlEditorOverlay->setVisible (false);
        if (++checked == 3)
            break;
    }
    EXPECT_EQ (checked, 3);
}

TEST_F (ProductEditor, TwoInstancesAtDifferentScalesEachDrawWithTheirOwnSizes)
{
    KestrunProcessor otherProcessor;
    otherProcessor.prepareToPlay (48000.0, 256);

    auto& small = openEditor();
    auto large = std::make_unique<KestrunEditor> (otherProcessor);
    small.setSize (700, 295);
    large->setSize (1680, 708);
    EXPECT_NEAR (small.metrics.getScale(), 0.5f, 0.01f);
    EXPECT_NEAR (large->metrics.getScale(), 1.2f, 0.01f);
    EXPECT_NEAR (large->metrics.getUIFont().getHeight() / small.metrics.getUIFont().getHeight(), 1.2f / 0.5f, 0.05f);

    // Side by side on one screen; the pointer rests over one window, then the other.
    {
        test::StandInWindow smallWindow (small, { 0, 0 });
        test::StandInWindow largeWindow (*large, { 800, 0 });
        const std::pair<test::StandInWindow*, KestrunEditor*> windows[] = { { &smallWindow, &small }, { &largeWindow, large.get() } };

        for (int page : { 0, 3 })
        {
            small.pageSelected (page);
            large->pageSelected (page);
            smallWindow.moveMouseTo ({ -1.0f, -1.0f });
            ASSERT_EQ (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), nullptr);
            // Each one's picture with the pointer over no window.
            const juce::Image alone[] = { small.createComponentSnapshot (small.getLocalBounds()),
                                          large->createComponentSnapshot (large->getLocalBounds()) };

            for (const auto& [pointerWindow, pointerEditor] : windows)
            {
                pointerWindow->moveMouseTo (quietPointOf (*pointerEditor).toFloat());
                const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
                ASSERT_NE (under, nullptr);
                ASSERT_TRUE (pointerEditor->isParentOf (under)) << "the pointer is over the window it was moved to";

                for (size_t e = 0; e < 2; ++e)
                {
                    auto& painted = *windows[e].second;
                    SCOPED_TRACE ("page " + std::to_string (page) + ", the " + (e == 0 ? "small" : "large") + " editor, the pointer over the "
                                  + (pointerEditor == &small ? "small" : "large") + " one");
                    const float ownFont = painted.metrics.getUIFont().getHeight();
                    for (auto& [index, control] : painted.controls)
                    {
                        if (control->titleVisible)
                        {
                            ASSERT_FLOAT_EQ (control->getTitleHeight(), 1.2f * ownFont) << "control " << index;
                        }
                    }
                    EXPECT_EQ (differingPixels (painted.createComponentSnapshot (painted.getLocalBounds()), alone[e]), 0)
                        << "the editor draws as it does with no pointer over either window";
                }
            }
        }
    }

    otherProcessor.editorBeingDeleted (large.get());
    large.reset();

    // Reopened, the first window starts from its own stored size.
    closeEditor();
    auto& reopened = openEditor();
    EXPECT_EQ (reopened.getWidth(), 700);
    EXPECT_EQ (reopened.getHeight(), 295);
    EXPECT_NEAR (reopened.metrics.getScale(), 0.5f, 0.01f);
}

TEST_F (ProductEditor, PageAndSizeTravelInThePluginState)
{
    auto& e = openEditor();
    e.setSize (1120, 472);
    e.pageSelected (5);
    closeEditor();

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    KestrunProcessor restored;
    EXPECT_EQ (restored.editorPage, 2) << "a new instance opens on the oscillators";
    restored.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_EQ (restored.editorPage, 5);
    EXPECT_TRUE (restored.editorSizeKnown);

    {
        KestrunEditor reopened (restored);
        EXPECT_EQ (reopened.getWidth(), 1120);
        EXPECT_EQ (reopened.getHeight(), 472);
        EXPECT_TRUE (reopened.design->pages[5]->isVisible());
        restored.editorBeingDeleted (&reopened);
    }

    // A size beyond the limits from a foreign state opens at the largest size, at the design's shape.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("EditorWidth", 90000.0);
    xml->setAttribute ("EditorHeight", 10.0);
    xml->setAttribute ("EditorPage", -3);
    juce::MemoryBlock odd;
    juce::AudioProcessor::copyXmlToBinary (*xml, odd);
    restored.setStateInformation (odd.getData(), static_cast<int> (odd.getSize()));
    EXPECT_EQ (restored.editorPage, 5) << "a page that cannot be is ignored";
    KestrunEditor clamped (restored);
    EXPECT_EQ (clamped.getWidth(), 1680);
    EXPECT_EQ (clamped.getHeight(), 708);
    restored.editorBeingDeleted (&clamped);
}
//==============================================================================
TEST_F (ProductEditor, EveryRuleAndSwitchOfTheLayoutActsOnItsTargets)
{
    auto& e = openEditor();
    auto& list = processor->getKernel().getParameterList();
    auto idOf = [&list] (int index) { return juce::String (list.getSlot (index)->id); };
    auto rangeOf = [&list] (int index)
    {
        auto* parameter = dynamic_cast<Parameter*> (list.getSlot (index));
        return std::pair { static_cast<int> (std::ceil (parameter->minimum)), static_cast<int> (std::floor (parameter->maximum)) };
    };

    ASSERT_FALSE (e.rules.empty());
    for (auto* rule : e.rules)
    {
        // Every condition met: its first accepted value, or any value but 0.
        for (const auto& condition : rule->conditions)
        {
            const auto [low, high] = rangeOf (condition.parameterIndex);
            set (idOf (condition.parameterIndex), static_cast<float> (condition.values.empty() ? (high != 0 ? high : low) : condition.values.front()));
        }
        tick();
        for (int target : rule->targets)
            EXPECT_FALSE (dimmed (target)) << "rule on " << idOf (rule->conditions.front().parameterIndex) << ", target " << target;

        // The first condition failing dims every target.
        const auto& first = rule->conditions.front();
        const auto [low, high] = rangeOf (first.parameterIndex);
        int failing = 0;
        for (int v = low; v <= high && ! first.values.empty(); ++v)
            if (std::find (first.values.begin(), first.values.end(), v) == first.values.end())
            {
                failing = v;
                break;
            }
        set (idOf (first.parameterIndex), static_cast<float> (failing));
        tick();
        for (int target : rule->targets)
            EXPECT_TRUE (dimmed (target)) << "rule on " << idOf (first.parameterIndex) << " = " << failing << ", target " << target;
    }

    ASSERT_FALSE (e.switches.empty());
    for (auto* visibility : e.switches)
    {
        for (size_t shown = 0; shown < visibility->groups.size(); ++shown)
        {
            set (idOf (visibility->parameterIndex), static_cast<float> (shown));
            tick();
            for (size_t g = 0; g < visibility->groups.size(); ++g)
                for (int member : visibility->groups[g])
                {
                    const auto& group = visibility->groups[shown];
                    const bool inShownGroup = std::find (group.begin(), group.end(), member) != group.end();
                    EXPECT_EQ (control<UIContainer> (member).isVisible(), inShownGroup)
                        << idOf (visibility->parameterIndex) << " = " << shown << ", member " << member;
                }
        }
    }
}

TEST_F (ProductEditor, EachKindOfControlFollowsItsParameterAndAGestureIsOneUndoStep)
{
    auto& e = openEditor();
    auto& undo = processor->getUndoManager();

    struct Case
    {
        const char* identifier;
        int index;
        float hostValue;                      // set from the host first ...
        std::function<bool()> shows;          // ... which the control then shows
        std::function<void()> gesture;        // what the user does
        std::function<bool (float)> expected; // the parameter's value afterwards
    };
    auto& knob = control<KnobContainer> (19);
    auto& waveform = control<SliderContainer> (38);
    auto& poly = control<OnOffContainer> (2);
    auto& unison = control<BitFlagsGroupContainer> (8);
    auto& syncMode = control<RadioContainer> (17);
    auto& destination = control<DropdownListContainer> (267);
    auto dragUp = [] (juce::Slider& slider)
    {
        auto& listener = static_cast<juce::MouseListener&> (slider);
        const juce::Point<float> start (slider.getWidth() / 2.0f, slider.getHeight() / 2.0f);
        listener.mouseDown (test::mouseEventAt (slider, start, test::leftButton, start));
        listener.mouseDrag (test::mouseEventAt (slider, start - juce::Point<float> (0.0f, 40.0f), test::leftButton, start));
        listener.mouseUp (test::mouseEventAt (slider, start - juce::Point<float> (0.0f, 40.0f), {}, start));
    };

    const Case cases[] = {
        { "ArpeggiatorFreeRate", 19, 100.0f, [&] { return std::abs (knob.slider->getValue() - get ("ArpeggiatorFreeRate")) < 1e-3; },
          [&] { dragUp (*knob.slider); }, [] (float v) { return v > 101.0f; } },
        { "Osc3Waveform", 38, 0.25f, [&] { return std::abs (waveform.slider->getValue() - 0.25) < 1e-3; }, [&] { dragUp (*waveform.slider); },
          [] (float v) { return v > 0.25f; } },
        { "PolyMode", 2, 1.0f, [&] { return poly.button->getToggleState(); }, [&] { test::pressAndRelease (*poly.button); },
          [] (float v) { return v == 0.0f; } },
        { "UnisonState", 8, 1.0f, [&] { return dynamic_cast<OnOffContainer&> (*unison.items[0]).button->getToggleState(); },
          [&] { test::pressAndRelease (*dynamic_cast<OnOffContainer&> (*unison.items[2]).button); }, [] (float v) { return v == 5.0f; } },
        { "ArpeggiatorSyncMode", 17, 1.0f, [&] { return syncMode.buttons[1]->getToggleState(); },
          [&] { test::clickHovered (*syncMode.buttons[2]); }, [] (float v) { return v == 2.0f; } },
        // Choosing an item of the list's menu.
        { "XAxisDestination1", 267, 1.0f, [&] { return destination.comboBox->getSelectedId() == 2; },
          [&] { destination.comboBox->setSelectedId (4, juce::sendNotificationSync); }, [] (float v) { return v == 3.0f; } },
    };

    for (const auto& c : cases)
    {
        set (c.identifier, c.hostValue);
        tick();
        EXPECT_TRUE (c.shows()) << c.identifier << " does not show the host's value";
        const float before = get (c.identifier);

        processor->getParameterTree().copyState(); // the tree records its steps late
        undo.clearUndoHistory();
        c.gesture();
        processor->getParameterTree().copyState();
        const float after = get (c.identifier);
        EXPECT_TRUE (c.expected (after)) << c.identifier << " is " << after << " after the gesture";

        ASSERT_TRUE (undo.undo()) << c.identifier;
        processor->getParameterTree().copyState();
        EXPECT_NEAR (get (c.identifier), before, 1e-3f) << c.identifier << ": one undo step takes the whole gesture back";
        EXPECT_FALSE (undo.canUndo()) << c.identifier;
        EXPECT_TRUE (undo.canRedo()) << c.identifier << ": the undone gesture can be redone";
        ASSERT_TRUE (undo.redo()) << c.identifier;
        processor->getParameterTree().copyState();
        EXPECT_NEAR (get (c.identifier), after, 1e-3f) << c.identifier;
    }
    (void) e;
}
TEST_F (ProductEditor, TheBrowserSaysWhenAStarOrAPresetCannotBeSavedAndWhere)
{
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    auto& manager = processor->getPresetManager();
    e.header->togglePresetBrowser();
    ASSERT_TRUE (browser.isVisible());
    EXPECT_FALSE (browser.problemNote->isVisible());

    // A folder where the settings file should be: no star can be stored there.
    const auto settingsFile = getSettingsFile();
    ASSERT_TRUE (settingsFile.createDirectory());
    auto* preset = manager.presets[1];
    preset->setFavourite (true);
    browser.favouriteToggled (preset);
    manager.finishFavouriteWrites();
    EXPECT_FALSE (preset->favourite) << "the browser shows a star the settings file never got";
    EXPECT_TRUE (browser.problemNote->isVisible());
    const auto told = browser.problemNote->getText();
    EXPECT_TRUE (told.startsWith ("The favourites could not be saved")) << told;
    EXPECT_TRUE (told.contains (settingsFile.getFullPathName())) << told;
    EXPECT_FALSE (browser.problemNote->getBounds().isEmpty());
    EXPECT_TRUE (browser.presetList->getBounds().contains (browser.problemNote->getBounds()));

    // Once it can be stored, the star stays and the message, which was on the screen, goes.
    (void) e.createComponentSnapshot (e.getLocalBounds());
    ASSERT_TRUE (settingsFile.deleteRecursively());
    preset->setFavourite (true);
    browser.favouriteToggled (preset);
    manager.finishFavouriteWrites();
    EXPECT_TRUE (preset->favourite);
    EXPECT_FALSE (browser.problemNote->isVisible());

    // A settings file that could not be read is kept beside at the next star, and the browser says where.
    (void) e.createComponentSnapshot (e.getLocalBounds());
    settingsFile.replaceWithText ("<PROPERTIES><VALUE");
    auto* another = manager.presets[2];
    another->setFavourite (true);
    browser.favouriteToggled (another);
    manager.finishFavouriteWrites();
    EXPECT_TRUE (browser.problemNote->isVisible());
    EXPECT_EQ (browser.problemNote->getText(), "\"" + settingsFile.getFullPathName() + "\" could not be read; kept as \""
                                                   + settingsFile.getFullPathName() + ".unreadable\" and written anew");
    EXPECT_TRUE (settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable").existsAsFile());
    (void) e.createComponentSnapshot (e.getLocalBounds());
    another->setFavourite (false);
    browser.favouriteToggled (another);
    manager.finishFavouriteWrites();
    EXPECT_FALSE (browser.problemNote->isVisible()) << "told twice: " << browser.problemNote->getText();

    // A preset that cannot be written says so too, and closing the browser puts the message away.
    const auto presetFolder = folders.userPresets();
    ASSERT_TRUE (presetFolder.getChildFile ("Blocked.ksprs").createDirectory());
    e.savePresetAs ("Blocked", {});
    EXPECT_TRUE (browser.problemNote->isVisible());
    EXPECT_TRUE (browser.problemNote->getText().startsWith ("The preset could not be saved")) << browser.problemNote->getText();
    EXPECT_TRUE (browser.problemNote->getText().contains (presetFolder.getChildFile ("Blocked.ksprs").getFullPathName()));
    e.header->togglePresetBrowser();
    EXPECT_FALSE (browser.problemNote->isVisible());

    // A preset the file system will not let go of says so, and stays listed.
    e.header->togglePresetBrowser();
    e.savePresetAs ("Kept", {});
    const auto kept = presetFolder.getChildFile ("Kept.ksprs");
    ASSERT_TRUE (kept.existsAsFile());
    const bool immutable = kestrun::testing::setImmutable (kept, true);
    if (! immutable && (::geteuid() == 0 || ::chmod (presetFolder.getFullPathName().toRawUTF8(), 0555) != 0))
        GTEST_SKIP() << "no file here that this process cannot delete";
    auto* keptPreset = manager.currentPreset != nullptr && manager.currentPreset->name == "KEPT" ? manager.currentPreset : manager.pendingPreset;
    ASSERT_NE (keptPreset, nullptr);
    e.deletePreset (keptPreset);
    if (immutable)
        kestrun::testing::setImmutable (kept, false);
    else
        ::chmod (presetFolder.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (browser.problemNote->isVisible());
    const auto deleteTold = browser.problemNote->getText();
    EXPECT_TRUE (deleteTold.startsWith ("The preset could not be deleted")) << deleteTold;
    EXPECT_TRUE (deleteTold.contains (kept.getFullPathName())) << deleteTold;
    EXPECT_TRUE (deleteTold.contains (immutable ? "Operation not permitted" : "Permission denied")) << deleteTold;
}

TEST_F (ProductEditor, TheBrowsersProblemIsWholeAndAsLargeAsThePresetNamesAtEveryScale)
{
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    e.header->togglePresetBrowser();
    // A path of a deep folder tree and the system's reason, as a failed star reports it.
    const auto path = "/home/someone/.config/dotfiles/machines/this-machine/" + juce::String::repeatedString ("a-folder-with-a-long-name/", 4)
                      + "kestrun.settings";
    const auto problem = "The favourites could not be saved: cannot read \"" + path + "\": Permission denied";
    for (const float scale : { 0.5f, 0.6f, 0.75f, 1.0f, 1.2f })
    {
        SCOPED_TRACE (::testing::Message() << "scale " << scale);
        e.setSize (juce::roundToInt (1400.0f * scale), juce::roundToInt (590.0f * scale));
        browser.showWriteProblem (problem);
        const auto& note = *browser.problemNote;
        ASSERT_TRUE (note.isVisible());
        EXPECT_EQ (note.getText(), problem);
        // The preset names are drawn at 0.75 of a row.
        EXPECT_GE (note.getFont().getHeight(), 0.75f * static_cast<float> (browser.presetList->getRowHeight()) - 0.01f);
        // All of it inside the note, with no line cut off, and the note inside the browser.
        EXPECT_LE (note.getTextHeight() + note.getBorder().getTopAndBottom(), note.getHeight());
        EXPECT_TRUE (browser.getLocalBounds().contains (note.getBounds()));
        EXPECT_EQ (note.getBounds().getBottom(), browser.presetList->getBounds().getBottom());
        EXPECT_EQ (note.getWidth(), browser.presetList->getWidth());
    }
}

namespace
{
/** A click of the left button on component at its point, pressed at the given moment. */
juce::MouseEvent clickAt (juce::Component& component, juce::Point<float> point, juce::Time when)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), point, test::leftButton,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &component, &component, when, point, when, 1, false };
}

/** Presses and releases button with the mouse, pressed at the given moment (handled now). */
void pressAt (juce::Button& button, juce::Time when)
{
    const auto event = clickAt (button, button.getLocalBounds().getCentre().toFloat(), when);
    auto& listener = static_cast<juce::MouseListener&> (button);
    listener.mouseDown (event);
    listener.mouseUp (event);
}

/** Whether what lies at the centre of the browser's message, as a click or the eye finds it, is the message. */
bool messageIsInFront (PresetBrowser& browser)
{
    const auto& note = *browser.problemNote;
    auto* found = browser.getComponentAt (note.getBounds().getCentre());
    return found == &note || note.isParentOf (found);
}
} // namespace

TEST_F (ProductEditor, TheBrowsersMessageShowsItsLastLineWholeAtEveryEditorSize)
{
    // Drawn again with room to spare below it, the message's lowest text pixel must lie inside
    // the note as it is laid out: a last line cut by a pixel shows as glyphs without their feet.
    // Every fourth editor height from the smallest to the largest, on screens that draw a unit
    // with 1 to 2 pixels.
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    e.header->togglePresetBrowser();
    auto& note = *browser.problemNote;
    float scale = 1.0f;
    const auto lowestTextRow = [&note, &scale]
    {
        const auto image = note.createComponentSnapshot (note.getLocalBounds(), true, scale);
        const auto background = note.findColour (juce::TextEditor::backgroundColourId);
        // Inside the outline, which is drawn along the note's edges.
        const int inset = note.getBorder().getLeft() + 2;
        for (int y = image.getHeight() - juce::roundToInt (scale * static_cast<float> (note.getBorder().getBottom() + 3)); y >= 0; --y)
            for (int x = inset; x < image.getWidth() - inset; ++x)
                if (image.getPixelAt (x, y).getBrightness() > background.getBrightness() + 0.02f)
                    return y;
        return -1;
    };
    const juce::String messages[] = {
        "The favourites could not be saved: \"/home/someone/.config/kestrun.settings\" is busy",
        "The favourites could not be saved: cannot read \"/home/someone/.config/dotfiles/machines/this-machine/"
            + juce::String::repeatedString ("a-folder-with-a-long-name/", 3) + "kestrun.settings\": Permission denied",
    };
    int failures = 0;
    for (const float screenScale : { 1.0f, 1.25f, 1.5f, 2.0f })
    {
        scale = screenScale;
        for (int height = 295; height <= 708 && failures < 5; height += 4)
        {
            e.setSize (juce::roundToInt (static_cast<float> (height) * 1400.0f / 590.0f), height);
            for (const auto& message : messages)
            {
                browser.clearWriteProblem();
                browser.showWriteProblem (message);
                if (note.neededHeight() > note.getHeight())
                    continue; // longer than the browser: it scrolls
                const auto laidOut = note.getBounds();
                const int visibleBottom = static_cast<int> (scale * static_cast<float> (laidOut.getHeight() - note.getBorder().getBottom()));
                note.setBounds (laidOut.withHeight (laidOut.getHeight() + 40));
                const int lowest = lowestTextRow();
                note.setBounds (laidOut);
                if (lowest >= visibleBottom)
                {
                    ++failures;
                    ADD_FAILURE() << "screen scale " << scale << ", editor height " << height << ": text reaches row " << lowest
                                  << " of a note that shows rows up to " << visibleBottom - 1 << " (" << message.substring (0, 40) << "...)";
                }
            }
        }
    }
}

TEST_F (ProductEditor, AClickMadeBeforeTheBrowsersProblemWasOnTheScreenLeavesItThere)
{
    // The editor was busy while the click was made (a star waiting for another program's lock):
    // the click comes afterwards and must not take the message away unseen.
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    e.header->togglePresetBrowser();
    const auto clickedEarlier = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (500);
    ASSERT_FALSE (browser.problemNote->isVisible());
    // Beside the panel: a point the panel does not cover, as a click on the shade around it.
    const auto clickBeside = [&browser] (juce::Time when)
    { browser.mouseDown (clickAt (browser, { static_cast<float> (browser.contentBounds.getRight() + 2), 10.0f }, when)); };
    const auto keyboardClick = [&browser]
    {
        // Return on the focused button: a click with no press of its own, handled as a message.
        browser.doneButton->triggerClick();
        for (int i = 0; i < 100 && browser.isVisible(); ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    };

    struct Case
    {
        const char* name;
        std::function<void (juce::Time)> early;
        std::function<void()> later;
    };
    auto& done = *browser.doneButton;
    auto& name = *e.header->presetNameButton;
    const Case cases[] = {
        { "DONE", [&] (juce::Time when) { pressAt (done, when); }, [&] { pressAt (done, juce::Time::getCurrentTime()); } },
        { "the preset's name in the header", [&] (juce::Time when) { pressAt (name, when); }, [&] { pressAt (name, juce::Time::getCurrentTime()); } },
        { "beside the panel", clickBeside, [&] { clickBeside (juce::Time::getCurrentTime()); } },
        // The early press was that click's own: a later click from the keys has none.
        { "DONE from the keys after an early press", [&] (juce::Time when) { pressAt (done, when); }, keyboardClick },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (browser.isVisible());
        browser.showWriteProblem ("The favourites could not be saved: \"/somewhere/kestrun.settings\" is busy");
        // Handled once the message was painted, but made before: it was not aimed at the message.
        (void) e.createComponentSnapshot (e.getLocalBounds());
        juce::Thread::sleep (2);
        c.early (clickedEarlier);
        EXPECT_TRUE (browser.isVisible());
        EXPECT_TRUE (browser.problemNote->isVisible());

        // A click made after it was on the screen closes the browser.
        c.later();
        EXPECT_FALSE (browser.isVisible());
        if (! browser.isVisible())
            e.header->togglePresetBrowser();
        browser.clearWriteProblem();
    }

    // A second message, not yet on the screen, counts from its own first showing, not the first one's.
    browser.showWriteProblem ("The favourites could not be saved: \"/somewhere/kestrun.settings\" is busy");
    (void) e.createComponentSnapshot (e.getLocalBounds());
    juce::Thread::sleep (2);
    browser.showWriteProblem ("The preset could not be saved: \"/somewhere/Presets/PAD.ksprs\": No space left on device");
    pressAt (done, juce::Time::getCurrentTime());
    EXPECT_TRUE (browser.isVisible()) << "a message never on the screen was taken away";
    EXPECT_TRUE (browser.problemNote->getText().contains ("No space left on device"));
}

TEST_F (ProductEditor, AClickAnywhereInTheBrowserButOnItsMessageTakesTheMessageAwayOnceItWasOnTheScreen)
{
    // Clicks as a pointer makes them, routed to whatever lies under it.
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    e.header->togglePresetBrowser();
    test::StandInWindow window (e, { 0, 0 });
    const juce::String problem = "The favourites could not be saved: \"/somewhere/kestrun.settings\" is busy";
    const auto centreOf = [&window] (juce::Component& component)
    { return window.getLocalPoint (&component, component.getLocalBounds().getCentre()).toFloat(); };
    // The row at the top of a list as it shows: its name in the middle, a preset's star at its left end.
    const auto topRowOf = [&window] (juce::ListBox& list, float x)
    { return window.getLocalPoint (&list, juce::Point<float> (x, 0.5f * static_cast<float> (list.getRowHeight()))); };
    auto& presets = *browser.presetList;
    ASSERT_FALSE (browser.categoriesSelector->buttons.empty());
    const auto starredCount = [this]
    {
        const auto& all = processor->getPresetManager().presets;
        return std::count_if (all.begin(), all.end(), [] (const Preset* preset) { return preset->favourite; });
    };
    browser.showWriteProblem (problem); // laid out where it shows
    // The stand-in window has no cursor to change: the text fields keep the one it shows.
    for (juce::Component* text : { static_cast<juce::Component*> (browser.searchBox.get()), static_cast<juce::Component*> (browser.problemNote.get()) })
        text->setMouseCursor (juce::MouseCursor::NormalCursor);

    struct Case
    {
        const char* name;
        juce::Point<float> at;
        bool early; // pressed before the message was on the screen (the editor was busy)
        bool takesItAway;
    };
    const Case cases[] = {
        { "a preset", topRowOf (presets, 0.5f * static_cast<float> (presets.getWidth())), false, true },
        { "a star", topRowOf (presets, 0.5f * static_cast<float> (presets.getRowHeight())), false, true },
        { "a folder", topRowOf (*browser.directoryList, 0.5f * static_cast<float> (browser.directoryList->getWidth())), false, true },
        { "a category", centreOf (*browser.categoriesSelector->buttons.front()), false, true },
        { "the search box", centreOf (*browser.searchBox), false, true },
        { "SAVE AS...", centreOf (*browser.saveAsButton), false, true },
        // To select the path in it and copy it.
        { "the message itself", centreOf (*browser.problemNote), false, false },
        { "a preset, pressed before the message was on the screen", topRowOf (presets, 0.5f * static_cast<float> (presets.getWidth())), true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        browser.saveAsDialog->setVisible (false);
        browser.clearWriteProblem();
        const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::milliseconds (500);
        browser.showWriteProblem (problem);
        (void) e.createComponentSnapshot (e.getLocalBounds());
        juce::Thread::sleep (2);
        const auto starred = starredCount();
        window.clickAt (c.at, c.early ? before : juce::Time::getCurrentTime());
        processor->getPresetManager().finishFavouriteWrites();
        EXPECT_TRUE (browser.isVisible());
        EXPECT_EQ (browser.problemNote->isVisible(), ! c.takesItAway);
        EXPECT_EQ (starredCount() != starred, std::string (c.name) == "a star") << "the click did not land where it was aimed";
    }
}

TEST_F (ProductEditor, TheBrowsersMessageStaysInFrontUntilItHasBeenOnTheScreen)
{
    // A star refused (the settings file is a folder) and the next one stored: whatever is stored
    // after it, the refusal stays until it has been on the screen, in front of the list.
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    auto& manager = processor->getPresetManager();
    const auto settingsFile = getSettingsFile();
    e.header->togglePresetBrowser();
    // A folder in the settings file's place refuses every star; the file waits beside meanwhile.
    const auto aside = settingsFile.getSiblingFile ("aside.settings");
    const auto block = [&]
    {
        if (settingsFile.existsAsFile())
        {
            ASSERT_TRUE (settingsFile.moveFileTo (aside));
        }
        ASSERT_TRUE (settingsFile.createDirectory());
    };
    const auto unblock = [&]
    {
        ASSERT_TRUE (settingsFile.deleteRecursively());
        if (aside.existsAsFile())
        {
            ASSERT_TRUE (aside.moveFileTo (settingsFile));
        }
    };
    const auto star = [&] (int index)
    {
        auto* preset = manager.presets[static_cast<size_t> (index)];
        preset->setFavourite (! preset->favourite);
        browser.favouriteToggled (preset);
    };

    block();
    star (1);
    manager.finishFavouriteWrites();
    const auto refused = browser.problemNote->getText();
    EXPECT_TRUE (refused.startsWith ("The favourites could not be saved")) << refused;
    EXPECT_TRUE (messageIsInFront (browser));

    unblock();
    star (2); // the star is clicked before the message was painted, and stored
    EXPECT_EQ (browser.problemNote->getText(), refused) << "the next click took the message away unseen";
    manager.finishFavouriteWrites();
    EXPECT_TRUE (manager.presets[2]->favourite);
    EXPECT_TRUE (browser.problemNote->isVisible());
    EXPECT_EQ (browser.problemNote->getText(), refused) << "a later stored star took the message away unseen";

    // The same refusal again, while the first is still unseen, is told once; another one is added.
    block();
    star (3);
    manager.finishFavouriteWrites();
    EXPECT_EQ (browser.problemNote->getText(), refused);
    unblock();
    const juce::String presetRefused = "The preset could not be saved: \"/somewhere/Presets/PAD.ksprs\": No space left on device";
    browser.showWriteProblem (presetRefused);
    EXPECT_EQ (browser.problemNote->getText(), refused + "\n" + presetRefused);
    // Told again right after another, the last one is not repeated either.
    browser.showWriteProblem (presetRefused);
    EXPECT_EQ (browser.problemNote->getText(), refused + "\n" + presetRefused);
    EXPECT_TRUE (messageIsInFront (browser));

    // Once on the screen, the user's next click puts it away.
    (void) e.createComponentSnapshot (e.getLocalBounds());
    star (4);
    manager.finishFavouriteWrites();
    EXPECT_FALSE (browser.problemNote->isVisible());

    // Two stars clicked one after the other: the first is refused, and the second, which waited
    // behind it, is stored once the refusal is on the screen. The user did not just ask for that:
    // the refusal stays, without a break, until the user acts.
    block();
    star (6);
    star (7);
    FavouritesWriter::get().waitUntilIdle();
    unblock();
    // The first write's end was posted as it ended; the limit only keeps a lost message from hanging the test.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10 * 60 * 1000;
    while (browser.problemNote->getText() != refused && juce::Time::getMillisecondCounter() < giveUp)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    ASSERT_EQ (browser.problemNote->getText(), refused);
    EXPECT_FALSE (manager.presets[6]->favourite);
    (void) e.createComponentSnapshot (e.getLocalBounds());
    manager.finishFavouriteWrites();
    EXPECT_TRUE (manager.presets[7]->favourite);
    EXPECT_TRUE (browser.problemNote->isVisible()) << "a change stored later took the message away";
    EXPECT_EQ (browser.problemNote->getText(), refused);
    (void) e.createComponentSnapshot (e.getLocalBounds());
    star (7);
    manager.finishFavouriteWrites();
    EXPECT_FALSE (browser.problemNote->isVisible());

    // With FAVOURITES open, a refused star leaves the list again.
    manager.selectedDirectory = *std::find_if (manager.directories.begin(), manager.directories.end(),
                                               [] (const PresetDirectory* d) { return d->name == "FAVOURITES"; });
    const auto listed = [&browser] (const Preset* preset)
    { return std::find (browser.presetModel->items.begin(), browser.presetModel->items.end(), preset) != browser.presetModel->items.end(); };
    block();
    star (8);
    EXPECT_TRUE (listed (manager.presets[8]));
    manager.finishFavouriteWrites();
    EXPECT_FALSE (manager.presets[8]->favourite);
    EXPECT_FALSE (listed (manager.presets[8])) << "the list still shows the refused star";
    unblock();
    manager.selectedDirectory = nullptr;

    // A refusal that comes while the browser is closed is in front of the list when it opens again.
    block();
    star (5);
    e.header->togglePresetBrowser();
    ASSERT_FALSE (browser.isVisible());
    manager.finishFavouriteWrites();
    e.header->togglePresetBrowser();
    ASSERT_TRUE (browser.isVisible());
    EXPECT_TRUE (browser.problemNote->isVisible());
    EXPECT_TRUE (messageIsInFront (browser));
    unblock();

    // And after an answer in a dialog, which gives the list the keys again.
    browser.confirmed (ConfirmDialog::overwriteQuestion);
    EXPECT_TRUE (messageIsInFront (browser));

    // A refusal on the screen, then the write that waited behind it is stored and has something
    // to tell (the settings file, which could not be read, was kept beside): the refusal stays,
    // the notice comes after it, and a click made before the notice was on the screen leaves both.
    browser.clearWriteProblem();
    block();
    star (9);
    star (10);
    FavouritesWriter::get().waitUntilIdle();
    unblock();
    ASSERT_TRUE (settingsFile.replaceWithText ("<PROPERTIES><VALUE"));
    {
        // The refusal's end is served, which starts the second write; the second one's end is
        // taken in once the refusal was on the screen. The settings folder's lock, held meanwhile
        // as another program holds it, keeps the second write from ending first: served in the
        // same pass of the message loop, its end would come before the refusal was painted.
        const WriterPatience patience (untilTheLockGoes);
        HeldLock held (settingsFile.getParentDirectory());
        const auto stopAt = juce::Time::getMillisecondCounter() + 10 * 60 * 1000;
        while (browser.problemNote->getText() != refused && juce::Time::getMillisecondCounter() < stopAt)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        ASSERT_EQ (browser.problemNote->getText(), refused);
        (void) e.createComponentSnapshot (e.getLocalBounds());
        held.release();
        manager.finishFavouriteWrites();
    }
    const auto notice = "\"" + settingsFile.getFullPathName() + "\" could not be read; kept as \"" + settingsFile.getFullPathName()
                        + ".unreadable\" and written anew";
    EXPECT_EQ (browser.problemNote->getText(), refused + "\n" + notice);
    pressAt (*browser.doneButton, juce::Time::getCurrentTime());
    EXPECT_TRUE (browser.isVisible()) << "a click took the notice away before it was on the screen";
    EXPECT_EQ (browser.problemNote->getText(), refused + "\n" + notice);
    (void) e.createComponentSnapshot (e.getLocalBounds());
    pressAt (*browser.doneButton, juce::Time::getCurrentTime());
    EXPECT_FALSE (browser.isVisible());
}

TEST_F (ProductEditor, AnEditorClosedWhileAStarIsStoredHearsNothingOfItsEnd)
{
    // The settings folder is locked (as another program would), so the star's write waits while
    // the editor closes; the write's end is taken in afterwards, with nobody of the editor left.
    auto& e = openEditor();
    auto& browser = *e.header->browser;
    auto& manager = processor->getPresetManager();
    e.header->togglePresetBrowser();
    const auto folder = getSettingsFile().getParentDirectory();
    ASSERT_TRUE (ensureFolderExists (folder));
    const int locked = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (locked, 0);
    ASSERT_EQ (::flock (locked, LOCK_EX), 0);

    auto* preset = manager.presets[1];
    preset->setFavourite (true);
    browser.favouriteToggled (preset);
    EXPECT_TRUE (manager.isWritingFavourites());
    closeEditor();

    ::close (locked);
    manager.finishFavouriteWrites();
    EXPECT_TRUE (preset->favourite);
}

TEST_F (ProductEditor, TabsShowEachPageWithItsSectionsAndTheHeaderDrivesPresetsAndUndo)
{
    auto& e = openEditor();
    const auto& pages = e.design->pages;
    for (size_t i = 0; i < pages.size(); ++i)
    {
        e.pageSelector->tabs[i]->setToggleState (true, juce::sendNotificationSync);
        for (size_t j = 0; j < pages.size(); ++j)
            EXPECT_EQ (pages[j]->isVisible(), i == j) << "tab " << i << ", page " << pages[j]->name;
        for (const auto& item : pages[i]->items)
        {
            EXPECT_EQ (item.section->getParentComponent(), pages[i]) << pages[i]->name;
            EXPECT_TRUE (item.section->isVisible()) << pages[i]->name;
            EXPECT_FALSE (item.section->getBounds().isEmpty()) << pages[i]->name;
        }
        EXPECT_EQ (processor->editorPage, static_cast<int> (i));
    }

    // The header steps through the list, wrapping at both ends.
    auto& manager = processor->getPresetManager();
    const auto list = manager.getFilteredPresets();
    ASSERT_GT (list.size(), 2u);
    e.header->selectNextPreset();
    auto* afterNext = manager.currentPreset;
    ASSERT_NE (afterNext, nullptr);
    e.header->selectPreviousPreset();
    e.header->selectPreviousPreset();
    EXPECT_NE (manager.currentPreset, afterNext);
    e.header->selectNextPreset();
    e.header->selectNextPreset();
    EXPECT_EQ (manager.currentPreset, afterNext);
    tick();
    EXPECT_EQ (e.header->presetNameButton->getButtonText(), afterNext->name);

    // Randomise, undo and redo from the header's buttons.
    processor->getParameterTree().copyState();
    processor->getUndoManager().clearUndoHistory();
    std::vector<float> before;
    for (auto* parameter : processor->getParameters())
        before.push_back (parameter->getValue());
    auto values = [&]
    {
        std::vector<float> now;
        for (auto* parameter : processor->getParameters())
            now.push_back (parameter->getValue());
        return now;
    };
    test::pressAndRelease (*e.header->randomButton);
    processor->getParameterTree().copyState();
    const auto randomised = values();
    EXPECT_NE (randomised, before);
    tick();
    ASSERT_TRUE (e.header->undoButton->isEnabled());
    EXPECT_FALSE (e.header->redoButton->isEnabled());
    // One press takes the whole random patch back, and the tree's write-back
    // between the presses (a running editor's message loop) keeps the redo.
    test::pressAndRelease (*e.header->undoButton);
    processor->getParameterTree().copyState();
    EXPECT_EQ (values(), before);
    tick();
    EXPECT_FALSE (e.header->undoButton->isEnabled());
    EXPECT_TRUE (e.header->redoButton->isEnabled());
    test::pressAndRelease (*e.header->redoButton);
    processor->getParameterTree().copyState();
    EXPECT_EQ (values(), randomised);
    tick();
    EXPECT_TRUE (e.header->undoButton->isEnabled());
    EXPECT_FALSE (e.header->redoButton->isEnabled());

    // The browser saves, loads and deletes user presets through the editor.
    e.savePresetAs ("EDITOR TEST", { "pads" });
    auto* saved = manager.currentPreset;
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->name, "EDITOR TEST");

    // Saving again under that name, in another letter case, replaces the preset and selects it.
    set ("AmpAttack", 321.0f);
    const float savedAttack = get ("AmpAttack");
    e.savePresetAs ("Editor Test", { "pads" });
    const auto named = static_cast<int> (std::count_if (manager.presets.begin(), manager.presets.end(),
                                                        [] (const Preset* p) { return p->name == "EDITOR TEST"; }));
    EXPECT_EQ (named, 1);
    saved = manager.currentPreset;
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->name, "EDITOR TEST");
    EXPECT_EQ (manager.pendingPreset, saved);
    EXPECT_GE (e.header->browser->presetList->getSelectedRow(), 0);
    EXPECT_EQ (e.header->browser->presetList->getSelectedRow(), e.header->browser->presetModel->indexOf (saved));
    e.presetSelected (list.front());
    e.presetSelected (saved);
    EXPECT_FLOAT_EQ (get ("AmpAttack"), savedAttack) << "the preset holds what was saved the second time";
    e.presetSelected (list.front());
    EXPECT_EQ (manager.currentPreset, list.front());
    e.presetSelected (saved);
    EXPECT_EQ (manager.currentPreset, saved);
    e.deletePreset (saved);
    for (auto* preset : manager.getFilteredPresets())
        EXPECT_NE (preset->name, "EDITOR TEST");
}
} // namespace kestrun
