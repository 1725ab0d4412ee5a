/*
 * Implements the single-filter pad: the view caches a response outline and a live
 * (engine-modulated) outline, other code only clears them, and paint rebuilds them lazily from the
 * current values together with the label. refreshIfNeeded runs on each tick, compares the engine's
 * published cutoff and resonance with the cached copies and raises repaintPending; consuming that
 * flag clears both paths and repaints. Drags reach setParameterFromPosition, which maps the cutoff
 * on the pitch scale and hands every other axis to the base class.
 */
#include "ui/displays/FilterContainer.h"

#include "ui/displays/FilterResponse.h"
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

namespace kestrun
{
namespace
{
/** The host value of a bound parameter, else the engine parameter's default (0 without either). */
float currentValue (const juce::RangedAudioParameter* host, const Parameter* source)
{
    // A bound host parameter wins; until attachToState binds it, the engine default is drawn, so
    // the pad shows a curve while unbound.
    if (host != nullptr)
        return getHostValue (*host);
    return source != nullptr ? source->defaultValue : 0.0f;
}
} // namespace

FilterView::FilterView()
{
    hold = true;
    label = std::make_unique<juce::Label>();
    label->setJustificationType (juce::Justification::left);
    addAndMakeVisible (*label);
}

FilterView::~FilterView() = default;

void FilterView::resized()
{
    // The outline has one point per pixel column, so a new size needs a new path; clearing it
    // makes paint rebuild it.
    responsePath.clear();
    const float fh = getUIFont (*this).getHeight();
    // The label takes four fifths of the UI font height and sits a third of a font height from the
    // top; a 15 px font gives a 12 px label at y = 5.
    label->setFont (withFontHeight (getUIFont (*this), 0.8f * fh));
    label->setBounds (0, static_cast<int> (fh / 3.0f), getWidth(), static_cast<int> (fh));
}

void FilterView::refreshIfNeeded()
{
    // The repaint and cache update happen only when liveValueChanged reports a difference, so an
    // engine whose values are unchanged causes no repaint.
    if (xLive != nullptr && liveValueChanged (cachedLiveX, xLive->load (std::memory_order_relaxed)))
    {
        repaintPending = true;
        cachedLiveX = xLive->load (std::memory_order_relaxed);
    }
    if (yLive != nullptr && liveValueChanged (cachedLiveY, yLive->load (std::memory_order_relaxed)))
    {
        repaintPending = true;
        cachedLiveY = yLive->load (std::memory_order_relaxed);
    }

    // exchange reads and lowers the flag in one step, so raises from other threads between two
    // ticks lead to a single repaint; clearing both paths makes paint rebuild them from fresh
    // values.
    if (repaintPending.exchange (false))
    {
        responsePath.clear();
        livePath.clear();
        repaint();
    }
}

void FilterView::setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis)
{
    if (parameter == nullptr || axis == nullptr)
        return;
    // Only the cutoff uses the pitch scale: position 0..1 is spread evenly in MIDI notes between
    // the axis minimum and maximum, so each octave takes the same drag distance.
    if (parameter == xParameter)
        assignHostValue (*parameter, FilterScale::frequencyAtPitchPosition (position, axis->minimum, axis->maximum));
    else
        XYControlView::setParameterFromPosition (position, parameter, axis);
}

void FilterView::updateValueLabel (float frequency, float resonance)
{
    juce::String text ("F: ");
    // Cutoff in whole hertz, resonance with two decimals.
    text << formatFixed (frequency, 0) << "Hz / Q: " << formatFixed (resonance, 2) << "dB";
    label->setText (text, juce::dontSendNotification);
}

juce::Path FilterView::buildResponsePath (float frequency, float resonance) const
{
    BiquadCoefficients coefficients;
    coefficients.sampleRate = FilterScale::sampleRate;
    // Both values go through clampForDrawing into the drawable frequency and +-24 dB ranges before
    // the biquad is designed; the gain argument is 0 because this pad has no gain parameter.
    designBiquad (coefficients, clampForDrawing (frequency, FilterScale::lowestFrequency, FilterScale::highestFrequency),
                  clampForDrawing (resonance, -FilterScale::decibelRange, FilterScale::decibelRange), 0.0f, filterType);
    // One filter and clampBelow false, so a stop band may end below the view's bottom edge.
    return buildFilterResponsePath (&coefficients, 1, getWidth(), getHeight(), false);
}

void FilterView::paint (juce::Graphics& g)
{
    const auto h = static_cast<float> (getHeight());
    const float line = getLineThickness (*this);
    const bool showLive = ! dimmed && xLive != nullptr;

    // The label is rewritten in the same step as the outline, so its figures match the drawn
    // curve.
    if (responsePath.isEmpty())
    {
        const float frequency = currentValue (xParameter, xSource);
        const float resonance = currentValue (yParameter, ySource);
        updateValueLabel (clampForDrawing (frequency, FilterScale::lowestFrequency, FilterScale::highestFrequency),
                          clampForDrawing (resonance, -FilterScale::decibelRange, FilterScale::decibelRange));
        responsePath = buildResponsePath (frequency, resonance);
        // The live outline is built only when it will be drawn: not dimmed and a live cutoff
        // published; cachedLiveY is the resonance as last polled.
        if (showLive)
            livePath = buildResponsePath (FilterScale::liveFrequencyToHertz (cachedLiveX), cachedLiveY);
    }

    if (showLive)
    {
        // Order: live fill, response gradient, live stroke, then the white response stroke and
        // frame, so the current setting is drawn over the modulated one.
        g.setColour (scaleColourChannels (accentColour, 0.5f).withAlpha (static_cast<juce::uint8> (0x66)));
        g.fillPath (livePath);
    }

    const auto faint = accentColour.withAlpha (static_cast<juce::uint8> (0x66));
    // The gradient runs from the 0 dB middle line to the bottom edge; dimmed uses fainter alphas
    // at both ends.
    g.setGradientFill (dimmed ? juce::ColourGradient (faint, 0.0f, h / 2.0f, accentColour.withAlpha (static_cast<juce::uint8> (0x1a)), 0.0f, h, false)
                              : juce::ColourGradient (accentColour, 0.0f, h / 2.0f, faint, 0.0f, h, false));
    g.fillPath (responsePath);

    const auto white = juce::Colour (0xffffffff);
    if (showLive)
    {
        g.setColour (white.withAlpha (static_cast<juce::uint8> (0x80)));
        g.strokePath (livePath, juce::PathStrokeType (line));
    }

    g.setColour (white);
    g.strokePath (responsePath, juce::PathStrokeType (line));
    g.drawRect (getLocalBounds().toFloat(), line / 2.0f);
}

//==============================================================================
FilterContainer::FilterContainer (Parameter* frequency, Parameter* resonance, const std::string& label)
    : XYControlContainer<FilterView> (frequency, resonance, label)
{
}
} // namespace kestrun
