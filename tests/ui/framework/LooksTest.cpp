/*
 * Checks the drawing helpers for buttons, sliders and knobs by inspecting the paths they build and
 * the pixels they paint. createButtonIcon and createKnobIcon turn an exact, case-sensitive name
 * into paths sized to a given area, and give an empty result for names they do not know.
 * ButtonLookAndFeel and SliderLookAndFeel are set up through public fields and attached to a real
 * JUCE button or slider. The result is rendered with createComponentSnapshot and single pixels are
 * sampled. SliderLookAndFeel keeps cached paths and the last value it drew, and the last test
 * reads these back to show when the paths are rebuilt.
 */
#include "ControlTestProcessor.h"

#include "ui/framework/ButtonLookAndFeel.h"
#include "ui/framework/SliderLookAndFeel.h"
#include "ui/framework/UIMetrics.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace test;

// Adds nothing to ProductMetricsTest; it only gives these tests their group name and that
// fixture's setup.
class Looks : public ProductMetricsTest
{
};

TEST_F (Looks, EveryIconNameDrawsAndOthersDrawNothing)
{
    const char* const names[] = { "sin", "tri", "saw", "isaw", "sqr", "rand", "lowpass", "hipass", "bandpass", "notch", "lowshelf",
                                  "stop", "rampUp", "rampDown", "rampUpAndDown", "serial", "parallel2", "parallel4", "forward",
                                  "forward/forward", "forward/backward" };
    const juce::Rectangle<float> area (0.0f, 0.0f, 100.0f, 60.0f);
    for (const auto* name : names)
    {
        // The area is 100 × 60, matching the rectangle the bounds are checked against.
        const auto icon = createButtonIcon (name, 100.0f, 60.0f, 2.0f);
        EXPECT_FALSE (icon.stroked.isEmpty()) << name;
        // Everything stays inside the area (the filter curves overshoot the frame, not the area).
        EXPECT_TRUE (area.contains (icon.stroked.getBounds().expanded (-0.01f))) << name;
    }

    // Lookup is exact: a different case, an empty name or a near variant gives an empty icon.
    for (const auto* name : { "Sin", "SIN", "sine", "", "lowPass", "parallel3" })
        EXPECT_TRUE (createButtonIcon (name, 100.0f, 60.0f, 2.0f).isEmpty()) << name;
}

TEST_F (Looks, IconsUseTheFrameOfTheArea)
{
    // The saw runs from the frame's bottom left corner to its top right.
    const auto saw = createButtonIcon ("saw", 100.0f, 60.0f, 2.0f).stroked.getBounds();
    // The saw's bounds show a frame inset by 15 on every side of the 100 × 60 area: x runs from 15
    // to 85 and y from 15 to 45.
    EXPECT_NEAR (saw.getX(), 15.0f, 1e-3f);
    EXPECT_NEAR (saw.getRight(), 85.0f, 1e-3f);
    EXPECT_NEAR (saw.getY(), 15.0f, 1e-3f);
    EXPECT_NEAR (saw.getBottom(), 45.0f, 1e-3f);

    // Routing icons carry filled dots; the single arrow a filled head.
    EXPECT_FALSE (createButtonIcon ("serial", 100.0f, 60.0f, 2.0f).filled.isEmpty());
    EXPECT_EQ (createButtonIcon ("parallel4", 100.0f, 60.0f, 2.0f).filled.getBounds().getWidth(), 14.0f);
    const auto head = createButtonIcon ("forward", 100.0f, 60.0f, 2.0f).filled.getBounds();
    // The head ends at the frame's right edge (85) and is centred on the area's middle line (60 /
    // 2 = 30).
    EXPECT_NEAR (head.getRight(), 85.0f, 1e-3f);
    EXPECT_NEAR (head.getCentreY(), 30.0f, 1e-3f);
}

/** Paints a toggle with a look into an image. */
juce::Image paintToggle (ButtonLookAndFeel& look, bool on, const juce::String& text = {})
{
    // The text doubles as the icon name when the look is in icon mode.
    juce::ToggleButton button (text);
    button.setLookAndFeel (&look);
    button.setToggleState (on, juce::dontSendNotification);
    button.setBounds (0, 0, 80, 30);
    auto image = button.createComponentSnapshot (button.getLocalBounds());
    // Detaches the look before the button is destroyed, so the button holds no reference to it.
    button.setLookAndFeel (nullptr);
    return image;
}

