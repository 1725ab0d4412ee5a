/*
 * Tests WavetableViewContainer and TableWaveshaperViewContainer against a FakeTable whose frames
 * hold known constants, so each drawn line's height can be predicted. makeDisplay attaches a
 * container, binds pointers into the table and calls refresh once. The tests then alternate paint,
 * which builds the window's cached paths, with refresh, which reads the table flags and the live
 * parameter values and clears the paths that are out of date. Results are checked through path
 * start points, repaint counts, the undo history and the value-editor delegate.
 */
#include "InstrumentDisplayFixture.h"

#include "engine/KestrunDSPKernel.h"
#include "ui/displays/TableWaveshaperViewContainer.h"
#include "ui/displays/WavetableViewContainer.h"

#include <vector>

namespace kestrun::test
{
namespace
{
// Fold is the parameter index right after position; index 5 is passed as the table shaper's third
// parameter.
constexpr int position = ParameterIndex::Osc1WavetablePosition; // 0..100
constexpr int fold = position + 1;                               // -100..100
constexpr int retrigger = 5;                                     // on/off

/**
    A table as the engine publishes it: frame f holds the constant
    0.5 f / (F - 1) (0.25 for a single frame), so the line at position p
    shows 0.5 p.
*/
struct FakeTable
{
    // The data is sized for the window's full frame capacity whatever the frame count, but only
    // max(frames, 1) frames are filled. This means zero frames still writes frame 0 with 0.25.
    // With 5 frames, frame 2 holds 0.5 * 2 / 4 = 0.25.
    explicit FakeTable (int frames) : frameCount (frames), data (WavetableWindow::frameCapacity * WavetableWindow::pointsPerFrame)
    {
        for (int f = 0; f < std::max (frames, 1); ++f)
            for (size_t i = 0; i < WavetableWindow::pointsPerFrame; ++i)
                data[static_cast<size_t> (f) * WavetableWindow::pointsPerFrame + i] = frames > 1 ? 0.5f * static_cast<float> (f) / static_cast<float> (frames - 1) : 0.25f;
    }

    int frameCount;
    std::vector<float> data;
    // Starts raised so the first refresh takes in the table.
    std::atomic<bool> changed { true };
    std::atomic<bool> show3D { true };
    std::atomic<bool> redraw { false };
};

/** The first point of every sub-path, and the last point of the path. */
struct PathSummary
{
    std::vector<juce::Point<float>> starts;
    juce::Point<float> last;
};

// A start point is recorded once per sub-path. The last point is updated on both start and line
// elements, so it ends at the final drawn vertex; other element types are ignored.
PathSummary summarise (const juce::Path& path)
{
    PathSummary summary;
    juce::Path::Iterator it (path);
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            summary.starts.emplace_back (it.x1, it.y1);
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            summary.last = { it.x1, it.y1 };
    }
    return summary;
}

class WavetableDisplay : public InstrumentDisplayTest
{
protected:
    std::unique_ptr<WavetableViewContainer> makeDisplay (FakeTable& table)
    {
        auto display = std::make_unique<WavetableViewContainer> (parameter (position), parameter (fold), "OSC 1");
        attach (*display, 500, 360);
        display->bindWavetableSlot (table.data.data(), &table.frameCount, &table.changed, &table.show3D);
        display->refresh();
        return display;
    }

