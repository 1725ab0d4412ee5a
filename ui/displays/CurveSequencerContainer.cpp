/*
 * Builds the 16-column curve sequencer editor and keeps its columns, the grid over them and the
 * engine's playhead in step. The constructor pairs each step with its value parameter and, when 32
 * parameters arrive, with its curve-kind parameter, then registers raw pointers to the steps with
 * the grid that paints and edits them. attachToState hands the tree to the grid and to every step,
 * and resetSteps and grid presses record their gestures against that tree. refresh moves the
 * playhead marker and repaints the steps whose parameters have changed. Each such step then passes
 * its value to stepValueChanged, which sets the previous step's end level to match.
 */
#include "ui/displays/CurveSequencerContainer.h"

#include <cmath>

namespace kestrun
{
CurveSequencerContainer::CurveSequencerContainer (Parameter* mainParameter, std::vector<Parameter*> stepParameters,
                                                  const std::string& label)
    : UIContainer (mainParameter, label)
{
    wantsRefresh = true;

    std::vector<Parameter*> all;
    all.reserve (stepParameters.size() + 1);
    all.push_back (mainParameter);
    all.insert (all.end(), stepParameters.begin(), stepParameters.end());

    // For example, main plus 31 extras gives 32 = 2 x 16, so curve kinds exist and the footer band
    // takes 12% of the height. With 17 in all there are no curve kinds, and the value area takes
    // the whole height.
    const bool hasCurves = all.size() == 2 * stepCount;
    valueAreaShare = hasCurves ? 0.88f : 1.0f;

    // A list shorter than 16 leaves the remaining steps unbound rather than reading past it.
    auto entry = [&all] (size_t i) { return i < all.size() ? all[i] : nullptr; };

    grid = std::make_unique<CurveSequencerGrid>();
    for (int i = 0; i < stepCount; ++i)
    {
        const auto n = static_cast<size_t> (i);
        // Step i reads all[i] as its value parameter and all[i + 16] as its kind; for example,
        // step 3 uses entries 3 and 19.
        auto step = std::make_unique<CurveSequencerStep> (i, entry (n), hasCurves ? entry (n + stepCount) : nullptr);
        step->delegate = this;
        step->valueAreaShare = valueAreaShare;
        // The grid only borrows these pointers; the steps vector owns them, which is why the
        // destructor empties the grid's list first.
        grid->getSteps().push_back (step.get());
        addAndMakeVisible (*step);
        steps.push_back (std::move (step));
    }

    grid->setValueAreaShare (valueAreaShare);
    addAndMakeVisible (*grid);
    recolourBeatGroups();
}

CurveSequencerContainer::~CurveSequencerContainer()
{
    // The grid's list and the playhead pointer are cleared before the steps are destroyed, so
    // neither is left pointing at a freed step.
    grid->getSteps().clear();
    lastPlayheadStep = nullptr;
    steps.clear();
    grid.reset();
}

void CurveSequencerContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    state = &tree;
    grid->setState (&tree);
    for (auto& step : steps)
        step->attach (tree);
}

void CurveSequencerContainer::paint (juce::Graphics&)
{
    // The steps and the grid draw everything.
}

void CurveSequencerContainer::resized()
{
    UIContainer::resized();

    const float left = getLeftMargin();
    const float right = getRightMargin();
    const float top = getTopMargin();
    const float bottom = getBottomMargin();
    const float title = getTitleHeight();

    const auto x0 = static_cast<int> (left);
    const auto y0 = static_cast<int> (top + title);
    const auto gw = static_cast<int> (static_cast<float> (getWidth()) - (left + right));
    const auto gh = static_cast<int> (static_cast<float> (getHeight()) - title - (top + bottom));

    grid->setBounds (x0, y0, std::max (0, gw), std::max (0, gh));

    // s is the column width for the active length. For example, gw = 100 and length 16 give s =
    // 6.25, so step 1 starts at x0 + 6 and is ceil(6.25) = 7 wide, overlapping its neighbour
    // rather than leaving a gap. Steps at or past length are still placed but hidden.
    const float s = static_cast<float> (gw) / static_cast<float> (length);
    for (int i = 0; i < stepCount; ++i)
    {
        auto& step = *steps[static_cast<size_t> (i)];
        step.setBounds (x0 + static_cast<int> (std::floor (s * static_cast<float> (i))), y0,
                        std::max (0, static_cast<int> (std::ceil (s))), std::max (0, gh));
        step.setVisible (i < length);
    }
}

void CurveSequencerContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    for (auto& step : steps)
    {
        step->setColour (colour);
        step->getFooter().repaint();
    }
    recolourBeatGroups();
}

void CurveSequencerContainer::setDimmed (bool shouldBeDimmed)
{
    UIContainer::setDimmed (shouldBeDimmed);
    for (auto& step : steps)
    {
        step->setDimmed (shouldBeDimmed);
        step->getFooter().repaint();
        step->repaint();
    }
    grid->setDimmed (shouldBeDimmed);
    grid->repaint();
}

