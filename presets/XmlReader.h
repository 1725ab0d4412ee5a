#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrun
{
/**
    The one reader for every XML document that comes from outside: host states,
    user and older-version presets, the settings file and the factory archive's
    entries. It reads from bytes in memory (nothing a document names is ever
    opened) with a parser that never processes document type declarations and
    reads every document in one linear pass, and it gives the framework's
    XmlElement tree, shaped as the framework's own parser shapes it:
    whitespace-only text between elements is left out, a CDATA section is a
    text element of its own, text around a comment is one text element, and
    attributes keep their order.

    Read: an XML declaration, elements, attributes, text, CDATA sections and
    comments; the five predefined entities and character references. UTF-8
    with or without a byte-order mark, or UTF-16 with one (an encoding the
    declaration names is not followed, as before).

    Refused (no tree at all): any document type or other markup declaration,
    any processing instruction other than the XML declaration, a reference to
    any other entity, elements nested deeper than maximumXmlDepth, more than
    maximumXmlAttributesPerElement attributes on one element or more than
    maximumXmlAttributeNames different attribute names in one document (the
    framework's elements look attributes up one by one, and keep their names
    for the whole process), a document larger than maximumDocumentBytes, bytes
    that are not characters of the encoding, a zero byte in UTF-8 (UTF-16
    without its byte-order mark is not taken for UTF-16), names the framework's
    elements cannot hold, and anything else that is not well-formed XML.
*/

/** Preset documents, states and the settings file are far below this; anything larger is refused. */
inline constexpr std::size_t maximumDocumentBytes = 4u * 1024u * 1024u;
/** The instrument's documents nest four deep at most. */
inline constexpr int maximumXmlDepth = 64;
/** A state's root has a dozen attributes. */
inline constexpr int maximumXmlAttributesPerElement = 256;
/** A state names a few hundred parameters, each through the same two attribute names. */
inline constexpr int maximumXmlAttributeNames = 4096;

/** Why a document gave no tree. */
enum class XmlRefusal
{
    none,
    /** Larger than maximumDocumentBytes. */
    tooLarge,
    /** Bytes that are no characters of UTF-8 (or of UTF-16 after its byte-order mark), or UTF-16 without that mark. */
    encoding,
    /** A document type declaration, or any markup declaration. */
    declaration,
    /** A processing instruction; an XML declaration anywhere but at the start counts as one. */
    processingInstruction,
    /** A reference to an entity other than the five predefined ones. */
    entity,
    /** Elements nested deeper than maximumXmlDepth. */
    tooDeep,
    /** Too many attributes on one element, or too many attribute names in the document. */
    tooManyAttributes,
    /** Not well-formed, or an element or attribute name the framework's elements cannot hold. */
    malformed,
    /** A host state whose binary header is missing or whose length does not fit the bytes. */
    stateHeader
};

/** The text of a refusal, for messages. */
const char* describeXmlRefusal (XmlRefusal refusal) noexcept;

/**
    Where an element lies in the bytes that were read, counted from the first
    byte handed to the reader (a byte-order mark included): its start tag
    begins at begin, its content runs from contentBegin to contentEnd, where
    its end tag begins, and end is the byte after its end tag. An empty
    element ("<a/>") has no content: contentBegin, contentEnd and end are all
    the byte after it.
*/
struct XmlByteRange
{
    std::size_t begin = 0, contentBegin = 0, contentEnd = 0, end = 0;
};

/** A document's root element, or null with the reason it was refused. */
struct XmlReadResult
{
    std::unique_ptr<juce::XmlElement> root;
    XmlRefusal refusal = XmlRefusal::malformed;
    /** With a root: where it lies, and where each of its child elements lies, in document order (text is no child here). */
    XmlByteRange rootRange;
    std::vector<XmlByteRange> childRanges;
};

/** Reads the XML document held in size bytes at data. Never reads outside them. */
XmlReadResult readXmlDocument (const void* data, std::size_t size);

/**
    Reads a state in the framework's binary form for plug-in states: the
    number 0x21324356 and the length n of the text (both 32-bit little-endian),
    then n bytes of UTF-8 XML, usually followed by a zero byte. The length
    must be 1 or more and fit inside size; bytes after the text are not read.
    Zero bytes that end the text inside its length (a writer that counted the
    terminating zero) are left out; any other byte after the root is not.
*/
XmlReadResult readXmlState (const void* data, std::size_t size);

/**
    Whether XML can carry every character of text. The framework writes the others (control
    characters from a file name, U+FFFE) as character references that no reader takes: a
    document holding one would be refused when it is read back.
*/
bool xmlCanCarry (const juce::String& text) noexcept;
} // namespace kestrun