TEST_F (Looks, ToggleShowsItsStateByFillOrOutline)
{
    ButtonLookAndFeel look;
    const juce::Colour accent (0xff00b8f8);

    auto on = paintToggle (look, true);
    // (3, 3) is near the corner of the 80 × 30 toggle, inside the fill.
    EXPECT_EQ (on.getPixelAt (3, 3), accent); // a filled accent rectangle

    auto off = paintToggle (look, false);
    EXPECT_EQ (off.getPixelAt (3, 3).getAlpha(), 0);  // inside: nothing
    // (40, 0) is the middle of the top edge, where only the outline is drawn.
    EXPECT_GT (off.getPixelAt (40, 0).getAlpha(), 0); // the outline
    const auto outline = off.getPixelAt (40, 0);
    EXPECT_NEAR (outline.getGreen(), accent.getGreen(), 2); // antialiased edge: about the accent
    EXPECT_NEAR (outline.getBlue(), accent.getBlue(), 2);

    look.dimmed = true;
    on = paintToggle (look, true);
    // Dimming keeps the fill but lowers its alpha.
    EXPECT_EQ (on.getPixelAt (3, 3).getAlpha(), 0x66);

    look.dimmed = false;
    // A 30-pixel square centred in an 80-pixel width spans x 25 to 55, so (3, 3) is outside it and
    // (27, 3) is inside.
    look.squareArea = true; // a 30 x 30 square in the middle
    on = paintToggle (look, true);
    EXPECT_EQ (on.getPixelAt (3, 3).getAlpha(), 0);
    EXPECT_EQ (on.getPixelAt (27, 3), accent);
}

TEST_F (Looks, ToggleCustomColoursAndIcons)
{
    ButtonLookAndFeel look;
    look.useCustomColours = true;
    look.onFillColour = juce::Colour (0xffeee2df);
    look.offFillColour = juce::Colour (0xff00b8f8);
    // With custom colours, the on and off fills come from the look's fields; the off state is
    // checked only for a partly transparent gradient.
    look.drawOutline = false;
    look.gradientFill = true;

    EXPECT_EQ (paintToggle (look, true).getPixelAt (2, 2), juce::Colour (0xffeee2df));
    const auto off = paintToggle (look, false);
    // Near the bottom-left corner the gradient is visible, but its alpha stays below 0x40.
    EXPECT_GT (off.getPixelAt (2, 28).getAlpha(), 0); // the gradient
    EXPECT_LT (off.getPixelAt (2, 28).getAlpha(), 0x40);

    ButtonLookAndFeel icons;
    icons.iconMode = true;
    const auto sine = paintToggle (icons, false, "sin");
    // Counts near-white pixels over the whole 80 × 30 image; more than 20 shows that the sine icon
    // was stroked.
    int white = 0;
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 30; ++y)
            white += sine.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (white, 20);
}

TEST_F (Looks, TextButtonIsAPill)
{
    ButtonLookAndFeel look;
    juce::TextButton button ("RESET");
    button.setLookAndFeel (&look);
    button.setBounds (0, 0, 100, 30);

    auto image = button.createComponentSnapshot (button.getLocalBounds());
    // The pill's rounded ends leave the corner pixel transparent.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // round ends
    EXPECT_EQ (image.getPixelAt (50, 2), juce::Colour (0xff00b8f8));

    // setState changes the painted state without any mouse events.
    button.setState (juce::Button::buttonDown);
    image = button.createComponentSnapshot (button.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (50, 2), juce::Colour (0xffffffff));

    button.setState (juce::Button::buttonOver);
    image = button.createComponentSnapshot (button.getLocalBounds());
    // Hover uses the accent brightened by 0.4.
    EXPECT_EQ (image.getPixelAt (50, 2), juce::Colour (0xff00b8f8).brighter (0.4f));
    button.setLookAndFeel (nullptr);
}

TEST_F (Looks, SliderValueTextComesFromFixedTextOptionsOrParameter)
{
    ControlTestProcessor processor;
    SliderLookAndFeel look;
    juce::Slider slider;
    slider.setRange (-60.0, 6.0);
    slider.setValue (-6.0, juce::dontSendNotification);

    // With no fixed text, options or parameter, the text is empty.
    EXPECT_EQ (look.getValueText (slider), ""); // nothing bound
    look.parameter = processor.parameter (Slot::Volume);
    // With only a parameter bound, the text is the parameter's own formatting of the slider value,
    // up to 100 characters.
    EXPECT_EQ (look.getValueText (slider), juce::String (processor.parameter (Slot::Volume)->getText (-6.0f, 100)));

    slider.setRange (0.0, 2.0);
    slider.setValue (1.7, juce::dontSendNotification);
    look.options = { "A", "B", "C" };
    // 1.7 is truncated, not rounded, so the index is 1 and not 2.
    EXPECT_EQ (look.getValueText (slider), "B"); // the value's integer index

    // Fixed text wins over both the options and the parameter.
    look.fixedText = "12.5 Hz";
    EXPECT_EQ (look.getValueText (slider), "12.5 Hz");
}

