/*
 * Shows up to three parameters as rows of controls chosen by the current mode's descriptors. The
 * constructor builds every possible control hidden, a product fills rows and modeTable, and paint
 * places each row's control by its weight. Listener callbacks from any thread park each
 * parameter's newest value in an atomic value and flag pair. refresh drains these on the message
 * thread, reformatting slider text and dimming switched rows from the mode's formats. A
 * right-click opens the value editor with the clicked row's custom mapping.
 */
#include "ui/framework/MutableContainer.h"

#include "ui/framework/ParameterBinding.h"

#include <numeric>

namespace kestrun
{
MutableContainer::MutableContainer (const std::vector<ParameterBase*>& parametersToShow, const std::string& label)
    : UIContainer (parametersToShow.empty() ? nullptr : parametersToShow.front(), label)
{
    // Pads the list to three entries with null so that indices 0 to 2 always exist; the radio and
    // the switch below use parameters[1] whatever the caller passed.
    for (size_t i = 0; i < maxParameters; ++i)
        parameters.push_back (i < parametersToShow.size() ? parametersToShow[i] : nullptr);

    for (size_t i = 0; i < maxParameters; ++i)
    {
        const auto title = std::to_string (i + 1);
        // Each control gets its row number as title and an empty option list.
        sliders[i] = std::make_unique<SliderContainer> (parameters[i], title, std::vector<std::string>());
        knobs[i] = std::make_unique<KnobContainer> (parameters[i], title, std::vector<std::string>());
    }
    radio = std::make_unique<RadioContainer> (parameters[1], "", std::vector<std::string> { "Chrom", "Major", "Minor" });
    radio->normalised = true;
    onOff = std::make_unique<OnOffContainer> (parameters[1], "", std::vector<std::string> { "ON", "OFF" });

    // The third slider is bound but never shown.
    children = { sliders[0].get(), sliders[1].get(), knobs[0].get(), knobs[1].get(), knobs[2].get(), radio.get(), onOff.get() };
    for (auto* child : children)
    {
        addChildComponent (*child);
        child->setAccentColour (accentColour);
    }

    titleVisible = false;
    titleHeight = 0.0f;
    titleLabel->setVisible (false);
}

MutableContainer::~MutableContainer()
{
    // Only an attached container registered listeners, and it registered none for null parameters.
    if (state != nullptr)
        for (auto* p : parameters)
            if (p != nullptr)
                state->removeParameterListener (juce::String (p->id), this);
}

void MutableContainer::attachToState (juce::AudioProcessorValueTreeState& tree)
{
    state = &tree;
    for (auto& slider : sliders)
        slider->attachToState (tree);
    for (auto& knob : knobs)
        knob->attachToState (tree);
    onOff->attachToState (tree);
    radio->attachToState (tree);

    for (auto* p : parameters)
    {
        // Pushes one entry per parameter, null ones included, so frameworkParameters lines up with
        // parameters by index.
        frameworkParameters.push_back (findHostParameter (tree, p));
        if (p != nullptr)
            tree.addParameterListener (juce::String (p->id), this);
    }
}

void MutableContainer::parameterChanged (const juce::String& parameterID, float newValue)
{
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        // Any thread: compares without building a string.
        if (parameters[i] != nullptr && parameterID == juce::StringRef (parameters[i]->id.c_str()))
        {
            // The value is stored before the flag with release, so a refresh that reads the flag
            // with acquire also sees this value.
            pendingValues[i].store (newValue, std::memory_order_relaxed);
            pendingFlags[i].store (true, std::memory_order_release);
            // Only the first matching slot takes the change.
            return;
        }
    }
}

const std::vector<MutableRowDescriptor>* MutableContainer::currentDescriptors() const
{
    if (modeTable == nullptr)
        return nullptr;
    const auto found = modeTable->find (modeName);
    return found != modeTable->end() ? &found->second : nullptr;
}

