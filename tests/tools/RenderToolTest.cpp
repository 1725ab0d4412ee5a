// Runs the built kestrun-render as a child process, the way the build script and users do.

#include "core/KestrunProcessor.h"
#include "presets/PresetTestSupport.h"
#include "support/LongSysex.h"
#include "tools/render/RenderTimeline.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** The texts as the list of pointers, ended by a null one, that the spawn calls take; the texts
    must outlive it. */
std::vector<char*> nullEnded (std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back (text.data());
    pointers.push_back (nullptr);
    return pointers;
}

struct SpawnOptions
{
    /** The spawn attributes, or null for the default ones. */
    const posix_spawnattr_t* attributes = nullptr;
    /** Where standard error goes when not with standard output. */
    std::string errorLogPath = {};
    /** "NAME=value" entries that replace or join this process's environment. */
    std::vector<std::string> environment = {};
    /** Descriptors of this process the program gets as descriptors of its own (this one's, the
        program's), after its standard output and error are set. */
    std::vector<std::pair<int, int>> descriptors = {};
    /** Descriptors of the program's that it starts with closed, after those above. */
    std::vector<int> closed = {};
    /** Folders its working folder goes into, one after another from this one's: a path the
        system takes whole may be shorter than the folder's. */
    std::vector<std::string> workingFolderSteps = {};
};

/**
    Starts a program with its standard output (and its standard error, unless told otherwise)
    going to the file at logPath; its process id, or -1 when it could not start.
*/
pid_t spawnLogged (std::vector<std::string> arguments, const std::string& logPath, const SpawnOptions& options = {})
{
    const auto argv = nullEnded (arguments);

    std::vector<std::string> environment = options.environment;
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('=') + 1);
        if (std::none_of (options.environment.begin(), options.environment.end(), [&name] (const auto& e) { return e.rfind (name, 0) == 0; }))
            environment.push_back (text);
    }
    const auto envp = nullEnded (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.errorLogPath.empty())
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, options.errorLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& [own, theirs] : options.descriptors)
        posix_spawn_file_actions_adddup2 (&actions, own, theirs);
    for (const auto closed : options.closed)
        posix_spawn_file_actions_addclose (&actions, closed);
    for (const auto& step : options.workingFolderSteps)
        posix_spawn_file_actions_addchdir_np (&actions, step.c_str());
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, options.attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

/** The two channels of a rendered WAV file, or nothing when it cannot be read whole. */
std::optional<juce::AudioBuffer<float>> readRendered (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return std::nullopt;
    return audio;
}

/** The peak of a rendered file. */
float peakOf (const juce::File& file)
{
    const auto audio = readRendered (file);
    return audio.has_value() ? audio->getMagnitude (0, audio->getNumSamples()) : -1.0f;
}

/** A standard MIDI file of one track, made by hand: the framework's writer would not write
    the damaged or extreme files some cases need. */
std::vector<juce::uint8> makeMidiFile (juce::uint16 division, std::vector<juce::uint8> track)
{
    const auto size = (juce::uint32) track.size();
    std::vector<juce::uint8> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, (juce::uint8) (division >> 8), (juce::uint8) division,
                                     'M', 'T', 'r', 'k', (juce::uint8) (size >> 24), (juce::uint8) (size >> 16),
                                     (juce::uint8) (size >> 8), (juce::uint8) size };
    bytes.insert (bytes.end(), track.begin(), track.end());
    return bytes;
}

// Delta times in the file's variable-length form.
constexpr juce::uint8 longestDelta[] = { 0xff, 0xff, 0xff, 0x7f }; // 0x0fffffff ticks
constexpr juce::uint8 endOfTrack[] = { 0x00, 0xff, 0x2f, 0x00 };

/** A note held from the start for `delta` (bytes of a variable-length delta time). */
std::vector<juce::uint8> noteHeldFor (std::initializer_list<juce::uint8> tempo, std::initializer_list<juce::uint8> delta)
{
    std::vector<juce::uint8> track;
    if (tempo.size() > 0)
        track.insert (track.end(), { 0x00, 0xff, 0x51, 0x03 });
    track.insert (track.end(), tempo);
    track.insert (track.end(), { 0x00, 0x90, 60, 100 });
    track.insert (track.end(), delta);
    track.insert (track.end(), { 0x80, 60, 0 });
    track.insert (track.end(), std::begin (endOfTrack), std::end (endOfTrack));
    return track;
}

/** A note held half a second from the start (480 ticks a quarter), a system exclusive message of
    `length` bytes (F0, data and F7) just before it at the same tick. */
std::vector<juce::uint8> noteBehindSysex (int length)
{
    const auto data = kestrun::test::sysexDataOf (length);
    const auto rest = (juce::uint32) data.size() + 1; // the data and F7
    std::vector<juce::uint8> track { 0x00, 0xf0, (juce::uint8) (0x80 | (rest >> 14)), (juce::uint8) (0x80 | ((rest >> 7) & 0x7f)),
                                     (juce::uint8) (rest & 0x7f) };
    track.insert (track.end(), data.begin(), data.end());
    track.push_back (0xf7);
    const auto note = noteHeldFor ({}, { 0x83, 0x60 });
    track.insert (track.end(), note.begin(), note.end());
    return track;
}

/** Files that ask for far more audio than they hold, or for no time at all. */
const std::pair<const char*, std::vector<juce::uint8>> handMadeMidiFiles[] = {
    // Ticks left unconverted: 100000 of them would be read as seconds.
    { "division-zero.mid", makeMidiFile (0x0000, noteHeldFor ({}, { 0x86, 0x8d, 0x20 })) },
    // 25 frames a second, 0 ticks per frame: a division by zero.
    { "smpte-zero-ticks.mid", makeMidiFile (0xe700, noteHeldFor ({}, { 0x60 })) },
    // One tick a quarter at the slowest tempo (16.78 s a quarter): the longest delta is 143 years.
    { "slowest-tempo.mid", makeMidiFile (0x0001, noteHeldFor ({ 0xff, 0xff, 0xff }, { 0xff, 0xff, 0xff, 0x7f })) },
    // 25 ticks a second: the longest delta is 124 days.
    { "smpte-long-delta.mid", makeMidiFile (0xe701, noteHeldFor ({}, { 0xff, 0xff, 0xff, 0x7f })) },
    // One quarter a second, the note ends at 3599 s: with the default 2 s tail just too long.
    { "one-hour.mid", makeMidiFile (0x0001, noteHeldFor ({ 0x0f, 0x42, 0x40 }, { 0x9c, 0x0f })) },
    // Half a second of notes (480 ticks at 120 bpm), then an end of track 0x0fffffff ticks
    // (three days) later: only channel events count.
    { "late-end-of-track.mid", makeMidiFile (480, [] {
          auto track = noteHeldFor ({}, { 0x83, 0x60 });
          track.resize (track.size() - sizeof (endOfTrack));
          track.insert (track.end(), std::begin (longestDelta), std::end (longestDelta));
          track.insert (track.end(), { 0xff, 0x2f, 0x00 });
          return track;
      }()) },
    // Damaged before a note: read leniently, the note was lost and the render silent.
    { "text-past-end.mid", makeMidiFile (480, [] {
          std::vector<juce::uint8> track { 0x00, 0xff, 0x01, 0x7f };
          const auto note = noteHeldFor ({}, { 0x60 });
          track.insert (track.end(), note.begin(), note.end());
          return track;
      }()) },
    { "five-byte-delta.mid", makeMidiFile (480, [] {
          std::vector<juce::uint8> track { 0x81, 0x80, 0x80, 0x80, 0x00, 0xb0, 7, 100 };
          const auto note = noteHeldFor ({}, { 0x60 });
          track.insert (track.end(), note.begin(), note.end());
          return track;
      }()) },
    { "running-status-first.mid", makeMidiFile (480, { 0x00, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xff, 0x2f, 0x00 }) },
    // A note on and off at the start, then a second of silence before a note at 2 s (tick 1920) held half a second.
    { "zero-length-note.mid", makeMidiFile (480, { 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0, 0x8f, 0x00, 0x90, 64, 100, 0x83, 0x60, 0x80, 64, 0,
                                                   0x00, 0xff, 0x2f, 0x00 }) },
    // A scale with system exclusive events of no data before it and at 1 s (tick 960), each of which
    // once reached the instrument as F0 alone and crashed the render; the last note ends at 2.5 s.
    { "empty-sysex.mid", makeMidiFile (480, [] {
          std::vector<juce::uint8> track { 0x00, 0xf0, 0x00 };
          for (const juce::uint8 key : { 60, 62, 64, 65, 67 })
          {
              if (key == 64)
                  track.insert (track.end(), { 0x00, 0xf0, 0x00 });
              track.insert (track.end(), { 0x00, 0x90, key, 100, 0x83, 0x60, 0x80, key, 0 });
          }
          track.insert (track.end(), std::begin (endOfTrack), std::end (endOfTrack));
          return track;
      }()) },
    // Its only track chunk is of another type to every reader: "mTrk".
    { "no-track.mid", [] {
          auto bytes = makeMidiFile (480, noteHeldFor ({}, { 0x60 }));
          bytes[14] = 'm';
          return bytes;
      }() },
    // The longest system exclusive message a host hands the instrument, and one byte more, each
    // with a note behind it at the same tick.
    { "sysex-65535.mid", makeMidiFile (480, noteBehindSysex (65535)) },
    { "sysex-65536.mid", makeMidiFile (480, noteBehindSysex (65536)) },
    // Damaged as files in the wild are: two data bytes above 127, a byte after the end of the
    // track and a line end after the last chunk. Every player plays its note.
    { "damaged.mid", [] {
          auto bytes = makeMidiFile (480, { 0x00, 0x90, 60, 0x90, 0x83, 0x60, 0x80, 60, 0xff, 0x00, 0xff, 0x2f, 0x00, 0x00 });
          bytes.insert (bytes.end(), { '\r', '\n' });
          return bytes;
      }() },
};

/** The bytes of a file, or nothing when it cannot be read; by a path of bytes, which the
    framework's strings would not all keep. */
std::optional<std::string> bytesOf (const std::string& path)
{
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::string bytes;
    char block[65536];
    for (ssize_t count; (count = ::read (descriptor, block, sizeof (block))) > 0;)
        bytes.append (block, (std::size_t) count);
    ::close (descriptor);
    return bytes;
}

