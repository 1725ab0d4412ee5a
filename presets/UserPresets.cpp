#include "presets/DataFolders.h"
#include "presets/FileAccess.h"
#include "presets/PresetManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include <unistd.h>

namespace kestrun
{
namespace
{
/** The preset files directly inside folder, in name order. */
juce::Array<juce::File> listPresetFiles (const juce::File& folder, const juce::String& extension)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*." + extension);
    files.sort();
    return files;
}

/**
    The file in folder that holds the preset of this name, matching the name
    in any letter case as the user's file system may not: the name is shown
    in upper case, the file keeps the case it was typed in. An existing file
    of exactly this name wins. Empty when there is none.
*/
juce::File findPresetFile (const juce::File& folder, const juce::String& presetName, const juce::String& extension)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return {};
    const auto exact = folder.getChildFile (presetName + "." + extension);
    if (exact.existsAsFile())
        return exact;
    for (const auto& file : listPresetFiles (folder, extension))
        if (file.getFileNameWithoutExtension().equalsIgnoreCase (presetName))
            return file;
    return {};
}

/** Bytes of a name as the file system stores it. */
size_t fileNameBytes (const juce::String& name)
{
    return name.getNumBytesAsUTF8();
}

/** The longest file name the folder's file system takes, in bytes. */
size_t longestFileName (const juce::File& folder)
{
    const auto limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t> (limit) : 255u;
}

/** The "Presets" folder of the user tree, or an empty path when it is missing and cannot be made. */
juce::File userPresetFolder()
{
    auto folder = getUserDataFolder ("Presets");
    return folder != juce::File() && folder.isDirectory() ? folder : juce::File();
}
} // namespace

juce::String PresetManager::describeUserPresetNameProblem (const juce::String& presetName)
{
    if (presetName.trim().isEmpty())
        return "Type a name for the preset";
    // "~" would name a home folder, "." a hidden file or the folder itself.
    if (presetName.startsWithChar ('~') || presetName.startsWithChar ('.'))
        return "A preset name cannot begin with \"~\" or \".\"";
    for (const auto c : presetName)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return "A preset name cannot contain \"/\", \"\\\" or control characters";
    if (fileNameBytes (presetName) > maximumPresetNameBytes)
        return "This name is too long for a file name: at most " + juce::String (maximumPresetNameBytes) + " bytes";
    return {};
}

bool PresetManager::isValidUserPresetName (const juce::String& presetName)
{
    return describeUserPresetNameProblem (presetName).isEmpty();
}

void PresetManager::addUserPreset (const juce::File& presetFile, const juce::String& presetName)
{
    auto categories = readPresetCategories (readXmlFile (presetFile).get());
    presets.push_back (new Preset (presetName, PresetKind::User, userDirectory, { "ALL", "USER" }, std::move (categories), -1, presetFile));
}

void PresetManager::scanUserPresets()
{
    // A state saved meanwhile on another thread must not meet a preset that is being deleted.
    const juce::ScopedLock lock (stateLock);
    runHandedOverTasks();

    // The files are read afresh below; what the background scan still has to report would be older.
    stopCategoryScan();

    // The current and browsed presets survive the rebuild when their file does.
    const auto currentFile = currentPreset != nullptr && currentPreset->kind == PresetKind::User ? currentPreset->file : juce::File();
    const auto pendingFile = pendingPreset != nullptr && pendingPreset->kind == PresetKind::User ? pendingPreset->file : juce::File();

    const auto firstUser = std::stable_partition (presets.begin(), presets.end(), [] (const Preset* p) { return p->kind != PresetKind::User; });
    for (auto it = firstUser; it != presets.end(); ++it)
    {
        if (currentPreset == *it)
            currentPreset = nullptr;
        if (pendingPreset == *it)
            pendingPreset = nullptr;
        delete *it;
    }
    presets.erase (firstUser, presets.end());

    if (const auto folder = userPresetFolder(); folder != juce::File())
    {
        juce::StringArray names;
        for (const auto& file : listPresetFiles (folder, presetExtension))
        {
            const auto presetName = file.getFileNameWithoutExtension().toUpperCase();
            names.add (presetName);
            addUserPreset (file, presetName);
        }

        // Files of older versions directly in the product folder, unless a newer file has the name.
        const auto root = getUserDataFolder ({});
        if (root != juce::File() && root.isDirectory())
            for (const auto& file : listPresetFiles (root, presetExtension))
                if (const auto presetName = file.getFileNameWithoutExtension().toUpperCase(); ! names.contains (presetName))
                    addUserPreset (file, presetName);
    }

    sortPresets();

    for (auto* preset : presets)
    {
        if (preset->kind != PresetKind::User)
            continue;
        if (currentPreset == nullptr && currentFile != juce::File() && preset->file == currentFile)
            currentPreset = preset;
        if (pendingPreset == nullptr && pendingFile != juce::File() && preset->file == pendingFile)
            pendingPreset = preset;
    }

    if (delegate != nullptr)
        delegate->loadFavourites();

    // Once running after start-up, the background scan follows the new list.
    if (categoryScanEnabled)
        startCategoryScan();
}

