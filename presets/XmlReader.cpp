/*
 * Turns XML bytes, given plainly or inside the framework's binary state header, into a
 * juce::XmlElement tree using expat, and refuses any document holding declarations, entities,
 * processing instructions, nesting past maximumXmlDepth, too many attributes or bytes that are not
 * valid UTF-8 or UTF-16. readXmlDocument and readXmlState check size, byte-order mark or header,
 * then go through parseUtf8Text or parseText, which pair a ParserHandle with a TreeBuilder for a
 * single XML_Parse call. TreeBuilder keeps the open elements on a stack, and the first refusal a
 * handler records wins and stops the parser. It also notes the byte ranges of the root and its
 * direct children, so the caller can replace one of them in place.
 */
#include "presets/XmlReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrun
{
namespace
{
/** The framework's mark at the start of a binary state. */
constexpr std::uint32_t stateMagic = 0x21324356;

// Least significant byte first: bytes 01 02 03 04 give 0x04030201.
std::uint32_t littleEndian32 (const unsigned char* bytes) noexcept
{
    return static_cast<std::uint32_t> (bytes[0]) | (static_cast<std::uint32_t> (bytes[1]) << 8)
           | (static_cast<std::uint32_t> (bytes[2]) << 16) | (static_cast<std::uint32_t> (bytes[3]) << 24);
}

/** Whether the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF. */
bool isUtf8 (const unsigned char* p, std::size_t size) noexcept
{
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned c = p[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        // lowest and highest bound only the second byte. This is what shuts out overlong forms:
        // after E0 it must be at least A0, so E0 80 80 fails. After F4 it must be at most 8F, so
        // nothing above U+10FFFF passes. C0, C1 and F5 to FF fall to the final else.
        std::size_t length = 0;
        unsigned lowest = 0, highest = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)
            length = 2, lowest = 0x80;
        else if (c == 0xe0)
            length = 3, lowest = 0xa0;
        else if (c == 0xed)
            length = 3, lowest = 0x80, highest = 0x9f; // no surrogates
        else if (c >= 0xe1 && c <= 0xef)
            length = 3, lowest = 0x80;
        else if (c == 0xf0)
            length = 4, lowest = 0x90;
        else if (c >= 0xf1 && c <= 0xf3)
            length = 4, lowest = 0x80;
        else if (c == 0xf4)
            length = 4, lowest = 0x80, highest = 0x8f;
        else
            return false;

        // Checking the remaining length first keeps a sequence cut off at the end from reading
        // past size. Since i < size, the subtraction cannot wrap.
        if (size - i < length || p[i + 1] < lowest || p[i + 1] > highest)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xbf)
                return false;
        i += length;
    }
    return true;
}

/** Whether the bytes are well-formed UTF-16 in that byte order: whole units, every surrogate in a pair. */
bool isUtf16 (const unsigned char* p, std::size_t size, bool bigEndian) noexcept
{
    // An odd byte count would leave half a unit at the end.
    if (size % 2 != 0)
        return false;
    // In big-endian order, bytes D8 3D give unit 0xD83D; in little-endian order they give 0x3DD8.
    const auto unitAt = [p, bigEndian] (std::size_t i)
    { return bigEndian ? static_cast<unsigned> ((p[i] << 8) | p[i + 1]) : static_cast<unsigned> ((p[i + 1] << 8) | p[i]); };
    for (std::size_t i = 0; i < size; i += 2)
    {
        const auto unit = unitAt (i);
        // A low surrogate reached here has no high one before it, because a valid pair skips its
        // low half.
        if (unit >= 0xdc00 && unit <= 0xdfff)
            return false;
        if (unit >= 0xd800 && unit <= 0xdbff)
        {
            // A high surrogate needs its low partner, so four bytes must remain from i.
            if (size - i < 4)
                return false;
            const auto next = unitAt (i + 2);
            if (next < 0xdc00 || next > 0xdfff)
                return false;
            // Skips the low surrogate; the loop's own step then moves past the pair.
            i += 2;
        }
    }
    return true;
}

