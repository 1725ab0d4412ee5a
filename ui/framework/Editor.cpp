/*
 * Builds and runs the plugin's editor window. The constructor builds the design, caches the
 * parameter identifiers of its activation rules and visibility switches, creates one container per
 * described parameter slot and places it in the section that lists it, then sizes the window and
 * starts the refresh timer. Host parameter callbacks, on any thread, only store values and raise
 * dirty flags; timerCallback on the message thread refreshes the controls in tickOrder and
 * applyRules turns those flags into dimming and shown groups. The remaining methods answer the
 * header and preset browser by forwarding to the preset manager and refilling the preset list.
 * Listeners come and go through addParameterListeners and removeParameterListeners, and the
 * destructor removes them before it frees the containers and rules.
 */
#include "ui/framework/Editor.h"

#include "core/ModulationDestinations.h"
#include "ui/displays/ContainerBuilder.h"
#include "ui/framework/ControlEditorOverlay.h"
#include "ui/framework/DropdownListContainer.h"
#include "ui/framework/Page.h"
#include "ui/framework/Section.h"
#include "ui/framework/UIMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
/** A whole value as an int, saturating; NaN gives 0 (parameter values come from hosts). */
int saturatingInt (double wholeValue)
{
    // Needed because std::clamp returns NaN unchanged, and casting NaN to int is undefined.
    if (std::isnan (wholeValue))
        return 0;
    constexpr double lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr double highest = static_cast<double> (std::numeric_limits<int>::max());
    // Out-of-range values stick at the ends: 3e9 gives 2147483647.
    return static_cast<int> (std::clamp (wholeValue, lowest, highest));
}

// Toward zero: 2.9 gives 2 and -0.5 gives 0.
int truncatedValue (float value)
{
    return saturatingInt (std::trunc (static_cast<double> (value)));
}

/** Nearest integer, halves away from zero. */
int roundedValue (float value)
{
    // 2.5 gives 3, -2.5 gives -3.
    return saturatingInt (std::round (static_cast<double> (value)));
}
} // namespace

Editor::Editor (PluginProcessor& processorToEdit, std::unique_ptr<PluginDesign> designToShow, std::unique_ptr<ContainerBuilder> builder)
    : juce::AudioProcessorEditor (processorToEdit),
      pluginProcessor (processorToEdit),
      design (std::move (designToShow)),
      controlEditorOverlay (std::make_unique<ControlEditorOverlay>()),
      pageSelector (std::make_unique<PageSelector> (this))
{
    // Set back to false in the destructor.
    pluginProcessor.getKernel().displayEnabled.store (true);
    presetManager = &pluginProcessor.getPresetManager();

    design->build();
    header = design->header.get();
    if (header != nullptr && header->browser != nullptr && header->browser->categoriesSelector != nullptr)
        header->browser->categoriesSelector->setSelectedCategories (presetManager->selectedCategories);

    // Ready before the most-derived editor adds the listeners: callbacks may come from any thread at once.
    rules = design->getActivationRules();
    switches = design->getVisibilitySwitches();
    const auto& parameterList = pluginProcessor.getKernel().getParameterList();
    // A missing slot gives an empty identifier, which parameterChanged never matches.
    auto identifierOf = [&parameterList] (int index)
    {
        const auto* slot = parameterList.getSlot (index);
        return slot != nullptr ? juce::String (slot->id) : juce::String();
    };
    for (auto* rule : rules)
    {
        // conditionIds runs parallel to rules: conditionIds[r][c] names the parameter of
        // rules[r]->conditions[c].
        auto& ids = conditionIds.emplace_back();
        for (const auto& condition : rule->conditions)
            ids.push_back (identifierOf (condition.parameterIndex));
    }
    for (auto* visibility : switches)
        switchIds.push_back (identifierOf (visibility->parameterIndex));

    buildControls (*builder);

    // Sections finish only after every control has been added to them.
    for (auto* page : design->pages)
        for (auto& item : page->items)
            if (item.section != nullptr)
                item.section->finish();

    if (header != nullptr)
    {
        header->presetManager = presetManager;
        header->setPresetName (presetManager->currentPreset != nullptr ? presetManager->currentPreset->name : juce::String ("DEFAULT"));
        header->delegate = this;
    }

    builder.reset();


    // The rate is in ticks per second: 30 gives a 33 ms period; below 1 there is no timer, which
    // also avoids dividing by zero.
    const int rate = design->getRefreshRate();
    if (rate < 1)
        stopTimer();
    else
        startTimer (1000 / rate);

    if (header != nullptr)
        addAndMakeVisible (header);
    std::vector<std::string> pageNames;
    for (auto* page : design->pages)
    {
        addAndMakeVisible (page);
        pageNames.push_back (page->name);
    }

    // A single page needs no selector.
    if (design->pages.size() > 1)
    {
        pageSelector->setPages (pageNames, pluginProcessor.editorPage);
        addAndMakeVisible (*pageSelector);
    }
    showPage (pluginProcessor.editorPage);

    // Overlays start hidden and are added after the pages, so they draw above them when opened.
    addChildComponent (*controlEditorOverlay);
    if (header != nullptr)
    {
        if (header->browser != nullptr)
            addChildComponent (header->browser);
        if (auto* about = header->overlays->getAboutOverlay())
            addChildComponent (about);
        if (header->browser != nullptr)
            header->browser->setDirectories (presetManager->directories);
        header->setPresetList (presetManager->getFilteredPresets());
    }

    // Rules and switches are applied once before the first paint.
    initialiseRuleStates();

    setResizable (false, true);
    setInitialSize();

    refreshPresetList();
    presetManager->addFavouritesListener (this);
    // From here on resized stores the window size in the processor; a size clamped during
    // construction does not overwrite the stored one.
    constructed = true;

    // This timer wakes the message thread anyway: it does the processor's periodic work too.
    if (isTimerRunning())
    {
        pluginProcessor.editorRunsMessageThreadTicks (true);
        runsProcessorTicks = true;
    }
}

