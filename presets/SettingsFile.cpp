#include "presets/SettingsFile.h"

#include "presets/FileAccess.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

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
        unreadable,
        readable
    };
    State state = State::missing;
    juce::MemoryBlock bytes;
    XmlReadResult document;
    std::map<juce::String, juce::String> values;
    /** The element each key's value came from, as its place among the root's child elements. */
    std::map<juce::String, std::size_t> elementOfKey;
};

Reading readSettings (const juce::File& file)
{
    Reading reading;
    // No file at all (a link to nothing included) is no values; a file of any kind that gives none
    // is kept as it is.
    struct stat status {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 && errno == ENOENT)
        return reading;

    reading.state = Reading::State::unreadable;
    auto bytes = readPlainFile (file, maximumDocumentBytes);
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
        if (element->getTagName() != valueTag)
            continue;
        const auto key = element->getStringAttribute (nameAttribute);
        if (key.isEmpty())
            continue;
        // The framework stores a value that is itself XML as a child element.
        if (const auto* child = element->getFirstChildElement())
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

/** The whole document written anew with the key's element replaced (or added): for files whose bytes cannot be edited in place. */
juce::MemoryBlock rewritten (const Reading& reading, const juce::String& key, const juce::String& value)
{
    juce::XmlElement document (*reading.document.root);
    auto replacement = valueElement (key, value);
    if (const auto found = reading.elementOfKey.find (key); found != reading.elementOfKey.end())
    {
        std::size_t place = 0;
        for (auto* element : document.getChildIterator())
        {
            if (element->isTextElement() || place++ != found->second)
                continue;
            document.replaceChildElement (element, replacement.release());
            break;
        }
    }
    if (replacement != nullptr)
        document.addChildElement (replacement.release());
    return bytesOf (document.toString());
}

/**
    The file's own bytes with only the key's element replaced; a new key is
    added after the last element, with the spacing that came before that one.
    Nothing, when the bytes cannot be edited so (UTF-16, no element to follow).
*/
std::optional<juce::MemoryBlock> edited (const Reading& reading, const juce::String& key, const juce::String& value)
{
    const auto* bytes = static_cast<const char*> (reading.bytes.getData());
    const auto size = reading.bytes.getSize();
    const auto& children = reading.document.childRanges;
    const bool utf16 = size >= 2 && ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff'));
    if (utf16 || children.empty())
        return std::nullopt;

    const auto element = valueElement (key, value)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    juce::MemoryBlock result;
    if (const auto found = reading.elementOfKey.find (key); found != reading.elementOfKey.end())
    {
        const auto& range = children[found->second];
        result.append (bytes, range.begin);
        result.append (element.toRawUTF8(), element.getNumBytesAsUTF8());
        result.append (bytes + range.end, size - range.end);
        return result;
    }

    const auto& last = children.back();
    const auto previousEnd = children.size() > 1 ? children[children.size() - 2].end : reading.document.rootRange.contentBegin;
    auto spacing = last.begin;
    while (spacing > previousEnd && juce::CharacterFunctions::isWhitespace (bytes[spacing - 1]))
        --spacing;
    result.append (bytes, last.end);
    result.append (bytes + spacing, last.begin - spacing);
    result.append (element.toRawUTF8(), element.getNumBytesAsUTF8());
    result.append (bytes + last.end, size - last.end);
    return result;
}

/** Keeps the unreadable file under a second name beside it; false when no name could be made. */
bool keepUnreadableFile (const juce::File& file)
{
    // A hard link: the bytes stay exactly as they were, nothing is opened or copied, an existing
    // backup is never replaced, and the replacement that follows takes only the original name.
    const auto path = file.getFullPathName();
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const auto backup = path + ".unreadable" + (attempt > 1 ? "-" + juce::String (attempt) : juce::String());
        if (::link (path.toRawUTF8(), backup.toRawUTF8()) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/** Instances of a process change the file one after another, each on what the one before wrote. */
std::mutex& changeLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

SettingsFile::SettingsFile (juce::File fileToUse)
    : file (std::move (fileToUse))
{
    reload();
}

void SettingsFile::reload()
{
    auto reading = readSettings (file);
    values = std::move (reading.values);
    unreadable = reading.state == Reading::State::unreadable;
}

juce::String SettingsFile::getValue (const juce::String& key) const
{
    const auto found = values.find (key);
    return found != values.end() ? found->second : juce::String();
}

bool SettingsFile::setValue (const juce::String& key, const juce::String& value)
{
    return changeValue (key, [&value] (const juce::String&) { return value; });
}

bool SettingsFile::changeValue (const juce::String& key, const std::function<juce::String (const juce::String&)>& edit)
{
    const std::scoped_lock lock (changeLock());
    // A link is written through: its final target gets the new bytes, and the link stays.
    const auto target = followLinks (file);
    auto reading = readSettings (target);
    values = reading.values;
    unreadable = reading.state == Reading::State::unreadable;

    const auto found = reading.values.find (key);
    const auto before = found != reading.values.end() ? found->second : juce::String();
    const auto after = edit (before);
    if (after == before)
        return true;
    // A value the file cannot carry (a control character in a preset's file name) would be
    // written as a reference the reader refuses, and the file would lose every value it holds.
    if (! xmlCanCarry (after))
        return false;

    juce::MemoryBlock bytes;
    switch (reading.state)
    {
        case Reading::State::missing:
            // The settings folder is made when it is missing; a folder a link points into is not.
            if (target == file && ! file.getParentDirectory().createDirectory().wasOk())
                return false;
            bytes = newFile (key, after);
            break;
        case Reading::State::unreadable:
            if (! keepUnreadableFile (target))
                return false;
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
    if (bytes.getSize() > maximumDocumentBytes || ! replaceFileWithData (target, bytes.getData(), bytes.getSize()))
        return false;
    values = std::move (reading.values);
    values[key] = after;
    unreadable = false;
    return true;
}
} // namespace kestrun
