/*
 * Draws four wing components whose widths and brightness follow two engine values, and two labels
 * that spell out two frequencies. attachToState points values and frequencies into the parameter's
 * display slot, but only when the slot holds enough floats. refresh runs each editor tick and
 * reads those atomics. It rewrites a label only when its frequency changed, and relays out and
 * repaints the wings only when a wing value changed. resized also runs layoutWings, so wing bounds
 * always come from the current width and the stored values.
 */
#include "ui/displays/ZephlinViewContainer.h"

#include "ui/displays/DisplaySupport.h"
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/ParameterBinding.h"

#include <cmath>

namespace kestrun
{
namespace
{
constexpr int wingCount = 4;
/** Floats the display slot must hold for the wing values and for the two frequencies. */
constexpr int valueFloats = 2;
constexpr int frequencyFloats = 4;

void addUpperWing (juce::Path& p)
{
    p.startNewSubPath (0.0f, 410.6f);
    p.cubicTo (0.0f, 398.2f, 8.1f, 387.3f, 19.9f, 383.8f);
    p.cubicTo (117.5f, 354.4f, 543.5f, 226.5f, 624.5f, 211.7f);
    p.cubicTo (676.9f, 202.1f, 758.4f, 204.4f, 793.2f, 211.7f);
    p.cubicTo (839.3f, 221.4f, 880.7f, 247.3f, 911.1f, 271.5f);
    p.cubicTo (940.1f, 294.6f, 935.8f, 339.8f, 903.2f, 357.4f);
    p.cubicTo (832.4f, 395.5f, 703.0f, 455.4f, 532.5f, 492.8f);
    p.cubicTo (325.4f, 538.3f, 117.7f, 497.8f, 36.1f, 477.7f);
    p.cubicTo (14.9f, 472.5f, 0.0f, 453.5f, 0.0f, 431.6f);
    p.lineTo (0.0f, 410.6f);
    p.closeSubPath();
}

void addLowerWing (juce::Path& p)
{
    p.startNewSubPath (3.2f, 547.2f);
    p.cubicTo (1.6f, 531.4f, 16.0f, 518.6f, 31.5f, 522.0f);
    p.cubicTo (55.6f, 527.3f, 114.9f, 539.1f, 154.7f, 546.9f);
    p.cubicTo (180.6f, 552.0f, 206.7f, 555.6f, 233.1f, 557.5f);
    p.lineTo (591.3f, 584.3f);
    p.cubicTo (649.8f, 588.7f, 706.3f, 607.8f, 755.4f, 639.9f);
    p.lineTo (755.4f, 639.9f);
    p.cubicTo (801.0f, 669.7f, 790.7f, 739.2f, 738.4f, 754.5f);
    p.cubicTo (676.4f, 772.6f, 606.7f, 789.7f, 564.8f, 789.7f);
    p.cubicTo (476.2f, 789.7f, 218.8f, 806.4f, 129.2f, 778.2f);
    p.cubicTo (39.6f, 750.0f, 13.5f, 651.5f, 13.5f, 651.5f);
    p.lineTo (3.2f, 547.2f);
    p.closeSubPath();
}

/** The note name with octave of a MIDI note number (A4 = 69). */
juce::String noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // ((note % 12) + 12) % 12 keeps the index in 0..11 for negative notes too: 69 gives index 9,
    // "A", and octave 69 / 12 - 1 = 4, so "A4"; the fallback -1500 gives index 0 and octave -126,
    // so "C-126".
    return juce::String (names[((note % 12) + 12) % 12]) + juce::String (note / 12 - 1);
}
} // namespace

//==============================================================================
ZephlinWing::ZephlinWing (int wingIndex)
    : index (wingIndex), designOutline (createDesignPath (wingIndex))
{
}

juce::Path ZephlinWing::createDesignPath (int wingIndex)
{
    juce::Path path;
    if (wingIndex < 2)
        addUpperWing (path);
    else
        addLowerWing (path);
    return path;
}

