/*
 * Tests the control editor overlay, which shows one or two value rows, parses the text typed into
 * them and writes the result to host parameters. Entries come either through open with the
 * processor's parameter tree, which keeps only the entries the tree can resolve, or through
 * showTargets with host parameter and entry pairs built by LooseParameter. Each test types into a
 * row and presses OK or the default button with pressAndRelease. It then reads the parameter
 * value, the undo history or the overlay's visibility.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/ControlEditorOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun
{
namespace
{
using namespace test;

/** A host parameter outside any tree with its engine record, for rows shown directly. */
struct LooseParameter
{
    // Pairs an engine record built from a range spec with a host float parameter under the same
    // identifier. The host range is plain linear from minimum to maximum, so host.get() returns
    // user units.
    LooseParameter (const char* id, float minimum, float maximum, int type, std::initializer_list<int> flags, float value, float defaultValue)
        : engine (0, id, makeRangeSpec (minimum, maximum, type, flags), defaultValue, 0),
          host (juce::ParameterID (id, 1), id, juce::NormalisableRange<float> (minimum, maximum), value)
    {
    }

    // Pairs the host parameter with an entry for the engine record, so showTargets can show a row
    // without any tree lookup.
    ControlEditorTarget target (const juce::String& label = "LABEL") { return { &host, ControlEditorEntry (label, &engine) }; }

    Parameter engine;
    juce::AudioParameterFloat host;
};

class ControlEditor : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        editorStandIn.place (overlay).setBounds (0, 0, 1000, 400);
    }

    // rows holds a component for each row slot; with one target the second still exists but is
    // hidden.
    ControlEditorParameter& row (size_t i) { return *overlay.rows[i]; }

    /** Types into the first row and presses a button of it. */
    void typeAndPress (const juce::String& text, juce::Button& (*button) (ControlEditorParameter&))
    {
        // The text is set without notification, so it is parsed only when the pressed button's
        // handler reads the field.
        row (0).valueField.setText (text, false);
        pressAndRelease (button (row (0)));
    }

    static juce::Button& ok (ControlEditorParameter& r) { return r.okButton; }
    static juce::Button& reset (ControlEditorParameter& r) { return r.defaultButton; }

    ControlTestProcessor processor;
    ControlEditorOverlay overlay;
};

TEST_F (ControlEditor, OpensForTheEntriesTheTreeKnows)
{
    LooseParameter stranger ("NotInTheTree", 0.0f, 1.0f, Decimal, {}, 0.5f, 0.5f);
    auto& tree = processor.getParameterTree();

    // Display-only slots and unknown identifiers open nothing.
    EXPECT_FALSE (overlay.open ({ ControlEditorEntry ("PEAK", nullptr), ControlEditorEntry ("X", &stranger.engine) }, tree));
    // An open that keeps no entry leaves the overlay hidden, with no targets.
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_TRUE (overlay.targets.empty());

    processor.setFromHost (Slot::Volume, -6.0f);
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("PEAK", nullptr), ControlEditorEntry ("VOLUME", processor.parameter (Slot::Volume)) }, tree));
    EXPECT_TRUE (overlay.isVisible());
    ASSERT_EQ (overlay.targets.size(), 1u);
    EXPECT_TRUE (row (0).isVisible());
    EXPECT_FALSE (row (1).isVisible());
    EXPECT_EQ (row (0).nameLabel.getText(), "VOLUME");
    // The field shows the current user value, so the -6 dB written through the host appears as -6.
    EXPECT_EQ (row (0).valueField.getText(), "-6");
    EXPECT_EQ (row (0).unitLabel.getText(), "dB");

    // One row in the middle fifth of the width, 30 % of the height tall.
    EXPECT_EQ (overlay.contentBounds, juce::Rectangle<int> (400, 140, 200, 120));
    // A single row takes the whole content area: x = (1000 - 200) / 2 = 400 and y = (400 - 120) /
    // 2 = 140.
    EXPECT_EQ (row (0).getBounds(), overlay.contentBounds);

    // Two rows share the middle 60 %, side by side.
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("LOW", processor.parameter (Slot::LowCut)),
                                 ControlEditorEntry ("HIGH", processor.parameter (Slot::HighCut)) },
                               tree));
    EXPECT_TRUE (row (1).isVisible());
    // The 600-pixel middle band from 200 to 800 splits into two rows 300 wide.
    EXPECT_EQ (row (0).getBounds(), juce::Rectangle<int> (200, 140, 300, 120));
    EXPECT_EQ (row (1).getBounds(), juce::Rectangle<int> (500, 140, 300, 120));
    EXPECT_EQ (row (1).nameLabel.getText(), "HIGH");
    EXPECT_EQ (row (1).valueField.getText(), "5000");
    EXPECT_EQ (row (1).unitLabel.getText(), "Hz");
}