void Editor::buildControls (ContainerBuilder& builder)
{
    auto& list = pluginProcessor.getKernel().getParameterList();
    auto& tree = pluginProcessor.getParameterTree();
    std::vector<std::pair<int, Parameter*>> destinationLists;

    // A slot is skipped when it is null, has no descriptor or has a negative type code.
    for (int index = 0; index < list.getSlotCount(); ++index)
    {
        auto* parameter = list.getSlot (index);
        if (parameter == nullptr)
            continue;

        const auto found = design->descriptors.find (index);
        if (found == design->descriptors.end() || found->second.typeCode < 0)
            continue;
        const ElementDescriptor descriptor = found->second;

        // A descriptor naming a slot the list does not have is a design fault:
        // that control is left out rather than the editor failing to open.
        std::vector<ParameterBase*> extras;
        bool extrasValid = true;
        for (int extra : descriptor.extras)
        {
            if (extra < 0 || extra >= list.getSlotCount())
                extrasValid = false;
            else
                extras.push_back (list.getSlot (extra));
        }
        if (! extrasValid)
            continue;

        auto options = descriptor.options;
        // For type code 16 without options, the items come from the parameter's labels; lists with
        // destinations are coloured once every control has its section colour.
        if (descriptor.typeCode == 16 && options.empty())
        {
            if (auto* choice = dynamic_cast<Parameter*> (parameter))
            {
                options = choice->labels;
                if (choice->destinations != nullptr)
                    destinationLists.emplace_back (index, choice);
            }
        }

        auto container = builder.build (parameter, descriptor.label, static_cast<unsigned int> (descriptor.typeCode), extras, options,
                                        descriptor.optionColours);
        if (container == nullptr)
            continue;

        container->delegate = this;
        container->attachToState (tree);
        // Copies as many flags as both lists hold.
        for (size_t i = 0; i < container->titleLineFlags.size() && i < descriptor.titleLineFlags.size(); ++i)
            container->titleLineFlags[i] = descriptor.titleLineFlags[i];
        auto* placed = container.get();
        // tickOrder is filled from controls later, so the timer ticks in controls' iteration
        // order.
        controls[index] = std::move (container);

        Section* home = nullptr;
        // The first section, page by page, whose element ids contain this slot becomes its home; a
        // control with no home stays in controls and is still ticked.
        for (auto* page : design->pages)
        {
            for (auto& item : page->items)
            {
                if (item.section == nullptr)
                    continue;
                const auto ids = item.section->getElementIds();
                if (std::find (ids.begin(), ids.end(), index) != ids.end())
                {
                    home = item.section;
                    break;
                }
            }
            if (home != nullptr)
                break;
        }

        if (home != nullptr)
        {
            home->addControl (index, placed);
            // The control and its extra slots take the section's colour, which
            // colourDestinationLists reads.
            design->descriptors[index].colour = home->colour;
            for (int extra : descriptor.extras)
                design->descriptors[extra].colour = home->colour;
        }
    }

    colourDestinationLists (destinationLists);

    tickOrder.clear();
    for (auto& [index, control] : controls)
        tickOrder.push_back (control.get());
}

