/*
 * Tests the plugin editor built from EditorTestDesign. It checks that each container of the design
 * is built, placed in its section and coloured, and that dim rules, visibility switches and shown
 * values follow parameter changes. Parameter changes are expected to be stored without visible
 * effect until timerCallback runs, so the tests step that timer by calling it directly. Further
 * tests cover undo and redo through the editor, the page choice kept in the processor, window
 * size, limits and scaling, the value editor overlay, painting, and closing and reopening the
 * editor.
 */
#include "EditorTestSupport.h"

#include "ui/framework/ControlEditorOverlay.h"
#include "ui/framework/DoubleSliderContainer.h"
#include "ui/framework/DropdownListContainer.h"
#include "ui/framework/OnOffContainer.h"
#include "ui/framework/RadioContainer.h"
#include "ui/framework/SliderContainer.h"
#include "ui/framework/UIMetrics.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrun
{
namespace
{
using namespace test;
using namespace EditorSlot;

/** Runs f on a thread of its own, as a host's automation thread would. */
template <typename Function>
void onOtherThread (Function f)
{
    // The thread is joined before returning, so every write f makes has finished by the time the
    // test checks that the calling thread still shows nothing.
    std::thread thread (f);
    thread.join();
}

TEST_F (EditorTest, BuildsAndPlacesEveryContainerOfTheDesign)
{
    // The editor keeps its containers in controls keyed by parameter index. The loop expects them
    // in this order, each with the editor as its delegate.
    auto& ed = openEditor();

    std::vector<int> built;
    for (const auto& [index, container] : ed.controls)
    {
        built.push_back (index);
        EXPECT_EQ (container->delegate, &ed) << index;
    }
    EXPECT_EQ (built, (std::vector<int> { Volume, Peak, Poly, SyncMode, FreeRate, SyncRate, Destination, Amount, Meter, LowCut }));

    // Each listed control must sit in its section, and both the control and its descriptor take
    // that section's colour.
    const std::pair<int, Section*> homes[] = {
        { Peak, design->output.get() },      { Volume, design->output.get() }, { Poly, design->voices.get() },
        { FreeRate, design->voices.get() },  { SyncRate, design->voices.get() }, { Amount, design->voices.get() },
        { LowCut, design->filter.get() },    { Meter, design->filter.get() },
    };
    for (const auto& [index, section] : homes)
    {
        EXPECT_EQ (control (index).getParentComponent(), section) << index;
        EXPECT_EQ (control (index).accentColour, section->colour) << index;
        EXPECT_EQ (ed.design->descriptors.at (index).colour, section->colour) << index;
    }
    // The extra parameter of the range slider takes its section colour too.
    EXPECT_EQ (ed.design->descriptors.at (HighCut).colour, juce::Colour (EditorTestDesign::filterColour));
    // LowCut is built as a range slider. HighCut, its second parameter, has no container entry of
    // its own, yet its descriptor still gets the filter colour.
    EXPECT_TRUE (dynamic_cast<DoubleSliderContainer*> (&control (LowCut)) != nullptr);

    // Each container holds two title line flags; Destination and Amount have them set in opposite
    // positions.
    EXPECT_EQ (control (Destination).titleLineFlags, (std::array<bool, 2> { false, true }));
    EXPECT_EQ (control (Amount).titleLineFlags, (std::array<bool, 2> { true, false }));

    // Containers are bound: their tree listeners and live values are set up.
    EXPECT_TRUE (processor.getKernel().displayEnabled.load());
}

TEST_F (EditorTest, DestinationListsTakeParameterNamesAndColours)
{
    auto& ed = openEditor();
    auto& list = dynamic_cast<DropdownListContainer&> (control (Destination));
    // Item texts get a space before each inner capital; the colours follow the names.
    EXPECT_EQ (list.items, (juce::StringArray { "None", "Output Volume", "Pitch", "Free Rate" }));
    EXPECT_TRUE (list.colouredItems);

    // This walk keeps every entry, so each of the four items gives one colour. Output Volume and
    // Free Rate take their sections' colours, and the other two get the fixed colours in the
    // expected list.
    std::vector<juce::Colour> colours;
    for (juce::PopupMenu::MenuItemIterator it (*list.comboBox->getRootMenu()); it.next();)
        colours.push_back (it.getItem().colour);
    const std::vector<juce::Colour> expected { juce::Colour (0xff1d1d1d), juce::Colour (EditorTestDesign::outputColour), juce::Colour (0xffeee2df),
                                               juce::Colour (EditorTestDesign::voicesColour) };
    EXPECT_EQ (colours, expected);
    (void) ed;
}

TEST_F (EditorTest, RulesAndSwitchesStartFromTheCurrentValues)
{
    // The free rate starts at 0.5: rounded at opening it counts as 1.
    processor.setFromHost (SyncMode, 1.0f);
    // The host sets SyncMode to 1 before opening, which selects the group that shows SyncRate and
    // hides FreeRate.
    auto& ed = openEditor();

    EXPECT_FALSE (control (Destination).dimmed);
    EXPECT_FALSE (control (Amount).dimmed);
    EXPECT_FALSE (control (SyncRate).dimmed);
    EXPECT_FALSE (control (Meter).dimmed);
    EXPECT_FALSE (control (FreeRate).isVisible());
    EXPECT_TRUE (control (SyncRate).isVisible());

    // Later changes are truncated: 0.5 is 0 now.
    ed.parameterChanged ("FreeRate", 0.5f);
    // parameterChanged only records the value; the timer tick applies it, after which Meter is
    // dimmed because FreeRate now counts as 0.
    ed.timerCallback();
    EXPECT_TRUE (control (Meter).dimmed);
}

TEST_F (EditorTest, ChangesFromAnotherThreadApplyAtTheNextTick)
{
    auto& ed = openEditor();
    EXPECT_TRUE (control (FreeRate).isVisible());
    EXPECT_FALSE (control (SyncRate).isVisible());
    EXPECT_TRUE (control (SyncRate).dimmed);

    // Poly 1 and SyncMode 2 are written from another thread, and the rules and switch only store
    // them.
    onOtherThread ([this]
                   {
                       processor.setFromHost (Poly, 1.0f);
                       processor.setFromHost (SyncMode, 2.0f);
                   });

    // Nothing visible changes on the calling thread...
    EXPECT_FALSE (control (Amount).dimmed);
    EXPECT_TRUE (control (FreeRate).isVisible());

    // ...the timer applies it.
    ed.timerCallback();
    // After the tick, Poly 1 dims Destination and Amount, and SyncMode 2 shows SyncRate undimmed
    // while hiding FreeRate.
    EXPECT_TRUE (control (Destination).dimmed);
    EXPECT_TRUE (control (Amount).dimmed);
    EXPECT_FALSE (control (SyncRate).dimmed);
    EXPECT_FALSE (control (FreeRate).isVisible());
    EXPECT_TRUE (control (SyncRate).isVisible());

    // The next tick redraws the dimmed titles, and the containers show the values.
    ed.timerCallback();
    // Titles of dimmed controls use white at alpha 0x66 and undimmed ones plain white; titleDirty
    // is cleared once the title has been redrawn.
    EXPECT_EQ (control (Amount).titleLabel->findColour (juce::Label::textColourId), juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x66)));
    EXPECT_EQ (control (SyncRate).titleLabel->findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_FALSE (control (Amount).titleDirty);
    // The containers also show the new values: the Poly switch is on, and the radio button at
    // index 2 is chosen.
    EXPECT_TRUE (dynamic_cast<OnOffContainer&> (control (Poly)).button->getToggleState());
    auto& mode = dynamic_cast<RadioContainer&> (control (SyncMode));
    EXPECT_TRUE (mode.buttons[2]->getToggleState());
}

TEST_F (EditorTest, CallbacksStartOnceTheEditorIsWholeAndCatchUpWithWhatChangedMeanwhile)
{
    // A product editor's constructor has not ended yet: a host's change reaches no callback...
    auto& ed = openEditor (false, false);
    // These host writes happen while no parameter listener is registered.
    onOtherThread ([this]
                   {
                       processor.setFromHost (Poly, 1.0f);
                       processor.setFromHost (SyncMode, 2.0f);
                   });
    // The switch value stays 0 and the rule is not marked dirty, showing that the writes reached
    // no callback.
    EXPECT_EQ (design->rateSwitch->value.load(), 0);
    EXPECT_FALSE (design->polyRule->dirty.load());

    // ...and shows at the first tick once it has.
    ed.addParameterListeners();
    // A single tick after adding the listeners is enough to show Poly 1 and SyncMode 2, even
    // though those writes came earlier.
    ed.timerCallback();
    EXPECT_TRUE (control (Destination).dimmed);
    EXPECT_FALSE (control (FreeRate).isVisible());
    EXPECT_TRUE (control (SyncRate).isVisible());

    // From then on every change reaches it.
    onOtherThread ([this] { processor.setFromHost (SyncMode, 0.0f); });
    ed.timerCallback();
    EXPECT_TRUE (control (FreeRate).isVisible());
}

TEST_F (EditorTest, SwitchValuesOutsideTheGroupsHideEveryMember)
{
    auto& ed = openEditor();
    // 3 and -1 lie outside every group, and 7.9 truncates to 7, which does too. For each value
    // both rate controls are hidden.
    for (float value : { 3.0f, -1.0f, 7.9f })
    {
        ed.parameterChanged ("SyncMode", value);
        ed.timerCallback();
        EXPECT_FALSE (control (FreeRate).isVisible()) << value;
        EXPECT_FALSE (control (SyncRate).isVisible()) << value;
    }
    // A hidden control can still be dimmed by its rule, and shows so again.
    ed.parameterChanged ("SyncMode", 0.0f);
    // SyncMode 0 shows FreeRate again, while SyncRate stays dimmed by its rule even though it is
    // now hidden.
    ed.timerCallback();
    EXPECT_TRUE (control (FreeRate).isVisible());
    EXPECT_TRUE (control (SyncRate).dimmed);
}

TEST_F (EditorTest, AGestureIsOneUndoStepAndTheButtonsFollowTheHistory)
{
    auto& ed = openEditor();
    // A first tick syncs the header buttons with the still empty history.
    ed.timerCallback();
    EXPECT_FALSE (ed.header->undoButton->isEnabled());
    EXPECT_FALSE (ed.header->redoButton->isEnabled());

    // toggle writes Poly as one gesture, giving exactly one undo step. The undo button and
    // Amount's dim state follow only after the tick.
    dynamic_cast<OnOffContainer&> (control (Poly)).toggle();
    EXPECT_EQ (processor.getParameterValue (Poly), 1.0f);
    EXPECT_EQ (processor.undoSteps(), 1);
    ed.timerCallback();
    EXPECT_TRUE (ed.header->undoButton->isEnabled());
    EXPECT_TRUE (control (Amount).dimmed);

    // Undo puts Poly back to 0 at once; the buttons, Amount's dim state and the switch's toggle
    // follow at the next tick.
    ed.undo();
    EXPECT_EQ (processor.getParameterValue (Poly), 0.0f);
    ed.timerCallback();
    EXPECT_FALSE (ed.header->undoButton->isEnabled());
    EXPECT_TRUE (ed.header->redoButton->isEnabled());
    EXPECT_FALSE (control (Amount).dimmed);
    EXPECT_FALSE (dynamic_cast<OnOffContainer&> (control (Poly)).button->getToggleState());

    ed.redo();
    EXPECT_EQ (processor.getParameterValue (Poly), 1.0f);
    // Nothing left to redo: a further redo changes nothing.
    ed.redo();
    EXPECT_EQ (processor.getParameterValue (Poly), 1.0f);
}

TEST_F (EditorTest, HostChangesReachTheControlsOnTheTimer)
{
    auto& ed = openEditor();
    auto& knob = dynamic_cast<KnobContainer&> (control (Volume));
    // The host writes -12 to Volume, and the knob shows it after the tick, within 1e-3.
    processor.setFromHost (Volume, -12.0f);
    ed.timerCallback();
    EXPECT_NEAR (knob.slider->getValue(), -12.0, 1e-3);
}

TEST_F (EditorTest, PagesAreShownOneAtATimeAndRemembered)
{
    // With editorPage set to 1 before opening, the second tab is on and only the filter page is
    // visible.
    processor.editorPage = 1;
    auto& ed = openEditor();
    ASSERT_NE (ed.pageSelector->getParentComponent(), nullptr);
    ASSERT_EQ (ed.pageSelector->tabs.size(), 2u);
    EXPECT_TRUE (ed.pageSelector->tabs[1]->getToggleState());
    EXPECT_FALSE (design->general->isVisible());
    EXPECT_TRUE (design->filterPage->isVisible());

    // pageSelected shows the chosen page, hides the other and writes the index back into the
    // processor.
    ed.pageSelected (0);
    EXPECT_TRUE (design->general->isVisible());
    EXPECT_FALSE (design->filterPage->isVisible());
    EXPECT_EQ (processor.editorPage, 0);

    // A tab click goes the same way.
    pressAndRelease (*ed.pageSelector->tabs[1]);
    EXPECT_EQ (processor.editorPage, 1);
    EXPECT_TRUE (design->filterPage->isVisible());

    // A new window opens on the remembered page.
    auto& again = openEditor();
    EXPECT_TRUE (design->filterPage->isVisible());
    EXPECT_TRUE (again.pageSelector->tabs[1]->getToggleState());
}

TEST_F (EditorTest, APageIndexBeyondThePagesShowsNone)
{
    // Index 5 matches neither of the two pages, so both pages stay hidden.
    processor.editorPage = 5;
    openEditor();
    EXPECT_FALSE (design->general->isVisible());
    EXPECT_FALSE (design->filterPage->isVisible());
}

TEST_F (EditorTest, OpensAtDesignSizeWithItsLimitsAndLaysOutTheBands)
{
    auto& ed = openEditor();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // The width is 1400, capped at 80% of the primary display's user area, or 1400 when there is
    // no display. The height keeps the 1400 by 590 ratio, so a width of 1400 gives 590.
    const float width = display != nullptr ? std::min (1400.0f, 0.8f * static_cast<float> (display->userArea.getWidth())) : 1400.0f;
    const float height = width * 590.0f / 1400.0f;
    EXPECT_EQ (ed.getWidth(), static_cast<int> (width));
    EXPECT_EQ (ed.getHeight(), static_cast<int> (height));
    EXPECT_TRUE (processor.editorSizeKnown);
    EXPECT_FLOAT_EQ (processor.editorWidth, width);

    // The limits are half and 1.2 times the design size, 700 by 295 and 1680 by 708, with the
    // design's aspect ratio fixed.
    auto* limits = ed.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 700);
    EXPECT_EQ (limits->getMinimumHeight(), 295);
    EXPECT_EQ (limits->getMaximumWidth(), 1680);
    EXPECT_EQ (limits->getMaximumHeight(), 708);
    EXPECT_NEAR (limits->getFixedAspectRatio(), 1400.0 / 590.0, 1e-3);

    const auto& m = ed.metrics;
    EXPECT_FLOAT_EQ (m.initialHeight, height);
    EXPECT_GT (m.tabHeight, 0.0f);
    EXPECT_GT (m.stripHeight, 0.0f);

    // The bands stack from the top as header, tab row and page, with the performance strip at the
    // bottom; the page takes the height the other three leave.
    const int w = ed.getWidth();
    const float h = static_cast<float> (ed.getHeight());
    EXPECT_EQ (ed.header->getBounds(), juce::Rectangle<int> (0, 0, w, static_cast<int> (m.headerHeight)));
    EXPECT_EQ (ed.pageSelector->getBounds(), juce::Rectangle<int> (0, static_cast<int> (m.headerHeight), w, static_cast<int> (m.tabHeight)));
    EXPECT_EQ (design->general->getBounds(),
               juce::Rectangle<int> (0, static_cast<int> (m.tabHeight + m.headerHeight), w, static_cast<int> (h - m.headerHeight - m.tabHeight - m.stripHeight)));
    EXPECT_EQ (ed.performanceView->getBounds(),
               juce::Rectangle<int> (0, static_cast<int> (h - m.stripHeight), w, static_cast<int> (m.stripHeight)));

    // The overlays cover everything from under the header down to the strip, tab row included, and
    // are expected with rounded rather than truncated edges.
    const juce::Rectangle<int> overlayArea (0, juce::roundToInt (m.headerHeight), w, juce::roundToInt (h - m.headerHeight - m.stripHeight));
    EXPECT_EQ (ed.controlEditorOverlay->getBounds(), overlayArea);
    EXPECT_EQ (ed.header->browser->getBounds(), overlayArea);
    EXPECT_EQ (ed.header->overlays->getAboutOverlay()->getBounds(), overlayArea);
    EXPECT_FALSE (ed.controlEditorOverlay->isVisible());
    EXPECT_FALSE (ed.header->browser->isVisible());
}

