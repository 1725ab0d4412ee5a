// kestrun-editor-load: what an open plug-in editor costs its host. Loads a VST3
// instrument from disk as a host does, shows its editor in a real window (an X
// display is needed: run it under xvfb-run -a -s "-screen 0 1920x1080x24"), and
// after a settling time reports over a fixed wall time:
//   - the CPU time of the whole process (all threads, user and system) as a
//     share of one core, from getrusage;
//   - the share of that spent on the simulated audio thread, if one runs;
//   - how often per second a thread of the process waited (voluntary context
//     switches, all threads): every timer callback and message costs some,
//     and unlike CPU time this count hardly depends on how busy the machine is;
//   - the heap calls the message thread made (malloc, free, new, delete in
//     every form, the plug-in's included), per 16 ms.
//
//   kestrun-editor-load [--plugin <bundle>] [--seconds 20] [--settle 2]
//                       [--audio | --play] [--scale 1.0] [--page N] [--no-editor]
//                       [--screenshot <png>]
//
// --audio runs a thread that processes 512-sample blocks at 48 kHz in real
// time, as a sound card would drive it, with nothing playing; --play does the
// same holding a four-note chord, so meters and live displays move. --scale
// resizes the editor to that share of its opening size. --no-editor measures
// the same host with the plug-in loaded but no editor open, for comparison.
// --page N opens the editor on its Nth tab (the instrument keeps the page in
// its state, which the tool edits the way a project would restore it).
// --screenshot writes what the window shows at the end of the measurement.

#include "support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/utsname.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
struct ToolError final : std::runtime_error
{
    explicit ToolError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

enum class Audio
{
    off,
    idle,
    chord
};

struct Options
{
    juce::File plugin;
    double seconds = 20.0;
    double settleSeconds = 2.0;
    Audio audio = Audio::off;
    double scale = 1.0;
    bool showEditor = true;
    juce::File screenshot;
    /** The editor page to open on (0 = the first tab), or -1 for the one the instrument remembers. */
    int page = -1;
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double tickMilliseconds = 16.0;

juce::String usage()
{
    return "usage: kestrun-editor-load [--plugin <bundle>] [--seconds 20] [--settle 2] [--audio | --play] [--scale 0.5..1.2] [--page N] [--no-editor] [--screenshot <png>]\n";
}

double parseNumber (const juce::String& text, const juce::String& option, double lowest, double highest)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789."))
        throw ToolError (option + " takes a number");
    const double value = trimmed.getDoubleValue();
    if (value < lowest || value > highest)
        throw ToolError (option + " must lie between " + juce::String (lowest) + " and " + juce::String (highest));
    return value;
}

Options parse (const juce::StringArray& args)
{
    Options options;
    options.plugin = juce::File (KESTRUN_DEFAULT_VST3_BUNDLE);
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--plugin" && hasValue)
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (arg == "--seconds" && hasValue)
            options.seconds = parseNumber (args[++i], arg, 1.0, 3600.0);
        else if (arg == "--settle" && hasValue)
            options.settleSeconds = parseNumber (args[++i], arg, 0.0, 600.0);
        else if (arg == "--scale" && hasValue)
            options.scale = parseNumber (args[++i], arg, 0.5, 1.2);
        else if (arg == "--audio")
            options.audio = options.audio == Audio::chord ? Audio::chord : Audio::idle;
        else if (arg == "--play")
            options.audio = Audio::chord;
        else if (arg == "--screenshot" && hasValue)
            options.screenshot = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (arg == "--page" && hasValue)
            options.page = static_cast<int> (parseNumber (args[++i], arg, 1.0, 64.0)) - 1;
        else if (arg == "--no-editor")
            options.showEditor = false;
        else
            throw ToolError ("unknown or incomplete option " + arg.quoted());
    }
    return options;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle)
{
    const auto path = bundle.getFullPathName();
    utsname system {};
    const juce::String machine = uname (&system) == 0 ? system.machine : "x86_64";
    const auto library = bundle.getChildFile ("Contents").getChildFile (machine + "-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! library.existsAsFile())
        throw ToolError ("not a loadable VST3 plug-in: " + path);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (types.isEmpty())
        throw ToolError ("not a loadable VST3 plug-in: " + path);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        throw ToolError ("could not create the plug-in from " + path + (error.isNotEmpty() ? ": " + error : juce::String()));

    auto layout = instance->getBusesLayout();
    for (auto& input : layout.inputBuses)
        input = juce::AudioChannelSet::disabled();
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance->setBusesLayout (layout);
    return instance;
}

/** Sets the page the instrument's editor opens on, through its state as a host restores it. */
void setEditorPage (juce::AudioPluginInstance& instance, int page)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    // The framework's VST3 host wraps the plug-in's own state in a document of its own.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        throw ToolError ("the plug-in's state has no component part");
    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding (component->getAllSubText());
    const auto state = juce::AudioProcessor::getXmlFromBinary (componentState.getData(), static_cast<int> (componentState.getSize()));
    if (state == nullptr)
        throw ToolError ("the plug-in's state is not a document the tool can edit");
    state->setAttribute ("EditorPage", page);
    componentState.reset();
    juce::AudioProcessor::copyXmlToBinary (*state, componentState);
    component->deleteAllTextElements();
    component->addTextElement (componentState.toBase64Encoding());
    hostState.reset();
    juce::AudioProcessor::copyXmlToBinary (*wrapper, hostState);
    instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

/** Under a bare X server (no window manager) requests about window-manager atoms
    fail; Xlib's default handler would end the process. Errors are counted instead. */
std::atomic<int> xErrors { 0 };

int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

void installXErrorHandler()
{
    XSetErrorHandler (countXError);
}

/** The screen's pixels in an area, read back from the X server (what the window shows). */
juce::Image grabScreen (juce::Rectangle<int> area)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::Image picture;
    if (XImage* pixels = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                                    static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap))
    {
        picture = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData out (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (pixels, x, y);
                out.setPixelColour (x, y, juce::Colour (static_cast<juce::uint8> ((pixel & pixels->red_mask) >> 16),
                                                        static_cast<juce::uint8> ((pixel & pixels->green_mask) >> 8),
                                                        static_cast<juce::uint8> (pixel & pixels->blue_mask)));
            }
        XDestroyImage (pixels);
    }
    XCloseDisplay (display);
    return picture;
}

