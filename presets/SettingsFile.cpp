#include "presets/SettingsFile.h"

#include "presets/FileAccess.h"

#include <cerrno>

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
} // namespace

SettingsFile::SettingsFile (juce::File fileToUse)
    : file (std::move (fileToUse))
{
    reload();
}

void SettingsFile::reload()
{
    values.clear();
    unreadable = false;
    // No file at all is no values; a file of any kind that gives none is kept as it is.
    struct stat status {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) != 0 && errno == ENOENT)
        return;
    const auto document = readXmlFile (file);
    // Tag names compare exactly, as XML's names are case-sensitive.
    if (document == nullptr || document->getTagName() != fileTag)
    {
        unreadable = true;
        return;
    }

    for (const auto* element : document->getChildIterator())
    {
        if (element->getTagName() != valueTag)
            continue;
        const auto key = element->getStringAttribute (nameAttribute);
        if (key.isEmpty())
            continue;
        // The framework stores a value that is itself XML as a child element.
        if (const auto* child = element->getFirstChildElement())
            values[key] = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        else
            values[key] = element->getStringAttribute (valueAttribute);
    }
}

juce::String SettingsFile::getValue (const juce::String& key) const
{
    const auto found = values.find (key);
    return found != values.end() ? found->second : juce::String();
}

bool SettingsFile::setValue (const juce::String& key, const juce::String& value)
{
    auto updated = values;
    updated[key] = value;

    juce::XmlElement document (fileTag);
    for (const auto& [name, text] : updated)
    {
        auto* element = document.createNewChildElement (valueTag);
        element->setAttribute (nameAttribute, name);
        element->setAttribute (valueAttribute, text);
    }

    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;
    if (unreadable && ! keepUnreadableFile())
        return false;
    if (! replaceFileWithXml (file, document))
        return false;
    values = std::move (updated);
    unreadable = false;
    return true;
}

bool SettingsFile::keepUnreadableFile() const
{
    // A hard link: the bytes stay exactly as they were, nothing is opened or copied, an existing
    // backup is never replaced, and the replacement below takes only the original name.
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
} // namespace kestrun
