/*
 * Shows an envelope editor as a row of slider columns for a main parameter and its extras, with a
 * filled outline over the first four columns that pictures attack, decay, sustain and release.
 * Each of those four sliders calls updateShape on change, which copies their positions as 0–1
 * proportions into the ADSRShape and repaints it. attachToState binds every slider and then syncs
 * the shape once. resized lays the columns out evenly and fits the shape over the shape columns,
 * and a right click opens the control editor for the parameter in the column under the pointer.
 */
#include "ui/displays/ADSRContainer.h"

#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

namespace kestrun
{
namespace
{
/** Attack, decay, sustain and release: the sliders the shape pictures. */
constexpr int shapeSliders = 4;
const juce::Colour shapeColour { 0xffeee2df };
} // namespace

ADSRShape::ADSRShape()
{
    // The shape is drawn over the sliders, so it passes every click through to them.
    setInterceptsMouseClicks (false, false);
}

juce::Path ADSRShape::createShapePath() const
{
    juce::Path path;
    buildShapePath (path);
    return path;
}

void ADSRShape::buildShapePath (juce::Path& path) const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // Attack and decay each span up to a quarter of the width, and release fills what remains
    // after the plateau; e.g. w=200, h=100, attack 0.5, decay 1, sustain 0.6, release 0.5 gives
    // x1=25, x2=75, sustainY=40, x3=125 and a release end at 162.5.
    const float q = w / 4.0f;

    // The sustain plateau is always a quarter of the width.
    const float x1 = q * attack;
    const float x2 = x1 + q * decay;
    const float x3 = x2 + q;
    const float sustainY = (1.0f - sustain) * h;

    path.clear();
    path.startNewSubPath (0.0f, h);
    path.lineTo (x1, 0.0f);
    path.lineTo (x2, sustainY);
    path.lineTo (x3, sustainY);
    path.lineTo (x3 + (w - x3) * release, h);
    // Closing back along the bottom edge makes the outline a fillable area.
    path.closeSubPath();
}

void ADSRShape::paint (juce::Graphics& g)
{
    // The path is rebuilt on each paint, so it follows the current size and values without a
    // separate resize step.
    buildShapePath (outline);
    g.setColour (shapeColour.withAlpha (static_cast<juce::uint8> (0x33)));
    g.fillPath (outline);
    // The foreground colour with each channel divided by 1.3.
    g.setColour (shapeColour.darker (0.3f));
    g.strokePath (outline, juce::PathStrokeType (getLineThickness (*this), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

//==============================================================================
ADSRContainer::ADSRContainer (Parameter* mainParameter, std::vector<Parameter*> extraParameters, const std::string& label)
    : UIContainer (mainParameter, label)
{
    setTitleShown (false);

    // The main parameter is always index 0, so slider order is attack, decay, sustain, release,
    // then any extras.
    parameters.push_back (mainParameter);
    parameters.insert (parameters.end(), extraParameters.begin(), extraParameters.end());

    shape = std::make_unique<ADSRShape>();

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        auto slider = std::make_unique<SliderContainer> (p, std::string(), std::vector<std::string> {});
        slider->setMargins (false, false, false, false);
        if (i < shapeSliders)
        {
            slider->setTitleShown (false);
            // These callbacks capture this, which is why the destructor clears them before the
            // sliders are destroyed.
            slider->slider->onValueChange = [this] { updateShape(); };
        }
        else if (p != nullptr && p->id.find ("Velocity") != std::string::npos)
        {
            slider->setTitle ("VELOCITY");
        }
        addAndMakeVisible (*slider);
        sliders.push_back (std::move (slider));
    }

    addAndMakeVisible (*shape);
}

ADSRContainer::~ADSRContainer()
{
    for (auto& slider : sliders)
        slider->slider->onValueChange = nullptr;
    sliders.clear();
    shape.reset();
}

void ADSRContainer::attachToState (juce::AudioProcessorValueTreeState& state)
{
    // A refresh is flagged only when the main parameter has live values in this state.
    if (findLiveValues (state, parameter) != nullptr)
        wantsRefresh = true;
    for (auto& slider : sliders)
        slider->attachToState (state);
    updateShape();
}

void ADSRContainer::updateShape()
{
    // Zero-initialised so that any shape value with no matching slider stays 0.
    float proportions[shapeSliders] = {};
    for (size_t i = 0; i < sliders.size() && i < shapeSliders; ++i)
    {
        auto& s = *sliders[i]->slider;
        // Using the proportion of slider length rather than the raw value maps skewed ranges to
        // the slider's visual position.
        proportions[i] = static_cast<float> (s.valueToProportionOfLength (s.getValue()));
    }
    shape->attack = proportions[0];
    shape->decay = proportions[1];
    shape->sustain = proportions[2];
    shape->release = proportions[3];
    shape->repaint();
}

void ADSRContainer::refresh()
{
    for (auto& slider : sliders)
        slider->refresh();
}

void ADSRContainer::setAccentColour (juce::Colour colour)
{
    for (auto& slider : sliders)
        slider->setAccentColour (colour);
}

void ADSRContainer::resized()
{
    UIContainer::resized();
    if (sliders.empty())
        return;

    const float topMarginValue = getTopMargin();
    const float top0 = topMarginValue + (titleVisible ? getTitleHeight() : 0.0f);
    const float left = getLeftMargin();
    const auto width = static_cast<float> (getWidth());
    const float usable = width - (left + getRightMargin());
    const float bottom = static_cast<float> (getHeight()) - getBottomMargin();
    const auto n = static_cast<float> (sliders.size());
    // Example: width 500, margins of 10 and five sliders give usable=480 and c=96.
    const float c = usable / n;

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& slider = *sliders[i];
        const auto fi = static_cast<float> (i);
        if (i < shapeSliders)
        {
            slider.setBounds (static_cast<int> (fi * c + left), static_cast<int> (top0), static_cast<int> (c),
                              std::max (0, static_cast<int> (bottom - top0)));
        }
        else
        {
            // Further columns (velocity) start at the top margin, beside the title line.
            const float e = 0.075f * width / n;
            slider.setBounds (static_cast<int> (fi * c + left + e), static_cast<int> (topMarginValue), std::max (0, static_cast<int> (c - e)),
                              std::max (0, static_cast<int> (bottom - topMarginValue)));
        }
        slider.resized();
    }

    const float y = top0 + getLineThickness (*this);
    const float columns = std::min (n, static_cast<float> (shapeSliders));
    // The shape spans only the shape columns; with usable=480 and five sliders it is 384 wide.
    shape->setBounds (static_cast<int> (left), static_cast<int> (y), static_cast<int> (columns * usable / n),
                      std::max (0, static_cast<int> (bottom - y)));
}

void ADSRContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown() || delegate == nullptr || sliders.empty())
        return;

    const float x = event.getEventRelativeTo (this).position.x;
    const auto width = static_cast<float> (getWidth());
    const auto n = parameters.size();
    for (size_t i = 1; i <= n; ++i)
    {
        // Columns here are width/n; e.g. width 500, five parameters, x=230 fails 100 and 200 and
        // passes 300, picking parameters[2].
        if (x < width * static_cast<float> (i) / static_cast<float> (n))
        {
            // A null parameter in that column still ends the search without opening an editor.
            if (auto* p = parameters[i - 1])
                openControlEditor ({ ControlEditorEntry (juce::String (p->id), p) });
            return;
        }
    }
}
} // namespace kestrun
