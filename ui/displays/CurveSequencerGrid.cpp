/*
 * Draws the sequencer's overlay (value lines with their labels, column separators and outline) and
 * turns left-button presses into parameter writes on the steps the container registers. A press
 * opens one shared gesture set in mouseDown. mouseDrag then writes levels or kinds to every column
 * the pointer has passed, and mouseUp may advance the pressed step's kind before closing the set.
 * Labels are kept one per line and reused; layoutLabels places or hides each one from its line's
 * value and the value-area height.
 */
#include "ui/displays/CurveSequencerGrid.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIMetrics.h"

#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
constexpr float lineThickness = 0.5f;
constexpr juce::uint8 dimmedLineAlpha = 0x1a;

std::vector<GridLine> defaultGridLines()
{
    // Every default line takes the default alpha of 0.4, which is drawn as 0.8 x 0.4 = 0.32, or 82
    // of 255.
    return { { 1.0f, "1" }, { 0.75f, "3/4" }, { 0.6666667f, "2/3" }, { 0.5f, "1/2" },
             { 0.33333334f, "1/3" }, { 0.25f, "1/4" }, { 0.0f, "0" } };
}

// Clamps to 0..255 before rounding; for example, 0.32 becomes round(81.6) = 82.
juce::uint8 alphaByte (float alpha) noexcept
{
    if (alpha <= 0.0f)
        return 0;
    if (alpha >= 1.0f)
        return 255;
    return static_cast<juce::uint8> (juce::roundToInt (alpha * 255.0f));
}
} // namespace

CurveSequencerGrid::CurveSequencerGrid()
    : font (withFontHeight (getEmbeddedTypeface(), 12.0f))
{
    lines = defaultGridLines();
    for (const auto& line : lines)
    {
        addLabel();
        labels.back()->setText (line.label, juce::dontSendNotification);
    }
}

CurveSequencerGrid::~CurveSequencerGrid()
{
    removeAllChildren();
    labels.clear();
}

void CurveSequencerGrid::addLabel()
{
    auto label = std::make_unique<juce::Label>();
    label->setFont (font);
    label->setJustificationType (juce::Justification::right);
    label->setInterceptsMouseClicks (false, false);
    // Shown by the layout once its line is known to lie inside the value area.
    addChildComponent (*label);
    labels.push_back (std::move (label));
}

void CurveSequencerGrid::setGridLines (std::vector<GridLine> newLines)
{
    // Labels are never removed. Those beyond the new line count keep empty text and are hidden by
    // layoutLabels.
    lines = std::move (newLines);
    for (auto& label : labels)
        label->setText ({}, juce::dontSendNotification);
    while (labels.size() < lines.size())
        addLabel();

    // All lines are compared with the first one. An empty list counts as uniform, and paint then
    // draws no lines.
    uniformAlpha = true;
    for (const auto& line : lines)
        if (line.alpha != lines.front().alpha)
            uniformAlpha = false;

    for (size_t i = 0; i < lines.size(); ++i)
        labels[i]->setText (lines[i].label, juce::dontSendNotification);
    layoutLabels();
    repaint();
}

float CurveSequencerGrid::getValueAreaBottom() const noexcept
{
    return valueAreaShare * static_cast<float> (getHeight());
}

int CurveSequencerGrid::stepIndexAt (int x) const noexcept
{
    const int width = getWidth();
    if (width <= 0 || length <= 0)
        return 0;
    // For example, width 320, length 8 and x = 100 give floor(2.5) = 2. Negative x clamps to 0.
    const auto step = static_cast<int> (std::floor (static_cast<float> (x) / static_cast<float> (width) * static_cast<float> (length)));
    return juce::jlimit (0, length - 1, step);
}

float CurveSequencerGrid::snapToLines (float level) const noexcept
{
    float nearest = level;
    float smallest = std::numeric_limits<float>::max();
    for (const auto& line : lines)
    {
        const float difference = std::abs (line.value - level);
        if (difference < smallest)
        {
            smallest = difference;
            nearest = line.value;
        }
    }
    return nearest;
}

float CurveSequencerGrid::levelAt (float y) const noexcept
{
    const float a = getValueAreaBottom();
    // y is measured down from the top. With a value area 88 high, y = 22 gives 66 / 88 = 0.75.
    // Points below the area give 0, and a zero-height area always gives 0.
    const float level = a > 0.0f ? juce::jlimit (0.0f, 1.0f, (a - y) / a) : 0.0f;
    return level;
}

juce::uint8 CurveSequencerGrid::getLineAlpha (const GridLine& line) const noexcept
{
    return dimmed ? dimmedLineAlpha : alphaByte (0.8f * line.alpha);
}

void CurveSequencerGrid::resized()
{
    // The font scales with the component: 200 pixels high gives a 12-pixel font.
    font = withFontHeight (getEmbeddedTypeface(), 0.06f * static_cast<float> (getHeight()));
    for (size_t i = 0; i < lines.size() && i < labels.size(); ++i)
        if (labels[i]->getFont() != font)
            labels[i]->setFont (font);
    layoutLabels();
}

