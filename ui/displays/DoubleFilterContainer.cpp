/*
 * Draws and edits two filters on one frequency-by-level plane: assignFilterRoles splits a module's
 * parameters into filter A and filter B, DoubleFilterView paints their combined response with one
 * draggable handle each, and DoubleFilterContainer wires the view to the parameter tree. Parameter
 * callbacks, which may arrive off the message thread, only set the handlesPending, repaintPending
 * and switch flags; the container's refresh places the handles, polls the engine's live values and
 * repaints. Painting rebuilds its cached response, live and handle paths only after responsePath
 * has been cleared, either by a refresh that repaints or by resized. attachToState must run before
 * the view can write parameters or show live values, because it fills hostParameters, state and
 * live.
 */
#include "ui/displays/DoubleFilterContainer.h"

#include "ui/displays/FilterResponse.h"
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"
#include "ui/framework/VisibleSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
std::pair<FilterParameterSet, FilterParameterSet> assignFilterRoles (const std::vector<ParameterBase*>& parameters)
{
    FilterParameterSet a, b;
    // Within each kind, the first parameter found goes to filter A and the next to filter B; a
    // third of the same kind replaces B's.
    const auto place = [] (Parameter*& first, Parameter*& second, Parameter* p)
    {
        if (first == nullptr)
            first = p;
        else
            second = p;
    };

    for (auto* base : parameters)
    {
        auto* p = dynamic_cast<Parameter*> (base);
        if (p == nullptr)
            continue;
        // Decibel parameters whose id contains "Res" become resonance and other decibel ones
        // become gain; other types and entries that are not a Parameter are skipped.
        if (p->type == Frequency)
            place (a.frequency, b.frequency, p);
        else if (p->type == Decibels && p->id.find ("Res") != std::string::npos)
            place (a.resonance, b.resonance, p);
        else if (p->type == Decibels)
            place (a.gain, b.gain, p);
        else if (p->type == Switch)
            place (a.enabled, b.enabled, p);
    }
    return { a, b };
}

//==============================================================================
DoubleFilterView::DoubleFilterView (const FilterParameterSet& a, const FilterParameterSet& b)
{
    // Sources follow the Role order, so sources, axes and hostParameters are all indexed by Role.
    sources = { a.frequency, a.resonance, a.gain, a.enabled, b.frequency, b.resonance, b.gain, b.enabled };

    // Filter A's switch is shown as the LP toggle and B's as the HP toggle; a filter without a
    // switch gets no toggle.
    if (a.enabled != nullptr)
        lowPassToggle = std::make_unique<OnOffContainer> (a.enabled, "", std::vector<std::string> { "LP", "LP" });
    if (b.enabled != nullptr)
        highPassToggle = std::make_unique<OnOffContainer> (b.enabled, "", std::vector<std::string> { "HP", "HP" });

    // Roles with no parameter keep a null axis, and the code that reads axes skips those roles.
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i] != nullptr)
            axes[i] = std::make_unique<ParameterAxis> (*sources[i]);

    labelA = std::make_unique<juce::Label>();
    labelB = std::make_unique<juce::Label>();
    labelA->setJustificationType (juce::Justification::right);
    labelB->setJustificationType (juce::Justification::left);
    for (auto* label : { labelA.get(), labelB.get() })
    {
        // The labels let clicks through, so a press over them still reaches the view and can start
        // a handle drag.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
    }

    for (auto* toggle : { highPassToggle.get(), lowPassToggle.get() })
    {
        if (toggle == nullptr)
            continue;
        addAndMakeVisible (*toggle);
        // The toggles drop their margins and title so they fit the one-font-height bounds that
        // resized gives them.
        toggle->leftMargin = toggle->rightMargin = toggle->topMargin = toggle->bottomMargin = false;
        toggle->setTitleShown (false);
    }
}

DoubleFilterView::~DoubleFilterView() = default;

float DoubleFilterView::getValue (Role role) const
{
    // Reads the host parameter once attachToState has found it; before that it returns the
    // descriptor's default, and 0 for a role with no parameter.
    if (const auto* host = hostParameters[static_cast<size_t> (role)])
        return getHostValue (*host);
    const auto* source = sources[static_cast<size_t> (role)];
    return source != nullptr ? source->defaultValue : 0.0f;
}

