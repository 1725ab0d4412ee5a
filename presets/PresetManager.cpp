#include "presets/PresetManager.h"

#include "core/DSPKernel.h"
#include "presets/FactoryContent.h"
#include "presets/FileAccess.h"

#include <algorithm>

namespace kestrun
{
namespace
{
juce::String fixedDirectoryName (int type, const juce::String& given)
{
    switch (type)
    {
        case PresetDirectoryType::All: return "ALL";
        case PresetDirectoryType::User: return "USER";
        case PresetDirectoryType::Favourites: return "FAVOURITES";
        default: return given;
    }
}
} // namespace

//==============================================================================
PresetObject::PresetObject (juce::String objectName, bool directory, juce::File presetFile)
    : name (std::move (objectName)), isDirectory (directory), file (std::move (presetFile))
{
}

Preset::Preset (juce::String presetName, int presetKind, PresetDirectory* ownDirectory, std::vector<juce::String> names,
                std::vector<juce::String> presetCategories, int entryIndex, juce::File presetFile)
    : PresetObject (std::move (presetName), false, std::move (presetFile)),
      kind (presetKind),
      directory (ownDirectory),
      directoryNames (std::move (names)),
      categories (std::move (presetCategories)),
      archiveIndex (entryIndex)
{
    // ALL lists every preset through the filter; the default preset is never entered in its list.
    if (directory != nullptr && kind != PresetKind::Default)
        directory->presets.push_back (this);
}

Preset::~Preset()
{
    if (directory != nullptr)
        std::erase (directory->presets, this);
}

void Preset::setFavourite (bool value)
{
    favourite = value;
    if (value && std::find (directoryNames.begin(), directoryNames.end(), "FAVOURITES") == directoryNames.end())
        directoryNames.push_back ("FAVOURITES");
    else
        std::erase (directoryNames, juce::String ("FAVOURITES"));
}

PresetDirectory::PresetDirectory (int directoryType, juce::String directoryName)
    : PresetObject (fixedDirectoryName (directoryType, directoryName), true)
{
    packInfo.type = directoryType;
}

//==============================================================================
PresetManager::PresetManager (juce::String extension, EmbeddedData archive, juce::String defaultName, std::unique_ptr<PresetParser> parserToUse)
    : parser (parserToUse != nullptr ? std::move (parserToUse) : std::make_unique<PresetParser>()),
      presetExtension (std::move (extension)),
      defaultPresetName (std::move (defaultName)),
      factoryArchive (archive)
{
    userDirectory = new PresetDirectory (PresetDirectoryType::User, {});
    allDirectory = new PresetDirectory (PresetDirectoryType::All, {});
    favouritesDirectory = new PresetDirectory (PresetDirectoryType::Favourites, {});
    directories = { allDirectory, favouritesDirectory, userDirectory };
    favouritesInbox = std::make_shared<FavouritesInbox>();
    favouritesInbox->manager = this;
}

PresetManager::PresetManager()
    : PresetManager ("ksprs", {}, {}, nullptr)
{
}

PresetManager::~PresetManager()
{
    // No message is served from here on, and one being served ends first (a host may delete the
    // instance on a thread of its own while the message thread is in one). The user's last stars
    // stay with the favourites writer, which stores them once the settings file is free.
    close();
    // The scan task goes first: it must be over before anything it could report to disappears.
    stopCategoryScan();
    scanTasks.clear();
    cancelPendingUpdate();

    for (auto* preset : presets)
        delete preset;
    presets.clear();
    for (auto* directory : directories)
        delete directory;
    directories.clear();
    parser.reset();
    archiveReader.reset();
    archiveStream.reset();
}

void PresetManager::initialise (PresetManagerDelegate& delegateToUse, DSPKernel& kernel, juce::ValueTree defaultStateToUse)
{
    delegate = &delegateToUse;
    favouritesStore = delegate->getFavouritesStore();
    followFavouritesStore();
    defaultState = defaultStateToUse;
    setKernel (&kernel);

    if (factoryArchive.data != nullptr && factoryArchive.size > 0)
    {
        archiveStream = std::make_unique<juce::MemoryInputStream> (factoryArchive.data, factoryArchive.size, false);
        archiveReader = std::make_unique<juce::ZipFile> (archiveStream.get(), false);
        loadFactoryArchive();
    }

    std::sort (directories.begin(), directories.end(), comparePresetDirectories);
    sortPresets();
    presets.insert (presets.begin(), new Preset ("DEFAULT", PresetKind::Default, directories.front(), { "ALL" }, {}));

    scanUserPresets();
    scanFactoryContent();
    scanUserContent();

    userDirectory->packInfo.packName = "User Presets";
    userDirectory->packInfo.packDescription = "Your own amazing presets!";
    if (const auto png = userPackImage(); png.data != nullptr)
        userDirectory->image = juce::ImageFileFormat::loadFrom (png.data, png.size);

    if (defaultPresetName.isNotEmpty())
        selectPresetByName (defaultPresetName, true);

    startCategoryScan();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PresetManager::readArchiveDocument (int entryIndex)
{
    if (archiveReader == nullptr)
        return nullptr;
    const std::unique_ptr<juce::InputStream> in (archiveReader->createStreamForEntry (entryIndex));
    if (in == nullptr)
        return nullptr;
    // One byte more than a document may have, so that a larger one is refused as too large.
    juce::MemoryBlock bytes;
    in->readIntoMemoryBlock (bytes, static_cast<ssize_t> (maximumDocumentBytes + 1));
    return readXmlDocument (bytes.getData(), bytes.getSize()).root;
}

void PresetManager::loadFactoryArchive()
{
    if (archiveReader == nullptr)
        return;

    const auto presetSuffixLength = presetExtension.length() + 1;

    // A pack is named by its folder: the text after the top folder, in upper case.
    const auto packNameOf = [] (const juce::String& folderPath)
    {
        auto packName = folderPath.toUpperCase();
        return packName.containsChar ('/') ? packName.fromFirstOccurrenceOf ("/", false, false) : packName;
    };
    const auto packNamed = [this] (const juce::String& packName)
    {
        for (auto* directory : directories)
            if (directory->getType() == PresetDirectoryType::Pack && directory->name == packName)
                return directory;
        auto* created = new PresetDirectory (PresetDirectoryType::Pack, packName);
        directories.push_back (created);
        return created;
    };

    for (int i = 0; i < archiveReader->getNumEntries(); ++i)
    {
        const auto* entry = archiveReader->getEntry (i);
        if (entry == nullptr)
            continue;
        const auto& entryName = entry->filename;

        if (entryName == "Presets/")
            continue;

        if (entryName.endsWithChar ('/'))
        {
            packNamed (packNameOf (entryName.dropLastCharacters (1)));
            continue;
        }

        // Every file belongs to the pack folder its path names, whether or not the archive lists
        // that folder as an entry of its own (archivers may leave folder entries out); files
        // directly in the top folder belong to no pack and are ignored.
        const auto folderPath = entryName.upToLastOccurrenceOf ("/", false, false);
        const bool isPreset = entryName.contains (presetExtension);
        const bool isPackInfo = ! isPreset && entryName.contains ("packInfo.plist");
        const bool isPackImage = ! isPreset && ! isPackInfo && entryName.contains ("packImage.png");
        if (! folderPath.containsChar ('/') || ! (isPreset || isPackInfo || isPackImage))
            continue;
        auto* pack = packNamed (packNameOf (folderPath));

        if (isPreset)
        {
            const auto presetName = entryName.dropLastCharacters (presetSuffixLength)
                                        .fromFirstOccurrenceOf ("/", false, false)
                                        .fromFirstOccurrenceOf ("/", false, false)
                                        .toUpperCase();
            addArchivePreset (i, pack, presetName);
        }
        else if (isPackInfo)
        {
            pack->packInfo = parser->readPackInfo (readArchiveDocument (i).get());
        }
        else
        {
            juce::MemoryBlock bytes;
            if (const std::unique_ptr<juce::InputStream> in (archiveReader->createStreamForEntry (i)); in != nullptr)
                in->readIntoMemoryBlock (bytes);
            pack->image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        }
    }
}

void PresetManager::addArchivePreset (int entryIndex, PresetDirectory* pack, const juce::String& presetName)
{
    auto categories = readPresetCategories (readArchiveDocument (entryIndex).get());
    presets.push_back (new Preset (presetName, PresetKind::Factory, pack, { "ALL", pack->name }, std::move (categories), entryIndex));
}

//==============================================================================
bool PresetManager::comparePresets (const Preset* a, const Preset* b)
{
    if (a->kind == PresetKind::Default || b->kind == PresetKind::Default)
        return a->kind == PresetKind::Default && b->kind != PresetKind::Default;
    return a->name.compare (b->name) < 0;
}

bool PresetManager::comparePresetDirectories (const PresetDirectory* a, const PresetDirectory* b)
{
    if (a->getType() != b->getType())
        return a->getType() < b->getType();
    if (a->packInfo.isOwnPack != b->packInfo.isOwnPack)
        return a->packInfo.isOwnPack;
    return a->name.compare (b->name) < 0;
}

void PresetManager::sortPresets()
{
    std::sort (presets.begin(), presets.end(), comparePresets);
}

//==============================================================================
PresetData PresetManager::readPresetData (const Preset& preset)
{
    if (preset.kind == PresetKind::Default)
    {
        PresetData data;
        data.state = defaultState.createCopy();
        data.readable = true;
        return data;
    }

    auto* parameters = delegate != nullptr ? &delegate->getParameterList() : nullptr;
    const auto document = preset.kind == PresetKind::Factory ? readArchiveDocument (preset.archiveIndex) : readXmlFile (preset.file);
    return parser->readPreset (defaultState, document.get(), parameters);
}

bool PresetManager::loadPreset (Preset* preset)
{
    if (preset == nullptr)
        return false;
    const juce::ScopedLock lock (stateLock);
    runHandedOverTasks();
    pendingPreset = preset;
    if (preset == currentPreset)
        return false;

    auto data = readPresetData (*preset);
    if (! data.readable)
    {
        // A damaged or vanished file is refused: the current sound and preset stay.
        pendingPreset = currentPreset;
        return false;
    }

    if (delegate != nullptr)
        delegate->applyPresetState (data.state);
    modified.store (false);
    headerNeedsUpdate.store (true);
    presetLoaded (preset, std::move (data));
    currentPreset = preset;
    pendingPreset = preset;
    unlistedPresetName.clear();
    return true;
}

juce::String PresetManager::getCurrentPresetName() const
{
    return currentPreset != nullptr ? currentPreset->name : unlistedPresetName;
}

bool PresetManager::selectPresetByName (const juce::String& presetName, bool load)
{
    const juce::ScopedLock lock (stateLock);
    runHandedOverTasks();
    const auto wanted = presetName.toUpperCase();
    const auto found = std::find_if (presets.begin(), presets.end(), [&wanted] (const Preset* p) { return p->name == wanted; });
    if (found == presets.end())
        return false;

    if (load)
    {
        loadPreset (*found);
    }
    else
    {
        currentPreset = *found;
        pendingPreset = *found;
        unlistedPresetName.clear();
    }
    return true;
}

//==============================================================================
bool PresetManager::isMessageThread()
{
    // The framework guards the message thread's identity with a lock of its own when asked this
    // way, as a host's wrapper may hand that role to another thread at any moment (the Linux one
    // does as the host attaches an editor). Asking whether this thread holds the message thread's
    // lock would read that identity without the guard: such a thread counts as another thread,
    // whose way every caller also takes safely.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages == nullptr || messages->isThisTheMessageThread();
}

void PresetManager::runOnMessageThread (std::function<void()> task)
{
    const juce::ScopedLock lock (stateLock);
    if (isMessageThread() && ! runningHandedOverTasks)
    {
        runHandedOverTasks();
        task();
        return;
    }
    // From a task that is running, the new one follows the tasks already waiting.
    handedOverTasks.push_back (std::move (task));
    if (! isMessageThread())
        triggerAsyncUpdate();
}

void PresetManager::runHandedOverTasks()
{
    if (! isMessageThread())
        return;
    const juce::ScopedLock lock (stateLock);
    // A task that loads a preset or a table comes back here: the tasks after it wait for it to end.
    if (runningHandedOverTasks)
        return;
    const juce::ScopedValueSetter<bool> running (runningHandedOverTasks, true);
    while (! handedOverTasks.empty())
    {
        auto task = std::move (handedOverTasks.front());
        handedOverTasks.erase (handedOverTasks.begin());
        task();
    }
}
} // namespace kestrun
