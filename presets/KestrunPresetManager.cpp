#include "presets/KestrunPresetManager.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/DataFolders.h"
#include "presets/FactoryContent.h"
#include "presets/WavetableFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <sys/stat.h>

namespace kestrun
{
namespace
{
/**
    The wildcard files (or folders) directly inside folder, in name order, as the framework's
    search finds them. A folder that is there but cannot be listed (no descriptor left, its
    permissions, a failing disk) sets error to the system's error number; one that is not there
    lists nothing and leaves it 0.
*/
juce::Array<juce::File> listFiles (const juce::File& folder, int whatToFind, const juce::String& wildcard, int& error)
{
    error = 0;
    juce::Array<juce::File> files;
    auto* listing = ::opendir (folder.getFullPathName().toRawUTF8());
    if (listing == nullptr)
    {
        error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        return files;
    }
    for (;;)
    {
        errno = 0;
        const auto* entry = ::readdir (listing);
        if (entry == nullptr)
        {
            error = errno;
            break;
        }
        const juce::String name (juce::CharPointer_UTF8 (entry->d_name));
        if (name == "." || name == ".." || ! name.matchesWildcard (wildcard, ! juce::File::areFileNamesCaseSensitive()))
            continue;
        const auto file = folder.getChildFile (name);
        if (file.isDirectory() ? (whatToFind & juce::File::findDirectories) != 0 : (whatToFind & juce::File::findFiles) != 0)
            files.add (file);
    }
    ::closedir (listing);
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

/**
    Wavetables the instrument could not read at all, as opposed to files that are no tables: the
    first of them, with the system's reason, and how many more. Told on the host's standard error
    (as the favourites that cannot be saved are), for a table that cannot be opened makes the
    instrument play another sound without a word; each line once in the process, however many
    instances meet it.
*/
class KestrunPresetManager::Unreadable
{
public:
    void add (const juce::File& file, int error)
    {
        if (error != 0 && count++ == 0)
            first = { file, error };
    }

    void tell() const
    {
        if (count == 0)
            return;
        const auto line = "Kestrun: the wavetables could not be read (\"" + first.first.getFullPathName() + "\""
                          + (count > 1 ? " and " + juce::String (count - 1) + " more" : juce::String()) + "): " + juce::String (std::strerror (first.second));
        static std::mutex lock;
        static std::set<juce::String> told;
        const std::scoped_lock guard (lock);
        if (told.insert (line).second)
            std::fprintf (stderr, "%s\n", line.toRawUTF8());
    }

private:
    std::pair<juce::File, int> first;
    int count = 0;
};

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

juce::File KestrunPresetManager::getExpectedWavetableFolder (const juce::File& moduleFile)
{
    // Contents/<machine>-linux/<name>.so inside <name>.vst3.
    const auto contents = moduleFile.getParentDirectory().getParentDirectory();
    if (contents.getFileName() != "Contents" || ! contents.getParentDirectory().hasFileExtension ("vst3"))
        return {};
    return contents.getChildFile ("Resources").getChildFile ("Wavetables");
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

bool KestrunPresetManager::addWavetable (const juce::String& category, const juce::File& wavFile, bool isUser, Unreadable& unreadable)
{
    // Every sample is checked here and again when the table is loaded: the file may change in between.
    if (const auto contents = readWavetableFile (wavFile); ! contents.isValid())
    {
        unreadable.add (wavFile, contents.readError);
        return false;
    }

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
    Unreadable unreadable;
    const auto scanFolder = [&] (const juce::File& folder)
    {
        if (folder == juce::File() || ! folder.isDirectory())
            return;
        int error = 0;
        for (const auto& categoryFolder : listFiles (folder, juce::File::findDirectories, "*", error))
        {
            int categoryError = 0;
            for (const auto& file : listFiles (categoryFolder, juce::File::findFiles, "*." + wavetableExtension, categoryError))
                if (listed.emplace (categoryFolder.getFileName(), file.getFileNameWithoutExtension()).second)
                    if (! addWavetable (categoryFolder.getFileName(), file, false, unreadable))
                        listed.erase ({ categoryFolder.getFileName(), file.getFileNameWithoutExtension() });
            unreadable.add (categoryFolder, categoryError);
        }
        unreadable.add (folder, error);
    };

    // A plug-in loaded from a bundle brings its factory tables in it: a bundle without them (a
    // copy that left them out) is told, as a folder that could not be read.
    const auto bundled = getBundledWavetableFolder();
    if (bundled == juce::File() && namedModuleFiles().isEmpty())
    {
        const auto expected = getExpectedWavetableFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
        struct stat status {};
        if (expected != juce::File())
            unreadable.add (expected, ::stat (expected.getFullPathName().toRawUTF8(), &status) != 0 ? errno : ENOTDIR);
    }
    scanFolder (bundled);
    scanFolder (getSharedDataFolder ("Wavetables"));
    sortCatalogue();
    unreadable.tell();
}

void KestrunPresetManager::scanUserContent()
{
    if (kernel == nullptr)
        return;
    const auto folder = getUserDataFolder ("Wavetables");
    if (folder == juce::File() || ! folder.isDirectory())
        return;
    Unreadable unreadable;
    int error = 0;
    for (const auto& file : listFiles (folder, juce::File::findFiles, "*." + wavetableExtension, error))
        addWavetable (userCategory, file, true, unreadable);
    unreadable.add (folder, error);
    sortCatalogue();
    unreadable.tell();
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
    const juce::File file (juce::String::fromUTF8 (entry->path.c_str()));
    const auto contents = readWavetableFile (file);
    if (! contents.isValid())
    {
        Unreadable unreadable;
        unreadable.add (file, contents.readError);
        unreadable.tell();
        return false;
    }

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