    // Taking a snapshot runs the component's paint, which rebuilds the cached paths; the image
    // itself is discarded.
    static void paint (juce::Component& c) { (void) c.createComponentSnapshot (c.getLocalBounds()); }
};

TEST_F (WavetableDisplay, FramesProjectOntoTheStackOrTheMiddleLine)
{
    struct Case
    {
        int frames;
        bool threeD;
        float position;
        float expectedY; // as a share of the height
    };
    // In 3D with n lines drawn, a frame at depth d sits at (n * d + 1) / (n + 2) of the height and
    // rises by sample * 0.38 / n. In 2D it sits at 0.5 minus sample * 0.45. For example, 256
    // frames at position 0.4 gives d = 0.6 and sample 0.2: (3.6 + 1) / 8 - 0.2 * 0.38 / 6. A
    // single frame uses n = 1 and d = 0.5.
    const Case cases[] = {
        { 1, true, 0.7f, (1.5f / 3.0f) - 0.25f * 0.38f },                      // one frame: mid depth
        { 1, false, 0.7f, 0.5f - 0.25f * 0.45f },
        { 256, true, 0.0f, 7.0f / 8.0f },                                       // first frame lowest
        { 256, true, 1.0f, 1.0f / 8.0f - 0.5f * 0.38f / 6.0f },                 // last frame highest
        { 256, true, 0.4f, (6.0f * 0.6f + 1.0f) / 8.0f - 0.2f * 0.38f / 6.0f },  // interpolated between frames
        { 256, false, 0.4f, 0.5f - 0.2f * 0.45f },
        { 0, true, 0.5f, (1.5f / 3.0f) - 0.25f * 0.38f },                       // no frames: drawn as one
    };
    for (const auto& c : cases)
    {
        FakeTable table (c.frames);
        auto display = makeDisplay (table);
        auto& window = *display->window;
        window.threeD = c.threeD;
        const auto w = static_cast<float> (window.getWidth()), h = static_cast<float> (window.getHeight());

        juce::Path line;
        window.addFramePath (c.position, line);
        const auto summary = summarise (line);
        ASSERT_EQ (summary.starts.size(), 1u);
        EXPECT_FLOAT_EQ (summary.starts[0].x, 0.0f);
        EXPECT_NEAR (summary.starts[0].y, c.expectedY * h, 1.0e-3f * h) << c.frames << " frames at " << c.position;
        // The line's last vertex lies at 399/400 of the width, not at the right edge.
        EXPECT_NEAR (summary.last.x, 399.0f / 400.0f * w, 1.0e-3f);
    }
}

TEST_F (WavetableDisplay, ThreeDimensionalModeDrawsAtMostSixEvenlySpacedFrames)
{
    const struct
    {
        int frames;
        size_t lines;
    } cases[] = { { 256, 6 }, { 4, 4 }, { 1, 1 } };
    for (const auto& c : cases)
    {
        FakeTable table (c.frames);
        auto display = makeDisplay (table);
        auto& window = *display->window;
        paint (window);
        const auto starts = summarise (window.frameLinesPath).starts;
        ASSERT_EQ (starts.size(), c.lines) << c.frames;
        const auto h = static_cast<float> (window.getHeight());
        for (size_t k = 0; k < starts.size(); ++k)
        {
            // The k-th line stands for position k / (lines - 1), drawn at depth 1 - p with
            // FakeTable's sample 0.5 p. A single frame uses depth 0.5 and its fixed 0.25.
            const float p = c.lines == 1 ? 0.0f : static_cast<float> (k) / static_cast<float> (c.lines - 1);
            const auto n = static_cast<float> (c.lines);
            const float d = c.frames == 1 ? 0.5f : 1.0f - p;
            const float sample = c.frames == 1 ? 0.25f : 0.5f * p;
            EXPECT_NEAR (starts[k].y, ((n * d + 1.0f) / (n + 2.0f) - sample * 0.38f / n) * h, 1.0e-3f * h);
        }
    }
}

TEST_F (WavetableDisplay, DraggingSetsPositionAndFoldAsOneUndoStep)
{
    FakeTable table (16);
    auto display = makeDisplay (table);
    auto& window = *display->window;
    const auto w = static_cast<float> (window.getWidth()), h = static_cast<float> (window.getHeight());

    struct Case
    {
        float x, y, position, fold;
    };
    // Vertical position sets the position, 100 at the top; horizontal position sets the fold, -100
    // at the left. Points outside the window clamp to the nearest end.
    const Case cases[] = {
        { 0.0f, 0.0f, 100.0f, -100.0f },
        { w, h, 0.0f, 100.0f },
        { w / 2.0f, h / 2.0f, 50.0f, 0.0f },
        { -20.0f, h + 20.0f, 0.0f, -100.0f }, // the parameters clamp
    };
    for (const auto& c : cases)
    {
        press (window, c.x, c.y);
        EXPECT_NEAR (value (position), c.position, 0.6f) << c.x << "," << c.y;
        EXPECT_NEAR (value (fold), c.fold, 0.6f) << c.x << "," << c.y;
    }

    clearUndo();
    const float before = value (position);
    // A press and two drags, each moving the position, still form one undo step, and undoing it
    // restores the value read before the press.
    press (window, 10.0f, 10.0f);
    drag (window, 30.0f, 40.0f);
    drag (window, 60.0f, 80.0f);
    EXPECT_EQ (undoSteps(), 1);
    processor->getUndoManager().undo();
    EXPECT_EQ (value (position), before);
}

TEST_F (WavetableDisplay, RightClickOpensTheValueEditorForPositionAndFoldOnly)
{
    FakeTable table (16);
    auto display = makeDisplay (table);
    const float before = value (position);
    // The right-button press on the window must leave the position alone. The container's own
    // mouseDown then hands the delegate two entries, position first.
    press (*display->window, 5.0f, 5.0f, rightButton);
    display->mouseDown (mouseEventAt (*display, { 5.0f, 5.0f }, rightButton));
    EXPECT_EQ (value (position), before);
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "OSC1 WAVETABLE POSITION");
    EXPECT_EQ (delegate.last[0].parameter, parameter (position));
    EXPECT_EQ (delegate.last[1].label, "OSC1 WAVETABLE FOLD");
}

