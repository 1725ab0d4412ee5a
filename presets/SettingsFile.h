#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace kestrun
{
/**
    The per-user settings file (the favourites), in the framework's
    properties-file layout: a "PROPERTIES" element with one "VALUE" element
    per key ("name" and "val" attributes). It is read whole by the strict
    document reader, so a damaged or hostile file gives no values and never
    makes the instrument open anything else; it is written through a checked
    temporary file, so a failed write leaves the old file.

    A file that is there but cannot be read (damaged, refused, another
    program's, not a plain file) is kept as it is: reading it changes nothing,
    and the first value set while it is unreadable first keeps it beside as
    "<file name>.unreadable" (".unreadable-2" and on when that name is taken),
    a second name of the same file, so that its bytes stay exactly as they
    were. Only then is a new file written in its place; when the copy cannot
    be made, nothing is written.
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

    /** The file is there but its values could not be read (as of the last reload or write). */
    bool isUnreadable() const noexcept { return unreadable; }

    const juce::File& getFile() const noexcept { return file; }

private:
    /** Keeps the unreadable file under a second name beside it; false when no name could be made. */
    bool keepUnreadableFile() const;

    juce::File file;
    std::map<juce::String, juce::String> values;
    bool unreadable = false;
};
} // namespace kestrun
