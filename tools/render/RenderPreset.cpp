#include "tools/render/RenderPreset.h"

#include "core/KestrunParameterList.h"
#include "presets/DataFolders.h"
#include "presets/FactoryContent.h"
#include "presets/FileAccess.h"
#include "presets/KestrunPresetParser.h"
#include "tools/render/RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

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

/** Names alike in any letter case: as text when both are, else byte for byte but for the letters A to Z. */
bool sameNameInAnyCase (const std::string& a, const std::string& b)
{
    const auto isText = [] (const std::string& bytes) { return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()); };
    if (isText (a) && isText (b))
        return juce::String::fromUTF8 (a.data(), (int) a.size()).equalsIgnoreCase (juce::String::fromUTF8 (b.data(), (int) b.size()));
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
}

/** The path (bytes) of a user preset file of that name (any letter case) in folder, and the name as
    the file has it; empty when there is none. Names are the file system's bytes. */
std::pair<std::string, std::string> findUserPreset (const juce::File& folder, const std::string& name)
{
    if (folder == juce::File())
        return {};
    const auto folderPath = folder.getFullPathName().toStdString();
    auto* listing = ::opendir (folderPath.c_str());
    if (listing == nullptr)
        return {};
    const std::string extension = ".ksprs";
    std::pair<std::string, std::string> found;
    while (const auto* entry = ::readdir (listing))
    {
        const std::string fileName (entry->d_name);
        if (fileName.size() <= extension.size() || fileName.compare (fileName.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        const auto stem = fileName.substr (0, fileName.size() - extension.size());
        struct stat status {};
        if (sameNameInAnyCase (stem, name) && ::stat ((folderPath + "/" + fileName).c_str(), &status) == 0 && S_ISREG (status.st_mode))
        {
            found = { folderPath + "/" + fileName, stem };
            break;
        }
    }
    ::closedir (listing);
    return found;
}

struct FoundPreset
{
    /** The preset's document; null when it could not be read or was refused. */
    std::shared_ptr<const juce::XmlElement> document;
    juce::String packName;
    juce::String presetName;
    bool found = false;
};

FoundPreset findFactoryPreset (const std::string& packBytes, const std::string& nameBytes, juce::StringArray& packs)
{
    // The archive's names are text: bytes that are none name none of them.
    const auto pack = textOf (packBytes), name = textOf (nameBytes);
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

PresetState createPresetState (const std::string& pack, const std::string& name)
{
    PresetState result;
    FoundPreset preset;

    if (sameNameInAnyCase (pack, "User"))
    {
        const auto folder = getUserDataFolder ("Presets");
        auto file = findUserPreset (folder, name);
        if (file.first.empty())
            file = findUserPreset (getUserDataFolder ({}), name);
        if (file.first.empty())
        {
            result.error = "no user preset '" + name + "' "
                           + (folder != juce::File() ? "in " + folder.getFullPathName().toStdString() : std::string ("(there is no user preset folder)"));
            return result;
        }
        const auto bytes = readPlainFile (file.first.c_str(), maximumDocumentBytes);
        preset = { bytes.has_value() ? readXmlDocument (bytes->getData(), bytes->getSize()).root : nullptr, "USER", textOf (file.second), true };
    }
    else
    {
        juce::StringArray packs;
        preset = findFactoryPreset (pack, name, packs);
        if (! preset.found)
        {
            result.error = "no factory preset '" + pack + "/" + name + "' (packs: " + packs.joinIntoString (", ").toStdString() + ", or User for your own presets)";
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
