// kestrun-render: a small command-line host that loads a VST3 instrument from disk, plays a MIDI
// file or the built-in phrase through it block by block and writes the result to a WAV file.

#include "presets/FileAccess.h"
#include "presets/XmlReader.h"
#include "tools/render/ParameterText.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderPreset.h"
#include "tools/render/RenderTimeline.h"
#include "tools/render/SignalStacks.h"
#include "tools/render/WavStreamWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
using namespace kestrun::render;

/** Ends the run with a message for the user; main prints it and exits non-zero. */
struct ToolError final : std::runtime_error
{
    explicit ToolError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

//==============================================================================
// A run stopped by a signal ends without unwinding, so no destructor removes its temporary WAV;
// nor does one that dies of a fault, in the tool or in the plug-in. The handler may only do
// async-signal-safe work: it unlinks a path prepared beforehand, then hands the signal on to the
// action it had before (the default one, or a sanitizer's report), so that whoever started the
// tool sees it killed by that signal.
std::atomic<const char*> temporaryPathToRemove { nullptr };
static_assert (std::atomic<const char*>::is_always_lock_free);

/** The code's own failures. A sanitizer may have a handler of its own for them, which the signal
    is handed on to. */
constexpr int faultSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS };
/** The other signals whose default action ends the process, besides the real-time ones (SIGKILL
    cannot be caught). */
constexpr int otherEndingSignals[] = { SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGPIPE,  SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,   SIGSTKFLT };
struct sigaction previousActions[NSIG] {};

/** A fault of an instruction, which happens again when the handler returns. */
bool recurs (int signalNumber, const siginfo_t* info)
{
    const auto isInstructionFault = signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL;
    return isInstructionFault && info != nullptr && info->si_code > 0;
}

void removeTemporaryAndPassOn (int signalNumber, siginfo_t* info, void*)
{
    if (const auto* path = temporaryPathToRemove.exchange (nullptr))
        ::unlink (path);

    ::sigaction (signalNumber, &previousActions[signalNumber], nullptr);

    // A fault of the code happens again once this returns, and now reaches the previous action
    // with its own address. Anything sent (a stop, kill, abort, a trap) is sent again; blocked
    // while this runs, it is delivered once this returns.
    if (! recurs (signalNumber, info))
        ::raise (signalNumber);
}

