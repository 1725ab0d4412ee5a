#pragma once

#include "core/Parameter.h"
#include "ui/displays/DisplaySupport.h"
#include "ui/framework/OnOffContainer.h"
#include "ui/framework/ParameterBinding.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIView.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrun
{
/** The range and host identifier of one pad or filter axis, copied from an engine parameter. */
struct ParameterAxis
{
    ParameterAxis() = default;
    explicit ParameterAxis (const Parameter& parameter)
        : minimum (parameter.minimum), maximum (parameter.maximum), parameterId (parameter.id)
    {
    }

    float minimum = 0.0f;
    float maximum = 1.0f;
    std::string parameterId;
};

/**
    The surface of an XY pad: one left-button gesture sets two parameters,
    X from the horizontal and Y from the vertical position (0 at the left
    and the bottom). On release the pad springs back to its rest position
    unless hold is on.

    Parameter callbacks may arrive on any thread: they only store positions
    and the repaint flag (atomics); refreshIfNeeded repaints on the message
    thread. An axis whose parameter is missing is skipped.
*/
class XYControlView : public UIView
{
public:
    XYControlView();
    ~XYControlView() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** Message thread, every editor tick: repaints once when something was marked. */
    virtual void refreshIfNeeded();
    /** Sets parameter to minimum + (maximum - minimum) * position (no effect when unchanged or unbound). */
    virtual void setParameterFromPosition (float position, juce::RangedAudioParameter* parameter, const ParameterAxis* axis);
    /** (value - minimum) / (maximum - minimum), not clamped. */
    virtual float positionFromValue (float value, const ParameterAxis& axis) const;

    /** Any thread: moves the matching axis' position to a new parameter value; other identifiers are ignored. */
    void onParameterChanged (const juce::String& parameterId, float value);
    /** Both positions from the host parameters' normalised values. */
    void readParameterPositions();
    /** Hold off sends the pad (and both parameters) back to the rest position. */
    void setHold (bool shouldHold);
    /** While dragging: both positions from the mouse, clamped to the view, and both parameters from them. */
    void updateFromMouse (const juce::MouseEvent& event);

    const ParameterAxis* xAxis = nullptr;
    const ParameterAxis* yAxis = nullptr;
    juce::RangedAudioParameter* xParameter = nullptr;
    juce::RangedAudioParameter* yParameter = nullptr;
    Parameter* xSource = nullptr;
    Parameter* ySource = nullptr;
    juce::AudioProcessorValueTreeState* state = nullptr;
    /** The engine's display floats of the two parameters (not read by the plain pad). */
    const std::atomic<float>* xLive = nullptr;
    const std::atomic<float>* yLive = nullptr;
    std::atomic<bool> repaintPending { false };
    /** Normalised positions: 0 left / bottom, 1 right / top. */
    std::atomic<float> xPosition { 0.0f };
    std::atomic<float> yPosition { 0.0f };
    float restX = 0.0f;
    float restY = 0.0f;
    bool dragging = false;
    bool showHandle = true;
    bool drawOnlyWhileDragging = true;
    bool showValueFill = true;
    std::atomic<bool> hold { false };
    float cachedLiveX = 0.0f;
    float cachedLiveY = 0.0f;
    bool hovered = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYControlView)
};

/** The performance pad: crosshair and handle always shown, rest in the middle, hold on. */
class XYMidiView : public XYControlView
{
public:
    XYMidiView();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYMidiView)
};

