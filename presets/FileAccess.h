#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace kestrun
{
/**
    How the instrument reads and writes its own files (presets, the settings
    file, wavetables). Every file is read whole into memory and parsed from
    there, so that nothing a file names (a document type declaration's path,
    an external entity) is ever opened, and only plain files are read: a FIFO,
    a device or a folder under a preset's name is refused without blocking.
    Writes go to a temporary file beside the target, are checked, and replace
    the target only when every byte reached the disk.
*/

/** Preset documents and the settings file are far below this; anything larger is refused. */
inline constexpr std::size_t maximumDocumentBytes = 4u * 1024u * 1024u;

/**
    The bytes of a plain file of at most maxBytes, or nothing: a missing file,
    a folder, a FIFO, a device, a larger file or a read error. Never blocks on
    special files (opened without waiting, checked before reading).
*/
std::optional<juce::MemoryBlock> readPlainFile (const juce::File& file, std::size_t maxBytes);

/**
    The text of an XML document the instrument can parse safely: no document
    type declaration and no entity reference other than the five predefined
    ones (&amp; &lt; &gt; &quot; &apos;) and character references. Anything
    else gives an empty text, which parses as no document.
*/
juce::String screenXmlText (const juce::String& text);

/** A preset or settings document read from disk and screened; empty when unreadable or refused. */
juce::String readXmlText (const juce::File& file);

/** The parsed root of a document file, or null when it is unreadable or refused. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file);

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
