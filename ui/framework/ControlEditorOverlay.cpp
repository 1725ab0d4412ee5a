/*
 * Edits one or two parameters by typed value. The overlay builds targets from the right-click
 * entries, keeping only those the parameter tree holds, hands each target to one of its two
 * pre-built rows and lays the rows out side by side in a centred panel. Each row turns the host
 * value into what the user reads (a rate as a period in ms, or a custom display mapping) and
 * converts typed text back the same way. It writes the host parameter in a fresh undo transaction
 * when the row has an undo manager. Every row then reports editingFinished to the overlay, which
 * hides itself; open hands the tree's undo manager to each row before showing them.
 */
#include "ui/framework/ControlEditorOverlay.h"

#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/FittedText.h"
#include "ui/framework/ParameterBinding.h"

#include <cmath>
#include <limits>
#include <optional>

namespace kestrun
{
namespace
{
using namespace PresetColours;

// Shared by the OK and default buttons, which differ only in caption and text colour.
void styleButton (juce::TextButton& button, juce::LookAndFeel& look, const juce::String& text, juce::Colour textOn)
{
    button.setLookAndFeel (&look);
    button.setButtonText (text);
    setPresetButtonColours (button, textOn);
}
} // namespace

//==============================================================================
ControlEditorParameter::ControlEditorParameter (ControlEditorParameterDelegate* rowDelegate) : delegate (rowDelegate)
{
    nameLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    nameLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (nameLabel);

    valueField.setLookAndFeel (&look);
    valueField.setColour (juce::TextEditor::backgroundColourId, raised);
    valueField.setColour (juce::TextEditor::outlineColourId, juce::Colours::white);
    valueField.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    // With the whole text selected on focus, typing replaces the shown value instead of adding to
    // it.
    valueField.setSelectAllWhenFocused (true);
    // Return in the field and the OK button both go through applyText, so both parse and write
    // alike.
    valueField.onReturnKey = [this] { applyText(); };
    addAndMakeVisible (valueField);

    unitLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    unitLabel.setJustificationType (juce::Justification::left);
    addAndMakeVisible (unitLabel);

    styleButton (okButton, look, "OK", accent);
    okButton.onClick = [this] { applyText(); };
    addAndMakeVisible (okButton);

    styleButton (defaultButton, look, "Set to default value", grey);
    defaultButton.onClick = [this] { resetToDefault(); };
    addAndMakeVisible (defaultButton);
}

ControlEditorParameter::~ControlEditorParameter()
{
    // The look is the last-declared member, so it is destroyed before these components; detaching
    // it here keeps them from pointing at a destroyed look while they are torn down.
    valueField.setLookAndFeel (nullptr);
    okButton.setLookAndFeel (nullptr);
    defaultButton.setLookAndFeel (nullptr);
}

bool ControlEditorParameter::showsPeriod() const
{
    // Only a Rate without the RateInHertz flag qualifies; getUnitText gives "ms" for exactly this
    // case.
    return engineParameter != nullptr && engineParameter->type == Rate && ! engineParameter->hasFlag (ParameterFlags::RateInHertz);
}

void ControlEditorParameter::showFor (const ControlEditorTarget& target)
{
    hostParameter = target.hostParameter;
    engineParameter = dynamic_cast<Parameter*> (target.entry.parameter);

    // Without a host parameter the row starts from 0.
    float v = hostParameter != nullptr ? getHostValue (*hostParameter) : 0.0f;
    // The host value becomes a period: 4 is shown as 250, and applyText inverts it the same way.
    if (showsPeriod())
        v = 1000.0f / v;

    const auto& entry = target.entry;
    useDisplayMapping = entry.hasCustomMapping;
    // With a custom mapping the host value is read as normalised: fromNormalised converts it in
    // place, or it is spread linearly, e.g. 0.25 over 0..100 shows 25. The range and both
    // converters are kept for applyText's reverse step.
    if (useDisplayMapping)
    {
        displayDefault = entry.value;
        unitOverride = entry.unitText;
        displayMinimum = entry.rangeStart;
        displayMaximum = entry.rangeEnd;
        toNormalised = entry.fromDisplay;
        fromNormalised = entry.toDisplay;
        if (fromNormalised != nullptr)
            fromNormalised (displayMinimum, displayMaximum, &v, 1);
        else
            v = displayMinimum + (displayMaximum - displayMinimum) * v;
    }

    valueField.setText (juce::String (v), true);
    title = entry.label;
    showTitle();
    // A mapping's own unit wins only when non-empty; otherwise the unit follows the engine
    // parameter's type, or is empty when there is none.
    const bool ownUnit = useDisplayMapping && unitOverride.isNotEmpty();
    unitLabel.setText (ownUnit ? unitOverride : juce::String (engineParameter != nullptr ? getUnitText (*engineParameter) : std::string()),
                       juce::dontSendNotification);
    // Taking the focus here puts the cursor in this field; showTargets orders its calls so that
    // the first row ends up with it.
    valueField.toFront (true);
}

void ControlEditorParameter::showTitle()
{
    // A title of section and label can be long; it keeps to the row, in two lines at most.
    showFittedText (nameLabel, title, withFontHeight (getEmbeddedTypeface(), 0.25f * static_cast<float> (getHeight())), 2);
}

std::optional<float> ControlEditorParameter::parseTypedValue (const juce::String& typed, const juce::String& unit)
{
    // E.g. "12,5 ms" with the unit "ms" becomes "12,5" here and "12.5" below.
    auto text = typed.trim();
    // The unit shown beside the field may be typed after the number.
    if (unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
        text = text.dropLastCharacters (unit.length()).trimEnd();
    // A comma is a decimal separator too ("-3,5"), when the text has no point.
    if (! text.containsChar ('.'))
        text = text.replaceCharacter (',', '.');

    // A sign, digits with at most one point, and an optional exponent: nothing else.
    const auto* p = text.getCharPointer().getAddress();
    // The walk stops at the string's terminating zero: "12.5e-3" counts three digits, takes the
    // exponent and ends on the zero, while ".", "" and "1e" have no digit or no exponent digit and
    // are no value.
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    int digits = 0;
    if (*p == '+' || *p == '-')
        ++p;
    for (; isDigit (*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            ++digits;
    if (digits == 0)
        return std::nullopt;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        for (; isDigit (*p); ++p)
            ++exponentDigits;
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over makes the text no value, e.g. "1,000.5", whose comma was kept because the
    // text has a point.
    if (*p != 0)
        return std::nullopt;

    // The point is the decimal separator whatever the locale.
    const double value = text.getDoubleValue();
    // Text such as "1e39" parses as a double but is beyond float and is refused rather than turned
    // into infinity.
    if (! std::isfinite (value) || std::abs (value) > static_cast<double> (std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float> (value);
}

void ControlEditorParameter::applyText()
{
    // The unit label's text is passed, so a typed suffix is accepted only when it matches the
    // shown unit.
    const auto typed = parseTypedValue (valueField.getText(), unitLabel.getText());
    if (! typed.has_value())
    {
        // The control keeps its value; the field says why nothing happened.
        valueField.setText (notAValueText, false);
        // With the message selected, the next keystroke replaces it.
        valueField.selectAll();
        return;
    }

    auto v = *typed;
    // Same order as showFor: a typed 250 becomes 4, and a typed 0 becomes infinity, which assign
    // handles.
    if (showsPeriod())
        v = 1000.0f / v;
    if (useDisplayMapping)
    {
        // The linear inverse of showFor's spread: 25 over 0..100 gives 0.25.
        if (toNormalised != nullptr)
            toNormalised (displayMinimum, displayMaximum, &v, 1);
        else
            v = (v - displayMinimum) / (displayMaximum - displayMinimum);
    }
    // Each typed value is an undo step of its own.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    assign (v);

    // The report follows even when assign wrote nothing, so the overlay closes either way.
    if (delegate != nullptr)
        delegate->editingFinished();
}

void ControlEditorParameter::resetToDefault()
{
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    // With neither a mapping nor an engine parameter nothing is written, yet the overlay still
    // closes.
    if (useDisplayMapping)
        assign (displayDefault);
    else if (engineParameter != nullptr)
        assign (engineParameter->defaultValue);

    if (delegate != nullptr)
        delegate->editingFinished();
}

void ControlEditorParameter::assign (float userValue)
{
    // A row without a host parameter, or a NaN value, writes nothing.
    if (hostParameter == nullptr || std::isnan (userValue))
        return;
    // A typed period of 0 gives an infinite rate: the nearest end of the range.
    if (std::isinf (userValue))
        userValue = userValue > 0.0f ? hostParameter->getNormalisableRange().end : hostParameter->getNormalisableRange().start;
    assignHostValue (*hostParameter, userValue);
}

std::string ControlEditorParameter::getUnitText (const Parameter& parameter)
{
    // Any type not listed gives an empty unit: the label is blank and parseTypedValue checks no
    // suffix.
    switch (parameter.type)
    {
        case Percent:
            return "%";
        case Seconds:
            return "s";
        case Milliseconds:
            return "ms";
        case Degrees:
        case 11:
            return "\xc2\xb0";
        case Rate:
            // Matches showsPeriod: "ms" exactly when the value is shown as a period.
            return parameter.hasFlag (ParameterFlags::RateInHertz) ? "Hz" : "ms";
        case Frequency:
            return "Hz";
        case Plain:
            return "st";
        case Decibels:
            return "dB";
        default:
            return {};
    }
}

// Three bands of h/3: the title, then field (half the width), unit (a sixth) and OK (a third),
// then the default button. At 300 by 180, c is 60, the field is 146 wide at x 4, the unit starts
// at 154 and OK at 204 with width 92.
void ControlEditorParameter::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = h / 3;

    nameLabel.setBounds (0, 0, w, c);
    valueField.setBounds (4, c + 4, 3 * w / 6 - 4, c - 8);
    unitLabel.setBounds (3 * w / 6 + 4, c + 4, w / 6 - 4, c - 8);
    okButton.setBounds (4 * w / 6 + 4, c + 4, 2 * w / 6 - 8, c - 8);
    defaultButton.setBounds (4, 2 * h / 3 + 4, w - 8, c - 8);

    const auto& typeface = getEmbeddedTypeface();
    const auto height = static_cast<float> (h);
    // The title is refitted because its font size follows the row height.
    showTitle();
    unitLabel.setFont (withFontHeight (typeface, 0.2f * height));
    valueField.setFont (withFontHeight (typeface, 0.2f * height));
    // setFont only affects text added later; applyFontToAllText restyles the text already in the
    // field.
    valueField.applyFontToAllText (valueField.getFont());
}

//==============================================================================
ControlEditorOverlay::ControlEditorOverlay() : Overlay (0.95f)
{
    // All rows exist from the start, hidden and with the overlay as delegate; showTargets only
    // refills and shows them.
    for (int i = 0; i < rowCount; ++i)
    {
        rows.push_back (std::make_unique<ControlEditorParameter> (this));
        addChildComponent (*rows.back());
    }
}

ControlEditorOverlay::~ControlEditorOverlay()
{
    rows.clear();
    targets.clear();
}

std::vector<ControlEditorTarget> ControlEditorOverlay::makeTargets (const std::vector<ControlEditorEntry>& entries,
                                                                    juce::AudioProcessorValueTreeState& state)
{
    // Entries without a host parameter in the tree are dropped and the rest keep their order; an
    // empty result makes open return false.
    std::vector<ControlEditorTarget> result;
    for (const auto& entry : entries)
        if (auto* host = findHostParameter (state, entry.parameter))
            result.push_back ({ host, entry });
    return result;
}

bool ControlEditorOverlay::open (const std::vector<ControlEditorEntry>& entries, juce::AudioProcessorValueTreeState& state)
{
    auto newTargets = makeTargets (entries, state);
    if (newTargets.empty())
        return false;
    // A null undo manager means rows begin no transactions.
    for (auto& row : rows)
        row->undoManager = state.undoManager;
    showTargets (std::move (newTargets));
    return true;
}

void ControlEditorOverlay::showTargets (std::vector<ControlEditorTarget> newTargets)
{
    if (newTargets.empty())
        return;
    // Two rows: further targets have no place to show.
    if (newTargets.size() > rows.size())
        newTargets.resize (rows.size());

    targets = std::move (newTargets);
    // Filled from the last row back, so the first row's showFor, which focuses its field, runs
    // last.
    for (auto j = static_cast<int> (targets.size()) - 1; j >= 0; --j)
    {
        auto& row = *rows[static_cast<size_t> (j)];
        row.showFor (targets[static_cast<size_t> (j)]);
        row.setVisible (true);
    }
    // Rows left over from an earlier, larger request are hidden.
    for (auto j = targets.size(); j < rows.size(); ++j)
        rows[j]->setVisible (false);

    // Layout runs before showing, since resized sizes the panel by the new target count.
    resized();
    setVisible (true);
    toFront (true);
}

void ControlEditorOverlay::paint (juce::Graphics& g)
{
    fillPanel (g, contentBounds.toFloat(), juce::Colour (0xff003d52));
}

void ControlEditorOverlay::resized()
{
    // With no targets the previous layout is kept.
    const auto n = static_cast<int> (targets.size());
    if (n == 0)
        return;

    const int w = getWidth();
    const int h = getHeight();
    // The side margin shrinks as rows are added: with a width of 1000, one row gives dx 400 and a
    // 200-wide panel, two give dx 200 and 600 (300 per row); dy is 35% of the height on each side.
    const int dx = static_cast<int> (0.4f / static_cast<float> (n) * static_cast<float> (w));
    const int dy = static_cast<int> (0.35f * static_cast<float> (h));
    contentBounds = juce::Rectangle<int> (dx, dy, std::max (0, w - 2 * dx), std::max (0, h - 2 * dy));

    const int rowWidth = contentBounds.getWidth() / n;
    for (int i = n - 1; i >= 0; --i)
        rows[static_cast<size_t> (i)]->setBounds (contentBounds.getX() + i * contentBounds.getWidth() / n, contentBounds.getY(), rowWidth,
                                                  contentBounds.getHeight());
}

void ControlEditorOverlay::editingFinished()
{
    // Closing only hides the overlay; rows and targets stay until the next open replaces them.
    setVisible (false);
}
} // namespace kestrun
