#pragma once

#include "core/Parameter.h"
#include "core/ParameterConversion.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    One row request for the control-value editor: the label shown in front
    of the value and the parameter whose value is edited. With a custom
    mapping the overlay converts with the fields below instead of the
    parameter's own value texts; a null conversion means the linear mapping
    between rangeStart and rangeEnd.
*/
struct ControlEditorEntry
{
    ControlEditorEntry() = default;
    ControlEditorEntry (juce::String labelText, Parameter* parameterToEdit)
        : label (std::move (labelText)), parameter (parameterToEdit)
    {
    }

    juce::String label;
    /** May be null (a display-only slot); the editor drops such entries. */
    Parameter* parameter = nullptr;
    bool hasCustomMapping = false;
    float value = 0.0f;
    juce::String unitText;
    float rangeStart = 0.0f;
    float rangeEnd = 0.0f;
    /** Displayed value -> normalised value, in place (ParameterConversion form). */
    ParameterConversion fromDisplay = nullptr;
    /** Normalised value -> displayed value, in place. */
    ParameterConversion toDisplay = nullptr;
};

/** How a container asks its owner (the editor) to open the control-value editor. */
class UIContainerDelegate
{
public:
    virtual ~UIContainerDelegate() = default;
    virtual void showControlEditor (std::vector<ControlEditorEntry> entries) = 0;
};

/**
    The label of an identifier: a space before every upper-case letter but
    the first, then everything upper case ("AmpAttack" -> "AMP ATTACK").
*/
std::string toDisplayLabel (const std::string& identifier);

/**
    Base of every control container: one parameter (or a small group) under
    a title. Supplies the title row, accent colour, dimmed state, margins,
    title rule lines and the right-click request for the control-value
    editor, and the operations through which the editor drives every
    container alike.

    Message thread only; subclasses that listen to the parameter tree keep
    their own pending flags for values that arrive on other threads.
*/
class UIContainer : public juce::Component
{
public:
    explicit UIContainer (const std::string& title);
    UIContainer (ParameterBase* parameterToShow, const std::string& title);
    ~UIContainer() override;

    virtual void setParameter (ParameterBase* newParameter);
    /** Binds widgets or listeners to the parameter tree; called once by the editor. */
    virtual void attachToState (juce::AudioProcessorValueTreeState& state) = 0;
    virtual void setAccentColour (juce::Colour colour);
    virtual void setDimmed (bool shouldBeDimmed);
    /** Called by the editor's timer for containers with wantsRefresh; the base repaints. */
    virtual void refresh();

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Stores the title upper-cased and shows it. */
    void setTitle (const std::string& title);
    const std::string& getTitle() const noexcept { return name; }

    /** 0 without a title, else 1.2 x the interface font's height. */
    float getTitleHeight() const;

    /** Hides or shows the title row (the height goes to 0, or back to the default), then lays out again. */
    void setTitleShown (bool shouldShow);
    /** Sets all four margin flags and lays out again. */
    void setMargins (bool left, bool right, bool top, bool bottom);

    float getLeftMargin() const noexcept;
    float getRightMargin() const noexcept;
    float getTopMargin() const noexcept;
    float getBottomMargin() const noexcept;

    /**
        Asks the delegate (when there is one) to open the control-value editor
        for these entries, each titled with this container's section and its
        own label ("FILTER 1 · AMOUNT"), so the title says which control it edits.
    */
    void openControlEditor (std::vector<ControlEditorEntry> entries);

    /** The engine parameter, or null for a display-only slot or none. */
    Parameter* getEngineParameter() const noexcept { return dynamic_cast<Parameter*> (parameter); }

    UIContainerDelegate* delegate = nullptr;
    /** Entry 0: a rule line left of the control; entry 1: one on the right. */
    std::array<bool, 2> titleLineFlags { false, false };
    bool wantsRefresh = false;
    ParameterBase* parameter = nullptr;
    bool dimmed = false;
    juce::Colour accentColour { 0xff00b8f8 };
    float defaultTitleHeight = 24.0f;
    float titleHeight = 24.0f;
    bool titleVisible = true;
    std::unique_ptr<juce::Label> titleLabel;
    /** The title text, upper case. */
    std::string name;
    bool leftMargin = true;
    bool rightMargin = true;
    bool topMargin = true;
    bool bottomMargin = true;
    /** The editor's timer recolours the title while this is set. */
    bool titleDirty = false;

protected:
    /** The parameter's identifier as a framework string (empty without a parameter). */
    juce::String getParameterId() const;

private:
    /**
        The container listens to itself as well as to its children, so a press
        on its bare area arrives twice, as its own event and as a listener's.
        The press last answered is remembered so that it opens the value
        editor once.
    */
    struct PressKey
    {
        int clickCounter = -1;
        const juce::Component* component = nullptr;
        juce::Time time;
        juce::Point<float> position;
        bool operator== (const PressKey&) const = default;
    };
    PressKey lastRightPress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIContainer)
};
} // namespace kestrun