TEST_F (ControlEditor, TypedValuesAreSetThroughTheTreeAndOtherTextIsRefused)
{
    auto& tree = processor.getParameterTree();
    struct Case
    {
        const char* text;
        float expected; // NaN: refused, the control keeps 55
    };
    // NaN marks the refused cases, and the loop checks them with std::isnan because NaN never
    // compares equal.
    const float refused = std::nanf ("");
    // Amount runs 0 to 100 %.
    const Case cases[] = { { "40", 40.0f },       { " 12.5 ", 12.5f }, { "30 %", 30.0f }, { "1e1", 10.0f }, { "250", 100.0f },
                           { "-3", 0.0f },        { "abc", refused },  { " 12abc", refused }, { "", refused }, { "1,5", 1.5f },
                           { "1,5,2", refused }, { "1.5,2", refused }, { "--2", refused },    { "1e", refused },   { "inf", refused }, { "1e999", refused }, { "5 dB", refused } };
    for (const auto& c : cases)
    {
        // Each case starts from 55 with a fresh open. A refused text must leave the value at 55,
        // keep the overlay open and show notAValueText. An accepted one is clamped, so 250 gives
        // 100 and -3 gives 0.
        processor.setFromHost (Slot::Amount, 55.0f);
        ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
        EXPECT_EQ (row (0).unitLabel.getText(), "%");
        typeAndPress (c.text, ok);
        if (std::isnan (c.expected))
        {
            EXPECT_NEAR (processor.userValue (Slot::Amount), 55.0f, 1e-3f) << c.text;
            EXPECT_TRUE (overlay.isVisible()) << c.text;
            EXPECT_EQ (row (0).valueField.getText(), ControlEditorParameter::notAValueText) << c.text;
        }
        else
        {
            EXPECT_NEAR (processor.userValue (Slot::Amount), c.expected, 1e-3f) << c.text;
            EXPECT_FALSE (overlay.isVisible()) << c.text;
        }
    }

    // Return in the field works like OK.
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
    row (0).valueField.setText ("33", false);
    // onReturnKey runs the same path as OK.
    row (0).valueField.onReturnKey();
    EXPECT_NEAR (processor.userValue (Slot::Amount), 33.0f, 1e-3f);
}

TEST_F (ControlEditor, EachTypedValueIsAnUndoStepOfItsOwn)
{
    auto& tree = processor.getParameterTree();
    ASSERT_NE (tree.undoManager, nullptr);
    processor.setFromHost (Slot::Amount, 10.0f);
    tree.copyState(); // the tree records its steps late
    // The history is cleared only after the flush, so the starting value 10 is the baseline rather
    // than an undo step.
    tree.undoManager->clearUndoHistory();

    for (const char* text : { "20", "30" })
    {
        ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
        typeAndPress (text, ok);
        // Flushing after each OK records 20 and 30 as separate steps.
        tree.copyState();
    }
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
    pressAndRelease (row (0).defaultButton);
    tree.copyState();

    const float defaultValue = processor.parameter (Slot::Amount)->defaultValue;
    EXPECT_NEAR (processor.userValue (Slot::Amount), defaultValue, 1e-3f);
    // Undo walks back from the default to 30, 20 and 10: three steps, one for each OK or reset.
    for (float expected : { 30.0f, 20.0f, 10.0f })
    {
        ASSERT_TRUE (tree.undoManager->undo());
        tree.copyState();
        EXPECT_NEAR (processor.userValue (Slot::Amount), expected, 1e-3f);
    }
}

TEST_F (ControlEditor, ResetSetsTheDefault)
{
    auto& tree = processor.getParameterTree();
    processor.setFromHost (Slot::Amount, 80.0f);
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
    pressAndRelease (row (0).defaultButton);
    // Reset writes Amount's default of 25 from the parameter table and closes the overlay.
    EXPECT_NEAR (processor.userValue (Slot::Amount), 25.0f, 1e-3f);
    EXPECT_FALSE (overlay.isVisible());
}