void MutableContainer::refresh()
{
    const auto* descriptors = currentDescriptors();
    for (size_t i = 0; i < maxParameters; ++i)
    {
        // The flag is cleared even when the row cannot be shown below, so such a change is
        // dropped, not kept.
        if (! pendingFlags[i].exchange (false, std::memory_order_acquire))
            continue;
        const float v = pendingValues[i].load (std::memory_order_relaxed);
        if (i >= rows.size() || descriptors == nullptr || i >= descriptors->size())
            continue;

        const auto& format = (*descriptors)[i].format;
        float shown = v;
        if (format.toDisplay != nullptr)
            format.toDisplay (format.minimum, format.maximum, &shown, 1);
        else
            shown = format.minimum + v * (format.maximum - format.minimum);

        if (format.switchRow >= 0 && static_cast<size_t> (format.switchRow) < rows.size() && rows[static_cast<size_t> (format.switchRow)].control != nullptr)
        {
            const auto* host = i < frameworkParameters.size() ? frameworkParameters[i] : nullptr;
            // The switched row is dimmed while this row's host value is exactly 0.
            rows[static_cast<size_t> (format.switchRow)].control->setDimmed (host != nullptr && getHostValue (*host) == 0.0f);
        }

        if (auto* slider = dynamic_cast<SliderContainer*> (rows[i].control))
        {
            // Shows one decimal plus the unit, for example "10010.0" followed by the unit text.
            slider->lookAndFeel.fixedText = juce::String (shown, 1) + format.unitText;
            slider->repaint();
        }
    }

    // Every row's control refreshes itself after the pending values have been applied.
    for (auto& row : rows)
        if (row.control != nullptr)
            row.control->refresh();
}

void MutableContainer::setAccentColour (juce::Colour colour)
{
    UIContainer::setAccentColour (colour);
    for (auto* child : children)
        child->setAccentColour (colour);
}

void MutableContainer::resized()
{
}

void MutableContainer::paint (juce::Graphics&)
{
    // Rows share the height by weight: weights 1, 2 and 1 in 400 pixels give bands starting at 0,
    // 100 and 300, with heights 100, 200 and 100.
    const float total = std::accumulate (rows.begin(), rows.end(), 0.0f, [] (float sum, const Row& row) { return sum + row.weight; });
    if (total <= 0.0f)
        return;

    const auto h = static_cast<float> (getHeight());
    float above = 0.0f;
    for (auto& row : rows)
    {
        if (row.control != nullptr)
            row.control->setBounds (0, static_cast<int> (h * above / total), std::max (getWidth(), 0),
                                    std::max (static_cast<int> (h * row.weight / total), 0));
        above += row.weight;
    }
}

int MutableContainer::rowAt (float y) const
{
    const float total = std::accumulate (rows.begin(), rows.end(), 0.0f, [] (float sum, const Row& row) { return sum + row.weight; });
    if (total <= 0.0f)
        return -1;

    const auto h = static_cast<float> (getHeight());
    float above = 0.0f;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        above += rows[r].weight;
        // Uses the same bands as paint: in that example y 150 falls in row 1, and a y at or below
        // the full height gives -1.
        if (h * above / total > y)
            return static_cast<int> (r);
    }
    return -1;
}

void MutableContainer::mouseDown (const juce::MouseEvent& event)
{
    // Only a right-click with a delegate set opens the editor, and only for a row that has a
    // descriptor in the current mode.
    if (! event.mods.isRightButtonDown() || delegate == nullptr)
        return;

    const int row = rowAt (event.getEventRelativeTo (this).position.y);
    const auto* descriptors = currentDescriptors();
    if (row < 0 || descriptors == nullptr || static_cast<size_t> (row) >= descriptors->size())
        return;

    const auto& descriptor = (*descriptors)[static_cast<size_t> (row)];
    // Null when the row has no parameter or its parameter is not a Parameter.
    auto* rowParameter = static_cast<size_t> (row) < parameters.size() ? dynamic_cast<Parameter*> (parameters[static_cast<size_t> (row)]) : nullptr;
    ControlEditorEntry entry (juce::String (descriptor.label), rowParameter);
    // The entry carries the descriptor's own value, range and conversions in place of the
    // parameter's.
    entry.hasCustomMapping = true;
    entry.value = descriptor.format.value;
    entry.unitText = descriptor.format.unitText;
    entry.rangeStart = descriptor.format.minimum;
    entry.rangeEnd = descriptor.format.maximum;
    entry.toDisplay = descriptor.format.toDisplay;
    entry.fromDisplay = descriptor.format.fromDisplay;
    openControlEditor ({ entry });
}
} // namespace kestrun
