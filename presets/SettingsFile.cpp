#include "presets/SettingsFile.h"

#include "presets/FileAccess.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
// The framework's properties-file names, so that files written by earlier versions read back.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

/** What one reading of the file gave. */
struct Reading
{
    enum class State
    {
        missing,
        /** There, but the system would not give its bytes: its permissions, a failing disk. */
        cannotRead,
        /** Its bytes are not a settings file the reader takes. */
        unreadable,
        readable
    };
    State state = State::missing;
    /** There, and its values could not be read, whatever the reason. */
    bool isUnreadable() const noexcept { return state == State::unreadable || state == State::cannotRead; }
    /** Why the file could not be read (State::cannotRead): the system's error number. */
    int error = 0;
    juce::MemoryBlock bytes;
    XmlReadResult document;
    std::map<juce::String, juce::String> values;
    /** The element each key's value came from, as its place among the root's child elements. */
    std::map<juce::String, std::size_t> elementOfKey;
    /** The root's child elements (no text), in document order. */
    std::vector<const juce::XmlElement*> elements;
};

/**
    The element a value stored as XML lies in: the framework writes a value
    that is itself a document as a child element and reads it back from
    there. Text beside the value attribute is no value.
*/
const juce::XmlElement* valueChildOf (const juce::XmlElement& element)
{
    for (const auto* child : element.getChildIterator())
        if (! child->isTextElement())
            return child;
    return nullptr;
}

Reading readSettings (const juce::File& file)
{
    Reading reading;
    // No file at all (a link to nothing included) is no values; a file of any kind that gives none
    // is kept as it is.
    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 && errno == ENOENT)
        return reading;

    reading.state = Reading::State::unreadable;
    auto bytes = readPlainFile (file, maximumDocumentBytes, &reading.error);
    if (reading.error != 0)
        reading.state = Reading::State::cannotRead;
    if (! bytes.has_value())
        return reading;
    auto document = readXmlDocument (bytes->getData(), bytes->getSize());
    // Tag names compare exactly, as XML's names are case-sensitive.
    if (document.root == nullptr || document.root->getTagName() != fileTag)
        return reading;

    std::size_t place = 0;
    for (const auto* element : document.root->getChildIterator())
    {
        if (element->isTextElement())
            continue;
        const auto index = place++;
        reading.elements.push_back (element);
        if (element->getTagName() != valueTag)
            continue;
        const auto key = element->getStringAttribute (nameAttribute);
        if (key.isEmpty())
            continue;
        if (const auto* child = valueChildOf (*element))
            reading.values[key] = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        else
            reading.values[key] = element->getStringAttribute (valueAttribute);
        reading.elementOfKey[key] = index;
    }
    reading.state = Reading::State::readable;
    reading.bytes = std::move (*bytes);
    reading.document = std::move (document);
    return reading;
}