float DoubleFilterView::positionFromValue (float value, const ParameterAxis& axis) const
{
    // Linear position of a value on the axis: 0 at its minimum and 1 at its maximum.
    return (value - axis.minimum) / (axis.maximum - axis.minimum);
}

void DoubleFilterView::setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis)
{
    if (parameter == nullptr || axis == nullptr)
        return;
    // Frequencies map through FilterScale::frequencyAtPitchPosition; every other role is linear,
    // so position 0.75 on a -24..24 axis gives 12.
    if (parameter == hostParameters[aFrequency] || parameter == hostParameters[bFrequency])
        assignHostValue (*parameter, FilterScale::frequencyAtPitchPosition (position, axis->minimum, axis->maximum));
    else
        assignHostValue (*parameter, axis->minimum + (axis->maximum - axis->minimum) * position);
}

int DoubleFilterView::frequencyToPixel (float frequency) const
{
    // Counts octaves above lowestFrequency, spread evenly across the width, so one octave up lands
    // at width / octaveCount; truncateToPixel keeps the infinity or NaN from a zero or negative
    // frequency within int range.
    return truncateToPixel (std::log2 (frequency / lowestFrequency) * static_cast<float> (getWidth()) / static_cast<float> (octaveCount));
}

int DoubleFilterView::resonanceToPixel (float resonance) const
{
    const auto h = static_cast<float> (getHeight());
    // Maps -decibelRange..decibelRange onto the height, upside down: -decibelRange gives h (the
    // bottom), 0 gives h / 2 and +decibelRange gives 0 (the top).
    return truncateToPixel (h - h / (2.0f * decibelRange) * (decibelRange + resonance));
}

void DoubleFilterView::onParameterChanged (const juce::String& parameterId, float value)
{
    // Compares the incoming id with a role's axis id; a role without an axis never matches.
    const auto matches = [&parameterId, this] (Role role)
    { return axes[static_cast<size_t> (role)] != nullptr && parameterId == juce::StringRef (axes[static_cast<size_t> (role)]->parameterId.c_str()); };

    // The handles' pixels depend on the view's size, which belongs to the message thread: the
    // next refresh places them.
    if (matches (aFrequency) || matches (aResonance) || matches (bFrequency) || matches (bResonance))
        handlesPending = true;

    // The switch states are stored at once, because mouseDown and drawing read enabledA and
    // enabledB directly.
    if (axes[aEnabled] != nullptr)
    {
        if (matches (aEnabled))
            enabledA = value != 0.0f;
        if (matches (bEnabled))
            enabledB = value != 0.0f;
    }
    // Every listened parameter, whether matched above or not, asks the next refresh for a repaint.
    repaintPending = true;
}

void DoubleFilterView::updateHandlesFromParameters()
{
    // Sets the handles' hit-test positions only; drawing computes its own handle positions from
    // the same values through FilterScale.
    handleAX = frequencyToPixel (getValue (aFrequency));
    handleAY = resonanceToPixel (getValue (aResonance));
    handleBX = frequencyToPixel (getValue (bFrequency));
    handleBY = resonanceToPixel (getValue (bResonance));
}

namespace
{
float clampLiveFrequency (float f)
{
    return clampForDrawing (f, FilterScale::lowestFrequency, FilterScale::highestFrequency);
}

float clampLiveLevel (float l)
{
    return clampForDrawing (l, -FilterScale::decibelRange, FilterScale::decibelRange);
}
} // namespace

std::array<int, 6> DoubleFilterView::getLiveCurveSteps (const std::array<float, liveCount>& values) const
{
    // Where the live curve's corners lie, to the pixel: each filter's cutoff
    // across, its resonance and gain up the level scale.
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    std::array<int, 6> steps {};
    for (size_t i = 0; i < 2; ++i)
    {
        const size_t base = i * 3;
        // Live frequencies are converted to hertz and clamped before mapping, so a NaN or
        // out-of-range value lands on an edge pixel.
        steps[base] = VisibleSteps::pixel (FilterScale::frequencyToX (clampLiveFrequency (FilterScale::liveFrequencyToHertz (values[base])), w));
        steps[base + 1] = VisibleSteps::pixel (FilterScale::decibelsToY (clampLiveLevel (values[base + 1]), h));
        steps[base + 2] = VisibleSteps::pixel (FilterScale::decibelsToY (clampLiveLevel (values[base + 2]), h));
    }
    return steps;
}

