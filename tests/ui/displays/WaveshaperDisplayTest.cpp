/*
 * Checks computeWaveshaperCurve against closed-form values for each algorithm index, against its
 * 201-point sampling grid and against its wobble term. It then checks the WaveshaperViewContainer
 * display: which bound parameters a drag edits, that a drag is one undo step, and how its window
 * maps input and output values onto pixels. The curve tests call the free function directly. The
 * display tests use the InstrumentDisplayTest fixture to attach a container, set and read
 * parameter values and count undo steps.
 */
#include "InstrumentDisplayFixture.h"

#include "ui/displays/WaveshaperViewContainer.h"

#include <numbers>

namespace kestrun::test
{
namespace
{
constexpr int waveshaperDrive = 50; // -12..60 dB
constexpr int waveshaperBlend = 51; // 0..100 %
constexpr float pi = std::numbers::pi_v<float>;

/** The output the curve shows at step i (input i * zoom / 100). */
float outputAt (int algorithm, float drive, int i, float wobbleAmount = 0.0f, float wobbleRate = 0.0f)
{
    // With a zoom of 1.6 the 201 points span inputs -1.6 to 1.6 in steps of 0.016, so index i +
    // 100 puts step 0 at input 0; for example, step 50 reads index 150, which is input 0.8. Steps
    // outside -100..100 make at() throw.
    const auto points = computeWaveshaperCurve (algorithm, drive, wobbleAmount, wobbleRate, 1.6f);
    return points.at (static_cast<size_t> (i + 100)).y;
}

TEST (WaveshaperCurve, ShapesMatchTheirFormulas)
{
    struct Case
    {
        const char* name;
        int algorithm;
        float drive;
        int step; // input = step * 0.016
        float expected;
    };
    // The expected tanh and exponential values use k0 for the drive-0 cases and k5 for the
    // drive-0.5 cases.
    const float k0 = 0.5f, k5 = 5.5f;
    const Case cases[] = {
        { "hard clip inside", 0, 0.0f, 50, 0.8f },
        { "hard clip beyond 1", 0, 0.0f, 100, 1.0f },
        { "hard clip below -1", 0, 0.0f, -80, -1.0f },
        { "cubic soft clip", 1, 0.0f, 50, 1.5f * (0.8f - 0.512f / 3.0f) },
        { "cubic soft clip beyond 1", 1, 0.0f, 90, 1.0f },
        { "tanh, drive 0", 2, 0.0f, 25, std::tanh (k0 * 0.4f) / std::tanh (k0) },
        { "tanh, drive 0.5", 2, 0.5f, -25, std::tanh (-k5 * 0.4f) / std::tanh (k5) },
        { "exponential, positive", 3, 0.5f, 10, 1.0f - std::exp (-k5 * 0.16f) },
        { "exponential, negative", 3, 0.5f, -10, std::exp (-k5 * 0.16f) - 1.0f },
        { "sine folds back beyond 1", 4, 0.0f, 100, std::sin (1.6f * pi / 2.0f) },
        { "sine reaches 1 at 1", 4, 0.0f, 62, std::sin (0.992f * pi / 2.0f) },
        { "Chebyshev T2", 5, 0.0f, 25, 2.0f * 0.16f - 1.0f },
        { "Chebyshev T2 beyond 1", 5, 0.0f, -90, 1.0f },
        { "Chebyshev T3", 6, 0.0f, 25, 4.0f * 0.064f - 1.2f },
        { "Chebyshev T4", 7, 0.0f, 25, 8.0f * 0.0256f - 8.0f * 0.16f + 1.0f },
        { "Chebyshev T5 beyond -1", 8, 0.0f, -70, -1.0f },
        { "tension, drive 0: identity", 9, 0.0f, 30, 0.48f },
        { "tension, drive 1", 9, 1.0f, 30, 1.98f * 0.48f / (-0.98f + 1.96f * 0.48f + 1.0f) },
        { "power, drive 1", 10, 1.0f, 10, std::pow (0.16f, 0.25f) },
        { "power, negative side", 10, 1.0f, -10, -std::pow (0.16f, 0.25f) },
        { "arctangent, drive 0", 11, 0.0f, 40, std::atan (0.64f) / std::atan (1.0f) },
        { "arctangent bump", 11, 1.0f, 20,
          (1.0f - (std::atan (1.64f) / std::atan (2.0f) + 1.0f) * 0.15f) * std::atan (5.0f * 0.32f) / (1.1f * std::atan (5.0f))
              + (1.0f - std::cos (6.0f * pi * 0.32f / 1.6f)) * 0.26f },
        { "arctangent, no bump at 34", 11, 1.0f, 34,
          (1.0f - (std::atan (2.088f) / std::atan (2.0f) + 1.0f) * 0.15f) * std::atan (5.0f * 0.544f) / (1.1f * std::atan (5.0f)) },
    };
    // Every case gets the same 1e-4 tolerance, and its name is printed on failure so the failing
    // shape can be identified.
    for (const auto& c : cases)
        EXPECT_NEAR (outputAt (c.algorithm, c.drive, c.step), c.expected, 1.0e-4f) << c.name;
}

TEST (WaveshaperCurve, EveryShapeHas201AscendingPointsAndOnlyTheFirstTenWobble)
{
    for (int algorithm = 0; algorithm < 12; ++algorithm)
    {
        // Uses a wobble amount of 1 at rate 0 for all twelve algorithm indices 0..11, so each must
        // still give 201 strictly ascending x values from -1.6 to 1.6.
        const auto points = computeWaveshaperCurve (algorithm, 0.5f, 1.0f, 0.0f, 1.6f);
        ASSERT_EQ (points.size(), 201u) << algorithm;
        EXPECT_FLOAT_EQ (points.front().x, -1.6f);
        EXPECT_FLOAT_EQ (points.back().x, 1.6f);
        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_GT (points[i].x, points[i - 1].x) << algorithm;

        // The same curve with no wobble; index 110 is input 0.16.
        const float plain = computeWaveshaperCurve (algorithm, 0.5f, 0.0f, 0.0f, 1.6f)[110].y;
        // Indices 0..9 expect the unwobbled output plus 0.3 * sin(0.5π * y), and indices 10 and 11
        // expect it unchanged. For example, a plain output of 0.5 would become 0.5 + 0.3 *
        // sin(0.25π), which is about 0.712.
        const float expected = algorithm <= 9 ? plain + 0.3f * std::sin (0.1f * 5.0f * pi * plain) : plain;
        EXPECT_NEAR (points[110].y, expected, 1.0e-5f) << algorithm;
    }
}

class WaveshaperDisplay : public InstrumentDisplayTest
{
};

TEST_F (WaveshaperDisplay, DragsEditTwoBoundParametersAndNothingOtherwise)
{
    // Two extras: vertical moves the first, horizontal the second.
    WaveshaperViewContainer editing (displayParameter (ParameterIndex::WaveshaperView), { parameter (waveshaperDrive), parameter (waveshaperBlend) },
                                     "SHAPE");
    attach (editing, 400, 320);
    auto& window = *editing.window;
    setValue (waveshaperDrive, 0.0f);
    setValue (waveshaperBlend, 50.0f);
    // Clears the undo history so the setValue calls above are not counted by undoSteps() below.
    clearUndo();

    const auto h = static_cast<float> (window.getHeight()), w = static_cast<float> (window.getWidth());
    const float driveBefore = value (waveshaperDrive), blendBefore = value (waveshaperBlend);
    // Pressing at (100, 100) and dragging to (130, 97) moves the mouse 3 px up and 30 px right.
    press (window, 100.0f, 100.0f);
    drag (window, 130.0f, 97.0f);
    // first: + 3 px * 2 * 1.6 / h * 100; second: + 30 px * 1.6 / w (each on its parameter's grid).
    EXPECT_NEAR (value (waveshaperDrive), driveBefore + 3.0f * 3.2f / h * 100.0f, 0.04f);
    EXPECT_NEAR (value (waveshaperBlend), blendBefore + 30.0f * 1.6f / w, 0.06f);
    // Requires that upward motion raises the drive rather than lowering it, and by more than half
    // a unit.
    EXPECT_GT (value (waveshaperDrive), driveBefore + 0.5f);
    // The whole press and drag, touching two parameters, must count as one undo step.
    EXPECT_EQ (undoSteps(), 1);

    // One extra (or none): nothing is bound, a drag changes nothing.
    WaveshaperViewContainer drawing (displayParameter (ParameterIndex::WaveshaperView), { parameter (waveshaperDrive) }, "SHAPE");
    attach (drawing);
    // With only one extra parameter, the window binds no first parameter.
    EXPECT_EQ (drawing.window->firstParameter, nullptr);
    const float before = value (waveshaperDrive);
    press (*drawing.window, 10.0f, 10.0f);
    drag (*drawing.window, 50.0f, 90.0f);
    EXPECT_EQ (value (waveshaperDrive), before);
}

TEST_F (WaveshaperDisplay, GeometryPutsUnitInputAndOutputInsideTheZoom)
{
    WaveshaperViewContainer display (displayParameter (ParameterIndex::WaveshaperView), {}, "SHAPE");
    attach (display, 420, 340);
    auto& window = *display.window;
    const auto w = static_cast<float> (window.getWidth()), h = static_cast<float> (window.getHeight());
    // Half the width covers 1.6 input units, so input 1 lies w / 3.2 right of centre and -1.6 lies
    // at the left edge. Output runs upward, so +1 lies h / 3.2 above centre and -1.6 lies at the
    // bottom.
    EXPECT_FLOAT_EQ (window.inputToX (0.0f), w / 2.0f);
    EXPECT_FLOAT_EQ (window.inputToX (1.0f), w / 2.0f + w / 3.2f);
    EXPECT_FLOAT_EQ (window.inputToX (-1.6f), 0.0f);
    EXPECT_FLOAT_EQ (window.outputToY (1.0f), h / 2.0f - h / 3.2f);
    EXPECT_FLOAT_EQ (window.outputToY (-1.6f), h);
}
} // namespace
} // namespace kestrun::test
