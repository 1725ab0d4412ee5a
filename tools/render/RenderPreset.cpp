#include "tools/render/RenderPreset.h"

#include "core/KestrunParameterList.h"
#include "presets/DataFolders.h"
#include "presets/FactoryContent.h"
#include "presets/FileAccess.h"
#include "presets/KestrunPresetParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace kestrun::render
{
namespace
{
/** Every host parameter at its default, in the identifier order the plug-in's tree keeps. */
juce::ValueTree createDefaultState (const ParameterList& parameters)
{
    auto declared = parameters.getDeclared();
    std::sort (declared.begin(), declared.end(), [] (const Parameter* a, const Parameter* b)
               { return juce::String (a->id).compare (juce::String (b->id)) < 0; });

    juce::ValueTree state ("Parameters");
    for (const auto* parameter : declared)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", juce::String (parameter->id) },
                                                       { "value", std::clamp (parameter->defaultValue, parameter->minimum, parameter->maximum) } }),
                           nullptr);
    return state;
}

/** A user preset file of that name (any letter case) in folder; empty when there is none. */
juce::File findUserPreset (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return {};
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.ksprs"))
        if (file.getFileNameWithoutExtension().equalsIgnoreCase (name))
            return file;
    return {};
}

struct FoundPreset
{
    /** The preset's document; null when it could not be read or was refused. */
    std::shared_ptr<const juce::XmlElement> document;
    juce::String packName;
    juce::String presetName;
    bool found = false;
};

FoundPreset findFactoryPreset (const juce::String& pack, const juce::String& name, juce::StringArray& packs)
{
    const auto archive = getFactoryArchive();
    juce::MemoryInputStream stream (archive.data, archive.size, false);
    juce::ZipFile zip (stream);

    FoundPreset result;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto path = juce::StringArray::fromTokens (zip.getEntry (i)->filename, "/", "");
        if (path.size() < 3 || path[2].isEmpty())
            continue;
        packs.addIfNotAlreadyThere (path[1]);
        if (path.size() != 3 || ! path[2].endsWith (".ksprs") || ! path[1].equalsIgnoreCase (pack)
            || ! path[2].dropLastCharacters (6).equalsIgnoreCase (name))
            continue;

        const std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (i));
        if (entry != nullptr)
        {
            // One byte more than a document may have, so that a larger one is refused as too large.
            juce::MemoryBlock bytes;
            entry->readIntoMemoryBlock (bytes, static_cast<ssize_t> (maximumDocumentBytes + 1));
            result = { readXmlDocument (bytes.getData(), bytes.getSize()).root, path[1], path[2].dropLastCharacters (6), true };
        }
    }
    return result;
}
} // namespace

PresetState createPresetState (const juce::String& pack, const juce::String& name)
{
    PresetState result;
    FoundPreset preset;

    if (pack.equalsIgnoreCase ("User"))
    {
        auto file = findUserPreset (getUserDataFolder ("Presets"), name);
        if (file == juce::File())
            file = findUserPreset (getUserDataFolder ({}), name);
        if (file == juce::File())
        {
            result.error = "no user preset '" + name + "' in " + getUserDataFolder ("Presets").getFullPathName();
            return result;
        }
        preset = { readXmlFile (file), "USER", file.getFileNameWithoutExtension(), true };
    }
    else
    {
        juce::StringArray packs;
        preset = findFactoryPreset (pack, name, packs);
        if (! preset.found)
        {
            result.error = "no factory preset '" + pack + "/" + name + "' (packs: " + packs.joinIntoString (", ") + ", or User for your own presets)";
            return result;
        }
    }

    const KestrunParameterList parameters;
    KestrunPresetParser parser (nullptr);
    const auto data = parser.readPreset (createDefaultState (parameters), preset.document.get(), &parameters);
    if (! data.readable)
    {
        result.error = "the preset '" + pack + "/" + name + "' cannot be read";
        return result;
    }

    // The state the plug-in would save right after loading the preset.
    auto xml = data.state.createXml();
    for (const auto& [key, text] : data.extraValues)
        xml->setAttribute (key, text);
    xml->setAttribute ("PresetName", preset.presetName.toUpperCase());
    xml->setAttribute ("HasPresetBeenModified", 0);
    juce::AudioProcessor::copyXmlToBinary (*xml, result.state);
    result.shownName = preset.packName.toUpperCase() + "/" + preset.presetName.toUpperCase();
    return result;
}
} // namespace kestrun::render