std::array<long, 4> DoubleFilterView::getLabelSteps (const std::array<float, liveCount>& values)
{
    // What the labels print: whole hertz and tenths of a decibel.
    const auto whole = [] (double v) { return std::isnan (v) ? std::numeric_limits<long>::min() : std::lround (v); };
    return { whole (clampLiveFrequency (FilterScale::liveFrequencyToHertz (values[liveAFrequency]))),
             whole (10.0 * clampLiveLevel (values[liveAResonance])),
             whole (clampLiveFrequency (FilterScale::liveFrequencyToHertz (values[liveBFrequency]))),
             whole (10.0 * clampLiveLevel (values[liveBResonance])) };
}

void DoubleFilterView::refreshFromEngine()
{
    // Places the handles here, on the message thread, after a tracked frequency or resonance has
    // changed.
    if (handlesPending.exchange (false))
        updateHandlesFromParameters();

    // Reads each available live value into a copy and leaves cachedLive holding what the screen
    // shows.
    auto latest = cachedLive;
    bool changed = false;
    for (size_t i = 0; i < live.size(); ++i)
    {
        if (live[i] == nullptr)
            continue;
        latest[i] = live[i]->load (std::memory_order_relaxed);
        changed = changed || liveValueChanged (cachedLive[i], latest[i]);
    }

    // cachedLive moves forward only when a pixel or a label figure changes, so small drifts add up
    // against the shown values until one of them crosses a step, rather than being lost.
    if (changed)
    {
        // The whole curve is drawn again only when a corner of it moves onto
        // another pixel; a change that shows only in the labels' figures
        // rewrites the labels alone.
        if (getLiveCurveSteps (latest) != getLiveCurveSteps (cachedLive))
        {
            cachedLive = latest;
            // Clearing livePath and raising repaintPending lets the block below clear
            // responsePath, so drawResponse rebuilds every path on the next paint.
            livePath.clear();
            repaintPending = true;
        }
        else if (getLabelSteps (latest) != getLabelSteps (cachedLive))
        {
            cachedLive = latest;
            // When dimmed, or when no live values were found, the labels keep the parameter
            // figures.
            if (! dimmed && live[liveAFrequency] != nullptr)
            {
                updateValueLabel (true, clampLiveFrequency (FilterScale::liveFrequencyToHertz (latest[liveAFrequency])), clampLiveLevel (latest[liveAResonance]));
                updateValueLabel (false, clampLiveFrequency (FilterScale::liveFrequencyToHertz (latest[liveBFrequency])), clampLiveLevel (latest[liveBResonance]));
            }
        }
    }

    if (repaintPending.exchange (false))
    {
        // An empty responsePath is the signal for drawResponse to rebuild its paths and labels.
        responsePath.clear();
        repaint();
    }
}

void DoubleFilterView::updateValueLabel (bool filterA, float frequency, float level)
{
    const auto grey = juce::Colour (0xff808080);
    const auto white = juce::Colour (0xffffffff);
    // Both labels' colours follow the current switches and dimming on every call, while only one
    // label's text changes.
    labelA->setColour (juce::Label::textColourId, enabledA && ! dimmed ? white : grey);
    labelB->setColour (juce::Label::textColourId, enabledB && ! dimmed ? white : grey);

    juce::String text;
    // Two lines with a point in any locale: 1234.56 Hz and -3.26 dB print as 1235 Hz and -3.3 dB.
    text << formatFixed (frequency, 0) << " Hz\n" << formatFixed (level, 1) << " dB";
    (filterA ? labelA : labelB)->setText (text, juce::dontSendNotification);
}

