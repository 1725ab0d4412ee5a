#include "presets/FavouritesWriter.h"

#include "presets/FileAccess.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace kestrun
{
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

//==============================================================================
bool FavouritesWriter::Write::hasEnded() const
{
    const std::scoped_lock guard (lock);
    return ended;
}

void FavouritesWriter::Write::waitUntilEnded() const
{
    std::unique_lock guard (lock);
    endedSignal.wait (guard, [this] { return ended; });
}

FavouritesOutcome FavouritesWriter::Write::getOutcome() const
{
    const std::scoped_lock guard (lock);
    return outcome;
}

//==============================================================================
namespace
{
FavouritesOutcome runStore (const FavouritesStore& where, const std::vector<FavouritesChange>& changes, int patienceMilliseconds)
{
    try
    {
        return where.store (changes, patienceMilliseconds);
    }
    catch (const std::exception& failure)
    {
        FavouritesOutcome outcome;
        outcome.result = juce::Result::fail (failure.what());
        return outcome;
    }
}

/** The one place a change that nobody can be told of any more goes when it is lost: the host's log. */
void tellLost (const FavouritesChange& change, const FavouritesOutcome& outcome)
{
    juce::StringArray lines;
    for (const auto& line : change.added)
        lines.add ("+" + line);
    for (const auto& line : change.removed)
        lines.add ("-" + line);
    std::fprintf (stderr, "Kestrun: the favourites could not be saved (%s): %s\n", lines.joinIntoString (", ").toRawUTF8(),
                  outcome.result.getErrorMessage().toRawUTF8());
}
} // namespace

FavouritesWriter::FavouritesWriter() = default;

FavouritesWriter& FavouritesWriter::get()
{
    // Made on first use, so it goes before the framework's own objects when the module unloads;
    // its destructor ends the thread before the module's code does.
    static FavouritesWriter writer;
    return writer;
}

std::shared_ptr<FavouritesWriter::Write> FavouritesWriter::store (FavouritesStore where, FavouritesChange change, std::function<void()> whenEnded)
{
    auto write = std::make_shared<Write>();
    write->store = std::move (where);
    write->change = std::move (change);
    if (write->change.since == std::chrono::steady_clock::time_point())
        write->change.since = std::chrono::steady_clock::now();
    write->whenEnded = std::move (whenEnded);
    bool queued = false;
    {
        const std::scoped_lock guard (lock);
        queued = enqueue (write);
    }
    if (! queued)
        storeHere (write);
    return write;
}

void FavouritesWriter::storeWhenPossible (FavouritesStore where, FavouritesChange change)
{
    keepUntilStored (store (std::move (where), std::move (change), nullptr));
}

std::shared_ptr<void> FavouritesWriter::follow (const juce::String& storeName, std::function<void (const FavouritesOutcome&)> told)
{
    auto follower = std::make_shared<Follower> (Follower { storeName, std::move (told) });
    const std::scoped_lock guard (lock);
    std::erase_if (followers, [] (const std::weak_ptr<Follower>& gone) { return gone.expired(); });
    followers.push_back (follower);
    return follower;
}

std::shared_ptr<void> FavouritesWriter::handOverAtEnd (std::function<void (FavouritesWriter&, std::chrono::steady_clock::time_point)> handOver)
{
    auto one = std::make_shared<Living> (Living { std::move (handOver) });
    const std::scoped_lock guard (lock);
    std::erase_if (living, [] (const std::weak_ptr<Living>& gone) { return gone.expired(); });
    living.push_back (one);
    return one;
}

std::uint64_t FavouritesWriter::nextClick() noexcept
{
    static std::atomic<std::uint64_t> clicks { 0 };
    return ++clicks;
}

std::vector<FavouritesChange> FavouritesWriter::latestClicks (const std::vector<std::shared_ptr<Write>>& batch,
                                                               std::map<juce::String, std::uint64_t>& taken)
{
    // Clicks reach the writer in the order their instances' writes end, not in the order they
    // were made: a click that an instance held while its own write waited may come after a later
    // click of another instance on the same line, and must not undo it.
    auto latest = storedClicks[batch.front()->store.name];
    for (const auto& write : batch)
        for (const auto& [line, click] : write->change.clicked)
            latest[line] = std::max (latest[line], click);

    std::vector<FavouritesChange> changes;
    for (const auto& write : batch)
    {
        auto change = write->change;
        for (const auto& [line, click] : write->change.clicked)
        {
            if (click < latest[line])
            {
                std::erase (change.added, line);
                std::erase (change.removed, line);
            }
            else
            {
                taken[line] = click;
            }
        }
        changes.push_back (std::move (change));
    }
    return changes;
}

void FavouritesWriter::written (const FavouritesStore& where, FavouritesOutcome& outcome, const std::map<juce::String, std::uint64_t>& taken)
{
    std::vector<std::shared_ptr<Follower>> toTell;
    {
        const std::scoped_lock guard (lock);
        outcome.serial = ++writes;
        // A refused change is taken back: its clicks are not what the store keeps.
        if (outcome.result.wasOk())
        {
            auto& stored = storedClicks[where.name];
            for (const auto& [line, click] : taken)
                stored[line] = std::max (stored[line], click);
        }
        if (outcome.read)
            for (const auto& weak : followers)
                if (auto follower = weak.lock(); follower != nullptr && follower->store == where.name)
                    toTell.push_back (std::move (follower));
    }
    for (const auto& follower : toTell)
        follower->told (outcome);
}

void FavouritesWriter::keepUntilStored (const std::shared_ptr<Write>& write)
{
    {
        const std::scoped_lock guard (write->lock);
        write->keptUntilStored = true;
        write->whenEnded = nullptr;
        if (! write->ended || write->outcome.result.wasOk())
            return;
        // Refused, and nobody took the refusal in: as busy, it goes back into the queue.
        if (! write->outcome.busy)
        {
            tellLost (write->change, write->outcome);
            return;
        }
        write->ended = false;
        write->outcome = {};
    }
    bool queued = false;
    {
        const std::scoped_lock guard (lock);
        queued = enqueue (write);
    }
    if (! queued)
        storeHere (write);
}

bool FavouritesWriter::enqueue (const std::shared_ptr<Write>& write)
{
    // Once the writer's last thread has ended, no other may start: nothing would end it.
    if (ended)
        return false;
    queue.push_back (write);
    if (serving)
        return true;
    // The thread that served the queue last has ended, or is about to: it set serving false as
    // the last thing it did under the lock.
    if (thread.joinable())
        thread.join();
    try
    {
        thread = std::thread ([this] { serve(); });
        serving = true;
        return true;
    }
    catch (const std::system_error&)
    {
        queue.pop_back();
        return false;
    }
}

void FavouritesWriter::storeHere (const std::shared_ptr<Write>& write)
{
    std::map<juce::String, std::uint64_t> taken;
    std::vector<FavouritesChange> changes;
    {
        const std::scoped_lock guard (lock);
        changes = latestClicks ({ write }, taken);
    }
    auto outcome = runStore (write->store, changes, UserFileChange::lockPatienceMilliseconds);
    written (write->store, outcome, taken);
    if (end (*write, outcome, false) == Ended::lost)
        tellLost (write->change, outcome);
}

FavouritesWriter::Ended FavouritesWriter::end (Write& write, const FavouritesOutcome& outcome, bool tryAgain)
{
    std::function<void()> tell;
    auto ending = Ended::told;
    {
        const std::scoped_lock guard (write.lock);
        if (write.keptUntilStored && outcome.result.failed())
        {
            if (tryAgain && outcome.busy)
                return Ended::again;
            ending = Ended::lost;
        }
        write.ended = true;
        write.outcome = outcome;
        tell = std::move (write.whenEnded);
        write.whenEnded = nullptr;
    }
    write.endedSignal.notify_all();
    if (tell)
        tell();
    return ending;
}

void FavouritesWriter::serve()
{
    std::unique_lock guard (lock);
    while (! queue.empty())
    {
        // The first write's store, with every write waiting for the same store, in order.
        std::vector<std::shared_ptr<Write>> batch;
        const auto name = queue.front()->store.name;
        for (auto it = queue.begin(); it != queue.end();)
        {
            if ((*it)->store.name == name)
            {
                batch.push_back (std::move (*it));
                it = queue.erase (it);
            }
            else
            {
                ++it;
            }
        }
        std::map<juce::String, std::uint64_t> taken;
        const auto changes = latestClicks (batch, taken);

        // Going: one last try, within what is left of one patience (to its last millisecond).
        int waiting = patience;
        const bool lastTry = closing;
        if (lastTry)
            waiting = static_cast<int> (std::clamp<long long> (
                std::chrono::ceil<std::chrono::milliseconds> (closingDeadline - std::chrono::steady_clock::now()).count(), 1, patience));
        writing = true;
        guard.unlock();

        auto outcome = runStore (batch.front()->store, changes, waiting);
        written (batch.front()->store, outcome, taken);
        std::vector<std::shared_ptr<Write>> again;
        // The changes that could not be stored together are named together: the store's reason
        // says how long the earliest of them waited.
        FavouritesChange lost;
        for (const auto& write : batch)
        {
            const auto ending = end (*write, outcome, ! lastTry);
            if (ending == Ended::again)
                again.push_back (write);
            if (ending == Ended::lost)
            {
                lost.added.insert (lost.added.end(), write->change.added.begin(), write->change.added.end());
                lost.removed.insert (lost.removed.end(), write->change.removed.begin(), write->change.removed.end());
            }
        }
        if (! lost.isEmpty())
            tellLost (lost, outcome);

        guard.lock();
        writing = false;
        // After the others: a store that stays busy never holds up another store's writes.
        for (auto& write : again)
            queue.push_back (std::move (write));
        changed.notify_all();
    }
    serving = false;
    changed.notify_all();
}

void FavouritesWriter::waitUntilIdle()
{
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return queue.empty() && ! writing && ! serving; });
}

