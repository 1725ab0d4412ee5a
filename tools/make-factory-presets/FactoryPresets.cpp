/*
 * Turns plain-text preset and pack descriptions into the plist documents that the instrument
 * reads. readPackFolders visits each pack subfolder in sorted order. For each one, readPackFolder
 * reads pack.txt and then passes every other .txt file to parsePresetDescription. Both readers use
 * splitDescription to split "Key = value" lines, and both add every problem to one shared errors
 * array instead of stopping. A parsed preset holds a value for every declared parameter: defaults
 * first, then the description's overrides, each snapped to the host grid. createPresetDocument
 * relies on that to write one key per parameter, and toFileBytes turns any document into UTF-8
 * bytes.
 */
#include "tools/make-factory-presets/FactoryPresets.h"

#include "core/PluginProcessor.h"
#include "presets/KestrunPresetParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace kestrun::content
{
namespace
{
/** "Key = value" lines without blank and comment lines, each with its line number. */
struct DescriptionLine
{
    // 1-based position in the raw text, with blank and '#' lines still counted, so error messages
    // point at the real line of the file.
    int number;
    juce::String key;
    juce::String value;
};

// Trims each line, drops empty and '#' lines, and splits at the first '=' only, so the value may
// itself contain '=': "Name = a = b" gives key "Name" and value "a = b". A line with no '=' or an
// empty key is reported and skipped, and the lines after it are still read.
std::vector<DescriptionLine> splitDescription (const juce::String& text, const juce::String& source, juce::StringArray& errors)
{
    std::vector<DescriptionLine> lines;
    const auto rawLines = juce::StringArray::fromLines (text);
    for (int i = 0; i < rawLines.size(); ++i)
    {
        const auto line = rawLines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        const auto equals = line.indexOfChar ('=');
        // -1 means no '=' at all; 0 means the line starts with '=' and would have an empty key.
        if (equals <= 0)
        {
            errors.add (source + ":" + juce::String (i + 1) + ": expected \"Key = value\", found \"" + line + "\"");
            continue;
        }
        lines.push_back ({ i + 1, line.substring (0, equals).trim(), line.substring (equals + 1).trim() });
    }
    return lines;
}

/** The number text of a "real" preset value: printf's %g of the single-precision value. */
juce::String formatReal (float value)
{
    // The comparison is also true for -0.0f, and assigning a positive zero makes %g print "0"
    // rather than "-0".
    if (value == 0.0f)
        value = 0.0f; // no "-0"
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 250.0f gives "250", 0.125f gives
    // "0.125", and 1234567.0f gives "1.23457e+06".
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (value));
    return text;
}

void addKey (juce::XmlElement& dictionary, const juce::String& key)
{
    dictionary.createNewChildElement ("key")->addTextElement (key);
}

void addValue (juce::XmlElement& dictionary, const juce::String& tag, const juce::String& text)
{
    dictionary.createNewChildElement (tag)->addTextElement (text);
}

// Accepts exactly six hex digits after any leading '#' characters and forces full opacity:
// "#0b3d5c" becomes 0xff0b3d5c. On bad input, ok is false and a default Colour is returned.
juce::Colour parseColour (const juce::String& text, bool& ok)
{
    const auto hex = text.trim().trimCharactersAtStart ("#");
    ok = hex.length() == 6 && hex.containsOnly ("0123456789abcdefABCDEF");
    return ok ? juce::Colour (static_cast<juce::uint32> (0xff000000u | static_cast<juce::uint32> (hex.getHexValue32()))) : juce::Colour();
}
} // namespace

const juce::StringArray& getPresetCategories()
{
    // Built once, on the first call; this order is also the order listed in the "unknown category"
    // message.
    static const juce::StringArray categories { "arpeggiator", "bass", "drum", "experimental", "fxs",
                                                "keys", "lead", "mpe", "pads", "sequence" };
    return categories;
}

WavetableLookup makeWavetableFolderLookup (const juce::File& folder)
{
    // The folder is captured by value, so the lookup stays usable after the caller's File is gone.
    return [folder] (const juce::String& reference)
    {
        // Split as the instrument splits it; a name with a further "/" would reach into a subfolder
        // here, but names no table of the instrument's.
        const auto [category, name] = KestrunPresetParser::splitWavetableReference (reference);
        // Only the file's existence is checked here; its contents are read later, when a preset is
        // auditioned.
        return category.isNotEmpty() && name.isNotEmpty() && ! name.containsChar ('/')
               && folder.getChildFile (category).getChildFile (name + ".wav").existsAsFile();
    };
}

