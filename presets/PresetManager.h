#pragma once

#include "presets/FavouritesWriter.h"
#include "presets/PresetParser.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrun
{
class DSPKernel;
class ParameterList;
class PresetDirectory;

/** Where a preset's parameter state comes from. */
namespace PresetKind
{
    enum : int
    {
        /** A file in the user's "Presets" folder (or, from older versions, the product folder). */
        User = 1,
        /** The built-in "DEFAULT": every parameter at its default. */
        Default = 2,
        /** An entry of the factory archive compiled into the module. */
        Factory = 3
    };
} // namespace PresetKind

/** The kinds of browser folder; also the first key of the folder order. */
namespace PresetDirectoryType
{
    enum : int
    {
        All = 0,
        User = 1,
        Favourites = 2,
        Pack = 3
    };
} // namespace PresetDirectoryType

/** Bytes compiled into the module. */
struct EmbeddedData
{
    const void* data = nullptr;
    std::size_t size = 0;
};

/** The common base of presets and browser folders. */
class PresetObject
{
public:
    PresetObject (juce::String objectName, bool directory, juce::File presetFile = {});
    virtual ~PresetObject() = default;

    PresetObject (const PresetObject&) = delete;
    PresetObject& operator= (const PresetObject&) = delete;

    /** Display name; upper case for presets and packs. */
    juce::String name;
    bool isDirectory = false;
    /** A user preset's file; empty for every other entry. */
    juce::File file;
};

/** One preset the user can choose. Message thread only. */
class Preset : public PresetObject
{
public:
    /** Enters the preset into its directory's list (except the default preset, which ALL never lists). */
    Preset (juce::String presetName, int presetKind, PresetDirectory* ownDirectory, std::vector<juce::String> names,
            std::vector<juce::String> presetCategories, int entryIndex = -1, juce::File presetFile = {});
    /** Leaves the directory's list. */
    ~Preset() override;

    /** Sets or clears the flag; "FAVOURITES" joins or leaves directoryNames with it. Stores nothing. */
    void setFavourite (bool value);

    /** A PresetKind. */
    int kind;
    /** The pack, USER, or ALL for the default preset. Not owned. */
    PresetDirectory* directory;
    bool favourite = false;
    /** "ALL", then the own directory's name, then "FAVOURITES" while a favourite; the list filter reads it. */
    std::vector<juce::String> directoryNames;
    /** Lower case, in file order. */
    std::vector<juce::String> categories;
    /** The factory archive entry; -1 for other kinds. */
    int archiveIndex;
};

/** A browser folder: ALL, USER, FAVOURITES or one factory pack. Message thread only. */
class PresetDirectory : public PresetObject
{
public:
    /** Types 0 to 2 take their fixed names ("ALL", "USER", "FAVOURITES"); a pack keeps the given one. */
    PresetDirectory (int directoryType, juce::String directoryName);
    ~PresetDirectory() override = default;

    /** A PresetDirectoryType (kept in packInfo.type). */
    int getType() const noexcept { return packInfo.type; }

    PresetPackInfo packInfo;
    /** The pack's picture; null when it has none. */
    juce::Image image;
    /** The presets whose directory this is, in creation order. Not owned. */
    std::vector<Preset*> presets;
};

/** Told on the message thread when a change of the favourites that was being written has been stored or refused. */
class FavouritesListener
{
public:
    virtual ~FavouritesListener() = default;
    /**
        The flags now show what the store holds, with the changes made since
        that are still to be stored; message is what the user should be told
        (why the change was refused, or that the settings file was set aside),
        empty when there is nothing to tell.
    */
    virtual void favouritesSettled (const juce::String& message) = 0;
    /**
        The flags changed to show what a write of the same store left in it
        (another instance's, or one a closed instance left behind), with this
        instance's changes still to be stored on top. Nothing to tell the user.
    */
    virtual void favouritesFollowed() {}
};

/** What the preset service needs of the processor. */
class PresetManagerDelegate
{
public:
    virtual ~PresetManagerDelegate() = default;

    /** Replaces the whole parameter state (a preset load or a restored state). */
    virtual void applyPresetState (juce::ValueTree state) = 0;
    /**
        Where the favourites text is stored persistently, and how a change is
        made to it as it is stored then (with whatever else stored favourites
        meanwhile), as a value that needs nothing of the delegate: the
        favourites writer stores the changes on a thread of its own, and may
        still be storing them after the delegate is gone. Asked once, when the
        manager starts.
    */
    virtual FavouritesStore getFavouritesStore() = 0;
    /** Reads the stored favourites text back and, when not empty, hands it to applyFavourites. */
    virtual void loadFavourites() = 0;
    /** The engine's parameters, for the texts of destination and choice values. */
    virtual ParameterList& getParameterList() = 0;
    /** A deep copy of the current parameter state. */
    virtual juce::ValueTree copyCurrentState() = 0;
};

/**
    The preset service of one plug-in instance: every preset the user can
    choose (factory packs read from the embedded archive, user preset files and
    the built-in default), the browser folders, the list filter, favourites,
    and the current preset with the flags through which the editor's header
    learns that it changed or was modified.

    Everything runs on the message thread, except the flags (set by parameter
    changes on any thread), the background category scan, which works on a
    snapshot of file names and hands its results back to the message thread,
    and a host's state save or restore, which may come on a thread of the
    host's own: a save reads what it names under the state lock, and a restore
    hands what only the message thread may do over to it (runOnMessageThread).
    What the user changed about the favourites that is not stored yet is
    under the state lock too: the process's favourites writer, should it go
    while the instance lives, takes it over from whichever thread ends it.
*/
class PresetManager : private juce::AsyncUpdater
{
public:
    /**
        extension: the preset file extension without the dot; archive: a ZIP of
        a "Presets" folder with one folder per pack (may be empty); defaultName:
        the preset loaded at start-up (empty: none).
    */
    PresetManager (juce::String extension, EmbeddedData archive, juce::String defaultName, std::unique_ptr<PresetParser> parserToUse);
    /** No factory presets, no start-up preset, the plain parser. */
    PresetManager();
    ~PresetManager() override;

    PresetManager (const PresetManager&) = delete;
    PresetManager& operator= (const PresetManager&) = delete;

    /** Start-up: factory packs, user presets, favourites, wavetables, the default preset, then the background scan. */
    void initialise (PresetManagerDelegate& delegateToUse, DSPKernel& kernel, juce::ValueTree defaultStateToUse);

    /**
        Loads a preset (state, and in the product its wavetables) and makes it
        current. False, with nothing loaded, for null or the current preset.
    */
    virtual bool loadPreset (Preset* preset);

    /** The first preset whose name equals name in upper case: loaded, or only made current. False when none. */
    bool selectPresetByName (const juce::String& presetName, bool load);

    /**
        The name the header shows: the current preset's, else the name a
        restored state carried when no listed preset has it; empty when neither.
        Message thread, or another thread holding the state lock.
    */
    juce::String getCurrentPresetName() const;

    //==============================================================================
    /**
        Makes a saved state one moment of the instrument. The message thread
        holds it while it changes what a state names (the current preset, the
        preset list, the oscillators' tables), and a state save or restore
        holds it on whichever thread the host calls it. Never the audio thread.
    */
    juce::CriticalSection& getStateLock() const noexcept { return stateLock; }

    /**
        Whether this thread may do what only the message thread does: it is the
        message thread, or there is no message thread at all. Any thread may ask,
        also while a host hands the message thread's role to another thread; one
        that merely holds the message thread's lock counts as another thread.
    */
    static bool isMessageThread();

    /**
        Any thread: runs task on the message thread, with the state lock held.
        There it runs at once; from another thread it runs on the message
        thread soon after, and in any case before the message thread next
        loads or selects a preset, rescans the presets, saves or restores a
        state, or (through the processor) undoes, redoes, randomises or
        changes a wavetable, so that what happened first comes first.
    */
    void runOnMessageThread (std::function<void()> task);

    /** Message thread: runs what other threads handed over, in the order it came; elsewhere nothing. */
    void runHandedOverTasks();

    /** A preset's data as a load would apply it; readable is false when its document cannot be read. */
    PresetData readPresetData (const Preset& preset);

    //==============================================================================
    /** The presets of the selected directory that pass the category and search filters, in list order. */
    std::vector<Preset*> getFilteredPresets();

    /** Rebuilds the user presets from disk; pointers to user presets taken before become invalid. */
    void scanUserPresets();

    /**
        Writes the current state as the user preset name (overwriting one of
        that name, in any letter case) and rescans. False when the name is not
        a plain file name (see isValidUserPresetName) or the file could not be
        written; then nothing on disk changed, and writeProblem says why.
        A preset file that is a symbolic link is written through to its
        target, and the link stays.
    */
    bool saveUserPreset (const juce::String& presetName, std::vector<juce::String> presetCategories);

    /** Deletes a user preset's file from the "Presets" folder and rescans; false when there is none or it cannot be deleted (writeProblem says why). */
    bool deleteUserPreset (Preset* preset);

    /**
        Whether a typed name can become a file in the user "Presets" folder:
        not empty, not beginning with "~" or ".", no path separators or control
        characters, and short enough for a file name.
    */
    static bool isValidUserPresetName (const juce::String& presetName);

    /** Why a typed name cannot be saved, as a message for the user; empty when it can. */
    static juce::String describeUserPresetNameProblem (const juce::String& presetName);

    /** The longest preset name in bytes of UTF-8: the common file name limit of 255 less the extension. */
    static constexpr size_t maximumPresetNameBytes = 255 - 6;

    /**
        Message thread: hands what the user changed about the favourite flags
        since they were last applied or stored to the process's favourites
        writer, which stores it in the delegate's store on a thread of its
        own, so that the message thread never waits for another program's
        lock (nothing happens when nothing changed). Changes made while a write is under way
        are stored together by the next one, which starts when it ends. The
        favourites of presets that are not listed right now (on a drive that
        is not mounted) are no change: they stay stored until the user
        deletes their preset.

        When a write has ended (handled as a message on the message thread),
        the flags show what the store holds, with the changes still to be
        stored on top, and the favourites listeners are told. So they do
        after every other write of the same store in this process (another
        instance's). Of two clicks on one star in this process, the later one
        is what the store keeps, whichever instance's write ends first. A change that
        could not be stored is not counted as stored: its flags go back to
        what the store holds, and writeProblem says why, so that what the
        browser shows and what the settings file holds never differ unseen.
        Nothing of a refused change is written later. A stored one that set
        an unreadable settings file aside says so in writeNotice.
    */
    void storeFavourites();

    /**
        Message thread: waits until every change of the favourites handed to
        the writer has been stored or refused, and takes the outcome in (as
        when a write ends). For callers with nothing else to do meanwhile (a
        tool, a test). The end of the instance waits for nothing: see close.
    */
    void finishFavouriteWrites();

    /**
        The instance is going (called by the processor first thing as it is
        deleted, and by the destructor): no message or handed-over task is
        served from here on, and one being served has ended when this returns.
        The changes of the favourites not stored yet (the write under way, and
        what waits behind it, the lines of deleted presets that a refused
        write could not take out among them) stay with the process's
        favourites writer, which stores them once the store is free, without
        anybody waiting for them, or names them when the process ends first.
        So they do when the writer goes (the process ends, the module is
        unloaded) while the instance is still alive: the writer takes them
        over then, on whichever thread ends it, and the instance hands nothing
        more to it afterwards.
    */
    void close();

    /** Whether a change of the favourites is being written. */
    bool isWritingFavourites() const;

    /** Message thread: told when a change of the favourites that was being written has been stored or refused. */
    void addFavouritesListener (FavouritesListener* listener) { favouritesListeners.add (listener); }
    void removeFavouritesListener (FavouritesListener* listener) { favouritesListeners.remove (listener); }

    /**
        Sets the favourite flags from a favourites text ("DIRECTORY/NAME" per
        line; a line that does not split into two parts at "/" or names no
        listed preset is ignored). Takes time in proportion to the lines and
        presets. The flags set are what the next storeFavourites compares with;
        the user's changes that are still to be stored stay shown on top.
    */
    void applyFavourites (const juce::String& text);

    //==============================================================================
    /** Message thread: applies the categories the background scan has read so far (getFilteredPresets does too). */
    void applyScannedCategories();

    /** The background scan has read every file it was given. */
    bool isCategoryScanFinished() const;

    PresetParser& getParser() noexcept { return *parser; }
    PresetManagerDelegate* getDelegate() const noexcept { return delegate; }
    const juce::ValueTree& getDefaultState() const noexcept { return defaultState; }
    const juce::String& getPresetExtension() const noexcept { return presetExtension; }

    /** Default preset first, then ascending name. */
    static bool comparePresets (const Preset* a, const Preset* b);
    /** Ascending type, the maker's own packs first, then ascending name. */
    static bool comparePresetDirectories (const PresetDirectory* a, const PresetDirectory* b);

    //==============================================================================
    /** The current state differs from the loaded preset. Written from any thread. */
    std::atomic<bool> modified { false };
    /** The header should redraw the preset name; the header clears it. Written from any thread. */
    std::atomic<bool> headerNeedsUpdate { true };
    /** The preset name the last restored plug-in state carried. */
    juce::String restoredPresetName;
    /** A restored state's preset name that no listed preset has; cleared when a preset becomes current. */
    juce::String unlistedPresetName;
    /** The USER directory (also in directories). */
    PresetDirectory* userDirectory = nullptr;
    /** Owned. ALL, USER, FAVOURITES, then the packs (after start-up, in directory order). */
    std::vector<PresetDirectory*> directories;
    /** Owned. Every preset, in list order ("DEFAULT" first). */
    std::vector<Preset*> presets;
    /** The category filter (lower case); empty passes everything. */
    std::vector<juce::String> selectedCategories;
    /** The search filter; empty passes everything. */
    juce::String searchText;
    /** The preset whose state was last loaded or selected; may be null. */
    Preset* currentPreset = nullptr;
    /** The preset most recently asked for (the browser highlights it); equals currentPreset at rest. */
    Preset* pendingPreset = nullptr;
    /** The directory filter; null means ALL. */
    PresetDirectory* selectedDirectory = nullptr;
    /**
        Why the last save or delete of a user preset, or the last change of
        the favourites, could not be written, as a sentence for the user that
        names the file; empty when it was written.
    */
    juce::String writeProblem;
    /**
        What the user should know of the last change of the favourites that
        was stored: that the settings file, which could not be read, was kept
        beside and written anew. Empty otherwise.
    */
    juce::String writeNotice;

protected:
    /** The engine, for products that load more than parameters. The base does nothing. */
    virtual void setKernel (DSPKernel*) {}
    /** After a preset's state was applied. The base does nothing. */
    virtual void presetLoaded (Preset*, PresetData) {}
    /** Start-up scans of factory and user content other than presets (the product's wavetables). */
    virtual void scanFactoryContent() {}
    virtual void scanUserContent() {}

    /** Walks the factory archive: one directory per pack folder, one preset per preset file. */
    void loadFactoryArchive();
    /** One factory preset for archive entry index, in pack. */
    void addArchivePreset (int entryIndex, PresetDirectory* pack, const juce::String& presetName);

private:
    struct CategoryScan;

    /** A deleted preset's line to take out of the store, and when the user deleted it (FavouritesWriter::nextClick, and the moment). */
    struct Removal
    {
        juce::String line;
        std::uint64_t clicked = 0;
        std::chrono::steady_clock::time_point clickedAt = std::chrono::steady_clock::now();
    };

    /** A star the user clicked that the store does not hold yet, and when (FavouritesWriter::nextClick, and the moment). */
    struct UnstoredFavourite
    {
        bool starred = false;
        std::uint64_t clicked = 0;
        std::chrono::steady_clock::time_point clickedAt = std::chrono::steady_clock::now();
    };

    /** A write of the favourites under way: the flags it stores, and the writer's handle on it. */
    struct FavouritesWrite
    {
        /** The favourite lines it changes, and to what: shown on top of what the store holds until it ends. */
        std::map<juce::String, bool> flags;
        /** The lines of deleted presets it removes: back to removalsCarried should it be refused. */
        std::vector<Removal> removals;
        std::shared_ptr<FavouritesWriter::Write> write;
    };

    void addUserPreset (const juce::File& presetFile, const juce::String& presetName);
    /** Hands the change the flags made since they were last applied or stored, and the removal of the deleted presets' lines, to the writer. */
    void storeFavouriteChanges (std::vector<juce::String> deleted);
    /**
        Under the state lock: gives the writer everything of the favourites
        not stored yet (the write under way, kept until stored, and the
        changes behind it), for nobody to wait for, as the instance goes or
        the writer does.
    */
    void handFavouritesToWriter (FavouritesWriter& writer);
    /**
        The writer goes while this instance lives (on the thread that ends it,
        wherever the message thread is): hands it what is not stored yet,
        waiting for the state lock no later than until.
    */
    void handOverFavouritesAtEnd (FavouritesWriter& writer, std::chrono::steady_clock::time_point until);
    /**
        Records in unstoredFavourites, with the moment of the click, how the
        flags differ from what the store holds with the write under way, and
        each flag clicked since it was recorded there.
    */
    void noteFavouriteChanges();
    /** Sets the flags of the listed presets a set of favourite lines names to the value given for each. */
    void showFavourites (const std::map<juce::String, bool>& flags);
    /** Over the flags of what the store holds: no star for deleted presets' lines, then the write under way and the changes still to be stored. */
    void showChangesOnTop();
    void startFavouritesWrite (FavouritesChange change, std::map<juce::String, bool> flags, std::vector<Removal> removals);
    /** Takes in a write that has ended: its outcome, what the store holds, and the next write. */
    void settleFavouritesWrite();
    /** Asks the favourites writer for what the store holds after each of its writes (showStoredFavourites). */
    void followFavouritesStore();
    /** Message thread: a write of the store ended; the flags show what it holds unless a later write was shown already. */
    void showStoredFavourites (const FavouritesOutcome& outcome);
    /**
        The favourites lines the user changed that no write is under way for, in
        list order, with the deleted presets' lines, since the earliest of their
        clicks; flags gets what each line was changed to, removals the deleted
        presets' lines. The removals a refused write carries over go with it
        when it changes anything else, or when always is set.
    */
    FavouritesChange takeUnstoredChange (std::map<juce::String, bool>& flags, std::vector<Removal>& removals, bool always);
    /** Whether a deleted preset's line is still to be removed from the store (it shows no star meanwhile). */
    bool isRemovalPending (const juce::String& line) const;
    bool isRemovalCarried (const juce::String& line) const;
    void sortPresets();
    /** The document of a factory archive entry, read as every outside document is; null when unreadable. */
    std::unique_ptr<juce::XmlElement> readArchiveDocument (int entryIndex);
    void startCategoryScan();
    void stopCategoryScan();
    void handleAsyncUpdate() override;

    mutable juce::CriticalSection stateLock;
    /** Under the state lock: what other threads left for the message thread, oldest first. */
    std::vector<std::function<void()>> handedOverTasks;
    bool runningHandedOverTasks = false;
    /** Under the state lock: the manager is going, and serves no more messages. */
    bool closing = false;

    /** The favourites text lines of the presets starred when the flags were last applied or stored. */
    std::vector<juce::String> storedFavourites;
    /** Favourite lines the user changed, and to what, that the store does not hold yet and no write is under way for. */
    std::map<juce::String, UnstoredFavourite> unstoredFavourites;
    /** Lines of deleted presets, for the next write to remove. */
    std::vector<Removal> removalsToStore;
    /**
        Lines of deleted presets whose removal a write could not store: they go
        with the next write, so that a preset saved later under such a name
        does not come up starred.
    */
    std::vector<Removal> removalsCarried;
    /** Where the favourites are stored, as the delegate gave it at start-up. */
    FavouritesStore favouritesStore;
    /** While kept, the favourites writer tells this instance what the store holds after each write of it. */
    std::shared_ptr<void> favouritesFollower;
    /** While kept, the favourites writer takes over what this instance has not stored when it goes first. */
    std::shared_ptr<void> favouritesHandOver;
    /** The serial of the latest write whose outcome the flags show (FavouritesOutcome::serial). */
    std::uint64_t shownSerial = 0;
    /** The write under way, if any. */
    std::unique_ptr<FavouritesWrite> favouritesWrite;
    /**
        How the end of a write reaches the manager: a message to the message
        thread, which finds nobody once the manager is closing. Shared with
        every message on its way.
    */
    struct FavouritesInbox
    {
        std::mutex lock;
        /** Under lock: null once the manager is closing. */
        PresetManager* manager = nullptr;
        /** The process's writer went first and took over what was not stored: nothing more is handed to it. */
        std::atomic<bool> writerGone { false };
    };
    std::shared_ptr<FavouritesInbox> favouritesInbox;
    juce::ListenerList<FavouritesListener> favouritesListeners;

    PresetDirectory* allDirectory = nullptr;
    PresetDirectory* favouritesDirectory = nullptr;
    std::unique_ptr<PresetParser> parser;
    PresetManagerDelegate* delegate = nullptr;
    juce::ValueTree defaultState;
    juce::String presetExtension;
    juce::String defaultPresetName;
    EmbeddedData factoryArchive;
    std::unique_ptr<juce::MemoryInputStream> archiveStream;
    std::unique_ptr<juce::ZipFile> archiveReader;

    /** The scan's shared record (its file list, results and stop flag); the task holds it too. */
    std::shared_ptr<CategoryScan> scan;
    std::vector<std::future<void>> scanTasks;
    /** Set by the first scan, at the end of start-up: every rescan of the user presets then starts a new one. */
    bool categoryScanEnabled = false;
};
} // namespace kestrun