void CurveSequencerGrid::layoutLabels()
{
    // A label sits right-aligned just above its line (or at it), and hides
    // with a line that would lie below the value area.
    const float a = getValueAreaBottom();
    const float fontHeight = font.getHeight();
    for (size_t i = 0; i < labels.size(); ++i)
    {
        auto& label = *labels[i];
        // A line at value 0 lies exactly at the bottom of the value area and stays visible. Values
        // below 0 fall under it and hide their label.
        const float y = i < lines.size() ? (1.0f - lines[i].value) * a : a + 1.0f;
        if (i >= lines.size() || y > a)
        {
            label.setVisible (false);
            continue;
        }
        // The box is two font heights tall, so a label above its line hangs half a font height
        // below it.
        const float top = lines[i].labelBelow ? y : y - 1.5f * fontHeight;
        label.setBounds (0, static_cast<int> (top), getWidth(), static_cast<int> (2.0f * fontHeight));
        label.setVisible (true);
    }
}

void CurveSequencerGrid::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const float a = getValueAreaBottom();
    const juce::PathStrokeType thinStroke (lineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    linesPath.clear();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const float y = (1.0f - line.value) * a;
        if (y > a)
            continue;

        // Lines of one shared alpha are collected into one path and stroked once below; otherwise
        // each is filled here as a thin rectangle.
        if (! uniformAlpha)
        {
            // Lines of different alphas are stroked one by one.
            g.setColour (juce::Colours::white.withAlpha (getLineAlpha (line)));
            g.fillRect (juce::Rectangle<float> (0.0f, y - 0.5f * lineThickness, w, lineThickness));
            continue;
        }
        linesPath.startNewSubPath (0.0f, y);
        linesPath.lineTo (w, y);
    }

    if (uniformAlpha && ! lines.empty())
    {
        g.setColour (juce::Colours::white.withAlpha (getLineAlpha (lines.front())));
        g.strokePath (linesPath, thinStroke);
    }

    const float thickness = getLineThickness (*this);
    separatorPath.clear();
    // This draws a separator at the left edge of each active column, starting at x = 0. The
    // outline drawn afterwards covers the right edge, and one horizontal line marks the top of the
    // footer band.
    for (int i = 0; i < length; ++i)
    {
        const float x = static_cast<float> (i) * w / static_cast<float> (length);
        separatorPath.startNewSubPath (x, 0.0f);
        separatorPath.lineTo (x, h);
    }
    separatorPath.startNewSubPath (0.0f, a);
    separatorPath.lineTo (w, a);

    g.setColour (juce::Colour (dimmed ? 0x66ffffffu : 0xffffffffu));
    g.strokePath (separatorPath, juce::PathStrokeType (0.5f * thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 0.5f * thickness);
}

template <typename Visit>
void CurveSequencerGrid::forEachStepPassed (int index, Visit&& visit)
{
    // This is the first event of a press, or a repeat on the same column, so the column itself is
    // visited at full share.
    if (lastDragStep < 0 || lastDragStep == index)
    {
        visit (index, 1.0f);
        return;
    }

    const int direction = index > lastDragStep ? 1 : -1;
    const auto distance = static_cast<float> (std::abs (index - lastDragStep));
    // For example, moving from column 2 to 5 visits 3, 4 and 5 with shares 1/3, 2/3 and 1. Moving
    // back from 5 to 2 visits 4, 3 and 2.
    for (int passed = lastDragStep + direction; passed != index + direction; passed += direction)
        visit (passed, static_cast<float> (std::abs (passed - lastDragStep)) / distance);
}

void CurveSequencerGrid::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;

    // One press is one undo step, however many steps it paints.
    gestures.begin (state);
    // The press stays in footer or value mode for its whole drag, wherever the pointer goes later.
    footerPress = event.position.y > getValueAreaBottom();
    pressedStep = stepIndexAt (event.x);
    lastDragStep = -1;
    // With lastDragStep at -1, this paints the pressed column at share 1, so the stale
    // lastDragLevel has no effect.
    mouseDrag (event);
}

void CurveSequencerGrid::mouseDrag (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || pressedStep < 0)
        return;

    const int index = stepIndexAt (event.x);
    // This guards against a grid with no steps registered, or fewer than the active length.
    if (index >= static_cast<int> (steps.size()) || pressedStep >= static_cast<int> (steps.size()))
        return;

    if (footerPress)
    {
        const int kind = steps[static_cast<size_t> (pressedStep)]->getKind();
        forEachStepPassed (index, [this, kind] (int passed, float)
        {
            // The pressed step is left alone so that mouseUp can still advance its own kind.
            if (passed != pressedStep)
                steps[static_cast<size_t> (passed)]->setKind (kind, &gestures);
        });
    }
    else
    {
        const float level = levelAt (event.position.y);
        forEachStepPassed (index, [this, level] (int passed, float share)
        {
            // Columns jumped over by a fast pointer take the level on the line between the two events.
            const float between = lastDragLevel + share * (level - lastDragLevel);
            steps[static_cast<size_t> (passed)]->setLevel (snap ? snapToLines (between) : between, &gestures);
        });
        lastDragLevel = level;
    }
    lastDragStep = index;
}

void CurveSequencerGrid::mouseUp (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
        return;

    if (footerPress && pressedStep >= 0 && pressedStep < static_cast<int> (steps.size()) && stepIndexAt (event.x) == pressedStep)
    {
        auto& step = *steps[static_cast<size_t> (pressedStep)];
        const int kind = step.getKind();
        // A kind at or above cosine, or a negative one, wraps to hold; any other kind advances to
        // the next code.
        step.setKind (kind >= CurveKind::cosine || kind < 0 ? CurveKind::hold : kind + 1, &gestures);
    }
    // This closes the undo step opened in mouseDown, covering everything the press wrote.
    gestures.end();
    footerPress = false;
    pressedStep = -1;
    lastDragStep = -1;
}
} // namespace kestrun