PresetDescription parsePresetDescription (const juce::String& presetName, const juce::String& text, const juce::String& source,
                                          const ParameterList& parameters, const WavetableLookup& wavetableExists,
                                          juce::StringArray& errors)
{
    PresetDescription preset;
    preset.name = presetName;

    // The plug-in's parameters hold their values inside their ranges (a default
    // declared outside the range starts at the nearest end) and on the host's
    // grid, and so does the file: loading it and saving it again changes nothing.
    for (const auto* parameter : parameters.getDeclared())
        preset.values[parameter->id] = hostGridValue (*parameter, std::clamp (parameter->defaultValue, parameter->minimum, parameter->maximum));

    // Every key met so far in this file, including Categories and the wavetable keys; a repeated
    // key is reported and the first value stands.
    std::set<juce::String> seen;
    for (const auto& line : splitDescription (text, source, errors))
    {
        // Prefixes the source path and this line's number, giving messages such as "path:12:
        // message".
        const auto fail = [&] (const juce::String& message) { errors.add (source + ":" + juce::String (line.number) + ": " + message); };

        if (! seen.insert (line.key).second)
        {
            fail (line.key + " is given twice");
            continue;
        }

        if (line.key == "Categories")
        {
            // Each comma-separated token is trimmed and lower-cased before lookup, so "Bass, PADS"
            // yields bass and pads.
            for (auto category : juce::StringArray::fromTokens (line.value, ",", ""))
            {
                category = category.trim().toLowerCase();
                if (! getPresetCategories().contains (category))
                    fail ("unknown category \"" + category + "\" (categories: " + getPresetCategories().joinIntoString (", ") + ")");
                else if (preset.categories.contains (category))
                    fail ("category \"" + category + "\" is given twice");
                else
                    preset.categories.add (category);
            }
            continue;
        }

        if (line.key == "Osc1Wavetable" || line.key == "Osc2Wavetable")
        {
            // An unknown table is reported but still stored, so the "both are needed" check below
            // does not report the same key a second time.
            if (! wavetableExists (line.value))
                fail (line.key + ": no wavetable \"" + line.value + "\" (expected Category/Name of a factory table)");
            (line.key == "Osc1Wavetable" ? preset.osc1Wavetable : preset.osc2Wavetable) = line.value;
            continue;
        }

        // Any key other than the three above must be a declared parameter identifier.
        const auto* parameter = parameters.findById (line.key.toStdString());
        if (parameter == nullptr)
        {
            fail ("unknown parameter \"" + line.key + "\"");
            continue;
        }

        // Parsed as the parameter's own text entry reads it; an empty optional means the text is
        // not a value of this parameter.
        const auto value = parameter->valueFromText (line.value.toStdString());
        if (! value.has_value())
        {
            fail ("\"" + line.value + "\" is not a value of " + line.key);
            continue;
        }
        // Description values outside the range are rejected rather than clamped, unlike defaults;
        // the check is on the parsed value, before grid snapping.
        if (*value < parameter->minimum || *value > parameter->maximum)
        {
            fail (line.key + " = " + line.value + " is outside its range, "
                  + parameter->getText (parameter->minimum, 128) + " to " + parameter->getText (parameter->maximum, 128));
            continue;
        }
        // An integer parameter rejects "2.5" but accepts "3" or "3.0".
        if (parameter->value.isInteger && std::round (*value) != *value)
        {
            fail (line.key + " takes whole numbers, not " + line.value);
            continue;
        }
        // Replaces the clamped default set before the loop.
        preset.values[parameter->id] = hostGridValue (*parameter, *value);
    }

    // Whole-file checks carry only the source, with no line number.
    if (preset.categories.isEmpty())
        errors.add (source + ": no Categories");
    if (preset.osc1Wavetable.isEmpty() || preset.osc2Wavetable.isEmpty())
        errors.add (source + ": both Osc1Wavetable and Osc2Wavetable are needed, or the oscillators keep the previous preset's tables");

    return preset;
}

// A missing or empty pack.txt yields no lines, and the required-keys check below then reports it.
// Pack keys may repeat: a later line overwrites an earlier one.
PackDescription readPackFolder (const juce::File& folder, const ParameterList& parameters, const WavetableLookup& wavetableExists,
                                juce::StringArray& errors)
{
    PackDescription pack;
    pack.folderName = folder.getFileName();

    const auto infoFile = folder.getChildFile ("pack.txt");
    const auto infoSource = infoFile.getFullPathName();
    bool hasColours = false;
    for (const auto& line : splitDescription (infoFile.loadFileAsString(), infoSource, errors))
    {
        const auto fail = [&] (const juce::String& message) { errors.add (infoSource + ":" + juce::String (line.number) + ": " + message); };

        if (line.key == "PackName")
            pack.packName = line.value;
        else if (line.key == "PackDescription")
            pack.description = line.value;
        else if (line.key == "WebURL")
            pack.webLink = line.value;
        else if (line.key == "OwnPack")
            pack.ownPack = line.value.equalsIgnoreCase ("yes");
        else if (line.key == "Colours")
        {
            const auto colours = juce::StringArray::fromTokens (line.value, ",", "");
            bool topOk = false, bottomOk = false;
            // Needs exactly two tokens, and both must parse. hasColours follows the last Colours
            // line, and one good colour may already be stored when the other fails.
            if (colours.size() == 2)
            {
                pack.topColour = parseColour (colours[0], topOk);
                pack.bottomColour = parseColour (colours[1], bottomOk);
            }
            hasColours = topOk && bottomOk;
            if (! hasColours)
                fail ("Colours needs two colours such as #0b3d5c, #00b8f8");
        }
        else
            fail ("unknown pack key \"" + line.key + "\"");
    }

    if (pack.packName.isEmpty() || pack.description.isEmpty() || ! hasColours)
        errors.add (infoSource + ": PackName, PackDescription and Colours are needed");

    // Only direct children are read, sorted by path, which puts presets in name order; pack.txt
    // itself is skipped by name below.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.txt");
    files.sort();
    for (const auto& file : files)
        if (file.getFileName() != "pack.txt")
            pack.presets.push_back (parsePresetDescription (file.getFileNameWithoutExtension(), file.loadFileAsString(),
                                                            file.getFullPathName(), parameters, wavetableExists, errors));

    if (pack.presets.empty())
        errors.add (folder.getFullPathName() + ": the pack has no presets");
    return pack;
}

