#include "presets/KestrunPresetManager.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/DataFolders.h"
#include "presets/FactoryContent.h"
#include "presets/WavetableFile.h"

#include <algorithm>
#include <set>

namespace kestrun
{
namespace
{
/** The wildcard files directly inside folder, in name order. */
juce::Array<juce::File> listFiles (const juce::File& folder, int whatToFind, const juce::String& wildcard)
{
    auto files = folder.findChildFiles (whatToFind, false, wildcard);
    files.sort();
    return files;
}

/** The category of the user's own tables. */
const char* const userCategory = "User";

/** The modules a program that builds the instrument into itself named (none: the module's own location). */
juce::Array<juce::File>& namedModuleFiles()
{
    static juce::Array<juce::File> files;
    return files;
}
} // namespace

KestrunPresetManager::KestrunPresetManager()
    : KestrunPresetManager (getFactoryArchive(), "Hypersaw")
{
}

KestrunPresetManager::KestrunPresetManager (EmbeddedData archive, juce::String defaultName)
    : PresetManager ("ksprs", archive, std::move (defaultName), std::make_unique<KestrunPresetParser> (nullptr))
{
    productParser = static_cast<KestrunPresetParser*> (&getParser());
    productParser->delegate = this;
}

KestrunPresetManager::~KestrunPresetManager() = default;

juce::File KestrunPresetManager::getBundledWavetableFolder (const juce::File& moduleFile)
{
    // A bundle's shared object (Contents/x86_64-linux/<name>.so beside Contents/Resources),
    // else a standalone program with Resources beside it.
    const auto moduleFolder = moduleFile.getParentDirectory();
    for (const auto& candidate : { moduleFolder.getSiblingFile ("Resources").getChildFile ("Wavetables"),
                                   moduleFolder.getChildFile ("Resources").getChildFile ("Wavetables") })
        if (candidate.isDirectory())
            return candidate;
    return {};
}

juce::File KestrunPresetManager::getBundledWavetableFolder()
{
    // The module that holds this code: the bundle's shared object when a host loaded the plug-in,
    // else the standalone program.
    const auto& named = namedModuleFiles();
    if (named.isEmpty())
        return getBundledWavetableFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    for (const auto& module : named)
        if (const auto folder = getBundledWavetableFolder (module); folder != juce::File())
            return folder;
    return {};
}

void KestrunPresetManager::setModuleFiles (juce::Array<juce::File> moduleFiles)
{
    namedModuleFiles() = std::move (moduleFiles);
}

void KestrunPresetManager::setKernel (DSPKernel* kernelToUse)
{
    kernel = dynamic_cast<KestrunDSPKernel*> (kernelToUse);
    productParser->kernel = kernel;
}

//==============================================================================
bool KestrunPresetManager::compareWavetableEntries (const WavetableEntry& a, const WavetableEntry& b)
{
    if (a.isUser != b.isUser)
        return ! a.isUser;
    if (a.category != b.category)
        return a.category < b.category;
    return a.name < b.name;
}

void KestrunPresetManager::sortCatalogue()
{
    std::sort (kernel->wavetableCatalogue.begin(), kernel->wavetableCatalogue.end(),
               [] (const auto& a, const auto& b) { return compareWavetableEntries (*a, *b); });
}

bool KestrunPresetManager::addWavetable (const juce::String& category, const juce::File& wavFile, bool isUser)
{
    // Every sample is checked here and again when the table is loaded: the file may change in between.
    if (! readWavetableFile (wavFile).isValid())
        return false;

    kernel->wavetableCatalogue.push_back (std::make_unique<WavetableEntry> (
        WavetableEntry { category.toStdString(), wavFile.getFileNameWithoutExtension().toStdString(), wavFile.getFullPathName().toStdString(), isUser }));
    return true;
}

void KestrunPresetManager::scanFactoryContent()
{
    if (kernel == nullptr)
        return;

    // The tables inside the plug-in's own bundle first, then those installed in the shared data
    // folder; a shared table of the same category and name as a bundled one is not listed twice.
    std::set<std::pair<juce::String, juce::String>> listed;
    const auto scanFolder = [&] (const juce::File& folder)
    {
        if (folder == juce::File() || ! folder.isDirectory())
            return;
        for (const auto& categoryFolder : listFiles (folder, juce::File::findDirectories, "*"))
            for (const auto& file : listFiles (categoryFolder, juce::File::findFiles, "*." + wavetableExtension))
                if (listed.emplace (categoryFolder.getFileName(), file.getFileNameWithoutExtension()).second)
                    if (! addWavetable (categoryFolder.getFileName(), file, false))
                        listed.erase ({ categoryFolder.getFileName(), file.getFileNameWithoutExtension() });
    };
    scanFolder (getBundledWavetableFolder());
    scanFolder (getSharedDataFolder ("Wavetables"));
    sortCatalogue();
}

void KestrunPresetManager::scanUserContent()
{
    if (kernel == nullptr)
        return;
    const auto folder = getUserDataFolder ("Wavetables");
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    for (const auto& file : listFiles (folder, juce::File::findFiles, "*." + wavetableExtension))
        addWavetable (userCategory, file, true);
    sortCatalogue();
}

//==============================================================================
bool KestrunPresetManager::loadWavetable (int oscillator, int libraryIndex)
{
    if (kernel == nullptr || libraryIndex < 0 || libraryIndex >= static_cast<int> (kernel->wavetableCatalogue.size()))
        return false;
    const auto* entry = kernel->wavetableCatalogue[static_cast<size_t> (libraryIndex)].get();

    // A state saved meanwhile on another thread names the table of the same moment as its values.
    const juce::ScopedLock lock (getStateLock());

    // The file is read and checked again: it may have changed or gone since the catalogue was built.
    // A file that is no longer a valid table leaves the oscillator's current table in place.
    const auto contents = readWavetableFile (juce::File (juce::String::fromUTF8 (entry->path.c_str())));
    if (! contents.isValid())
        return false;

    // A host restoring a state on a thread of its own: the voices play the table from their
    // next block on, as after a restore on the message thread; only the preview the editor
    // draws follows there.
    return kernel->loadWavetable (oscillator, contents.samples.data(), static_cast<std::uint64_t> (contents.samples.size()), libraryIndex, entry,
                                  isMessageThread());
}

void KestrunPresetManager::requestWavetable (int oscillator, juce::String name, juce::String category)
{
    if (kernel == nullptr)
        return;
    const auto& catalogue = kernel->wavetableCatalogue;
    const auto wantedName = name.toStdString();
    const auto wantedCategory = category.toStdString();

    auto index = static_cast<int> (catalogue.size());
    const auto named = [&wantedName] (const auto& entry) { return entry->name == wantedName; };
    if (wantedCategory.empty())
    {
        index = static_cast<int> (std::find_if (catalogue.begin(), catalogue.end(), named) - catalogue.begin());
    }
    else
    {
        // "User/..." is written for the user's own tables; a shared category that happens to be
        // named "User" lists before them and must not hide them.
        auto exact = catalogue.end();
        if (wantedCategory == userCategory)
            exact = std::find_if (catalogue.begin(), catalogue.end(), [&] (const auto& entry) { return entry->isUser && entry->name == wantedName; });
        if (exact == catalogue.end())
            exact = std::find_if (catalogue.begin(), catalogue.end(), [&] (const auto& entry)
                                  { return entry->name == wantedName && entry->category == wantedCategory; });
        if (exact != catalogue.end())
            index = static_cast<int> (exact - catalogue.begin());
        else if (const auto last = std::find_if (catalogue.rbegin(), catalogue.rend(), named); last != catalogue.rend())
            index = static_cast<int> (catalogue.rend() - last) - 1;
    }
    loadWavetable (oscillator, index);
}

void KestrunPresetManager::presetLoaded (Preset* preset, PresetData data)
{
    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        if (preset != nullptr && preset->kind == PresetKind::Default)
        {
            requestWavetable (oscillator, "Basic", "Basics");
            continue;
        }
        const auto found = data.extraValues.find (KestrunPresetParser::wavetableKey (oscillator));
        const auto text = found != data.extraValues.end() ? found->second : juce::String();
        const auto [category, name] = KestrunPresetParser::splitWavetableReference (text);
        requestWavetable (oscillator, name, category);
    }
}
} // namespace kestrun