void removeTemporaryOnFatalSignals()
{
    // A stack overflow leaves the handler no stack but one of its own; the threads the process
    // starts get theirs as they start.
    giveThisThreadASignalStack();

    struct sigaction action {};
    action.sa_sigaction = removeTemporaryAndPassOn;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    // A signal the caller chose to ignore (nohup, a background job) stays ignored. Besides the
    // faults, only a signal left at its default is taken: one that something else handles does
    // not necessarily end the process.
    const auto take = [&action] (int signalNumber, bool whateverHandlesIt)
    {
        auto& previous = previousActions[signalNumber];
        if (::sigaction (signalNumber, nullptr, &previous) != 0)
            return;
        const auto handled = (previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL;
        const auto ignored = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN;
        if (! ignored && (whateverHandlesIt || ! handled))
            ::sigaction (signalNumber, &action, nullptr);
    };

    for (const auto signalNumber : faultSignals)
        take (signalNumber, true);
    for (const auto signalNumber : otherEndingSignals)
        take (signalNumber, false);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        take (signalNumber, false);
}

/** The system's words for an error number, as a message goes on after a colon. */
juce::String describeError (int error)
{
    return juce::String (std::strerror (error)).toLowerCase();
}

/** The longest name a file may have in `folder`. */
std::size_t longestNameIn (const juce::File& folder)
{
    const auto longest = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return longest > 0 ? (std::size_t) longest : (std::size_t) NAME_MAX;
}

/** Where the WAV goes: a plain file is replaced by a sibling written first, once it is complete;
    a character device or a FIFO (/dev/null, a pipe to another program) is written straight into,
    as it cannot be replaced; anything else is refused. The sibling is removed on every other way
    out: by the destructor on an error, by the signal handler on a stop or a fault. */
class RenderOutput
{
public:
    /** Follows `asked` through its links; refuses what it cannot write, naming it. */
    explicit RenderOutput (const juce::File& asked) : shownName (asked.getFullPathName())
    {
        // Through a symbolic link (or a chain of them) to the final target, as the system follows
        // them: the WAV replaces that file, so the links stay links.
        int linkError = 0;
        target = kestrun::followLinks (asked, linkError);
        if (linkError != 0)
            throw ToolError ("cannot write " + shownName + ": " + describeError (linkError));

        struct stat existing {};
        if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0)
        {
            if (S_ISDIR (existing.st_mode))
                throw ToolError ("the output path is a directory: " + shownName);

            if (S_ISCHR (existing.st_mode) || S_ISFIFO (existing.st_mode))
            {
                // Waits for a reader, as a program writing to a FIFO does.
                descriptor = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (descriptor < 0)
                    throw ToolError ("cannot write " + shownName + ": " + describeError (errno));
                return;
            }

            // What is left besides a plain file: a block device or a socket.
            if (! S_ISREG (existing.st_mode))
                throw ToolError ("cannot write " + shownName + ": it is " + juce::String (S_ISBLK (existing.st_mode) ? "a block device" : "a socket")
                                 + ", and the tool writes a plain file, a character device or a FIFO");
        }

        // Asked of the folder before anything is rendered: the name is given to the file only at the end.
        if ((std::size_t) target.getFileName().getNumBytesAsUTF8() > longestNameIn (target.getParentDirectory()))
            throw ToolError ("cannot write " + shownName + ": " + describeError (ENAMETOOLONG));

        // Made with the owner and permissions of the file it replaces before the first byte goes in.
        const auto temporary = makeTemporarySibling (target);
        temporaryPath = temporary.getFullPathName().toStdString();
        temporaryPathToRemove.store (temporaryPath.c_str()); // known to the handler before the file exists
        if (const auto made = kestrun::createReplacementFile (temporary, target); made.failed())
        {
            temporaryPathToRemove.store (nullptr);
            throw ToolError ("cannot write " + shownName + ": " + made.getErrorMessage());
        }

        descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0)
        {
            const auto error = errno;
            removeTemporary();
            throw ToolError ("cannot write " + shownName + ": " + describeError (error));
        }
    }

    ~RenderOutput()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        removeTemporary();
    }

    RenderOutput (const RenderOutput&) = delete;
    RenderOutput& operator= (const RenderOutput&) = delete;

    int getDescriptor() const noexcept { return descriptor; }

    /** Closes the file and, when it was written beside its target, puts it in the target's place. */
    void complete()
    {
        // A file that replaces another is on the disk before it takes its place, so that a crash of
        // the system cannot leave the target empty; a device or a FIFO has nothing to flush.
        if (! temporaryPath.empty() && ::fsync (descriptor) != 0)
            throw ToolError ("writing the WAV file failed: " + describeError (errno));

        const auto closed = ::close (descriptor);
        const auto closeError = errno;
        descriptor = -1;
        if (closed != 0 && closeError != EINTR)
            throw ToolError ("writing the WAV file failed: " + describeError (closeError));

        if (temporaryPath.empty())
            return;

        if (::rename (temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
            throw ToolError ("cannot move the rendered file into place at " + shownName + ": " + describeError (errno));
        temporaryPathToRemove.store (nullptr);
        temporaryPath.clear();
    }

private:
    void removeTemporary()
    {
        // Removed before the handler forgets it, so a signal in between cannot leave it.
        if (temporaryPath.empty())
            return;
        ::unlink (temporaryPath.c_str());
        temporaryPathToRemove.store (nullptr);
        temporaryPath.clear();
    }

    /** A sibling of `target` that does not exist yet, named after it, whose name is no longer than
        the target's, or than 32 bytes where the target's is shorter: it fits where the target's
        fits (every file system takes names of 32 bytes). */
    static juce::File makeTemporarySibling (const juce::File& target)
    {
        const auto longest = std::max (32, (int) target.getFileName().getNumBytesAsUTF8());
        for (;;)
        {
            const auto mark = "_temp" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8) + ".wav";
            auto stem = target.getFileNameWithoutExtension();
            while (stem.isNotEmpty() && (int) (stem.getNumBytesAsUTF8() + mark.getNumBytesAsUTF8()) > longest)
                stem = stem.dropLastCharacters (1);
            const auto sibling = target.getSiblingFile (stem + mark);
            struct stat existing {};
            if (::lstat (sibling.getFullPathName().toRawUTF8(), &existing) != 0)
                return sibling;
        }
    }

    const juce::String shownName;
    juce::File target;
    std::string temporaryPath;
    int descriptor = -1;
};

