#include "presets/DataFolders.h"
#include "presets/FileAccess.h"
#include "presets/PresetManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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
    // New presets show the changes still to be stored too, also when there was nothing to load.
    showChangesOnTop();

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

/**
    Tries a lock a millisecond apart until the moment given: the thread that ends the favourites
    writer never waits for an instance's threads past the writer's last try. False, saying so on
    the host's log, when the lock did not come.
*/
bool lockBefore (const std::function<bool()>& tryLock, std::chrono::steady_clock::time_point until)
{
    while (! tryLock())
    {
        if (std::chrono::steady_clock::now() >= until)
        {
            std::fprintf (stderr, "Kestrun: the favourites of an instance could not be saved: it was busy as the plug-in ended\n");
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace

void PresetManager::storeFavourites()
{
    writeProblem.clear();
    writeNotice.clear();
    storeFavouriteChanges ({});
}

void PresetManager::noteFavouriteChanges()
{
    // Compared with what the store holds as far as this instance knows, with the write under way
    // and the changes noted before on top: what differs is a click still to be stored. A flag
    // clicked back while an earlier click on it waits is a click too: another instance's click
    // made in between must not outlast it.
    const LineSet stored (storedFavourites.begin(), storedFavourites.end());
    for (const auto* preset : presets)
    {
        if (preset->directory == nullptr)
            continue;
        const auto line = favouriteLineOf (*preset);
        if (const auto noted = unstoredFavourites.find (line); noted != unstoredFavourites.end())
        {
            if (noted->second.starred != preset->favourite)
                noted->second = { preset->favourite, FavouritesWriter::nextClick() };
            continue;
        }
        bool shown = stored.count (line) > 0 && ! isRemovalPending (line);
        if (favouritesWrite != nullptr)
            if (const auto written = favouritesWrite->flags.find (line); written != favouritesWrite->flags.end())
                shown = written->second;
        if (preset->favourite != shown)
            unstoredFavourites[line] = { preset->favourite, FavouritesWriter::nextClick() };
    }
}

bool PresetManager::isRemovalPending (const juce::String& line) const
{
    const auto among = [&line] (const std::vector<Removal>& removals)
    { return std::any_of (removals.begin(), removals.end(), [&line] (const Removal& removal) { return removal.line == line; }); };
    return among (removalsCarried) || (favouritesWrite != nullptr && among (favouritesWrite->removals));
}

FavouritesChange PresetManager::takeUnstoredChange (std::map<juce::String, bool>& flags, std::vector<Removal>& removals, bool always)
{
    // Every line the user changed, in list order, so that a line another instance stored
    // meanwhile is neither added twice nor kept after the user took its star away.
    FavouritesChange change;
    const auto clickedAt = [&change] (std::chrono::steady_clock::time_point moment)
    {
        if (change.since == std::chrono::steady_clock::time_point() || moment < change.since)
            change.since = moment;
    };
    for (const auto* preset : presets)
    {
        if (preset->directory == nullptr)
            continue;
        const auto line = favouriteLineOf (*preset);
        const auto found = unstoredFavourites.find (line);
        if (found == unstoredFavourites.end())
            continue;
        (found->second.starred ? change.added : change.removed).push_back (line);
        change.clicked[line] = found->second.clicked;
        clickedAt (found->second.clickedAt);
        flags[line] = found->second.starred;
    }
    // A preset starred again since its namesake was deleted keeps its new star.
    const auto starredAgain = [&change] (const Removal& removal)
    { return std::find (change.added.begin(), change.added.end(), removal.line) != change.added.end(); };
    std::erase_if (removalsCarried, starredAgain);
    if (! change.isEmpty() || ! removalsToStore.empty() || always)
    {
        for (auto* pending : { &removalsToStore, &removalsCarried })
        {
            for (auto& removal : *pending)
            {
                if (starredAgain (removal)
                    || std::any_of (removals.begin(), removals.end(), [&removal] (const Removal& taken) { return taken.line == removal.line; }))
                    continue;
                if (std::find (change.removed.begin(), change.removed.end(), removal.line) == change.removed.end())
                    change.removed.push_back (removal.line);
                auto& clicked = change.clicked[removal.line];
                clicked = std::max (clicked, removal.clicked);
                clickedAt (removal.clickedAt);
                removals.push_back (std::move (removal));
            }
            pending->clear();
        }
    }
    // Lines of presets no longer listed wait for their preset, as their stored stars do.
    unstoredFavourites.clear();
    return change;
}

void PresetManager::storeFavouriteChanges (std::vector<juce::String> deleted)
{
    // Under the state lock, as everything of the favourites not stored yet: a writer that goes
    // takes it over on whichever thread ends it (handOverFavouritesAtEnd).
    const juce::ScopedLock lock (stateLock);
    if (delegate == nullptr || closing || favouritesInbox->writerGone)
        return;
    noteFavouriteChanges();
    for (auto& line : deleted)
    {
        unstoredFavourites.erase (line);
        removalsToStore.push_back ({ std::move (line), FavouritesWriter::nextClick() });
    }
    // A write under way takes no more: what changed meanwhile is stored together once it ends.
    if (favouritesWrite != nullptr)
        return;

    std::map<juce::String, bool> flags;
    std::vector<Removal> removals;
    auto change = takeUnstoredChange (flags, removals, false);
    if (! change.isEmpty())
        startFavouritesWrite (std::move (change), std::move (flags), std::move (removals));
}

void PresetManager::startFavouritesWrite (FavouritesChange change, std::map<juce::String, bool> flags, std::vector<Removal> removals)
{
    favouritesWrite = std::make_unique<FavouritesWrite>();
    favouritesWrite->flags = std::move (flags);
    favouritesWrite->removals = std::move (removals);
    // The store may wait seconds for another program's lock: the process's writer stores it on a
    // thread of its own, and its end comes back as a message, which takes the outcome in. The
    // writer is handed the store by value and reaches this manager only through that message.
    favouritesWrite->write = FavouritesWriter::get().store (favouritesStore, std::move (change), [inbox = favouritesInbox]
    {
        juce::MessageManager::callAsync ([inbox]
        {
            const std::scoped_lock guard (inbox->lock);
            if (inbox->manager != nullptr)
                inbox->manager->handleAsyncUpdate();
        });
    });
}

void PresetManager::followFavouritesStore()
{
    // Every write of the store, this instance's own or another's (one of this process, or one a
    // closed instance left behind), comes back as a message with what the store then holds.
    auto& writer = FavouritesWriter::get();
    favouritesFollower = writer.follow (favouritesStore.name, [inbox = favouritesInbox] (const FavouritesOutcome& outcome)
    {
        juce::MessageManager::callAsync ([inbox, outcome]
        {
            const std::scoped_lock guard (inbox->lock);
            if (inbox->manager != nullptr)
                inbox->manager->showStoredFavourites (outcome);
        });
    });

    // A host may end the process, or unload the plug-in, without deleting the instance: the writer
    // then takes over what is not stored yet, as when the instance is deleted. The message thread
    // may be anywhere by then, or gone: nothing here waits for it past the writer's last try.
    favouritesHandOver = writer.handOverAtEnd ([inbox = favouritesInbox] (FavouritesWriter& going, std::chrono::steady_clock::time_point until)
    {
        inbox->writerGone = true;
        // A message served holds it only for as long as the message takes.
        std::unique_lock guard (inbox->lock, std::defer_lock);
        if (! lockBefore ([&guard] { return guard.try_lock(); }, until))
            return;
        // Once closing, the instance gave the writer what it had itself.
        if (inbox->manager != nullptr)
            inbox->manager->handOverFavouritesAtEnd (going, until);
    });
}

void PresetManager::handOverFavouritesAtEnd (FavouritesWriter& writer, std::chrono::steady_clock::time_point until)
{
    const juce::GenericScopedTryLock<juce::CriticalSection> guard (stateLock, false);
    if (! lockBefore ([&guard] { return guard.retryLock(); }, until))
        return;
    if (! closing && delegate != nullptr)
        handFavouritesToWriter (writer);
}

void PresetManager::showStoredFavourites (const FavouritesOutcome& outcome)
{
    const juce::ScopedLock lock (stateLock);
    if (closing || delegate == nullptr)
        return;
    // This instance's own write, when it was among those that ended, is taken in first.
    settleFavouritesWrite();
    if (outcome.serial <= shownSerial)
        return;
    shownSerial = outcome.serial;

    std::vector<bool> before;
    before.reserve (presets.size());
    for (const auto* preset : presets)
        before.push_back (preset->favourite);
    // The clicks made since the flags were last compared stay shown on top, and go with this
    // instance's next write.
    noteFavouriteChanges();
    applyFavourites (outcome.text);
    for (size_t i = 0; i < presets.size(); ++i)
    {
        if (presets[i]->favourite != before[i])
        {
            favouritesListeners.call ([] (FavouritesListener& listener) { listener.favouritesFollowed(); });
            return;
        }
    }
}

void PresetManager::finishFavouriteWrites()
{
    // The wait holds no lock: a writer that goes meanwhile takes the write over.
    for (;;)
    {
        std::shared_ptr<FavouritesWriter::Write> write;
        {
            const juce::ScopedLock lock (stateLock);
            if (favouritesWrite == nullptr)
                return;
            write = favouritesWrite->write;
        }
        write->waitUntilEnded();
        const juce::ScopedLock lock (stateLock);
        settleFavouritesWrite();
    }
}

bool PresetManager::isWritingFavourites() const
{
    const juce::ScopedLock lock (stateLock);
    return favouritesWrite != nullptr;
}

void PresetManager::close()
{
    // The messages on their way find nobody; one being served ends first, and so does a writer's
    // taking over what is not stored, should the writer be going at this moment.
    {
        const std::scoped_lock guard (favouritesInbox->lock);
        favouritesInbox->manager = nullptr;
    }
    favouritesFollower.reset();
    favouritesHandOver.reset();
    const juce::ScopedLock lock (stateLock);
    if (closing)
        return;
    closing = true;
    handedOverTasks.clear();
    // Deleting an instance never waits for another program's lock: what is not stored yet stays
    // with the writer, which stores them once the store is free. A writer that went first took it
    // over already, and is no more.
    if (delegate != nullptr && ! favouritesInbox->writerGone)
        handFavouritesToWriter (FavouritesWriter::get());
}

void PresetManager::handFavouritesToWriter (FavouritesWriter& writer)
{
    // The write under way goes first, what waits behind it after it: the clicks made meanwhile,
    // and the lines of deleted presets that a write could not take out yet.
    noteFavouriteChanges();
    if (favouritesWrite != nullptr)
        writer.keepUntilStored (favouritesWrite->write);
    favouritesWrite = nullptr;
    std::map<juce::String, bool> flags;
    std::vector<Removal> removals;
    if (auto change = takeUnstoredChange (flags, removals, true); ! change.isEmpty())
        writer.storeWhenPossible (favouritesStore, std::move (change));
}

void PresetManager::showFavourites (const std::map<juce::String, bool>& flags)
{
    if (flags.empty())
        return;
    for (auto* preset : presets)
    {
        if (preset->directory == nullptr)
            continue;
        if (const auto found = flags.find (favouriteLineOf (*preset)); found != flags.end() && preset->favourite != found->second)
            preset->setFavourite (found->second);
    }
}

void PresetManager::settleFavouritesWrite()
{
    if (favouritesWrite == nullptr || ! favouritesWrite->write->hasEnded())
        return;
    // What the user changed while it was written, against what it was to make of the store.
    noteFavouriteChanges();
    const auto outcome = favouritesWrite->write->getOutcome();
    // A deleted preset's line stays to be removed, by the next write: it is no star to take back.
    if (outcome.result.failed())
        for (auto& removal : favouritesWrite->removals)
            if (! isRemovalCarried (removal.line))
                removalsCarried.push_back (std::move (removal));
    favouritesWrite = nullptr;

    // The flags show what the store holds now (what it held, when it cannot be read now, or when
    // a later write of it was shown already), with the changes made meanwhile on top. Nothing of a
    // refused change stays shown or is written later.
    if (outcome.read && outcome.serial >= shownSerial)
    {
        shownSerial = outcome.serial;
        applyFavourites (outcome.text);
    }
    else
    {
        applyFavourites (juce::StringArray (storedFavourites.data(), static_cast<int> (storedFavourites.size())).joinIntoString ("\n"));
    }

    writeProblem = outcome.result.failed() ? "The favourites could not be saved: " + outcome.result.getErrorMessage() : juce::String();
    writeNotice = outcome.result.failed() ? juce::String() : outcome.notice;
    // What changed meanwhile, and deleted presets' lines, go with the next write.
    storeFavouriteChanges ({});
    const auto message = writeProblem.isNotEmpty() ? writeProblem : writeNotice;
    favouritesListeners.call ([&message] (FavouritesListener& listener) { listener.favouritesSettled (message); });
}

bool PresetManager::isRemovalCarried (const juce::String& line) const
{
    return std::any_of (removalsCarried.begin(), removalsCarried.end(), [&line] (const Removal& removal) { return removal.line == line; });
}

void PresetManager::applyFavourites (const juce::String& text)
{
    const juce::ScopedLock lock (stateLock);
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
    showChangesOnTop();
}

void PresetManager::showChangesOnTop()
{
    // What the user changed that the store does not hold yet stays shown on top, and a deleted
    // preset's line still to be removed shows no star.
    std::map<juce::String, bool> removed;
    for (const auto* preset : presets)
        if (const auto line = favouriteLineOf (*preset); preset->favourite && isRemovalPending (line))
            removed[line] = false;
    showFavourites (removed);
    if (favouritesWrite != nullptr)
        showFavourites (favouritesWrite->flags);
    std::map<juce::String, bool> unstored;
    for (const auto& [line, noted] : unstoredFavourites)
        unstored[line] = noted.starred;
    showFavourites (unstored);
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
