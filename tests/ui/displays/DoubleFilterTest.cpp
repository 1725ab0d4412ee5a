/*
 * Tests the double filter display: how assignFilterRoles splits parameters into two role sets, the
 * FilterScale mappings, and whether the drawn response curve matches a reference biquad
 * computation. It also covers which handle a press grabs, edge drags and undo, when host or live
 * changes move the handles and repaint, the label texts and colours, the right-click list and the
 * accent shades. referenceMagnitude and pointsAfterStart let the tests read expected levels and
 * the drawn points one column at a time. Every DoubleFilter test builds its display through
 * makeDisplay, which attaches it at 480×300.
 */
#include "InstrumentDisplayFixture.h"

#include "dsp/BiquadFilter.h"
#include "ui/displays/DisplaySupport.h"
#include "ui/displays/DoubleFilterContainer.h"
#include "ui/displays/FilterResponse.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <utility>

namespace kestrun::test
{
namespace
{
constexpr int lowPassFrequency = 63;  // 20..20000 Hz, default 12000
constexpr int highPassFrequency = 64; // default 25
constexpr int lowPassResonance = 65;  // -24..24 dB, default -3
constexpr int highPassResonance = 66;
constexpr int noiseLowPass = 42;      // another frequency
constexpr int waveshaperDrive = 50;   // decibels without "Res": a gain
constexpr int retrigger = 5;          // on/off

/** |H| of a biquad at f for a 44.1 kHz filter, from the transfer function on the unit circle. */
double referenceMagnitude (const BiquadCoefficients& c, double frequency)
{
    // z = e^{jω} with ω = 2πf/44100, so H(z) is evaluated on the unit circle. For f = 11025 Hz, ω
    // is π/2 and z is j.
    const auto z = std::polar (1.0, 2.0 * std::numbers::pi * frequency / 44100.0);
    const auto zi = 1.0 / z;
    // a0 is taken as 1, so the coefficients are treated as normalised: H = (b0 + b1 z⁻¹ + b2 z⁻²)
    // / (1 + a1 z⁻¹ + a2 z⁻²).
    const std::complex<double> numerator = static_cast<double> (c.b0) + static_cast<double> (c.b1) * zi + static_cast<double> (c.b2) * zi * zi;
    const std::complex<double> denominator = 1.0 + static_cast<double> (c.a1) * zi + static_cast<double> (c.a2) * zi * zi;
    return std::abs (numerator / denominator);
}

/** The points of a path after its first one (one per pixel column for a response outline). */
std::vector<juce::Point<float>> pointsAfterStart (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it (path);
    bool first = true;
    // Only the first startNewSubPath is skipped and only lineTo points are collected, so other
    // segment types and later subpath starts are dropped. Point k then lines up with column k when
    // the outline is one lineTo per column.
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath && first)
        {
            first = false;
            continue;
        }
        if (it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
    }
    return points;
}

class DoubleFilter : public InstrumentDisplayTest
{
protected:
    // Both role sets come from the same four parameters in every test. enableBoth sets the view's
    // A and B flags together, and passing false leaves both filters off.
    std::unique_ptr<DoubleFilterContainer> makeDisplay (bool enableBoth = true)
    {
        const auto [a, b] = assignFilterRoles ({ parameter (lowPassFrequency), parameter (lowPassResonance), parameter (highPassFrequency),
                                                 parameter (highPassResonance) });
        auto display = std::make_unique<DoubleFilterContainer> (a, b, "FILTERS");
        attach (*display, 480, 300);
        display->view->enabledA = enableBoth;
        display->view->enabledB = enableBoth;
        return display;
    }
};

TEST_F (DoubleFilter, RolesFollowTheParameterTypes)
{
    struct Case
    {
        std::vector<int> indices;
        FilterParameterSet a, b;
    };
    // Each case gives the indices in list order and the four expected fields of A and B, with
    // nullptr where a role gets nothing. In the second case, the drive parameter becomes A's gain
    // and the on/off parameter becomes A's enabled field.
    const Case cases[] = {
        { { lowPassFrequency, lowPassResonance, highPassFrequency, highPassResonance },
          { parameter (lowPassFrequency), parameter (lowPassResonance), nullptr, nullptr },
          { parameter (highPassFrequency), parameter (highPassResonance), nullptr, nullptr } },
        // Roles by type, not by position; a display-only slot is ignored; the first resonance goes to A.
        { { lowPassFrequency, waveshaperDrive, ParameterIndex::CompressorView, retrigger, highPassFrequency, highPassResonance, lowPassResonance },
          { parameter (lowPassFrequency), parameter (highPassResonance), parameter (waveshaperDrive), parameter (retrigger) },
          { parameter (highPassFrequency), parameter (lowPassResonance), nullptr, nullptr } },
        // A third frequency replaces the second.
        { { lowPassFrequency, highPassFrequency, noiseLowPass },
          { parameter (lowPassFrequency), nullptr, nullptr, nullptr },
          { parameter (noiseLowPass), nullptr, nullptr, nullptr } },
    };
    // The list holds raw slots from the kernel, including a display-only slot, so the function has
    // to skip that slot by its type.
    for (const auto& c : cases)
    {
        std::vector<ParameterBase*> list;
        for (const int i : c.indices)
            list.push_back (processor->getKernel().getParameterList().getSlot (i));
        const auto [a, b] = assignFilterRoles (list);
        EXPECT_EQ (a.frequency, c.a.frequency);
        EXPECT_EQ (a.resonance, c.a.resonance);
        EXPECT_EQ (a.gain, c.a.gain);
        EXPECT_EQ (a.enabled, c.a.enabled);
        EXPECT_EQ (b.frequency, c.b.frequency);
        EXPECT_EQ (b.resonance, c.b.resonance);
        EXPECT_EQ (b.gain, c.b.gain);
        EXPECT_EQ (b.enabled, c.b.enabled);
    }
}

TEST_F (DoubleFilter, ScaleMapsElevenOctavesFrom12HzAndPlusMinus24Decibels)
{
    // x = width·log2(f/12)/11 and y = height·(24 − dB)/48. At 24 Hz, one octave up, x = 440/11 =
    // 40. At 0 dB, y = 240/2 = 120.
    EXPECT_FLOAT_EQ (FilterScale::frequencyToX (12.0f, 440.0f), 0.0f);
    EXPECT_NEAR (FilterScale::frequencyToX (12.0f * 2048.0f, 440.0f), 440.0f, 1.0e-3f);
    EXPECT_NEAR (FilterScale::frequencyToX (24.0f, 440.0f), 40.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (FilterScale::decibelsToY (0.0f, 240.0f), 120.0f);
    EXPECT_FLOAT_EQ (FilterScale::decibelsToY (24.0f, 240.0f), 0.0f);
    EXPECT_FLOAT_EQ (FilterScale::decibelsToY (-24.0f, 240.0f), 240.0f);

    // columnFrequency inverts frequencyToX per column: column 40 of 440 gives 24 Hz. Without the
    // limit, column 439 would be about 12·2^10.975 ≈ 24150 Hz.
    EXPECT_FLOAT_EQ (FilterScale::columnFrequency (0, 440), 12.0f);
    EXPECT_NEAR (FilterScale::columnFrequency (40, 440), 24.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (FilterScale::columnFrequency (439, 440), 21940.3f) << "limited below the analysis Nyquist";

    // The drag maps the range on the pitch scale: the middle is the geometric mean.
    EXPECT_NEAR (FilterScale::frequencyAtPitchPosition (0.0f, 20.0f, 20000.0f), 20.0f, 1.0e-3f);
    EXPECT_NEAR (FilterScale::frequencyAtPitchPosition (1.0f, 20.0f, 20000.0f), 20000.0f, 0.05f);
    EXPECT_NEAR (FilterScale::frequencyAtPitchPosition (0.5f, 20.0f, 20000.0f), std::sqrt (20.0f * 20000.0f), 0.01f);
}

TEST_F (DoubleFilter, ResponseCurveFollowsTheDesignedBiquads)
{
    auto display = makeDisplay();
    auto& view = *display->view;
    const int w = view.getWidth(), h = view.getHeight();

    // The order is frequency, resonance and gain for A, then the same three for B, as the call
    // near the end of the host-change test also shows.
    const std::array<float, 6> values { 2000.0f, 6.0f, 0.0f, 100.0f, 9.0f, 0.0f };
    // At least w points are needed so the checks below can index a point by its column.
    const auto points = pointsAfterStart (view.buildResponsePath (values));
    ASSERT_GE (points.size(), static_cast<size_t> (w));

    BiquadCoefficients lowPass, highPass;
    designBiquad (lowPass, 2000.0f, 6.0f, 0.0f, lowPassFilter);
    designBiquad (highPass, 100.0f, 9.0f, 0.0f, highPassFilter);

    // At its cutoff a resonant low-pass peaks at Q = 10^(6/20).
    EXPECT_NEAR (biquadMagnitude (lowPass, 2000.0 / 22050.0), std::pow (10.0, 6.0 / 20.0), 0.01);
    // Here biquadMagnitude takes frequency as a fraction of the 22050 Hz Nyquist, and its result
    // must match the direct evaluation of H to 1e-6.
    for (const double f : { 30.0, 400.0, 2000.0, 9000.0, 20000.0 })
    {
        EXPECT_NEAR (biquadMagnitude (lowPass, f / 22050.0), referenceMagnitude (lowPass, f), 1.0e-6) << f;
        EXPECT_NEAR (biquadMagnitude (highPass, f / 22050.0), referenceMagnitude (highPass, f), 1.0e-6) << f;
    }

    // The two filters run in series, so their magnitudes multiply. The level is clamped to ±24 dB
    // and mapped as in decibelsToY: with h = 300, 0 dB lands at y = 150 and +24 dB at y = 0.
    for (const int column : { 0, 60, 200, 300, 380, w - 1 })
    {
        const double f = FilterScale::columnFrequency (column, w);
        const double level = std::clamp (20.0 * std::log10 (referenceMagnitude (lowPass, f) * referenceMagnitude (highPass, f)), -24.0, 24.0);
        const double y = h - h / 48.0 * (24.0 + level);
        EXPECT_FLOAT_EQ (points[static_cast<size_t> (column)].x, static_cast<float> (column));
        EXPECT_NEAR (points[static_cast<size_t> (column)].y, y, 0.02) << "column " << column << " (" << f << " Hz)";
    }

    // Only enabled filters take part: with neither it is the flat 0 dB line.
    view.enabledA = false;
    // Points at x ≥ w are left out of the flat-line check, which covers only the outline's
    // columns.
    view.enabledB = false;
    for (const auto& p : pointsAfterStart (view.buildResponsePath (values)))
    {
        if (p.x < static_cast<float> (w))
        {
            EXPECT_FLOAT_EQ (p.y, static_cast<float> (h) / 2.0f);
        }
    }
}

TEST_F (DoubleFilter, APressGrabsTheNearerEnabledHandle)
{
    auto display = makeDisplay();
    auto& view = *display->view;
    const float lowPassDefault = value (lowPassFrequency);
    const float highPassDefault = value (highPassFrequency);
    // The handle sits at the x that frequencyToX gives for A's current cutoff. The press lands 3
    // px left of it and 2 px below, close enough that A is taken and B's value stays as it was.
    const auto ax = static_cast<float> (view.handleAX.load()), ay = static_cast<float> (view.handleAY.load());
    EXPECT_NEAR (ax, FilterScale::frequencyToX (lowPassDefault, static_cast<float> (view.getWidth())), 1.0f);

    press (view, ax - 3.0f, ay + 2.0f);
    release (view, ax - 3.0f, ay + 2.0f);
    EXPECT_NE (value (lowPassFrequency), lowPassDefault);
    EXPECT_EQ (value (highPassFrequency), highPassDefault);

    // Exactly between the handles: B takes ties.
    view.handleAX = 100;
    view.handleAY = 120;
    view.handleBX = 200;
    view.handleBY = 120;
    press (view, 150.0f, 120.0f);
    EXPECT_FALSE (view.grabbedA);
    release (view, 150.0f, 120.0f);
    view.handleBX = 201;
    press (view, 150.0f, 120.0f);
    EXPECT_TRUE (view.grabbedA);
    release (view, 150.0f, 120.0f);

    // With one filter enabled, it is grabbed wherever the press lands; with none, nothing moves.
    view.enabledA = false;
    press (view, ax, ay);
    EXPECT_FALSE (view.grabbedA);
    release (view, ax, ay);
    view.enabledB = false;
    const float before = value (highPassFrequency);
    press (view, 10.0f, 10.0f);
    EXPECT_FALSE (view.dragging);
    EXPECT_EQ (value (highPassFrequency), before);
}

TEST_F (DoubleFilter, DraggingToTheEdgesReachesTheRangeEndsAndIsOneUndoStep)
{
    auto display = makeDisplay();
    auto& view = *display->view;
    const float before = value (lowPassFrequency);
    clearUndo();

    // The drag target (−30, −30) lies beyond the top-left corner, so the values reach the range
    // ends: 20 Hz and +24 dB. The bottom-right corner gives 20000 Hz and −24 dB.
    press (view, static_cast<float> (view.handleAX.load()), static_cast<float> (view.handleAY.load()));
    ASSERT_TRUE (view.grabbedA);
    drag (view, -30.0f, -30.0f);
    EXPECT_NEAR (value (lowPassFrequency), 20.0f, 0.2f);
    EXPECT_NEAR (value (lowPassResonance), 24.0f, 0.05f);
    EXPECT_EQ (view.handleAX.load(), -30) << "the handle follows the mouse, unclamped";
    drag (view, static_cast<float> (view.getWidth()), static_cast<float> (view.getHeight()));
    EXPECT_NEAR (value (lowPassFrequency), 20000.0f, 100.0f);
    EXPECT_NEAR (value (lowPassResonance), -24.0f, 0.05f);
    release (view, 0.0f, 0.0f);

    // Press, both drags and release make up one gesture and one undo step, and undoing it restores
    // the cutoff exactly.
    EXPECT_EQ (undoSteps(), 1);
    processor->getUndoManager().undo();
    EXPECT_EQ (value (lowPassFrequency), before);
}

TEST_F (DoubleFilter, HostChangesMoveHandlesAndRepaintAtTheNextTick)
{
    auto display = makeDisplay();
    auto& view = *display->view;
    auto& repaints = countRepaints (view);
    display->refresh();
    const auto w = static_cast<float> (view.getWidth());
    const auto h = static_cast<float> (view.getHeight());
    // Snapshots the four handle coordinates, so a change can be detected by comparing two arrays.
    const auto handles = [&view] { return std::array { view.handleAX.load(), view.handleAY.load(), view.handleBX.load(), view.handleBY.load() }; };

    // Each of the four values the handles and the curve show, as a host's thread changes it: the
    // handles are placed by the message thread, which owns the view's size.
    struct Case
    {
        const char* name;
        int index;
        float value;
    };
    // The cutoffs sit whole octaves above 12 Hz, so their expected handle x is exact. 192 Hz is 4
    // octaves up, at w·4/11 ≈ 174.5 px for w = 480.
    const Case cases[] = {
        { "low-pass cutoff", lowPassFrequency, 12.0f * 16.0f },
        { "low-pass resonance", lowPassResonance, 0.0f },
        { "high-pass cutoff", highPassFrequency, 12.0f * 64.0f },
        { "high-pass resonance", highPassResonance, 12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int unchanged = repaints.count;
        const auto before = handles();
        // The change comes from another thread, which is joined before the checks. The next checks
        // require that this neither moves the handles nor repaints, since only refresh on the
        // message thread places them.
        std::thread ([this, &c] { setValue (c.index, c.value); }).join();
        // The tolerance, 1% plus 0.05, allows for the parameter snapping the value to its own
        // grid.
        ASSERT_NEAR (value (c.index), c.value, 0.01f * std::abs (c.value) + 0.05f) << "on the parameter's grid";
        EXPECT_EQ (handles(), before);
        EXPECT_EQ (repaints.count, unchanged);

        // The first refresh after a change moves the handles and repaints once. The second refresh
        // finds nothing new and does not repaint.
        display->refresh();
        const float fA = value (lowPassFrequency), rA = value (lowPassResonance);
        const float fB = value (highPassFrequency), rB = value (highPassResonance);
        EXPECT_NEAR (view.handleAX.load(), FilterScale::frequencyToX (fA, w), 1.0f);
        EXPECT_NEAR (view.handleAY.load(), FilterScale::decibelsToY (rA, h), 1.0f);
        EXPECT_NEAR (view.handleBX.load(), FilterScale::frequencyToX (fB, w), 1.0f);
        EXPECT_NEAR (view.handleBY.load(), FilterScale::decibelsToY (rB, h), 1.0f);
        EXPECT_EQ (repaints.count, unchanged + 1);
        display->refresh();
        EXPECT_EQ (repaints.count, unchanged + 1);

        // What is drawn then: the handles where the values are, on the curve the values make.
        (void) view.createComponentSnapshot (view.getLocalBounds());
        // Taking the snapshot forces a paint. After it, each handle path is centred within half a
        // pixel of the mapped values, and the stored curve equals a fresh build with zero gains.
        EXPECT_LT (view.handlePathA.getBounds().getCentre().getDistanceFrom ({ FilterScale::frequencyToX (fA, w), FilterScale::decibelsToY (rA, h) }), 0.5f);
        EXPECT_LT (view.handlePathB.getBounds().getCentre().getDistanceFrom ({ FilterScale::frequencyToX (fB, w), FilterScale::decibelsToY (rB, h) }), 0.5f);
        EXPECT_TRUE (view.responsePath == view.buildResponsePath ({ fA, rA, 0.0f, fB, rB, 0.0f }));
    }

    const int unchanged = repaints.count;
    // A live engine value differs from what is drawn, so refresh repaints once and empties
    // responsePath until the next paint builds it again.
    live (highPassFrequency)[0].store (400.0f);
    display->refresh();
    EXPECT_EQ (repaints.count, unchanged + 1);
    EXPECT_TRUE (view.responsePath.isEmpty());

    // A live cutoff that moves the curve by less than a pixel leaves the curve
    // as drawn and rewrites only the label's figures.
    const float column = std::round (FilterScale::frequencyToX (400.0f, w));
    const auto frequencyAt = [w] (float x) { return FilterScale::lowestFrequency * std::pow (2.0f, x * FilterScale::octaveCount / w); };
    // frequencyAt inverts frequencyToX. Moving from column + 0.05 to column + 0.4 shifts the curve
    // by 0.35 px, under one pixel.
    live (highPassFrequency)[0].store (frequencyAt (column + 0.05f));
    display->refresh();
    (void) view.createComponentSnapshot (view.getLocalBounds());
    ASSERT_FALSE (view.responsePath.isEmpty());
    const int beforeSmallMove = repaints.count;
    const float moved = frequencyAt (column + 0.4f);
    live (highPassFrequency)[0].store (moved);
    display->refresh();
    EXPECT_FALSE (view.responsePath.isEmpty()) << "the curve is not built again";
    EXPECT_TRUE (view.labelB->getText().startsWith (formatFixed (moved, 0) + " Hz")) << view.labelB->getText();
    EXPECT_LE (repaints.count, beforeSmallMove + 1) << "the label alone";

    // Two refreshes with a NaN resonance must cause exactly one repaint, not one per refresh.
    live (highPassResonance)[0].store (std::nanf (""));
    const int beforeNaN = repaints.count;
    display->refresh();
    display->refresh();
    EXPECT_EQ (repaints.count, beforeNaN + 1) << "a NaN is drawn once, and nothing again while it stays";
}

TEST_F (DoubleFilter, LabelsShowTheClampedValuesOfTheLastCurve)
{
    // The instrument's defaults.
    setValue (lowPassFrequency, 12000.0f);
    setValue (highPassFrequency, 25.0f);
    setValue (lowPassResonance, -3.0f);
    setValue (highPassResonance, -3.0f);
    auto display = makeDisplay (false);
    // Both filters start off, then A alone is enabled. Dimmed, the labels read the host parameters
    // instead of the live slots.
    display->setDimmed (true); // no live curve: the labels show the parameters
    auto& view = *display->view;
    view.enabledA = true;
    (void) view.createComponentSnapshot (view.getLocalBounds());
    // 12000 Hz as the host parameter holds it (on its normalised grid).
    EXPECT_EQ (view.labelA->getText(), formatFixed (value (lowPassFrequency), 0) + " Hz\n-3.0 dB");
    // The label formats the stored value, which may sit a few hertz off 12000 because of the
    // parameter's grid.
    EXPECT_NEAR (value (lowPassFrequency), 12000.0f, 10.0f);
    EXPECT_EQ (view.labelB->getText(), "25 Hz\n-3.0 dB");
    EXPECT_EQ (view.labelA->findColour (juce::Label::textColourId), juce::Colour (0xff808080)) << "dimmed";

    display->setDimmed (false);
    view.responsePath.clear();
    // Out-of-range live values are clamped for the label: 30000 Hz becomes the top column
    // frequency, 21940.3 shown as 21940, and −40 dB becomes −24.0.
    live (lowPassFrequency)[0].store (30000.0f);
    live (lowPassResonance)[0].store (-40.0f);
    display->refresh();
    (void) view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (view.labelA->getText(), "21940 Hz\n-24.0 dB") << "the live curve, clamped";
    EXPECT_EQ (view.labelA->findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (view.labelB->findColour (juce::Label::textColourId), juce::Colour (0xff808080)) << "B is off";
}

TEST_F (DoubleFilter, RightClickListsTheHighPassThenTheLowPassCutoff)
{
    auto display = makeDisplay();
    // A right click on the container at (20, 20) offers two entries, the high-pass cutoff first.
    display->mouseDown (mouseEventAt (*display, { 20.0f, 20.0f }, rightButton));
    ASSERT_EQ (delegate.last.size(), 2u);
    EXPECT_EQ (delegate.last[0].label, "HIGH PASS FILTER FREQUENCY");
    EXPECT_EQ (delegate.last[0].parameter, parameter (highPassFrequency));
    EXPECT_EQ (delegate.last[1].label, "LOW PASS FILTER FREQUENCY");
}

TEST_F (DoubleFilter, HandleColoursAreShadesOfTheAccent)
{
    auto display = makeDisplay();
    // The darker and lighter handle shades are derived from the accent, and both are pinned to
    // exact colours.
    display->setAccentColour (juce::Colour (0xff00b8f8));
    EXPECT_EQ (display->view->darkerAccent, juce::Colour (0xff0099ce));
    EXPECT_EQ (display->view->lighterAccent, juce::Colour (0xff2ac3f9));
}
} // namespace
} // namespace kestrun::test