TEST_F (WavetableDisplay, RefreshRebuildsOnlyWhatChanged)
{
    FakeTable table (256);
    auto display = makeDisplay (table);
    auto& window = *display->window;
    EXPECT_FALSE (table.changed.load()) << "the display lowers the flag";
    EXPECT_EQ (window.frameCount, 256u);
    EXPECT_EQ (window.linesDrawn, 6u);

    // Repaints are counted from here; the paint first builds both paths, so refresh has something
    // to clear.
    auto& repaints = countRepaints (window);
    paint (window);
    display->refresh();
    EXPECT_EQ (repaints.count, 0) << "nothing changed";

    // The modulated position moves only the white line.
    live (position)[0].store (0.5f);
    display->refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_TRUE (window.positionPath.isEmpty());
    EXPECT_FALSE (window.frameLinesPath.isEmpty());

    // The fold redraws every line.
    live (fold)[0].store (0.7f);
    display->refresh();
    EXPECT_EQ (repaints.count, 2);
    EXPECT_TRUE (window.frameLinesPath.isEmpty());

    // A new table: new frame count, the flag lowered.
    table.frameCount = 3;
    table.changed = true;
    display->refresh();
    EXPECT_EQ (repaints.count, 3);
    EXPECT_EQ (window.linesDrawn, 3u);
    EXPECT_FALSE (table.changed.load());

    // A NaN never compares equal to itself, so each of the two refreshes repaints and the count
    // goes from 3 to 5.
    live (position)[0].store (std::nanf (""));
    display->refresh();
    display->refresh();
    EXPECT_EQ (repaints.count, 5) << "a NaN always counts as changed";
}

