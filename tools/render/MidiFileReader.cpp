#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>

namespace kestrun::render
{
namespace
{
juce::uint32 read32 (const juce::uint8* bytes)
{
    return (juce::uint32) bytes[0] << 24 | (juce::uint32) bytes[1] << 16 | (juce::uint32) bytes[2] << 8 | bytes[3];
}

int read16 (const juce::uint8* bytes)
{
    return bytes[0] << 8 | bytes[1];
}

bool hasTag (const juce::uint8* bytes, const char* tag)
{
    return std::memcmp (bytes, tag, 4) == 0;
}

juce::String hex (int byte)
{
    return "0x" + juce::String::toHexString (byte).toUpperCase().paddedLeft ('0', 2);
}

/**
    Reads the events of one track chunk, file[begin, end), one at a time, telling a visitor of
    each: channel (tick, status, its data bytes as they are, missing ones 0), sysex (tick, where
    its length lies, its bytes and their count), meta (tick, type, payload, length) and, when an
    event cannot be read, problem (what is wrong, whether its bytes ran out). The same reading
    checks and counts the events of every track first, and then merges them into blocks of the
    size they need. A file may hold a great many short tracks and keeps a cursor for each while
    they merge, so a cursor holds only where it stands.
*/
class TrackCursor
{
public:
    TrackCursor (size_t begin, size_t endOfChunk) : position ((juce::uint32) begin), end ((juce::uint32) endOfChunk) {}

    /** Reads the next event; false at the end of the track, or when it told the visitor of a problem. */
    template <typename Visitor>
    bool next (const juce::uint8* file, Visitor& visitor)
    {
        if (finished || position == end)
            return false;

        bool ranOut = false;
        const auto delta = readNumber (file, ranOut);
        if (! delta)
            return numberProblem (visitor, "a delta time", ranOut);
        tick += *delta;

        if (position == end)
            return stop (visitor, "it ends inside an event, after its delta time", true);

        int status = file[position];

        if (status < 0x80)
        {
            // Running status: the event repeats the status of the channel message before it.
            // Meta and system exclusive events in between leave it standing, as readers
            // commonly allow.
            if (runningStatus == 0)
                return stop (visitor, "an event without a status byte comes before any status it could repeat (running status)", false);
            status = runningStatus;
        }
        else
        {
            ++position;
        }

        if (status < 0xf0)
        {
            // The status decides how many data bytes follow, whatever they hold: a byte above 127
            // among them is a damaged data byte, not the status of the next event.
            const juce::uint32 numData = (status & 0xe0) == 0xc0 ? 1 : 2; // program change and channel pressure take one
            if (end - position < numData)
                return stop (visitor, "a channel message runs past the end of its track", true);

            visitor.channel (tick, status, file[position], numData == 2 ? file[position + 1] : 0);
            position += numData;
            runningStatus = (juce::uint8) status;
        }
        else if (status == 0xff)
        {
            if (position == end)
                return stop (visitor, "a meta event runs past the end of its track", true);

            const int type = file[position++];
            const auto length = readNumber (file, ranOut);
            if (! length)
                return numberProblem (visitor, "the length of a meta event", ranOut);
            if (end - position < *length)
            {
                const auto what = type >= 0x01 && type <= 0x0f ? "a text event (meta event " + hex (type) + ")"
                                                               : "a meta event " + hex (type);
                return stop (visitor, what + " runs past the end of its track", true);
            }

            visitor.meta (tick, type, file + position, *length);
            position += *length;
            finished = endOfTrack = type == 0x2f;
        }
        else if (status == 0xf0 || status == 0xf7)
        {
            const auto lengthAt = position;
            const auto length = readNumber (file, ranOut);
            if (! length)
                return numberProblem (visitor, "the length of a system exclusive event", ranOut);
            if (end - position < *length)
                return stop (visitor, "a system exclusive event runs past the end of its track", true);

            // An F0 event is a message (or the first packet of one) and is sent on as it was
            // sent before; an F7 event continues one or escapes other bytes, and is not sent.
            if (status == 0xf0)
                visitor.sysex (tick, lengthAt, file + position, *length);
            position += *length;
        }
        else
        {
            return stop (visitor, "it holds the status byte " + hex (status) + ", which a MIDI file cannot hold", false);
        }

        return true;
    }