void writePng (const juce::Image& picture, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (picture.isNull() || ! stream.openedOk() || ! png.writeImageToStream (picture, stream))
        throw ToolError ("cannot write " + file.getFullPathName());
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

/** CPU seconds of each thread of this process so far, by thread id, with the thread's name. */
std::map<int, std::pair<juce::String, double>> threadCpuTimes()
{
    std::map<int, std::pair<juce::String, double>> times;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto folder = entry.getFile();
        const int id = folder.getFileName().getIntValue();
        // The first field of schedstat is the time run on a CPU, in nanoseconds.
        const auto run = folder.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
        times[id] = { folder.getChildFile ("comm").loadFileAsString().trim(), 1.0e-9 * run.getDoubleValue() };
    }
    return times;
}

double seconds (const timeval& t)
{
    return static_cast<double> (t.tv_sec) + 1.0e-6 * static_cast<double> (t.tv_usec);
}

/** Processes blocks in real time on a thread of its own, as a sound card's callback would. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instanceToRun, bool holdChord)
        : instance (instanceToRun), chord (holdChord)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    /** CPU seconds this thread has used so far. */
    double cpuSeconds() const noexcept { return usedSeconds.load(); }

private:
    void run()
    {
        const int channels = std::max ({ 2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() });
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        if (chord)
            for (int note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);

        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (! stop)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            midi.clear();
            usedSeconds = threadCpuSeconds();
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    const bool chord;
    std::atomic<bool> stop { false };
    std::atomic<double> usedSeconds { 0.0 };
    std::thread thread;
};

/** Waits for the settling time, then measures for the fixed wall time, then ends the dispatch loop. */
class Measurement final : private juce::Timer
{
public:
    Measurement (const Options& optionsToUse, const AudioThread* audioThreadToWatch)
        : options (optionsToUse), audioThread (audioThreadToWatch), started (std::chrono::steady_clock::now())
    {
        // Only two callbacks: one when the settling time ends, one when the measurement does.
        startTimer (millisecondsUntil (started, options.settleSeconds));
    }

    struct Result
    {
        double wallSeconds = 0.0;
        double userSeconds = 0.0;
        double systemSeconds = 0.0;
        double audioSeconds = 0.0;
        /** Times a thread of the process gave up the processor to wait (each timer callback costs a few). */
        long waits = 0;
        std::int64_t heapCalls = 0;
        /** Each thread's name and CPU seconds, in the order the threads were made. */
        std::vector<std::pair<juce::String, double>> threads;
    };

    Result result;

private:
    /** Milliseconds from now until a point that lies the given seconds after a start, at least 1. */
    static int millisecondsUntil (std::chrono::steady_clock::time_point start, double secondsAfter)
    {
        const double left = secondsAfter - std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        return std::max (1, static_cast<int> (std::ceil (1000.0 * left)));
    }

    void timerCallback() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (! measuring)
        {
            if (std::chrono::duration<double> (now - started).count() < options.settleSeconds)
            {
                startTimer (millisecondsUntil (started, options.settleSeconds));
                return;
            }
            installXErrorHandler();
            measuring = true;
            windowStart = now;
            threadsStart = threadCpuTimes();
            getrusage (RUSAGE_SELF, &usageStart);
            audioStart = audioThread != nullptr ? audioThread->cpuSeconds() : 0.0;
            heapCalls.emplace();
            startTimer (millisecondsUntil (windowStart, options.seconds));
            return;
        }
        if (std::chrono::duration<double> (now - windowStart).count() < options.seconds)
        {
            startTimer (millisecondsUntil (windowStart, options.seconds));
            return;
        }

