/*
 * Gives the processor benchmarks a processor that is built, set up and fed MIDI the way a host
 * would, plus per-thread CPU-time and page-fault readings. Rig's constructor first points the data
 * and user folder variables at bench-owned temporary folders, then builds the processor, applies
 * each setting as parameter text and prepares it. chord and release queue MIDI events at sample 0,
 * and the next block call consumes them and clears the queue.
 */
#include "ProcessorRig.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <sys/resource.h>

namespace kestrun::bench
{
void useBenchDataFolders()
{
    // The static local's initialiser runs once per process, so later calls only read the flag.
    static const bool done = []
    {
        namespace fs = std::filesystem;
        const auto root = fs::temp_directory_path() / "kestrun-bench-data";
        const auto wavetables = root / "shared" / "TARVEN" / "TARVEN Kestrun" / "Wavetables";
        std::error_code error;
        // Failures land in error and are ignored, and folders that already exist are fine.
        fs::create_directories (wavetables.parent_path(), error);
        fs::create_directories (root / "user", error);
        // The link is made only if missing, so later runs that share the temporary root reuse it.
        if (! fs::exists (wavetables))
            fs::create_directory_symlink (fs::path (KESTRUN_ASSETS_DIR) / "wavetables", wavetables, error);
        setenv ("KESTRUN_DATA_DIR", (root / "shared").c_str(), 1);
        setenv ("KESTRUN_USER_DIR", (root / "user").c_str(), 1);
        return true;
    }();
    (void) done;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

void setText (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    if (auto* parameter = findParameter (processor, id))
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->getValueForText (text)));
}

Settings hypersawBothOscillators()
{
    return { { "UnisonState", "3" }, { "UnisonVoiceCount", "7" }, { "Osc2Gain", "-5 dB" } };
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 500000000 ns give 2.5.
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1e-9;
}

long threadPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

Rig::Rig (double sampleRate, int blockSize, const Settings& settings)
    : buffer (2, blockSize)
{
    // The folder variables must be set before the processor is constructed.
    useBenchDataFolders();
    processor = std::make_unique<KestrunProcessor>();
    for (const auto& [id, text] : settings)
        setText (*processor, id, text);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
}

void Rig::chord (int notes)
{
    for (int n = 0; n < notes; ++n)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, static_cast<juce::uint8> (100)), 0);
}

void Rig::release (int notes)
{
    for (int n = 0; n < notes; ++n)
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + 3 * n), 0);
}

void Rig::block()
{
    processor->processBlock (buffer, midi);
    // Clearing the queue makes each queued event play in one block only.
    midi.clear();
}
} // namespace kestrun::bench