/** Frees the parser on every way out. */
struct ParserHandle
{
    // A null parser is allowed, and the destructor then frees nothing. Copying is deleted so the
    // parser is freed exactly once.
    explicit ParserHandle (XML_Parser p) noexcept : parser (p) {}
    ~ParserHandle()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }
    ParserHandle (const ParserHandle&) = delete;
    ParserHandle& operator= (const ParserHandle&) = delete;

    const XML_Parser parser;
};

/**
    Builds the tree from the parser's events. Children wait in a list of their
    parent's until it closes and are then put in front of each other from the
    last, as the framework appends a child only by walking to the end of the
    list: a document with very many children is still built in linear time.
*/
class TreeBuilder
{
public:
    // Registers this object as user data, so the builder must stay at one address while parsing. A
    // handler is set for every kind of DTD declaration so that any of them is refused. Parameter
    // entities are never parsed.
    explicit TreeBuilder (XML_Parser p) : parser (p)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characters);
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);
        XML_SetProcessingInstructionHandler (parser, processingInstruction);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
        XML_SetUnparsedEntityDeclHandler (parser, unparsedEntityDeclaration);
        XML_SetNotationDeclHandler (parser, notationDeclaration);
        XML_SetElementDeclHandler (parser, elementDeclaration);
        XML_SetAttlistDeclHandler (parser, attributeListDeclaration);
        XML_SetSkippedEntityHandler (parser, skippedEntity);
        XML_SetExternalEntityRefHandler (parser, externalEntity);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    XmlReadResult parse (const char* document, std::size_t size)
    {
        XmlReadResult result;
        // XML_TRUE marks this buffer as the whole document, so one call parses it all.
        const bool parsed = XML_Parse (parser, document, static_cast<int> (size), XML_TRUE) == XML_STATUS_OK;
        // A tree is returned only when the parse succeeded, no handler refused and a root element
        // closed.
        if (parsed && refusal == XmlRefusal::none && root != nullptr)
        {
            result.root = std::move (root);
            result.refusal = XmlRefusal::none;
            result.rootRange = rootRange;
            result.childRanges = std::move (childRanges);
            return result;
        }
        // A handler's refusal takes precedence. XML_StopParser makes the parse fail with an
        // aborted error, which refusalFor would otherwise report as malformed.
        result.refusal = refusal != XmlRefusal::none ? refusal : refusalFor (XML_GetErrorCode (parser));
        return result;
    }

