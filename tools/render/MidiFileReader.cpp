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
    its length lies) and meta (tick, type, payload, length). The same reading checks and counts
    the events of every track first, and then merges them into one block of the size they need;
    a file may hold a great many short tracks, so it keeps little.
*/
class TrackCursor
{
public:
    TrackCursor (size_t begin, size_t endOfChunk)
        : position ((juce::uint32) begin), end ((juce::uint32) endOfChunk), completeEnd ((juce::uint32) begin)
    {
    }

    /** Reads the next event; false at the end of the track, or with `problem` set. */
    template <typename Visitor>
    bool next (const juce::uint8* file, Visitor& visitor)
    {
        if (finished || position == end)
            return false;

        const auto delta = readNumber (file);
        if (! delta)
            return numberProblem ("a delta time");
        tick += *delta;

        if (position == end)
            return fail ("it ends inside an event, after its delta time", true);

        int status = file[position];

        if (status < 0x80)
        {
            // Running status: the event repeats the status of the channel message before it.
            // Meta and system exclusive events in between leave it standing, as readers
            // commonly allow.
            if (runningStatus == 0)
                return fail ("an event without a status byte comes before any status it could repeat (running status)", false);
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
                return fail ("a channel message runs past the end of its track", true);

            visitor.channel (tick, status, file[position], numData == 2 ? file[position + 1] : 0);
            position += numData;
            runningStatus = (juce::uint8) status;
        }
        else if (status == 0xff)
        {
            if (position == end)
                return fail ("a meta event runs past the end of its track", true);

            const int type = file[position++];
            const auto length = readNumber (file);
            if (! length)
                return numberProblem ("the length of a meta event");
            if (end - position < *length)
            {
                const auto what = type >= 0x01 && type <= 0x0f ? "a text event (meta event " + hex (type) + ")"
                                                               : "a meta event " + hex (type);
                return fail (what + " runs past the end of its track", true);
            }

            visitor.meta (tick, type, file + position, *length);
            position += *length;
            finished = type == 0x2f;
        }
        else if (status == 0xf0 || status == 0xf7)
        {
            const auto lengthAt = position;
            const auto length = readNumber (file);
            if (! length)
                return numberProblem ("the length of a system exclusive event");
            if (end - position < *length)
                return fail ("a system exclusive event runs past the end of its track", true);

            // An F0 event is a message (or the first packet of one) and is sent on as it was
            // sent before; an F7 event continues one or escapes other bytes, and is not sent.
            if (status == 0xf0)
                visitor.sysex (tick, lengthAt);
            position += *length;
        }
        else
        {
            return fail ("it holds the status byte " + hex (status) + ", which a MIDI file cannot hold", false);
        }

        completeEnd = position;
        endTick = tick;
        return true;
    }

    /** Why the track could not be read to its end: empty when it could. */
    juce::String problem;
    /** The problem is that its bytes ran out inside an event or a number. */
    bool ranOut = false;
    /** The tick of its last complete event. */
    double endTick = 0.0;

    /** Just after its last complete event. */
    size_t getCompleteEnd() const { return completeEnd; }
    /** Bytes between its end-of-track event and the end of its chunk. */
    size_t bytesAfterEnd() const { return finished && problem.isEmpty() ? end - position : 0; }
    /** Orders cursors of different tracks as the tracks lie in the file. */
    juce::uint32 getEnd() const { return end; }

private:
    bool fail (const juce::String& what, bool bytesRanOut)
    {
        problem = what;
        ranOut = bytesRanOut;
        finished = true;
        return false;
    }

    /** A variable-length number of at most 4 bytes (28 bits); empty when it runs out or is longer. */
    std::optional<juce::uint32> readNumber (const juce::uint8* file)
    {
        juce::uint32 value = 0;

        for (int i = 0; i < 4; ++i)
        {
            if (position == end)
            {
                numberRanOut = true;
                return std::nullopt;
            }

            const auto byte = file[position++];
            value = (value << 7) | (byte & 0x7fu);

            if ((byte & 0x80) == 0)
                return value;
        }

        numberRanOut = false;
        return std::nullopt;
    }