TEST_F (ControlEditor, ClickBesideThePanelChangesNothing)
{
    auto& tree = processor.getParameterTree();
    processor.setFromHost (Slot::Amount, 70.0f);
    ASSERT_TRUE (overlay.open ({ ControlEditorEntry ("AMOUNT", processor.parameter (Slot::Amount)) }, tree));
    row (0).valueField.setText ("5", false);
    // The press at 10,10 is outside the content area, so it closes the overlay and the typed 5 is
    // never applied.
    overlay.mouseDown (mouseEventAt (overlay, { 10.0f, 10.0f }, leftButton));
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_NEAR (processor.userValue (Slot::Amount), 70.0f, 1e-3f);
}

TEST_F (ControlEditor, RatesWithoutHertzAreEditedAsPeriods)
{
    LooseParameter rate ("LfoRate", 0.1f, 20.0f, Rate, {}, 4.0f, 1.0f);
    overlay.showTargets ({ rate.target() });
    // Without the hertz flag a rate is shown as a period in milliseconds: 4 Hz shows as 1000 / 4 =
    // 250 ms, and typing 500 ms sets 1000 / 500 = 2 Hz.
    EXPECT_EQ (row (0).valueField.getText(), "250");
    EXPECT_EQ (row (0).unitLabel.getText(), "ms");
    typeAndPress ("500", ok);
    EXPECT_NEAR (rate.host.get(), 2.0f, 1e-4f);

    // A period of 0 asks for an endless rate: the fastest the parameter has.
    overlay.showTargets ({ rate.target() });
    typeAndPress ("0", ok);
    EXPECT_NEAR (rate.host.get(), 20.0f, 1e-4f);
    EXPECT_FALSE (std::isnan (rate.host.get()));

    LooseParameter hertz ("LfoRateHz", 0.1f, 20.0f, Rate, { ParameterFlags::RateInHertz }, 4.0f, 1.0f);
    // With RateInHertz the value is shown and typed in hertz, unconverted.
    overlay.showTargets ({ hertz.target() });
    EXPECT_EQ (row (0).valueField.getText(), "4");
    EXPECT_EQ (row (0).unitLabel.getText(), "Hz");
    typeAndPress ("8", ok);
    EXPECT_NEAR (hertz.host.get(), 8.0f, 1e-4f);
}

TEST_F (ControlEditor, ValuesAreWrittenWithSixSignificantDigits)
{
    LooseParameter big ("Big", 0.0f, 2.0e6f, Decimal, {}, 0.0f, 0.0f);
    // Six significant digits: 1234567 is written as 1.23457e+06, while 0.1 and 20000 are written
    // with no exponent and no trailing zeros.
    const std::pair<float, const char*> cases[] = { { 0.1f, "0.1" }, { 20000.0f, "20000" }, { 1234567.0f, "1.23457e+06" }, { 0.0f, "0" } };
    for (const auto& [value, text] : cases)
    {
        big.host = value;
        overlay.showTargets ({ big.target() });
        EXPECT_EQ (row (0).valueField.getText(), text) << value;
    }
}