/**
    The container of an XY-style view: owns the view and the two axis
    records, binds both parameters to the tree, listens to them and opens
    the value editor for both on a right click.
*/
template <typename ViewType>
class XYControlContainer : public UIContainer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    XYControlContainer (Parameter* x, Parameter* y, const std::string& label)
        : UIContainer (x, label), view (std::make_unique<ViewType>())
    {
        addAndMakeVisible (*view);
        wantsRefresh = true;
        view->xSource = x;
        view->ySource = y;
        if (x != nullptr)
            xAxis = std::make_unique<ParameterAxis> (*x);
        if (y != nullptr)
            yAxis = std::make_unique<ParameterAxis> (*y);
        view->xAxis = xAxis.get();
        view->yAxis = yAxis.get();
    }

    ~XYControlContainer() override { detachAxisListeners(); }

    void attachToState (juce::AudioProcessorValueTreeState& tree) override
    {
        view->xParameter = xAxis != nullptr ? tree.getParameter (juce::String (xAxis->parameterId)) : nullptr;
        view->yParameter = yAxis != nullptr ? tree.getParameter (juce::String (yAxis->parameterId)) : nullptr;
        view->readParameterPositions();
        if (view->xParameter != nullptr)
            tree.addParameterListener (juce::String (xAxis->parameterId), this);
        if (view->yParameter != nullptr)
            tree.addParameterListener (juce::String (yAxis->parameterId), this);
        attachedState = &tree;
        view->state = &tree;
        view->xLive = findLiveValues (tree, view->xSource);
        view->yLive = findLiveValues (tree, view->ySource);
    }

    /** Any thread: stores and marks; the next refresh repaints. */
    void parameterChanged (const juce::String& parameterId, float newValue) override
    {
        view->onParameterChanged (parameterId, newValue);
        view->repaintPending = true;
    }

    void refresh() override { view->refreshIfNeeded(); }

    void setAccentColour (juce::Colour colour) override
    {
        UIContainer::setAccentColour (colour);
        view->accentColour = colour;
    }

    void setDimmed (bool shouldBeDimmed) override
    {
        UIContainer::setDimmed (shouldBeDimmed);
        view->dimmed = shouldBeDimmed;
    }

    /** A right click anywhere on the pad: the value editor for X, then Y. */
    void mouseDown (const juce::MouseEvent& event) override { openValueEditorOnRightClick (*this, event, { view->xSource, view->ySource }); }

    void resized() override
    {
        UIContainer::resized();
        view->setBounds (getContentArea (*this));
    }

    std::unique_ptr<ViewType> view;
    std::unique_ptr<ParameterAxis> xAxis;
    std::unique_ptr<ParameterAxis> yAxis;
    juce::AudioProcessorValueTreeState* attachedState = nullptr;

protected:
    /** Stops the X and Y callbacks; subclasses call it first in their destructors, before their own members go. */
    void detachAxisListeners()
    {
        if (attachedState == nullptr)
            return;
        if (xAxis != nullptr)
            attachedState->removeParameterListener (juce::String (xAxis->parameterId), this);
        if (yAxis != nullptr)
            attachedState->removeParameterListener (juce::String (yAxis->parameterId), this);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYControlContainer)
};

/**
    The performance XY pad. With a hold parameter it shows a "HOLD" switch in
    its bottom-right corner; switching hold off returns the pad to the
    middle. Without one (hold parameter null) it keeps hold on and never
    springs back.
*/
class XYMidiContainer : public XYControlContainer<XYMidiView>
{
public:
    XYMidiContainer (Parameter* x, Parameter* y, Parameter* holdParameter, const std::string& label);
    ~XYMidiContainer() override;

    void resized() override;
    void attachToState (juce::AudioProcessorValueTreeState& tree) override;
    void setAccentColour (juce::Colour colour) override;
    void setDimmed (bool shouldBeDimmed) override;
    void refresh() override;
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    /** A right click: the value editor for X, then Y, each in percent of its full deflection. */
    void mouseDown (const juce::MouseEvent& event) override;

    std::unique_ptr<OnOffContainer> holdToggle;
    Parameter* hold = nullptr;
    /** A hold value from a parameter callback for the next refresh (-1: none). */
    std::atomic<int> pendingHold { -1 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XYMidiContainer)
};
} // namespace kestrun
