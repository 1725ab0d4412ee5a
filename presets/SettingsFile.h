#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace kestrun
{
/**
    The per-user settings file (the favourites), in the framework's
    properties-file layout: a "PROPERTIES" element with one "VALUE" element
    per key ("name" and "val" attributes). It is read whole and screened like
    every document the instrument reads, so a damaged or hostile file gives no
    values and never makes the instrument open anything else; it is written
    through a checked temporary file, so a failed write leaves the old file.
*/
class SettingsFile
{
public:
    explicit SettingsFile (juce::File fileToUse);

    /** Reads the file again; a missing, unreadable or refused file gives no values. */
    void reload();

    /** The value of a key; empty when it has none. */
    juce::String getValue (const juce::String& key) const;

    /** Sets a value and writes the file at once; false (the file unchanged) when it could not be written. */
    bool setValue (const juce::String& key, const juce::String& value);

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    std::map<juce::String, juce::String> values;
};
} // namespace kestrun
