// make-factory-presets: turns the preset descriptions of assets/presets/src into the factory
// "Presets" folder (preset files, pack information and pictures) and draws the product images.
// With --check it plays every preset through the engine instead and reports its levels.
// Run by hand (see assets/README.md); the build never runs it.

#include "core/KestrunParameterList.h"
#include "tools/make-factory-presets/FactoryPresets.h"
#include "tools/make-factory-presets/PresetAudition.h"
#include "tools/make-wavetables/FactoryWavetables.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <set>

namespace
{
using namespace kestrun;
using namespace kestrun::content;

// An empty only text selects every preset, and a default auditionFolder means no WAV files are
// written.
struct Options
{
    juce::File assets;
    bool check = false;
    juce::File auditionFolder;
    juce::String only;
};

const char* const usage =
    "Usage: make-factory-presets <assets folder> [--check [--only <text>] [--audition <folder>]]\n"
    "Reads the preset descriptions in <assets>/presets/src/<Pack>/ and writes the factory presets,\n"
    "pack information and pack pictures to <assets>/presets/Presets/<Pack>/, and the product logo,\n"
    "the maker's logo and the user pack picture to <assets>/images/.\n"
    "  --check             write nothing: play the built-in phrase through the engine with every\n"
    "                      preset (and its wavetables) and report peak and loudest RMS levels,\n"
    "                      and the peak of the chord C4 E4 G4 B4 (velocity 100), which must\n"
    "                      stay below -3 dBFS\n"
    "  --only <text>       with --check: only presets whose name contains the text\n"
    "  --audition <folder> with --check: also write each rendering as <folder>/<Pack>/<Name>.wav\n";

// The first argument without a leading dash becomes the assets folder, resolved from the working
// directory. An unknown option, an option without its value or a second folder makes it return
// false, as does an assets path that is not an existing directory (including none at all). --only
// and --audition are accepted without --check but have no effect then.
bool parseOptions (int argc, char** argv, Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        if (argument == "--check")
            options.check = true;
        else if ((argument == "--audition" || argument == "--only") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (argument == "--only")
                options.only = value;
            else
                options.auditionFolder = cwd.getChildFile (value);
        }
        else if (! argument.startsWith ("-") && options.assets == juce::File())
            options.assets = cwd.getChildFile (argument);
        else
            return false;
    }
    return options.assets.isDirectory();
}

/** Factory content rules the descriptions must keep beyond each file's own checks. */
void checkSet (const std::vector<PackDescription>& packs, juce::StringArray& errors)
{
    std::set<juce::String> names;
    for (const auto& pack : packs)
        for (const auto& preset : pack.presets)
            if (! names.insert (preset.name.toUpperCase()).second)
                errors.add ("two presets are named " + preset.name + ": selection by name would only find the first");

    // Looked up in upper case because the set holds upper-cased names.
    if (names.count ("HYPERSAW") == 0)
        errors.add ("no preset is named Hypersaw, the sound loaded at start-up");
}

