/*
 * Tests the sample editor and the parts it is made of: a zoom-and-pan view, the waveform lanes
 * that reduce sample data to an envelope, the cursor strip, the read-head overlay, and the
 * container that links them to the instrument's parameters. Standalone tests drive single
 * components directly. The SampleEditor fixture builds a SampleViewContainer over a display slot
 * and eight extra parameters, so parameter changes, undo steps and file drops go through the
 * processor. Parameter callbacks only store values and refresh() applies them, so most tests set
 * values, refresh, and then inspect the view.
 */
#include "DisplayTestHelpers.h"

#include "ui/displays/SampleViewContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kestrun::test
{
namespace
{
/** Stands in for a product's loader: records what it was asked. */
struct RecordingLoader final : public SampleLoader
{
    // Counts every call, a null reader included, and accepts only a non-null reader while answer
    // is true.
    bool canLoad (juce::AudioFormatReader* reader) override
    {
        ++asked;
        return reader != nullptr && answer;
    }
    // Records the length of the last loaded file. The value stays -1 until load runs, which is how
    // the drop test tells that a drop was refused.
    void load (juce::AudioFormatReader* reader) override { loadedLength = reader->lengthInSamples; }

    bool answer = true;
    int asked = 0;
    juce::int64 loadedLength = -1;
};

/** A zoom view over a plain child, recording the visible ranges it reports. */
struct ZoomProbe final : public ZoomAndPanView
{
    // Setting content hands the child to the view, so the tests can read the zoom and offset off
    // the child's bounds.
    ZoomProbe()
    {
        addAndMakeVisible (child);
        content = &child;
    }
    // Keeps only the last report: the visible start, the visible end and the anchor, each as a
    // fraction of the content.
    void visibleRangeChanged (float start, float end, float anchor) override { lastRange = { start, end, anchor }; }

    juce::Component child;
    std::array<float, 3> lastRange {};
};

void writeBytes (const juce::File& file, const void* data, size_t size)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    out.write (data, size);
}

/** A 16-bit mono WAV header whose data chunk claims dataBytes, followed by actualBytes of silence. */
void writeWav (const juce::File& file, juce::uint32 dataBytes, size_t actualBytes)
{
    // The header uses the 44-byte PCM layout: a 16-byte format chunk, format 1, one channel, 44100
    // Hz, 88200 bytes per second, two-byte frames and 16 bits. So 200 data bytes hold 100 samples.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (88200);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    // The data size is written as given, so it can claim far more bytes than the silence that
    // follows, as the huge file in the drop test does.
    out.writeInt (static_cast<int> (dataBytes));
    for (size_t i = 0; i < actualBytes; ++i)
        out.writeByte (0);
    writeBytes (file, out.getData(), out.getDataSize());
}

class SampleEditor : public InstrumentDisplayTest
{
protected:
    // Reverse, display gain (dB), three cursors (%), region mode, region switch, region taper (%).
    const std::vector<int> roles { 186, 89, 21, 99, 105, 49, 187, 98 };

    std::unique_ptr<SampleViewContainer> makeEditor()
    {
        std::vector<Parameter*> extras;
        for (const int index : roles)
            extras.push_back (parameter (index));
        // The display slot modWheelFeedback is the container's main parameter, and the extras
        // follow the order of roles.
        auto editor = std::make_unique<SampleViewContainer> (displayParameter (modWheelFeedback), extras, "Sample");
        attach (*editor, 600, 300);
        return editor;
    }

    static constexpr int modWheelFeedback = 259;
};

TEST (ZoomAndPan, DraggingDownZoomsAroundThePressPoint)
{
    ZoomProbe view;
    view.setBounds (0, 0, 200, 100);

    view.mouseDown (mouseEventAt (view, { 100.0f, 50.0f }, leftButton));
    view.mouseDrag (mouseEventAt (view, { 100.0f, 100.0f }, leftButton));
    // A drag of 50 pixels down from the press gives zoom 2.5. The content becomes 500 pixels wide
    // at an offset of -0.75 view widths, which is -150 pixels, so (100 + 150) / 500 = 0.5 of the
    // content stays under x 100.
    EXPECT_FLOAT_EQ (view.getZoom(), 2.5f);
    EXPECT_FLOAT_EQ (view.getOffset(), -0.75f);
    EXPECT_EQ (view.child.getBounds(), juce::Rectangle<int> (-150, 0, 500, 100));
    // The view shows the content from 150/500 = 0.3 to 350/500 = 0.7.
    EXPECT_NEAR (view.lastRange[0], 0.3f, 1.0e-6f);
    EXPECT_NEAR (view.lastRange[1], 0.7f, 1.0e-6f);
    EXPECT_NEAR (view.lastRange[2], 0.5f, 1.0e-6f) << "the press point stays under the pointer";

    // Sideways pans, within the content.
    view.mouseDrag (mouseEventAt (view, { 120.0f, 100.0f }, leftButton));
    // Moving 20 pixels to the right adds 20/200 = 0.1 of the view width to the offset.
    EXPECT_FLOAT_EQ (view.getOffset(), -0.65f);
    view.mouseDrag (mouseEventAt (view, { 400.0f, 100.0f }, leftButton));
    // Moving to x 400 would give an offset of 0.75, which clamps to 0, so the content's left edge
    // never moves into the view.
    EXPECT_FLOAT_EQ (view.getOffset(), 0.0f);
    view.mouseUp (mouseEventAt (view, { 400.0f, 100.0f }, leftButton));
}

TEST (ZoomAndPan, ZoomStopsAtItsLimitsAndTheContentAlwaysCoversTheView)
{
    ZoomProbe view;
    view.setBounds (0, 0, 200, 100);

    view.mouseDown (mouseEventAt (view, { 190.0f, 0.0f }, leftButton));
    view.mouseDrag (mouseEventAt (view, { 190.0f, 5000.0f }, leftButton));
    // The zoom is capped at 10, and the offset stays between 1 - 10 = -9 and 0.
    EXPECT_FLOAT_EQ (view.getZoom(), 10.0f);
    EXPECT_GE (view.getOffset(), -9.0f);
    EXPECT_LE (view.getOffset(), 0.0f);
    view.mouseUp (mouseEventAt (view, { 190.0f, 5000.0f }, leftButton));

    // A new gesture reads the zoom back from the content and zooms out to 1 at most.
    view.mouseDown (mouseEventAt (view, { 10.0f, 50.0f }, leftButton));
    EXPECT_FLOAT_EQ (view.getZoom(), 10.0f);
    view.mouseDrag (mouseEventAt (view, { 10.0f, -5000.0f }, leftButton));
    // Zooming out far past 1 stops at 1, where only an offset of 0 lets the content cover the
    // view.
    EXPECT_FLOAT_EQ (view.getZoom(), 1.0f);
    EXPECT_FLOAT_EQ (view.getOffset(), 0.0f);
    EXPECT_EQ (view.child.getBounds(), view.getLocalBounds());
    view.mouseUp (mouseEventAt (view, { 10.0f, -5000.0f }, leftButton));

    // Right-button events do nothing; a resize keeps the zoom and re-lays the content out.
    view.mouseDown (mouseEventAt (view, { 100.0f, 50.0f }, rightButton));
    view.mouseDrag (mouseEventAt (view, { 100.0f, 100.0f }, rightButton));
    EXPECT_FLOAT_EQ (view.getZoom(), 1.0f);
    view.setBounds (0, 0, 300, 80);
    // At zoom 1 the child simply takes the new 300 by 80 bounds.
    EXPECT_EQ (view.child.getBounds(), juce::Rectangle<int> (0, 0, 300, 80));

    // Releasing puts the pointer back at the press height.
    const auto pressed = mouseEventAt (view, { 10.0f, 20.0f }, leftButton);
    view.mouseDown (pressed);
    const auto released = mouseEventAt (view, { 30.0f, 70.0f }, leftButton);
    // The release keeps only its own x; y goes back to the height of the press.
    EXPECT_FLOAT_EQ (view.getReleasePointerPosition (released).y, pressed.getScreenPosition().toFloat().y);
    EXPECT_FLOAT_EQ (view.getReleasePointerPosition (released).x, released.getScreenPosition().toFloat().x);
}

TEST (SampleWaveform, ReducesTheVisibleRangeToEightHundredPoints)
{
    // A ramp makes each sample's value equal to its index over 8000, so envelope values can be
    // read as sample positions.
    std::vector<float> ramp (8000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i) / 8000.0f;

    SampleWaveform lane;
    // At a width of 800 the full range gives 800 points, ten samples each.
    lane.setBounds (0, 0, 800, 100);
    EXPECT_FLOAT_EQ (lane.upper[10], 0.0f) << "no data: zero buffers";

    lane.setSampleData (ramp.data(), ramp.size());
    EXPECT_FALSE (lane.interpolated);
    // Point 3 covers samples 30 to 39, so its lower value is the smallest of them, 30/8000.
    EXPECT_FLOAT_EQ (lane.lower[3], 30.0f / 8000.0f);
    EXPECT_FLOAT_EQ (lane.upper[3], 39.0f / 8000.0f) << "the largest of each ten-sample window";

    // Reversed, the first window starts at the end of the data and stays inside it.
    lane.reversed = true;
    lane.updateEnvelope();
    // Reversed, point 0 covers samples 7999 down to 7990, and point 1 starts at position 7990.
    EXPECT_FLOAT_EQ (lane.upper[0], 7999.0f / 8000.0f);
    EXPECT_FLOAT_EQ (lane.lower[0], 7990.0f / 8000.0f);
    EXPECT_FLOAT_EQ (lane.positions[1], 7990.0f);

    // Fewer than two samples a point: one interpolated line.
    lane.reversed = false;
    lane.visibleStart = 0.5f;
    lane.visibleEnd = 0.55f;
    // The range 0.5 to 0.55 of 8000 samples is 400 samples over 800 points, half a sample each.
    // Point 1 therefore lands on sample 4000.5 and reads the ramp between samples 4000 and 4001.
    lane.updateEnvelope();
    EXPECT_TRUE (lane.interpolated);
    EXPECT_NEAR (lane.upper[1], 4000.5f / 8000.0f, 1.0e-6f);
    EXPECT_EQ (lane.upper[1], lane.lower[1]);

    // Beyond the data the last sample holds.
    lane.visibleStart = 0.99999f;
    lane.visibleEnd = 1.0f;
    // The range starts at sample 7999.92, so nearly every point falls past the last sample and
    // reads its value, 7999/8000.
    lane.updateEnvelope();
    EXPECT_FLOAT_EQ (lane.upper[799], 7999.0f / 8000.0f);

    lane.markChanged();
    (void) lane.createComponentSnapshot (lane.getLocalBounds());
    // Painting after markChanged rebuilds the waveform path and clears the dirty flag.
    EXPECT_FALSE (lane.pathDirty);
}

TEST (SampleCursors, DragPinsAtTheEdgesAndRegionNarrowsByTheTaper)
{
    struct Recorder final : public SampleControlViewDelegate
    {
        void firstCursorMoved (float p) override { moves.push_back ({ 0, p }); }
        void secondCursorMoved (float p) override { moves.push_back ({ 1, p }); }
        void thirdCursorMoved (float p) override { moves.push_back ({ 2, p }); }
        std::vector<std::pair<int, float>> moves;
    } recorder;

    // On the 400-pixel strip, position p sits at x = 400 p.
    SampleControlView strip (&recorder);
    strip.setBounds (0, 0, 400, 50);
    auto& second = strip.getCursor (1);

    second.mouseDown (mouseEventAt (second, { 1.0f, 1.0f }, leftButton));
    EXPECT_TRUE (second.pressed);
    // These drag points are in strip coordinates. 900 lies past the right end and pins at 1.0, 100
    // gives 0.25, and -20 pins at 0.0. Each move is reported once to secondCursorMoved.
    second.mouseDrag (mouseEventAt (strip, { 900.0f, 10.0f }, leftButton));
    second.mouseDrag (mouseEventAt (strip, { 100.0f, 10.0f }, leftButton));
    second.mouseDrag (mouseEventAt (strip, { -20.0f, 10.0f }, leftButton));
    second.mouseUp (mouseEventAt (second, { 1.0f, 1.0f }, leftButton));
    EXPECT_FALSE (second.pressed);

    const std::vector<std::pair<int, float>> expected { { 1, 1.0f }, { 1, 0.25f }, { 1, 0.0f } };
    EXPECT_EQ (recorder.moves, expected);
    EXPECT_EQ (second.getRight(), 0) << "a cursor opening to the left ends at its position";

    // Taper 1: the region's top edge meets in the middle.
    strip.getCursor (2).position = 0.25f;
    strip.getCursor (1).position = 0.75f;
    strip.regionTaper = 1.0f;
    // With the cursors at 0.25 and 0.75, the region spans x 100 to 300.
    const auto top = strip.createRegionPath().getBounds();
    EXPECT_FLOAT_EQ (top.getX(), 100.0f);
    EXPECT_FLOAT_EQ (top.getRight(), 300.0f);
    const auto region = strip.createRegionPath();
    juce::Path::Iterator it (region);
    std::vector<juce::Point<float>> corners;
    while (it.next())
        if (it.elementType != juce::Path::Iterator::closePath)
            corners.emplace_back (it.x1, it.y1);
    ASSERT_EQ (corners.size(), 4u);
    // Taper 1 narrows the top edge to a single point at the middle, x 200, so its two top corners
    // coincide.
    EXPECT_EQ (corners[2], juce::Point<float> (200.0f, 0.0f));
    EXPECT_EQ (corners[3], juce::Point<float> (200.0f, 0.0f));
}

TEST_F (SampleEditor, ParametersReachTheViewAtTheNextRefresh)
{
    // Reverse is off when the editor is built, so a reversed lane after the refresh can only come
    // from the later change.
    setValue (186, 0.0f);
    auto editor = makeEditor();
    auto& window = editor->getView().getWindow();
    auto& strip = *window.strip;

    setValue (186, 1.0f);
    setValue (89, -6.0f);
    setValue (21, 20.0f);
    setValue (99, 70.0f);
    setValue (105, 40.0f);
    setValue (49, 0.0f);
    setValue (187, 1.0f);
    setValue (98, 50.0f);
    EXPECT_FALSE (window.waveforms[0]->reversed) << "callbacks only store";

    // After the refresh, -6 dB of display gain becomes the linear 10^(-6/20), about 0.501. The
    // cursor percentages become fractions: 20% and 70% are the selection's ends and 40% is the
    // third cursor.
    editor->refresh();
    for (auto& lane : window.waveforms)
    {
        EXPECT_TRUE (lane->reversed);
        EXPECT_NEAR (lane->displayGain, std::pow (10.0f, -0.3f), 1.0e-4f);
        EXPECT_NEAR (lane->selectionStart, 0.2f, 1.0e-5f);
        EXPECT_NEAR (lane->selectionEnd, 0.7f, 1.0e-5f);
        EXPECT_FALSE (lane->repaintRequested) << "marked lanes are repainted and unmarked";
    }
    EXPECT_NEAR (strip.getCursor (2).position, 0.4f, 1.0e-5f);
    EXPECT_TRUE (strip.regionVisible);
    EXPECT_TRUE (strip.getCursor (2).isVisible());
    EXPECT_NEAR (strip.regionTaper, 0.5f, 1.0e-5f);

    struct Case
    {
        float mode, on;
        bool shown;
        float taper;
    };
    // These cases show the region and the third cursor only with the switch on and mode 0 or 1.
    // The taper is 0 in modes 1 and 2, and the stored 50% in mode 0.
    const Case cases[] = { { 1.0f, 1.0f, true, 0.0f }, { 2.0f, 1.0f, false, 0.0f }, { 0.0f, 0.0f, false, 0.5f }, { 0.0f, 1.0f, true, 0.5f } };
    for (const auto& c : cases)
    {
        setValue (49, c.mode);
        setValue (187, c.on);
        editor->refresh();
        EXPECT_EQ (strip.regionVisible, c.shown) << c.mode << ", " << c.on;
        EXPECT_EQ (strip.getCursor (2).isVisible(), c.shown);
        EXPECT_NEAR (strip.regionTaper, c.taper, 1.0e-5f);
    }
}

TEST_F (SampleEditor, CursorDragsSetTheirParametersAsOneUndoStep)
{
    auto editor = makeEditor();
    auto& strip = *editor->getView().getWindow().strip;
    auto& first = strip.getCursor (0);
    clearUndo();

    // The container receives the press before the cursor handles its own press and drags.
    editor->mouseDown (mouseEventAt (first, { 1.0f, 1.0f }, leftButton));
    first.mouseDown (mouseEventAt (first, { 1.0f, 1.0f }, leftButton));
    first.mouseDrag (mouseEventAt (strip, { 0.1f * static_cast<float> (strip.getWidth()), 5.0f }, leftButton));
    first.mouseDrag (mouseEventAt (strip, { 0.3f * static_cast<float> (strip.getWidth()), 5.0f }, leftButton));
    first.mouseUp (mouseEventAt (first, { 1.0f, 1.0f }, leftButton));

    // The last drag point, 0.3 of the strip's width, sets the first cursor's parameter to 30%.
    EXPECT_NEAR (value (21), 30.0f, 0.01f);
    EXPECT_EQ (undoSteps(), 1);
    // A single undo brings back 50, the value from before the press.
    processor->getUndoManager().undo();
    EXPECT_NEAR (value (21), 50.0f, 0.01f);
}

TEST_F (SampleEditor, DroppedFilesNeedALoaderAndAReadableFileOfSaneSize)
{
    auto editor = makeEditor();
    auto& view = editor->getView();
    const auto folder = juce::File::createTempFile ("drops");
    folder.createDirectory();
    const auto good = folder.getChildFile ("good.wav");
    const auto huge = folder.getChildFile ("huge.wav");
    const auto bad = folder.getChildFile ("bad.wav");
    // The folder holds a valid file of 100 samples, a file whose header claims 0xfffffff0 data
    // bytes while only 200 follow, and a file of plain text.
    writeWav (good, 200, 200);
    writeWav (huge, 0xfffffff0u, 200);
    writeBytes (bad, "not audio at all", 16);

    EXPECT_FALSE (view.isInterestedInFileDrag ({ good.getFullPathName() })) << "without a loader nothing is accepted";

    RecordingLoader loader;
    view.loader = &loader;
    EXPECT_TRUE (view.isInterestedInFileDrag ({ good.getFullPathName() }));
    // The count is reset so that it covers only the refused paths.
    loader.asked = 0;
    for (const auto& refused : { bad.getFullPathName(), huge.getFullPathName(), folder.getChildFile ("missing.wav").getFullPathName(),
                                 juce::String ("relative/path.wav"), juce::String() })
        EXPECT_FALSE (view.isInterestedInFileDrag ({ refused })) << refused;
    EXPECT_EQ (loader.asked, 0) << "the loader only sees files that opened";
    EXPECT_FALSE (view.isInterestedInFileDrag ({}));

    view.fileDragEnter ({ good.getFullPathName() }, 5, 5);
    EXPECT_TRUE (view.isDragOver());
    // Dropping the oversized file loads nothing but still ends the drag-over state.
    view.filesDropped ({ huge.getFullPathName() }, 5, 5);
    EXPECT_EQ (loader.loadedLength, -1);
    EXPECT_FALSE (view.isDragOver());
    view.filesDropped ({ good.getFullPathName() }, 5, 5);
    // 200 bytes of 16-bit mono audio are 100 samples.
    EXPECT_EQ (loader.loadedLength, 100);

    folder.deleteRecursively();
}

TEST_F (SampleEditor, EmptyAndTinySamplesSurviveZoomingAndScrollingPastBothEnds)
{
    struct Gesture
    {
        const char* what;
        juce::Point<float> from, to; // in view proportions
    };
    const Gesture gestures[] = {
        { "zoom in past the limit", { 0.5f, 0.0f }, { 0.5f, 9.0f } },
        { "scroll past the start", { 0.5f, 0.5f }, { 40.0f, 0.5f } },
        { "scroll past the end", { 0.5f, 0.5f }, { -40.0f, 0.5f } },
        { "zoom in at the end", { 0.99f, 0.2f }, { 0.99f, 0.4f } },
        { "zoom out past the limit", { 0.3f, 1.0f }, { 0.3f, -9.0f } },
    };

    // Each length builds a new editor: no data, one and two samples, 801 samples, and a long
    // sample.
    for (const size_t length : { size_t (0), size_t (1), size_t (2), size_t (801), size_t (20000) })
    {
        SCOPED_TRACE ("sample of " + std::to_string (length));
        auto editor = makeEditor();
        auto& view = editor->getView();
        std::vector<float> samples (length);
        for (size_t i = 0; i < length; ++i)
            samples[i] = std::sin (0.01f * static_cast<float> (i)) * 0.8f;
        for (auto& lane : view.getWindow().waveforms)
            lane->setSampleData (length > 0 ? samples.data() : nullptr, length);
        setValue (89, 24.0f); // the largest display gain

        for (const auto& g : gestures)
        {
            SCOPED_TRACE (g.what);
            const auto size = view.getLocalBounds().toFloat();
            // Gesture points are scaled to the view's size, so values such as 40 or -9 put the
            // drag far outside the view.
            press (view, g.from.x * size.getWidth(), g.from.y * size.getHeight());
            drag (view, g.to.x * size.getWidth(), g.to.y * size.getHeight());
            release (view, g.to.x * size.getWidth(), g.to.y * size.getHeight());
            editor->refresh();

            EXPECT_GE (view.getZoom(), 1.0f);
            EXPECT_LE (view.getZoom(), 10.0f);
            EXPECT_LE (view.getOffset(), 0.0f);
            // The offset may go as low as 1 - zoom, which is -9 at zoom 10, where the content's
            // right edge meets the view's right edge.
            EXPECT_GE (view.getOffset(), 1.0f - view.getZoom() - 1.0e-5f) << "the content always covers the view";
            for (auto& lane : view.getWindow().waveforms)
            {
                EXPECT_GE (lane->visibleStart, -1.0e-5f);
                EXPECT_LE (lane->visibleEnd, 1.0f + 1.0e-5f);
                EXPECT_LT (lane->visibleStart, lane->visibleEnd);
                for (size_t i = 0; i < lane->upper.size(); ++i)
                {
                    // Every point is a sample of the data (or zero without data): nothing was read from outside it.
                    ASSERT_LE (std::abs (lane->upper[i]), 0.8f) << i;
                    ASSERT_LE (std::abs (lane->lower[i]), 0.8f) << i;
                }
            }
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            EXPECT_GT (paintedPixels (image), 0);
        }
        // The lanes get empty data again before samples, which was declared after the editor, goes
        // out of scope.
        for (auto& lane : view.getWindow().waveforms)
            lane->setSampleData (nullptr, 0);
    }
}

TEST_F (SampleEditor, CursorsOutsideTheSampleArePinnedToItsEnds)
{
    auto editor = makeEditor();
    auto& view = editor->getView();
    auto& strip = *view.getWindow().strip;

    struct Case
    {
        float position, shown;
    };
    // Negative and NaN positions show at 0, and positions above 1 show at 1.
    const Case cases[] = { { -0.5f, 0.0f }, { 0.0f, 0.0f }, { 0.6f, 0.6f }, { 1.0f, 1.0f }, { 3.0f, 1.0f }, { std::nanf (""), 0.0f } };
    for (const auto& c : cases)
    {
        view.setStartPosition (c.position);
        view.setEndPosition (c.position);
        view.setThirdCursorPosition (c.position);
        for (int cursor = 0; cursor < 3; ++cursor)
            EXPECT_EQ (strip.getCursor (cursor).position, c.shown) << c.position << ", cursor " << cursor;
        EXPECT_EQ (view.getWindow().waveforms[0]->selectionStart, c.shown);
        // The first cursor may reach past the strip's right edge by at most seven line thicknesses
        // plus one pixel.
        EXPECT_LE (strip.getCursor (0).getRight(), strip.getWidth() + static_cast<int> (getLineThickness (strip) * 7.0f) + 1);
        (void) editor->createComponentSnapshot (editor->getLocalBounds());
    }
}

TEST_F (SampleEditor, ReadHeadsAndDotsArriveFromAnotherThreadWithoutALock)
{
    auto editor = makeEditor();
    auto& heads = *editor->getView().getWindow().readHeads;
    auto& repaints = countRepaints (heads);

    // The thread only publishes. The test joins it before refreshing, so the refresh runs after
    // both publish calls have returned.
    std::thread player ([&heads]
    {
        const SampleReadHeadsView::ReadHead playing[] = { { 0.25f, 1.0f }, { std::nanf (""), 1.0f } };
        const SampleReadHeadsView::Dot dots[] = { { 1, 0.25f, -0.5f, 1.0f }, { 7, 0.5f, 0.0f, 1.0f }, { -1, 0.5f, 0.0f, 1.0f } };
        heads.publishReadHeads (playing, 2);
        heads.publishDots (dots, 3);
    });
    player.join();
    EXPECT_TRUE (heads.readHeads.empty()) << "nothing shows before the refresh takes it";

    editor->refresh();
    // The refresh takes both heads, the NaN one included, and all three dots, and requests a
    // repaint.
    EXPECT_EQ (heads.readHeads.size(), 2u);
    EXPECT_EQ (heads.dots.size(), 3u);
    EXPECT_GT (repaints.count, 0);

    // The heads at a number are drawn; a head that is no number and dots of lanes that are not there are skipped.
    const auto image = heads.createComponentSnapshot (heads.getLocalBounds());
    // The head at 0.25 is drawn, so the pixel a quarter of the way across, near the top, has some
    // alpha.
    EXPECT_GT (image.getPixelAt (heads.getWidth() / 4, 2).getAlpha(), 0);
    EXPECT_GT (paintedPixels (image), 0);

    repaints.count = 0;
    editor->refresh();
    EXPECT_EQ (repaints.count, 0) << "nothing new, no repaint";
}

TEST_F (SampleEditor, PaintsAtAnySizeDimmedAndNot)
{
    auto editor = makeEditor();
    std::vector<float> noise (50000);
    // A fixed seed gives the same noise on every run.
    juce::Random random (7);
    for (auto& sample : noise)
        sample = random.nextFloat() * 2.0f - 1.0f;
    for (auto& lane : editor->getView().getWindow().waveforms)
        lane->setSampleData (noise.data(), noise.size());
    auto& heads = *editor->getView().getWindow().readHeads;
    // The head and the dot go straight into the displayed lists, bypassing publishing and refresh.
    heads.readHeads.push_back ({ 0.3f, 0.8f });
    heads.dots.push_back ({ 1, 0.5f, -0.5f, 2.0f });

    setValue (187, 1.0f);
    editor->refresh();
    editor->getView().fileDragEnter ({}, 0, 0);
    paintDimmedAndNot (*editor);

    // The lanes are emptied before noise, which was declared after the editor, goes out of scope.
    for (auto& lane : editor->getView().getWindow().waveforms)
        lane->setSampleData (nullptr, 0);
}
} // namespace
} // namespace kestrun::test