juce::Path DoubleFilterView::buildResponsePath (const std::array<float, liveCount>& values)
{
    const auto clampFrequency = [] (float f) { return clampForDrawing (f, FilterScale::lowestFrequency, FilterScale::highestFrequency); };
    const auto clampLevel = [] (float l) { return clampForDrawing (l, -FilterScale::decibelRange, FilterScale::decibelRange); };

    std::array<BiquadCoefficients, 2> designs;
    const int types[2] = { filterTypeA, filterTypeB };
    for (size_t i = 0; i < 2; ++i)
    {
        const size_t base = i * 3;
        const float f = clampFrequency (values[base]);
        const float r = clampLevel (values[base + 1]);
        const float gain = clampLevel (values[base + 2]);
        // Also rewrites this filter's label from the clamped values, so the response built last
        // sets the figures shown.
        updateValueLabel (i == 0, f, r);
        designs[i].sampleRate = FilterScale::sampleRate;
        // Each filter is designed at FilterScale's sample rate with its own filter type.
        designBiquad (designs[i], f, r, gain, types[i]);
    }

    // Only the enabled filters shape the curve; with neither it is the flat 0 dB line.
    BiquadCoefficients active[2];
    int count = 0;
    if (enabledA)
        active[count++] = designs[0];
    if (enabledB)
        active[count++] = designs[1];
    // Passes only the enabled designs together with their count.
    return buildFilterResponsePath (active, count, getWidth(), getHeight(), true);
}

void DoubleFilterView::drawResponse (juce::Graphics& g)
{
    const auto h = static_cast<float> (getHeight());
    const auto w = static_cast<float> (getWidth());
    const float line = getLineThickness (*this);
    const bool a = enabledA, b = enabledB;
    // The live curve is drawn only when the view is not dimmed and live values were found for
    // filter A's frequency.
    const bool showLive = ! dimmed && live[liveAFrequency] != nullptr;

    // Paths are rebuilt only after responsePath has been cleared; every other paint reuses them.
    if (responsePath.isEmpty())
    {
        const auto clampFrequency = [] (float f) { return clampForDrawing (f, FilterScale::lowestFrequency, FilterScale::highestFrequency); };
        const auto clampLevel = [] (float l) { return clampForDrawing (l, -FilterScale::decibelRange, FilterScale::decibelRange); };
        const float fA = clampFrequency (getValue (aFrequency)), rA = clampLevel (getValue (aResonance));
        const float fB = clampFrequency (getValue (bFrequency)), rB = clampLevel (getValue (bResonance));
        updateValueLabel (true, fA, rA);
        updateValueLabel (false, fB, rB);

        // Handles: the nearer one grows while hovering, or both when only one filter is on.
        const float d = 6.0f * line;
        float dA = d, dB = d;
        // When both filters are on, the nearer handle grows by 15%; with only one on, both sizes
        // grow, though only enabled handles are added.
        if (hovering)
        {
            if (a && b)
                (nearerIsA ? dA : dB) = 1.15f * d;
            else
                dA = dB = 1.15f * d;
        }
        handlePathA.clear();
        handlePathB.clear();
        if (a)
            handlePathA.addEllipse (FilterScale::frequencyToX (fA, w) - dA / 2.0f, FilterScale::decibelsToY (rA, h) - dA / 2.0f, dA, dA);
        if (b)
            handlePathB.addEllipse (FilterScale::frequencyToX (fB, w) - dB / 2.0f, FilterScale::decibelsToY (rB, h) - dB / 2.0f, dB, dB);

        // Order matters here: the live response is built after the parameter response, so with
        // showLive the labels end up on the live figures.
        responsePath = buildResponsePath ({ getValue (aFrequency), getValue (aResonance), getValue (aGain), getValue (bFrequency),
                                            getValue (bResonance), getValue (bGain) });
        if (showLive)
            livePath = buildResponsePath ({ FilterScale::liveFrequencyToHertz (cachedLive[liveAFrequency]), cachedLive[liveAResonance],
                                            cachedLive[liveAGain], FilterScale::liveFrequencyToHertz (cachedLive[liveBFrequency]),
                                            cachedLive[liveBResonance], cachedLive[liveBGain] });
    }

    if (showLive)
    {
        // The live response is drawn behind, in the accent at half brightness and alpha 0x66.
        g.setColour (scaleColourChannels (accentColour, 0.5f).withAlpha (static_cast<juce::uint8> (0x66)));
        g.fillPath (livePath);
    }

    const auto faint = accentColour.withAlpha (static_cast<juce::uint8> (0x66));
    // When dimmed or with both filters off, the fill fades from a faint accent to nearly clear;
    // otherwise it runs from the full accent at mid height to faint at the bottom.
    g.setGradientFill (dimmed || (! a && ! b)
                           ? juce::ColourGradient (faint, 0.0f, h / 2.0f, accentColour.withAlpha (static_cast<juce::uint8> (0x1a)), 0.0f, h, false)
                           : juce::ColourGradient (accentColour, 0.0f, h / 2.0f, faint, 0.0f, h, false));
    g.fillPath (responsePath);

    const auto white = juce::Colour (0xffffffff);
    const auto lineColour = dimmed ? white.withAlpha (static_cast<juce::uint8> (0x66)) : white;
    if (showLive)
    {
        g.setColour (white.withAlpha (static_cast<juce::uint8> (0x80)));
        g.strokePath (livePath, juce::PathStrokeType (line));
    }

    g.setColour (lineColour);
    g.strokePath (responsePath, juce::PathStrokeType (line));

    // Filter A's handle uses the lighter accent, like the LP toggle, and B's the darker accent,
    // like the HP toggle.
    g.setColour (lighterAccent);
    g.fillPath (handlePathA);
    g.setColour (darkerAccent);
    g.fillPath (handlePathB);
    g.setColour (lineColour);
    g.strokePath (handlePathA, juce::PathStrokeType (line));
    g.strokePath (handlePathB, juce::PathStrokeType (line));
}

