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
    Writes go to a temporary file beside the target, are checked, and replace
    the target only when every byte reached the disk.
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
    Where a chain of symbolic links starting at file ends: the first path that
    is no link (it may not exist). A link's relative target counts from the
    link's folder. A chain that loops, or is too long to follow, gives file
    itself.
*/
juce::File followLinks (const juce::File& file);

/**
    Writes data to target through a temporary file in the same folder: the
    stream's status, its flush and the size on disk are checked before the
    temporary file replaces the target. On any failure the temporary file is
    removed, the target is left as it was and the result is false.
*/
bool replaceFileWithData (const juce::File& target, const void* data, std::size_t size);

/** A document in the framework's default text form (as preset files are written), through replaceFileWithData. */
bool replaceFileWithXml (const juce::File& target, const juce::XmlElement& document);
} // namespace kestrun