//==============================================================================
/** Where a Linux VST3 bundle keeps its code: Contents/<machine>-linux/<bundle name>.so. */
juce::File getBundleLibrary (const juce::File& bundle)
{
    utsname system {};
    const juce::String machine = uname (&system) == 0 ? system.machine : "x86_64";
    return bundle.getChildFile ("Contents")
        .getChildFile (machine + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        throw ToolError ("plug-in bundle not found: " + path);

    // Checked here rather than left to the VST3 loader, which only asserts on a bundle without
    // its shared object and then reports nothing useful.
    if (const auto library = getBundleLibrary (bundle); ! library.existsAsFile())
        throw ToolError ("not a loadable VST3 plug-in: " + path + " (no "
                         + library.getRelativePathFrom (bundle) + " inside)");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);

    if (types.isEmpty())
        throw ToolError ("not a loadable VST3 plug-in: " + path);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);

    if (instance == nullptr)
        throw ToolError ("could not create the plug-in from " + path + (error.isNotEmpty() ? ": " + error : juce::String()));

    return instance;
}

/** Stereo on the main output; inputs and extra outputs off where the plug-in allows it. */
void setStereoOutput (juce::AudioPluginInstance& instance)
{
    if (instance.getBusCount (false) < 1)
        throw ToolError (instance.getName() + " has no audio output");

    auto minimal = instance.getBusesLayout();

    for (auto& input : minimal.inputBuses)
        input = juce::AudioChannelSet::disabled();

    for (int i = 1; i < minimal.outputBuses.size(); ++i)
        minimal.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    minimal.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    auto keepOthers = instance.getBusesLayout();
    keepOthers.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! instance.setBusesLayout (minimal) && ! instance.setBusesLayout (keepOthers))
        throw ToolError (instance.getName() + " does not support a stereo output");
}

bool isMidiControllerProxy (const juce::AudioProcessorParameter& parameter)
{
    // The VST3 wrapper's stand-ins through which a host sends controllers; 16 x 130 of them.
    return parameter.getName (1024).startsWith ("MIDI CC ");
}

juce::String getIdentifier (const juce::AudioProcessorParameter& parameter)
{
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return juce::String (parameter.getParameterIndex());
}

