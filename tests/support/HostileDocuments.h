#pragma once

#include "presets/XmlReader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::test
{
/**
    The smallest documents of each kind an attacker has been seen to use, or
    that sits next to one, with the reason the reader must give. Every test of
    outside data runs them all: as a host state, a user preset, an
    older-version preset, the settings file and the category scan. A new case
    (a fuzzer's find among them) is one more row; bytes may be anything.
*/
struct HostileDocument
{
    const char* name;
    std::string bytes;
    XmlRefusal refusal;
};

inline std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

inline std::string manyAttributes (int count)
{
    std::string text = "<a";
    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string (i) + "=\"\"";
    return text + "/>";
}

inline std::vector<HostileDocument> hostileDocuments()
{
    using R = XmlRefusal;
    using namespace std::string_literals;
    return {
        // Entities a document declares for itself: the framework expanded them, recursively.
        { "a self-referencing entity", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", R::declaration },
        { "a plain internal entity", "<!DOCTYPE a [<!ENTITY e \"evil\">]><a>&e;</a>", R::declaration },
        { "an entity in an attribute", "<!DOCTYPE a [<!ENTITY e \"evil\">]><a b=\"&e;\"/>", R::declaration },
        { "entities that multiply", "<!DOCTYPE a [<!ENTITY a \"xxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><a>&b;</a>", R::declaration },
        { "a declaration naming a file", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a/>", R::declaration },
        { "a declaration naming an endless device", "<!DOCTYPE a SYSTEM \"/dev/zero\"><a/>", R::declaration },
        { "an external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/hostname\">]><a>&e;</a>", R::declaration },
        { "a bare document type", "<!DOCTYPE a><a/>", R::declaration },
        { "a markup declaration inside an element", "<a><!ENTITY e \"x\"></a>", R::malformed },
        // Processing instructions: between two pieces of text the framework looped for ever.
        { "a processing instruction inside text", "<a>x<?p?>y</a>", R::processingInstruction },
        { "a processing instruction before the root", "<?xml version=\"1.0\"?><?p?><a/>", R::processingInstruction },
        { "a processing instruction after the root", "<a/><?p?>", R::processingInstruction },
        { "a comment opener in a processing instruction hiding a declaration",
          "<?p <!-- ?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", R::processingInstruction },
        { "an XML declaration inside an element", "<a><?xml version=\"1.0\"?></a>", R::processingInstruction },
        // References to entities nobody declared.
        { "an unknown entity", "<a>&x;</a>", R::entity },
        { "an unknown entity in an attribute", "<a b=\"&x;\"/>", R::entity },
        { "a loose ampersand", "<a>& b</a>", R::malformed },
        { "a character reference to nothing", "<a>&#0;</a>", R::malformed },
        { "a character reference beyond Unicode", "<a>&#x110000;</a>", R::malformed },
        // Sizes.
        { "elements nested one deeper than allowed", nested (maximumXmlDepth + 1), R::tooDeep },
        { "elements nested very deep", nested (100000), R::tooDeep },
        { "a document one byte too large", "<a>" + std::string (maximumDocumentBytes - 6, ' ') + "</a>", R::tooLarge },
        { "one attribute too many", manyAttributes (maximumXmlAttributesPerElement + 1), R::tooManyAttributes },
        // Encodings.
        { "a byte that is no UTF-8", "<a>\xff</a>", R::encoding },
        { "an overlong UTF-8 form", "<a>\xc0\xaf</a>", R::encoding },
        { "a surrogate in UTF-8", "<a>\xed\xa0\x80</a>", R::encoding },
        { "a UTF-8 sequence cut short", "<a>\xe2\x82</a>", R::encoding },
        { "a Latin-1 byte the declaration promises", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>", R::encoding },
        { "UTF-16 cut inside a unit", "\xff\xfe<\0a\0/\0>"s, R::encoding },
        { "UTF-16 with a lone surrogate", "\xff\xfe<\0a\0>\0\x00\xd8<\0/\0a\0>\0"s, R::encoding },
        // The parser would take these for UTF-16 by their first character.
        { "UTF-16 without a byte-order mark", "<\0a\0/\0>\0"s, R::encoding },
        { "big-endian UTF-16 without a byte-order mark", "\0<\0a\0/\0>"s, R::encoding },
        { "UTF-32", "\xff\xfe\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0"s, R::malformed },
        // Not well-formed.
        { "empty", "", R::malformed },
        { "a null character", "<a>\0</a>"s, R::malformed },
        { "an element never closed", "<a>", R::malformed },
        { "a wrong end tag", "<a></b>", R::malformed },
        { "an attribute twice", "<a b=\"1\" b=\"2\"/>", R::malformed },
        { "text after the root", "<a/>x", R::malformed },
        { "a comment never closed", "<a><!-- never closed</a>", R::malformed },
        { "a CDATA section never closed", "<a><![CDATA[x</a>", R::malformed },
    };
}

/** A state in the framework's binary form around text: the mark, the given length, the bytes and a zero. */
inline juce::MemoryBlock binaryState (const std::string& text, std::uint32_t magic, std::uint32_t length)
{
    juce::MemoryOutputStream out;
    out.writeInt (static_cast<int> (magic));
    out.writeInt (static_cast<int> (length));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A state in the framework's binary form around text, as the framework writes it. */
inline juce::MemoryBlock binaryState (const std::string& text)
{
    return binaryState (text, 0x21324356, static_cast<std::uint32_t> (text.size()));
}

/** Binary states whose header or length is wrong around a good document; all give no state. */
inline std::vector<std::pair<const char*, juce::MemoryBlock>> damagedStateHeaders (const std::string& goodDocument)
{
    const auto good = binaryState (goodDocument);
    const auto size = static_cast<std::uint32_t> (goodDocument.size());
    const auto* bytes = static_cast<const char*> (good.getData());
    return {
        { "no bytes", juce::MemoryBlock() },
        { "part of the mark", juce::MemoryBlock (bytes, 3) },
        { "the mark alone", juce::MemoryBlock (bytes, 4) },
        { "the mark and part of the length", juce::MemoryBlock (bytes, 7) },
        { "the header alone", juce::MemoryBlock (bytes, 8) },
        { "the text cut short", juce::MemoryBlock (bytes, 8 + size / 2) },
        { "another mark", binaryState (goodDocument, 0x21324357, size) },
        { "the mark in the other byte order", binaryState (goodDocument, 0x56433221, size) },
        { "length 0", binaryState (goodDocument, 0x21324356, 0) },
        { "a length one beyond the bytes", binaryState (goodDocument, 0x21324356, size + 2) },
        { "a length with its top bit set", binaryState (goodDocument, 0x21324356, 0x80000000u + size) },
        { "the largest length", binaryState (goodDocument, 0x21324356, 0xffffffffu) },
        { "a length that cuts the text", binaryState (goodDocument, 0x21324356, size - 1) },
    };
}
} // namespace kestrun::test