    /** The tick of the last event read. */
    double getTick() const noexcept { return tick; }
    /** Just after the last event read. */
    size_t getPosition() const noexcept { return position; }
    /** Bytes between its end-of-track event, once read, and the end of its chunk. */
    size_t bytesAfterEnd() const noexcept { return endOfTrack ? end - position : 0; }
    /** Orders cursors of different tracks as the tracks lie in the file. */
    juce::uint32 getEnd() const noexcept { return end; }

private:
    template <typename Visitor>
    bool stop (Visitor& visitor, const juce::String& what, bool bytesRanOut)
    {
        finished = true;
        visitor.problem (what, bytesRanOut);
        return false;
    }

    /** A variable-length number of at most 4 bytes (28 bits); empty when it runs out (`ranOut`) or is longer. */
    std::optional<juce::uint32> readNumber (const juce::uint8* file, bool& ranOut)
    {
        juce::uint32 value = 0;

        for (int i = 0; i < 4; ++i)
        {
            if (position == end)
            {
                ranOut = true;
                return std::nullopt;
            }

            const auto byte = file[position++];
            value = (value << 7) | (byte & 0x7fu);

            if ((byte & 0x80) == 0)
                return value;
        }

        ranOut = false;
        return std::nullopt;
    }

    template <typename Visitor>
    bool numberProblem (Visitor& visitor, const juce::String& what, bool ranOut)
    {
        return ranOut ? stop (visitor, what + " runs past the end of its track", true)
                      : stop (visitor, what + " is a variable-length number of more than 4 bytes", false);
    }

    double tick = 0.0;
    juce::uint32 position, end;
    juce::uint8 runningStatus = 0;
    bool finished = false, endOfTrack = false;
};

static_assert (sizeof (TrackCursor) <= 24);

constexpr int defaultTempo = 500000; // 120 bpm

/** The first reading of a track: counts its events and tempos, and takes its first time
    signature, its damage and why it could not be read to its end. */
struct Survey
{
    size_t numEvents = 0, numTempos = 0;
    /** The tempo in force at its end, when it is a pattern of format 2 (which starts at 120 bpm). */
    int lastTempo = defaultTempo;
    int firstAbove127 = 0, numAbove127 = 0;
    int firstInSysex = 0, numCutSysex = 0;
    std::size_t firstTooLong = 0;
    int numTooLong = 0;
    std::optional<MidiFileContents::TimeSignature> timeSignature;
    juce::String fault;
    bool ranOut = false;

    void channel (double, int, int first, int second)
    {
        ++numEvents;
        for (const auto byte : { first, second })
            if (byte >= 0x80 && numAbove127++ == 0)
                firstAbove127 = byte;
    }

    void sysex (double, juce::uint32, const juce::uint8* bytes, juce::uint32 length)
    {
        // Its end byte where it belongs ends it; any other byte above 127 cuts it short.
        const auto size = sysexDataSize (bytes, length);
        if (size < length && ! (bytes[size] == 0xf7 && size + 1 == length) && numCutSysex++ == 0)
            firstInSysex = bytes[size];
        if (size + 2 > largestSysexMessage && numTooLong++ == 0)
            firstTooLong = size + 2;
        numEvents += isSentAsMessage (size) ? 1 : 0;
    }

    void meta (double tick, int type, const juce::uint8* payload, juce::uint32 length)
    {
        // A tempo too short to hold its three bytes is no tempo; one longer is read from its start.
        if (type == 0x51 && length >= 3)
        {
            ++numTempos;
            if (const auto tempo = payload[0] << 16 | payload[1] << 8 | payload[2]; tempo > 0)
                lastTempo = tempo;
        }

        if (type == 0x58 && ! timeSignature)
            timeSignature = MidiFileContents::TimeSignature { tick, length >= 1 ? payload[0] : 0, length >= 2 ? payload[1] : 0, length >= 2 };
    }

