#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrun
{
/**
    What the user changed about the favourites since they were last read or
    stored, as favourites text lines ("DIRECTORY/NAME"). The stored text is
    changed by exactly this, so that its other lines (hand-made ones, those of
    presets not listed now, those another instance added meanwhile) stay.
*/
struct FavouritesChange
{
    /** Newly starred, in list order. */
    std::vector<juce::String> added;
    /** No longer starred, or deleted. */
    std::vector<juce::String> removed;
    /**
        When the user last clicked (or deleted) each line, as a number that
        grows with every click in the process (FavouritesWriter::nextClick):
        of two changes of one line, the later click is what the store keeps,
        whichever reaches the writer first. A line without one is stored as
        it comes.
    */
    std::map<juce::String, std::uint64_t> clicked = {};
    /**
        When the user made the earliest of these clicks that is still to be
        stored, so that a change that cannot be stored says how long it
        waited; unset, the moment it is handed to the writer.
    */
    std::chrono::steady_clock::time_point since = {};

    bool isEmpty() const noexcept { return added.empty() && removed.empty(); }

    /**
        The favourites text with this change made: every line naming a removed
        favourite goes, each added one that no line names yet is appended (with
        the line end the text's lines use), and every other line, its line end
        and the order stay as they were. A line ending in a carriage return
        names the same favourite as one without.
    */
    juce::String appliedTo (const juce::String& text) const;
};

/** What became of a change of the favourites, and what the store holds afterwards. */
struct FavouritesOutcome
{
    /** Why the change could not be stored, naming the file and the reason; ok when it was stored. */
    juce::Result result = juce::Result::ok();
    /** The whole favourites text the store holds afterwards, when read is set. */
    juce::String text;
    /** Whether text is what the store holds: after every stored change, and after a refused one when the store could still be read. */
    bool read = false;
    /** Refused only because another change held the store for longer than the patience given: later, it may go through. */
    bool busy = false;
    /** What the user should know of a change that was stored (a settings file that was set aside and written anew); empty otherwise. */
    juce::String notice;
    /** Which write of the process's writer this came from: a later write's is larger. */
    std::uint64_t serial = 0;
};

/**
    Where a change of the favourites goes and how it is stored there, by
    value: the writer that stores it may outlive the instance that made it.
*/
struct FavouritesStore
{
    /** Names the store: changes waiting for one store are stored together, in the order they came. */
    juce::String name;
    /**
        Any thread: makes the changes, in order, to the favourites as the store
        holds them now, waiting at most patienceMilliseconds for other
        programs' changes of it. The outcome gives the whole text stored
        afterwards; a refusal says why, and nothing of the changes is stored
        then. Needs nothing of the instance that made the changes.
    */
    std::function<FavouritesOutcome (const std::vector<FavouritesChange>& changes, int patienceMilliseconds)> store;
};

/**
    The process's writer of the favourites: one thread, shared by every
    instance, which stores the changes handed to it, so that no instance's
    message thread ever waits for another program's lock of the settings
    folder. Changes waiting for the same store are stored together, in the
    order they came, in one write, and of two clicks on one line the later
    one is what the store keeps. After each write, whoever follows the store
    (every instance of it) is told what it holds.

    An instance that goes never waits for its changes either: what it had not
    stored yet is kept here and tried again for as long as the store is busy,
    until it is stored, with nobody to tell (keepUntilStored). When the
    writer itself goes (the plug-in's module is unloaded, the process ends),
    the instances still alive (a host that ends without deleting them) hand
    over what they have not stored yet, as a deleted one does (handOverAtEnd),
    the write under way ends, whatever is still waiting gets one last try
    within what is left of one patience, and what even that could not store
    is named on the standard error stream, with how long it waited since its
    click. The thread ends whenever nothing waits, and no thread of the writer
    outlives it.
*/
class FavouritesWriter
{
public:
    /**
        How long a write here waits for other programs' changes of the
        settings folder: off the message thread it can wait its turn behind a
        queue of writers or a slow disk's flushes.
    */
    static constexpr int lockPatienceMilliseconds = 5000;

    /** A change handed to the writer, and its outcome once it has ended. */
    class Write
    {
    public:
        /** Stored or refused. A write kept until stored ends only when stored, or when the writer goes. */
        bool hasEnded() const;
        /** Waits until it has ended. */
        void waitUntilEnded() const;
        /** What became of it; ok with nothing read until it has ended. */
        FavouritesOutcome getOutcome() const;

    private:
        friend class FavouritesWriter;

        FavouritesStore store;
        FavouritesChange change;
        mutable std::mutex lock;
        mutable std::condition_variable endedSignal;
        /** Under lock: called once, on the thread that ended the write; cleared when nobody is to be told. */
        std::function<void()> whenEnded;
        bool keptUntilStored = false;
        bool ended = false;
        FavouritesOutcome outcome;
    };

    /** The writer of this process (of this module, for a plug-in). */
    static FavouritesWriter& get();

    /**
        Queues a change of a store and returns at once. whenEnded is called,
        on the writer's thread, once the change was stored or refused (refused
        when the store stays busy for lockPatienceMilliseconds). When no
        thread can be had, the change is stored here and now, before this
        returns, with the patience of the message thread, which must not
        stall (UserFileChange::lockPatienceMilliseconds).
    */
    std::shared_ptr<Write> store (FavouritesStore where, FavouritesChange change, std::function<void()> whenEnded);

    /**
        The instance that handed the write over is going: nobody is told when
        it ends, and while its store is busy it is tried again until stored
        (a write already refused as busy goes back into the queue). Refused
        for any other reason, it is named on the standard error stream.
    */
    void keepUntilStored (const std::shared_ptr<Write>& write);

    /** Queues a change that nobody waits for (a going instance's last one), kept until stored. */
    void storeWhenPossible (FavouritesStore where, FavouritesChange change);

    /**
        Any thread: told is called with the outcome of every write of the
        named store that read what the store holds afterwards (stored, or
        refused with the store still readable), on the thread that wrote it,
        for as long as the handle returned is kept. It must need nothing that
        can go while it is kept.
    */
    std::shared_ptr<void> follow (const juce::String& storeName, std::function<void (const FavouritesOutcome&)> told);

    /**
        Any thread: handOver is called once, if the writer goes while the
        handle returned is kept (the module is unloaded or the process ends
        with the instance alive), on the thread that ends the writer: it hands
        this writer what its instance has not stored yet (keepUntilStored,
        storeWhenPossible), waiting for the instance's locks no later than the
        moment given, so that the writer's last try covers it. Wherever the
        instance's threads are then, it must never wait for them longer, and
        must need nothing that can go while the handle is kept.
    */
    std::shared_ptr<void> handOverAtEnd (std::function<void (FavouritesWriter&, std::chrono::steady_clock::time_point)> handOver);

    /** Any thread: the number of a click the user makes now (FavouritesChange::clicked). */
    static std::uint64_t nextClick() noexcept;

    /**
        Waits until nothing is queued or being written and the thread has
        ended: for tools and tests. While a store stays busy, a change kept
        until stored keeps the writer busy too.
    */
    void waitUntilIdle();

    /**
        For tools and tests: how long each write from now on waits for other
        programs' changes of its store, and the writer's last try when it
        goes (lockPatienceMilliseconds unless set). A write under way keeps
        the patience it began with.
    */
    void setLockPatience (int milliseconds);

    /**
        Takes over what the instances still alive have not stored, ends the
        write under way, gives what waits one last try within one patience, and
        ends the thread.
    */
    ~FavouritesWriter();

    FavouritesWriter (const FavouritesWriter&) = delete;
    FavouritesWriter& operator= (const FavouritesWriter&) = delete;

private:
    FavouritesWriter();

    /** Under lock: queues a write and makes sure a thread serves the queue; false when no thread can be had (the write is not queued then). */
    bool enqueue (const std::shared_ptr<Write>& write);
    void serve();
    /** What became of a write that end was given. */
    enum class Ended
    {
        /** Its outcome is what it keeps, and whoever was to be told is told. */
        told,
        /** Kept until stored and only busy: it waits for another try. */
        again,
        /** Kept until stored, and not stored: nobody can be told but the host's log (tellLost). */
        lost
    };
    /** Ends a write with its outcome and tells whoever is to be told, unless it is kept and only busy and tryAgain is set. */
    static Ended end (Write& write, const FavouritesOutcome& outcome, bool tryAgain);
    /** Stores one write on the calling thread with the message thread's patience. */
    void storeHere (const std::shared_ptr<Write>& write);
    /**
        Under lock: the writes' changes, in order, as the store is to take
        them: each line changed only by the latest click on it that the
        writer has met. The clicks taken are added to taken.
    */
    std::vector<FavouritesChange> latestClicks (const std::vector<std::shared_ptr<Write>>& batch, std::map<juce::String, std::uint64_t>& taken);
    /** Counts the write, remembers its clicks once stored, and tells the store's followers what it holds. */
    void written (const FavouritesStore& where, FavouritesOutcome& outcome, const std::map<juce::String, std::uint64_t>& taken);

    struct Follower
    {
        juce::String store;
        std::function<void (const FavouritesOutcome&)> told;
    };

    struct Living
    {
        std::function<void (FavouritesWriter&, std::chrono::steady_clock::time_point)> handOver;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Write>> queue;
    std::thread thread;
    /** A thread serves the queue. */
    bool serving = false;
    /** Writes are being stored (taken out of the queue). */
    bool writing = false;
    /** How long a write waits for its store (setLockPatience). */
    int patience = lockPatienceMilliseconds;
    /** The writer is going: what waits gets one last try, until closingDeadline. */
    bool closing = false;
    std::chrono::steady_clock::time_point closingDeadline;
    /** Under lock: the latest click stored on each line, by store. */
    std::map<juce::String, std::map<juce::String, std::uint64_t>> storedClicks;
    /** Under lock: how many writes were made. */
    std::uint64_t writes = 0;
    /** Under lock: who follows which store; nobody once the writer is closing. */
    std::vector<std::weak_ptr<Follower>> followers;
    /** Under lock: the instances that hand over what they have not stored when the writer goes. */
    std::vector<std::weak_ptr<Living>> living;
    /** Under lock: the writer's last thread has ended; what comes later is stored where it comes (storeHere). */
    bool ended = false;
};
} // namespace kestrun