void CurveSequencerContainer::refresh()
{
    if (! dimmed && playheadSource != nullptr)
    {
        // Index 0 is the position, such as 5.3, which means step 5 with 0.3 of it played; index 1
        // is the output level.
        const float position = playheadSource[0].load (std::memory_order_relaxed);
        const float level = playheadSource[1].load (std::memory_order_relaxed);
        const float whole = std::floor (position);
        // Positions outside 0..16 (and NaN) leave the marker where it was.
        if (whole >= 0.0f && whole < static_cast<float> (stepCount))
        {
            auto* step = steps[static_cast<size_t> (whole)].get();
            // When the playhead crosses into another column, the old column's marker is removed,
            // so only one column shows it.
            if (lastPlayheadStep != nullptr && lastPlayheadStep != step)
                lastPlayheadStep->clearPlayhead();
            step->setPlayhead (position - whole, level);
            lastPlayheadStep = step;
        }
    }

    for (auto& step : steps)
    {
        if (! step->needsRepaint())
            continue;
        step->clearRepaintMark();
        step->repaint();
        step->getFooter().repaint();
        // This passes the column's new start level back to its predecessor, so the curve stays
        // continuous after a host or drag change.
        stepValueChanged (step->getIndex(), step->getValue());
    }
}

void CurveSequencerContainer::stepValueChanged (int stepIndex, float value)
{
    // A hidden step has no neighbour on screen; setLength links it again when it comes back.
    if (stepIndex < 0 || stepIndex >= length)
        return;

    // The sequence loops: with length 8, step 0's predecessor is step 7.
    const int previous = stepIndex == 0 ? length - 1 : stepIndex - 1;
    auto& before = *steps[static_cast<size_t> (previous)];
    // A fall segment always starts at 1, so the step before it ends at 1 instead of at this step's
    // value.
    before.setEndValue (steps[static_cast<size_t> (stepIndex)]->getKind() == CurveKind::fall ? 1.0f : value);
    before.repaint();
}

// This recomputes every link, because a new length changes which step is step 0's predecessor.
void CurveSequencerContainer::relinkEndValues()
{
    for (int j = 0; j < length; ++j)
    {
        const auto& step = *steps[static_cast<size_t> (j)];
        auto& before = *steps[static_cast<size_t> (j == 0 ? length - 1 : j - 1)];
        before.setEndValue (step.getKind() == CurveKind::fall ? 1.0f : step.getValue());
    }
}

void CurveSequencerContainer::setLength (int newLength)
{
    // The length is clamped to 1..16; resized then hides the columns from the new length onward.
    length = juce::jlimit (1, stepCount, newLength);
    grid->setLength (length);
    grid->repaint();
    relinkEndValues();
    resized();
}

void CurveSequencerContainer::setStepsPerBeat (float value)
{
    stepsPerBeat = value;
    recolourBeatGroups();
    repaint();
}

void CurveSequencerContainer::setRandomness (float amount)
{
    for (auto& step : steps)
    {
        step->setRandomness (amount);
        step->repaint();
    }
}

void CurveSequencerContainer::setBaseline (float level)
{
    for (auto& step : steps)
        step->setBaseline (level);
}

void CurveSequencerContainer::resetSteps()
{
    // One undo step and one host gesture per parameter, like a drag over all steps.
    ParameterGestures gestures;
    // The shared set makes every step write one gesture, so the whole reset is undone at once.
    gestures.begin (state);
    for (auto& step : steps)
        step->setLevel (grid->getResetLevel(), &gestures);
    gestures.end();
}

// For example, 4 gives floor(4) = 4. 0.5 gives 0 and then floor(2) = 2. 0.01 gives 0 with all
// three factors, so the result is 16. NaN and values of 1e6 or more also fall through to 16.
int CurveSequencerContainer::beatGroupSize (float value) noexcept
{
    // Fractions of a beat group by quarter notes, then by bars of 16.
    for (const float factor : { 1.0f, 4.0f, 16.0f })
    {
        const float size = std::floor (factor * value);
        if (size >= 1.0f && size < 1.0e6f)
            return static_cast<int> (size);
    }
    return stepCount;
}

void CurveSequencerContainer::recolourBeatGroups()
{
    const juce::Colour colours[] = { accentColour, accentColour.darker (0.3f) };
    const int groupSize = beatGroupSize (stepsPerBeat);

    // k flips after each full group; with a group size of 4, steps 0-3 take the accent colour, 4-7
    // the darker one, and so on.
    int k = 0;
    for (int i = 0; i < stepCount; ++i)
    {
        auto& step = *steps[static_cast<size_t> (i)];
        step.setColour (colours[k]);
        step.getFooter().repaint();
        if ((i + 1) % groupSize == 0)
            k = 1 - k;
    }
}

void CurveSequencerContainer::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown() || delegate == nullptr)
        return;

    const auto position = event.getEventRelativeTo (grid.get()).position;
    const auto gridWidth = static_cast<float> (grid->getWidth());
    const auto gridHeight = static_cast<float> (grid->getHeight());
    const int gridLength = grid->getLength();
    if (gridWidth <= 0.0f || gridLength <= 0)
        return;

    // The grid position is converted to an active column in the same way as the grid's
    // stepIndexAt.
    const int index = juce::jlimit (0, gridLength - 1,
                                    static_cast<int> (std::floor (position.x / gridWidth * static_cast<float> (gridLength))));
    const auto& step = *steps[static_cast<size_t> (index)];
    // A click below the value area means the footer band, so it edits the curve kind. That
    // descriptor is null when the sequencer has no curve parameters, and then nothing opens.
    auto* descriptor = position.y > valueAreaShare * gridHeight ? step.getCurveDescriptor() : step.getValueDescriptor();
    if (descriptor == nullptr)
        return;

    openControlEditor ({ ControlEditorEntry (juce::String (descriptor->id), descriptor) });
}
} // namespace kestrun
