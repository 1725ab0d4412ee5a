/*
 * Tests that the instrument's editor ties its curve, envelope and sequencer displays to the right
 * host parameters and engine feedback. The fixture prepares a processor, builds its editor over
 * scoped data folders and ticks it once. Tests reach a control by its layout index through
 * control<T>, change parameters in user units through set, and read them back through value. They
 * also drive mouse events directly, checking the stored values, undo step counts and gesture
 * pairing. The sequencer test then runs audio blocks and checks that the drawn playhead matches
 * the engine's live feedback.
 */
#include "presets/PresetTestSupport.h"

#include "core/KestrunProcessor.h"
#include "ui/displays/ADSRContainer.h"
#include "ui/displays/CurveSequencerContainer.h"
#include "ui/displays/DisplayTestHelpers.h"
#include "ui/displays/SimpleCurveContainer.h"
#include "ui/product/KestrunEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace kestrun
{
namespace
{
/** The instrument's editor over private data folders, with the sequencer, curves and envelopes it builds. */
class ProductDisplays : public ::testing::Test
{
protected:
    // The processor is prepared before the editor is built, and the editor is ticked once so every
    // test starts after its first round of timer work.
    ProductDisplays()
    {
        processor = std::make_unique<KestrunProcessor>();
        processor->prepareToPlay (48000.0, 256);
        editor = std::make_unique<KestrunEditor> (*processor);
        editor->timerCallback();
    }

    ~ProductDisplays() override
    {
        // The processor is told the editor is going before the editor is destroyed, while the
        // pointer it receives still names a live object.
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** The editor's control of a parameter, as the kind the layout gives it. */
    template <typename T>
    T& control (int index)
    {
        // Throws instead of returning null, so a wrong index or control kind fails the test with
        // the index in the message.
        if (auto* found = dynamic_cast<T*> (editor->getControl (index)))
            return *found;
        throw std::runtime_error ("no control of that kind for parameter " + std::to_string (index));
    }

    // The id must name a parameter of the tree, because the lookup is dereferenced without a
    // check.
    juce::RangedAudioParameter& host (const juce::String& id) { return *processor->getParameterTree().getParameter (id); }
    // value maps the host's normalised 0..1 back to user units through the parameter's range, and
    // set does the reverse. This lets tests write values such as 12 steps per beat directly.
    float value (const juce::String& id) { return host (id).convertFrom0to1 (host (id).getValue()); }
    void set (const juce::String& id, float userValue) { host (id).setValueNotifyingHost (host (id).convertTo0to1 (userValue)); }
    void tick() { editor->timerCallback(); }

    int undoSteps()
    {
        // Reads the tree's state first, then counts the undo manager's descriptions. Callers
        // compare the counts taken before and after an action.
        processor->getParameterTree().copyState();
        return processor->getUndoManager().getUndoDescriptions().size();
    }

    /** The height of a curve path's point at a quarter of its width (its 26th; a bipolar curve passes the centre whatever its tension). */
    static float quarterOf (const juce::Path& path)
    {
        int n = 0;
        for (juce::Path::Iterator it (path); it.next();)
            if (n++ == 25)
                return it.y1;
        // Returns -1 when the path has fewer than 26 elements.
        return -1.0f;
    }

    static juce::String stepId (int step, const char* what)
    {
        // Step numbers are zero-based but ids are one-based and padded to two digits: stepId (0,
        // "Value") gives "SequencerStep01Value", and stepId (11, "Curve") gives
        // "SequencerStep12Curve".
        return "SequencerStep" + juce::String (step + 1).paddedLeft ('0', 2) + what;
    }

    testing::ScopedDataFolders folders;
    std::unique_ptr<KestrunProcessor> processor;
    std::unique_ptr<KestrunEditor> editor;
};

TEST_F (ProductDisplays, EveryCurveOfTheLayoutShowsItsParameterAndItsFeedback)
{
    struct Case
    {
        int index;
        const char* curve;
        int feedback; // -1: no output marker
        bool modeToggle;
    };
    // Each row gives the layout index, the curve parameter id, the engine's feedback index and
    // whether the container has a mode toggle.
    const Case cases[] = {
        { 116, "Lfo1TimeShape", -1, false },         { 130, "Lfo2TimeShape", -1, false },        { 153, "Lfo3TimeShape", -1, false },
        { 167, "Lfo4TimeShape", -1, false },         { 252, "ModWheelCurve", 259, false },       { 253, "PressureCurve", 260, false },
        { 254, "SlideCurve", 261, true },            { 256, "NoteOnVelocityCurve", 262, false }, { 257, "NoteOffVelocityCurve", 263, false },
        { 258, "KeyboardCurve", 264, false },
    };

    for (const auto& c : cases)
    {
        auto& container = control<SimpleCurveContainer> (c.index);
        auto& view = container.getView();
        ASSERT_NE (container.parameter, nullptr) << c.index;
        EXPECT_EQ (container.parameter->id, c.curve);
        EXPECT_EQ (view.curveParameter, &host (c.curve));
        EXPECT_EQ (view.liveCurve, processor->getKernel().getLiveValues (c.index)) << c.curve << ": the modulated curve comes from the engine";
        EXPECT_EQ (container.getModeToggle() != nullptr, c.modeToggle) << c.curve;
        const std::atomic<float>* feedback = c.feedback < 0 ? nullptr : processor->getKernel().getLiveValues (c.feedback);
        EXPECT_EQ (view.markerSource, feedback) << c.curve;

        // A changed tension bends the drawing, repainted on the next tick.
        const float before = quarterOf (view.createCurvePath (view.getCurrentValue()));
        // Refreshing first means the repaint flag checked after set comes from this change and not
        // from an earlier one.
        container.refresh();
        set (c.curve, 0.8f);
        EXPECT_TRUE (view.needsRepaint.load()) << c.curve;
        EXPECT_GT (std::abs (quarterOf (view.createCurvePath (view.getCurrentValue())) - before), 5.0f) << c.curve;
    }

    // The keyboard curve is always bipolar; the slide curve follows its mode.
    EXPECT_TRUE (control<SimpleCurveContainer> (258).getView().bipolar.load());
    // SlideMode 0 leaves the slide curve unipolar, and 1 makes it bipolar.
    for (const float mode : { 0.0f, 1.0f })
    {
        set ("SlideMode", mode);
        EXPECT_EQ (control<SimpleCurveContainer> (254).getView().bipolar.load(), mode != 0.0f);
    }
}

TEST_F (ProductDisplays, EnvelopeHandlesSetTheirParametersWithinTheirRanges)
{
    struct Case
    {
        int index;
        const char* parameters[5];
    };
    const Case cases[] = {
        { 44, { "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease", "AmpVelocity" } },
        { 69, { "FilterAttack", "FilterDecay", "FilterSustain", "FilterRelease", "FilterVelocity" } },
        { 137, { "Envelope1Attack", "Envelope1Decay", "Envelope1Sustain", "Envelope1Release", "Envelope1Velocity" } },
        { 174, { "Envelope2Attack", "Envelope2Decay", "Envelope2Sustain", "Envelope2Release", "Envelope2Velocity" } },
    };

    test::GestureRecorder gestures (*processor);
    for (const auto& c : cases)
    {
        // Reset for each envelope so a stray change is charged to the envelope that caused it.
        gestures.changesOutsideGestures = 0;
        auto& envelope = control<ADSRContainer> (c.index);
        ASSERT_EQ (envelope.getNumSliders(), 5) << c.index;
        EXPECT_TRUE (envelope.titleVisible) << "the product shows the envelopes' titles";

        for (int column = 0; column < 5; ++column)
        {
            const juce::String id (c.parameters[column]);
            auto& slider = *envelope.getSlider (column).slider;
            ASSERT_GT (slider.getHeight(), 20) << id;
            // Positions are measured along the look-and-feel's track bounds, not the whole
            // component, so the proportions below refer to the handle's real travel.
            const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
            const auto top = static_cast<float> (area.getY());
            const auto length = static_cast<float> (area.getHeight());
            const auto& range = host (id).getNormalisableRange();

            // A press three quarters down the handle's track, dragged to a quarter: proportions 0.25, then 0.75.
            processor->getUndoManager().clearUndoHistory();
            const int stepsBefore = undoSteps();
            const float x = 0.5f * static_cast<float> (slider.getWidth());
            // The track's top is the maximum, so a press three quarters down gives proportion
            // 0.25. Snapping covers stepped ranges, and the tolerance is 2% of the range's span.
            slider.mouseDown (test::mouseEventAt (slider, { x, top + 0.75f * length }, test::leftButton, { x, top + 0.75f * length }));
            EXPECT_NEAR (value (id), range.snapToLegalValue (range.convertFrom0to1 (0.25f)), 0.02f * (range.end - range.start)) << id;
            slider.mouseDrag (test::mouseEventAt (slider, { x, top + 0.25f * length }, test::leftButton, { x, top + 0.75f * length }));
            slider.mouseUp (test::mouseEventAt (slider, { x, top + 0.25f * length }, test::leftButton, { x, top + 0.75f * length }));
            const float dragged = value (id);
            EXPECT_NEAR (range.convertTo0to1 (dragged), 0.75f, 0.01f) << id;
            // The press, drag and release together must make exactly one undo step.
            EXPECT_EQ (undoSteps() - stepsBefore, 1) << id << ": one drag, one undo step";

            // Beyond the ends the value stays in the parameter's range.
            slider.mouseDown (test::mouseEventAt (slider, { x, top - 200.0f }, test::leftButton, { x, top - 200.0f }));
            // A press 200 px above the track clamps exactly to the range end, and the drag 300 px
            // below it clamps to the start.
            EXPECT_EQ (value (id), range.end) << id;
            slider.mouseDrag (test::mouseEventAt (slider, { x, top + length + 300.0f }, test::leftButton, { x, top - 200.0f }));
            slider.mouseUp (test::mouseEventAt (slider, { x, top + length + 300.0f }, test::leftButton, { x, top - 200.0f }));
            EXPECT_EQ (value (id), range.start) << id;
        }

        EXPECT_EQ (gestures.stillOpen(), 0) << "every drag ends the host's gesture it began";
        EXPECT_EQ (gestures.changesOutsideGestures, 0);

        // A parameter set elsewhere moves the picture: the attack's peak follows its slider.
        set (c.parameters[0], host (c.parameters[0]).convertFrom0to1 (0.6f));
        EXPECT_NEAR (envelope.getShape().attack, 0.6f, 1.0e-3f) << c.index;
        set (c.parameters[2], 0.25f);
        EXPECT_NEAR (envelope.getShape().sustain, host (c.parameters[2]).getValue(), 1.0e-3f) << c.index;
    }
}

TEST_F (ProductDisplays, SequencerDrawsSnappedStepsAndFollowsTheEnginesPlayhead)
{
    // Enables the sequencer and grid snapping at 12 steps per beat, then ticks so the grid takes
    // the new settings before it is measured.
    set ("SequencerState", 1.0f);
    set ("SequencerGridSnap", 1.0f);
    set ("SequencerStepsPerBeat", 12.0f);
    tick();
    auto& sequencer = control<CurveSequencerContainer> (192);
    auto& grid = sequencer.getGrid();
    ASSERT_FALSE (sequencer.dimmed);
    ASSERT_EQ (grid.getGridLines().size(), 25u);

    // Drawing across four steps sets each to a multiple of 1/24, as one undo step.
    processor->getUndoManager().clearUndoHistory();
    const int stepsBefore = undoSteps();
    // a is the pixel height of the value area at the grid's top. The step footers fill the rest
    // below it.
    const float a = grid.getValueAreaShare() * static_cast<float> (grid.getHeight());
    // Centre of one of 16 equal columns: step 2 lies at 2.5/16 of the width.
    const auto columnX = [&grid] (int step) { return (static_cast<float> (step) + 0.5f) * static_cast<float> (grid.getWidth()) / 16.0f; };
    grid.mouseDown (test::mouseEventAt (grid, { columnX (2), 0.9f * a }, test::leftButton));
    grid.mouseDrag (test::mouseEventAt (grid, { columnX (5), 0.2f * a }, test::leftButton));
    grid.mouseUp (test::mouseEventAt (grid, { columnX (5), 0.2f * a }, test::leftButton));
    for (int step = 2; step <= 5; ++step)
    {
        const float level = value (stepId (step, "Value")) * 24.0f;
        EXPECT_NEAR (level, std::round (level), 1.0e-3f) << step;
    }
    // At 0.2a from the top the raw level is 0.8, and 0.8 × 24 = 19.2 snaps to 19, giving 19/24.
    EXPECT_NEAR (value (stepId (5, "Value")), 19.0f / 24.0f, 1.0e-4f);
    EXPECT_EQ (undoSteps() - stepsBefore, 1);

    // Clicks on a step's footer walk its curve kind through 0..4, each written as that exact index.
    const float footerY = a + 0.5f * (static_cast<float> (grid.getHeight()) - a);
    // Each click moves the kind one place on, wrapping from 4 back to 0.
    for (const int kind : { 2, 3, 4, 0, 1 })
    {
        grid.mouseDown (test::mouseEventAt (grid, { columnX (7), footerY }, test::leftButton));
        grid.mouseUp (test::mouseEventAt (grid, { columnX (7), footerY }, test::leftButton));
        EXPECT_EQ (value (stepId (7, "Curve")), static_cast<float> (kind));
        // The normalised value is kind / 4, so kind 3 is stored as 0.75.
        EXPECT_EQ (host (stepId (7, "Curve")).getValue(), static_cast<float> (kind) / 4.0f);
        EXPECT_EQ (sequencer.getStep (7).getKind(), kind);
    }

    // Shortening the length hides the later steps on the next tick.
    set ("SequencerLength", 6.0f);
    tick();
    for (int step = 0; step < 16; ++step)
        EXPECT_EQ (sequencer.getStep (step).isVisible(), step < 6) << step;

    // While notes play, the marker stands where the engine says the sequencer is.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    bool moved = false;
    // At most 400 blocks of 256 samples at 48 kHz, about 2.1 s. The loop stops as soon as the
    // playhead reaches a step after the first.
    for (int block = 0; block < 400 && ! moved; ++block)
    {
        processor->processBlock (buffer, midi);
        // Cleared after the first block so the note-on is sent once and the note stays held.
        midi.clear();
        tick();

        const auto* feedback = processor->getKernel().getLiveValues (227);
        // feedback[0] holds the step index plus a fraction through that step, and feedback[1]
        // holds the level. For example, 2.4 shows on step 2 at fraction 0.4.
        const float position = feedback[0].load();
        const int shown = static_cast<int> (std::floor (position));
        ASSERT_GE (shown, 0);
        ASSERT_LT (shown, 6) << "the engine plays only the active steps";
        EXPECT_NEAR (sequencer.getStep (shown).getPlayheadFraction(), position - std::floor (position), 1.0e-6f);
        EXPECT_EQ (sequencer.getStep (shown).getPlayheadLevel(), feedback[1].load());
        for (int other = 0; other < 16; ++other)
            EXPECT_TRUE (other == shown || sequencer.getStep (other).getPlayheadFraction() < 0.0f) << other;
        moved = shown > 0;
    }
    EXPECT_TRUE (moved) << "the playhead went on to a later step";
}
} // namespace
} // namespace kestrun