void Editor::colourDestinationLists (const std::vector<std::pair<int, Parameter*>>& destinationLists)
{
    const auto& list = pluginProcessor.getKernel().getParameterList();
    for (const auto& [index, parameter] : destinationLists)
    {
        std::vector<juce::Colour> colours;
        // One colour per entry, in entry order, so colour i belongs to item i of the list.
        for (const auto& entry : parameter->destinations->entries)
        {
            if (const auto* named = list.findById (entry.name))
            {
                const auto descriptor = design->descriptors.find (named->index);
                // A named slot without a descriptor gets the default descriptor colour.
                colours.push_back (descriptor != design->descriptors.end() ? descriptor->second.colour : ElementDescriptor().colour);
            }
            else
            {
                colours.push_back (design->getColourForParameterName (entry.name));
            }
        }

        // Only a drop-down list takes item colours.
        if (auto* dropdown = dynamic_cast<DropdownListContainer*> (getControl (index)))
            dropdown->setItemColours (colours);
    }
}

void Editor::setInitialSize()
{
    const float designWidth = static_cast<float> (design->width);
    const float designHeight = static_cast<float> (design->height);

    float w = designWidth;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        w = std::min (w, 0.8f * static_cast<float> (display->userArea.getWidth()));
    const float h = w * designHeight / designWidth;

    // Both limits scale the design size, so they keep its shape.
    setResizeLimits (static_cast<int> (design->minScale * designWidth), static_cast<int> (design->minScale * designHeight),
                     static_cast<int> (design->maxScale * designWidth), static_cast<int> (design->maxScale * designHeight));
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (static_cast<double> (w / h));

    // The units always come from the opening size, so a window reopened at its
    // stored size draws exactly as before.
    metrics.compute (h, static_cast<int> (design->pages.size()), pluginProcessor.hasPerformanceStrip());

    const float storedWidth = pluginProcessor.editorWidth;
    const float storedHeight = pluginProcessor.editorHeight;
    // Sizes that are infinite, NaN, zero or negative are treated as unknown.
    if (pluginProcessor.editorSizeKnown && std::isfinite (storedWidth) && std::isfinite (storedHeight) && storedWidth > 0.0f && storedHeight > 0.0f)
    {
        // A size from a saved project that lies outside the limits is brought
        // back inside them, at the design's shape.
        const float width = std::clamp (storedWidth, design->minScale * designWidth, design->maxScale * designWidth);
        // When the width needed no clamping the height is clamped on its own, otherwise it follows
        // the design's shape: min scale 0.5, max scale 2 and a 1200 x 800 design turn a stored
        // 3000 x 2000 into 2400 x 1600.
        const float height = juce::approximatelyEqual (width, storedWidth)
                                 ? std::clamp (storedHeight, design->minScale * designHeight, design->maxScale * designHeight)
                                 : width * designHeight / designWidth;
        setSize (static_cast<int> (width), static_cast<int> (height));
    }
    else
    {
        // The first opening records its size as the stored one.
        setSize (static_cast<int> (w), static_cast<int> (h));
        pluginProcessor.editorWidth = w;
        pluginProcessor.editorHeight = h;
        pluginProcessor.editorSizeKnown = true;
    }
}

