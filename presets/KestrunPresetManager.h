#pragma once

#include "presets/KestrunPresetParser.h"
#include "presets/PresetManager.h"
#include "presets/WavetableFile.h"

namespace kestrun
{
class KestrunDSPKernel;
struct WavetableEntry;

/**
    The instrument's preset service: the preset library with the factory
    packs compiled into the module and "Hypersaw" at start-up, plus the
    wavetable library: the WAV files of the shared "Wavetables" folder (one
    subfolder per category) and of the user's "Wavetables" folder, validated
    once at start-up and kept in the engine's catalogue, and loaded into the
    oscillators on request.
*/
class KestrunPresetManager final : public PresetManager,
                                   public KestrunPresetParserDelegate
{
public:
    /** The product's archive and start-up preset. */
    KestrunPresetManager();
    /** Another archive and start-up preset (tests). */
    KestrunPresetManager (EmbeddedData archive, juce::String defaultName);
    ~KestrunPresetManager() override;

    /**
        The factory wavetables that travel inside the plug-in's bundle
        (Contents/Resources/Wavetables/<Category>, or Resources/Wavetables
        beside a standalone program), found from the module's own location
        (or from the modules named by setModuleFiles); an empty path when
        there are none.
    */
    static juce::File getBundledWavetableFolder();
    /** The same rule for one module file: a bundle's shared object or a standalone program. */
    static juce::File getBundledWavetableFolder (const juce::File& moduleFile);
    /**
        Where the factory tables of a module that is a VST3 bundle's shared object must be
        (Contents/Resources/Wavetables), whether or not they are there; an empty path for any
        other module, which brings no tables of its own for certain.
    */
    static juce::File getExpectedWavetableFolder (const juce::File& moduleFile);

    /**
        A program that builds the instrument into itself instead of loading
        it (the editor snapshot tool) names the modules of its build tree
        here, so that it finds the factory tables where the instrument would:
        the first of them that has tables is used. Call it before any
        processor is made; an empty list restores the module's own location.
    */
    static void setModuleFiles (juce::Array<juce::File> moduleFiles);

    /**
        Loads catalogue entry libraryIndex into oscillator 0 or 1: every voice
        gets the table, the slot its entry, index and changed flag, and the
        preview is rebuilt. An index outside the catalogue, or a file that can
        no longer be read as a table, changes nothing and returns false.
        Any thread but the audio thread; off the message thread (a host's
        restore) the preview follows on the message thread.
    */
    bool loadWavetable (int oscillator, int libraryIndex);

    /**
        The first entry of that name (in that category when given, the user's own tables first for
        "User"; else the last of that name) into the oscillator.
    */
    void requestWavetable (int oscillator, juce::String name, juce::String category) override;

    /** Factory entries before user entries, then category, then name, as byte strings. */
    static bool compareWavetableEntries (const WavetableEntry& a, const WavetableEntry& b);

    /** Catalogue limits: whole 2048-sample frames, 1 to 256 of them, mono. */
    static constexpr int frameSize = WavetableFileLimits::frameSize;
    static constexpr int maxSamples = WavetableFileLimits::maxSamples;

    KestrunDSPKernel* kernel = nullptr;
    const juce::String wavetableExtension { "wav" };

protected:
    void setKernel (DSPKernel* kernelToUse) override;
    void presetLoaded (Preset* preset, PresetData data) override;
    void scanFactoryContent() override;
    void scanUserContent() override;

private:
    /** Appends a valid wavetable file to the catalogue; false when it is skipped, and one that could not be read at all is added to unreadable. */
    class Unreadable;
    bool addWavetable (const juce::String& category, const juce::File& wavFile, bool isUser, Unreadable& unreadable);
    void sortCatalogue();

    KestrunPresetParser* productParser = nullptr;
};
} // namespace kestrun
