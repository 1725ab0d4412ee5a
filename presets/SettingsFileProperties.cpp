#include "presets/SettingsFileProperties.h"

namespace kestrun
{
SettingsFileProperties::SettingsFileProperties (const juce::File& file)
    : juce::PropertySet (false), settings (file)
{
    // Taken in without telling propertyChanged: nothing is written for them.
    stored = settings.getValues();
    auto& all = getAllProperties();
    for (const auto& [key, value] : stored)
        all.set (key, value);
}

void SettingsFileProperties::propertyChanged()
{
    // Called for every change, with the set's lock held: each value that differs from what the
    // file holds is written, and one that is gone is written as empty.
    std::map<juce::String, juce::String> now;
    const auto& all = getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        now[all.getAllKeys()[i]] = all.getAllValues()[i];
    for (const auto& [key, value] : stored)
        if (now.count (key) == 0 && value.isNotEmpty())
            now[key] = {};

    for (const auto& [key, value] : now)
    {
        const auto found = stored.find (key);
        if (found != stored.end() ? found->second == value : value.isEmpty())
            continue;
        if (const auto written = settings.setValue (key, value); written.failed())
        {
            // The others would go to the same file: they are tried again with the next change.
            if (onWriteProblem != nullptr)
                onWriteProblem (written.getErrorMessage());
            return;
        }
        stored[key] = value;
        // The file's earlier values went out of sight with it: only the user can look for them.
        if (const auto& notice = settings.getNotice(); notice.isNotEmpty() && onNotice != nullptr)
            onNotice (notice);
    }
}

juce::String SettingsTelling::met (Kind kind, const juce::String& text)
{
    // Kept for the box at quit whether it was told before or not.
    const bool failure = kind == Kind::failure;
    (failure ? failures : notices).addIfNotAlreadyThere (text);
    if (told.contains (text))
        return {};
    told.add (text);
    return boxText (failure ? juce::StringArray (text) : juce::StringArray(), failure ? juce::StringArray() : juce::StringArray (text));
}

juce::String SettingsTelling::storeAtQuit (const std::function<void()>& store)
{
    // What the session met was told then: only what storing now meets is told again.
    failures.clear();
    notices.clear();
    store();
    return boxText (failures, notices);
}

juce::String SettingsTelling::boxText (const juce::StringArray& failuresToTell, const juce::StringArray& noticesToTell)
{
    juce::StringArray parts;
    if (! failuresToTell.isEmpty())
        parts.add ("The settings could not be saved:\n" + failuresToTell.joinIntoString ("\n"));
    if (! noticesToTell.isEmpty())
        parts.add ("The settings were saved in a new file:\n" + noticesToTell.joinIntoString ("\n"));
    return parts.joinIntoString ("\n\n");
}
} // namespace kestrun
