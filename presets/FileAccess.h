#pragma once

#include "presets/XmlReader.h"

#include <juce_core/juce_core.h>

#include <chrono>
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
    When readError is given, it tells a file that is there but could not be
    read (its permissions, a failing disk, a link loop) from the rest: it is
    set to the system's error number then, and to 0 otherwise.
*/
std::optional<juce::MemoryBlock> readPlainFile (const juce::File& file, std::size_t maxBytes, int* readError = nullptr);
/** The same for a path given as the system's bytes, which need not be text. */
std::optional<juce::MemoryBlock> readPlainFile (const char* path, std::size_t maxBytes, int* readError = nullptr);

/** The root of a document file (read by readXmlDocument), or null when it is unreadable or refused. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file);

/**
    Where a chain of symbolic links starting at file ends, as the system
    itself follows it: the first path that is no link (it may not exist). A
    link's relative target counts from the folder the link really lies in
    (through whatever links lead to that folder), not from the path it was
    reached by. The result's folder is given without links where it exists.
    A chain the system would not follow to its end (a loop, more links than
    it follows, a link text longer than a path) gives an empty File, with
    error set to the system's error number for it (ELOOP, ENAMETOOLONG).
*/
juce::File followLinks (const juce::File& file, int& error);

/**
    One change of a file that belongs to the user (the settings file, a user
    preset), written the way other programs, other instances and the user's
    own arrangements of links expect:

    - The file is followed through its symbolic links (followLinks); the
      link's final target is what gets replaced, so a link stays a link.
    - While the change exists, the target's folder is locked (an advisory
      lock shared with every instance of every process), so that a change
      made to the file as it is read now is never lost to another process's
      change made at the same moment. A change that finds the lock taken
      tries again after short sleeps of random length (so that waiters do
      not try in step), growing to 16 ms and down to a millisecond again
      once it has waited half its patience (so that waiting changes take
      their turns roughly by age), and gives up after the patience given
      (lockPatienceMilliseconds for a change made on the message thread,
      which must not stall): it then fails saying the file is busy, and for
      how long it waited: since askedAt when that is given (the user's click,
      for a change that waited its turn before it began), else its patience. The
      wait changes nothing of the process (no signal handler, signal mask
      or timer), so it disturbs no host and nothing the process tears down
      as it ends. Where the file system has no such locks, the change goes
      on without one.
    - A chain of links the system does not follow to its end (a loop, too
      many links) is refused with the system's words, and so is a target
      that is there but is no plain file (a folder, a device, a FIFO, a
      socket): nothing is replaced.
    - Temporary files of this writer's own naming that a process left beside
      the target when it died are removed once they are older than any change
      could take.
    - replaceTarget writes the bytes to a temporary file in the target's
      folder. It is made readable by its owner alone and takes the old
      file's owner (where the process may set it) and permission bits before
      the first byte goes in (a new file takes what the umask allows), so no
      byte is ever readable by more people than the file's. It is flushed to
      the disk, renamed over the target, and the folder is flushed. Any
      failure leaves the target as it was.

    Every failure comes back as a Result whose message names the file and
    what went wrong, for the user to read.
*/
class UserFileChange
{
public:
    explicit UserFileChange (const juce::File& file, int patienceMilliseconds = lockPatienceMilliseconds,
                             std::chrono::steady_clock::time_point askedAt = {});
    ~UserFileChange();

    UserFileChange (const UserFileChange&) = delete;
    UserFileChange& operator= (const UserFileChange&) = delete;

    /** The file that is read and replaced: the end of the chain of links. */
    const juce::File& getTarget() const noexcept { return target; }

    /** Whether the change can go on; a failure says why it cannot. */
    const juce::Result& getStatus() const noexcept { return status; }

    /** It cannot go on only because another change held the lock for longer than the patience given. */
    bool isBusy() const noexcept { return busy; }

    /** Replaces the target with size bytes at data, as described above. */
    juce::Result replaceTarget (const void* data, std::size_t size);

    /** How long a change made on the message thread waits for a lock held by another change. */
    static constexpr int lockPatienceMilliseconds = 1000;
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
    bool busy = false;
};

/**
    Creates the empty file at temporary that is to take the place of replaced
    (a path whose links are followed already, in the same folder), for a
    writer that streams its bytes there itself and renames it over replaced
    once complete: made as replaceTarget makes its temporary files, with the
    owner and permission bits of the file it replaces before any byte goes in.
    A failure names the file and the reason; nothing is left behind then.
*/
juce::Result createReplacementFile (const juce::File& temporary, const juce::File& replaced);

/** Writes data to file (through its links) as one UserFileChange. */
juce::Result replaceFileWithData (const juce::File& file, const void* data, std::size_t size);

/** A document in the framework's default text form (as preset files are written), through replaceFileWithData. */
juce::Result replaceFileWithXml (const juce::File& file, const juce::XmlElement& document);
} // namespace kestrun
