#include "tools/render/MidiFileReader.h"

#include <algorithm>
#include <cstring>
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

/** Reads the events of one track chunk; fails with what is wrong. */
class TrackReader
{
public:
    TrackReader (const juce::uint8* bytes, size_t size, MidiFileContents& contents)
        : data (bytes), end (size), result (contents)
    {
    }

    juce::String read()
    {
        auto& events = result.tracks.emplace_back();

        while (position < end)
        {
            const auto delta = readNumber ("a delta time");
            if (! delta)
                return error;
            tick += *delta;

            if (position == end)
                return "it ends inside an event, after its delta time";

            int status = data[position];

            if (status < 0x80)
            {
                // Running status: the event repeats the status of the channel message before it.
                // Meta and system exclusive events in between leave it standing, as readers
                // commonly allow.
                if (runningStatus == 0)
                    return "an event without a status byte comes before any status it could repeat (running status)";
                status = runningStatus;
            }
            else
            {
                ++position;
            }

            if (status < 0xf0)
            {
                const auto numData = (status & 0xe0) == 0xc0 ? 1 : 2; // program change and channel pressure take one
                if (end - position < (size_t) numData)
                    return "a channel message runs past the end of its track";

                for (int i = 0; i < numData; ++i)
                    if (data[position + (size_t) i] >= 0x80)
                        return "a channel message holds the status byte " + hex (data[position + (size_t) i]) + " where its data belongs";

                const auto first = data[position];
                events.push_back ({ tick, numData == 1 ? juce::MidiMessage (status, first)
                                                       : juce::MidiMessage (status, first, data[position + 1]) });
                position += (size_t) numData;
                runningStatus = status;
            }
            else if (status == 0xff)
            {
                if (position == end)
                    return "a meta event runs past the end of its track";

                const int type = data[position++];
                const auto length = readNumber ("the length of a meta event");
                if (! length)
                    return error;
                if ((juce::int64) (end - position) < *length)
                    return describeMeta (type) + " runs past the end of its track";

                const auto* payload = data + position;
                position += (size_t) *length;

                if (type == 0x2f)
                {
                    if (position != end)
                        return "it holds " + juce::String ((juce::int64) (end - position)) + " bytes after its end-of-track event";
                    break;
                }

                // A tempo too short to hold its three bytes is no tempo; one longer is read from its start.
                if (type == 0x51 && *length >= 3)
                    result.tempos.push_back ({ tick, payload[0] << 16 | payload[1] << 8 | payload[2] });
                else if (type == 0x58)
                    result.timeSignatures.push_back ({ tick, { payload, payload + *length } });
            }
            else if (status == 0xf0 || status == 0xf7)
            {
                const auto length = readNumber ("the length of a system exclusive event");
                if (! length)
                    return error;
                if ((juce::int64) (end - position) < *length)
                    return "a system exclusive event runs past the end of its track";

                // An F0 event is a message (or the first packet of one) and is sent on as it was
                // sent before; an F7 event continues one or escapes other bytes, and is not sent.
                if (status == 0xf0)
                {
                    std::vector<juce::uint8> message { 0xf0 };
                    message.insert (message.end(), data + position, data + position + *length);
                    events.push_back ({ tick, juce::MidiMessage (message.data(), (int) message.size()) });
                }
                position += (size_t) *length;
            }
            else
            {
                return "it holds the status byte " + hex (status) + ", which a MIDI file cannot hold";
            }
        }

        // A track ends at its end-of-track event; one without is read up to the end of its chunk.
        return {};
    }

private:
    /** A variable-length number of at most 4 bytes (28 bits), or empty with `error` set. */
    std::optional<juce::int64> readNumber (const juce::String& what)
    {
        juce::int64 value = 0;

        for (int i = 0; i < 4; ++i)
        {
            if (position == end)
            {
                error = what + " runs past the end of its track";
                return std::nullopt;
            }

            const auto byte = data[position++];
            value = (value << 7) | (byte & 0x7f);

            if ((byte & 0x80) == 0)
                return value;
        }

        error = what + " is a variable-length number of more than 4 bytes";
        return std::nullopt;
    }

    static juce::String describeMeta (int type)
    {
        if (type >= 0x01 && type <= 0x0f)
            return "a text event (meta event " + hex (type) + ")";
        return "a meta event " + hex (type);
    }

    const juce::uint8* data;
    const size_t end;
    MidiFileContents& result;
    size_t position = 0;
    juce::int64 tick = 0;
    int runningStatus = 0;
    juce::String error;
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

juce::Result readMidiFile (const juce::uint8* data, size_t size, const juce::String& name, MidiFileContents& result)
{
    const auto notMidi = juce::Result::fail ("not a standard MIDI file: " + name);
    const auto malformed = [&name] (const juce::String& what) { return juce::Result::fail ("malformed MIDI file " + name + ": " + what); };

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
        return malformed ("its header holds " + juce::String (headerLength) + " bytes, fewer than the 6 it needs");
    if (headerLength > size - 8)
        return malformed ("its header runs past the end of the file");

    MidiFileContents contents;
    contents.format = read16 (data + 8);
    const auto declaredTracks = read16 (data + 10);
    contents.division = read16 (data + 12);

    if (contents.format > 2)
        return malformed ("it is of format " + juce::String (contents.format) + ", not 0, 1 or 2");
    if (contents.format == 0 && declaredTracks != 1)
        return malformed ("it is of format 0 but declares " + juce::String (declaredTracks) + " tracks, not 1");

    // Chunks follow the header (which a later version may make longer); any but tracks are skipped.
    for (size_t position = 8 + headerLength; position < size;)
    {
        if (size - position < 8)
            return malformed ("it ends with " + juce::String ((int) (size - position)) + " bytes too short to be a chunk");

        const auto length = read32 (data + position + 4);
        const auto* body = data + position + 8;
        const bool isTrack = hasTag (data + position, "MTrk");
        const auto trackNumber = juce::String ((int) contents.tracks.size() + 1);

        if (length > size - position - 8)
            return malformed (isTrack ? "track " + trackNumber + " runs past the end of the file"
                                      : "a chunk runs past the end of the file");

        if (isTrack)
        {
            if ((int) contents.tracks.size() == declaredTracks)
                return malformed ("it holds more tracks than the " + juce::String (declaredTracks) + " its header declares");

            if (const auto problem = TrackReader (body, length, contents).read(); problem.isNotEmpty())
                return malformed ("track " + trackNumber + ": " + problem);
        }

        position += 8 + (size_t) length;
    }

    if ((int) contents.tracks.size() != declaredTracks)
        return malformed ("its header declares " + juce::String (declaredTracks) + " tracks but it holds "
                          + juce::String ((int) contents.tracks.size()));

    result = std::move (contents);
    return juce::Result::ok();
}
} // namespace kestrun::render
