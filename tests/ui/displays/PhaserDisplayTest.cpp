/*
 * Tests the phaser display built over the instrument's high-pass and low-pass frequency
 * parameters. The tests cover how a frequency maps to an x position, the notch bars drawn for
 * given pitches and stage counts, the horizontal drag that edits the low-pass frequency, and the
 * frame path that a resize drops. Each test builds a fresh display through makeDisplay, which
 * attaches it to the processor's parameter tree, so a drag reaches the host parameter and the undo
 * manager.
 */
#include "InstrumentDisplayFixture.h"

#include "ui/displays/PhaserViewContainer.h"

namespace kestrun::test
{
namespace
{
constexpr int lowPassFrequency = 63;  // 20..20000 Hz: the phaser's frequency here
constexpr int highPassFrequency = 64;

class PhaserDisplay : public InstrumentDisplayTest
{
protected:
    // The constructor takes the high-pass parameter first and the low-pass one second. The default
    // width of 1270 pixels is the one the drag test's pixel arithmetic is built on.
    std::unique_ptr<PhaserViewContainer> makeDisplay (int width = 1270, int height = 200)
    {
        auto display = std::make_unique<PhaserViewContainer> (parameter (highPassFrequency), parameter (lowPassFrequency), "PHASER");
        attach (*display, width, height);
        return display;
    }

    /** The centres of the bars of a notch path, left to right. */
    static std::vector<float> barCentres (const juce::Path& bars)
    {
        std::vector<float> centres;
        juce::Path::Iterator it (bars);
        // Each subpath's horizontal extent is tracked from its start point through its line
        // points. Only a subpath that ends in closePath yields a centre, and a closePath with no
        // open subpath is ignored.
        float minX = 0.0f, maxX = 0.0f;
        bool open = false;
        while (it.next())
        {
            if (it.elementType == juce::Path::Iterator::startNewSubPath)
            {
                minX = maxX = it.x1;
                open = true;
            }
            else if (it.elementType == juce::Path::Iterator::lineTo)
            {
                minX = std::min (minX, it.x1);
                maxX = std::max (maxX, it.x1);
            }
            else if (it.elementType == juce::Path::Iterator::closePath && open)
            {
                centres.push_back ((minX + maxX) / 2.0f);
                open = false;
            }
        }
        // Sorting gives left-to-right order, whatever order the bars were added to the path in.
        std::sort (centres.begin(), centres.end());
        return centres;
    }
};

TEST_F (PhaserDisplay, FrequencyAxisRunsFromNote13ToNote138)
{
    auto display = makeDisplay();
    // The axis spans 125 semitones, from note 13 to note 138, and puts 440 Hz on note 69, 56
    // semitones in. So 440 Hz lands at 56/125 of 1250, which is 560 pixels, and frequencies
    // outside the span clamp to the edges.
    const float w = 1250.0f;
    const struct
    {
        float frequency, x;
    } cases[] = {
        { 440.0f, w * 56.0f / 125.0f },
        { 20.0f, w * (12.0f * std::log2 (20.0f / 440.0f) + 56.0f) / 125.0f },
        { 5.0f, 0.0f },         // below note 13: the left edge
        { 100000.0f, w },       // above note 138: the right edge
    };
    for (const auto& c : cases)
        EXPECT_NEAR (display->frequencyToX (c.frequency, w), c.x, 1.0e-3f) << c.frequency;
}

TEST_F (PhaserDisplay, NotchBarsSpreadAroundEachRowsPitch)
{
    auto display = makeDisplay();
    const float w = 1250.0f, h = 200.0f;
    EXPECT_TRUE (display->createNotchBars (w, h).isEmpty()) << "no owner, no bars";

    const float pitches[] = { 60.0f, 200.0f };
    const float depths[] = { 24.0f, 24.0f };
    display->setNotches (pitches, depths);

    // One stage: one bar on the notch pitch; the lower row's pitch is off the axis.
    auto centres = barCentres (display->createNotchBars (w, h));
    ASSERT_EQ (centres.size(), 1u);
    // Pitch 60 is 47 semitones above note 13, so its bar centres at 47/125 of 1250, which is 470
    // pixels.
    EXPECT_NEAR (centres[0], (60.0f - 13.0f) / 125.0f * w, 1.0e-2f);
    EXPECT_LT (display->createNotchBars (w, h).getBounds().getBottom(), h / 2.0f + 1.0f) << "the upper row only";

    // Two stages at full depth (spread 1): offsets of +-atanh (0.5) semitones times 1.3.
    display->stageCount = 2;
    centres = barCentres (display->createNotchBars (w, h));
    ASSERT_EQ (centres.size(), 2u);
    // atanh (0.5) is about 0.549, so the two bars sit about 0.71 semitones, roughly 7 pixels,
    // either side of 470.
    const float offset = std::atanh (0.5f) * 1.3f;
    EXPECT_NEAR (centres[0], (60.0f - offset - 13.0f) / 125.0f * w, 1.0e-2f);
    EXPECT_NEAR (centres[1], (60.0f + offset - 13.0f) / 125.0f * w, 1.0e-2f);
}

TEST_F (PhaserDisplay, HorizontalDragMovesTheFrequencyIn127SemitonesPerWidth)
{
    auto display = makeDisplay();
    setValue (lowPassFrequency, 1000.0f);
    const float start = value (lowPassFrequency);
    clearUndo();

    // 1270 pixels wide: 120 pixels are 12 semitones, one octave.
    press (*display, 100.0f, 50.0f);
    drag (*display, 220.0f, 50.0f);
    // The press was at x 100, so the value follows the pointer's offset from the press point: 120
    // pixels to the right is one octave, and 1000 Hz doubles.
    EXPECT_NEAR (value (lowPassFrequency), 2.0f * start, 0.01f * start);
    drag (*display, 100.0f, 150.0f);
    EXPECT_NEAR (value (lowPassFrequency), start, 0.01f * start) << "vertical movement does nothing";
    // From x 100 to x 1370 is 1270 pixels, 127 semitones above 1000 Hz, which is far past the
    // 20000 Hz top.
    drag (*display, 1370.0f, 50.0f);
    EXPECT_NEAR (value (lowPassFrequency), 20000.0f, 1.0f) << "the range clamps";
    // The whole press-and-drag gesture, over three value changes, collapses into one undo step.
    EXPECT_EQ (undoSteps(), 1);

    // The right button does nothing here, not even the value editor.
    press (*display, 100.0f, 50.0f, rightButton);
    drag (*display, 300.0f, 50.0f, rightButton);
    EXPECT_NEAR (value (lowPassFrequency), 20000.0f, 1.0f);
    EXPECT_EQ (delegate.calls, 0);
}

TEST_F (PhaserDisplay, ResizingRebuildsTheFrame)
{
    auto display = makeDisplay (400, 120);
    (void) display->createComponentSnapshot (display->getLocalBounds());
    EXPECT_FALSE (display->framePath.isEmpty());
    EXPECT_NEAR (display->framePath.getBounds().getRight(), 399.0f, 1.0f);
    display->setBounds (0, 0, 600, 120);
    // The resize empties the frame path rather than keeping the one built for 400 pixels.
    EXPECT_TRUE (display->framePath.isEmpty());
}
} // namespace
} // namespace kestrun::test