    void problem (const juce::String& what, bool bytesRanOut)
    {
        fault = what;
        ranOut = bytesRanOut;
    }
};

/** What the second reading takes from a track: an event to play or, with `isTempo`, a tempo,
    its microseconds per quarter note in the event's last three bytes. */
struct Taken
{
    MidiEvent event;
    bool isTempo = false;

    int microsecondsPerQuarter() const noexcept { return event.bytes[1] << 16 | event.bytes[2] << 8 | event.bytes[3]; }
};

/** The second reading: takes what comes next of what the first counted. */
struct NextEvent
{
    std::optional<Taken> taken;

    void channel (double tick, int status, int first, int second)
    {
        // A damaged data byte is read as the nearest value a data byte holds.
        taken = Taken { MidiEvent::channel (tick, status, std::min (first, 127), std::min (second, 127)) };
    }

    void sysex (double tick, juce::uint32 lengthAt, const juce::uint8* bytes, juce::uint32 length)
    {
        if (isSentAsMessage (sysexDataSize (bytes, length)))
            taken = Taken { MidiEvent::sysex (tick, lengthAt) };
    }

    void meta (double tick, int type, const juce::uint8* payload, juce::uint32 length)
    {
        if (type == 0x51 && length >= 3)
            taken = Taken { MidiEvent { tick, { 0, payload[0], payload[1], payload[2] } }, true };
    }