bool PresetManager::saveUserPreset (const juce::String& presetName, std::vector<juce::String> presetCategories)
{
    writeProblem.clear();
    if (delegate == nullptr || ! isValidUserPresetName (presetName))
        return false;
    const auto folder = userPresetFolder();
    if (folder == juce::File())
    {
        writeProblem = "The preset could not be saved: there is no folder \"" + getUserDataFolder ({}).getChildFile ("Presets").getFullPathName() + "\"";
        return false;
    }

    auto target = findPresetFile (folder, presetName, presetExtension);
    if (target == juce::File())
        target = folder.getChildFile (presetName + "." + presetExtension);

    // Only a file directly in "Presets", with a name its file system can hold. A link there is
    // the user's: the preset is written where it points, and the link stays.
    if (target.getParentDirectory() != folder || fileNameBytes (target.getFileName()) > longestFileName (folder))
    {
        writeProblem = "The preset could not be saved: the name is too long for a file in \"" + folder.getFullPathName() + "\"";
        return false;
    }

    const auto document = parser->writePreset (delegate->copyCurrentState(), &delegate->getParameterList(), std::move (presetCategories));
    const auto written = document != nullptr ? writePresetDocument (*document, target) : juce::Result::fail ("the state could not be copied");
    if (written.failed())
        writeProblem = "The preset could not be saved: " + written.getErrorMessage();

    // The file of an older version under this name goes only once its successor is safely on disk.
    if (written.wasOk())
        if (const auto legacy = findPresetFile (getUserDataFolder ({}), presetName, presetExtension); legacy.existsAsFile())
            legacy.deleteFile();

    scanUserPresets();
    return written.wasOk();
}

bool PresetManager::deleteUserPreset (Preset* preset)
{
    writeProblem.clear();
    if (preset == nullptr || preset->kind != PresetKind::User)
        return false;
    const auto folder = userPresetFolder();
    if (folder == juce::File())
        return false;

    auto file = preset->file.getParentDirectory() == folder ? preset->file : findPresetFile (folder, preset->name, presetExtension);
    if (! file.existsAsFile())
        return false;
    if (::unlink (file.getFullPathName().toRawUTF8()) != 0)
    {
        writeProblem = "The preset could not be deleted: \"" + file.getFullPathName() + "\": " + juce::String (std::strerror (errno));
        return false;
    }
    const auto presetName = preset->name;
    if (const auto legacy = findPresetFile (getUserDataFolder ({}), presetName, presetExtension); legacy.existsAsFile())
        legacy.deleteFile();

    // The preset object goes with the rescan; current and pending follow only surviving files.
    scanUserPresets();
    // A deleted preset is no favourite waiting for its drive.
    storeFavouriteChanges ({ userDirectory->name + "/" + presetName });
    return true;
}

//==============================================================================
namespace
{
struct StringHash
{
    std::size_t operator() (const juce::String& text) const noexcept { return static_cast<std::size_t> (text.hashCode64()); }
};
using LineSet = std::unordered_set<juce::String, StringHash>;

/** The favourites text line of a preset: its directory's name, "/", its name. */
juce::String favouriteLineOf (const Preset& preset)
{
    return (preset.directory != nullptr ? preset.directory->name : juce::String()) + "/" + preset.name;
}
} // namespace