private:
    // An element still open, with its finished children waiting to be attached when it closes.
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    // Any error not listed counts as malformed.
    static XmlRefusal refusalFor (XML_Error error) noexcept
    {
        switch (error)
        {
            case XML_ERROR_UNDEFINED_ENTITY:
            case XML_ERROR_RECURSIVE_ENTITY_REF:
            case XML_ERROR_BINARY_ENTITY_REF:
            case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
            case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
            case XML_ERROR_ENTITY_DECLARED_IN_PE:
                return XmlRefusal::entity;
            case XML_ERROR_MISPLACED_XML_PI:
                return XmlRefusal::processingInstruction;
            case XML_ERROR_UNKNOWN_ENCODING:
            case XML_ERROR_INCORRECT_ENCODING:
                return XmlRefusal::encoding;
            default:
                return XmlRefusal::malformed;
        }
    }

    static TreeBuilder& of (void* userData) noexcept { return *static_cast<TreeBuilder*> (userData); }

    // Only the first reason is kept. The stop cannot be resumed, and handlers check refusal, so
    // any event after it changes nothing.
    void refuse (XmlRefusal why) noexcept
    {
        if (refusal == XmlRefusal::none)
            refusal = why;
        XML_StopParser (parser, XML_FALSE);
    }

    /** Text met since the last element, CDATA section or end tag becomes a text element unless it is only whitespace. */
    void flushText()
    {
        // text holds raw UTF-8 bytes, gathered over possibly several character callbacks. A run of
        // whitespace only, such as indentation, is dropped.
        if (text.empty())
            return;
        auto content = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
        text.clear();
        if (! stack.empty() && content.containsNonWhitespaceChars())
            stack.back().children.emplace_back (juce::XmlElement::createTextElement (content));
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of (userData);
        if (self.refusal != XmlRefusal::none)
            return;
        self.flushText();
        // stack.size() is the count of open ancestors. With a limit of 3, an element inside three
        // open ones is refused.
        if (static_cast<int> (self.stack.size()) >= maximumXmlDepth)
            return self.refuse (XmlRefusal::tooDeep);

        const auto tagName = juce::String::fromUTF8 (name);
        if (! juce::XmlElement::isValidXmlName (tagName))
            return self.refuse (XmlRefusal::malformed);
        auto element = std::make_unique<juce::XmlElement> (tagName);

        int count = 0;
        // expat passes attributes as name and value pairs, ending with a null name.
        for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2)
        {
            if (++count > maximumXmlAttributesPerElement)
                return self.refuse (XmlRefusal::tooManyAttributes);
            // attributeNames counts distinct names over the whole document. insert() reports true
            // only for an unseen name, so repeats never raise the count.
            if (self.attributeNames.insert (attribute[0]).second
                && static_cast<int> (self.attributeNames.size()) > maximumXmlAttributeNames)
                return self.refuse (XmlRefusal::tooManyAttributes);
            const auto attributeName = juce::String::fromUTF8 (attribute[0]);
            if (! juce::XmlElement::isValidXmlName (attributeName))
                return self.refuse (XmlRefusal::malformed);
            // The parser has refused duplicates, so this appends.
            element->setAttribute (juce::Identifier (attributeName), juce::String::fromUTF8 (attribute[1]));
        }
        self.stack.push_back ({ std::move (element), {} });

        // The root and its children remember where they lie, so that one of them can be replaced in the bytes.
        if (self.stack.size() <= 2)
        {
            // Stack size 1 is the root and 2 is a direct child of it. Offsets count from the start
            // of the buffer given to parse, including any byte-order mark; for a state, that
            // buffer begins after its 8-byte header.
            auto& range = self.stack.size() == 1 ? self.rootRange : self.childRanges.emplace_back();
            range.begin = self.currentByte();
            // For <r><c x='1'/></r>, the child's start event begins at byte 3 and takes 10 bytes,
            // so contentBegin is 13. Its end event is at 13 with count 0, so contentEnd and end
            // are 13 too.
            range.contentBegin = range.begin + self.currentByteCount();
        }
    }

    /** Where the event being handled begins in the bytes, and how many it takes (0 for the end of an empty element). */
    std::size_t currentByte() const noexcept { return static_cast<std::size_t> (std::max<XML_Index> (0, XML_GetCurrentByteIndex (parser))); }
    std::size_t currentByteCount() const noexcept { return static_cast<std::size_t> (std::max (0, XML_GetCurrentByteCount (parser))); }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& self = of (userData);
        if (self.refusal != XmlRefusal::none || self.stack.empty())
            return;
        self.flushText();

        // The element is popped first, so sizes 0 and 1 here match sizes 1 and 2 at its start.
        auto closed = std::move (self.stack.back());
        self.stack.pop_back();
        if (self.stack.size() <= 1)
        {
            auto& range = self.stack.empty() ? self.rootRange : self.childRanges.back();
            // contentEnd is where the end tag begins, and end is just past its '>'.
            range.contentEnd = self.currentByte();
            range.end = range.contentEnd + self.currentByteCount();
        }
        // Each prepend puts a child in front, so walking from last to first restores document
        // order: C, then B, then A leaves A, B, C.
        for (auto child = closed.children.rbegin(); child != closed.children.rend(); ++child)
            closed.element->prependChildElement (child->release());

        if (self.stack.empty())
            self.root = std::move (closed.element);
        else
            self.stack.back().children.push_back (std::move (closed.element));
    }

    // The parser may split one run of text over several calls, so pieces are appended until
    // flushText.
    static void XMLCALL characters (void* userData, const XML_Char* s, int length)
    {
        auto& self = of (userData);
        if (self.refusal == XmlRefusal::none && ! self.stack.empty() && length > 0)
            self.text.append (s, static_cast<std::size_t> (length));
    }

    // Flushing here makes text before the section its own element and leaves text empty for the
    // section's bytes.
    static void XMLCALL startCdata (void* userData)
    {
        auto& self = of (userData);
        if (self.refusal == XmlRefusal::none)
            self.flushText();
    }

    static void XMLCALL endCdata (void* userData)
    {
        // A CDATA section is a text element of its own, whatever it holds.
        auto& self = of (userData);
        if (self.refusal != XmlRefusal::none || self.stack.empty())
            return;
        // Unlike flushText, this keeps a section even if it is empty or only whitespace.
        self.stack.back().children.emplace_back (
            juce::XmlElement::createTextElement (juce::String::fromUTF8 (self.text.data(), static_cast<int> (self.text.size()))));
        self.text.clear();
    }

    static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse (XmlRefusal::processingInstruction);
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of (userData).refuse (XmlRefusal::declaration);
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                           const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse (XmlRefusal::declaration);
    }

    static void XMLCALL unparsedEntityDeclaration (void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                                                   const XML_Char*, const XML_Char*)
    {
        of (userData).refuse (XmlRefusal::declaration);
    }

    static void XMLCALL notationDeclaration (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (userData).refuse (XmlRefusal::declaration);
    }

    static void XMLCALL elementDeclaration (void* userData, const XML_Char*, XML_Content* model)
    {
        auto& self = of (userData);
        // The content model expat hands over must be freed here before refusing, or it would be
        // lost.
        XML_FreeContentModel (self.parser, model);
        self.refuse (XmlRefusal::declaration);
    }

    static void XMLCALL attributeListDeclaration (void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                                                  const XML_Char*, int)
    {
        of (userData).refuse (XmlRefusal::declaration);
    }

    static void XMLCALL skippedEntity (void* userData, const XML_Char*, int)
    {
        of (userData).refuse (XmlRefusal::entity);
    }

    static int XMLCALL externalEntity (XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of (XML_GetUserData (parser)).refuse (XmlRefusal::entity);
        // Returning an error also fails the parse. The refusal already set is what parse reports.
        return XML_STATUS_ERROR;
    }

    const XML_Parser parser;
    std::vector<OpenElement> stack;
    std::unique_ptr<juce::XmlElement> root;
    XmlByteRange rootRange;
    std::vector<XmlByteRange> childRanges;
    // Raw UTF-8 bytes of the text since the last flush.
    std::string text;
    std::unordered_set<std::string> attributeNames;
    XmlRefusal refusal = XmlRefusal::none;
};

