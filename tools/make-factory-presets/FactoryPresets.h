#pragma once

#include "core/Parameter.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrun::content
{
/** The preset categories of the instrument, lower case as preset files store them. */
const juce::StringArray& getPresetCategories();

/** Whether a wavetable reference ("Category/Name") names an existing table. */
using WavetableLookup = std::function<bool (const juce::String& reference)>;

/** A lookup in a wavetable folder laid out as <Category>/<Name>.wav. */
WavetableLookup makeWavetableFolderLookup (const juce::File& folder);

/**
    One factory preset as its description gives it, completed: every host
    parameter's value in user units (the description's overrides over the
    parameter defaults, defaults brought into range), keyed by identifier.
*/
struct PresetDescription
{
    juce::String name;
    juce::StringArray categories;
    juce::String osc1Wavetable;
    juce::String osc2Wavetable;
    std::map<std::string, float> values;
};

/** A pack: its folder name, the texts of its information file and its picture's colours. */
struct PackDescription
{
    juce::String folderName;
    juce::String packName;
    juce::String description;
    juce::String webLink;
    bool ownPack = false;
    juce::Colour topColour;
    juce::Colour bottomColour;
    std::vector<PresetDescription> presets;
};

/**
    Reads a preset description. Lines are `Key = value`; `#` starts a comment
    line. The keys are "Categories" (comma-separated), "Osc1Wavetable",
    "Osc2Wavetable" ("Category/Name") and host parameter identifiers, whose
    values are texts as the parameter's own text entry reads them ("250 ms",
    "1/16", "On", a destination name). Problems are appended to errors as
    "<source>:<line>: <message>"; the result is only meaningful without errors.
*/
PresetDescription parsePresetDescription (const juce::String& presetName, const juce::String& text, const juce::String& source,
                                          const ParameterList& parameters, const WavetableLookup& wavetableExists,
                                          juce::StringArray& errors);

/** Reads a pack folder of descriptions: "pack.txt" and one "<Preset name>.txt" per preset, in name order. */
PackDescription readPackFolder (const juce::File& folder, const ParameterList& parameters, const WavetableLookup& wavetableExists,
                                juce::StringArray& errors);

/** Every pack below a description folder (one subfolder per pack), in name order. */
std::vector<PackDescription> readPackFolders (const juce::File& sourceFolder, const ParameterList& parameters,
                                              const WavetableLookup& wavetableExists, juce::StringArray& errors);

/** The complete preset document: categories, both wavetable keys, then every host parameter by identifier. */
std::unique_ptr<juce::XmlElement> createPresetDocument (const PresetDescription& preset, const ParameterList& parameters);

/** The pack information document ("packInfo.plist"). */
std::unique_ptr<juce::XmlElement> createPackInfoDocument (const PackDescription& pack);

/** A document as the framework writes it to a file in its default text format. */
juce::MemoryBlock toFileBytes (const juce::XmlElement& document);

/** The two embedded typefaces, loaded from the font files of the assets folder. */
struct ContentFonts
{
    juce::Typeface::Ptr light;
    juce::Typeface::Ptr bold;

    static ContentFonts load (const juce::File& fontFolder);
    bool isValid() const noexcept { return light != nullptr && bold != nullptr; }
};

/** Side of the square pack and user pictures, in pixels. */
inline constexpr int packImageSize = 480;

/** The pack's picture: its colours, a few wave lines and its name. */
juce::Image drawPackImage (const PackDescription& pack, const ContentFonts& fonts);

/** The user pack's picture, also the USER folder's icon in the preset list. */
juce::Image drawUserPackImage();

/** The product logo (view box 0 0 400 400): a wavetable mark over the word KESTRUN. */
juce::String createProductLogoSvg (const ContentFonts& fonts);

/** The maker's logo (view box 0 0 400 400): a monogram over the word TARVEN. */
juce::String createMakerLogoSvg (const ContentFonts& fonts);

/** PNG bytes of an image. */
juce::MemoryBlock toPngBytes (const juce::Image& image);
} // namespace kestrun::content