    bool numberProblem (const juce::String& what)
    {
        return numberRanOut ? fail (what + " runs past the end of its track", true)
                            : fail (what + " is a variable-length number of more than 4 bytes", false);
    }

    double tick = 0.0;
    juce::uint32 position, end, completeEnd;
    juce::uint8 runningStatus = 0;
    bool finished = false, numberRanOut = false;
};

/** The first reading of a track: counts its events and takes its tempos, time signature and damage. */
struct Survey
{
    std::vector<MidiFileContents::Tempo>& tempos;
    size_t numEvents = 0;
    int firstAbove127 = 0, numAbove127 = 0;
    std::optional<MidiFileContents::TimeSignature> timeSignature;

    void channel (double, int, int first, int second)
    {
        ++numEvents;
        for (const auto byte : { first, second })
            if (byte >= 0x80 && numAbove127++ == 0)
                firstAbove127 = byte;
    }

    void sysex (double, juce::uint32) { ++numEvents; }

    void meta (double tick, int type, const juce::uint8* payload, juce::uint32 length)
    {
        // A tempo too short to hold its three bytes is no tempo; one longer is read from its start.
        if (type == 0x51 && length >= 3)
            tempos.push_back ({ tick, payload[0] << 16 | payload[1] << 8 | payload[2] });

        if (type == 0x58 && ! timeSignature)
            timeSignature = MidiFileContents::TimeSignature { tick, length >= 1 ? payload[0] : 0, length >= 2 ? payload[1] : 0, length >= 2 };
    }
};

/** The second reading: takes the next event to play. */
struct NextEvent
{
    std::optional<MidiEvent> event;

    void channel (double tick, int status, int first, int second)
    {
        // A damaged data byte is read as the nearest value a data byte holds.
        event = MidiEvent::channel (tick, status, std::min (first, 127), std::min (second, 127));
    }

    void sysex (double tick, juce::uint32 lengthAt) { event = MidiEvent::sysex (tick, lengthAt); }

    void meta (double, int, const juce::uint8*, juce::uint32) {}
};

/** What was passed over: one line for each kind, the first place it was found and how often more. */
class Findings
{
public:
    void add (const juce::String& kind, const juce::String& text, int times = 1)
    {
        const auto same = std::find_if (found.begin(), found.end(), [&kind] (const auto& f) { return f.kind == kind; });
        if (same == found.end())
            found.push_back ({ kind, text, times - 1 });
        else
            same->more += times;
    }

    /** `more` words the others, given their count: "(and 3 more such bytes)". */
    juce::StringArray lines (const std::function<juce::String (const juce::String& kind, int more)>& more) const
    {
        juce::StringArray result;
        for (const auto& f : found)
            result.add (f.more > 0 ? f.text + " " + more (f.kind, f.more) : f.text);
        return result;
    }

private:
    struct Found
    {
        juce::String kind, text;
        int more;
    };
    std::vector<Found> found;
};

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