std::unique_ptr<juce::XmlElement> valueElement (const juce::String& key, const juce::String& value)
{
    auto element = std::make_unique<juce::XmlElement> (valueTag);
    element->setAttribute (nameAttribute, key);
    element->setAttribute (valueAttribute, value);
    return element;
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** A new file in the framework's own form holding one value. */
juce::MemoryBlock newFile (const juce::String& key, const juce::String& value)
{
    juce::XmlElement document (fileTag);
    document.addChildElement (valueElement (key, value).release());
    return bytesOf (document.toString());
}

/** The whole document written anew with the key's value changed (or added): for files whose bytes cannot be edited in place. */
juce::MemoryBlock rewritten (const Reading& reading, const juce::String& key, const juce::String& value)
{
    juce::XmlElement document (*reading.document.root);
    if (const auto found = reading.elementOfKey.find (key); found != reading.elementOfKey.end())
    {
        std::size_t place = 0;
        for (auto* element : document.getChildIterator())
        {
            if (element->isTextElement() || place++ != found->second)
                continue;
            // Its other attributes and text stay; a value stored as a child element gives way to the new one.
            element->setAttribute (valueAttribute, value);
            while (auto* child = const_cast<juce::XmlElement*> (valueChildOf (*element)))
                element->removeChildElement (child, true);
            return bytesOf (document.toString());
        }
    }
    document.addChildElement (valueElement (key, value).release());
    return bytesOf (document.toString());
}

/** The attribute value as the framework writes it, to stand between the given quotes. */
std::string escapedAttribute (const juce::String& value, char quote)
{
    juce::XmlElement element ("V");
    element.setAttribute (valueAttribute, value);
    const auto text = element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    // <V val="...."/>
    const std::string opening = std::string ("<V ") + valueAttribute + "=\"";
    auto escaped = text.substr (opening.size(), text.size() - opening.size() - 3);
    if (quote == '\'')
        for (std::size_t at = 0; (at = escaped.find ('\'', at)) != std::string::npos; at += 6)
            escaped.replace (at, 1, "&apos;");
    return escaped;
}

bool isXmlSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/**
    A well-formed start tag (as the reader took it) with the value attribute
    set: an existing one keeps its place, spacing and quotes, a missing one
    follows the last attribute. selfClosing makes "<a ...>" into "<a .../>".
*/
std::string withValueAttribute (std::string tag, const juce::String& value, bool selfClosing)
{
    // "<" name, then attributes: name, spaces, "=", spaces, a quoted value.
    std::size_t at = 1;
    while (at < tag.size() && ! isXmlSpace (tag[at]) && tag[at] != '/' && tag[at] != '>')
        ++at;
    auto afterLast = at;
    for (;;)
    {
        while (at < tag.size() && isXmlSpace (tag[at]))
            ++at;
        if (at >= tag.size() || tag[at] == '/' || tag[at] == '>')
            break;
        const auto nameBegin = at;
        while (at < tag.size() && tag[at] != '=' && ! isXmlSpace (tag[at]))
            ++at;
        const auto name = tag.substr (nameBegin, at - nameBegin);
        while (at < tag.size() && tag[at] != '\'' && tag[at] != '"')
            ++at;
        if (at >= tag.size())
            break;
        const auto quote = tag[at];
        const auto valueBegin = at + 1;
        const auto valueEnd = tag.find (quote, valueBegin);
        if (valueEnd == std::string::npos)
            break;
        at = afterLast = valueEnd + 1;
        if (name == valueAttribute)
        {
            tag.replace (valueBegin, valueEnd - valueBegin, escapedAttribute (value, quote));
            afterLast = std::string::npos;
            break;
        }
    }
    if (afterLast != std::string::npos)
        tag.insert (afterLast, std::string (" ") + valueAttribute + "=\"" + escapedAttribute (value, '"') + "\"");
    if (selfClosing && tag.size() >= 2 && tag.compare (tag.size() - 2, 2, "/>") != 0)
        tag.insert (tag.size() - 1, "/");
    return tag;
}

/** The line end the spacing before position uses, or nothing when there is no line end in it. */
std::string lineEndBefore (const char* bytes, std::size_t position, std::size_t limit)
{
    auto at = position;
    while (at > limit && isXmlSpace (bytes[at - 1]))
    {
        --at;
        if (bytes[at] == '\n')
            return at > limit && bytes[at - 1] == '\r' ? "\r\n" : "\n";
    }
    return {};
}

/**
    The file's own bytes with only the key's value changed: in its element's
    value attribute, the element's other attributes, text and spacing as
    they were. A new key is added after the last element, with the spacing
    that came before that one, or into a root that has none yet. Nothing, when
    the bytes cannot be edited so (UTF-16).
*/
std::optional<juce::MemoryBlock> edited (const Reading& reading, const juce::String& key, const juce::String& value)
{
    const auto* bytes = static_cast<const char*> (reading.bytes.getData());
    const auto size = reading.bytes.getSize();
    const auto& children = reading.document.childRanges;
    const bool utf16 = size >= 2 && ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'));
    if (utf16)
        return std::nullopt;

    juce::MemoryBlock result;
    const auto replace = [&] (std::size_t begin, std::size_t end, const std::string& text)
    {
        result.append (bytes, begin);
        result.append (text.data(), text.size());
        result.append (bytes + end, size - end);
    };

    if (const auto found = reading.elementOfKey.find (key); found != reading.elementOfKey.end())
    {
        const auto& range = children[found->second];
        const auto* element = reading.elements[found->second];
        // The start tag ends where the content begins (or, for "<a/>", where the element ends).
        const std::string tag (bytes + range.begin, range.contentBegin - range.begin);
        if (valueChildOf (*element) != nullptr)
            replace (range.begin, range.end, withValueAttribute (tag, value, true));
        else
            replace (range.begin, range.contentBegin, withValueAttribute (tag, value, false));
        return result;
    }

    const auto element = valueElement (key, value)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    if (! children.empty())
    {
        const auto& last = children.back();
        const auto previousEnd = children.size() > 1 ? children[children.size() - 2].end : reading.document.rootRange.contentBegin;
        auto spacing = last.begin;
        while (spacing > previousEnd && isXmlSpace (bytes[spacing - 1]))
            --spacing;
        replace (last.end, last.end, std::string (bytes + spacing, last.begin - spacing) + element);
        return result;
    }

    const auto& root = reading.document.rootRange;
    if (root.contentBegin == root.end)
    {
        // "<PROPERTIES/>" opens to hold the element.
        const auto close = std::string (">") + element + "</" + reading.document.root->getTagName().toStdString() + ">";
        replace (root.end - 2, root.end, close);
        return result;
    }
    // Into the content, before the end tag: on a line of its own when the end tag has one.
    const auto lineEnd = lineEndBefore (bytes, root.contentEnd, root.contentBegin);
    auto at = root.contentEnd;
    if (! lineEnd.empty())
        while (bytes[at - 1] != '\n')
            --at;
    replace (at, at, lineEnd.empty() ? element : "  " + element + lineEnd);
    return result;
}

/** Keeps the unreadable file under a second name beside it, which backup then holds. */
juce::Result keepUnreadableFile (const juce::File& file, juce::File& backupMade)
{
    // A hard link: the bytes stay exactly as they were, nothing is opened or copied, an existing
    // backup is never replaced, and the replacement that follows takes only the original name.
    const auto path = file.getFullPathName();
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const auto backup = path + ".unreadable" + (attempt > 1 ? "-" + juce::String (attempt) : juce::String());
        if (::link (path.toRawUTF8(), backup.toRawUTF8()) == 0)
        {
            backupMade = juce::File (backup);
            return juce::Result::ok();
        }
        if (errno != EEXIST)
            return juce::Result::fail ("cannot keep the unreadable \"" + path + "\" beside as \"" + backup + "\": " + juce::String (std::strerror (errno)));
    }
    return juce::Result::fail ("cannot keep the unreadable \"" + path + "\" beside: every name for it is taken");
}
} // namespace