// A result with a reason and no tree.
XmlReadResult refused (XmlRefusal why)
{
    XmlReadResult result;
    result.refusal = why;
    return result;
}

/** Parses text in the given encoding ("UTF-8" or "UTF-16"), whatever the document's declaration names. */
XmlReadResult parseText (const char* text, std::size_t size, const char* encoding)
{
    // Naming the encoding makes expat ignore whatever the document's declaration names. If no
    // parser can be created, a default result comes back.
    const ParserHandle handle (XML_ParserCreate (encoding));
    if (handle.parser == nullptr)
        return {};
    TreeBuilder builder (handle.parser);
    return builder.parse (text, size);
}

/**
    Parses text that has no UTF-16 byte-order mark as UTF-8. U+0000 is no character of XML, and
    every UTF-16 document holds zero bytes: the parser would take such bytes for UTF-16 by
    itself, so a document without its byte-order mark would be read in an encoding it never
    declared. A zero byte anywhere is therefore not well-formed.
*/
XmlReadResult parseUtf8Text (const char* text, std::size_t size, std::size_t byteOrderMarkSize)
{
    // Only the bytes after the mark are checked, but the parser receives the whole text, mark
    // included, so byte ranges count it.
    const auto* bytes = reinterpret_cast<const unsigned char*> (text) + byteOrderMarkSize;
    const auto length = size - byteOrderMarkSize;
    if (! isUtf8 (bytes, length))
        return refused (XmlRefusal::encoding);
    // After the UTF-8 check passes, any zero byte is a U+0000 character.
    if (std::memchr (bytes, 0, length) != nullptr)
        return refused (XmlRefusal::malformed);
    return parseText (text, size, "UTF-8");
}

} // namespace