/** Finds a parameter by the plug-in's own identifier. A hosted VST3 parameter reports only its
    numeric VST3 ID; a JUCE plug-in derives that ID from its identifier (hash code with the sign
    bit cleared), so the identifier is matched through the same derivation. The name is the last
    resort, for plug-ins that number their parameters some other way. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& identifier)
{
    const auto derivedId = juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);

    const auto firstWhere = [&instance] (auto&& matches) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : instance.getParameters())
            if (matches (*parameter))
                return parameter;

        return nullptr;
    };

    if (auto* exact = firstWhere ([&] (const auto& p) { return getIdentifier (p) == identifier; }))
        return exact;

    if (auto* derived = firstWhere ([&] (const auto& p) { return getIdentifier (p) == derivedId; }))
        return derived;

    return firstWhere ([&] (const auto& p) { return p.getName (1024) == identifier; });
}

void applySettings (juce::AudioPluginInstance& instance, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (instance, setting.identifier);

        if (parameter == nullptr)
            throw ToolError ("unknown parameter '" + setting.identifier + "'");

        if (const auto problem = checkValueText (*parameter, setting.valueText); problem.isNotEmpty())
            throw ToolError (problem);

        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->getValueForText (setting.valueText)));
        std::cout << "Set " << setting.identifier << " to " << parameter->getCurrentValueAsText() << " (from \""
                  << setting.valueText << "\")\n";
    }
}

/** Loads a preset through the plug-in's own state restore, which also loads its wavetables. */
void applyPreset (juce::AudioPluginInstance& instance, const juce::String& pack, const juce::String& name)
{
    const auto preset = createPresetState (pack, name);
    if (preset.error.isNotEmpty())
        throw ToolError (preset.error);

    // The framework's VST3 host hands a plug-in its component state inside a wrapper of its own.
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (preset.state.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (wrapper, hostState);
    instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));

    // The instrument names the preset it took in its state; anything else means it refused it.
    instance.getStateInformation (hostState);
    juce::MemoryBlock componentState;
    if (const auto saved = kestrun::readXmlState (hostState.getData(), hostState.getSize()).root)
        if (const auto* component = saved->getChildByName ("IComponent"))
            componentState.fromBase64Encoding (component->getAllSubText());
    const auto restored = kestrun::readXmlState (componentState.getData(), componentState.getSize()).root;
    const auto presetName = preset.shownName.fromFirstOccurrenceOf ("/", false, false);
    if (restored == nullptr || restored->getStringAttribute ("PresetName") != presetName)
        throw ToolError (instance.getName() + " did not take the preset " + preset.shownName);
    std::cout << "Preset " << preset.shownName << '\n';
}

void listParameters (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
    {
        if (isMidiControllerProxy (*parameter))
            continue;

        std::cout << getIdentifier (*parameter) << '\t' << parameter->getName (1024) << '\t'
                  << parameter->getCurrentValueAsText() << '\t'
                  << juce::String (parameter->getDefaultValue(), 6) << '\n';
    }
}

juce::String formatPeak (float peak)
{
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) + " dBFS" : "-inf dBFS";
}

struct RenderReport
{
    juce::int64 samples = 0;
    double processSeconds = 0.0;
    float peak = 0.0f;
};

RenderReport render (juce::AudioPluginInstance& instance, const Timeline& timeline, const RenderOptions& options,
                     juce::int64 totalSamples, WavStreamWriter& writer)
{
    const auto channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    BlockScheduler scheduler (timeline, options.sampleRate);
    TimelinePlayHead playHead (timeline, options.sampleRate);
    instance.setPlayHead (&playHead);

    RenderReport report;
    std::chrono::steady_clock::duration processing {};

    for (juce::int64 start = 0; start < totalSamples; start += options.blockSize)
    {
        const auto numSamples = (int) juce::jmin<juce::int64> (options.blockSize, totalSamples - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numSamples);
        block.clear();
        scheduler.fillBlock (start, numSamples, midi);
        playHead.setSamplePosition (start);

        const auto before = std::chrono::steady_clock::now();
        instance.processBlock (block, midi);
        processing += std::chrono::steady_clock::now() - before;

        // The main output is the first two channels.
        report.peak = juce::jmax (report.peak, block.getMagnitude (0, 0, numSamples), block.getMagnitude (1, 0, numSamples));

        if (const auto written = writer.write (block.getArrayOfReadPointers(), numSamples); written.failed())
            throw ToolError ("writing the WAV file failed: " + written.getErrorMessage());
    }

    instance.setPlayHead (nullptr);
    report.samples = totalSamples;
    report.processSeconds = std::chrono::duration<double> (processing).count();
    return report;
}