TEST_F (EditorTest, ResizingScalesTheMetricsAndIsRemembered)
{
    auto& ed = openEditor();
    const float initial = ed.metrics.initialHeight;
    const float initialLine = getLineThickness (*ed.header);

    // Growing by 1.2 makes currentHeight follow the window while initialHeight stays, so getScale
    // is about 1.2. Line thickness and header height scale with it, and the new size is stored in
    // the processor.
    ed.setSize (static_cast<int> (ed.getWidth() * 1.2f), static_cast<int> (initial * 1.2f));
    EXPECT_FLOAT_EQ (ed.metrics.currentHeight, static_cast<float> (ed.getHeight()));
    EXPECT_NEAR (ed.metrics.getScale(), 1.2f, 0.01f);
    EXPECT_NEAR (getLineThickness (*ed.header), initialLine * 1.2f, 0.02f);
    EXPECT_EQ (ed.header->getHeight(), static_cast<int> (ed.metrics.getScale() * ed.metrics.headerHeight));
    EXPECT_FLOAT_EQ (processor.editorWidth, static_cast<float> (ed.getWidth()));
    EXPECT_FLOAT_EQ (processor.editorHeight, static_cast<float> (ed.getHeight()));

    // Reopened, the window takes the stored size; the units stay those of the opening size.
    const auto stored = ed.getBounds().withZeroOrigin();
    auto& again = openEditor();
    EXPECT_EQ (again.getLocalBounds(), stored);
    EXPECT_FLOAT_EQ (again.metrics.initialHeight, initial);
    EXPECT_NEAR (again.metrics.getScale(), 1.2f, 0.01f);
}

