#pragma once

#include "core/Parameter.h"
#include "ui/framework/Overlay.h"
#include "ui/framework/PresetLooks.h"
#include "ui/framework/UIContainer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrun
{
/** One row's subject: the tree's host parameter and the request that named it. */
struct ControlEditorTarget
{
    /** Not owned. */
    juce::RangedAudioParameter* hostParameter = nullptr;
    ControlEditorEntry entry;
};

/** How a row tells the overlay that it changed its parameter. */
class ControlEditorParameterDelegate
{
public:
    virtual ~ControlEditorParameterDelegate() {}

    virtual void editingFinished() = 0;
};

/**
    One row of the control-value editor: the parameter's name, its value as
    editable text in the parameter's unit, the unit, "OK" and "Set to default
    value". Return or "OK" sets the typed value; the default button the
    default; both then report editingFinished.
*/
class ControlEditorParameter : public juce::Component
{
public:
    explicit ControlEditorParameter (ControlEditorParameterDelegate* rowDelegate);
    ~ControlEditorParameter() override;

    /** Fills the row for a target and gives its value field the keyboard focus. */
    void showFor (const ControlEditorTarget& target);

    /** Reads the value field, sets the parameter, reports editingFinished. */
    void applyText();

    /**
        The number typed, optionally followed by the unit shown: a sign,
        digits with one point at most and an exponent; anything else, or a
        value beyond float, is no value.
    */
    static std::optional<float> parseTypedValue (const juce::String& typed, const juce::String& unit);

    /** What the field shows when its text was no value. */
    static constexpr const char* notAValueText = "Not a value";

    /** Sets the parameter's default (or the mapping's display default), reports editingFinished. */
    void resetToDefault();

    /** The unit written after the value for a parameter's type. */
    static std::string getUnitText (const Parameter& parameter);

    void resized() override;

    ControlEditorParameterDelegate* delegate = nullptr;
    juce::RangedAudioParameter* hostParameter = nullptr;
    Parameter* engineParameter = nullptr;
    bool useDisplayMapping = false;
    float displayDefault = 0.0f;
    juce::String unitOverride;
    float displayMinimum = 0.0f;
    float displayMaximum = 0.0f;
    ParameterConversion toNormalised = nullptr;
    ParameterConversion fromNormalised = nullptr;
    /** The parameter tree's undo history: each typed or default value starts a step of its own. */
    juce::UndoManager* undoManager = nullptr;
    juce::Label nameLabel;
    juce::TextEditor valueField;
    juce::Label unitLabel;
    juce::TextButton okButton;
    juce::TextButton defaultButton;
    PresetButtonLookAndFeel look;

private:
    /** Sets the host parameter to a value in user units, unless it is not a number. */
    void assign (float userValue);
    /** A type-7 rate shown as a period: the value is the period in ms. */
    bool showsPeriod() const;
    /** The title in the name label, on one line or two, in the row's title size or smaller. */
    void showTitle();

    juce::String title;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlEditorParameter)
};

/**
    The control-value editor: a dark panel over the editor's working area with
    one row per parameter of the right-clicked control (one or two). A click
    beside the panel closes it without a change. The editor owns it.
*/
class ControlEditorOverlay : public Overlay,
                             public ControlEditorParameterDelegate
{
public:
    static constexpr int rowCount = 2;

    ControlEditorOverlay();
    ~ControlEditorOverlay() override;

    /**
        Opens the overlay for a right-click's entries: keeps those whose engine
        parameter the tree holds (at most two), fills and shows their rows, lays
        out and shows the overlay with the focus on the first value field.
        Returns false, changing nothing, when no entry is left.
    */
    bool open (const std::vector<ControlEditorEntry>& entries, juce::AudioProcessorValueTreeState& state);

    /** The targets for entries: those with an engine parameter that the tree holds, in order. */
    static std::vector<ControlEditorTarget> makeTargets (const std::vector<ControlEditorEntry>& entries,
                                                         juce::AudioProcessorValueTreeState& state);

    /** Shows a non-empty target list (at most rowCount are used): fills the rows, lays out, shows and focuses. */
    void showTargets (std::vector<ControlEditorTarget> newTargets);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void editingFinished() override;

    std::vector<std::unique_ptr<ControlEditorParameter>> rows;
    std::vector<ControlEditorTarget> targets;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlEditorOverlay)
};
} // namespace kestrun