juce::AffineTransform ZephlinWing::getWingTransform (int wingIndex, float width, float height) noexcept
{
    // 0.001 * width maps the 1000-unit design width onto the component, and the shape then moves
    // right by 1.5 % of the width; the mirror maps x to width - x, so in a 200-wide wing a design
    // x of 500 lands at 103, then at 97 when mirrored.
    auto transform = juce::AffineTransform::scale (0.001f * width, 0.001f * height).translated (0.015f * width, 0.0f);
    // The left wings are the right ones mirrored within the wing's own bounds.
    if (wingIndex == 0 || wingIndex == 2)
        transform = transform.followedBy (juce::AffineTransform (-1.0f, 0.0f, width, 0.0f, 1.0f, 0.0f));
    return transform;
}

juce::Path ZephlinWing::createWingPath (int wingIndex, float width, float height)
{
    auto path = createDesignPath (wingIndex);
    path.applyTransform (getWingTransform (wingIndex, width, height));
    return path;
}

juce::Colour ZephlinWing::getWingColour (int wingIndex, float value) noexcept
{
    const juce::Colour base = wingIndex < 2 ? juce::Colour (0xff00b8f8) : juce::Colours::white;
    const float v = clampForDrawing (value, 0.0f, 1.0e6f);
    // The channel factor 1 / (2 - cos(sqrt(v))) is 1 at value 0 and 1/3 where sqrt(v) is pi, and
    // never leaves that range; layoutWings clamps values to 0..1, and a wing at 1 gets about 0.685
    // of its base colour.
    return scaleColourChannels (base, 1.0f / (2.0f - std::cos (std::sqrt (v))));
}

void ZephlinWing::paint (juce::Graphics& g)
{
    // The outline is built once in its 1000 x 1000 design space and only transformed here.
    g.setColour (getWingColour (index, value));
    g.fillPath (designOutline, getWingTransform (index, static_cast<float> (getWidth()), static_cast<float> (getHeight())));
}

//==============================================================================
ZephlinViewContainer::ZephlinViewContainer (ParameterUI* displayParameter, const std::string& label)
    : UIContainer (displayParameter, label), font (getEmbeddedTypeface())
{
    wantsRefresh = true;

    leftLabel = std::make_unique<juce::Label>();
    rightLabel = std::make_unique<juce::Label>();
    leftLabel->setColour (juce::Label::textColourId, juce::Colour (0xff54bd61));
    leftLabel->setJustificationType (juce::Justification::left);
    rightLabel->setColour (juce::Label::textColourId, juce::Colour (0xff00b8f8));
    rightLabel->setJustificationType (juce::Justification::right);
    for (auto* l : { leftLabel.get(), rightLabel.get() })
    {
        l->setFont (font);
        addAndMakeVisible (*l);
        labels.push_back (l);
    }

    for (int i = 0; i < wingCount; ++i)
    {
        wings.push_back (std::make_unique<ZephlinWing> (i));
        addAndMakeVisible (*wings.back());
    }
}

// The wings go first, and the pointer list is emptied before the labels it points at are freed, so
// it never holds dangling entries.
ZephlinViewContainer::~ZephlinViewContainer()
{
    wings.clear();
    labels.clear();
    rightLabel.reset();
    leftLabel.reset();
}

void ZephlinViewContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    // A slot with fewer floats than the display reads is left unread.
    const int floats = parameter != nullptr ? parameter->displaySlotCount : 0;
    auto* slot = findLiveValues (state, parameter);
    if (slot == nullptr)
        return;
    // Each pointer is set only if the slot has its floats: a two-float slot drives the wings but
    // leaves the labels alone, and a missing slot leaves both null, so refresh does nothing.
    if (floats >= valueFloats)
        values = slot;
    if (floats >= frequencyFloats)
        frequencies = slot + 2;
}