void DoubleFilterView::paint (juce::Graphics& g)
{
    drawResponse (g);
    g.setColour (dimmed ? juce::Colour (0x66ffffff) : juce::Colour (0xffffffff));
    g.drawRect (getLocalBounds().toFloat(), getLineThickness (*this) / 2.0f);
}

void DoubleFilterView::resized()
{
    // A new size makes every cached path stale; the next paint rebuilds them.
    responsePath.clear();
    const float fh = getUIFont (*this).getHeight();
    const float lw = 2.5f * fh;
    const float m = getDoubleMarginUnit (*this);
    // Each readout is a frequency over a level; its label is wide enough for the longest of each
    // (five digits, a signed level) at any size, so neither line wraps or is squeezed.
    const auto labelFont = withFontHeight (getUIFont (*this), 0.8f * fh);
    // Uses the widest digit of the label font, so the readout fits whichever digits appear.
    float digit = 0.0f;
    for (const char* d : { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" })
        digit = std::max (digit, labelFont.getStringWidthFloat (d));
    // The longest readout is either five digits plus " Hz", or three digits with a sign, a point
    // and " dB", as in -24.0 dB.
    const float longest = std::max (5.0f * digit + labelFont.getStringWidthFloat (" Hz"),
                                    3.0f * digit + labelFont.getStringWidthFloat ("-. dB"));
    // Adds the label's left and right borders and one pixel of slack.
    const float readout = std::ceil (longest) + static_cast<float> (labelA->getBorderSize().getLeftAndRight()) + 1.0f;
    const auto w = static_cast<float> (getWidth());
    const auto bounds = [] (float x, float y, float width, float height)
    { return juce::Rectangle<int> (static_cast<int> (x), static_cast<int> (y), static_cast<int> (width), static_cast<int> (height)); };

    // With both toggles present, HP sits top left above label B and LP top right above label A;
    // each label starts one font height lower and is at least two toggle widths wide.
    if (lowPassToggle != nullptr && highPassToggle != nullptr)
    {
        highPassToggle->setBounds (bounds (m, m, lw, fh));
        const float labelWidth = std::max (2.0f * lw, readout);
        labelB->setBounds (bounds (m, m + fh, labelWidth, 2.0f * fh));
        lowPassToggle->setBounds (bounds (w - lw - m, m, lw, fh));
        labelA->setBounds (bounds (w - labelWidth - m, m + fh, labelWidth, 2.0f * fh));
    }
    else
    {
        // Two lines of text (cutoff over resonance) need two font heights.
        const float labelWidth = std::max (lw, readout);
        labelB->setBounds (bounds (m, m, labelWidth, 2.0f * fh));
        labelA->setBounds (bounds (w - labelWidth - m, m, labelWidth, 2.0f * fh));
    }

    // The handles' hit positions depend on the size, so they are recomputed for the new one.
    updateHandlesFromParameters();
    labelA->setFont (labelFont);
    labelB->setFont (labelFont);
}

std::pair<long, long> DoubleFilterView::handleDistances (int x, int y) const
{
    const auto squared = [x, y] (int hx, int hy)
    {
        // Squared distances only; no square root is needed, because only the comparison between
        // them matters.
        const long dx = static_cast<long> (x) - hx;
        const long dy = static_cast<long> (y) - hy;
        return dx * dx + dy * dy;
    };
    return { squared (handleAX, handleAY), squared (handleBX, handleBY) };
}

void DoubleFilterView::mouseDown (const juce::MouseEvent& event)
{
    // Only left presses on the view itself start a drag; right clicks go to the container's
    // mouseDown.
    if (event.mods.isRightButtonDown() || event.eventComponent != this)
        return;

    dragging = true;
    // Opens the tree's undo transaction before the drag's first write.
    if (state != nullptr)
        beginUndoTransaction (*state);

    const bool a = enabledA, b = enabledB;
    if (a && b)
    {
        const auto [distanceA, distanceB] = handleDistances (event.x, event.y);
        // The nearer handle is grabbed and a tie goes to B: squared distances of 25 to A and 25 to
        // B leave grabbedA false.
        grabbedA = distanceB > distanceA;
    }
    else if (a || b)
    {
        // With one filter on, its handle is grabbed wherever the press lands.
        grabbedA = a;
    }
    else
    {
        // With both filters off no drag starts, so the following drag events do nothing.
        dragging = false;
        return;
    }

    (grabbedA ? handleAX : handleBX) = event.x;
    (grabbedA ? handleAY : handleBY) = event.y;
    // The grabbed handle jumps to the press, and the first parameter write happens at once.
    dragHandle (event);
}

void DoubleFilterView::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    dragHandle (event);
}

void DoubleFilterView::dragHandle (const juce::MouseEvent& event)
{
    if (! dragging)
        return;

    // Horizontal position runs 0..1 from the left, and the vertical is inverted so the top is 1;
    // both are clamped, so y = 0 on a 200-pixel height gives 1, the axis maximum.
    const float x = clampForDrawing (static_cast<float> (event.x) / static_cast<float> (getWidth()), 0.0f, 1.0f);
    const float y = clampForDrawing (1.0f - static_cast<float> (event.y) / static_cast<float> (getHeight()), 0.0f, 1.0f);
    const Role frequency = grabbedA ? aFrequency : bFrequency;
    const Role resonance = grabbedA ? aResonance : bResonance;
    setParameterFromPosition (x, hostParameters[frequency], axes[frequency].get());
    setParameterFromPosition (y, hostParameters[resonance], axes[resonance].get());
    (grabbedA ? handleAX : handleBX) = event.x;
    (grabbedA ? handleAY : handleBY) = event.y;
    // The response curve itself is rebuilt once the host parameter change reaches
    // onParameterChanged and the next refresh clears responsePath.
    repaint();
}

void DoubleFilterView::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;
    // Ends the drag; later drag events are ignored until the next press.
    dragging = false;
}