void Editor::addParameterListeners()
{
    // A second call does nothing, so listeners are never registered twice.
    if (listening)
        return;
    listening = true;
    // The tree ignores identifiers that are not host parameters.
    auto& tree = pluginProcessor.getParameterTree();
    for (auto* parameter : pluginProcessor.getKernel().getParameterList().getDeclared())
        tree.addParameterListener (parameter->id, this);
    // A change made while the editor was being built reached no callback.
    catchUpWithParameters();
}

void Editor::catchUpWithParameters()
{
    // Read as initialiseRuleStates reads them; only what differs waits for the next tick.
    for (auto* rule : rules)
    {
        for (auto& condition : rule->conditions)
        {
            const int value = roundedValue (pluginProcessor.getParameterValue (condition.parameterIndex));
            // Only a value that differs marks its rule dirty, so unchanged rules cause no work on
            // the next tick.
            if (condition.currentValue != value)
            {
                condition.currentValue = value;
                rule->dirty = true;
            }
        }
    }
    for (auto* visibility : switches)
    {
        const int value = roundedValue (pluginProcessor.getParameterValue (visibility->parameterIndex));
        if (visibility->value != value)
        {
            visibility->value = value;
            visibility->dirty = true;
        }
    }
}

void Editor::removeParameterListeners()
{
    if (! listening)
        return;
    listening = false;
    // Removing waits for a callback under way on another thread.
    auto& tree = pluginProcessor.getParameterTree();
    for (auto* parameter : pluginProcessor.getKernel().getParameterList().getDeclared())
        tree.removeParameterListener (parameter->id, this);
}

Editor::~Editor()
{
    // Nothing that reads the containers may run once they start to go.
    stopTimer();
    // Favourites callbacks stop before the header and browser they touch go away.
    presetManager->removeFavouritesListener (this);
    if (runsProcessorTicks)
        pluginProcessor.editorRunsMessageThreadTicks (false);
    // Removed before the rules are deleted, so no callback writes into freed rules.
    removeParameterListeners();
    pluginProcessor.getKernel().displayEnabled.store (false);

    // tickOrder holds raw pointers into controls, so it is emptied first.
    tickOrder.clear();
    controls.clear();

    // Rules and switches are deleted through the design's lists, and the editor's copies of those
    // pointers are then dropped.
    for (auto* rule : design->getActivationRules())
        delete rule;
    for (auto* visibility : design->getVisibilitySwitches())
        delete visibility;
    rules.clear();
    switches.clear();

    // header points into the design, so it is cleared before the design goes.
    header = nullptr;
    design.reset();
    pageSelector.reset();
    controlEditorOverlay.reset();
}

UIContainer* Editor::getControl (int parameterIndex) const
{
    const auto found = controls.find (parameterIndex);
    return found != controls.end() ? found->second.get() : nullptr;
}

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1d1d1d));
}

void Editor::resized()
{
    // getScale depends on the current height.
    metrics.currentHeight = static_cast<float> (getHeight());

    const float scale = metrics.getScale();
    const float headerHeight = scale * metrics.headerHeight;
    const float tabHeight = scale * metrics.tabHeight;
    const float stripHeight = scale * metrics.stripHeight;
    const int w = getWidth();
    const float h = static_cast<float> (getHeight());

    if (header != nullptr)
        header->setBounds (0, 0, w, static_cast<int> (headerHeight));

    if (design != nullptr)
    {
        for (auto* page : design->pages)
            page->setBounds (0, static_cast<int> (tabHeight + headerHeight), w, static_cast<int> (h - headerHeight - tabHeight - stripHeight));
        if (design->pages.size() > 1)
            pageSelector->setBounds (0, static_cast<int> (headerHeight), w, static_cast<int> (tabHeight));
    }

    // The overlays cover the tabs and the pages, not the header or the keyboard strip.
    const juce::Rectangle<int> overlayArea (0, juce::roundToInt (headerHeight), w, juce::roundToInt (h - headerHeight - stripHeight));
    if (controlEditorOverlay != nullptr)
        controlEditorOverlay->setBounds (overlayArea);
    if (header != nullptr)
    {
        if (header->browser != nullptr)
            header->browser->setBounds (overlayArea);
        if (auto* about = header->overlays->getAboutOverlay())
            about->setBounds (overlayArea);
    }

    // Sizes set while the constructor runs are not written back.
    if (constructed)
    {
        pluginProcessor.editorWidth = static_cast<float> (w);
        pluginProcessor.editorHeight = h;
    }
}