juce::String ZephlinViewContainer::describeFrequency (float hertz)
{
    // The logarithm turns the frequency into a fractional note number on the scale noteName reads;
    // zero, negative, NaN and infinite inputs fall back to -1500, so the rounding and name lookup
    // always get a finite value.
    float note = hertz > 0.0f ? 17.31234f * std::log (0.1223122f * hertz) : -1500.0f;
    if (! std::isfinite (note))
        note = -1500.0f;
    const auto rounded = static_cast<int> (std::round (note));

    // The sign follows the deviation as shown, so 69.00001 reads 0.00, not +0.00.
    double deviation = std::round (static_cast<double> (note - static_cast<float> (rounded)) * 100.0) / 100.0;
    // Rounding a small negative deviation such as -0.004 gives -0.0; the equality test and
    // assignment drop the sign so it reads 0.00, while note 68.6 rounds to 69 and reads -0.40.
    if (deviation == 0.0)
        deviation = 0.0;
    const juce::String deviationText = (deviation > 0.0 ? "+" : "") + formatFixed (deviation, 2);

    return noteName (rounded) + "\n" + deviationText + "\n" + formatFixed (static_cast<double> (hertz), 1) + "Hz";
}

void ZephlinViewContainer::refresh()
{
    if (frequencies != nullptr)
    {
        // Label i follows slot float 2 + i, and each label is rewritten only when liveValueChanged
        // reports a change.
        juce::Label* sides[] = { leftLabel.get(), rightLabel.get() };
        for (int i = 0; i < 2; ++i)
        {
            const float f = frequencies[i].load (std::memory_order_relaxed);
            if (! liveValueChanged (lastFrequency[i], f))
                continue;
            lastFrequency[i] = f;
            sides[i]->setText (describeFrequency (f), juce::dontSendNotification);
        }
    }

    if (values == nullptr)
        return;

    const float upper = values[0].load (std::memory_order_relaxed);
    const float lower = values[1].load (std::memory_order_relaxed);
    if (! liveValueChanged (upperValue, upper) && ! liveValueChanged (lowerValue, lower))
        return;

    upperValue = upper;
    lowerValue = lower;
    layoutWings();
    repaint();
}

void ZephlinViewContainer::layoutWings()
{
    const auto width = static_cast<float> (getWidth());
    const int height = getHeight();
    const float q = width / 4.0f;
    const float half = width / 2.0f;

    for (auto& wing : wings)
    {
        const bool upper = wing->index < 2;
        // Values outside 0..1 (or not numbers) would place a wing outside its quarter.
        const float v = clampForDrawing (upper ? upperValue : lowerValue, 0.0f, 1.0f);
        wing->value = v;

        int a = 0;
        int b = 0;
        // Even (left) wings span from q + q * v up to just left of the centre, and odd ones from
        // the centre to half + q * (1 - v), so a higher value narrows both. At width 400 and v 0.5
        // the even wing covers x 150 to 199 and the odd one 200 to 250. At v 1 the even wing is 1
        // pixel wide and the odd one 0; min and abs keep the bounds valid when a passes b.
        if (wing->index % 2 == 0)
        {
            a = truncateToPixel (q + q * v);
            b = truncateToPixel (half - 1.0f);
        }
        else
        {
            a = truncateToPixel (half);
            b = truncateToPixel (half + q * (1.0f - v));
        }
        wing->setBounds (std::min (a, b), 0, std::abs (a - b), height);
        wing->repaint();
    }
}

void ZephlinViewContainer::resized()
{
    UIContainer::resized();

    // The labels follow the height of the editor area the container sits in.
    const auto* owner = getParentComponent();
    // With a parent 500 high, c is 90: in a 300-high container both labels sit at y 210, are 90
    // high and a quarter of the width wide, and the font is 27 high.
    const float c = 0.18f * static_cast<float> (owner != nullptr ? owner->getHeight() : getHeight());
    const int w = getWidth();
    const int h = getHeight();
    leftLabel->setBounds (0, truncateToPixel (static_cast<float> (h) - c), w / 4, truncateToPixel (c));
    rightLabel->setBounds (3 * w / 4, truncateToPixel (static_cast<float> (h) - c), w / 4, truncateToPixel (c));

    font = withFontHeight (getEmbeddedTypeface(), 0.3f * c);
    for (auto* l : labels)
        l->setFont (font);

    layoutWings();
}
} // namespace kestrun
