// The open editor rests when nothing moves: its ticks then ask for no repaint
// and make no heap call; a change repaints only the controls that show it,
// and a live meter only when its bar moves onto another pixel.

#include "presets/PresetTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/RepaintRecorder.h"

#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"
#include "ui/framework/MeterContainers.h"
#include "ui/product/KestrunEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

namespace kestrun
{
namespace
{
std::string describe (const juce::RectangleList<int>& area)
{
    std::ostringstream text;
    for (const auto& r : area)
        text << r.toString() << "; ";
    return text.str();
}

class QuietEditor : public ::testing::Test
{
protected:
    QuietEditor()
    {
        processor.prepareToPlay (48000.0, 256);
        editor = std::make_unique<KestrunEditor> (processor);
        recorder = &test::RepaintRecorder::attachTo (*editor);
    }

    ~QuietEditor() override
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void showPage (int page)
    {
        // As a click on the page's tab does it.
        editor->pageSelector->tabs[static_cast<size_t> (page)]->setToggleState (true, juce::sendNotificationSync);
    }

    /** Ticks until what construction, a page change or a value change left behind is applied, then forgets the repaints. */
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            editor->timerCallback();
        recorder->clear();
    }

    void playSilentBlock()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** A control's area in the editor's coordinates. */
    juce::Rectangle<int> areaOf (const juce::Component& control) const
    {
        return editor->getLocalArea (&control, control.getLocalBounds());
    }

