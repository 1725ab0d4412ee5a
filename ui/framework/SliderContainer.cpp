/*
 * Builds the slider containers. SliderContainer binds a vertical slider to its host parameter.
 * Once attachToState has found the engine and the live value, each refresh reads that value and
 * repaints only when the drawn modulation mark would move. KnobContainer turns the slider into a
 * rotary knob and adds an event dot that fades between events. WaveformKnobContainer makes the
 * knob draw an icon instead of its value text. The look caches its paths, so the refresh must
 * clear them whenever the live value it draws changes.
 */
#include "ui/framework/SliderContainer.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"
#include "ui/framework/VisibleSteps.h"

#include <cmath>

namespace kestrun
{
void CustomSlider::mouseDown (const juce::MouseEvent& event)
{
    // A right press returns before juce::Slider sees it, so the value does not move and no drag
    // starts.
    if (event.mods.isRightButtonDown())
        return;
    juce::Slider::mouseDown (event);
}

//==============================================================================
SliderContainer::SliderContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options)
    : LookContainer (parameterToShow, label)
{
    slider = std::make_unique<CustomSlider>();
    slider->setSliderStyle (juce::Slider::LinearVertical);
    slider->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    lookAndFeel.accentColour = accentColour;
    slider->setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (*slider);

    // The options and the parameter feed the look's value text.
    lookAndFeel.options = options;
    lookAndFeel.parameter = getEngineParameter();
}

SliderContainer::~SliderContainer()
{
    slider->setLookAndFeel (nullptr);
    attachment.reset();
    slider.reset();
}

void SliderContainer::setParameter (ParameterBase* newParameter)
{
    UIContainer::setParameter (newParameter);
    // Read again after the base swaps the parameter, so the value text follows the new one.
    lookAndFeel.parameter = getEngineParameter();
}

void SliderContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    // With no host parameter, the slider stays unbound and no attachment exists.
    if (auto* host = findHostParameter (state, parameter))
        attachment = std::make_unique<juce::SliderParameterAttachment> (*host, *slider, state.undoManager);

    kernel = findKernel (state);
    liveValue = findLiveValues (state, parameter);
    // A refresh is requested only when the parameter publishes a live value.
    if (liveValue != nullptr)
        wantsRefresh = true;
}

void SliderContainer::refresh()
{
    if (kernel == nullptr || parameter == nullptr)
        return;
    // The pointer is fetched again from the kernel on every refresh rather than reused from
    // attachToState.
    liveValue = kernel->getLiveValues (parameter->index);
    if (liveValue == nullptr)
        return;

    // Compared as stored: a NaN never equals the last value.
    const float v = liveValue->load (std::memory_order_relaxed);
    if (v == lastLiveValue)
        return;
    lastLiveValue = v;

    // The modulation mark is redrawn only when its end moves onto another
    // pixel, or onto the value itself (where it vanishes).
    const bool modulated = kernel->isModulated (parameter->index);
    // The step doubles the pixel index and adds 1 when the live value equals the set value. Two
    // readings on the same pixel, neither on the value, give equal steps and skip the repaint.
    const auto step = getLiveValueStep (v);
    if (modulated == lookAndFeel.modulated && step == shownLiveStep)
        return;
    shownLiveStep = step;
    lookAndFeel.modulated = modulated;
    lookAndFeel.liveValue = v;
    // checkCache compares only the slider value and the bounds, so the modulation path would not
    // be rebuilt without this call.
    lookAndFeel.clearPaths();
    slider->repaint();
}

std::int64_t SliderContainer::getLiveValueStep (float value) const
{
    // How many pixels the mark's end travels over the whole range: along the
    // knob's rim (a little more than the mark's own radius), or the slider's length.
    float length = 0.0f;
    if (slider->isRotary())
    {
        const auto rotary = slider->getRotaryParameters();
        // The arc length is the radius times the angle span. For example, a 80 by 100 knob has
        // radius min(50, 40) = 40, and a span of 5 radians gives 200 pixels.
        length = static_cast<float> (std::min (slider->getHeight() / 2, slider->getWidth() / 2)) * (rotary.endAngleRadians - rotary.startAngleRadians);
    }
    else
    {
        length = static_cast<float> (slider->isVertical() ? slider->getHeight() : slider->getWidth());
    }
    // This is an exact float comparison of the live value with the slider's own proportional
    // position.
    const bool onValue = value == static_cast<float> (slider->valueToProportionOfLength (slider->getValue()));
    // For example, pixel 37 gives 75 on the value and 74 off it, so the low bit carries onValue.
    return static_cast<std::int64_t> (VisibleSteps::pixel (value * length)) * 2 + (onValue ? 1 : 0);
}