// Empty data counts as a failure. "same" means the file already held these bytes, as reported
// through changed.
bool write (const juce::File& file, const juce::MemoryBlock& data, const juce::File& assets)
{
    bool changed = false;
    if (data.isEmpty() || ! writeFileIfChanged (file, data, changed))
    {
        std::cerr << "make-factory-presets: cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << (changed ? "wrote   " : "same    ") << file.getRelativePathFrom (assets) << "\n";
    return true;
}

/** Removes the files that earlier runs generated and the descriptions no longer produce. */
void removeStale (const juce::File& presetsFolder, const std::set<juce::String>& written, const juce::File& assets)
{
    // Only direct pack folders are visited, and only files matching the generated patterns that
    // this run did not write are deleted; any other file is left in place.
    for (const auto& packFolder : presetsFolder.findChildFiles (juce::File::findDirectories, false))
    {
        for (const auto& file : packFolder.findChildFiles (juce::File::findFiles, false, "*.ksprs;packInfo.plist;packImage.png"))
            if (written.count (file.getFullPathName()) == 0 && file.deleteFile())
                std::cout << "removed " << file.getRelativePathFrom (assets) << "\n";

        // A pack folder is removed only when nothing at all is left in it.
        if (packFolder.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty())
            packFolder.deleteFile();
    }
}

// Nothing is written unless both fonts load. The stale pass runs after the pack files are added;
// the images are written afterwards outside presetsFolder, so that pass never touches them.
int generate (const Options& options, const std::vector<PackDescription>& packs, const ParameterList& parameters)
{
    const auto fonts = ContentFonts::load (options.assets.getChildFile ("fonts"));
    if (! fonts.isValid())
    {
        std::cerr << "make-factory-presets: cannot load the Oswald fonts from " << options.assets.getChildFile ("fonts").getFullPathName() << "\n";
        return 1;
    }

    const auto presetsFolder = options.assets.getChildFile ("presets").getChildFile ("Presets");
    std::set<juce::String> written;
    bool ok = true;
    const auto add = [&] (const juce::File& file, const juce::MemoryBlock& data)
    {
        // write runs before "&& ok", so every file is still attempted after an earlier failure.
        ok = write (file, data, options.assets) && ok;
        // Recorded even when writing failed, so removeStale keeps an existing file at that path.
        written.insert (file.getFullPathName());
    };

    for (const auto& pack : packs)
    {
        const auto folder = presetsFolder.getChildFile (pack.folderName);
        for (const auto& preset : pack.presets)
            add (folder.getChildFile (preset.name + ".ksprs"), toFileBytes (*createPresetDocument (preset, parameters)));
        add (folder.getChildFile ("packInfo.plist"), toFileBytes (*createPackInfoDocument (pack)));
        add (folder.getChildFile ("packImage.png"), toPngBytes (drawPackImage (pack, fonts)));
    }
    removeStale (presetsFolder, written, options.assets);

    const auto images = options.assets.getChildFile ("images");
    const auto svgBytes = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    add (images.getChildFile ("APP.svg"), svgBytes (createProductLogoSvg (fonts)));
    add (images.getChildFile ("TARVEN.svg"), svgBytes (createMakerLogoSvg (fonts)));
    add (images.getChildFile ("UserPack.png"), toPngBytes (drawUserPackImage()));
    return ok ? 0 : 1;
}

juce::String decibels (float gain)
{
    // Zero gain prints as "-120.0 dBFS", the floor passed here; one decimal place.
    return juce::String (juce::Decibels::gainToDecibels (gain, -120.0f), 1) + " dBFS";
}

bool writeAudition (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.getParentDirectory().createDirectory();
    // Deleted first so that the new file does not start after an older file's bytes.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat format;
    // 48 kHz, stereo, 24-bit WAV.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // Once created, the writer owns the stream; releasing it stops unique_ptr from deleting it a
    // second time. If creation failed, stream still owns and frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The chord is played only when the first audition loaded its tables. The verdict names the first
// failing test in this order: load error, non-finite output, clipping, loud chord, quiet. Most
// problems are judged on peaks; loudest RMS is only printed.
int check (const Options& options, const std::vector<PackDescription>& packs)
{
    // Peaks above -0.3 dBFS leave no room; a preset below -30 dBFS is as good as silent. An
    // ordinary four-note chord must stay below -3 dBFS: -1 dBFS is the limit the tests hold every
    // preset to, and the rest is room for changes in the engine.
    constexpr float clipping = 0.9661f;
    constexpr float chordLimit = 0.7079f;
    constexpr float quiet = 0.0316f;

    int problems = 0;
    for (const auto& pack : packs)
        for (const auto& preset : pack.presets)
        {
            // Case-insensitive substring match on the preset name.
            if (options.only.isNotEmpty() && ! preset.name.containsIgnoreCase (options.only))
                continue;

            juce::String error;
            const auto audition = auditionPreset (preset, options.assets.getChildFile ("wavetables"), error);
            const auto chord = error.isEmpty() ? auditionChord (preset, options.assets.getChildFile ("wavetables"), error) : Audition();
            juce::String verdict;
            if (error.isNotEmpty())
                verdict = error;
            else if (! audition.finite || ! chord.finite)
                verdict = "NOT FINITE";
            else if (audition.peak > clipping)
                verdict = "CLIPS";
            else if (chord.peak > chordLimit)
                verdict = "CHORD TOO LOUD";
            else if (audition.peak < quiet)
                verdict = "QUIET";

            std::cout << (pack.folderName + "/" + preset.name).paddedRight (' ', 34) << " peak "
                      << decibels (audition.peak).paddedLeft (' ', 11) << "   loudest RMS "
                      << decibels (audition.loudestRms).paddedLeft (' ', 11) << "   chord peak "
                      << decibels (chord.peak).paddedLeft (' ', 11) << "   " << verdict << "\n";
            // Counts presets that have any verdict, not individual failed tests.
            problems += verdict.isEmpty() ? 0 : 1;

            // Written for every preset whose tables loaded, failing verdicts included.
            if (options.auditionFolder != juce::File() && error.isEmpty()
                && ! writeAudition (options.auditionFolder.getChildFile (pack.folderName).getChildFile (preset.name + ".wav"), audition.audio))
                std::cerr << "make-factory-presets: cannot write the audition of " << preset.name << "\n";
        }

    std::cout << (problems == 0 ? "every preset plays within range\n" : juce::String (problems) + " presets need attention\n");
    return problems == 0 ? 0 : 1;
}
} // namespace

// Exit codes: 2 for bad arguments, 1 for description errors or failed checks or writes, and 0
// otherwise.
int main (int argc, char** argv)
{
    Options options;
    if (! parseOptions (argc, argv, options))
    {
        std::cerr << usage;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const KestrunParameterList parameters;

    juce::StringArray errors;
    const auto packs = readPackFolders (options.assets.getChildFile ("presets").getChildFile ("src"), parameters,
                                        makeWavetableFolderLookup (options.assets.getChildFile ("wavetables")), errors);
    checkSet (packs, errors);
    // Any description or set error stops the run before anything is written or played, so no
    // partial output appears.
    if (! errors.isEmpty())
    {
        for (const auto& error : errors)
            std::cerr << error << "\n";
        return 1;
    }

    return options.check ? check (options, packs) : generate (options, packs, parameters);
}
