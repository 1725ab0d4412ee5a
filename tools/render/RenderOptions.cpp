/*
 * Turns the program's argument bytes into RenderOptions, or into an error message, and builds the
 * usage text. Each argument is first made text with textOf, which is used for matching options,
 * parsing numbers and writing messages. File and preset names are taken from the raw bytes, so a
 * path that is not valid UTF-8 still reaches the system unchanged. parseCommandLine walks the
 * arguments once and returns at the first fault. It runs the checks that involve several options
 * after the loop, so the order of options does not matter to them.
 */
#include "tools/render/RenderOptions.h"

#include "tools/render/RenderTimeline.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace kestrun::render
{
namespace
{
// Only a number that strtod reads to the last character of the trimmed text is accepted. strtod
// also reads exponents and hexadecimal, so "1e3" is 1000 and "0x10" is 16.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return std::nullopt;

    char* end = nullptr;
    // strtod sets errno only on failure, so a value left over from an earlier call would refuse a
    // good number.
    errno = 0;
    const auto value = std::strtod (utf8.c_str(), &end);

    // "12abc" stops at 'a' and is refused. "1e999" sets errno and is refused. "inf" and "nan"
    // parse but are not finite, so they are refused too.
    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

/** A count typed in decimal digits alone: a number in another base or with an exponent is no count anyone means to type. */
std::optional<double> parseDecimalDigits (const juce::String& text)
{
    // Digits alone, without trimming: "44100" passes, while " 44100", "4.41e4" and "0x10" are
    // refused.
    return text.isNotEmpty() && text.containsOnly ("0123456789") ? parseNumber (text) : std::nullopt;
}

/** Leading and trailing spaces left out, as the framework's trim leaves them out of text. */
std::string trimmed (const std::string& bytes)
{
    // Only these four characters count as space here.
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto begin = bytes.begin();
    auto end = bytes.end();
    while (begin != end && isSpace (*begin))
        ++begin;
    while (end != begin && isSpace (*(end - 1)))
        --end;
    return { begin, end };
}
} // namespace

// Valid UTF-8 is taken whole. Otherwise each character is checked on its own, so one bad byte
// costs only itself.
juce::String textOf (const std::string& bytes)
{
    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String text;
    for (std::size_t at = 0; at < bytes.size();)
    {
        // The character whose first byte this is, when the bytes after it complete it.
        const auto lead = (unsigned char) bytes[at];
        // The sequence length comes from the lead byte's top bits: 0xxxxxxx gives 1, 110xxxxx
        // gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A continuation byte (10xxxxxx) or F8 and
        // above gives 0.
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
        // A sequence cut short by the end of the bytes, or one with a bad continuation byte, fails
        // this test. Then only its lead byte is replaced, and the next byte is tried as a new
        // start. For example, "A" C3 becomes "A" followed by U+FFFD.
        if (length > 0 && at + length <= bytes.size() && juce::CharPointer_UTF8::isValidString (bytes.data() + at, (int) length))
        {
            text << juce::String::fromUTF8 (bytes.data() + at, (int) length);
            at += length;
        }
        else
        {
            text << juce::String::charToString ((juce::juce_wchar) 0xfffd);
            ++at;
        }
    }
    return text;
}

juce::String getUsage (const juce::File& defaultPlugin)
{
    return "Usage: kestrun-render --out <file.wav> [options]\n"
           "       kestrun-render --list-parameters [--plugin <path>] [--set <Identifier>=<value text>]...\n"
           "\n"
           "Loads a VST3 instrument, plays a MIDI file or the built-in phrase through it and writes\n"
           "a 24-bit stereo WAV file.\n"
           "\n"
           "Options:\n"
           "  --plugin <path>        the .vst3 bundle (default: "
           + defaultPlugin.getFullPathName()
           + ")\n"
             "  --midi <file.mid>      play a standard MIDI file (the tracks its header declares,\n"
             "                         along its tempo map), read from a file, a pipe or a FIFO\n"
             "  --phrase demo          play the built-in phrase (the default)\n"
             "  --out <file.wav>       the WAV file to write (required when rendering)\n"
             "  --rate <Hz>            sample rate in whole Hz (decimal digits), 8000 to 768000\n"
             "                         (default 48000)\n"
             "  --block <samples>      block size in decimal digits, 1 to 65536 (default 512)\n"
             "  --tail <seconds>       rendered after the last MIDI event (default 2.0)\n"
             "  --length <seconds>     fixed total length; replaces last event + tail\n"
             "  --preset <pack>/<name> load a preset of the instrument before rendering: a factory\n"
             "                         preset (\"Essentials/Hypersaw\") or a user preset (\"User/My Pad\");\n"
             "                         any letter case; --set values apply after it\n"
             "  --set <Id>=<text>      before rendering, set a parameter from a value text such as\n"
             "                         \"250 ms\", \"-6dB\" or \"1/16\" (repeatable)\n"
             "  --list-parameters      print each parameter's ID, name, value text and normalised\n"
             "                         default, tab-separated, then exit\n"
             "  --help                 show this text\n"
             "\n"
             "A render lasts at most 3600 seconds: --tail and --length accept no more, and a MIDI\n"
             "file whose last event and tail would last longer is refused unless --length is given.\n";
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& rawArguments, const juce::File& defaultPlugin)
{
    // Each text argument keeps its index from rawArguments, which the rawValue lookups below rely
    // on.
    juce::StringArray arguments;
    for (const auto& argument : rawArguments)
        arguments.add (textOf (argument));

    ParsedCommandLine result;
    auto& options = result.options;
    options.plugin = defaultPlugin.getFullPathName().toStdString();

    bool sawMidi = false, sawPhrase = false;
    juce::String lengthText;
    const juce::StringArray valueOptions { "--plugin", "--midi", "--phrase", "--out", "--rate",
                                           "--block", "--tail", "--length", "--set", "--preset" };

    // Returns the result with its error set; options already parsed stay filled in.
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto option = arguments[i];

        // Every option but these takes a value: "--rate 44100" or "--rate=44100".
        juce::String value;
        // Only an argument starting with "--" is split, at its first '='. "--set=Gain=-6dB" gives
        // the option "--set" and the value "Gain=-6dB", while "-h=1" stays whole and is reported
        // as unknown.
        const bool valueAttached = option.startsWith ("--") && option.containsChar ('=');
        // The value's bytes as given, for names.
        std::string rawValue;

        if (valueAttached)
        {
            value = option.fromFirstOccurrenceOf ("=", false, false);
            option = option.upToFirstOccurrenceOf ("=", false, false);
            // The first '=' in the bytes matches the first '=' in the text, because textOf turns
            // bytes that are no part of a character into U+FFFD, never into '='.
            rawValue = rawArguments[(std::size_t) i].substr (rawArguments[(std::size_t) i].find ('=') + 1);
        }

        // These flags take no value and are handled before the value options. Repeating one of
        // them does no harm.
        if (option == "--help" || option == "-h" || option == "--list-parameters")
        {
            if (valueAttached)
                return fail (option + " takes no value, not '" + value + "'");
            (option == "--list-parameters" ? options.listParameters : options.showHelp) = true;
            continue;
        }

        // A word not starting with '-' is reported as an argument, not as an option.
        if (! valueOptions.contains (option))
            return fail (option.startsWith ("-") ? "unknown option '" + option + "'" : "unexpected argument '" + option + "'");

        if (! valueAttached)
        {
            // The next argument is taken as the value whatever it is: "--out --help" names the
            // file "--help".
            if (i + 1 >= arguments.size())
                return fail (option + " needs a value");

            value = arguments[++i];
            rawValue = rawArguments[(std::size_t) i];
        }

        // Options that name something keep the raw bytes. A later copy of the same option replaces
        // an earlier one.
        if (option == "--plugin")
        {
            options.plugin = rawValue;
        }
        else if (option == "--midi")
        {
            sawMidi = true;
            options.midiFile = rawValue;
        }
        else if (option == "--phrase")
        {
            // The name is compared exactly, in its letter case.
            if (value != "demo")
                return fail ("unknown phrase '" + value + "' (the built-in phrase is 'demo')");

            sawPhrase = true;
        }
        else if (option == "--out")
        {
            options.output = rawValue;
        }
        else if (option == "--rate")
        {
            // A WAV header holds whole hertz: a fraction would be written as a rate the audio is
            // not at.
            const auto rate = parseDecimalDigits (value);

            // "44100" is accepted. "7999" fails the range, and "44100.0" fails the digits test.
            if (! rate || *rate < 8000.0 || *rate > 768000.0 || std::floor (*rate) != *rate)
                return fail ("--rate must be a whole number of hertz from 8000 to 768000, not '" + value + "'");

            options.sampleRate = *rate;
        }
        else if (option == "--block")
        {
            const auto block = parseDecimalDigits (value);

            if (! block || *block < 1.0 || *block > 65536.0 || std::floor (*block) != *block)
                return fail ("--block must be a whole number of samples from 1 to 65536, not '" + value + "'");

            options.blockSize = (int) *block;
        }
        else if (option == "--tail" || option == "--length")
        {
            // Seconds may be fractional or carry an exponent, such as "2.5" or "1e1".
            const auto seconds = parseNumber (value);
            const bool isTail = option == "--tail";

            // A tail of 0 adds nothing after the last event, whereas a length of 0 would mean no
            // fixed length, so it is refused.
            if (! seconds || *seconds > maximumRenderSeconds || (isTail ? *seconds < 0.0 : *seconds <= 0.0))
                return fail (option + " must be " + (isTail ? "from 0" : "above 0") + " to 3600 seconds, not '" + value + "'");

            (isTail ? options.tailSeconds : options.lengthSeconds) = *seconds;

            // Kept as typed for the message after the loop, since the sample rate may not be known
            // yet.
            if (! isTail)
                lengthText = value;
        }
        else if (option == "--preset")
        {
            // A user preset's name is a file's, in bytes.
            const auto slash = rawValue.find ('/');
            // Split at the first '/', so "User/Sub/Pad" gives the name "Sub/Pad". Both parts are
            // trimmed, so "Essentials/ " has an empty name and is refused.
            const auto pack = trimmed (rawValue.substr (0, slash));
            const auto name = slash == std::string::npos ? std::string() : trimmed (rawValue.substr (slash + 1));

            if (slash == std::string::npos || pack.empty() || name.empty())
                return fail ("--preset needs <pack>/<name>, such as Essentials/Hypersaw or User/My Pad, not '" + value + "'");

            options.presetPack = pack;
            options.presetName = name;
        }
        else // --set
        {
            // Split at the first '=', so the value text may itself hold '='. Both sides are
            // trimmed.
            const auto identifier = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = value.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || identifier.isEmpty() || text.isEmpty())
                return fail ("--set needs <Identifier>=<value text>, not '" + value + "'");

            // Kept in command-line order; an identifier given twice is kept twice.
            options.settings.push_back ({ identifier, text });
        }
    }

    // Help skips the remaining checks, so "--help" alone succeeds without --out.
    if (options.showHelp)
        return result;

    // Catches an empty argument such as --midi "".
    if (sawMidi && options.midiFile.empty())
        return fail ("--midi needs the name of a MIDI file");

    if (sawMidi && sawPhrase)
        return fail ("use either --midi or --phrase, not both");

    // Checked once both are known: --rate may come after --length.
    if (options.lengthSeconds > 0.0 && options.lengthSeconds * options.sampleRate < 1.0)
        return fail ("--length " + lengthText + " is shorter than one sample at " + juce::String ((int) options.sampleRate) + " Hz");

    // Listing parameters renders nothing, so it needs no output file.
    if (! options.listParameters && options.output.empty())
        return fail ("--out <file.wav> is required");

    return result;
}
} // namespace kestrun::render
