#pragma once

#include "core/PluginProcessor.h"
#include "ui/framework/FrameTimer.h"
#include "ui/framework/PageSelector.h"
#include "ui/framework/PluginDesign.h"
#include "ui/framework/PluginHeader.h"
#include "ui/framework/UIContainer.h"
#include "ui/framework/UIMetrics.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

namespace kestrun
{
class ContainerBuilder;
class ControlEditorOverlay;
class DropdownListContainer;

/**
    The plug-in editor window, built entirely from a PluginDesign: the header,
    the page tabs, the pages of sections and one container per parameter
    index that has an element descriptor, each bound to the parameter tree.
    Afterwards it is the window's hub: its timer applies what parameter
    callbacks left behind (activation rules, visibility switches), refreshes
    the containers that show engine values, recolours dimmed titles and keeps
    undo and redo current; it answers the header (presets, randomise, undo,
    redo), the containers (the control-value editor) and the page tabs.

    Everything runs on the message thread except parameterChanged, which may
    come from any thread and only stores values and raises dirty flags. The
    callbacks start only once the most-derived editor is whole (its
    constructor ends with addParameterListeners) and stop before any of it
    goes (its destructor begins with removeParameterListeners).
*/
class Editor : public juce::AudioProcessorEditor,
               public juce::AudioProcessorValueTreeState::Listener,
               public PluginHeaderDelegate,
               public UIContainerDelegate,
               public PageSelectorDelegate,
               public FrameTimer,
               public UIMetricsOwner,
               public FavouritesListener
{
public:
    /** Builds the whole window from the design; the builder is used up here. */
    Editor (PluginProcessor& processorToEdit, std::unique_ptr<PluginDesign> designToShow, std::unique_ptr<ContainerBuilder> builder);
    ~Editor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Any thread: records the value for the rules and switches that watch the parameter. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    /** Reads every watched parameter's current value, then applies all rules and switches. */
    void initialiseRuleStates();
    /** Applies the rules and switches whose values changed. */
    void applyRules();
    /** Gives the header the filtered preset list and shows the pending preset in the browser. */
    void refreshPresetList();

    /** This window's scale values; every size inside it derives from them. */
    const UIMetrics& getMetrics() const noexcept override { return metrics; }

    /**
        Starts the parameter callbacks, then reads again what they keep
        (catchUpWithParameters), for the changes made while the editor was
        being built. The most-derived editor calls it last in its constructor,
        so that no callback, which may come from any thread at once, reaches a
        part of it that is not built yet. Safe to call more than once.
    */
    void addParameterListeners();

    /**
        Stops the parameter callbacks. Safe to call more than once; a derived
        editor calls it first in its destructor, so that no callback reaches a
        part of it that is already gone.
    */
    void removeParameterListeners();

    /** The container of a parameter index, or null. */
    UIContainer* getControl (int parameterIndex) const;

    // UIContainerDelegate
    void showControlEditor (std::vector<ControlEditorEntry> entries) override;

    // PageSelectorDelegate
    void pageSelected (int pageIndex) override;

    // PluginHeaderDelegate
    void directorySelected (PresetDirectory* directory) override;
    void presetSelected (Preset* preset) override;
    void savePreset (Preset* preset) override;
    void savePresetAs (juce::String name, std::vector<juce::String> categories) override;
    void deletePreset (Preset* preset) override;
    void setCategoryFilter (std::vector<juce::String> categories) override;
    void setSearchText (juce::String text) override;
    void favouritesChanged() override;
    void randomiseParameters() override;
    void undo() override;
    void redo() override;
    void presetBrowserClosed() override;

    // FavouritesListener: a change of the favourites was stored or refused, or the flags follow
    // what another instance stored.
    void favouritesSettled (const juce::String& message) override;
    void favouritesFollowed() override;

    /** This window's own scale values (declared first: everything else sizes from them). */
    UIMetrics metrics;
    /** The containers by parameter index. */
    std::map<int, std::unique_ptr<UIContainer>> controls;
    /** The same containers in the same order, in one block that each tick walks. */
    std::vector<UIContainer*> tickOrder;
    PluginProcessor& pluginProcessor;
    std::unique_ptr<PluginDesign> design;
    std::unique_ptr<ControlEditorOverlay> controlEditorOverlay;
    /** The processor's preset library; not owned. */
    PresetManager* presetManager = nullptr;
    /** The design's header bar; not owned. */
    PluginHeader* header = nullptr;
    std::unique_ptr<PageSelector> pageSelector;
    /** The design's activation rules (deleted by this editor). */
    std::vector<ActivationRule*> rules;
    /** The design's visibility switches (deleted by this editor), fetched once so that no listener call allocates. */
    std::vector<VisibilitySwitch*> switches;
    /** Set at the end of construction; from then on every resize is stored in the processor. */
    bool constructed = false;

protected:
    /**
        Message thread, once the callbacks run: reads every value they keep
        from the parameters again; what changed is applied by the next tick.
        An editor that keeps values of its own reads those too.
    */
    virtual void catchUpWithParameters();

private:
    void buildControls (ContainerBuilder& builder);
    void colourDestinationLists (const std::vector<std::pair<int, Parameter*>>& destinationLists);
    void showPage (int pageIndex);
    void setInitialSize();
    /** Hands the preset library's writeProblem to the browser (which hides it when empty). */
    void showWriteProblem();

    bool listening = false;
    /** Whether this editor's timer runs the processor's periodic work (the processor's own timer then rests). */
    bool runsProcessorTicks = false;
    /** The identifier of each rule condition's parameter, and of each switch's, made once so that callbacks build no string. */
    std::vector<std::vector<juce::String>> conditionIds;
    std::vector<juce::String> switchIds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace kestrun
