#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <map>

namespace kestrun
{
/**
    The per-user settings file (the favourites), in the framework's
    properties-file layout: a "PROPERTIES" element with one "VALUE" element
    per key ("name" and "val" attributes). It is read whole by the strict
    document reader, so a damaged or hostile file gives no values and never
    makes the instrument open anything else. When a key appears more than
    once, the last one counts.

    The file is the user's: it may be edited by hand, kept by a dotfile
    manager as a symbolic link, and shared by every instance of every
    process. So it is written only when a value really changes, and then only
    that value's element is replaced in the file's own bytes (or, for a new
    key, added after the last one with the same spacing): line ends,
    indentation, comments, other keys, duplicates and whatever else the file
    holds stay byte for byte. The change is made to the file as it is on disk
    at that moment, not to what this object read earlier, so that what
    another instance or process wrote meanwhile is kept: the file is locked
    against other changes from that reading to the write (UserFileChange). A
    value's element keeps its other attributes, its text and its quotes; a
    file in UTF-16 is written anew in UTF-8 with every element it held. The
    new bytes go to a temporary file beside the link's final target and
    replace the target, so a link stays a link; a failed write leaves the old
    file and says why.

    A file whose content the reader refuses (damaged, another program's, too
    large) is kept as it is: reading it changes nothing, and the first value
    set while it is so first keeps it beside as "<file name>.unreadable"
    (".unreadable-2" and on when that name is taken), a second name of the
    same file, so that its bytes stay exactly as they were. Only then is a new
    file written in its place; when the copy cannot be made, nothing is
    written. A file the system will not let this process read (its
    permissions, a failing disk) may hold every value the user has: changes
    fail, naming the reason, and it is neither kept beside nor replaced. Nor
    is something that is no file at all (a folder, a device such as
    /dev/null, a FIFO), or a chain of links the system does not follow to its
    end (a loop).

    A value is read from the element's "val" attribute, unless the element
    holds a child element (the framework's form for a value that is itself
    XML). Text inside the element is no value: a note written beside the
    favourites never hides them.
*/
class SettingsFile
{
public:
    /** Reads the file at once (readNow), or leaves that to the first reload or change. */
    explicit SettingsFile (juce::File fileToUse, bool readNow = true);

    /** Reads the file again; a missing, unreadable or refused file gives no values. */
    void reload();

    /** The value of a key; empty when it has none. */
    juce::String getValue (const juce::String& key) const;

    /** Every key and its value (as of the last reload or change). */
    const std::map<juce::String, juce::String>& getValues() const noexcept { return values; }

    /** Sets a value (see changeValue). */
    juce::Result setValue (const juce::String& key, const juce::String& value);

    /**
        Reads the file again, and sets the key to what edit makes of the value
        it holds now (empty when it has none). The file is written only when
        that differs. A failure, naming the file and the reason, when it had to
        be written and could not be; the file is then as it was.
    */
    juce::Result changeValue (const juce::String& key, const std::function<juce::String (const juce::String&)>& edit);

    /** The file is there but its values could not be read, whatever the reason (as of the last reload or write). */
    bool isUnreadable() const noexcept { return unreadable; }

    /**
        What the last change did that the user should be told although it
        succeeded: that a file the reader refused was kept beside under a
        second name and written anew (which takes the values it held out of
        sight). Empty otherwise.
    */
    const juce::String& getNotice() const noexcept { return notice; }

    /** The last change failed only because another change held the file for longer than the lock patience. */
    bool wasBusy() const noexcept { return busy; }

    /** How long a change waits for another change's lock (UserFileChange); the message thread's patience unless set. */
    void setLockPatience (int milliseconds) noexcept { lockPatience = milliseconds; }

    /** When the changes were asked for: a change refused as busy says how long it waited since (UserFileChange). */
    void setAskedAt (std::chrono::steady_clock::time_point moment) noexcept { askedAt = moment; }

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    std::map<juce::String, juce::String> values;
    bool unreadable = false;
    juce::String notice;
    bool busy = false;
    int lockPatience;
    std::chrono::steady_clock::time_point askedAt;
};
} // namespace kestrun