std::vector<PackDescription> readPackFolders (const juce::File& sourceFolder, const ParameterList& parameters,
                                              const WavetableLookup& wavetableExists, juce::StringArray& errors)
{
    // Only direct subfolders are read, in sorted order; every folder is read even after errors, so
    // one run reports all problems.
    auto folders = sourceFolder.findChildFiles (juce::File::findDirectories, false);
    folders.sort();

    std::vector<PackDescription> packs;
    for (const auto& folder : folders)
        packs.push_back (readPackFolder (folder, parameters, wavetableExists, errors));

    if (packs.empty())
        errors.add (sourceFolder.getFullPathName() + ": no pack folders");
    return packs;
}

std::unique_ptr<juce::XmlElement> createPresetDocument (const PresetDescription& preset, const ParameterList& parameters)
{
    // A plist root (version 1.0) holding one dict whose children alternate key and value elements;
    // the Categories array is left out when there are none.
    auto root = std::make_unique<juce::XmlElement> ("plist");
    root->setAttribute ("version", "1.0");
    auto& dictionary = *root->createNewChildElement ("dict");

    if (! preset.categories.isEmpty())
    {
        addKey (dictionary, "Categories");
        auto& array = *dictionary.createNewChildElement ("array");
        for (const auto& category : preset.categories)
            addValue (array, "string", category.toLowerCase());
    }

    addKey (dictionary, "Osc1Wavetable");
    addValue (dictionary, "string", preset.osc1Wavetable);
    addKey (dictionary, "Osc2Wavetable");
    addValue (dictionary, "string", preset.osc2Wavetable);

    // The parameters in identifier order, the order the plug-in's parameter tree keeps them in.
    auto sorted = parameters.getDeclared();
    // Sorts a copy of the declared list by std::string comparison, a byte order in which
    // upper-case letters come before lower-case.
    std::sort (sorted.begin(), sorted.end(), [] (const Parameter* a, const Parameter* b) { return a->id < b->id; });

    for (const auto* parameter : sorted)
    {
        // at() throws if the preset lacks a parameter; presets from parsePresetDescription with
        // the same list have all of them.
        const auto value = preset.values.at (parameter->id);
        addKey (dictionary, parameter->id);

        // Destination parameters write the label at the truncated value (3.0 gives labels[3]),
        // text choices write their text, and all others write a number through formatReal.
        if (parameter->destinations != nullptr)
            addValue (dictionary, "string", parameter->labels.at (static_cast<size_t> (static_cast<int> (value))));
        else if (parameter->hasFlag (ParameterFlags::TextChoice))
            addValue (dictionary, "string", parameter->getText (std::trunc (value), 128));
        else
            addValue (dictionary, "real", formatReal (value));
    }
    return root;
}

std::unique_ptr<juce::XmlElement> createPackInfoDocument (const PackDescription& pack)
{
    // Written only when the flag is set, the own-pack key is followed by an empty <true/> element;
    // the web link appears only when given, and the colours go into the picture, not this
    // document.
    auto root = std::make_unique<juce::XmlElement> ("plist");
    root->setAttribute ("version", "1.0");
    auto& dictionary = *root->createNewChildElement ("dict");

    if (pack.ownPack)
    {
        addKey (dictionary, "TarvenPack");
        dictionary.createNewChildElement ("true");
    }
    addKey (dictionary, "PackName");
    addValue (dictionary, "string", pack.packName);
    addKey (dictionary, "PackDescription");
    addValue (dictionary, "string", pack.description);
    if (pack.webLink.isNotEmpty())
    {
        addKey (dictionary, "WebURL");
        addValue (dictionary, "string", pack.webLink);
    }
    return root;
}

juce::MemoryBlock toFileBytes (const juce::XmlElement& document)
{
    // The document's default text form; the bytes are its UTF-8 encoding, with no terminating
    // zero.
    const auto text = document.toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace kestrun::content