TEST_F (Looks, KnobIconsFollowTheirValue)
{
    const juce::Rectangle<int> knob (0, 0, 100, 100);
    // At the middle the filter band spans its full width.
    const auto band = createKnobIcon ("doublefilter", 0.5f, knob).getBounds();
    // At 0.5 the band spans 32 to 68 on a 100-pixel knob; moving toward 0.9 narrows it.
    EXPECT_NEAR (band.getX(), 32.0f, 1e-3f);
    EXPECT_NEAR (band.getRight(), 68.0f, 1e-3f);
    EXPECT_LT (createKnobIcon ("doublefilter", 0.9f, knob).getBounds().getWidth(), band.getWidth());

    // 100 lies far outside the other values, yet the path must still stay within the knob plus one
    // pixel.
    for (const auto* name : { "shape", "warmth", "waveform", "waveform|sin|tri|saw|sqr|duty", "waveform|saw", "waveform|duty" })
        for (const float v : { 0.0f, 0.3f, 0.5f, 1.0f, 100.0f })
        {
            const auto path = createKnobIcon (name, v, knob);
            EXPECT_FALSE (path.isEmpty()) << name << " " << v;
            EXPECT_TRUE (knob.toFloat().expanded (1.0f).contains (path.getBounds())) << name << " " << v;
        }
    // Knob icon names are case-sensitive too.
    EXPECT_TRUE (createKnobIcon ("Waveform", 0.5f, knob).isEmpty());
    EXPECT_TRUE (createKnobIcon ("unknown", 0.5f, knob).isEmpty());
}

TEST_F (Looks, WaveformIconMorphsThenNarrowsTheDuty)
{
    const juce::Rectangle<int> knob (0, 0, 100, 100);
    const std::string name = "waveform|sin|tri|saw|sqr|duty";
    // At 0 the icon is a pure sine: symmetric around the centre line, 0.16 h high each way.
    const auto sine = createKnobIcon (name, 0.0f, knob).getBounds();
    EXPECT_NEAR (sine.getY(), 34.0f, 0.1f);
    EXPECT_NEAR (sine.getBottom(), 66.0f, 0.1f);

    // Past 80 % the square narrows: the upper half of the cycle shrinks.
    const auto highPoints = [&] (float v)
    {
        // Counts path points above the centre line (screen y grows downward) to measure how much
        // of the cycle sits high.
        int count = 0;
        const auto path = createKnobIcon (name, v, knob);
        for (juce::Path::Iterator it (path); it.next();)
            count += it.y1 < 50.0f ? 1 : 0;
        return count;
    };
    EXPECT_GT (highPoints (0.8f), highPoints (1.0f));
}

TEST_F (Looks, SlidersAndKnobsPaintAtAnySize)
{
    ControlTestProcessor processor;
    // Three styles, two modulation states and two dim states give 12 combinations, and each is
    // painted at ordinary, tiny, empty and wide sizes.
    for (const auto style : { juce::Slider::LinearVertical, juce::Slider::LinearHorizontal, juce::Slider::RotaryHorizontalVerticalDrag })
        for (const bool modulated : { false, true })
            for (const bool dimmed : { false, true })
            {
                SliderLookAndFeel look;
                look.parameter = processor.parameter (Slot::Volume);
                look.modulated = modulated;
                look.dimmed = dimmed;
                look.liveValue = 0.8f;
                juce::Slider slider (style, juce::Slider::NoTextBox);
                slider.setRange (-60.0, 6.0);
                slider.setValue (-20.0);
                slider.setLookAndFeel (&look);
                paintAtSizes (slider, { { 0, 0, 60, 120 }, { 0, 0, 3, 3 }, { 0, 0, 0, 0 }, { 0, 0, 200, 40 } });
                // A modulated knob draws its arc only when it shows modulation.
                EXPECT_EQ (look.modulationPath.isEmpty(), ! modulated || dimmed);
                slider.setLookAndFeel (nullptr);
            }
}

TEST_F (Looks, CachedPathsAreRebuiltOnlyOnChange)
{
    SliderLookAndFeel look;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.25);
    slider.setLookAndFeel (&look);
    slider.setBounds (0, 0, 80, 80);
    (void) slider.createComponentSnapshot (slider.getLocalBounds());
    const auto first = look.valuePath.getBounds();
    ASSERT_FALSE (look.valuePath.isEmpty());

    // An unchanged slider keeps its paths, even if someone altered them.
    look.valuePath.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    (void) slider.createComponentSnapshot (slider.getLocalBounds());
    // The altered bounds survive the repaint, which shows the path was not rebuilt.
    EXPECT_NE (look.valuePath.getBounds(), first);

    slider.setValue (0.75);
    (void) slider.createComponentSnapshot (slider.getLocalBounds());
    // The new value forces a rebuild, so the 1 × 1 rectangle at the origin is gone; lastValue
    // records the value that was drawn.
    EXPECT_FALSE (look.valuePath.getBounds().contains (0.5f, 0.5f));
    EXPECT_FLOAT_EQ (look.lastValue, 0.75f);
    slider.setLookAndFeel (nullptr);
}
} // namespace
} // namespace kestrun