SettingsFile::SettingsFile (juce::File fileToUse, bool readNow)
    : file (std::move (fileToUse)), lockPatience (UserFileChange::lockPatienceMilliseconds)
{
    if (readNow)
        reload();
}

void SettingsFile::reload()
{
    auto reading = readSettings (file);
    values = std::move (reading.values);
    unreadable = reading.isUnreadable();
}

juce::String SettingsFile::getValue (const juce::String& key) const
{
    const auto found = values.find (key);
    return found != values.end() ? found->second : juce::String();
}

juce::Result SettingsFile::setValue (const juce::String& key, const juce::String& value)
{
    return changeValue (key, [&value] (const juce::String&) { return value; });
}

juce::Result SettingsFile::changeValue (const juce::String& key, const std::function<juce::String (const juce::String&)>& edit)
{
    notice.clear();
    busy = false;
    // The settings folder is made when it is missing (no link can lie in a folder that is not
    // there); a folder a link points into is not.
    if (const auto folder = file.getParentDirectory(); ! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("cannot create the folder \"" + folder.getFullPathName() + "\": " + made.getErrorMessage());

    // From this reading to the rename no other change of the file, in any process, comes between.
    // A link is written through: its final target gets the new bytes, and the link stays.
    UserFileChange change (file, lockPatience, askedAt);
    busy = change.isBusy();
    if (change.getStatus().failed())
        return change.getStatus();
    const auto& target = change.getTarget();
    auto reading = readSettings (target);
    values = reading.values;
    unreadable = reading.isUnreadable();
    // A file the system will not let this process read may hold every value the user has: it is
    // neither kept beside nor replaced, and the change waits until it can be read again.
    if (reading.state == Reading::State::cannotRead)
        return juce::Result::fail ("cannot read \"" + target.getFullPathName() + "\": " + juce::String (std::strerror (reading.error)));

    const auto found = reading.values.find (key);
    const auto before = found != reading.values.end() ? found->second : juce::String();
    const auto after = edit (before);
    if (after == before)
        return juce::Result::ok();
    // A value the file cannot carry (a control character in a preset's file name) would be
    // written as a reference the reader refuses, and the file would lose every value it holds.
    if (! xmlCanCarry (after))
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" cannot hold a name with a control character");

    juce::MemoryBlock bytes;
    juce::File backup;
    switch (reading.state)
    {
        case Reading::State::missing:
        case Reading::State::cannotRead: // refused above
            bytes = newFile (key, after);
            break;
        case Reading::State::unreadable:
            if (auto kept = keepUnreadableFile (target, backup); kept.failed())
                return kept;
            bytes = newFile (key, after);
            break;
        case Reading::State::readable:
            if (auto inPlace = edited (reading, key, after))
                bytes = std::move (*inPlace);
            else
                bytes = rewritten (reading, key, after);
            break;
    }

    // A file the reader would refuse afterwards would lose every value it holds.
    if (bytes.getSize() > maximumDocumentBytes)
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" would grow past the "
                                   + juce::String (maximumDocumentBytes / (1024 * 1024)) + " MiB a settings file may have");
    if (auto written = change.replaceTarget (bytes.getData(), bytes.getSize()); written.failed())
    {
        // The file is still under its own name: its second name would only pile up with each try.
        if (backup != juce::File())
            ::unlink (backup.getFullPathName().toRawUTF8());
        return written;
    }
    values = std::move (reading.values);
    values[key] = after;
    unreadable = false;
    if (backup != juce::File())
        notice = "\"" + target.getFullPathName() + "\" could not be read; kept as \"" + backup.getFullPathName() + "\" and written anew";
    return juce::Result::ok();
}
} // namespace kestrun