void FavouritesWriter::setLockPatience (int milliseconds)
{
    const std::scoped_lock guard (lock);
    patience = std::max (milliseconds, 1);
}

FavouritesWriter::~FavouritesWriter()
{
    std::vector<std::shared_ptr<Living>> alive;
    std::chrono::steady_clock::time_point deadline;
    {
        const std::scoped_lock guard (lock);
        closing = true;
        closingDeadline = deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (patience);
        // The instances still alive end with the writer: nobody is shown what the store holds.
        followers.clear();
        for (const auto& weak : living)
            if (auto one = weak.lock())
                alive.push_back (std::move (one));
        living.clear();
    }
    // What they have not stored yet joins the last try, as a deleted instance's does. Each waits
    // for its instance's locks no longer than the last try may take.
    for (const auto& one : alive)
    {
        try
        {
            one->handOver (*this, deadline);
        }
        catch (const std::exception& failure)
        {
            std::fprintf (stderr, "Kestrun: the favourites of an instance could not be saved: %s\n", failure.what());
        }
    }
    alive.clear();

    // The thread that serves the queue may have been started anew by a hand-over; none starts
    // after this one ends.
    std::unique_lock guard (lock);
    changed.wait (guard, [this] { return ! serving; });
    ended = true;
    auto last = std::move (thread);
    guard.unlock();
    if (last.joinable())
        last.join();
}
} // namespace kestrun
