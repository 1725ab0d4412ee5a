/*
 * Builds, in memory, the folders and presets the preset UI tests work on, and two delegates that
 * turn every header or browser callback into one line of text for the tests to compare. The
 * library owns everything through unique_ptr and hands out raw pointers, which stay valid for as
 * long as the library lives. The recording delegates only append to their calls vector. The only
 * exception is the optional onPresetSelected hook, which lets a test react to a load request.
 */
#pragma once

#include "presets/PresetManager.h"
#include "ui/framework/PluginHeader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrun::test
{
/**
    A few browser folders and presets built by hand, as the preset manager
    would hold them, without reading any file. Presets go before their
    folders when the library is destroyed.
*/
struct PresetTestLibrary
{
    // Creates the four standard folders in a fixed order: ALL, USER, FAVOURITES and then the
    // BASICS pack. directoryList returns them in that order, followed by any added later.
    PresetTestLibrary()
    {
        all = addDirectory (PresetDirectoryType::All, "ALL");
        user = addDirectory (PresetDirectoryType::User, "USER");
        favourites = addDirectory (PresetDirectoryType::Favourites, "FAVOURITES");
        pack = addDirectory (PresetDirectoryType::Pack, "BASICS");
        // Only the user folder gets pack text. The other three keep whatever PresetDirectory's
        // constructor leaves in packInfo.
        user->packInfo.packName = "User Presets";
        user->packInfo.packDescription = "Your own amazing presets!";
    }

    // Returns a raw pointer into the heap object held by the unique_ptr, so it stays valid when
    // the vector later reallocates.
    PresetDirectory* addDirectory (int type, const juce::String& name)
    {
        directories.push_back (std::make_unique<PresetDirectory> (type, name));
        return directories.back().get();
    }

    // folder must not be null because its name is read. Every preset is listed under "ALL" plus
    // its own folder, so a preset in BASICS gets the list { "ALL", "BASICS" }.
    Preset* addPreset (const juce::String& name, int kind, PresetDirectory* folder, std::vector<juce::String> categories = {})
    {
        presets.push_back (std::make_unique<Preset> (name, kind, folder, std::vector<juce::String> { "ALL", folder->name }, std::move (categories)));
        return presets.back().get();
    }

    // Non-owning pointers in insertion order. They dangle once the library is destroyed.
    std::vector<PresetDirectory*> directoryList() const
    {
        std::vector<PresetDirectory*> list;
        for (const auto& d : directories)
            list.push_back (d.get());
        return list;
    }

    // Same as directoryList, but for presets, in the order addPreset created them.
    std::vector<Preset*> presetList() const
    {
        std::vector<Preset*> list;
        for (const auto& p : presets)
            list.push_back (p.get());
        return list;
    }

    // directories is declared before presets so that presets are destroyed first. Swapping these
    // two members would free the folders while presets still point at them.
    std::vector<std::unique_ptr<PresetDirectory>> directories;
    std::vector<std::unique_ptr<Preset>> presets;
    PresetDirectory* all = nullptr;
    PresetDirectory* user = nullptr;
    PresetDirectory* favourites = nullptr;
    PresetDirectory* pack = nullptr;
};

/** Records every report of the header as one line of text ("presetSelected BASS"). */
struct RecordingHeaderDelegate final : public PluginHeaderDelegate
{
    // A null folder is recorded as "directorySelected null" rather than dereferenced.
    void directorySelected (PresetDirectory* d) override { record ("directorySelected", d != nullptr ? d->name : "null"); }
    // p must be non-null. The call is recorded before the hook runs, so anything the hook triggers
    // is recorded after it.
    void presetSelected (Preset* p) override
    {
        record ("presetSelected", p->name);
        if (onPresetSelected)
            onPresetSelected (p);
    }
    void savePreset (Preset* p) override { record ("savePreset", p->name); }
    void savePresetAs (juce::String name, std::vector<juce::String> categories) override
    {
        // The brackets are always written, so an empty category list gives "savePresetAs Name []".
        record ("savePresetAs", name + " [" + join (categories) + "]");
    }
    void deletePreset (Preset* p) override { record ("deletePreset", p->name); }
    void setCategoryFilter (std::vector<juce::String> categories) override { record ("setCategoryFilter", join (categories)); }
    void setSearchText (juce::String text) override { record ("setSearchText", text); }
    void favouritesChanged() override { record ("favouritesChanged", {}); }
    void randomiseParameters() override { record ("randomiseParameters", {}); }
    void undo() override { record ("undo", {}); }
    void redo() override { record ("redo", {}); }
    void presetBrowserClosed() override { record ("presetBrowserClosed", {}); }

    // Joins with commas and no spaces: { "Bass", "Lead" } gives "Bass,Lead", and an empty list
    // gives an empty string.
    static juce::String join (const std::vector<juce::String>& list)
    {
        juce::StringArray array;
        for (const auto& s : list)
            array.add (s);
        return array.joinIntoString (",");
    }

    // An empty argument drops the space. record ("undo", {}) stores "undo", and an empty category
    // filter stores just "setCategoryFilter".
    void record (const juce::String& what, const juce::String& argument)
    {
        calls.push_back ((argument.isEmpty() ? what : what + " " + argument).toStdString());
    }

    std::vector<std::string> calls;
    /** What the editor would do on a load request (e.g. make the preset current). */
    std::function<void (Preset*)> onPresetSelected;
};

/** Records every report of the preset browser the same way. */
struct RecordingBrowserDelegate final : public PresetBrowserDelegate
{
    // Unlike the header recorder, d is dereferenced without a null check, and the argument is
    // always appended after a space. An empty search text is therefore recorded as
    // "searchTextChanged " with a trailing space.
    void directorySelected (PresetDirectory* d) override { record ("directorySelected " + d->name); }
    void presetSelected (Preset* p) override { record ("presetSelected " + p->name); }
    void savePreset() override { record ("savePreset"); }
    void savePresetAs (juce::String name, std::vector<juce::String> categories) override
    {
        record ("savePresetAs " + name + " [" + RecordingHeaderDelegate::join (categories) + "]");
    }
    void deletePreset() override { record ("deletePreset"); }
    void categoriesChanged (std::vector<juce::String> categories) override { record ("categoriesChanged " + RecordingHeaderDelegate::join (categories)); }
    void searchTextChanged (juce::String text) override { record ("searchTextChanged " + text); }
    void favouritesChanged() override { record ("favouritesChanged"); }

    // Stores the line exactly as built by the caller.
    void record (const juce::String& line) { calls.push_back (line.toStdString()); }

    std::vector<std::string> calls;
};
} // namespace kestrun::test