void Editor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Any thread, the audio thread included: plain stores only, no allocation.
    const int value = truncatedValue (newValue);

    for (size_t r = 0; r < rules.size(); ++r)
    {
        const auto& ids = conditionIds[r];
        for (size_t c = 0; c < ids.size(); ++c)
        {
            // An empty identifier comes from a missing slot and never matches; after the first
            // matching condition the rule stops looking, so a second condition on the same
            // parameter in that rule is not updated here.
            if (ids[c].isNotEmpty() && ids[c] == parameterID)
            {
                rules[r]->conditions[c].currentValue = value;
                rules[r]->dirty = true;
                break;
            }
        }
    }

    // One switch per switching parameter: the first one wins.
    for (size_t i = 0; i < switches.size(); ++i)
    {
        if (switchIds[i].isNotEmpty() && switchIds[i] == parameterID)
        {
            switches[i]->value = value;
            switches[i]->dirty = true;
            break;
        }
    }
}

void Editor::initialiseRuleStates()
{
    for (auto* rule : rules)
    {
        for (auto& condition : rule->conditions)
            condition.currentValue = roundedValue (pluginProcessor.getParameterValue (condition.parameterIndex));
        rule->dirty = true;
    }
    for (auto* visibility : switches)
    {
        visibility->value = roundedValue (pluginProcessor.getParameterValue (visibility->parameterIndex));
        visibility->dirty = true;
    }
    applyRules();
}

void Editor::applyRules()
{
    // The flag is cleared before the values are read, so a change that lands
    // meanwhile is applied on the next tick instead of being lost.
    for (auto* rule : rules)
    {
        if (! rule->dirty.load() || ! rule->dirty.exchange (false))
            continue;
        const bool active = rule->allConditionsHold();
        // A control whose look does not change is left alone (no repaint).
        for (int target : rule->targets)
            if (auto* control = getControl (target); control != nullptr && control->dimmed == active)
                control->setDimmed (! active);
    }

    for (auto* visibility : switches)
    {
        if (! visibility->dirty.load() || ! visibility->dirty.exchange (false))
            continue;
        // Every group is hidden first, then the group at the switch's value is shown: value 1 with
        // three groups shows the second; a value outside the groups leaves all of them hidden.
        for (const auto& group : visibility->groups)
            for (int member : group)
                if (auto* control = getControl (member))
                    control->setVisible (false);

        const int shown = visibility->value;
        if (shown >= 0 && shown < static_cast<int> (visibility->groups.size()))
            for (int member : visibility->groups[static_cast<size_t> (shown)])
                if (auto* control = getControl (member))
                    control->setVisible (true);
    }
}

void Editor::timerCallback()
{
    if (runsProcessorTicks)
        pluginProcessor.runMessageThreadTick();
    if (header != nullptr)
    {
        header->update();
        auto& undoManager = pluginProcessor.getUndoManager();
        header->undoButton->setEnabled (undoManager.canUndo());
        header->redoButton->setEnabled (undoManager.canRedo());
    }

    for (auto* control : tickOrder)
    {
        if (control->titleDirty)
        {
            const auto white = juce::Colour (0xffffffff);
            // A dimmed control's title is drawn white at alpha 0x66.
            control->titleLabel->setColour (juce::Label::textColourId, control->dimmed ? white.withAlpha (static_cast<juce::uint8> (0x66)) : white);
            control->repaint();
            control->titleDirty = false;
        }
        // Only controls that asked for it are refreshed each tick.
        if (control->wantsRefresh)
            control->refresh();
    }

    // Rules run after the refreshes, so changes that arrived meanwhile are seen on this tick.
    applyRules();
}

void Editor::showControlEditor (std::vector<ControlEditorEntry> entries)
{
    // Entries without a host parameter (display-only slots) are dropped; with none left nothing opens.
    controlEditorOverlay->open (entries, pluginProcessor.getParameterTree());
}