juce::String countOf (juce::int64 count, const juce::String& singular)
{
    return juce::String (count) + " " + singular + (count == 1 ? "" : "s");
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

    // The first reading checks every track, counts its events and takes its tempos and time
    // signature. Kept for the second: a cursor at the start of each track with events, where
    // its complete events end, and for format 2 where each pattern ends and its tempos begin.
    struct Pattern
    {
        double endTick;
        std::size_t firstTempo;
    };
    struct Signature
    {
        std::size_t track;
        MidiFileContents::TimeSignature signature;
    };
    struct Lane
    {
        MidiEvent next;
        TrackCursor cursor;
    };
    const bool patterns = contents.format == 2;
    std::vector<Lane> lanes;
    std::vector<Pattern> patternEnds;
    std::vector<MidiFileContents::Tempo> tempos;
    std::vector<Signature> signatures;
    Findings findings;
    size_t numEvents = 0;
    int numTracks = 0;

    // A cursor for every track, reserved at once: a file may be made of short tracks, and a
    // block grown step by step would take twice their room.
    {
        std::size_t chunks = 0;
        for (size_t position = 8 + headerLength; size - position >= 8 && read32 (data + position + 4) <= size - position - 8;
             position += 8 + (size_t) read32 (data + position + 4))
            chunks += hasTag (data + position, "MTrk") ? 1 : 0;
        lanes.reserve (chunks + 1);
    }

    // Chunks follow the header (which a later version may make longer); any but tracks are skipped.
    for (size_t position = 8 + headerLength; position < size;)
    {
        // A chunk's type is four printable characters. What cannot be a whole chunk (a byte of
        // padding, a line end, zeros, a text) ends the file.
        const auto remaining = size - position;
        const bool isChunk = remaining >= 8 && std::all_of (data + position, data + position + 4, [] (auto c) { return c >= 0x20 && c < 0x7f; });
        const bool isTrack = isChunk && hasTag (data + position, "MTrk");
        const auto length = isChunk ? read32 (data + position + 4) : 0;

        if (! isChunk || (! isTrack && length > remaining - 8))
        {
            findings.add ("after", "it ends with " + countOf ((juce::int64) remaining, "byte") + " that "
                                       + (remaining == 1 ? "is" : "are") + " no chunk; "
                                       + (remaining == 1 ? "it was" : "they were") + " ignored");
            break;
        }

        const bool cutShort = length > remaining - 8;

        if (isTrack)
        {
            const auto trackNumber = juce::String (++numTracks);
            const auto begin = (size_t) (data + position + 8 - fileStart);
            TrackCursor cursor (begin, begin + std::min<size_t> (length, remaining - 8));
            Survey survey { tempos, 0, 0, 0, std::nullopt };
            const auto firstTempo = tempos.size();
            while (cursor.next (fileStart, survey))
            {
            }

            // A track cut short by the end of the file keeps its complete events.
            if (cursor.problem.isNotEmpty() && ! (cutShort && cursor.ranOut))
                return malformed ("track " + trackNumber + ": " + cursor.problem);

            if (survey.numAbove127 > 0)
                findings.add ("above 127", "track " + trackNumber + ": a channel message holds " + hex (survey.firstAbove127)
                                               + " where a data byte belongs; it was read as 127", survey.numAbove127);
            if (const auto after = cursor.bytesAfterEnd(); after > 0)
                findings.add ("after end", "track " + trackNumber + ": " + countOf ((juce::int64) after, "byte")
                                               + " after its end-of-track event " + (after == 1 ? "was" : "were") + " ignored");
            if (cutShort)
                findings.add ("cut short", "track " + trackNumber + " runs " + countOf ((juce::int64) length - (juce::int64) (remaining - 8), "byte")
                                               + " past the end of the file; its complete events were read");

            if (survey.timeSignature)
                signatures.push_back ({ (std::size_t) numTracks - 1, *survey.timeSignature });
            if (patterns)
                patternEnds.push_back ({ cursor.endTick, firstTempo });
            if (survey.numEvents > 0 || patterns)
                lanes.push_back ({ {}, TrackCursor (begin, cursor.getCompleteEnd()) });
            numEvents += survey.numEvents;
        }

        if (cutShort)
            break;

        position += 8 + (size_t) length;
    }

    contents.numTracks = numTracks;
    if (numTracks > declaredTracks)
        findings.add ("count", "it holds " + countOf (numTracks, "track") + ", more than the " + juce::String (declaredTracks)
                                   + " its header declares; all were read");
    else if (numTracks < declaredTracks)
        findings.add ("count", "its header declares " + countOf (declaredTracks, "track") + " but it holds " + juce::String (numTracks));

    if (contents.format == 0 && numTracks > 1)
    {
        findings.add ("format", "it is of format 0 but holds " + countOf (numTracks, "track") + "; they were played as format 1");
        contents.format = 1;
    }

    contents.warnings = findings.lines ([] (const juce::String& kind, int more)
                                        {
                                            return kind == "above 127" ? "(and " + countOf (more, "more such byte") + ")"
                                                                       : "(and after the end of " + countOf (more, "more track") + ")";
                                        });

    // The second reading takes the events the first counted, in the order they play, into one
    // block of that size: the file was checked.
    const auto nextEvent = [fileStart] (TrackCursor& cursor) -> std::optional<MidiEvent>
    {
        NextEvent taken;
        while (! taken.event && cursor.next (fileStart, taken))
        {
        }
        return taken.event;
    };
    contents.events.reserve (numEvents);

    // Format 2 patterns follow one another, each track a pattern; tracks of the other formats
    // all start at once.
    std::vector<double> patternStart (patternEnds.size(), 0.0);
    const auto startOf = [&patternStart] (std::size_t track) { return track < patternStart.size() ? patternStart[track] : 0.0; };

    if (patterns)
    {
        for (std::size_t t = 0; t < lanes.size(); ++t)
        {
            if (t > 0)
                patternStart[t] = patternStart[t - 1] + patternEnds[t - 1].endTick;
            while (auto event = nextEvent (lanes[t].cursor))
                contents.events.push_back (MidiEvent { event->time + patternStart[t], event->bytes });
        }
    }
    else
    {
        // Each cursor stands at its next event; at one tick the earlier track goes first, and
        // within a track the file's order holds.
        auto& heap = lanes;
        for (auto& lane : heap)
            lane.next = nextEvent (lane.cursor).value_or (MidiEvent {});
        jassert (std::none_of (heap.begin(), heap.end(), [] (const Lane& lane) { return lane.next.bytes[0] == 0; }));

        const auto later = [] (const Lane& a, const Lane& b)
        { return a.next.time != b.next.time ? a.next.time > b.next.time : a.cursor.getEnd() > b.cursor.getEnd(); };
        std::make_heap (heap.begin(), heap.end(), later);

        while (! heap.empty())
        {
            std::pop_heap (heap.begin(), heap.end(), later);
            auto& lane = heap.back();
            contents.events.push_back (lane.next);

            if (const auto next = nextEvent (lane.cursor))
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

    // Tempos in the order they take effect. In format 2 each pattern starts at 120 bpm unless it
    // sets another tempo at its start, which then replaces that one.
    if (patterns)
    {
        contents.tempos.reserve (tempos.size() + patternEnds.size());
        for (std::size_t t = 0; t < patternEnds.size(); ++t)
        {
            contents.tempos.push_back ({ patternStart[t], 500000 });
            const auto last = t + 1 < patternEnds.size() ? patternEnds[t + 1].firstTempo : tempos.size();
            for (auto i = patternEnds[t].firstTempo; i < last; ++i)
                contents.tempos.push_back ({ tempos[i].tick + patternStart[t], tempos[i].microsecondsPerQuarter });
        }
    }
    else
    {
        contents.tempos = std::move (tempos);
        const auto earlier = [] (const auto& a, const auto& b) { return a.tick < b.tick; };
        if (! std::is_sorted (contents.tempos.begin(), contents.tempos.end(), earlier))
            std::stable_sort (contents.tempos.begin(), contents.tempos.end(), earlier);
    }

    // The first time signature in playing order; at one tick the earlier track's.
    for (auto [track, signature] : signatures)
    {
        signature.tick += startOf (track);
        if (! contents.timeSignature || signature.tick < contents.timeSignature->tick)
            contents.timeSignature = signature;
    }

    result = std::move (contents);
    return juce::Result::ok();
}
} // namespace kestrun::render
