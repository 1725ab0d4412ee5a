#include "presets/PresetParser.h"

#include "core/ModulationDestinations.h"
#include "core/Parameter.h"
#include "presets/FileAccess.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace kestrun
{
namespace
{
/** Long enough for every value text the parameters produce. */
constexpr int maximumTextLength = 1024;

/** The first child that is an element (not text): the property list's dictionary. */
const juce::XmlElement* findDictionary (const juce::XmlElement& root)
{
    for (const auto* child : root.getChildIterator())
        if (! child->isTextElement())
            return child;
    return nullptr;
}

/** Whether an element has exactly this tag name (XML's names are case-sensitive). */
bool isTag (const juce::XmlElement& element, const char* name)
{
    return element.getTagName() == name;
}

juce::String textOf (const juce::XmlElement& element)
{
    return element.getAllSubText();
}

/**
    Calls visit (key, element) for every value element of the document's
    dictionary, with the key last met before it. A "key" element itself is
    reported with isKey set. Returns false when the document has no dictionary.
*/
template <typename Visitor>
bool walkDictionary (const juce::XmlElement* root, Visitor&& visit)
{
    if (root == nullptr)
        return false;
    const auto* dictionary = findDictionary (*root);
    if (dictionary == nullptr)
        return false;

    juce::String key;
    for (const auto* element : dictionary->getChildIterator())
    {
        if (element->isTextElement())
            continue;
        if (isTag (*element, "key"))
        {
            key = textOf (*element);
            if (! visit (key, *element, true))
                break;
            continue;
        }
        if (! visit (key, *element, false))
            break;
    }
    return true;
}

void appendPair (juce::XmlElement& dictionary, const juce::String& key, const juce::String& valueTag, const juce::String& value)
{
    dictionary.createNewChildElement ("key")->addTextElement (key);
    dictionary.createNewChildElement (valueTag)->addTextElement (value);
}

/** The index of a destination name, or -1. */
int destinationIndex (const ModulationDestinationTable& table, const juce::String& name)
{
    const auto wanted = name.toStdString();
    for (size_t i = 0; i < table.entries.size(); ++i)
        if (table.entries[i].name == wanted)
            return static_cast<int> (i);
    return -1;
}

/** The integer value of a choice whose display text equals text; 0 when none does. */
int choiceValue (const Parameter& parameter, const juce::String& text)
{
    const auto wanted = text.toStdString();
    for (auto v = static_cast<int> (parameter.minimum); static_cast<float> (v) <= parameter.maximum; ++v)
        if (parameter.getText (static_cast<float> (v), maximumTextLength) == wanted)
            return v;
    return 0;
}
} // namespace

juce::String formatPresetNumber (double value)
{
    // Nothing a reader would refuse: no "inf" or "nan", only numbers a float holds.
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    value = std::isnan (value) ? 0.0 : std::clamp (value, -largest, largest);

    // printf's "%g" with the C locale's decimal point, whatever locale the host process set.
    char text[64] {};
    const auto result = std::to_chars (std::begin (text), std::end (text) - 1, static_cast<double> (static_cast<float> (value)),
                                       std::chars_format::general, 6);
    *result.ptr = '\0';
    return juce::String (text);
}

PresetData PresetParser::readPreset (juce::ValueTree defaultState, const juce::XmlElement* document, const ParameterList* parameters)
{
    PresetData result;
    result.state = defaultState.createCopy();

    auto paramFor = [&result] (const juce::String& id) { return result.state.getChildWithProperty ("id", id); };

    result.readable = walkDictionary (document, [&] (const juce::String& key, const juce::XmlElement& element, bool isKey)
    {
        if (isKey)
            return true;

        if (isTag (element, "real") || isTag (element, "integer"))
        {
            // A number beyond the range is held at its end, as a host value is; a text that is
            // no number (hexadecimal, "1e", "inf") leaves the parameter's default. The tree takes
            // the number itself, so nothing is left for a later save to write back as text.
            const auto* parameter = parameters != nullptr ? parameters->findById (key.toStdString()) : nullptr;
            auto param = paramFor (key);
            if (parameter == nullptr || ! param.isValid())
                return true;
            if (const auto value = parameter->storedValue (textOf (element).toStdString()))
                param.setProperty ("value", *value, nullptr);
            return true;
        }

        if (! isTag (element, "string"))
            return true;
        const auto text = textOf (element);
        if (text.isEmpty())
            return true;

        if (std::find (extraKeys.begin(), extraKeys.end(), key) != extraKeys.end())
            result.extraValues[key] = text;

        const auto* parameter = parameters != nullptr ? parameters->findById (key.toStdString()) : nullptr;
        if (parameter == nullptr)
            return true;

        auto param = paramFor (key);
        if (parameter->destinations != nullptr)
        {
            const int index = destinationIndex (*parameter->destinations, text);
            if (index >= 0 && param.isValid())
                param.setProperty ("value", index, nullptr);
        }
        else if (parameter->hasFlag (ParameterFlags::TextChoice) && param.isValid())
        {
            param.setProperty ("value", choiceValue (*parameter, text), nullptr);
        }
        return true;
    });

    return result;
}

std::unique_ptr<juce::XmlElement> PresetParser::writePreset (juce::ValueTree state, const ParameterList* parameters,
                                                             std::vector<juce::String> categories)
{
    auto root = std::make_unique<juce::XmlElement> ("plist");
    root->setAttribute ("version", "1.0");
    auto* dictionary = root->createNewChildElement ("dict");

    if (! categories.empty())
    {
        dictionary->createNewChildElement ("key")->addTextElement ("Categories");
        auto* array = dictionary->createNewChildElement ("array");
        for (const auto& category : categories)
            array->createNewChildElement ("string")->addTextElement (category.toLowerCase());
    }

    writeExtraValues (*dictionary);

    for (const auto& param : state)
    {
        if (! param.hasType ("PARAM"))
            continue;
        const auto id = param.getProperty ("id").toString();
        const auto value = static_cast<double> (param.getProperty ("value"));
        const auto* parameter = parameters != nullptr ? parameters->findById (id.toStdString()) : nullptr;

        if (parameter != nullptr && parameter->destinations != nullptr && ! parameter->destinations->entries.empty())
        {
            // The range is the table's index range; a damaged state is held inside it.
            const auto last = static_cast<int> (parameter->destinations->entries.size()) - 1;
            const auto index = std::isfinite (value) ? juce::jlimit (0, last, static_cast<int> (value)) : 0;
            appendPair (*dictionary, id, "string", juce::String (parameter->destinations->entries[static_cast<size_t> (index)].name));
        }
        else if (parameter != nullptr && parameter->hasFlag (ParameterFlags::TextChoice))
        {
            const auto whole = std::isfinite (value) ? static_cast<float> (static_cast<int> (value)) : 0.0f;
            appendPair (*dictionary, id, "string", juce::String (parameter->getText (whole, maximumTextLength)));
        }
        else
        {
            // A value is written as the reader will take it: inside the parameter's range.
            const auto held = parameter == nullptr ? value
                              : std::isnan (value)  ? static_cast<double> (parameter->defaultValue)
                                                    : std::clamp (value, static_cast<double> (parameter->minimum), static_cast<double> (parameter->maximum));
            appendPair (*dictionary, id, "real", formatPresetNumber (held));
        }
    }
    return root;
}

void PresetParser::writeExtraValues (juce::XmlElement&)
{
}

PresetPackInfo PresetParser::readPackInfo (const juce::XmlElement* document)
{
    PresetPackInfo info;
    info.type = 3;
    bool desktopDescriptionTaken = false;

    walkDictionary (document, [&] (const juce::String& key, const juce::XmlElement& element, bool isKey)
    {
        if (isKey)
        {
            if (key == "TarvenPack")
                info.isOwnPack = true;
            return true;
        }
        if (! isTag (element, "string"))
            return true;

        const auto text = textOf (element);
        if (key == "PackName")
            info.packName = text;
        else if (key == "PackDescription" && ! desktopDescriptionTaken)
            info.packDescription = text;
        else if (key == "PackDescription_desktop")
        {
            info.packDescription = text;
            desktopDescriptionTaken = true;
        }
        else if (key == "WebURL")
            info.webLink = juce::URL (text);
        return true;
    });
    return info;
}

void PresetParser::writeExtraState (juce::ValueTree&)
{
}

void PresetParser::readExtraState (const juce::XmlElement&)
{
}

std::vector<juce::String> readPresetCategories (const juce::XmlElement* document)
{
    std::vector<juce::String> categories;
    walkDictionary (document, [&] (const juce::String& key, const juce::XmlElement& element, bool isKey)
    {
        if (isKey || key != "Categories" || ! isTag (element, "array"))
            return true;
        for (const auto* child : element.getChildIterator())
        {
            if (child->isTextElement())
                continue;
            if (const auto text = textOf (*child); text.isNotEmpty())
                categories.push_back (text.toLowerCase());
        }
        return false;
    });
    return categories;
}

juce::Result writePresetDocument (const juce::XmlElement& document, const juce::File& file)
{
    return replaceFileWithXml (file, document);
}
} // namespace kestrun