    void problem (const juce::String&, bool) { jassertfalse; } // the first reading stopped where the events stop
};

/** Tracks as runs of consecutive numbers, in the order they were found. */
using TrackRuns = std::vector<std::pair<int, int>>;

/** "track 2", "tracks 2 and 5", "tracks 1, 2 and 3", "tracks 2 to 9", "tracks 1 to 4 and 7": every
    track, a run of more than three as its first and last. */
juce::String listTracks (const TrackRuns& runs)
{
    juce::StringArray items;
    int count = 0;
    for (const auto& [first, last] : runs)
    {
        count += last - first + 1;
        if (last - first >= 3)
            items.add (figure (first) + " to " + figure (last));
        else
            for (int track = first; track <= last; ++track)
                items.add (figure (track));
    }
    juce::String text = count == 1 ? "track " : "tracks ";
    for (int i = 0; i < items.size(); ++i)
        text << (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") << items[i];
    return text;
}

/** What was passed over: one line for each kind, the first place it was found and what more. */
class Findings
{
public:
    void add (const char* kind, const juce::String& text, int times = 1)
    {
        add (kind, [&text] { return text; }, times);
    }

    /** Words the first finding of a kind with `describe`, and only that one: a file may hold
        tens of thousands of the same. `track` is where they were, for kinds found in tracks. */
    template <typename Describe>
    void add (const char* kind, Describe&& describe, int times, int track = 0)
    {
        auto same = std::find_if (found.begin(), found.end(), [&kind] (const auto& f) { return f.kind == kind; });
        if (same == found.end())
        {
            found.push_back ({ kind, describe(), times - 1, track, {} });
            if (times > 1 && track > 0)
                found.back().moreTracks.push_back ({ track, track });
            return;
        }

        same->more += times;
        if (track <= 0)
            return;
        // A track is visited once, after those before it: a run grows at its end.
        if (auto& runs = same->moreTracks; ! runs.empty() && runs.back().second + 1 >= track)
            runs.back().second = std::max (runs.back().second, track);
        else
            runs.push_back ({ track, track });
    }

    /** `more` words the others, given their count, the first one's track and the tracks they were in. */
    juce::StringArray lines (const std::function<juce::String (const juce::String& kind, int more, int firstTrack, const TrackRuns& tracks)>& more) const
    {
        juce::StringArray result;
        for (const auto& f : found)
            result.add (f.more > 0 ? f.text + more (f.kind, f.more, f.firstTrack, f.moreTracks) : f.text);
        return result;
    }

private:
    struct Found
    {
        juce::String kind, text;
        int more;
        int firstTrack;
        TrackRuns moreTracks;
    };
    std::vector<Found> found;
};

/** What lies at a place where a chunk may begin. */
struct Chunk
{
    enum Kind
    {
        track,
        other,
        /** A chunk of another type whose length runs past the end of the file: no common reader skips it. */
        otherPastTheEnd,
        /** No chunk: fewer than 8 bytes, or a type that is not four printable characters (a byte
            of padding, a line end, zeros, a text). */
        none
    };

    Kind kind = none;
    /** As its header gives it. */
    juce::uint32 length = 0;
    /** Of its body, what the file holds: less than its length when a track is cut short. */
    size_t available = 0;

    bool isCutShort() const noexcept { return available < length; }
};

Chunk chunkAt (const juce::uint8* data, size_t size, size_t position)
{
    const auto remaining = size - position;
    if (remaining < 8 || ! std::all_of (data + position, data + position + 4, [] (auto c) { return c >= 0x20 && c < 0x7f; }))
        return {};

    const auto length = read32 (data + position + 4);
    const auto available = std::min<size_t> (length, remaining - 8);
    if (hasTag (data + position, "MTrk"))
        return { Chunk::track, length, available };
    return { available < length ? Chunk::otherPastTheEnd : Chunk::other, length, available };
}

/** A chunk's type as a message shows it. */
juce::String typeOf (const juce::uint8* chunk)
{
    return "\"" + juce::String (reinterpret_cast<const char*> (chunk), 4) + "\"";
}

/** The bytes of the MIDI file inside a RIFF RMID file: its "data" chunk. Empty when there is none. */
std::optional<std::pair<const juce::uint8*, size_t>> findRiffMidiData (const juce::uint8* data, size_t size)
{
    for (size_t position = 12; size - position >= 8;)
    {
        const auto length = (size_t) (data[position + 4] | data[position + 5] << 8 | data[position + 6] << 16
                                      | (juce::uint32) data[position + 7] << 24);
        const auto* body = data + position + 8;
        const auto available = size - position - 8;

        if (hasTag (data + position, "data"))
            return std::pair { body, std::min (length, available) };

        if (length >= available)
            break;

        position += 8 + length + (length & 1); // RIFF chunks are padded to even lengths
    }

    return std::nullopt;
}
} // namespace

juce::String figure (juce::int64 number)
{
    auto digits = std::to_string (number < 0 ? -(juce::uint64) number : (juce::uint64) number);
    for (auto at = digits.size(); at > 3; at -= 3)
        digits.insert (at - 3, 1, ',');
    return (number < 0 ? "-" : "") + juce::String (digits);
}

juce::String countOf (juce::int64 count, const juce::String& singular)
{
    return figure (count) + " " + singular + (count == 1 ? "" : "s");
}

std::size_t sysexDataSize (const juce::uint8* bytes, std::size_t length) noexcept
{
    return (std::size_t) (std::find_if (bytes, bytes + length, [] (juce::uint8 byte) { return byte > 0x7f; }) - bytes);
}

juce::Result readMidiFile (const juce::uint8* const fileStart, size_t fileSize, const juce::String& name, MidiFileContents& result)
{
    const auto notMidi = juce::Result::fail ("not a standard MIDI file: " + name);
    const auto malformed = [&name] (const juce::String& what) { return juce::Result::fail ("malformed MIDI file " + name + ": " + what); };

    // Events point into the bytes with 28 bits; the tool reads no file of even 256 MiB.
    if (fileSize >= MidiEvent::sysexLimit)
        return malformed ("it is 256 MiB or larger");

    const auto* data = fileStart;
    auto size = fileSize;

    if (size >= 12 && hasTag (data, "RIFF") && hasTag (data + 8, "RMID"))
    {
        const auto inside = findRiffMidiData (data, size);
        if (! inside)
            return notMidi;
        std::tie (data, size) = *inside;
    }

    if (size < 8 || ! hasTag (data, "MThd"))
        return notMidi;

    const auto headerLength = read32 (data + 4);
    if (headerLength < 6)
        return malformed ("its header holds " + countOf (headerLength, "byte") + ", fewer than the 6 it needs");
    if (headerLength > size - 8)
        return malformed ("its header runs past the end of the file");

    MidiFileContents contents;
    contents.format = read16 (data + 8);
    const auto declaredTracks = read16 (data + 10);
    contents.division = read16 (data + 12);

    if (contents.format > 2)
        return malformed ("it is of format " + juce::String (contents.format) + ", not 0, 1 or 2");

    // Where a byte lies in the file, for messages: the MIDI file may lie inside a RIFF file.
    const auto byteAt = [data, fileStart] (size_t position) { return "byte " + figure ((juce::int64) (data + position - fileStart)); };

    // The first reading checks every track the header declares, counts its events and tempos and
    // takes its first time signature. Kept for the second: for format 0 and 1 a cursor at the
    // start of each track with anything to take, for format 2 where each pattern's complete
    // events lie and where it ends.
    struct Lane
    {
        TrackCursor cursor;
        Taken next;
    };
    struct Pattern
    {
        double endTick;
        juce::uint32 begin, end;
    };
    static_assert (sizeof (Lane) <= 40 && sizeof (Pattern) <= 16);
    const bool patterns = contents.format == 2;
    std::vector<Lane> lanes;
    std::vector<Pattern> patternList;
    Findings findings;
    size_t numEvents = 0, numTempos = 0;
    int numTracks = 0, tracksFound = 0;
    std::optional<MidiFileContents::TimeSignature> firstSignature;
    // Format 2: where the next pattern starts, the tempo in force there, and how many patterns
    // start at another tempo than 120 bpm, where a tempo of 120 bpm comes in.
    double patternStart = 0.0;
    int tempoInForce = defaultTempo;
    size_t numDefaultTempos = 0;

    // A cursor or pattern for every track read, reserved at once: a file may be made of short
    // tracks, and a block grown step by step would take twice their room.
    {
        int toRead = 0;
        for (size_t position = 8 + headerLength; position < size && toRead < declaredTracks;)
        {
            const auto chunk = chunkAt (data, size, position);
            if (chunk.kind == Chunk::none || chunk.kind == Chunk::otherPastTheEnd)
                break;
            toRead += chunk.kind == Chunk::track ? 1 : 0;
            if (chunk.isCutShort())
                break;
            position += 8 + (size_t) chunk.length;
        }
        if (patterns)
            patternList.reserve ((size_t) toRead);
        else
            lanes.reserve ((size_t) toRead);
    }

    // Chunks follow the header (which a later version may make longer, and which is read as far
    // as it says); any but tracks are skipped, and so are tracks past the header's count, which
    // no common reader reads. What cannot be a chunk ends the file.
    juce::String firstOtherType, ignoredTracksAt, stoppedBy;
    for (size_t position = 8 + headerLength; position < size;)
    {
        const auto chunk = chunkAt (data, size, position);
        const auto remaining = (juce::int64) (size - position);

        if (chunk.kind == Chunk::none)
        {
            stoppedBy = "from " + byteAt (position) + " on, " + countOf (remaining, "byte") + (remaining == 1 ? " is" : " are") + " no chunk";
            findings.add ("after", "it ends with " + countOf (remaining, "byte") + " that " + (remaining == 1 ? "is" : "are") + " no chunk; "
                                       + (remaining == 1 ? "it was" : "they were") + " ignored");
            break;
        }

        if (chunk.kind == Chunk::otherPastTheEnd)
        {
            // A text after the last chunk may look like one as well.
            const auto asChunk = "a chunk " + typeOf (data + position) + " of " + countOf (chunk.length, "byte") + ", more than the "
                                 + figure ((juce::int64) chunk.available) + " after its header";
            stoppedBy = "the bytes from " + byteAt (position) + " on begin as " + asChunk;
            findings.add ("after", "the " + countOf (remaining, "byte") + " from " + byteAt (position) + " to the end of the file were ignored: they begin as "
                                       + asChunk);
            break;
        }

        if (chunk.kind == Chunk::other && firstOtherType.isEmpty())
            firstOtherType = typeOf (data + position);

        if (chunk.kind == Chunk::track && ++tracksFound > declaredTracks)
        {
            if (ignoredTracksAt.isEmpty())
                ignoredTracksAt = byteAt (position);
        }
        else if (chunk.kind == Chunk::track)
        {
            // Named only when something is said of it: a file may hold tens of thousands of tracks.
            const auto trackNumber = ++numTracks;
            const auto track = [trackNumber] { return "track " + figure (trackNumber); };
            const auto begin = (size_t) (data + position + 8 - fileStart);
            TrackCursor cursor (begin, begin + chunk.available);
            Survey survey;
            size_t completeEnd = begin;
            double endTick = 0.0;
            while (cursor.next (fileStart, survey))
            {
                completeEnd = cursor.getPosition();
                endTick = cursor.getTick();
            }

            // A track cut short by the end of the file keeps its complete events.
            if (survey.fault.isNotEmpty() && ! (chunk.isCutShort() && survey.ranOut))
                return malformed (track() + ": " + survey.fault);

            if (survey.numAbove127 > 0)
                findings.add ("above 127", [&] { return track() + ": a channel message holds " + hex (survey.firstAbove127)
                                                        + " where a data byte belongs; it was read as 127"; },
                              survey.numAbove127, trackNumber);
            if (survey.numCutSysex > 0)
                findings.add ("in sysex", [&] { return track() + ": a system exclusive message holds " + hex (survey.firstInSysex)
                                                       + " before its end; what follows was ignored"; },
                              survey.numCutSysex, trackNumber);
            if (survey.numTooLong > 0)
                findings.add ("too long", [&] { return track() + ": a system exclusive message of " + countOf ((juce::int64) survey.firstTooLong, "byte")
                                                       + " is longer than the " + figure ((juce::int64) largestSysexMessage)
                                                       + " a host can hand the instrument at once; it was not sent"; },
                              survey.numTooLong, trackNumber);
            if (const auto after = cursor.bytesAfterEnd(); after > 0)
                findings.add ("after end", [&] { return track() + ": " + countOf ((juce::int64) after, "byte") + " after its end-of-track event, from "
                                                        + byteAt (position + 8 + chunk.available - after) + ", " + (after == 1 ? "was" : "were") + " ignored"; },
                              1, trackNumber);
            if (chunk.isCutShort())
                findings.add ("cut short", track() + " runs " + countOf ((juce::int64) chunk.length - (juce::int64) chunk.available, "byte")
                                               + " past the end of the file; its complete events were read");

            // The first time signature in playing order; at one tick the earlier track's.
            if (auto signature = survey.timeSignature)
            {
                signature->tick += patternStart;
                if (! firstSignature || signature->tick < firstSignature->tick)
                    firstSignature = signature;
            }

            if (patterns)
            {
                numDefaultTempos += trackNumber > 1 && tempoInForce != defaultTempo ? 1 : 0;
                tempoInForce = survey.lastTempo;
                patternList.push_back ({ endTick, (juce::uint32) begin, (juce::uint32) completeEnd });
                patternStart += endTick;
            }
            else if (survey.numEvents + survey.numTempos > 0)
            {
                lanes.push_back ({ TrackCursor (begin, completeEnd), {} });
            }
            numEvents += survey.numEvents;
            numTempos += survey.numTempos;
        }

        if (chunk.isCutShort())
            break;

        position += 8 + (size_t) chunk.length;
    }

    if (declaredTracks == 0)
        return malformed ("its header declares 0 tracks" + (tracksFound > 0 ? " (it holds " + figure (tracksFound) + ")" : juce::String()));

    if (numTracks == 0)
    {
        auto why = stoppedBy.isNotEmpty()       ? stoppedBy
                   : firstOtherType.isNotEmpty() ? "its only chunks after its header are of other types, the first " + firstOtherType
                                                 : juce::String ("nothing follows its header");
        if (headerLength > 6)
            why << " (its header claims " << countOf (headerLength, "byte") << ": the " << figure (headerLength - 6)
                << " after its first 6 were skipped)";
        return malformed ("it holds no track (no chunk \"MTrk\"); " + why);
    }

    contents.numTracks = numTracks;
    if (tracksFound > declaredTracks)
    {
        const auto ignored = tracksFound - declaredTracks;
        findings.add ("count", "its header declares " + countOf (declaredTracks, "track") + " but it holds " + figure (tracksFound) + "; "
                                   + listTracks ({ { declaredTracks + 1, tracksFound } }) + (ignored == 1 ? ", at " : ", the first at ")
                                   + ignoredTracksAt + (ignored == 1 ? ", was" : ", were") + " ignored");
    }
    else if (numTracks < declaredTracks)
    {
        findings.add ("count", "its header declares " + countOf (declaredTracks, "track") + " but it holds " + figure (numTracks));
    }

    if (contents.format == 0 && numTracks > 1)
    {
        findings.add ("format", "it is of format 0 but holds " + countOf (numTracks, "track") + "; they were played as format 1");
        contents.format = 1;
    }

    contents.warnings = findings.lines ([] (const juce::String& kind, int more, int firstTrack, const TrackRuns& tracks)
                                        {
                                            if (kind == "after end")
                                                return "; so were bytes after the end-of-track event of " + listTracks (tracks);
                                            // The tracks of the others, unless they are all in the first one's.
                                            const auto where = tracks.empty() || (tracks.size() == 1 && tracks[0] == std::pair { firstTrack, firstTrack })
                                                                   ? juce::String()
                                                                   : ", in " + listTracks (tracks);
                                            return " (and " + countOf (more, kind == "above 127" ? "more such byte" : "more such message") + where + ")";
                                        });

    // The second reading takes what the first counted, in the order it plays, into blocks of
    // that size: the file was checked.
    const auto takeNext = [fileStart] (TrackCursor& cursor) -> std::optional<Taken>
    {
        NextEvent next;
        while (! next.taken && cursor.next (fileStart, next))
        {
        }
        return next.taken;
    };
    contents.events.reserve (numEvents);
    contents.tempos.reserve (numTempos + numDefaultTempos);
    const auto take = [&contents] (const Taken& taken, double start)
    {
        if (taken.isTempo)
            contents.tempos.push_back ({ taken.event.time + start, taken.microsecondsPerQuarter() });
        else
            contents.events.push_back ({ taken.event.time + start, taken.event.bytes });
    };

    if (patterns)
    {
        // Format 2 patterns follow one another, each from 120 bpm unless it sets another tempo.
        double start = 0.0;
        tempoInForce = defaultTempo;
        for (const auto& pattern : patternList)
        {
            if (tempoInForce != defaultTempo)
                contents.tempos.push_back ({ start, tempoInForce = defaultTempo });

            TrackCursor cursor (pattern.begin, pattern.end);
            while (const auto taken = takeNext (cursor))
            {
                take (*taken, start);
                if (taken->isTempo && taken->microsecondsPerQuarter() > 0)
                    tempoInForce = taken->microsecondsPerQuarter();
            }
            start += pattern.endTick;
        }
    }
    else
    {
        // The tracks of the other formats all start at once. Each cursor stands at what it takes
        // next; at one tick the earlier track goes first, and within a track the file's order
        // holds.
        auto& heap = lanes;
        for (auto& lane : heap)
        {
            const auto first = takeNext (lane.cursor);
            jassert (first.has_value());
            lane.next = first.value_or (Taken {});
        }

        const auto later = [] (const Lane& a, const Lane& b)
        { return a.next.event.time != b.next.event.time ? a.next.event.time > b.next.event.time : a.cursor.getEnd() > b.cursor.getEnd(); };
        std::make_heap (heap.begin(), heap.end(), later);

        while (! heap.empty())
        {
            std::pop_heap (heap.begin(), heap.end(), later);
            auto& lane = heap.back();
            take (lane.next, 0.0);

            if (const auto next = takeNext (lane.cursor))
            {
                lane.next = *next;
                std::push_heap (heap.begin(), heap.end(), later);
            }
            else
            {
                heap.pop_back();
            }
        }
    }
    jassert (contents.events.size() == numEvents);
    jassert (contents.tempos.size() == numTempos + numDefaultTempos);

    contents.timeSignature = firstSignature;
    result = std::move (contents);
    return juce::Result::ok();
}
} // namespace kestrun::render