void DoubleFilterView::mouseEnter (const juce::MouseEvent& event)
{
    hovering = true;
    mouseX = event.x;
    mouseY = event.y;
    // Hover changes handle sizes, so the next refresh repaints.
    repaintPending = true;
}

void DoubleFilterView::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaintPending = true;
}

void DoubleFilterView::mouseMove (const juce::MouseEvent& event)
{
    mouseX = event.x;
    mouseY = event.y;
    // nearerIsA flips only when the order of the distances changes, so moves within one handle's
    // side raise no repaint; ties count as B, as in mouseDown.
    const auto [distanceA, distanceB] = handleDistances (mouseX, mouseY);
    if (nearerIsA && distanceA >= distanceB)
    {
        nearerIsA = false;
        repaintPending = true;
    }
    else if (! nearerIsA && distanceA < distanceB)
    {
        nearerIsA = true;
        repaintPending = true;
    }
}

//==============================================================================
DoubleFilterContainer::DoubleFilterContainer (const FilterParameterSet& a, const FilterParameterSet& b, const std::string& label)
    : UIContainer (a.frequency, label), view (std::make_unique<DoubleFilterView> (a, b))
{
    addAndMakeVisible (*view);
    wantsRefresh = true;
    // Applies the base's accent colour so that the view and both toggles receive their derived
    // colours.
    setAccentColour (accentColour);
}

