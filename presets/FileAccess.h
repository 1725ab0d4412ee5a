#pragma once

#include "presets/XmlReader.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace kestrun
{
/**
    How the instrument reads and writes its own files (presets, the settings
    file, wavetables). Every file is read whole into memory and parsed from
    there (documents by readXmlDocument, which never opens anything a document
    names), and only plain files are read: a FIFO, a device or a folder under a
    preset's name is refused without blocking.
    Writes go through UserFileChange: to a temporary file beside the real
    target, under a lock other processes respect, replacing the target only
    when every byte reached the disk.
*/

/**
    The bytes of a plain file of at most maxBytes, or nothing: a missing file,
    a folder, a FIFO, a device, a larger file or a read error. Never blocks on
    special files (opened without waiting, checked before reading).
*/
std::optional<juce::MemoryBlock> readPlainFile (const juce::File& file, std::size_t maxBytes);

/** The root of a document file (read by readXmlDocument), or null when it is unreadable or refused. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file);

/**
    Where a chain of symbolic links starting at file ends, as the system
    itself follows it: the first path that is no link (it may not exist). A
    link's relative target counts from the folder the link really lies in
    (through whatever links lead to that folder), not from the path it was
    reached by. The result's folder is given without links where it exists.
    A chain that loops, or is too long to follow, gives file itself.
*/
juce::File followLinks (const juce::File& file);

/**
    One change of a file that belongs to the user (the settings file, a user
    preset), written the way other programs, other instances and the user's
    own arrangements of links expect:

    - The file is followed through its symbolic links (followLinks); the
      link's final target is what gets replaced, so a link stays a link.
    - While the change exists, the target's folder is locked (an advisory
      lock shared with every instance of every process), so that a change
      made to the file as it is read now is never lost to another process's
      change made at the same moment. A lock another program keeps for
      longer than any change takes is given up on with a failure.
    - A target that is there but is no plain file (a folder, a device, a
      FIFO, a socket) is never replaced: the change fails at once.
    - Temporary files of this writer's own naming that a process left beside
      the target when it died are removed once they are older than any change
      could take.
    - replaceTarget writes the bytes to a temporary file in the target's
      folder that takes the old file's permission bits (and its owner, where
      the process may set it), flushes it to the disk, renames it over the
      target and flushes the folder. Any failure leaves the target as it was.

    Every failure comes back as a Result whose message names the file and
    what went wrong, for the user to read.
*/
class UserFileChange
{
public:
    explicit UserFileChange (const juce::File& file);
    ~UserFileChange();

    UserFileChange (const UserFileChange&) = delete;
    UserFileChange& operator= (const UserFileChange&) = delete;

    /** The file that is read and replaced: the end of the chain of links. */
    const juce::File& getTarget() const noexcept { return target; }

    /** Whether the change can go on; a failure says why it cannot. */
    const juce::Result& getStatus() const noexcept { return status; }

    /** Replaces the target with size bytes at data, as described above. */
    juce::Result replaceTarget (const void* data, std::size_t size);

    /** How long a lock held by another change is waited for. */
    static constexpr int lockPatienceMilliseconds = 10000;
    /** Temporary files older than this are left over from a process that died. */
    static constexpr int abandonedTemporaryAgeSeconds = 600;
    /** The prefix and extension of the temporary files (a hexadecimal number lies between). */
    static constexpr const char* temporaryPrefix = ".kestrun-";
    static constexpr const char* temporaryExtension = ".tmp";

private:
    void removeAbandonedTemporaries();

    juce::File target;
    int folderDescriptor = -1;
    juce::Result status = juce::Result::ok();
};

/** Writes data to file (through its links) as one UserFileChange. */
juce::Result replaceFileWithData (const juce::File& file, const void* data, std::size_t size);

/** A document in the framework's default text form (as preset files are written), through replaceFileWithData. */
juce::Result replaceFileWithXml (const juce::File& file, const juce::XmlElement& document);
} // namespace kestrun
