#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <vector>

namespace kestrun
{
class ParameterList;

/** What a preset directory tells about itself: its type and, for a pack, its "packInfo.plist". */
struct PresetPackInfo
{
    /** 0 ALL, 1 USER, 2 FAVOURITES, 3 pack (PresetDirectoryType). */
    int type = 0;
    juce::String packName;
    juce::String packDescription;
    juce::URL webLink;
    /** One of the maker's own packs: listed before the others. */
    bool isOwnPack = false;
};

/** The result of reading a preset: a complete parameter tree and the product's extra keys. */
struct PresetData
{
    /** The parameter tree's type with one PARAM child ("id", "value") per host parameter. */
    juce::ValueTree state;
    /** Extra key -> text ("Osc1Wavetable" -> "Basics/Basic"). */
    std::map<juce::String, juce::String> extraValues;
    /** False when the document did not parse as a property list; state is then the default state. */
    bool readable = false;
};

/**
    Reads and writes the XML property lists that presets are stored in, and
    reads a factory pack's information file. A product adds keys of its own
    through extraKeys and the extra-value hooks.
*/
class PresetParser
{
public:
    PresetParser() = default;
    virtual ~PresetParser() = default;

    PresetParser (const PresetParser&) = delete;
    PresetParser& operator= (const PresetParser&) = delete;

    /**
        A complete parameter tree: the default state with every parameter the
        document names set from it. No document (null: it could not be read or
        was refused) gives the default state unchanged and readable false.
        Numbers are read by the parameters' stored-value rule and held inside
        their ranges (Parameter::storedValue); a value that is no number leaves
        that parameter as it was. The tree holds numbers, never texts.
    */
    virtual PresetData readPreset (juce::ValueTree defaultState, const juce::XmlElement* document, const ParameterList* parameters);

    /** The document of a preset file for the state (caller owns the result). */
    virtual std::unique_ptr<juce::XmlElement> writePreset (juce::ValueTree state, const ParameterList* parameters,
                                                           std::vector<juce::String> categories);

    /** Appends the product's extra keys to the dictionary being written. */
    virtual void writeExtraValues (juce::XmlElement& dictionary);

    /** A pack's "packInfo.plist" (null when unreadable); type is always 3. */
    virtual PresetPackInfo readPackInfo (const juce::XmlElement* document);

    /** Adds the product's properties to a plug-in state about to be saved. */
    virtual void writeExtraState (juce::ValueTree& state);

    /** Reads the product's properties back from a restored plug-in state's root. */
    virtual void readExtraState (const juce::XmlElement& stateRoot);

    /** Keys whose "string" values are kept in PresetData::extraValues. */
    std::vector<juce::String> extraKeys;
};

/** The lower-case categories of a preset document (empty when it has none or is null). */
std::vector<juce::String> readPresetCategories (const juce::XmlElement* document);

/** A parameter value as preset files store it: "%g" of the single-precision value (2, 0.349511, 1e-05). */
juce::String formatPresetNumber (double value);

/**
    Writes a document the way preset files are written, through the file's
    links (replaceFileWithXml); the target is replaced only when the write
    succeeded, and a failure says why.
*/
juce::Result writePresetDocument (const juce::XmlElement& document, const juce::File& file);
} // namespace kestrun