int run (const RenderOptions& options)
{
    Timeline timeline;

    if (! options.listParameters)
    {
        if (options.midiFile != juce::File())
        {
            juce::StringArray warnings;
            if (const auto loaded = loadMidiFile (options.midiFile, timeline, warnings); loaded.failed())
                throw ToolError (loaded.getErrorMessage());

            // What the file holds that a well-formed one would not, and that was passed over.
            for (const auto& warning : warnings)
                std::cerr << "kestrun-render: warning: " << warning << '\n';
        }
        else
        {
            timeline = createDemoPhrase();
        }
    }

    // Refused before anything is written: a short file can ask for years of audio.
    if (! options.listParameters)
    {
        const auto source = options.midiFile != juce::File() ? "the MIDI file " + options.midiFile.getFullPathName()
                                                              : juce::String ("the built-in phrase");

        if (const auto length = checkRenderLength (timeline, options.tailSeconds, options.lengthSeconds, source); length.failed())
            throw ToolError (length.getErrorMessage());
    }

    const auto totalSamples = computeRenderLength (timeline, options.sampleRate, options.tailSeconds, options.lengthSeconds);

    if (! options.listParameters && totalSamples <= 0)
        throw ToolError ("nothing to render: the MIDI file has no events; give --tail or --length");

    // Opened now, so that a path it cannot write is told before the plug-in is loaded; a plain
    // file is replaced only once the WAV is complete, so a failed run leaves nothing behind.
    std::unique_ptr<RenderOutput> output;
    std::unique_ptr<WavStreamWriter> writer;

    if (! options.listParameters)
    {
        output = std::make_unique<RenderOutput> (options.output);
        writer = std::make_unique<WavStreamWriter> (output->getDescriptor(), (juce::uint32) options.sampleRate, totalSamples);
    }

    auto instance = loadPlugin (options.plugin, options.sampleRate, options.blockSize);
    if (options.presetPack.isNotEmpty())
        applyPreset (*instance, options.presetPack, options.presetName);
    applySettings (*instance, options.settings);

    if (options.listParameters)
    {
        listParameters (*instance);
        return 0;
    }

    setStereoOutput (*instance);
    instance->setNonRealtime (true);
    instance->prepareToPlay (options.sampleRate, options.blockSize);
    const auto report = render (*instance, timeline, options, totalSamples, *writer);
    instance->releaseResources();

    if (const auto written = writer->finish(); written.failed())
        throw ToolError ("writing the WAV file failed: " + written.getErrorMessage());

    output->complete();

    const auto audioSeconds = (double) report.samples / options.sampleRate;
    const auto processSeconds = juce::jmax (report.processSeconds, 1.0e-9);

    std::cout << "Wrote " << options.output.getFullPathName() << " (" << juce::String (audioSeconds, 3) << " s, "
              << countOf (report.samples, "sample") << ", " << juce::String (options.sampleRate, 0) << " Hz, 24-bit stereo)\n"
              << "Real-time factor: " << juce::String (audioSeconds / processSeconds, 1) << "x ("
              << juce::String (audioSeconds, 3) << " s of audio in " << juce::String (processSeconds, 3)
              << " s of processing, block " << options.blockSize << ")\n"
              << "Peak level: " << formatPeak (report.peak) << '\n';
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::File defaultPlugin (KESTRUN_DEFAULT_VST3_BUNDLE);
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments, defaultPlugin);

    if (parsed.options.showHelp)
    {
        std::cout << getUsage (defaultPlugin);
        return 0;
    }

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "kestrun-render: " << parsed.error << "\n\n" << getUsage (defaultPlugin);
        return 2;
    }

    removeTemporaryOnFatalSignals();

    // The plug-in expects a message thread: this one, for the whole run.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Every exception is caught here, so that unwinding removes the temporary file.
    try
    {
        return run (parsed.options);
    }
    catch (const std::exception& error)
    {
        std::cerr << "kestrun-render: " << error.what() << '\n';
    }
    catch (...)
    {
        std::cerr << "kestrun-render: stopped by an unexpected error\n";
    }

    return 1;
}