void SliderContainer::resized()
{
    UIContainer::resized();

    const bool knob = slider->isRotary();
    // A knob ignores the margins and takes the container's full size.
    const float left = knob ? 0.0f : getLeftMargin();
    const float right = knob ? 0.0f : getRightMargin();
    const float top = knob ? 0.0f : getTopMargin();
    const float bottom = knob ? 0.0f : getBottomMargin();
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    const int width = static_cast<int> (w - left - right);
    // The title height comes off after truncation. For example, h 120, top 4, bottom 4 and title
    // 20 give trunc(112) - 20 = 92, with y = 20 + 4 = 24.
    const int height = static_cast<int> (std::trunc (h - top - bottom) - titleHeight);
    // Centres the slider horizontally; for a knob with no margins, x is 0.
    const int x = (getWidth() - width) / 2;
    const int y = static_cast<int> (titleHeight + top);
    slider->setBounds (x, y, width, height);
}

//==============================================================================
KnobContainer::KnobContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options)
    : SliderContainer (parameterToShow, label, options)
{
    // Replaces the LinearVertical style set by the base constructor.
    slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
}

void KnobContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    // The base runs first, so the kernel and the slider's live value are bound before the dot's
    // source is looked up.
    SliderContainer::attachToState (state);
    if (indicatorParameter != nullptr)
    {
        indicatorValue = findLiveValues (state, indicatorParameter);
        // The dot blinks from the refresh, also on a knob whose own parameter shows no live value.
        if (indicatorValue != nullptr)
            wantsRefresh = true;
    }
}

void KnobContainer::refresh()
{
    SliderContainer::refresh();
    updateIndicator();
}

void KnobContainer::updateIndicator()
{
    if (indicatorValue == nullptr)
        return;

    // An event lights the dot and is consumed; without events the dot fades,
    // faster at low levels, and then stays dark without repaints.
    const float a = indicatorValue->load (std::memory_order_relaxed);
    // With no event and a level already at 0, the else branch returns without a repaint.
    float level = indicatorLevel;
    if (a > 0.0f)
    {
        level = a;
        // Storing 0 consumes the event, so the same event cannot relight the dot on the next
        // refresh.
        indicatorValue->store (0.0f, std::memory_order_relaxed);
    }
    else if (level > 0.0f)
    {
        // Each step subtracts 0.2 * (1.2 - level^4). For example, 1 goes to 0.96, and 0.5 goes to
        // 0.5 - 0.2275 = 0.2725.
        level -= (1.2f - level * level * level * level) * 0.2f;
        // The level is floored at a, which is 0 for a silent value. From 0.1 the next step (-0.14)
        // lands on 0, so the decay ends.
        level = std::max (level, a);
    }
    else
        return;

    indicatorLevel = level;
    // Only the dot, and only when its brightness changes by a step a colour can show.
    const int alpha = VisibleSteps::alpha (getIndicatorAlpha());
    if (alpha != shownIndicatorAlpha)
    {
        shownIndicatorAlpha = alpha;
        repaint (getIndicatorBounds().getSmallestIntegerContainer());
    }
}

float KnobContainer::getIndicatorAlpha() const noexcept
{
    // A level of 0 gives 0.4 and a level of 1 gives 1.0, so a drawn dot is never fully
    // transparent.
    return juce::jlimit (0.0f, 1.0f, 0.6f * indicatorLevel + 0.4f);
}

juce::Rectangle<float> KnobContainer::getIndicatorBounds() const
{
    const float u = getMarginThickness (*this);
    const auto bounds = slider->getBounds();
    // For example, a knob 80 by 100 at (0, 20) with u = 2 gives r = 40 - 4 = 36 and d = 8.64. The
    // dot's box then starts at (67.36, 34), at the top right of the ring.
    const float r = static_cast<float> (std::min (bounds.getHeight() / 2, bounds.getWidth() / 2)) - 2.0f * u;
    const float d = 0.24f * r;
    if (d <= 0.0f)
        return {};
    return { static_cast<float> (bounds.getX() + bounds.getWidth() / 2) + r - d, static_cast<float> (bounds.getY() + bounds.getHeight() / 2) - r, d, d };
}

void KnobContainer::paint (juce::Graphics& g)
{
    // The base paints first, so the dot lands on top of the knob.
    UIContainer::paint (g);
    if (indicatorValue == nullptr)
        return;

    const auto dot = getIndicatorBounds();
    if (dot.isEmpty())
        return;
    g.setColour (accentColour.withAlpha (getIndicatorAlpha()));
    g.fillEllipse (dot);
}

//==============================================================================
WaveformKnobContainer::WaveformKnobContainer (ParameterBase* parameterToShow, const std::string& label, const std::vector<std::string>& options)
    : KnobContainer (parameterToShow, label, {})
{
    lookAndFeel.hasIcon = true;
    lookAndFeel.iconName = options.empty() ? std::string() : options.front();
    slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
}
} // namespace kestrun