    testing::ScopedDataFolders folders;
    KestrunProcessor processor;
    std::unique_ptr<KestrunEditor> editor;
    test::RepaintRecorder* recorder = nullptr;
};

TEST_F (QuietEditor, NothingChangingAsksForNoRepaintAndNoHeapCallOnAnyPage)
{
    // The modulation pages (5 and 6) show free-running LFOs, which move whenever audio runs.
    const auto showsFreeLfos = [] (int page) { return page == 5 || page == 6; };
    for (bool audioRunning : { false, true })
        for (int page = 0; page < static_cast<int> (editor->design->pages.size()); ++page)
        {
            if (audioRunning && showsFreeLfos (page))
                continue;
            showPage (page);
            settle();
            std::int64_t heapCalls = 0;
            for (int tick = 0; tick < 40; ++tick)
            {
                // Audio running with no note: the meters rest at silence.
                if (audioRunning)
                    for (int block = 0; block < 3; ++block)
                        playSilentBlock();
                const test::AllocationCounter::Scope heap;
                editor->timerCallback();
                heapCalls += heap.count();
            }
            EXPECT_EQ (heapCalls, 0) << "page " << page << (audioRunning ? " with audio" : "");
            EXPECT_TRUE (recorder->area.isEmpty()) << "page " << page << (audioRunning ? " with audio" : "") << ": "
                                                   << describe (recorder->area);
        }
}

TEST_F (QuietEditor, TheEditorsTickAlsoDoesTheProcessorsPeriodicWork)
{
    // While the editor is open its timer stands in for the processor's: a table
    // loaded without a preview gets one on the editor's tick.
    auto& engine = static_cast<KestrunDSPKernel&> (processor.getKernel());
    auto& slot = engine.getWavetableSlot (0);
    const std::vector<float> table (2 * 2048, 0.25f);
    ASSERT_TRUE (engine.loadWavetable (0, table.data(), table.size(), -1, nullptr, false));
    // (A wavetable view on the open page may take the preview's change flag in the same tick.)
    ASSERT_NE (slot.previewTable, slot.table.latestPublished());
    editor->timerCallback();
    EXPECT_EQ (slot.previewTable, slot.table.latestPublished());
}

TEST_F (QuietEditor, AParameterChangeRepaintsOnlyTheControlsThatShowIt)
{
    struct Case
    {
        int page;
        const char* id;
        /** The parameter's own control first, then those its change dims or lights. */
        std::vector<int> controls;
        float first, second;
    };
    const Case cases[] = {
        { 1, "OutputVolume", { 0 }, -12.0f, -3.0f },
        { 1, "UnisonVoiceCount", { 9 }, 3.0f, 5.0f },
        // Retrigger only means something in mono mode.
        { 1, "PolyMode", { 2, 5 }, 0.0f, 1.0f },
        { 2, "Osc3Octave", { 39 }, 1.0f, -2.0f },
        { 2, "AmpAttack", { 44 }, 100.0f, 900.0f },
        { 4, "DelayMix", { 99 }, 20.0f, 70.0f },
    };
    for (const auto& c : cases)
    {
        showPage (c.page);
        // The first change marks the preset modified and makes undo possible: the header shows that once.
        set (c.id, c.first);
        settle();

        set (c.id, c.second);
        for (int tick = 0; tick < 3; ++tick)
            editor->timerCallback();

        juce::RectangleList<int> allowed;
        for (int index : c.controls)
        {
            const auto* control = editor->getControl (index);
            ASSERT_NE (control, nullptr) << c.id << ": control " << index;
            allowed.add (areaOf (*control));
        }
        EXPECT_FALSE (recorder->area.isEmpty()) << c.id << " changed without a repaint";
        for (const auto& r : recorder->area)
            EXPECT_TRUE (allowed.containsRectangle (r)) << c.id << " repainted " << r.toString() << " outside " << describe (allowed);
    }
}

TEST_F (QuietEditor, AMeterRepaintsOnlyTheRowsItsBarMovesOverAndNotForLessThanAPixel)
{
    struct Case
    {
        const char* name;
        int page;
        int control;
        /** The display value whose bar edge lies at a given distance from the top of the meter. */
        std::function<float (const PeakMeterView&, float edge)> valueAt;
    };
    const Case cases[] = {
        // Output level in dB + 100, the bar filled from the value down to the bottom.
        { "output peak", 1, 1, [] (const PeakMeterView& m, float edge)
          { return 20.0f + 80.0f * (1.0f - edge / static_cast<float> (m.getHeight()) / 1.5f); } },
        // An LFO's output, -1 to 1 around the middle (edges above the middle here).
        { "LFO meter", 5, 118, [] (const PeakMeterView& m, float edge)
          { const float half = 0.5f * static_cast<float> (m.getHeight()); return (half - edge) / half; } },
    };

    for (const float scale : { 0.5f, 1.2f })
    {
        editor->setSize (juce::roundToInt (1400.0f * scale), juce::roundToInt (590.0f * scale));
        for (const auto& c : cases)
        {
            showPage (c.page);
            auto* meter = dynamic_cast<PeakMeterContainer*> (editor->getControl (c.control));
            ASSERT_NE (meter, nullptr) << c.name;
            const auto& view = *meter->view;
            auto* live = processor.getKernel().getLiveValues (c.control);
            ASSERT_NE (live, nullptr) << c.name;
            const auto where = [&] (const char* step) { return std::string (c.name) + " at scale " + std::to_string (scale) + ": " + step; };

            // The edge a little below a pixel's centre row.
            const float row = std::round (0.3f * static_cast<float> (view.getHeight()));
            live[0] = c.valueAt (view, row + 0.1f);
            settle();
            ASSERT_NEAR (view.getFill (0, live[0].load()).getY(), row + 0.1f, 0.01f) << where ("the case's mapping");

            live[0] = c.valueAt (view, row + 0.4f);
            editor->timerCallback();
            EXPECT_TRUE (recorder->area.isEmpty()) << where ("a third of a pixel") << " repainted " << describe (recorder->area);

            live[0] = c.valueAt (view, row + 3.4f);
            editor->timerCallback();
            const auto track = areaOf (view).getIntersection (editor->getLocalArea (&view, view.getTrack (0).getSmallestIntegerContainer()));
            const auto repainted = recorder->area.getBounds();
            EXPECT_FALSE (recorder->area.isEmpty()) << where ("three pixels");
            EXPECT_TRUE (track.contains (repainted)) << where ("three pixels") << " repainted " << describe (recorder->area) << " outside the bar "
                                                     << track.toString();
            EXPECT_LE (repainted.getHeight(), 7) << where ("three pixels") << ": only the rows the edge moved over, and a pixel more each way: "
                                                 << describe (recorder->area);
            recorder->clear();

            // Back to the same pixel it rested on: the bar must show it exactly.
            live[0] = c.valueAt (view, row + 0.1f);
            editor->timerCallback();
            EXPECT_FALSE (recorder->area.isEmpty()) << where ("three pixels back");
            recorder->clear();
        }
    }
}
} // namespace
} // namespace kestrun