juce::String FavouritesChange::appliedTo (const juce::String& text) const
{
    // Worked on as bytes: a line feed and a carriage return are single bytes in UTF-8, and the
    // framework's strings find a character's index by walking from the start.
    const auto source = text.toStdString();
    std::unordered_set<std::string> gone, present;
    for (const auto& line : removed)
        gone.insert (line.toStdString());

    std::string result;
    result.reserve (source.size() + 32 * added.size());
    std::string lineEnd = "\n";
    for (std::size_t start = 0; start < source.size();)
    {
        auto end = source.find ('\n', start);
        const bool terminated = end != std::string::npos;
        end = terminated ? end : source.size();
        auto line = std::string_view (source).substr (start, end - start);
        const bool carriageReturn = ! line.empty() && line.back() == '\r';
        if (carriageReturn)
            line.remove_suffix (1);
        if (terminated)
            lineEnd = carriageReturn ? "\r\n" : "\n";
        const auto next = terminated ? end + 1 : end;
        if (std::string name (line); gone.count (name) == 0)
        {
            result.append (source, start, next - start);
            present.insert (std::move (name));
        }
        start = next;
    }

    for (const auto& favourite : added)
    {
        auto line = favourite.toStdString();
        if (! present.insert (line).second)
            continue;
        // A last line without its line end gets one first; one ending in a carriage return keeps it as its own.
        if (! result.empty() && result.back() != '\n')
            result += result.back() == '\r' ? "\n" : lineEnd;
        result += line;
        result += lineEnd;
    }
    return juce::String::fromUTF8 (result.data(), static_cast<int> (result.size()));
}

void PresetManager::storeFavourites()
{
    writeProblem.clear();
    storeFavouriteChanges ({});
}

std::vector<juce::String> PresetManager::starredLines() const
{
    std::vector<juce::String> lines;
    for (const auto* preset : presets)
        if (preset->favourite && preset->directory != nullptr)
            lines.push_back (favouriteLineOf (*preset));
    return lines;
}

void PresetManager::storeFavouriteChanges (std::vector<juce::String> deleted)
{
    if (delegate == nullptr)
        return;
    auto starred = starredLines();
    const LineSet before (storedFavourites.begin(), storedFavourites.end());
    const LineSet now (starred.begin(), starred.end());

    FavouritesChange change;
    for (const auto& line : starred)
        if (before.count (line) == 0)
            change.added.push_back (line);
    for (auto* lines : { &storedFavourites, &deleted })
        for (const auto& line : *lines)
            if (now.count (line) == 0)
                change.removed.push_back (line);
    if (change.isEmpty())
        return;

    juce::String storedText;
    if (const auto saved = delegate->saveFavourites (change, storedText); saved.failed())
    {
        // Not stored, so not shown: the stars go back to what the file holds as far as this
        // instance knows, and the next change starts from there.
        writeProblem = "The favourites could not be saved: " + saved.getErrorMessage();
        for (auto* preset : presets)
        {
            const bool stored = preset->directory != nullptr && before.count (favouriteLineOf (*preset)) > 0;
            if (preset->favourite != stored)
            {
                preset->setFavourite (false);
                if (stored)
                    preset->setFavourite (true);
            }
        }
        return;
    }
    // The stars are now the ones the store holds: this change, and what others stored since.
    applyFavourites (storedText);
}

void PresetManager::applyFavourites (const juce::String& text)
{
    // Split plainly, without quote characters: a name holding a double quote must not swallow the
    // lines after it. Neither preset nor pack names can hold a "/" or a line feed; a line edited
    // with CRLF line ends names its preset all the same.
    LineSet named;
    for (auto line : juce::StringArray::fromTokens (text, "\n", ""))
    {
        if (line.endsWithChar ('\r'))
            line = line.dropLastCharacters (1);
        const auto slash = line.indexOfChar ('/');
        if (slash >= 0 && line.indexOfChar (slash + 1, '/') < 0)
            named.insert (std::move (line));
    }

    storedFavourites.clear();
    for (auto* preset : presets)
    {
        auto line = favouriteLineOf (*preset);
        const bool starred = named.count (line) > 0;
        preset->setFavourite (false);
        if (starred)
            preset->setFavourite (true);
        if (starred && preset->directory != nullptr)
            storedFavourites.push_back (std::move (line));
    }
}

std::vector<Preset*> PresetManager::getFilteredPresets()
{
    applyScannedCategories();

    const auto directoryName = selectedDirectory != nullptr ? selectedDirectory->name : juce::String ("ALL");
    const auto search = searchText.toLowerCase();

    std::vector<Preset*> result;
    for (auto* preset : presets)
    {
        const auto& names = preset->directoryNames;
        if (std::find (names.begin(), names.end(), directoryName) == names.end())
            continue;
        if (! selectedCategories.empty()
            && std::none_of (selectedCategories.begin(), selectedCategories.end(), [preset] (const juce::String& category)
                             { return std::find (preset->categories.begin(), preset->categories.end(), category) != preset->categories.end(); }))
            continue;
        if (search.isNotEmpty() && ! preset->name.toLowerCase().contains (search))
            continue;
        result.push_back (preset);
    }
    return result;
}
} // namespace kestrun
