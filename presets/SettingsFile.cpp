#include "presets/SettingsFile.h"

#include "presets/FileAccess.h"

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
    const auto document = readXmlFile (file);
    if (document == nullptr || ! document->hasTagName (fileTag))
        return;

    for (const auto* element : document->getChildWithTagNameIterator (valueTag))
    {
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

    if (! file.getParentDirectory().createDirectory().wasOk() || ! replaceFileWithXml (file, document))
        return false;
    values = std::move (updated);
    return true;
}
} // namespace kestrun
