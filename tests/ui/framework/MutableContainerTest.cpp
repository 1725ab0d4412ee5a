/*
 * Tests MutableContainer, a panel whose rows show parameters formatted through a mode table. The
 * fixture fills the table's "Volume" entry with three rows and gives them weights 2, 1 and 1.
 * Before each test it places the panel at 100 × 200 and attaches it to the processor's state.
 * Values set through setFromHost only show after refresh, which formats each row's text and
 * applies its dimming.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/MutableContainer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrun
{
namespace
{
using namespace test;

// Maps 0..1 onto the range through the square of the value: 0.5 on 0..100 gives 0 + 0.25 × 100 =
// 25.
void percentToDisplay (float minimum, float maximum, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = minimum + values[i] * values[i] * (maximum - minimum);
}

class Mutable : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        // The first field is the value the right-click entry reports (0.25 for Amount), followed
        // by the range, unit text and display conversion. The last field names the row this row
        // switches (-1 for none), so Gate's 2 makes it switch row 2.
        table["Volume"] = { { "Level", { 0.5f, -60.0f, 6.0f, " dB", nullptr, nullptr, -1 } },
                            { "Gate", { 0.0f, 0.0f, 1.0f, "", nullptr, nullptr, 2 } },
                            { "Amount", { 0.25f, 0.0f, 100.0f, " %", percentToDisplay, nullptr, -1 } } };
        panel.modeTable = &table;
        // Weights 2, 1 and 1 split 200 pixels into 100, 50 and 50.
        panel.rows = { { panel.sliders[0].get(), 2.0f }, { panel.onOff.get(), 1.0f }, { panel.knobs[2].get(), 1.0f } };
        for (auto& row : panel.rows)
            row.control->setVisible (true);
        editorStandIn.place (panel).setBounds (0, 0, 100, 200);
        // Attached last, after the table, rows and bounds are in place.
        panel.attachToState (processor.getParameterTree());
    }

    ControlTestProcessor processor;
    MutableModeTable table;
    MutableContainer panel { { processor.slot (Slot::Volume), processor.slot (Slot::Poly), processor.slot (Slot::Amount) }, "Panel" };
};

TEST_F (Mutable, BuildsItsControlsUpFront)
{
    EXPECT_FALSE (panel.titleVisible);
    EXPECT_EQ (panel.children.size(), 7u);
    EXPECT_TRUE (panel.radio->normalised);
    EXPECT_EQ (panel.radio->buttons.size(), 3u);
    EXPECT_EQ (panel.onOff->lookAndFeel.onText, "ON");
    // The third slider is bound to a parameter but never added as a child.
    EXPECT_EQ (panel.sliders[2]->getParentComponent(), nullptr); // bound but never shown
    EXPECT_EQ (panel.frameworkParameters.size(), 3u);
    EXPECT_EQ (panel.knobs[1]->parameter, processor.slot (Slot::Poly));
}

TEST_F (Mutable, RefreshFormatsRowsAndDimsSwitchedRows)
{
    // The Volume row maps 0.5 linearly over -60..6: -60 + 0.5 × 66 = -27.
    processor.setFromHost (Slot::Volume, 0.5f); // a normalised-looking value, shown through the row's range
    processor.setFromHost (Slot::Amount, 0.5f);
    processor.setFromHost (Slot::Poly, 0.0f);
    panel.refresh();
    EXPECT_EQ (panel.sliders[0]->lookAndFeel.fixedText, "-27.0 dB");
    EXPECT_EQ (panel.knobs[2]->lookAndFeel.fixedText, "25.0 %"); // through the row's own conversion
    EXPECT_TRUE (panel.knobs[2]->dimmed);                        // row 1's parameter is 0: its switch row is dimmed

    // Turning Gate on removes row 2's dimming at the next refresh.
    processor.setFromHost (Slot::Poly, 1.0f);
    panel.refresh();
    EXPECT_FALSE (panel.knobs[2]->dimmed);
}

TEST_F (Mutable, ChangesFromOtherThreadsArriveAtTheNextRefresh)
{
    // The join makes the other thread's write finish before refresh reads it.
    std::thread host ([this] { processor.setFromHost (Slot::Volume, 1.0f); });
    host.join();
    panel.refresh();
    // 1.0 maps to the top of the range, 6 dB.
    EXPECT_EQ (panel.sliders[0]->lookAndFeel.fixedText, "6.0 dB");
}

TEST_F (Mutable, RowsAreBandsByWeight)
{
    (void) panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_EQ (panel.sliders[0]->getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
    EXPECT_EQ (panel.onOff->getBounds(), juce::Rectangle<int> (0, 100, 100, 50));
    EXPECT_EQ (panel.knobs[2]->getBounds(), juce::Rectangle<int> (0, 150, 100, 50));
    // Row edges are half-open: y = 100 belongs to row 1, and y = 200, the panel's bottom, is
    // outside every row.
    EXPECT_EQ (panel.rowAt (99.0f), 0);
    EXPECT_EQ (panel.rowAt (100.0f), 1);
    EXPECT_EQ (panel.rowAt (199.0f), 2);
    EXPECT_EQ (panel.rowAt (200.0f), -1);
}

TEST_F (Mutable, RightClickOpensTheRowWithItsMapping)
{
    RecordingDelegate delegate;
    panel.delegate = &delegate;
    // y = 170 falls in row 2 (150 to 200), which is the Amount row.
    panel.mouseDown (mouseEventAt (panel, { 50.0f, 170.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 1u);
    const auto& entry = delegate.last[0];
    EXPECT_EQ (entry.label, "Amount");
    EXPECT_EQ (entry.parameter, processor.parameter (Slot::Amount));
    EXPECT_TRUE (entry.hasCustomMapping);
    EXPECT_FLOAT_EQ (entry.value, 0.25f);
    EXPECT_EQ (entry.unitText, " %");
    EXPECT_FLOAT_EQ (entry.rangeEnd, 100.0f);
    EXPECT_EQ (entry.toDisplay, &percentToDisplay);

    // Without a mode table nothing opens.
    panel.modeTable = nullptr;
    panel.mouseDown (mouseEventAt (panel, { 50.0f, 10.0f }, rightButton));
    // The count stays at the single call from the first click.
    EXPECT_EQ (delegate.calls, 1);
}

TEST (MutableWithoutTable, ShowsNothingAndCopesWithMissingParameters)
{
    ControlTestProcessor processor;
    MutableContainer panel ({ processor.slot (Slot::Volume) }, "Panel");
    panel.attachToState (processor.getParameterTree());
    // With no mode table, refresh and painting at a normal and an empty size must still run.
    processor.setFromHost (Slot::Volume, -3.0f);
    panel.refresh();
    paintAtSizes (panel, { { 0, 0, 100, 100 }, { 0, 0, 0, 0 } });
    // Only one slot was given, so the second entry is null.
    EXPECT_EQ (panel.frameworkParameters[1], nullptr);
}
} // namespace
} // namespace kestrun