TEST_F (ControlEditor, CustomLinearMappingConvertsBothWays)
{
    LooseParameter mix ("Mix", 0.0f, 1.0f, Percent, {}, 0.75f, 0.5f);
    // With a custom mapping the field maps the normalised entry value linearly onto rangeStart to
    // rangeEnd. The value 0.25 shows as -50 + 0.25 * 100 = 25. Typing -40 sets (-40 + 50) / 100 =
    // 0.1, and because the host range is 0 to 1 that is also the host value.
    auto target = mix.target ("MIX");
    target.entry.hasCustomMapping = true;
    target.entry.rangeStart = -50.0f;
    target.entry.rangeEnd = 50.0f;
    target.entry.unitText = "ct";
    target.entry.value = 0.25f;

    overlay.showTargets ({ target });
    EXPECT_EQ (row (0).valueField.getText(), "25");
    EXPECT_EQ (row (0).unitLabel.getText(), "ct");
    typeAndPress ("-40", ok);
    EXPECT_NEAR (mix.host.get(), 0.1f, 1e-5f);

    overlay.showTargets ({ target });
    pressAndRelease (row (0).defaultButton);
    EXPECT_NEAR (mix.host.get(), 0.25f, 1e-5f) << "the mapping's display default, not the parameter's";

    // An empty unit text keeps the parameter's own unit; the conversions replace the linear mapping.
    target.entry.unitText = {};
    target.entry.toDisplay = frequencyFromNormalised;
    // The test's expected values use convertFromNormalised and convertToNormalised with the same
    // functions and range, so they match the overlay only when it converts through toDisplay and
    // fromDisplay.
    target.entry.fromDisplay = frequencyToNormalised;
    target.entry.rangeStart = 20.0f;
    target.entry.rangeEnd = 20000.0f;
    overlay.showTargets ({ target });
    EXPECT_EQ (row (0).unitLabel.getText(), "%");
    const auto shown = row (0).valueField.getText().getFloatValue();
    EXPECT_NEAR (shown, convertFromNormalised (frequencyFromNormalised, 20.0f, 20000.0f, 0.25f), 0.05f);
    typeAndPress ("632.456", ok);
    EXPECT_NEAR (mix.host.get(), convertToNormalised (frequencyToNormalised, 20.0f, 20000.0f, 632.456f), 1e-4f);

    // A later opening without mapping ignores the fields kept from this one.
    auto plain = mix.target ("MIX");
    overlay.showTargets ({ plain });
    // A new entry without mapping clears useDisplayMapping, so reset goes back to the parameter's
    // own default of 0.5.
    EXPECT_FALSE (row (0).useDisplayMapping);
    pressAndRelease (row (0).defaultButton);
    EXPECT_NEAR (mix.host.get(), 0.5f, 1e-5f);
}

TEST_F (ControlEditor, UnitByParameterType)
{
    // getUnitText picks a unit for each parameter type. Rate gives ms because rates without the
    // hertz flag are edited as periods, and the unnamed types 12 and 40 give no unit.
    const std::pair<int, const char*> cases[] = { { Decimal, "" }, { Integer, "" }, { Switch, "" },     { Percent, "%" },
                                                  { Seconds, "s" }, { Milliseconds, "ms" }, { Degrees, "\xc2\xb0" }, { Rate, "ms" },
                                                  { Frequency, "Hz" }, { Plain, "st" }, { Decibels, "dB" }, { 11, "\xc2\xb0" },
                                                  { 12, "" },       { 40, "" } };
    for (const auto& [type, unit] : cases)
    {
        // Only the type changes between cases, so the unit depends on the type alone.
        const Parameter parameter (0, "P", makeRangeSpec (0.0f, 1.0f, type, {}), 0.0f, 0);
        EXPECT_EQ (ControlEditorParameter::getUnitText (parameter), unit) << type;
    }
}

TEST_F (ControlEditor, MoreThanTwoTargetsKeepTheFirstTwo)
{
    LooseParameter a ("A", 0.0f, 1.0f, Decimal, {}, 0.1f, 0.0f), b ("B", 0.0f, 1.0f, Decimal, {}, 0.2f, 0.0f),
        c ("C", 0.0f, 1.0f, Decimal, {}, 0.3f, 0.0f);
    // Only the first two targets are kept, so C is dropped and B stays in the second row.
    overlay.showTargets ({ a.target ("A"), b.target ("B"), c.target ("C") });
    EXPECT_EQ (overlay.targets.size(), 2u);
    EXPECT_EQ (row (1).nameLabel.getText(), "B");
}

TEST_F (ControlEditor, PaintsAtSeveralSizes)
{
    // Paints the empty overlay first, then paints two rows at tiny, medium and large sizes;
    // nothing may assert.
    paintAtSizes (overlay, { { 0, 0, 0, 0 }, { 0, 0, 1000, 400 } });
    LooseParameter a ("A", 0.0f, 1.0f, Decimal, {}, 0.1f, 0.0f), b ("B", 0.0f, 1.0f, Decimal, {}, 0.2f, 0.0f);
    overlay.showTargets ({ a.target(), b.target() });
    paintAtSizes (overlay, { { 0, 0, 3, 3 }, { 0, 0, 700, 250 }, { 0, 0, 1680, 560 } });
}
} // namespace
} // namespace kestrun