TEST_F (EditorTest, ASinglePageHasNoTabsAndNoTabRow)
{
    // This design has a single page, so the page selector is never added, tabHeight is 0 and the
    // page starts right under the header.
    auto& ed = openEditor (true);
    EXPECT_EQ (ed.pageSelector->getParentComponent(), nullptr);
    EXPECT_FLOAT_EQ (ed.metrics.tabHeight, 0.0f);
    EXPECT_EQ (design->general->getY(), static_cast<int> (ed.metrics.headerHeight));
    // Descriptors whose sections are on no page get no place: they are not built here.
    EXPECT_EQ (ed.getControl (LowCut), nullptr);
}

TEST_F (EditorTest, RightClickOpensTheValueEditorForHostParametersOnly)
{
    auto& ed = openEditor();
    // An entry with no parameter is not a host parameter, so with only such entries the overlay
    // stays hidden.
    ed.showControlEditor ({ ControlEditorEntry ("PEAK", nullptr) });
    EXPECT_FALSE (ed.controlEditorOverlay->isVisible());

    auto* amount = processor.getKernel().getParameterList().getParameter (Amount);
    auto* unshown = processor.getKernel().getParameterList().getParameter (Unshown);
    // Once an entry has a parameter the overlay opens, with one visible row per entry given.
    ed.showControlEditor ({ ControlEditorEntry ("AMOUNT", amount), ControlEditorEntry ("OTHER", unshown) });
    EXPECT_TRUE (ed.controlEditorOverlay->isVisible());
    EXPECT_TRUE (ed.controlEditorOverlay->rows[0]->isVisible());
    EXPECT_TRUE (ed.controlEditorOverlay->rows[1]->isVisible());

    // Shown again with a single entry, the overlay hides the rows beyond it instead of keeping the
    // previous call's rows.
    ed.controlEditorOverlay->setVisible (false);
    ed.showControlEditor ({ ControlEditorEntry ("AMOUNT", amount) });
    EXPECT_TRUE (ed.controlEditorOverlay->rows[0]->isVisible());
    EXPECT_FALSE (ed.controlEditorOverlay->rows[1]->isVisible());
}