        rusage usageEnd {};
        getrusage (RUSAGE_SELF, &usageEnd);
        result.heapCalls = heapCalls->count();
        heapCalls.reset();
        for (const auto& [id, thread] : threadCpuTimes())
        {
            const auto before = threadsStart.find (id);
            result.threads.push_back ({ thread.first, thread.second - (before != threadsStart.end() ? before->second.second : 0.0) });
        }
        result.wallSeconds = std::chrono::duration<double> (now - windowStart).count();
        result.userSeconds = seconds (usageEnd.ru_utime) - seconds (usageStart.ru_utime);
        result.systemSeconds = seconds (usageEnd.ru_stime) - seconds (usageStart.ru_stime);
        result.waits = usageEnd.ru_nvcsw - usageStart.ru_nvcsw;
        result.audioSeconds = audioThread != nullptr ? audioThread->cpuSeconds() - audioStart : 0.0;
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    const Options& options;
    const AudioThread* audioThread;
    const std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point windowStart;
    bool measuring = false;
    rusage usageStart {};
    std::map<int, std::pair<juce::String, double>> threadsStart;
    double audioStart = 0.0;
    std::optional<kestrun::test::AllocationCounter::Scope> heapCalls;
};

int run (const Options& options)
{
    auto instance = loadPlugin (options.plugin);
    instance->prepareToPlay (sampleRate, blockSize);
    if (options.page >= 0)
        setEditorPage (*instance, options.page);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (options.showEditor)
    {
        editor.reset (instance->createEditorIfNeeded());
        if (editor == nullptr)
            throw ToolError (instance->getName() + " has no editor");
    }
    // The X connection is open once the displays are known; the window is made after this.
    juce::Desktop::getInstance().getDisplays();
    installXErrorHandler();

    Measurement::Result result;
    juce::Rectangle<int> shownSize;
    {
        std::unique_ptr<juce::DocumentWindow> window;
        if (editor != nullptr)
        {
            window = std::make_unique<juce::DocumentWindow> (instance->getName(), juce::Colours::black, 0, true);
            window->setUsingNativeTitleBar (true);
            window->setContentNonOwned (editor.get(), true);
            if (! juce::approximatelyEqual (options.scale, 1.0))
                editor->setSize (juce::roundToInt (options.scale * editor->getWidth()), juce::roundToInt (options.scale * editor->getHeight()));
            window->setTopLeftPosition (0, 0);
            window->setVisible (true);
        }

        std::optional<AudioThread> audio;
        if (options.audio != Audio::off)
            audio.emplace (*instance, options.audio == Audio::chord);

        Measurement measurement (options, audio ? &*audio : nullptr);
        juce::MessageManager::getInstance()->runDispatchLoop();
        result = measurement.result;
        if (editor != nullptr)
        {
            shownSize = editor->getLocalBounds();
            if (options.screenshot != juce::File())
                writePng (grabScreen (editor->getScreenBounds()), options.screenshot);
        }

        audio.reset();
        if (window != nullptr)
            window->clearContentComponent();
    }
    editor.reset();
    instance->releaseResources();
    instance.reset();
    installXErrorHandler();

    const double wall = std::max (result.wallSeconds, 1.0e-9);
    const char* audioName[] = { "off", "idle", "chord" };
    std::cout << "bundle " << options.plugin.getFullPathName() << '\n'
              << "editor " << shownSize.getWidth() << "x" << shownSize.getHeight() << '\n'
              << "audio " << audioName[static_cast<int> (options.audio)] << '\n'
              << "wall_seconds " << juce::String (result.wallSeconds, 2) << '\n'
              << "process_cpu_percent " << juce::String (100.0 * (result.userSeconds + result.systemSeconds) / wall, 3) << '\n'
              << "user_cpu_percent " << juce::String (100.0 * result.userSeconds / wall, 3) << '\n'
              << "system_cpu_percent " << juce::String (100.0 * result.systemSeconds / wall, 3) << '\n'
              << "audio_thread_cpu_percent " << juce::String (100.0 * result.audioSeconds / wall, 3) << '\n'
              << "waits_per_second " << juce::String (static_cast<double> (result.waits) / wall, 1) << '\n'
              << "message_thread_heap_calls_per_16ms " << juce::String (static_cast<double> (result.heapCalls) * tickMilliseconds / (1000.0 * wall), 2) << '\n'
              << "x_errors " << xErrors.load() << '\n';
    for (size_t i = 0; i < result.threads.size(); ++i)
        std::cout << "thread_cpu_percent " << i << ":" << result.threads[i].first.replaceCharacter (' ', '_') << " "
                  << juce::String (100.0 * result.threads[i].second / wall, 3) << '\n';
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.contains ("--help"))
    {
        std::cout << usage();
        return 0;
    }

    try
    {
        const auto options = parse (args);
        const juce::ScopedJuceInitialiser_GUI gui;
        installXErrorHandler();
        return run (options);
    }
    catch (const std::exception& error)
    {
        std::cerr << "kestrun-editor-load: " << error.what() << '\n' << usage();
        return 1;
    }
}
