#pragma once

#include "ui/framework/ControlTestProcessor.h"

#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "ui/framework/UIContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kestrun::test
{
/** Counts how often a component asks to be repainted (installed as its cached image; it paints nothing). */
struct RepaintCounter final : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    int count = 0;
};

/** Installs a counter on a component (the component owns it). */
inline RepaintCounter& countRepaints (juce::Component& component)
{
    auto* counter = new RepaintCounter();
    component.setCachedComponentImage (counter);
    counter->count = 0; // installing it repaints once
    return *counter;
}

/**
    A display test on the instrument's own processor: its parameter list,
    parameter tree, undo manager and display slots, at the product's metrics.
*/
class InstrumentDisplayTest : public ProductMetricsTest
{
protected:
    void SetUp() override
    {
        ProductMetricsTest::SetUp();
        processor = std::make_unique<KestrunProcessor>();
    }

    void TearDown() override
    {
        processor.reset();
        ProductMetricsTest::TearDown();
    }

    juce::AudioProcessorValueTreeState& tree() { return processor->getParameterTree(); }
    Parameter* parameter (int index) { return processor->getKernel().getParameterList().getParameter (index); }
    ParameterUI* displayParameter (int index)
    {
        return dynamic_cast<ParameterUI*> (processor->getKernel().getParameterList().getSlot (index));
    }
    juce::RangedAudioParameter& host (int index) { return *processor->getHostParameter (index); }

    /** The value a host parameter holds, in user units. */
    float value (int index) { return host (index).convertFrom0to1 (host (index).getValue()); }

    /** Sets a host parameter in user units, as a host would. */
    void setValue (int index, float userValue) { host (index).setValueNotifyingHost (host (index).convertTo0to1 (userValue)); }

    /** The display floats of a slot, as the engine writes them. */
    std::atomic<float>* live (int index) { return processor->getKernel().getLiveValues (index); }

    /** Starts counting undo steps from now. */
    void clearUndo()
    {
        tree().copyState();
        processor->getUndoManager().clearUndoHistory();
    }

    int undoSteps()
    {
        tree().copyState();
        return processor->getUndoManager().getUndoDescriptions().size();
    }

    /** Attaches a container as the editor does and gives it a size, in the stand-in editor unless it has a parent already. */
    template <typename ContainerType>
    ContainerType& attach (ContainerType& container, int width = 400, int height = 300)
    {
        container.delegate = &delegate;
        container.attachToState (tree());
        if (container.getParentComponent() == nullptr)
            editorStandIn.place (container);
        container.setBounds (0, 0, width, height);
        return container;
    }

    static void press (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton)
    {
        c.mouseDown (mouseEventAt (c, { x, y }, mods, { x, y }));
    }
    static void drag (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton)
    {
        c.mouseDrag (mouseEventAt (c, { x, y }, mods));
    }
    static void release (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton)
    {
        c.mouseUp (mouseEventAt (c, { x, y }, mods));
    }

    std::unique_ptr<KestrunProcessor> processor;
    RecordingDelegate delegate;
};

/** The user value a host parameter of the processor would hold for value (its normalised grid). */
inline float heldValue (const juce::RangedAudioParameter& p, float value)
{
    return p.convertFrom0to1 (p.convertTo0to1 (value));
}
} // namespace kestrun::test