/** Points the user data folder of the tool's runs at a folder of the test. */
class ScopedUserFolder
{
public:
    explicit ScopedUserFolder (const juce::File& folder)
        : previous (juce::SystemStats::getEnvironmentVariable ("KESTRUN_USER_DIR", {}))
    {
        ::setenv ("KESTRUN_USER_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedUserFolder()
    {
        if (previous.isEmpty())
            ::unsetenv ("KESTRUN_USER_DIR");
        else
            ::setenv ("KESTRUN_USER_DIR", previous.toRawUTF8(), 1);
    }
    ScopedUserFolder (const ScopedUserFolder&) = delete;
    ScopedUserFolder& operator= (const ScopedUserFolder&) = delete;

private:
    const juce::String previous;
};

struct ToolRun
{
    int exitCode = -1;
    std::string output; // stdout and stderr together, or stdout alone when kept apart
    std::string errors = {}; // stderr, when kept apart
};

class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: the cases run as parallel processes, and two that
        // chose the same free name would race to create and delete it.
        directory = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("kestrun-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (directory.createDirectory());

        // Inputs some cases use; every file a run creates besides these is its output.
        ASSERT_TRUE (directory.getChildFile ("text.mid").replaceWithText ("not a MIDI file"));
        ASSERT_TRUE (directory.getChildFile ("empty.vst3").createDirectory());
        {
            const auto huge = ::open (directory.getChildFile ("huge.mid").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ (::ftruncate (huge, (off_t) kestrun::render::largestMidiFile + 1), 0);
            ::close (huge);
        }
        writeTwoNoteMidiFile (directory.getChildFile ("two-notes.mid"));
        for (const auto& [name, bytes] : handMadeMidiFiles)
            ASSERT_TRUE (directory.getChildFile (name).replaceWithData (bytes.data(), bytes.size()));
        fixtureFiles = listDirectory();
    }

    void TearDown() override { directory.deleteRecursively(); }

    /** Tempo 100 bpm, 480 ticks per quarter: the second note ends at tick 1440, three quarters
        or exactly 1.8 s in. */
    static void writeTwoNoteMidiFile (const juce::File& file)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (600000).withTimeStamp (0));
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100).withTimeStamp (0));
        track.addEvent (juce::MidiMessage::noteOff (1, 60).withTimeStamp (480));
        track.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90).withTimeStamp (480));
        track.addEvent (juce::MidiMessage::noteOff (1, 64).withTimeStamp (1440));

        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (480);
        midiFile.addTrack (track);

        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (midiFile.writeTo (stream, 1));
    }

    /** Runs the tool; "{dir}" in an argument stands for the test's directory. */
    ToolRun runTool (const std::vector<juce::String>& arguments) const
    {
        juce::StringArray command { KESTRUN_RENDER_TOOL };

        for (const auto& argument : arguments)
            command.add (argument.replace ("{dir}", directory.getFullPathName()));

        juce::ChildProcess process;
        ToolRun run;

        if (! process.start (command))
        {
            ADD_FAILURE() << "could not start " << KESTRUN_RENDER_TOOL;
            return run;
        }

        run.output = process.readAllProcessOutput().toStdString();
        process.waitForProcessToFinish (10 * 60 * 1000);
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    /** Runs the tool as runTool does, with its standard output and standard error kept apart. */
    ToolRun runToolApart (const std::vector<juce::String>& arguments) const
    {
        std::vector<std::string> command;
        for (const auto& argument : arguments)
            command.push_back (argument.replace ("{dir}", directory.getFullPathName()).toStdString());
        return runBytes (command);
    }

    /** Runs the tool (or, unless `theTool`, the program the arguments begin with) with arguments
        of bytes as they are, started as `options` say, standard output and standard error apart
        (where the options leave them); the exit code is -1 when it did not exit (a signal ended
        it). */
    ToolRun runBytes (const std::vector<std::string>& arguments, SpawnOptions options = {}, bool theTool = true) const
    {
        std::vector<std::string> command;
        if (theTool)
            command.push_back (KESTRUN_RENDER_TOOL);
        command.insert (command.end(), arguments.begin(), arguments.end());

        // Beside the test's folder, whose listing some tests check.
        const auto out = directory.getSiblingFile (directory.getFileName() + ".out"), err = directory.getSiblingFile (directory.getFileName() + ".err");
        options.errorLogPath = err.getFullPathName().toStdString();
        ToolRun run;
        int status = 0;
        if (const auto pid = spawnLogged (command, out.getFullPathName().toStdString(), options); pid > 0 && ::waitpid (pid, &status, 0) == pid
                                                                                                   && WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
        run.output = bytesOf (out.getFullPathName().toStdString()).value_or ("");
        run.errors = bytesOf (err.getFullPathName().toStdString()).value_or ("");
        out.deleteFile();
        err.deleteFile();
        return run;
    }

    juce::StringArray listDirectory() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        names.sort (false);
        return names;
    }

    static void expectNoJuceComplaints (const ToolRun& run)
    {
        // Debug builds of the tool and the plug-in only print these.
        EXPECT_EQ (run.output.find ("JUCE Assertion failure"), std::string::npos) << run.output;
        EXPECT_EQ (run.output.find ("Leaked objects detected"), std::string::npos) << run.output;
    }

    juce::File directory;
    juce::StringArray fixtureFiles;
};

//==============================================================================
struct RenderCase
{
    const char* name;
    std::vector<juce::String> arguments;
    double sampleRate;
    juce::int64 expectedSamples;
    /** Something is heard. */
    bool sounds = false;
    /** A line the output must hold. */
    std::string shown = {};
};