// Short phrases for messages. A value outside the enumeration gives "unknown".
const char* describeXmlRefusal (XmlRefusal refusal) noexcept
{
    switch (refusal)
    {
        case XmlRefusal::none: return "read";
        case XmlRefusal::tooLarge: return "too large";
        case XmlRefusal::encoding: return "not UTF-8 or UTF-16";
        case XmlRefusal::declaration: return "a declaration";
        case XmlRefusal::processingInstruction: return "a processing instruction";
        case XmlRefusal::entity: return "an entity reference";
        case XmlRefusal::tooDeep: return "nested too deep";
        case XmlRefusal::tooManyAttributes: return "too many attributes";
        case XmlRefusal::malformed: return "not well-formed";
        case XmlRefusal::stateHeader: return "no state header";
    }
    return "unknown";
}

XmlReadResult readXmlDocument (const void* data, std::size_t size)
{
    // The size limit is checked before anything else. Empty or null input counts as malformed.
    if (size > maximumDocumentBytes)
        return refused (XmlRefusal::tooLarge);
    if (data == nullptr || size == 0)
        return refused (XmlRefusal::malformed);

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto* text = static_cast<const char*> (data);
    // FF FE marks little-endian UTF-16 and FE FF big-endian; a first byte of FE selects
    // big-endian. The parser gets the mark as well and reads the byte order from it.
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
    {
        if (! isUtf16 (bytes + 2, size - 2, bytes[0] == 0xfe))
            return refused (XmlRefusal::encoding);
        return parseText (text, size, "UTF-16");
    }

    // EF BB BF is the UTF-8 byte-order mark, skipped only for validation.
    const bool byteOrderMark = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf;
    return parseUtf8Text (text, size, byteOrderMark ? 3 : 0);
}

XmlReadResult readXmlState (const void* data, std::size_t size)
{
    // The header is 8 bytes: the mark, then the text length, both little-endian. Bytes after that
    // length are ignored.
    if (data == nullptr || size < 8)
        return refused (XmlRefusal::stateHeader);
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (littleEndian32 (bytes) != stateMagic)
        return refused (XmlRefusal::stateHeader);
    std::size_t length = littleEndian32 (bytes + 4);
    // size is at least 8 here, so size - 8 cannot wrap. The length must be nonzero and fit the
    // bytes given.
    if (length == 0 || length > size - 8)
        return refused (XmlRefusal::stateHeader);
    if (length > maximumDocumentBytes)
        return refused (XmlRefusal::tooLarge);

    // Some writers count the zero byte that ends the text; the framework's own reader stopped at
    // it. Zero bytes at the end are no part of the document, any other byte after it is.
    while (length > 0 && bytes[8 + length - 1] == 0)
        --length;
    // Text made only of zero bytes holds no document.
    if (length == 0)
        return refused (XmlRefusal::malformed);

    // The framework writes the text as UTF-8 whatever it begins with.
    const auto* text = static_cast<const char*> (data) + 8;
    // A byte-order mark is checked for within the counted text, after the header.
    const bool byteOrderMark = length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0;
    return parseUtf8Text (text, length, byteOrderMark ? 3 : 0);
}

// Iterating a juce::String yields code points. Each must be a character XML 1.0 allows: U+0001,
// lone surrogates and U+FFFE fail.
bool xmlCanCarry (const juce::String& text) noexcept
{
    for (const auto c : text)
    {
        const auto code = static_cast<std::uint32_t> (c);
        const bool legal = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD)
                           || (code >= 0x10000 && code <= 0x10FFFF);
        if (! legal)
            return false;
    }
    return true;
}
} // namespace kestrun