void Editor::showPage (int pageIndex)
{
    for (size_t i = 0; i < design->pages.size(); ++i)
    {
        auto* page = design->pages[i];
        // An index outside the pages hides every page.
        const bool shown = static_cast<int> (i) == pageIndex;
        // A section has one parent: the page being shown takes its sections back.
        if (shown)
            for (auto& item : page->items)
                if (item.section != nullptr)
                    page->addAndMakeVisible (item.section);
        page->setVisible (shown);
    }
}

void Editor::pageSelected (int pageIndex)
{
    showPage (pageIndex);
    // Stored in the processor, so a reopened editor shows the same page.
    pluginProcessor.editorPage = pageIndex;
}

void Editor::refreshPresetList()
{
    if (header == nullptr)
        return;
    header->setPresetList (presetManager->getFilteredPresets());
    // Keeps the browser on the preset that is waiting to load.
    if (presetManager->pendingPreset != nullptr && header->browser != nullptr)
        header->browser->showPreset (presetManager->pendingPreset);
}

void Editor::directorySelected (PresetDirectory* directory)
{
    presetManager->selectedDirectory = directory;
    refreshPresetList();
}

void Editor::presetSelected (Preset* preset)
{
    // The browser is moved only when the load succeeded.
    if (presetManager->loadPreset (preset) && presetManager->pendingPreset != nullptr && header != nullptr && header->browser != nullptr)
        header->browser->showPreset (presetManager->pendingPreset);
}

void Editor::savePreset (Preset* preset)
{
    if (preset != nullptr)
        savePresetAs (preset->name, preset->categories);
}

void Editor::showWriteProblem()
{
    if (header != nullptr && header->browser != nullptr)
        header->browser->showWriteProblem (presetManager->writeProblem);
}

void Editor::savePresetAs (juce::String name, std::vector<juce::String> categories)
{
    const bool saved = presetManager->saveUserPreset (name, std::move (categories));
    // Shown whether or not the save worked, so an earlier message is replaced.
    showWriteProblem();
    if (! saved)
        return;
    if (header != nullptr)
        header->setPresetList (presetManager->getFilteredPresets());
    // The new preset is looked up by its name in upper case.
    if (presetManager->selectPresetByName (name.toUpperCase(), true) && presetManager->pendingPreset != nullptr && header != nullptr
        && header->browser != nullptr)
        header->browser->showPreset (presetManager->pendingPreset);
}

void Editor::deletePreset (Preset* preset)
{
    if (presetManager->deleteUserPreset (preset) && header != nullptr)
        header->setPresetList (presetManager->getFilteredPresets());
    // Shown even when nothing was deleted, so a failure is reported.
    showWriteProblem();
}

void Editor::setCategoryFilter (std::vector<juce::String> categories)
{
    presetManager->selectedCategories = std::move (categories);
    refreshPresetList();
}

void Editor::setSearchText (juce::String text)
{
    presetManager->searchText = std::move (text);
    refreshPresetList();
}

void Editor::favouritesChanged()
{
    // Stored on the favourites writer's thread: the star shows at once, and the outcome comes
    // back to favouritesSettled.
    presetManager->storeFavourites();
    refreshPresetList();
    showWriteProblem();
}

void Editor::favouritesSettled (const juce::String& message)
{
    // A star that could not be stored goes again, the list shows what the settings file holds,
    // and the browser says why (or that the file was set aside). What it showed before stays:
    // the user did not just ask for this.
    refreshPresetList();
    if (header != nullptr && header->browser != nullptr)
        header->browser->tellWriteOutcome (message, presetManager->writeProblem.isNotEmpty());
}

void Editor::favouritesFollowed()
{
    // Another instance's write: the stars change, the message stays as it is.
    refreshPresetList();
}

void Editor::randomiseParameters()
{
    pluginProcessor.randomiseParameters();
}

void Editor::undo()
{
    pluginProcessor.undo();
}

void Editor::redo()
{
    pluginProcessor.redo();
}

void Editor::presetBrowserClosed()
{
    // What went wrong was told while the browser was open (it closes only for a click made
    // after the message was on the screen); it opens again without it.
    presetManager->writeProblem.clear();
    if (header != nullptr && header->browser != nullptr)
        header->browser->clearWriteProblem();
    // Favourites are read again before the list is refilled, so it shows what is stored.
    pluginProcessor.loadFavourites();
    refreshPresetList();
}
} // namespace kestrun
