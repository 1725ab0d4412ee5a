#pragma once

#include "core/DSPKernel.h"
#include "core/PluginProcessor.h"
#include "presets/PresetManager.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIMetrics.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kestrun::test
{
/** Slot indices of the small parameter table the control tests bind to. */
namespace Slot
{
    inline constexpr int Volume = 0;      // -60..6 dB, one display float
    inline constexpr int Peak = 1;        // display only, two floats
    inline constexpr int Poly = 2;        // on/off
    inline constexpr int StageState = 3;  // bit flags 0..15
    inline constexpr int Shape = 4;       // choice 0..5 with a label function
    inline constexpr int LowCut = 5;      // 20..20000 Hz
    inline constexpr int HighCut = 6;     // 20..20000 Hz
    inline constexpr int Meter = 7;       // display only, one float
    inline constexpr int Blink = 8;       // display only, one float (knob indicator)
    inline constexpr int Amount = 9;      // 0..100 %, no display float
    inline constexpr int Count = 10;
} // namespace Slot

inline std::string shapeLabel (int index)
{
    static const char* const names[] = { "Sine", "Triangle", "Saw", "Ramp", "Square", "Random" };
    return index >= 0 && index < 6 ? names[index] : "?";
}

class ControlTestParameterList final : public ParameterList
{
public:
    ControlTestParameterList() : ParameterList (Slot::Count)
    {
        addSpecParameter (Slot::Volume, "OutputVolume", makeRangeSpec (-60.0f, 6.0f, Decibels, {}), 0.0f, 1);
        addUiParameter (Slot::Peak, "Peak", 2);
        addSpecParameter (Slot::Poly, "PolyMode", makeRangeSpec (0.0f, 1.0f, Switch, { ParameterFlags::Unsmoothed }), 1.0f, 0);
        addIntegerParameter (Slot::StageState, "StageState", 0.0f, 15.0f, 5.0f, { ParameterFlags::Unsmoothed });
        auto shape = makeRangeSpec (0.0f, 5.0f, Integer, { ParameterFlags::Unsmoothed });
        shape.labelFunction = shapeLabel;
        addSpecParameter (Slot::Shape, "LfoShape", shape, 1.0f, 0);
        addSpecParameter (Slot::LowCut, "LowCut", makeRangeSpec (20.0f, 20000.0f, Frequency, { ParameterFlags::Unsmoothed }), 200.0f, 0);
        addSpecParameter (Slot::HighCut, "HighCut", makeRangeSpec (20.0f, 20000.0f, Frequency, { ParameterFlags::Unsmoothed }), 5000.0f, 0);
        addUiParameter (Slot::Meter, "Lfo1Meter", 1);
        addUiParameter (Slot::Blink, "Blink", 1);
        addSpecParameter (Slot::Amount, "Amount", makeRangeSpec (0.0f, 100.0f, Percent, {}), 25.0f, 0);
    }

    std::vector<int> getSpecialParameterIndices() const override { return {}; }
};

class ControlTestKernel final : public DSPKernel
{
public:
    ControlTestKernel() { setParameterList (std::make_unique<ControlTestParameterList>()); }

    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}
};

/** A processor with the small table above and its parameter tree and undo manager. */
class ControlTestProcessor final : public PluginProcessor
{
public:
    ControlTestProcessor()
        : PluginProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                           std::make_unique<ControlTestKernel>(), std::make_unique<PresetManager>())
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    ParameterBase* slot (int index) { return getKernel().getParameterList().getSlot (index); }
    Parameter* parameter (int index) { return getKernel().getParameterList().getParameter (index); }
    juce::RangedAudioParameter& host (int index) { return *getHostParameter (index); }

    /** Sets a host parameter in user units, as a host or a preset would. */
    void setFromHost (int index, float userValue)
    {
        auto& p = host (index);
        p.setValueNotifyingHost (p.convertTo0to1 (userValue));
    }

    float userValue (int index) { return getParameterValue (index); }

    /** Undo steps recorded so far (the tree records them on its own timer: flush first). */
    int undoSteps()
    {
        getParameterTree().copyState();
        return getUndoManager().getUndoDescriptions().size();
    }

protected:
    void renderAudio (juce::AudioBuffer<float>&, std::uint64_t, std::uint64_t) override {}
};

/**
    Stands in for an editor: a parent that owns metrics, so that the
    components placed inside it draw and lay out with them (the product's
    metrics, 590 units high, eight pages, keyboard strip, at full size).
*/
class MetricsHost : public juce::Component,
                    public UIMetricsOwner
{
public:
    MetricsHost() { metrics.compute (590.0f, 8, true); }
    const UIMetrics& getMetrics() const noexcept override { return metrics; }

    /** Places a component inside (its visibility as it was), before it is given a size. */
    template <typename ComponentType>
    ComponentType& place (ComponentType& component)
    {
        addChildComponent (component);
        return component;
    }

    /** Scales the stand-in editor (its height against the height its units were computed for). */
    void setScale (float scale) { metrics.currentHeight = metrics.initialHeight * scale; }

    UIMetrics metrics;
};

/** A test whose components are placed in a stand-in editor at the product's metrics. */
class ProductMetricsTest : public ::testing::Test
{
protected:
    MetricsHost editorStandIn;
};

/** A mouse event on a component, built by hand (no display needed). */
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                                      juce::Point<float> downPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now,
                             downPosition, now, 1, false);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

/** A press and release on a button through its own mouse handlers (a click for toggles and text buttons). */
inline void pressAndRelease (juce::Button& button)
{
    const auto event = mouseEventAt (button, button.getLocalBounds().getCentre().toFloat(), leftButton);
    auto& listener = static_cast<juce::MouseListener&> (button);
    listener.mouseDown (event);
    listener.mouseUp (event);
}

/**
    What a click on a radio button under the mouse does: the button goes on
    (sending the click messages of the group) or, already on, sends its own.
*/
inline void clickHovered (juce::Button& button)
{
    button.setState (juce::Button::buttonOver);
    if (button.getToggleState())
        button.onClick();
    else
        button.setToggleState (true, juce::sendNotificationSync);
    button.setState (juce::Button::buttonNormal);
}

/** Records what a container asks the editor to open. */
struct RecordingDelegate final : public UIContainerDelegate
{
    void showControlEditor (std::vector<ControlEditorEntry> entries) override
    {
        ++calls;
        last = std::move (entries);
    }

    int calls = 0;
    std::vector<ControlEditorEntry> last;
};

/** Paints a component into an image at a few sizes; nothing may assert or crash. */
inline void paintAtSizes (juce::Component& component, std::initializer_list<juce::Rectangle<int>> sizes)
{
    for (const auto& bounds : sizes)
    {
        component.setBounds (bounds);
        (void) component.createComponentSnapshot (component.getLocalBounds());
    }
}
} // namespace kestrun::test