TEST_F (EditorTest, PaintsAtEverySize)
{
    auto& ed = openEditor();
    ed.timerCallback();
    // The heights 295, 590 and 708 are the minimum, design and maximum sizes. The width keeps the
    // 1400:590 ratio through integer arithmetic, so 295 gives 700.
    for (int height : { 295, 590, 708 })
    {
        ed.setSize (height * 1400 / 590, height);
        const auto image = ed.createComponentSnapshot (ed.getLocalBounds());
        // A pixel near the left edge at half height must have a non-zero ARGB value, showing that
        // something was painted there at each size.
        EXPECT_EQ (image.getPixelAt (1, ed.getHeight() / 2).getARGB() != 0, true);
    }
}

TEST_F (EditorTest, ClosingStopsTheDisplayFeedAndReopeningStartsIt)
{
    openEditor();
    EXPECT_TRUE (processor.getKernel().displayEnabled.load());
    EXPECT_TRUE (processor.hasMidiDisplayDelegate());
    // Closing turns the kernel's display feed off and removes the processor's MIDI display
    // delegate.
    closeEditor();
    EXPECT_FALSE (processor.getKernel().displayEnabled.load());
    EXPECT_FALSE (processor.hasMidiDisplayDelegate());

    // With the editor gone, parameter changes reach nothing of it.
    processor.setFromHost (Poly, 1.0f);
    processor.setFromHost (SyncMode, 1.0f);

    // A reopened editor reads the current values while opening, so Amount is already dimmed by
    // Poly 1 before any tick.
    openEditor();
    EXPECT_TRUE (processor.getKernel().displayEnabled.load());
    EXPECT_TRUE (control (Amount).dimmed);
}
} // namespace
} // namespace kestrun