// Names the case in failure messages instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const RenderCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RenderToolRenders : public RenderToolTest, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (RenderToolRenders, WritesStereo24BitWavOfExpectedLength)
{
    const auto& param = GetParam();
    const auto output = directory.getChildFile ("out.wav");

    // A stale file from an earlier run must be replaced, not appended to or kept.
    ASSERT_TRUE (output.replaceWithText ("stale"));

    auto arguments = param.arguments;
    arguments.insert (arguments.end(), { "--out", output.getFullPathName() });
    const auto run = runTool (arguments);

    ASSERT_EQ (run.exitCode, 0) << run.output;
    expectNoJuceComplaints (run);
    EXPECT_TRUE (std::regex_search (run.output, std::regex ("Real-time factor: [0-9]+(\\.[0-9]+)?x"))) << run.output;
    EXPECT_TRUE (std::regex_search (run.output, std::regex ("Peak level: (-inf|-?[0-9.]+) dBFS"))) << run.output;
    EXPECT_NE (run.output.find (" s, " + kestrun::render::countOf (param.expectedSamples, "sample").toStdString() + ", "), std::string::npos)
        << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << "not a readable WAV file";
    EXPECT_EQ (reader->sampleRate, param.sampleRate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, param.expectedSamples);
    if (param.sounds)
    {
        EXPECT_GT (peakOf (output), 0.05f) << "nothing is heard";
    }
    EXPECT_NE (run.output.find (param.shown), std::string::npos) << run.output;

    auto expectedFiles = fixtureFiles;
    expectedFiles.add ("out.wav");
    expectedFiles.sort (false);
    EXPECT_EQ (listDirectory(), expectedFiles) << "temporary files left behind";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, RenderToolRenders,
    ::testing::Values (
        // Cut short of the phrase: the events after the end are dropped.
        RenderCase { "DemoPhraseFixedLength", { "--phrase", "demo", "--rate", "44100", "--block", "512", "--length", "2.5" }, 44100.0, 110250 },
        // 4096 does not divide the length: the last block is a short one.
        RenderCase { "DemoPhraseWithTail", { "--rate", "48000", "--block", "4096", "--tail", "0.5" }, 48000.0,
                     std::llround ((kestrun::render::demoPhraseSeconds + 0.5) * 48000.0) },
        // 1.8 s of notes at the file's tempo, plus the tail: 79380 + 11025 samples.
        RenderCase { "MidiFileWithTail", { "--midi", "{dir}/two-notes.mid", "--rate", "44100", "--tail", "0.25" }, 44100.0, 90405 },
        RenderCase { "MidiFileFixedLength", { "--midi", "{dir}/two-notes.mid", "--rate=22050", "--block=100", "--length=1" }, 22050.0, 22050 },
        // Far too long to render whole, but --length asks only for its beginning.
        RenderCase { "CenturiesLongMidiFileFixedLength", { "--midi", "{dir}/slowest-tempo.mid", "--length", "0.5" }, 48000.0, 24000 },
        // Exactly one sample is the shortest render.
        RenderCase { "OneSample", { "--rate", "8000", "--length", "0.000125" }, 8000.0, 1 },
        RenderCase { "MidiFileEndOfTrackFarAway", { "--midi", "{dir}/late-end-of-track.mid", "--rate", "44100", "--tail", "0.25" }, 44100.0, 33075 },
        // Played on past system exclusive events without data: 2.5 s and the tail.
        RenderCase { "MidiFileEmptySystemExclusive", { "--midi", "{dir}/empty-sysex.mid", "--tail", "0.25" }, 48000.0, 132000 },
        // Its note sounds behind it; a message a host could not hand over is not sent, with a warning.
        RenderCase { "MidiFileLongestSystemExclusive", { "--midi", "{dir}/sysex-65535.mid", "--tail", "0.25" }, 48000.0, 36000, true },
        RenderCase { "MidiFileSystemExclusiveTooLong", { "--midi", "{dir}/sysex-65536.mid", "--tail", "0.25" }, 48000.0, 36000, true,
                     "sysex-65536.mid: track 1: a system exclusive message of 65,536 bytes is longer than the 65,535 a host can hand the "
                     "instrument at once; it was not sent\n" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct FailureCase
{
    const char* name;
    std::vector<juce::String> arguments;
    const char* expectedMessage;
};

[[maybe_unused]] void PrintTo (const FailureCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RenderToolRejects : public RenderToolTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P (RenderToolRejects, ExitsNonZeroWithMessageAndWritesNothing)
{
    const auto& param = GetParam();
    const auto run = runTool (param.arguments);

    EXPECT_NE (run.exitCode, 0) << run.output;
    EXPECT_NE (run.output.find (param.expectedMessage), std::string::npos) << run.output;
    expectNoJuceComplaints (run);
    EXPECT_EQ (listDirectory(), fixtureFiles) << "a failed run left a file behind";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, RenderToolRejects,
    ::testing::Values (
        FailureCase { "MissingOut", { "--phrase", "demo" }, "--out <file.wav> is required" },
        FailureCase { "MidiFileMissing", { "--out", "{dir}/out.wav", "--midi", "{dir}/missing.mid" }, "MIDI file not found" },
        FailureCase { "MidiFileNotMidi", { "--out", "{dir}/out.wav", "--midi", "{dir}/text.mid" }, "not a standard MIDI file" },
        FailureCase { "MidiDivisionZero", { "--out", "{dir}/out.wav", "--midi", "{dir}/division-zero.mid" },
                      "division-zero.mid: its time division is 0 ticks per quarter note" },
        FailureCase { "MidiSmpteZeroTicksPerFrame", { "--out", "{dir}/out.wav", "--midi", "{dir}/smpte-zero-ticks.mid" },
                      "smpte-zero-ticks.mid: its SMPTE time division has 0 ticks per frame" },
        FailureCase { "MidiSlowestTempoLongestDelta", { "--out", "{dir}/out.wav", "--midi", "{dir}/slowest-tempo.mid" },
                      "slowest-tempo.mid lasts 4503599342 s; with 2 s of tail the render would last 4503599344 s, longer than the limit of 3600 s" },
        FailureCase { "MidiSmpteLongestDelta", { "--out", "{dir}/out.wav", "--midi", "{dir}/smpte-long-delta.mid", "--tail", "0" },
                      "smpte-long-delta.mid lasts 10737418 s; with 0 s of tail" },
        FailureCase { "MidiTextPastTheEndOfItsTrack", { "--out", "{dir}/out.wav", "--midi", "{dir}/text-past-end.mid" },
                      "text-past-end.mid: track 1: a text event (meta event 0x01) runs past the end of its track" },
        FailureCase { "MidiFiveByteNumber", { "--out", "{dir}/out.wav", "--midi", "{dir}/five-byte-delta.mid" },
                      "five-byte-delta.mid: track 1: a delta time is a variable-length number of more than 4 bytes" },
        FailureCase { "MidiRunningStatusFirst", { "--out", "{dir}/out.wav", "--midi", "{dir}/running-status-first.mid" },
                      "running-status-first.mid: track 1: an event without a status byte comes before any status it could repeat" },
        // Silence would be all it could render.
        FailureCase { "MidiNoTrack", { "--out", "{dir}/out.wav", "--midi", "{dir}/no-track.mid" },
                      "no-track.mid: it holds no track (no chunk \"MTrk\"); its only chunks after its header are of other types, the first \"mTrk\"" },
        FailureCase { "MidiJustOverAnHourWithTail", { "--out", "{dir}/out.wav", "--midi", "{dir}/one-hour.mid" },
                      "one-hour.mid lasts 3599 s; with 2 s of tail the render would last 3601 s, longer than the limit of 3600 s" },
        FailureCase { "PhraseWithLongestTail", { "--out", "{dir}/out.wav", "--tail", "3600" },
                      "the built-in phrase lasts 4.5 s; with 3600 s of tail the render would last 3604.5 s" },
        // The message names the bad identifier and nothing else: no list of parameters.
        FailureCase { "UnknownParameter", { "--out", "{dir}/out.wav", "--set", "NoSuchParameter=1" },
                      "unknown parameter 'NoSuchParameter'\n" },
        // A text the parameter cannot read would set its minimum or first entry; the message says what it takes.
        FailureCase { "SetNumberFromNoNumber", { "--out", "{dir}/out.wav", "--set", "LowPassFilterResonance=abc" },
                      "cannot set LowPassFilterResonance to 'abc': it takes a number from -24dB to 24dB\n" },
        FailureCase { "SetNumberFromInfinity", { "--out", "{dir}/out.wav", "--set", "LowPassFilterFrequency=inf" },
                      "cannot set LowPassFilterFrequency to 'inf': it takes a number from 20Hz to 20000Hz\n" },
        FailureCase { "SetSwitchFromNoName", { "--out", "{dir}/out.wav", "--set", "PolyMode=maybe" },
                      "cannot set PolyMode to 'maybe': it takes one of Off, On\n" },
        // A number beyond what a float holds picks no choice: it is no name of one.
        FailureCase { "SetSwitchFromNumberBeyondFloat", { "--out", "{dir}/out.wav", "--set", "PolyMode=1e39" },
                      "cannot set PolyMode to '1e39': it takes one of Off, On\n" },
        FailureCase { "SetChoiceFromNoName", { "--out", "{dir}/out.wav", "--set", "WaveshaperAlgorithm=Nonsense" },
                      "cannot set WaveshaperAlgorithm to 'Nonsense': it takes one of Hard Clip, Soft Clip, Hyperbolic Tangent," },
        // By its VST3 ID, and the wrapper's own switch, which the instrument does not describe.
        FailureCase { "SetByIdFromNoName", { "--out", "{dir}/out.wav", "--set", "625664943=maybe" },
                      "cannot set PolyMode to 'maybe': it takes one of Off, On\n" },
        FailureCase { "SetBypassFromNoName", { "--list-parameters", "--set", "Bypass=maybe" },
                      "cannot set Bypass to 'maybe': it takes a number or one of Off, On\n" },
        FailureCase { "BundleMissing", { "--out", "{dir}/out.wav", "--plugin", "{dir}/missing.vst3" }, "plug-in bundle not found" },
        FailureCase { "BundleNotLoadable", { "--out", "{dir}/out.wav", "--plugin", "{dir}/empty.vst3" }, "not a loadable VST3 plug-in" },
        FailureCase { "OutputDirectoryMissing", { "--out", "{dir}/missing/out.wav" }, "cannot write" },
        FailureCase { "OutputIsDirectory", { "--out", "{dir}/empty.vst3" }, "is a directory" },
        FailureCase { "RateNotANumber", { "--out", "{dir}/out.wav", "--rate", "fast" }, "--rate must be" },
        // Whole hertz in decimal digits: 0x1F40 is not read as 8000 Hz, nor 8e3.
        FailureCase { "RateInHexadecimal", { "--out", "{dir}/out.wav", "--rate", "0x1F40" },
                      "--rate must be a whole number of hertz from 8000 to 768000, not '0x1F40'" },
        FailureCase { "RateWithAnExponent", { "--out", "{dir}/out.wav", "--rate", "8e3" },
                      "--rate must be a whole number of hertz from 8000 to 768000, not '8e3'" },
        FailureCase { "BlockInHexadecimal", { "--out", "{dir}/out.wav", "--block", "0x200" },
                      "--block must be a whole number of samples from 1 to 65536, not '0x200'" },
        // The header holds whole hertz only.
        FailureCase { "RateWithAFraction", { "--out", "{dir}/out.wav", "--rate", "8000.5" }, "--rate must be a whole number" },
        FailureCase { "LengthBelowOneSample", { "--out", "{dir}/out.wav", "--length", "1e-9" },
                      "--length 1e-9 is shorter than one sample at 48000 Hz" },
        // The rate given after the length counts: 0.9 samples at 8000 Hz.
        FailureCase { "LengthBelowOneSampleAtTheRateGiven", { "--out", "{dir}/out.wav", "--length", "0.0001125", "--rate", "8000" },
                      "--length 0.0001125 is shorter than one sample at 8000 Hz" },
        FailureCase { "BlockZero", { "--out", "{dir}/out.wav", "--block", "0" }, "--block must be" },
        FailureCase { "NegativeTail", { "--out", "{dir}/out.wav", "--tail", "-1" }, "--tail must be" },
        FailureCase { "SetWithoutValue", { "--out", "{dir}/out.wav", "--set", "OutputVolume" }, "--set needs" },
        FailureCase { "UnknownPhrase", { "--out", "{dir}/out.wav", "--phrase", "jazz" }, "unknown phrase" },
        FailureCase { "MidiAndPhrase", { "--out", "{dir}/out.wav", "--midi", "{dir}/two-notes.mid", "--phrase", "demo" }, "either --midi or --phrase" },
        FailureCase { "UnknownOption", { "--out", "{dir}/out.wav", "--loud" }, "unknown option '--loud'" },
        FailureCase { "HelpWithAValue", { "--help=1" }, "kestrun-render: --help takes no value, not '1'\n" },
        // Sparse: it takes no room on the disk.
        FailureCase { "MidiFileLargerThanTheLimit", { "--out", "{dir}/out.wav", "--midi", "{dir}/huge.mid" },
                      "/huge.mid is larger than 200 MiB\n" },
        FailureCase { "PresetWithoutPack", { "--out", "{dir}/out.wav", "--preset", "Hypersaw" }, "--preset needs <pack>/<name>" },
        FailureCase { "UnknownFactoryPreset", { "--out", "{dir}/out.wav", "--preset", "Essentials/No Such Sound" }, "no factory preset 'Essentials/No Such Sound'" },
        FailureCase { "UnknownUserPreset", { "--out", "{dir}/out.wav", "--preset", "User/No Such Sound" },
                      "no user preset 'No Such Sound' in /" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct StopCase
{
    const char* name;
    int signalNumber;
    /** Not sent: the tool's stack overflows for real, "main" in its main thread, "thread" in
        another one (see StackOverflowPreload.cpp), and it dies of the signal. */
    const char* overflowIn = nullptr;
};

[[maybe_unused]] void PrintTo (const StopCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class RenderToolStopped : public RenderToolTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P (RenderToolStopped, RemovesItsTemporaryFileAndEndsByTheSignal)
{
    const auto signalNumber = GetParam().signalNumber;
    const auto* const overflowIn = GetParam().overflowIn;

    // Written into a folder of its own, which is left empty; the tool's output goes beside the
    // test's folder.
    const auto folder = directory.getChildFile ("stopped");
    ASSERT_TRUE (folder.createDirectory());
    const auto log = directory.getSiblingFile (directory.getFileName() + ".log");
    const auto logPath = log.getFullPathName().toStdString();
    const std::string output = folder.getChildFile ("long.wav").getFullPathName().toStdString();

    // Whatever this process ignores or blocks (a test run started with nohup or in the
    // background), the tool starts with the default actions and nothing blocked, as from a terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults, none;
    sigfillset (&defaults);
    sigemptyset (&none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A sanitizer reports a fault its own way and ends the tool by an exit or an abort: these
    // signals are left to the tool, which then ends as a build without the sanitizer does. Nor
    // does the sanitizer give the tool's threads their signal stacks, which the tool does itself.
    const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS");
    SpawnOptions options { &attributes, {},
                           { "ASAN_OPTIONS=" + std::string (sanitizerOptions != nullptr ? sanitizerOptions : "")
                             + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:use_sigaltstack=0:verify_asan_link_order=0" } };
    if (overflowIn != nullptr)
        options.environment.insert (options.environment.end(), { std::string ("LD_PRELOAD=") + KESTRUN_OVERFLOW_PRELOAD,
                                                                 "KESTRUN_OVERFLOW_WATCH=" + folder.getFullPathName().toStdString(),
                                                                 std::string ("KESTRUN_OVERFLOW_IN=") + overflowIn });

    // The default actions of SIGQUIT and of the faults dump core: the tool inherits a limit that
    // keeps it from writing one.
    rlimit coreLimit {};
    ::getrlimit (RLIMIT_CORE, &coreLimit);
    const auto previousCoreLimit = coreLimit;
    coreLimit.rlim_cur = 0;
    ::setrlimit (RLIMIT_CORE, &coreLimit);

    const auto pid = spawnLogged ({ KESTRUN_RENDER_TOOL, "--length", "3600", "--out", output }, logPath, options);
    ::setrlimit (RLIMIT_CORE, &previousCoreLimit);
    posix_spawnattr_destroy (&attributes);
    ASSERT_GT (pid, 0) << "could not start " << KESTRUN_RENDER_TOOL;

    int status = 0;
    const auto waitUpTo = [&] (std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until)
        {
            if (::waitpid (pid, &status, WNOHANG) == pid)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    };
    const auto namesIn = [&folder]
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName() + " (" + juce::String (entry.getFile().getSize()) + " bytes)");
        return names;
    };

    if (overflowIn != nullptr)
    {
        // It overflows once its temporary file holds more than the first blocks.
        if (! waitUpTo (std::chrono::minutes (10)))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            ADD_FAILURE() << "the tool did not overflow its stack";
        }
        EXPECT_TRUE (log.loadFileAsString().contains ("overflowing the stack of ")) << log.loadFileAsString();
    }
    else
    {
        // Stopped while it writes audio: once its temporary file, named after the output, holds
        // more than the first blocks. An hour of audio takes far longer than this test waits.
        const auto isWriting = [&folder]
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                if (file.getFileName().startsWith ("long_temp") && file.getSize() > 64 * 1024)
                    return true;
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (10);
        bool writing = false, exited = false;
        while (! writing && ! exited && std::chrono::steady_clock::now() < until)
        {
            exited = ::waitpid (pid, &status, WNOHANG) == pid;
            writing = isWriting();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        EXPECT_TRUE (writing) << "the render never wrote its temporary file:\n" << log.loadFileAsString();

        if (! exited)
        {
            ::kill (pid, signalNumber);
            if (! waitUpTo (std::chrono::minutes (10)))
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                ADD_FAILURE() << "the tool went on after the signal";
            }
        }
    }

    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber)
        << "exit status " << status << ":\n" << log.loadFileAsString();
    EXPECT_EQ (namesIn().joinIntoString (", "), "") << "a stopped run left a file behind";
    EXPECT_EQ (listDirectory(), [this] { auto names = fixtureFiles; names.add ("stopped"); names.sort (false); return names; }());
    log.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Signals, RenderToolStopped,
                          ::testing::Values (StopCase { "Terminate", SIGTERM }, StopCase { "Interrupt", SIGINT },
                                             StopCase { "HangUp", SIGHUP }, StopCase { "Quit", SIGQUIT },
                                             // What the tool dies of when it or the plug-in fails.
                                             StopCase { "SegmentationFault", SIGSEGV }, StopCase { "BusError", SIGBUS },
                                             StopCase { "Abort", SIGABRT }, StopCase { "ArithmeticFault", SIGFPE },
                                             StopCase { "IllegalInstruction", SIGILL }, StopCase { "Trap", SIGTRAP },
                                             StopCase { "BadSystemCall", SIGSYS },
                                             // Every other signal whose default action ends a process.
                                             StopCase { "User1", SIGUSR1 }, StopCase { "User2", SIGUSR2 },
                                             StopCase { "BrokenPipe", SIGPIPE }, StopCase { "Alarm", SIGALRM },
                                             StopCase { "VirtualAlarm", SIGVTALRM }, StopCase { "Profiling", SIGPROF },
                                             StopCase { "CpuTimeLimit", SIGXCPU }, StopCase { "FileSizeLimit", SIGXFSZ },
                                             StopCase { "InputOutput", SIGIO }, StopCase { "PowerFailure", SIGPWR },
                                             StopCase { "StackFault", SIGSTKFLT }, StopCase { "FirstRealTime", SIGRTMIN },
                                             StopCase { "LastRealTime", SIGRTMAX },
                                             // A fault on a stack with no room left for its handler.
                                             StopCase { "StackOverflowInTheMainThread", SIGSEGV, "main" },
                                             StopCase { "StackOverflowInAnotherThread", SIGSEGV, "thread" }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (RenderToolTest, AHangUpTheCallerIgnoresLeavesTheRenderRunning)
{
    // Started as nohup starts it: SIGHUP ignored, which the tool must keep ignoring. A shell sets
    // that up and becomes the tool, so the child's id is the tool's.
    const auto log = directory.getSiblingFile (directory.getFileName() + ".log");
    const auto logPath = log.getFullPathName().toStdString();
    const auto output = directory.getChildFile ("ignored.wav");
    const auto pid = spawnLogged ({ "/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", KESTRUN_RENDER_TOOL, "--rate", "8000", "--length",
                                    "120", "--out", output.getFullPathName().toStdString() },
                                  logPath);
    ASSERT_GT (pid, 0);

    // Hung up while it writes audio, once its temporary file holds more than the first blocks.
    int status = 0;
    bool exited = false, writing = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (10);
    while (! writing && ! exited && std::chrono::steady_clock::now() < until)
    {
        exited = ::waitpid (pid, &status, WNOHANG) == pid;
        for (const auto& name : listDirectory())
            writing = writing || (! fixtureFiles.contains (name) && directory.getChildFile (name).getSize() > 64 * 1024);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    ASSERT_TRUE (writing && ! exited) << "the render was not seen writing:\n" << log.loadFileAsString();
    ::kill (pid, SIGHUP);

    const auto finishBy = std::chrono::steady_clock::now() + std::chrono::minutes (10);
    while (! exited && std::chrono::steady_clock::now() < finishBy)
    {
        exited = ::waitpid (pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    if (! exited)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "exit status " << status << ":\n" << log.loadFileAsString();
    ASSERT_TRUE (output.existsAsFile()) << "no WAV written";
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << "no WAV written";
    EXPECT_EQ (reader->lengthInSamples, 960000);
    log.deleteFile();
}

//==============================================================================
TEST_F (RenderToolTest, HelpPrintsUsageAndSucceeds)
{
    const auto run = runTool ({ "--help" });

    EXPECT_EQ (run.exitCode, 0);
    EXPECT_NE (run.output.find ("Usage: kestrun-render"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("--set <Id>=<text>"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("play a standard MIDI file (the tracks its header declares,"), std::string::npos) << run.output;
}

TEST_F (RenderToolTest, WritesStraightIntoADeviceOrAFifoAndRefusesOtherSpecialFiles)
{
    // Device nodes are made in the test's folder where the system lets the test make them, so
    // that a run that replaced one would replace the test's own; else they are links to the system's.
    const auto makeNode = [this] (const char* name, mode_t kind, unsigned int major, unsigned int minor, const char* systemNode)
    {
        const auto path = directory.getChildFile (name).getFullPathName();
        return ::mknod (path.toRawUTF8(), kind | 0666, makedev (major, minor)) == 0
               || (systemNode != nullptr && ::symlink (systemNode, path.toRawUTF8()) == 0);
    };
    ASSERT_TRUE (makeNode ("null", S_IFCHR, 1, 3, "/dev/null"));
    ASSERT_TRUE (makeNode ("full", S_IFCHR, 1, 7, "/dev/full"));
    // A number no driver takes, so nothing could be written into it.
    const bool madeBlockDevice = makeNode ("block", S_IFBLK, 60, 0, nullptr);
    ASSERT_EQ (::mkfifo (directory.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0666), 0);
    const auto socketPath = directory.getChildFile ("socket").getFullPathName().toStdString();
    const int socketDescriptor = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT (socketPath.size(), sizeof (address.sun_path));
    std::copy (socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ (::bind (socketDescriptor, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    struct Case
    {
        const char* name;
        mode_t kind;
        const char* message; // null: written
    };
    const Case cases[] = {
        { "null", S_IFCHR, nullptr },
        { "fifo", S_IFIFO, nullptr },
        { "full", S_IFCHR, "writing the WAV file failed: no space left on device" },
        { "socket", S_IFSOCK, "/socket: it is a socket, and the tool writes a plain file, a character device or a FIFO" },
        { "block", S_IFBLK, "/block: it is a block device, and the tool writes a plain file, a character device or a FIFO" },
    };
    auto expectedFiles = fixtureFiles;
    expectedFiles.addArray ({ "null", "full", "fifo", "socket" });
    if (madeBlockDevice)
        expectedFiles.add ("block");
    expectedFiles.sort (false);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The block device, where the system would not let the test make one.
        if (! directory.getChildFile (c.name).exists() && ! directory.getChildFile (c.name).isSymbolicLink())
            continue;

        // Another program reading the FIFO, there before the tool and until it ends.
        std::vector<char> received;
        std::atomic<bool> toolEnded { false };
        std::thread reader;
        if (c.kind == S_IFIFO)
        {
            const auto fifo = ::open (directory.getChildFile (c.name).getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE (fifo, 0);
            reader = std::thread ([fifo, &received, &toolEnded]
            {
                for (;;)
                {
                    const auto ended = toolEnded.load();
                    char bytes[65536];
                    const auto count = ::read (fifo, bytes, sizeof (bytes));
                    if (count > 0)
                        received.insert (received.end(), bytes, bytes + count);
                    else if (ended)
                        break;
                    else
                        std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
                ::close (fifo);
            });
        }

        const auto run = runTool ({ "--length", "0.5", "--out", "{dir}/" + juce::String (c.name) });
        toolEnded = true;
        if (reader.joinable())
            reader.join();

        if (c.message == nullptr)
        {
            EXPECT_EQ (run.exitCode, 0) << run.output;
            expectNoJuceComplaints (run);
        }
        else
        {
            EXPECT_NE (run.exitCode, 0) << run.output;
            EXPECT_NE (run.output.find (c.message), std::string::npos) << run.output;
        }

        // Still what it was, the system's node behind a link too.
        struct stat status {};
        ASSERT_EQ (::stat (directory.getChildFile (c.name).getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_EQ (status.st_mode & S_IFMT, c.kind);
        EXPECT_EQ (listDirectory(), expectedFiles) << "a file was made or replaced";

        if (c.kind == S_IFIFO)
        {
            // The whole WAV, its length told by its header from the first byte on.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> wavReader (
                wav.createReaderFor (new juce::MemoryInputStream (received.data(), received.size(), false), true));
            ASSERT_NE (wavReader, nullptr) << received.size() << " bytes read";
            EXPECT_EQ (wavReader->lengthInSamples, 24000);
            EXPECT_EQ (wavReader->numChannels, 2u);
            EXPECT_EQ (wavReader->bitsPerSample, 24u);
            EXPECT_EQ (received.size(), 44u + 24000u * 6u);
        }
    }
    ::close (socketDescriptor);
    // Nodes the framework's recursive delete leaves behind.
    for (const auto* node : { "socket", "block" })
        ::unlink (directory.getChildFile (node).getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::AudioFormatReader> readerOf (const char* bytes, std::size_t size)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::MemoryInputStream (bytes, size, false), true));
}

/** The names in a folder, sorted, as bytes. */
std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;
    if (auto* listing = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        ::closedir (listing);
    }
    std::sort (names.begin(), names.end());
    return names;
}

/** A virtual X server of the test's own, ended when this goes (or before, by end()). On a display
    number far from those that programs reach without being told (":0") and that xvfb-run takes
    first: another program's server there (or another test's) keeps it from starting, and the
    next number is tried. */
class OwnDisplay
{
public:
    OwnDisplay()
    {
        for (int number = 200; number < 300 && name.empty(); ++number)
            start (number);
    }

    ~OwnDisplay() { end(); }
    OwnDisplay (const OwnDisplay&) = delete;
    OwnDisplay& operator= (const OwnDisplay&) = delete;

    void end()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }

    /** ":<number>", empty when no server started. */
    std::string name;

private:
    void start (int number)
    {
        int ends[2] {};
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> arguments { "Xvfb", ":" + std::to_string (number), "-displayfd", "3", "-screen", "0", "320x240x24", "-nolisten", "tcp" };
        const auto argv = nullEnded (arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (ends[1]);
        // The server writes its display's number once it takes connections; one that cannot have
        // the display ends without a word.
        std::string written;
        char c = 0;
        while (pid > 0 && ::read (ends[0], &c, 1) == 1 && c != '\n')
            written += c;
        ::close (ends[0]);
        if (pid > 0 && written == std::to_string (number))
            name = ":" + written;
        else
            end();
    }

    pid_t pid = -1;
};

TEST_F (RenderToolTest, WritesWhateverTheSystemOpensUnderTheNameGivenAndNoDisplayCanStopIt)
{
    const auto folder = directory.getFullPathName().toStdString();

    // A path of 4,094 bytes, as long as the system takes one, of folders below this test's and a
    // short name, whose temporary sibling was once given a longer one.
    std::string deep = folder;
    for (auto needed = 4094 - deep.size() - std::strlen ("/a.wav"); needed > 0;)
    {
        auto length = std::min<std::size_t> (200, needed - 1);
        if (needed - 1 - length == 1)
            --length;
        deep += "/" + std::string (length, 'd');
        ASSERT_EQ (::mkdir (deep.c_str(), 0755), 0) << deep.size();
        needed -= length + 1;
    }
    const auto longest = deep + "/a.wav";
    ASSERT_EQ (longest.size(), 4094u);
    {
        const auto touched = ::open (longest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (touched, 0) << "the system takes no path of 4,094 bytes here";
        ::close (touched);
        ASSERT_EQ (::unlink (longest.c_str()), 0);
    }

    struct Case
    {
        const char* name;
        std::string out;
        /** Where the tool finds a pipe the test reads; -1: it writes the file `out`. */
        int pipeAt;
        /** Rendered with DISPLAY naming an X server of the test's own, ended mid-render. */
        bool displayGoesAway = false;
    };
    const Case cases[] = {
        { "standard output into a pipe", "/dev/stdout", STDOUT_FILENO },
        { "a descriptor into a pipe", "/dev/fd/3", 3 },
        { "a Latin-1 name", folder + "/caf\xe9.wav", -1 },
        // The temporary name is cut to 32 bytes, here in the middle of the eighth character.
        { "a name of two-byte characters", folder + "/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.wav", -1 },
        { "a path of 4,094 bytes", longest, -1 },
        { "an X server that goes away", folder + "/away.wav", -1, true },
    };
    const auto log = folder + ".log", errors = folder + ".err", calls = folder + ".calls";
    // Beside the test's folder, and gone with it however the test ends.
    struct RemovedAtTheEnd
    {
        std::vector<std::string> files;
        ~RemovedAtTheEnd()
        {
            for (const auto& file : files)
                ::unlink (file.c_str());
        }
    } const removed { { log, errors, calls } };
    const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::unlink (calls.c_str());
        // Its flushes and renames written down as it makes them.
        SpawnOptions options { nullptr, errors,
                               { std::string ("LD_PRELOAD=") + KESTRUN_FILE_CALLS_PRELOAD, "KESTRUN_FILE_CALLS_LOG=" + calls,
                                 "ASAN_OPTIONS=" + std::string (sanitizerOptions != nullptr ? sanitizerOptions : "") + ":verify_asan_link_order=0" } };

        std::optional<OwnDisplay> display;
        if (c.displayGoesAway)
        {
            display.emplace();
            ASSERT_FALSE (display->name.empty()) << "no virtual X server started";
            options.environment.push_back ("DISPLAY=" + display->name);
        }

        int ends[2] { -1, -1 };
        std::string received;
        std::thread reader;
        if (c.pipeAt >= 0)
        {
            ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
            options.descriptors.push_back ({ ends[1], c.pipeAt });
            reader = std::thread ([&received, readEnd = ends[0]]
            {
                char block[65536];
                for (ssize_t count; (count = ::read (readEnd, block, sizeof (block))) > 0;)
                    received.append (block, (std::size_t) count);
            });
        }

        // Long enough to be seen writing when the display goes.
        const juce::int64 frames = c.displayGoesAway ? 240000 : 24000;
        const auto pid = spawnLogged ({ KESTRUN_RENDER_TOOL, "--rate", c.displayGoesAway ? "8000" : "48000", "--length", c.displayGoesAway ? "30" : "0.5",
                                        "--out", c.out },
                                      log, options);
        if (c.pipeAt >= 0)
            ::close (ends[1]);
        if (pid <= 0)
        {
            if (reader.joinable())
                reader.join();
            FAIL() << "could not start " << KESTRUN_RENDER_TOOL;
        }

        if (c.displayGoesAway)
        {
            // Once its temporary file holds more than the first blocks.
            const auto isWriting = [&]
            {
                for (const auto& name : namesIn (folder))
                    if (name.rfind ("away_temp", 0) == 0)
                        if (struct stat status {}; ::stat ((folder + "/" + name).c_str(), &status) == 0 && status.st_size > 64 * 1024)
                            return true;
                return false;
            };
            int early = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (10);
            while (! isWriting() && ::waitpid (pid, &early, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            EXPECT_TRUE (isWriting()) << "the render was not seen writing";
            display->end();
        }

        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        if (reader.joinable())
            reader.join();
        if (c.pipeAt >= 0)
            ::close (ends[0]);
        const auto output = bytesOf (log).value_or (""), errorOutput = bytesOf (errors).value_or ("");
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status << ":\n" << output << errorOutput;
        EXPECT_EQ (errorOutput.find ("JUCE Assertion failure"), std::string::npos) << errorOutput;

        // The whole WAV, where it was asked for, named as asked.
        const auto wav = c.pipeAt >= 0 ? std::optional (received) : bytesOf (c.out);
        ASSERT_TRUE (wav.has_value()) << "nothing written";
        EXPECT_EQ (wav->size(), 44 + 6 * (std::size_t) frames);
        const auto wavReader = readerOf (wav->data(), wav->size());
        ASSERT_NE (wavReader, nullptr) << wav->size() << " bytes";
        EXPECT_EQ (wavReader->lengthInSamples, frames);
        // Nothing else went into the pipe: the report went to standard error.
        EXPECT_NE ((c.pipeAt == STDOUT_FILENO ? errorOutput : output).find ("Wrote " + c.out + " ("), std::string::npos) << output << errorOutput;

        if (c.pipeAt < 0)
        {
            // On the disk before it took the name: flushed, then renamed.
            const auto written = bytesOf (calls).value_or ("");
            const auto renamed = written.find (" -> " + c.out + "\n");
            ASSERT_NE (renamed, std::string::npos) << written;
            const auto line = written.rfind ("rename ", renamed);
            const auto file = written.substr (line + 7, written.find (' ', line + 7) - line - 7);
            EXPECT_NE (file, "?");
            EXPECT_NE (written.substr (0, line).find ("fsync " + file + " "), std::string::npos) << "not flushed before its rename:\n" << written;

            // A name that is text keeps a temporary name that is text, whole characters only.
            const auto from = written.substr (line + 8 + file.size(), renamed - line - 8 - file.size());
            const auto isText = [] (const std::string& name) { return juce::CharPointer_UTF8::isValidString (name.data(), (int) name.size()); };
            const auto temporaryName = from.substr (from.find_last_of ('/') + 1), name = c.out.substr (c.out.find_last_of ('/') + 1);
            EXPECT_TRUE (! isText (name) || isText (temporaryName)) << temporaryName;
        }

        // Nothing left beside it, and no file made for a pipe.
        if (c.out == longest)
        {
            EXPECT_EQ (namesIn (deep), std::vector<std::string> { "a.wav" });
        }
        if (c.pipeAt < 0)
        {
            EXPECT_EQ (::unlink (c.out.c_str()), 0);
        }
        const auto firstFolder = deep.substr (folder.size() + 1, deep.find ('/', folder.size() + 1) - folder.size() - 1);
        auto expected = fixtureFiles;
        expected.add (firstFolder);
        expected.sort (false);
        EXPECT_EQ (listDirectory(), expected) << "a file was made or left where none should be";
    }
}

TEST_F (RenderToolTest, WritesIntoTheCallersDescriptorAsTheDescriptorItIs)
{
    // The descriptor is set up as a caller sets it up, handed to the tool as standard output or
    // as descriptor 3, and what it leads to is read back once the tool has ended.
    const auto folder = directory.getFullPathName().toStdString();
    const auto file = folder + "/into.bin";
    constexpr std::size_t wavBytes = 44 + 6 * 2400;

    struct Case
    {
        const char* name;
        const char* out;
        int number;
        /** Opens the descriptor handed over, and `readBack` for what it leads to (-1: the same one, from its start). */
        std::function<int (int& readBack)> open;
        /** Written through the descriptor before the tool and after it: the tool writes from where it stands. */
        std::string before = {}, after = {};
        /** The message that refuses it; empty: written. */
        std::string refused = {};
        /** Left closed for the tool instead of its standard error. */
        bool noStandardError = false;
        /** Read back while the tool runs: what it leads to holds less than the WAV. */
        bool readWhileItRuns = false;
    };
    const auto plainFile = [&file] (int flags, const char* holding)
    {
        return [&file, flags, holding] (int& readBack)
        {
            ::unlink (file.c_str());
            if (const auto made = ::open (file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); made >= 0)
            {
                (void) ! ::write (made, holding, std::strlen (holding));
                ::close (made);
            }
            readBack = ::open (file.c_str(), O_RDONLY | O_CLOEXEC);
            return ::open (file.c_str(), flags | O_CLOEXEC);
        };
    };
    const auto endsOf = [] (int (*make) (int, int, int, int*))
    {
        return [make] (int& readBack)
        {
            int ends[2] { -1, -1 };
            if (make == nullptr ? ::pipe2 (ends, O_CLOEXEC) != 0 : make (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return -1;
            readBack = ends[0];
            return ends[1];
        };
    };
    const Case cases[] = {
        // As `{ echo HEAD; kestrun-render --out /dev/stdout; echo TAIL; } > file` writes it.
        { "a plain file, after what was written into it", "/dev/stdout", STDOUT_FILENO, plainFile (O_WRONLY | O_TRUNC, ""), "HEAD\n", "TAIL\n" },
        { "a plain file opened to append", "/dev/stdout", STDOUT_FILENO, plainFile (O_WRONLY | O_APPEND, "what the log held\n") },
        // A caller's unnamed temporary file: the system names it "<name> (deleted)".
        { "a file without a name", "/dev/fd/3", 3, [&file, plainFile] (int& readBack)
          {
              const auto descriptor = plainFile (O_RDWR, "") (readBack);
              ::unlink (file.c_str());
              return descriptor;
          } },
        { "a socket", "/dev/fd/3", 3, endsOf (::socketpair) },
        { "a pipe, with no standard error", "/dev/stdout", STDOUT_FILENO, endsOf (nullptr), {}, {}, {}, true },
        { "a file open for reading only", "/dev/fd/3", 3, [&file, plainFile] (int& readBack)
          {
              const auto descriptor = plainFile (O_RDONLY, "KEEP") (readBack);
              ::chmod (file.c_str(), 0444);
              return descriptor;
          },
          {}, {}, "cannot write /dev/fd/3: descriptor 3 is open for reading only\n" },
        { "no standard output", "/dev/stdout", STDOUT_FILENO, [] (int& readBack) { return readBack = -1; }, {}, {}, "cannot write /dev/stdout: standard output is not open\n" },
        // A terminal set raw, as a program that takes binary data sets it.
        { "a terminal", "/dev/stdout", STDOUT_FILENO, [] (int& readBack)
          {
              readBack = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
              if (readBack < 0 || ::grantpt (readBack) != 0 || ::unlockpt (readBack) != 0)
                  return -1;
              const auto terminal = ::open (::ptsname (readBack), O_RDWR | O_NOCTTY | O_CLOEXEC);
              termios settings {};
              if (terminal >= 0 && ::tcgetattr (terminal, &settings) == 0)
              {
                  ::cfmakeraw (&settings);
                  ::tcsetattr (terminal, TCSANOW, &settings);
              }
              return terminal;
          },
          {}, {}, {}, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int readBack = -1;
        const auto handed = c.open (readBack);
        if (handed >= 0)
            (void) ! ::write (handed, c.before.data(), c.before.size());
        SpawnOptions options;
        if (handed >= 0)
            options.descriptors.push_back ({ handed, c.number });
        else
            options.closed.push_back (c.number);
        if (c.noStandardError)
            options.closed.push_back (STDERR_FILENO);
        // Until what it leads to is closed, or, for a terminal, its other side.
        std::string received;
        const auto readAll = [&received, &readBack]
        {
            char block[65536];
            for (ssize_t count; (count = ::read (readBack, block, sizeof (block))) > 0;)
                received.append (block, (std::size_t) count);
        };
        std::thread reader;
        if (c.readWhileItRuns && readBack >= 0)
            reader = std::thread (readAll);
        // The report goes to standard error when the WAV takes standard output.
        const auto run = runBytes ({ "--length", "0.05", "--out", c.out }, options);
        if (handed >= 0)
        {
            (void) ! ::write (handed, c.after.data(), c.after.size());
            ::close (handed);
        }
        if (reader.joinable())
            reader.join();
        else if (readBack >= 0)
            readAll();
        if (readBack >= 0)
            ::close (readBack);

        if (! c.refused.empty())
        {
            EXPECT_NE (run.exitCode, 0) << run.output << run.errors;
            EXPECT_NE (run.errors.find ("kestrun-render: " + c.refused), std::string::npos) << run.errors;
            EXPECT_EQ (received, handed >= 0 ? "KEEP" : "") << "the file behind it changed";
        }
        else
        {
            EXPECT_EQ (run.exitCode, 0) << run.output << run.errors;
            expectNoJuceComplaints ({ 0, run.output + run.errors });
            ASSERT_GE (received.size(), c.before.size() + wavBytes + c.after.size()) << received.size() << " bytes";
            const auto wavAt = received.size() - c.after.size() - wavBytes;
            EXPECT_EQ (received.substr (0, c.before.size()), c.before);
            EXPECT_EQ (received.substr (received.size() - c.after.size()), c.after);
            const auto wavReader = readerOf (received.data() + wavAt, wavBytes);
            ASSERT_NE (wavReader, nullptr);
            EXPECT_EQ (wavReader->lengthInSamples, 2400);
            // What the file held before stays before it.
            if (std::string (c.name).find ("append") != std::string::npos)
                EXPECT_EQ (received.substr (0, wavAt), "what the log held\n");
            else
                EXPECT_EQ (wavAt, c.before.size());
        }

        // Nothing made beside it, under the name the system shows for it or any other.
        ::chmod (file.c_str(), 0644);
        ::unlink (file.c_str());
        EXPECT_EQ (listDirectory(), fixtureFiles) << "a file was made";
    }
}

/** A chain of folders below `top` whose path is longer than the system takes whole, made and
    taken away again through descriptors, level by level. */
class DeepFolder
{
public:
    DeepFolder (const std::string& topFolder, std::size_t longerThan) : top (topFolder)
    {
        levels.push_back (::open (top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (auto length = top.size(); length <= longerThan && levels.back() >= 0; length += 201)
        {
            const auto name = std::string (200, 'd');
            if (::mkdirat (levels.back(), name.c_str(), 0755) != 0)
                break;
            steps.push_back (name);
            levels.push_back (::openat (levels.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
    }

    ~DeepFolder()
    {
        // The files in the deepest folder first, then each folder from the deepest up.
        if (const auto listing = ::openat (levels.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0)
            if (auto* folder = ::fdopendir (listing))
            {
                while (const auto* entry = ::readdir (folder))
                    ::unlinkat (levels.back(), entry->d_name, 0);
                ::closedir (folder);
            }
        for (auto level = levels.size() - 1; level > 0; --level)
        {
            ::close (levels[level]);
            ::unlinkat (levels[level - 1], steps[level - 1].c_str(), AT_REMOVEDIR);
        }
        ::close (levels.front());
    }

    DeepFolder (const DeepFolder&) = delete;
    DeepFolder& operator= (const DeepFolder&) = delete;

    bool write (const std::string& name, const std::string& bytes) const
    {
        const auto descriptor = ::openat (levels.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const auto written = descriptor >= 0 && ::write (descriptor, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
        ::close (descriptor);
        return written;
    }

    std::size_t depth() const
    {
        auto length = top.size();
        for (const auto& step : steps)
            length += 1 + step.size();
        return length;
    }

    const std::string top;
    std::vector<std::string> steps;

private:
    std::vector<int> levels;
};

TEST_F (RenderToolTest, OpensTheNamesGivenByteForByteAndReadsMidiFromWhateverTheSystemOpens)
{
    const auto folder = directory.getFullPathName().toStdString();
    const auto song = bytesOf (folder + "/two-notes.mid").value_or ("");
    ASSERT_FALSE (song.empty());
    const auto writeFile = [] (const std::string& path, const std::string& bytes)
    {
        const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const auto written = descriptor >= 0 && ::write (descriptor, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
        ::close (descriptor);
        return written;
    };

    // Names that are no text: "café" in Latin-1. The song under one, the bundle in a folder of
    // one, a user preset (nearly silent) under one; the song in a FIFO and below a working folder
    // deeper than the system names.
    const std::string latin1 = folder + "/caf\xe9";
    ASSERT_TRUE (writeFile (latin1 + ".mid", song));
    ASSERT_EQ (::mkdir (latin1.c_str(), 0755), 0);
    ASSERT_EQ (::symlink (KESTRUN_VST3_BUNDLE, (latin1 + "/TARVEN Kestrun.vst3").c_str()), 0);
    const auto presets = folder + "/user/TARVEN/TARVEN Kestrun/Presets";
    ASSERT_TRUE (juce::File (presets).createDirectory());
    ASSERT_TRUE (writeFile (presets + "/caf\xe9 pad.ksprs", "<plist version=\"1.0\"><dict><key>OutputVolume</key><real>-60</real></dict></plist>"));
    const ScopedUserFolder userFolder (juce::File (folder + "/user"));
    const auto fifoPath = folder + "/song.fifo";
    ASSERT_EQ (::mkfifo (fifoPath.c_str(), 0644), 0);
    const DeepFolder deep (folder, PATH_MAX + 100);
    ASSERT_GT (deep.depth(), (std::size_t) PATH_MAX);
    ASSERT_TRUE (deep.write ("song.mid", song));
    const auto out = folder + "/bytes.wav";

    // 1.8 s of notes and 0.2 s of tail.
    constexpr juce::int64 songFrames = 96000;
    enum class Feed
    {
        none,
        standardInput,
        descriptor3,
        fifo
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        juce::int64 frames; // 0: refused
        std::string shown = {}; // what its output or errors hold
        Feed feed = Feed::none;
        bool deep = false;
    };
    const Case cases[] = {
        { "--midi under a Latin-1 name", { "--midi", latin1 + ".mid", "--tail", "0.2" }, songFrames },
        { "--midi from a pipe as standard input", { "--midi", "/dev/stdin", "--tail", "0.2" }, songFrames, {}, Feed::standardInput },
        { "--midi from a pipe as a descriptor, as <(...) hands it", { "--midi", "/dev/fd/3", "--tail", "0.2" }, songFrames, {}, Feed::descriptor3 },
        { "--midi from a FIFO", { "--midi", fifoPath, "--tail", "0.2" }, songFrames, {}, Feed::fifo },
        { "a relative --midi below a working folder deeper than the system names", { "--midi", "song.mid", "--tail", "0.2" }, songFrames, {}, Feed::none, true },
        { "--plugin in a folder of a Latin-1 name", { "--plugin", latin1 + "/TARVEN Kestrun.vst3", "--length", "0.05" }, 2400 },
        { "--preset of a user preset of a Latin-1 name, in another letter case", { "--preset", "User/CAF\xe9 PAD", "--length", "0.05" }, 2400,
          "Preset USER/CAF\xef\xbf\xbd PAD\n" },
        // A text that is no UTF-8 is read with its whole characters, to the last.
        { "--set with a text of Latin-1 bytes that ends in a character of two", { "--set", "WaveshaperAlgorithm=caf\xe9 \xc3\xa9" }, 0,
          "cannot set WaveshaperAlgorithm to 'caf\xef\xbf\xbd \xc3\xa9': it takes one of " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ::unlink (out.c_str());
        SpawnOptions options;
        int ends[2] { -1, -1 };
        if (c.feed == Feed::standardInput || c.feed == Feed::descriptor3)
        {
            // The song is shorter than what a pipe holds: written before the tool reads it.
            ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
            ASSERT_EQ (::write (ends[1], song.data(), song.size()), (ssize_t) song.size());
            ::close (ends[1]);
            options.descriptors.push_back ({ ends[0], c.feed == Feed::standardInput ? STDIN_FILENO : 3 });
        }
        if (c.deep)
        {
            options.workingFolderSteps.push_back (deep.top);
            options.workingFolderSteps.insert (options.workingFolderSteps.end(), deep.steps.begin(), deep.steps.end());
        }
        std::atomic<bool> ended { false };
        std::thread writer;
        if (c.feed == Feed::fifo)
            writer = std::thread ([&]
            {
                // Another program writing the FIFO once the tool opens it to read.
                for (int descriptor = -1; ! ended;)
                {
                    descriptor = ::open (fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (descriptor >= 0)
                    {
                        ::fcntl (descriptor, F_SETFL, 0);
                        (void) ! ::write (descriptor, song.data(), song.size());
                        ::close (descriptor);
                        break;
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });

        auto arguments = c.arguments;
        arguments.insert (arguments.end(), { "--out", out });
        const auto run = runBytes (arguments, options);
        ended = true;
        if (writer.joinable())
            writer.join();
        if (ends[0] >= 0)
            ::close (ends[0]);

        if (c.frames == 0)
        {
            EXPECT_NE (run.exitCode, 0) << run.output << run.errors;
            EXPECT_FALSE (bytesOf (out).has_value()) << "a refused run wrote its WAV";
        }
        else
        {
            ASSERT_EQ (run.exitCode, 0) << run.output << run.errors;
            expectNoJuceComplaints ({ 0, run.output + run.errors });
            const auto rendered = readRendered (juce::File (juce::String::fromUTF8 (out.data(), (int) out.size())));
            ASSERT_TRUE (rendered.has_value());
            EXPECT_EQ (rendered->getNumSamples(), c.frames);
            EXPECT_GT (rendered->getMagnitude (0, rendered->getNumSamples()), 0.0f) << "nothing is heard";
        }
        EXPECT_NE ((run.output + run.errors).find (c.shown), std::string::npos) << run.output << run.errors;
    }
    ::unlink (out.c_str());
}

TEST_F (RenderToolTest, RefusesToWriteTheMidiFileItPlays)
{
    // The song reached by its own name, through a link, and as another name of the same file.
    const auto folder = directory.getFullPathName().toStdString();
    const auto songPath = folder + "/two-notes.mid";
    const auto song = bytesOf (songPath).value_or ("");
    ASSERT_EQ (::symlink ("two-notes.mid", (folder + "/link.mid").c_str()), 0);
    ASSERT_EQ (::link (songPath.c_str(), (folder + "/same.mid").c_str()), 0);

    for (const auto* out : { "two-notes.mid", "link.mid", "same.mid" })
    {
        SCOPED_TRACE (out);
        const auto run = runBytes ({ "--midi", songPath, "--out", folder + "/" + out });
        EXPECT_NE (run.exitCode, 0);
        EXPECT_NE (run.errors.find ("kestrun-render: cannot write " + folder + "/" + out + ": it is the MIDI file " + songPath + " that the render plays\n"),
                   std::string::npos)
            << run.errors;
        EXPECT_EQ (bytesOf (songPath).value_or (""), song) << "the song was written over";
    }
    auto expected = fixtureFiles;
    expected.addArray ({ "link.mid", "same.mid" });
    expected.sort (false);
    EXPECT_EQ (listDirectory(), expected) << "a file was left";
}

TEST_F (RenderToolTest, AnInstrumentThatCannotReadItsWavetablesRendersNothing)
{
    // Copies of the bundle whose code is another name of the built one's (the framework takes a
    // symbolic link for the file it leads to): one without its tables, one whose only table
    // cannot be opened (as a file is when no descriptor is left), one whose only table is damaged,
    // which sounds as a missing table does and is no fault.
    const auto folder = directory.getFullPathName();
    const juce::File bundle (KESTRUN_VST3_BUNDLE);
    const auto code = bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux");
    ASSERT_EQ (code.size(), 1);
    const auto library = code[0].getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    const auto copyOf = [&] (const juce::String& name)
    {
        const auto copy = directory.getChildFile (name).getChildFile (bundle.getFileName());
        const auto linked = copy.getChildFile (library.getRelativePathFrom (bundle));
        EXPECT_TRUE (linked.getParentDirectory().createDirectory());
        // A copy where the temporary folder lies on another file system.
        EXPECT_TRUE (::link (library.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()) == 0 || library.copyFileTo (linked));
        EXPECT_TRUE (copy.getChildFile ("Contents/Resources/Wavetables/Basics").createDirectory());
        return copy;
    };
    const auto bare = copyOf ("bare"), unopened = copyOf ("unopened"), damaged = copyOf ("damaged");
    ASSERT_TRUE (bare.getChildFile ("Contents/Resources").deleteRecursively());
    const auto unopenedTable = unopened.getChildFile ("Contents/Resources/Wavetables/Basics/Basic.wav");
    ASSERT_EQ (::symlink ("Basic.wav", unopenedTable.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (damaged.getChildFile ("Contents/Resources/Wavetables/Basics/Basic.wav").replaceWithText ("damaged"));

    const auto missing = "the wavetables could not be read (\"" + bare.getChildFile ("Contents/Resources/Wavetables").getFullPathName()
                         + "\"): No such file or directory\n";
    const auto cannotOpen = "the wavetables could not be read (\"" + unopenedTable.getFullPathName() + "\"): Too many levels of symbolic links\n";
    struct Case
    {
        const char* name;
        std::vector<juce::String> arguments;
        /** The instrument's line and the tool's; empty: rendered, without a word of the tables. */
        juce::String told;
    };
    const Case cases[] = {
        { "a bundle without its tables", { "--plugin", bare.getFullPathName() }, missing },
        { "a bundle without its tables, a factory preset", { "--plugin", bare.getFullPathName(), "--preset", "Essentials/Hypersaw" }, missing },
        { "a table that cannot be opened", { "--plugin", unopened.getFullPathName() }, cannotOpen },
        { "a bundle whose only table is damaged", { "--plugin", damaged.getFullPathName() }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = c.arguments;
        arguments.insert (arguments.end(), { "--length", "0.5", "--out", "{dir}/tables.wav" });
        const auto run = runToolApart (arguments);
        const auto rendered = directory.getChildFile ("tables.wav");
        if (c.told.isEmpty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.output << run.errors;
            EXPECT_EQ (run.errors.find ("wavetables"), std::string::npos) << run.errors;
            EXPECT_TRUE (readRendered (rendered).has_value());
        }
        else
        {
            EXPECT_NE (run.exitCode, 0) << run.output << run.errors;
            EXPECT_NE (run.errors.find ("Kestrun: " + c.told.toStdString()), std::string::npos) << run.errors;
            EXPECT_NE (run.errors.find ("kestrun-render: the plug-in cannot play as it should: " + c.told.toStdString()), std::string::npos) << run.errors;
            EXPECT_FALSE (rendered.exists()) << "a WAV was left";
        }
        rendered.deleteFile();
    }
}

TEST_F (RenderToolTest, WritesAnOutputWhoseNameIsAsLongAsTheFolderTakes)
{
    // The temporary file beside it once had a longer name than the one asked for. Names end in
    // ".wav"; one is made of two-byte characters, which a shorter name must not cut in half.
    const std::pair<juce::String, bool> cases[] = {
        { juce::String::repeatedString ("n", 239), true },
        { juce::String::repeatedString ("n", 240), true },
        { juce::String::repeatedString ("n", 251), true },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + "n", true },
        { juce::String::repeatedString ("n", 252), false },
    };
    for (const auto& [stem, written] : cases)
    {
        const auto name = stem + ".wav";
        SCOPED_TRACE (name.getNumBytesAsUTF8());
        const auto run = runTool ({ "--length", "0.05", "--out", "{dir}/" + name });
        auto expectedFiles = fixtureFiles;
        if (written)
        {
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto rendered = readRendered (directory.getChildFile (name));
            ASSERT_TRUE (rendered.has_value());
            EXPECT_EQ (rendered->getNumSamples(), 2400);
            expectedFiles.add (name);
            expectedFiles.sort (false);
        }
        else
        {
            EXPECT_NE (run.exitCode, 0);
            EXPECT_NE (run.output.find (": file name too long"), std::string::npos) << run.output;
        }
        EXPECT_EQ (listDirectory(), expectedFiles);
        directory.getChildFile (name).deleteFile();
    }
}

TEST_F (RenderToolTest, OutputThroughSymbolicLinksGoesToTheirFinalTarget)
{
    // sub/deep is also reached as alias/. Relative link texts count from the real folder of
    // their link: alias/../up.wav is sub/up.wav to the system, not up.wav.
    const auto sub = directory.getChildFile ("sub");
    ASSERT_TRUE (sub.getChildFile ("deep").createDirectory());
    // A private file stays private.
    ASSERT_TRUE (directory.getChildFile ("existing.wav").replaceWithText ("stale"));
    ASSERT_EQ (::chmod (directory.getChildFile ("existing.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto mask = ::umask (022);
    ::umask (mask);
    const std::pair<juce::String, juce::String> links[] = {
        { "to-existing.wav", "existing.wav" },
        { "dangling.wav", "sub/made.wav" },
        { "chain.wav", sub.getChildFile ("second.wav").getFullPathName() }, // then a relative link in another folder
        { "sub/second.wav", "final.wav" },
        { "alias", "sub/deep" },
        { "sub/deep/up-link.wav", "../up.wav" },
    };
    for (const auto& [name, text] : links)
        ASSERT_EQ (::symlink (text.toRawUTF8(), directory.getChildFile (name).getFullPathName().toRawUTF8()), 0) << name;

    const std::tuple<const char*, const char*, mode_t> cases[] = {
        { "to-existing.wav", "existing.wav", 0600 },
        { "dangling.wav", "sub/made.wav", 0666 & ~mask },
        { "chain.wav", "sub/final.wav", 0666 & ~mask },
        { "alias/up-link.wav", "sub/up.wav", 0666 & ~mask },
    };
    for (const auto& [out, written, mode] : cases)
    {
        SCOPED_TRACE (out);
        const auto run = runTool ({ "--length", "0.05", "--out", "{dir}/" + juce::String (out) });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        ASSERT_TRUE (directory.getChildFile (written).existsAsFile()) << written << " not written";
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (directory.getChildFile (written).createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << written << " is no WAV file";
        EXPECT_EQ (reader->lengthInSamples, 2400);
        struct stat info {};
        ASSERT_EQ (::stat (directory.getChildFile (written).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, mode);
    }

    // Every link is still a link, and nothing else was written: no temporary file, no file
    // where a relative link text read from the wrong folder would have put it.
    for (const auto& [name, text] : links)
    {
        struct stat info {};
        EXPECT_TRUE (::lstat (directory.getChildFile (name).getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode)) << name;
    }
    const auto namesIn = [] (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names.joinIntoString (" ");
    };
    auto expected = fixtureFiles;
    expected.addArray ({ "alias", "chain.wav", "dangling.wav", "existing.wav", "sub", "to-existing.wav" });
    expected.sort (false);
    EXPECT_EQ (namesIn (directory), expected.joinIntoString (" "));
    EXPECT_EQ (namesIn (sub), "deep final.wav made.wav second.wav up.wav");
    EXPECT_EQ (namesIn (sub.getChildFile ("deep")), "up-link.wav");
}

TEST_F (RenderToolTest, SetReadsEveryFormOfTextThePlugInReads)
{
    // Units, a decimal comma, names in any letter case, the VST3 ID; numbers beyond the
    // range, even beyond a float, are held at its end.
    const std::pair<const char*, const char*> cases[] = {
        { "OutputVolume=-6dB", "Set OutputVolume to -6dB" },
        { "ReverbPreDelay=0,1 s", "Set ReverbPreDelay to 100ms" },
        { "ArpeggiatorFreeRate=1,5s", "Set ArpeggiatorFreeRate to 1.5s" },
        { "WaveshaperAlgorithm=soft clip", "Set WaveshaperAlgorithm to Soft Clip" },
        { "Lfo1SyncRate=1/16", "Set Lfo1SyncRate to 1/16" },
        { "625664943=off", "Set 625664943 to Off" },
        { "LowPassFilterFrequency=-5", "Set LowPassFilterFrequency to 20Hz" },
        { "OutputVolume=1e300", "Set OutputVolume to 12dB" },
        { "Bypass=on", "Set Bypass to On" },
    };
    std::vector<juce::String> arguments { "--list-parameters" };
    for (const auto& [setting, shown] : cases)
        arguments.insert (arguments.end(), { "--set", setting });

    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const auto& [setting, shown] : cases)
        EXPECT_NE (run.output.find (shown + std::string (" (from")), std::string::npos) << setting << '\n' << run.output;
}

TEST_F (RenderToolTest, ListParametersShowsValuesAfterSetAndSkipsControllerProxies)
{
    // The wrapper's bypass exists for every JUCE plug-in; --set finds it by name and converts
    // the text through the plug-in.
    const auto run = runTool ({ "--list-parameters", "--set", "Bypass=On" });

    ASSERT_EQ (run.exitCode, 0) << run.output;
    expectNoJuceComplaints (run);
    EXPECT_TRUE (std::regex_search (run.output, std::regex ("(^|\n)[0-9]+\tBypass\tOn\t0\\.0+\n"))) << run.output;
    EXPECT_EQ (run.output.find ("MIDI CC "), std::string::npos) << "controller proxies listed";
    EXPECT_EQ (listDirectory(), fixtureFiles);
}
} // namespace

namespace
{
TEST_F (RenderToolTest, PlaysAChordOnTheClassicOscillatorThroughTheBundle)
{
    // Settings by identifier, the way a user turns the instrument's third oscillator up.
    const auto output = directory.getChildFile ("chord.wav");
    const auto run = runTool ({ "--phrase", "demo", "--length", "2", "--set", "Osc3Gain=0 dB", "--set", "Osc3Waveform=0.5",
                                "--set", "PolyMode=On", "--out", output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rendered = readRendered (output);
    ASSERT_TRUE (rendered.has_value());
    const auto& audio = *rendered;
    EXPECT_GT (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.05f) << "the chord sounds";
    EXPECT_GT (audio.getRMSLevel (1, 0, audio.getNumSamples()), 0.01f);
}
} // namespace

namespace
{
TEST_F (RenderToolTest, AUserPresetNotFoundNamesTheFolderOrSaysThereIsNone)
{
    // No user folder can be made below a file.
    const ScopedUserFolder userFolder (directory.getChildFile ("text.mid").getChildFile ("user"));
    const auto run = runTool ({ "--preset", "User/Pad", "--out", "{dir}/out.wav" });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_NE (run.output.find ("kestrun-render: no user preset 'Pad' (there is no user preset folder)\n"), std::string::npos) << run.output;
    EXPECT_EQ (listDirectory(), fixtureFiles);
}

TEST_F (RenderToolTest, PlaysFactoryAndUserPresetsWithSettingsOnTop)
{
    // A user preset of the default patch, nearly silent.
    const auto userTree = directory.getChildFile ("user");
    ASSERT_TRUE (userTree.getChildFile ("TARVEN/TARVEN Kestrun/Presets").createDirectory());
    ASSERT_TRUE (userTree.getChildFile ("TARVEN/TARVEN Kestrun/Presets/Whisper.ksprs")
                     .replaceWithText ("<plist version=\"1.0\"><dict><key>OutputVolume</key><real>-60</real></dict></plist>"));
    const ScopedUserFolder userFolder (userTree);

    struct Case
    {
        std::vector<juce::String> arguments;
        const char* shown;
    };
    const Case cases[] = {
        { { "--preset", "essentials/HYPERSAW" }, "Preset ESSENTIALS/HYPERSAW" },
        { { "--preset", "Essentials/Sub Bass" }, "Preset ESSENTIALS/SUB BASS" },
        { { "--preset", "user/whisper" }, "Preset USER/WHISPER" },
        { { "--preset", "User/Whisper", "--set", "OutputVolume=0 dB" }, "Preset USER/WHISPER" },
    };
    std::vector<float> peaks;
    for (const auto& c : cases)
    {
        const auto output = directory.getChildFile ("preset" + juce::String (peaks.size()) + ".wav");
        auto arguments = c.arguments;
        for (const auto* argument : { "--length", "1.5", "--out" })
            arguments.push_back (argument);
        arguments.push_back (output.getFullPathName());
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        expectNoJuceComplaints (run);
        EXPECT_NE (run.output.find (c.shown), std::string::npos) << run.output;
        peaks.push_back (peakOf (output));
    }

    // Each preset sounds its own way; the settings apply over the preset.
    EXPECT_GT (peaks[0], 0.05f);
    EXPECT_GT (peaks[1], 0.05f);
    EXPECT_GT (std::abs (peaks[0] - peaks[1]), 0.01f);
    EXPECT_LT (peaks[2], 0.01f);
    EXPECT_GT (peaks[3], 10.0f * peaks[2]);
}
} // namespace

namespace
{
TEST_F (RenderToolTest, APresetGivesTheToolTheValuesItGivesThePlugIn)
{
    // Numbers in every form a file may hold them: beyond the range, spaced, and no numbers at all.
    const kestrun::testing::ScopedDataFolders folders;
    ASSERT_TRUE (folders.userPresets().createDirectory());
    ASSERT_TRUE (folders.userPresets().getChildFile ("Odd Numbers.ksprs")
                     .replaceWithText ("<plist version=\"1.0\"><dict>"
                                       "<key>OutputVolume</key><real>1e300</real>"
                                       "<key>AmpRelease</key><integer>-1e300</integer>"
                                       "<key>AmpSustain</key><real> 0.25\n</real>"
                                       "<key>AmpAttack</key><real>0x10</real>"
                                       "<key>AmpDecay</key><real>1e</real>"
                                       "<key>Osc3Gain</key><real>1..2e+-3</real>"
                                       "</dict></plist>"));

    const auto run = runTool ({ "--list-parameters", "--preset", "User/Odd Numbers" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    expectNoJuceComplaints (run);
    std::map<juce::String, juce::String> shown;
    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (const auto fields = juce::StringArray::fromTokens (line, "\t", ""); fields.size() == 4)
            shown[fields[1]] = fields[2];

    kestrun::KestrunProcessor plugIn;
    ASSERT_TRUE (plugIn.getPresetManager().selectPresetByName ("Odd Numbers", true));
    const auto& list = plugIn.getKernel().getParameterList();
    EXPECT_FLOAT_EQ (plugIn.getParameterTree().getRawParameterValue ("OutputVolume")->load(), list.findById ("OutputVolume")->maximum);
    EXPECT_FLOAT_EQ (plugIn.getParameterTree().getRawParameterValue ("AmpRelease")->load(), list.findById ("AmpRelease")->minimum);
    for (const auto* parameter : plugIn.getParameters())
    {
        const auto name = parameter->getName (1024);
        ASSERT_EQ (shown.count (name), 1u) << name;
        EXPECT_EQ (shown[name], parameter->getCurrentValueAsText()) << name;
    }
}
} // namespace

namespace
{
TEST_F (RenderToolTest, ANoteThatStartsAndEndsAtOneTickDoesNotHang)
{
    // The note at the start lasts no time: by 1.5 s nothing sounds, while the note at 2 s does.
    const auto output = directory.getChildFile ("zero.wav");
    const auto run = runTool ({ "--midi", "{dir}/zero-length-note.mid", "--length", "3", "--out", output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rendered = readRendered (output);
    ASSERT_TRUE (rendered.has_value());
    const auto& audio = *rendered;
    const auto peakBetween = [&audio] (double from, double to)
    { return audio.getMagnitude ((int) (from * 48000.0), (int) ((to - from) * 48000.0)); };

    EXPECT_LT (peakBetween (1.5, 2.0), 1.0e-4f) << "the note lasting no time still sounds";
    EXPECT_GT (peakBetween (2.0, 2.5), 0.05f) << "the instrument plays no note at all";
    EXPECT_LT (peakBetween (0.0, 1.5), 0.25f * peakBetween (2.0, 2.5)) << "more than a blip";
}

TEST_F (RenderToolTest, WarnsOnceForEachThingPassedOverAndRenders)
{
    // On standard error alone: standard output is the report of the render, which scripts read.
    const auto output = directory.getChildFile ("damaged.wav");
    const auto run = runToolApart ({ "--midi", "{dir}/damaged.mid", "--tail", "0.25", "--out", output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output << run.errors;
    EXPECT_GT (peakOf (output), 0.05f) << "its note did not play";

    const auto prefix = "kestrun-render: warning: " + directory.getChildFile ("damaged.mid").getFullPathName().toStdString() + ": ";
    const std::string warnings[] = {
        "track 1: a channel message holds 0x90 where a data byte belongs; it was read as 127 (and 1 more such byte)\n",
        "track 1: 1 byte after its end-of-track event, from byte 35, was ignored\n",
        "it ends with 2 bytes that are no chunk; they were ignored\n",
    };
    for (const auto& warning : warnings)
    {
        const auto at = run.errors.find (prefix + warning);
        EXPECT_NE (at, std::string::npos) << warning << run.errors;
        EXPECT_EQ (run.errors.find (prefix + warning, at + 1), std::string::npos) << "printed twice: " << warning;
    }
    int lines = 0;
    for (auto at = run.errors.find ("warning: "); at != std::string::npos; at = run.errors.find ("warning: ", at + 1))
        ++lines;
    EXPECT_EQ (lines, 3) << run.errors;
    EXPECT_EQ (run.output.find ("warning"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("Wrote "), std::string::npos) << run.output;
}
} // namespace

namespace
{
/** The most memory the tool took at any moment, reading `midiFile`, in bytes; -1 when unknown. */
long peakMemoryReading (const juce::File& midiFile, const juce::File& folder)
{
    const auto log = folder.getChildFile ("memory.log");
    const auto pid = spawnLogged ({ KESTRUN_PEAK_MEMORY, KESTRUN_RENDER_TOOL, "--midi", midiFile.getFullPathName().toStdString(), "--out",
                                    folder.getChildFile ("memory.wav").getFullPathName().toStdString() },
                                  log.getFullPathName().toStdString());
    int status = 0;
    if (pid <= 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;

    // Read whole, then refused for its length: the instrument is never loaded.
    const auto output = log.loadFileAsString();
    EXPECT_TRUE (output.contains ("longer than the limit")) << output;
    const auto peak = output.fromLastOccurrenceOf ("peak memory: ", false, false);
    return peak.containsOnly ("0123456789\n") && peak.isNotEmpty() ? (long) peak.getLargeIntValue() : -1;
}

/** The bytes of a MIDI file made of the header; `count` times each track body given, in order;
    a track with an event three days in, so that the tool reads the whole file and then refuses its
    length; and `emptyTracksAfter` empty tracks. */
std::vector<juce::uint8> midiFileOf (int format, int declaredTracks, const std::vector<std::pair<int, std::vector<juce::uint8>>>& tracks,
                                     int emptyTracksAfter = 0)
{
    std::vector<juce::uint8> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (juce::uint8) format, (juce::uint8) (declaredTracks >> 8),
                                     (juce::uint8) declaredTracks, 0x01, 0xe0 };
    const auto add = [&bytes] (const std::vector<juce::uint8>& body)
    {
        const auto size = (juce::uint32) body.size();
        bytes.insert (bytes.end(), { 'M', 'T', 'r', 'k', (juce::uint8) (size >> 24), (juce::uint8) (size >> 16), (juce::uint8) (size >> 8), (juce::uint8) size });
        bytes.insert (bytes.end(), body.begin(), body.end());
    };
    for (const auto& [count, body] : tracks)
        for (int i = 0; i < count; ++i)
            add (body);
    add ({ 0xff, 0xff, 0xff, 0x7f, 0xb0, 7, 100, 0x00, 0xff, 0x2f, 0x00 });
    for (int i = 0; i < emptyTracksAfter; ++i)
        add ({});
    return bytes;
}

TEST_F (RenderToolTest, ReadingAMidiFileTakesAtMostTenTimesItsSize)
{
    // The densest shapes of what the tool keeps, each in a few bytes of file: an event, a tempo, a
    // track of the header's count, a pattern, a warning; and what it must not keep.
    const auto pressureEvents = [] (int channel)
    {
        // Channel pressure under running status: 2 bytes an event.
        std::vector<juce::uint8> body { 0x00, (juce::uint8) (0xd0 | channel), 0x00 };
        for (int i = 0; i < 3'000'000; ++i)
            body.insert (body.end(), { (juce::uint8) ((i + channel) % 3), (juce::uint8) (i & 0x7f) });
        return body;
    };
    const auto tempos = []
    {
        std::vector<juce::uint8> body;
        for (int i = 0; i < 1'000'000; ++i)
            body.insert (body.end(), { 0x01, 0xff, 0x51, 0x03, 0x07, 0xa1, (juce::uint8) (0x20 + (i & 1)) });
        return body;
    };

    struct Case
    {
        const char* name;
        std::function<std::vector<juce::uint8>()> file;
    };
    const Case cases[] = {
        { "events of 2 bytes in two tracks played interleaved", [&] { return midiFileOf (1, 3, { { 1, pressureEvents (0) }, { 1, pressureEvents (1) } }); } },
        { "a million tempos of 7 bytes, changing at every tick", [&] { return midiFileOf (1, 2, { { 1, tempos() } }); } },
        // Just past a power of two: a block of cursors grown step by step would make room for
        // twice as many, and on the way hold the blocks before.
        { "32769 declared tracks of one event", [] { return midiFileOf (1, 32769, { { 32768, { 0x00, 0xd0, 0x00 } } }); } },
        { "65535 empty patterns of format 2", [] { return midiFileOf (2, 65535, { { 65534, {} } }); } },
        { "65535 tracks with a byte after their end, each a warning",
          [] { return midiFileOf (1, 65535, { { 65534, { 0x00, 0xff, 0x2f, 0x00, 0x00 } } }); } },
        // Not read, as no common reader reads them.
        { "two million empty tracks past the two declared", [] { return midiFileOf (1, 2, { { 1, { 0x00, 0xd0, 0x00 } } }, 2'000'000); } },
    };

    // A small file's memory is near the spread of the tool's own, so it is measured three
    // times and the least taken, as the tool's own is.
    const auto leastOf = [this] (const juce::File& file, int runs)
    {
        long least = -1;
        for (int i = 0; i < runs; ++i)
            if (const auto peak = peakMemoryReading (file, directory); least < 0 || (peak > 0 && peak < least))
                least = peak;
        return least;
    };
    const auto small = directory.getChildFile ("small.mid"), large = directory.getChildFile ("large.mid");
    const auto oneEvent = midiFileOf (1, 2, { { 1, { 0x00, 0xd0, 0x00 } } });
    ASSERT_TRUE (small.replaceWithData (oneEvent.data(), oneEvent.size()));
    const auto own = leastOf (small, 3);
    ASSERT_GT (own, 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto size = [&] {
            const auto bytes = c.file();
            return large.replaceWithData (bytes.data(), bytes.size()) ? (long) bytes.size() : -1L;
        }();
        ASSERT_GT (size, 0);
        const auto reading = leastOf (large, size < 4'000'000 ? 3 : 1);
        EXPECT_LT (reading - own, 10 * size) << "the tool's own " << own / 1024 << " KiB, reading " << reading / 1024 << " KiB for "
                                             << size / 1024 << " KiB of file";
    }
}
} // namespace