TEST_F (WavetableDisplay, TheTwoDimensionalChoiceLivesInTheSlot)
{
    FakeTable table (8);
    // The view toggle and the window take their initial 2D state from the slot's show3D flag.
    table.show3D = false;
    auto display = makeDisplay (table);
    EXPECT_FALSE (display->viewToggle->getToggleState());
    EXPECT_FALSE (display->window->threeD);
    paint (*display->window);
    EXPECT_TRUE (display->window->frameLinesPath.isEmpty()) << "2D draws only the position line";
    EXPECT_FALSE (display->window->positionPath.isEmpty());

    // Pressing the toggle writes show3D back into the slot and also raises changed.
    pressAndRelease (*display->viewToggle);
    EXPECT_TRUE (table.show3D.load());
    EXPECT_TRUE (display->window->threeD);
    EXPECT_TRUE (table.changed.load()) << "the next refresh rebuilds the picture";

    // The product binds the engine's slot: the choice survives the editor.
    auto& slot = static_cast<KestrunDSPKernel&> (processor->getKernel()).getWavetableSlot (0);
    slot.show3D = false;
    WavetableViewContainer reopened (parameter (position), parameter (fold), "OSC 1");
    attach (reopened);
    reopened.bindWavetableSlot (slot);
    EXPECT_FALSE (reopened.viewToggle->getToggleState());
    pressAndRelease (*reopened.viewToggle);
    EXPECT_TRUE (slot.show3D.load());
}

//==============================================================================
TEST_F (WavetableDisplay, TableWaveshaperOpensInTwoDimensionsWithAtMostFiveLines)
{
    // The table shaper starts in 2D whatever the slot says later, and its symmetry switch shows
    // "Asym" when on and "Sym" when off.
    TableWaveshaperViewContainer display (parameter (position), parameter (fold), parameter (retrigger), "SHAPER");
    attach (display, 500, 360);
    EXPECT_FALSE (display.viewToggle->getToggleState());
    EXPECT_FALSE (display.window->threeD);
    EXPECT_EQ (display.symmetrySwitch->lookAndFeel.onText, "Asym");
    EXPECT_EQ (display.symmetrySwitch->lookAndFeel.offText, "Sym");

    // Unbound it draws the grid and nothing of a table.
    paint (display);
    EXPECT_TRUE (display.window->positionPath.isEmpty());

    FakeTable table (10);
    table.show3D = false;
    display.bindTableSource (table.data.data(), &table.frameCount, &table.changed, &table.redraw, &table.show3D);
    display.refresh();
    // After switching to 3D, ten frames draw five lines, not six.
    pressAndRelease (*display.viewToggle);
    display.refresh();
    paint (*display.window);
    EXPECT_EQ (summarise (display.window->frameLinesPath).starts.size(), 5u);

    // The redraw flag rebuilds both paths without a new table.
    auto& repaints = countRepaints (*display.window);
    // Raising redraw alone makes refresh lower it, clear frameLinesPath and repaint once, with no
    // new table.
    table.redraw = true;
    display.refresh();
    EXPECT_EQ (repaints.count, 1);
    EXPECT_FALSE (table.redraw.load());
    EXPECT_TRUE (display.window->frameLinesPath.isEmpty());
}

TEST_F (WavetableDisplay, TableWaveshaperAccentRecoloursTheControlsButNotTheLines)
{
    TableWaveshaperViewContainer display (parameter (position), parameter (fold), parameter (retrigger), "SHAPER");
    attach (display);
    const juce::Colour green (0xff54bd61);
    // setAccentColour passes the colour to the toggle look, the symmetry switch and the main
    // slider. The window and the container keep the accent checked below.
    display.setAccentColour (green);
    EXPECT_EQ (display.toggleLook.accentColour, green);
    EXPECT_EQ (display.symmetrySwitch->accentColour, green);
    EXPECT_EQ (display.mainSlider->accentColour, green);
    EXPECT_EQ (display.window->accentColour, juce::Colour (0xff00b8f8));
    EXPECT_EQ (display.accentColour, juce::Colour (0xff00b8f8));

    // setDimmed sets only the container's own dimmed flag; the main slider stays undimmed.
    display.setDimmed (true);
    EXPECT_TRUE (display.dimmed);
    EXPECT_FALSE (display.mainSlider->dimmed) << "only the title dims";
}
} // namespace
} // namespace kestrun::test