DoubleFilterContainer::~DoubleFilterContainer()
{
    // Listeners are removed only if attachToState ran, and only for the axes it registered.
    if (attachedState != nullptr)
        for (const auto& axis : view->axes)
            if (axis != nullptr)
                attachedState->removeParameterListener (juce::String (axis->parameterId), this);
}

void DoubleFilterContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    auto& v = *view;
    for (size_t i = 0; i < v.axes.size(); ++i)
    {
        if (v.axes[i] == nullptr)
            continue;
        // Each role with an axis gets its tree parameter and a listener; roles without one keep a
        // null host parameter.
        v.hostParameters[i] = tree.getParameter (juce::String (v.axes[i]->parameterId));
        tree.addParameterListener (juce::String (v.axes[i]->parameterId), this);
    }
    attachedState = &tree;

    if (v.lowPassToggle != nullptr)
        v.lowPassToggle->attachToState (tree);
    if (v.highPassToggle != nullptr)
        v.highPassToggle->attachToState (tree);
    v.state = &tree;

    // Here the switches are read with a 0.5 threshold, whereas onParameterChanged treats any
    // nonzero value as on.
    if (v.hostParameters[DoubleFilterView::aEnabled] != nullptr)
        v.enabledA = v.getValue (DoubleFilterView::aEnabled) >= 0.5f;
    if (v.hostParameters[DoubleFilterView::bEnabled] != nullptr)
        v.enabledB = v.getValue (DoubleFilterView::bEnabled) >= 0.5f;

    // live follows the six-value order of the live curve: A's frequency, resonance and gain, then
    // B's.
    v.live = { findLiveValues (tree, v.sources[DoubleFilterView::aFrequency]), findLiveValues (tree, v.sources[DoubleFilterView::aResonance]),
               findLiveValues (tree, v.sources[DoubleFilterView::aGain]),      findLiveValues (tree, v.sources[DoubleFilterView::bFrequency]),
               findLiveValues (tree, v.sources[DoubleFilterView::bResonance]), findLiveValues (tree, v.sources[DoubleFilterView::bGain]) };
    // Places the handles now instead of waiting for a parameter change.
    v.updateHandlesFromParameters();
}

void DoubleFilterContainer::parameterChanged (const juce::String& parameterId, float newValue)
{
    view->onParameterChanged (parameterId, newValue);
}

void DoubleFilterContainer::refresh()
{
    // The view is refreshed first so its flags are handled; then each toggle refreshes itself.
    view->refreshFromEngine();
    if (view->lowPassToggle != nullptr)
        view->lowPassToggle->refresh();
    if (view->highPassToggle != nullptr)
        view->highPassToggle->refresh();
}

void DoubleFilterContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    view->accentColour = colour;
    // The darker accent multiplies each channel by 0.8333, so 255 becomes 212; the lighter uses
    // 255 - (255 - c) * 0.8333, so 0 becomes 42.
    view->darkerAccent = scaleColourChannels (colour, 0.8333333f);
    view->lighterAccent = lightenColourChannels (colour, 0.8333333f);
    if (view->highPassToggle != nullptr)
        view->highPassToggle->setAccentColour (view->darkerAccent);
    if (view->lowPassToggle != nullptr)
        view->lowPassToggle->setAccentColour (view->lighterAccent);
}

void DoubleFilterContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    view->dimmed = shouldBeDimmed;
    if (view->lowPassToggle != nullptr)
        view->lowPassToggle->setDimmed (shouldBeDimmed);
    if (view->highPassToggle != nullptr)
        view->highPassToggle->setDimmed (shouldBeDimmed);
    // The view repaints on the next refresh rather than at once.
    view->repaintPending = true;
}

void DoubleFilterContainer::mouseDown (const juce::MouseEvent& event)
{
    // A right click opens the value editor with B's frequency listed before A's.
    openValueEditorOnRightClick (*this, event, { view->sources[DoubleFilterView::bFrequency], view->sources[DoubleFilterView::aFrequency] });
}

void DoubleFilterContainer::resized()
{
    UIContainer::resized();
    // The view fills the container below its title and inside its margins.
    view->setBounds (getContentArea (*this));
}
} // namespace kestrun
