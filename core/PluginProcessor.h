#pragma once

#include "core/DSPKernel.h"
#include "presets/PresetManager.h"
#include "presets/SettingsFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace kestrun
{
class MidiKernel;

/**
    The host parameter of an engine parameter: its range (curved ranges hold
    their values on a grid of a thousandth of the knob's travel), default and
    value texts. Every processor builds its parameter tree from these.
*/
std::unique_ptr<juce::RangedAudioParameter> createHostParameter (const Parameter& p);

/** The value the parameter tree holds after it was given value: on the host parameter's grid and range. */
float hostGridValue (const Parameter& p, float value);

/** One MIDI message of the host's block, read in place (no copy, no allocation). */
struct MidiEvent
{
    const std::uint8_t* data = nullptr;
    int size = 0;
    /** Sample position within the block, already clamped into it. */
    int samplePosition = 0;
};

/**
    The plug-in base: owns the engine, the host parameters (derived from the
    engine's parameter list), the undo history and the preset service, and
    runs the host's audio block path.
*/
class PluginProcessor : public juce::AudioProcessor,
                        public PresetManagerDelegate,
                        public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Longest run of samples one engine call renders; longer host blocks are cut into such pieces. */
    static constexpr int maxKernelSamples = 4096;

    PluginProcessor (const BusesProperties& buses, std::unique_ptr<DSPKernel> kernelToUse, std::unique_ptr<PresetManager> presets);
    ~PluginProcessor() override;

    /**
        Every delete of an instance comes here, before the first destructor
        runs. A host may delete an instance on a thread of its own while the
        message thread serves the instance's timers and messages, some of them
        already picked up: off the message thread, the message thread is held
        (the framework's message manager lock, MessageThreadHold) from the
        first destructor to the last, so none of them meets the instance
        half-gone.
    */
    void operator delete (PluginProcessor* processor, std::destroying_delete_t);

    //==============================================================================
    const juce::String getName() const override { return "TARVEN Kestrun"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "None"; }
    void changeProgramName (int, const juce::String&) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The parameter tree with "PresetName", "HasPresetBeenModified" and the product's keys, as binary XML. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    /** Restores a state written by getStateInformation; anything else is ignored and changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Whether the editor reserves room for the keyboard strip. */
    virtual bool hasPerformanceStrip() const { return false; }

    /** Message thread: a random patch, as one undo step. */
    virtual void randomiseParameters();
    /** Message thread: the editor's undo and redo (nothing when there is no step). */
    void undo();
    void redo();
    virtual void allNotesOff();

    /** The current user value of the host parameter of the kernel parameter at index (0 if the tree lacks it). */
    float getParameterValue (int index) const;
    /** Whether the kernel parameter at index has exactly this identifier. */
    bool parameterIdMatches (const juce::String& id, int index) const;

    // PresetManagerDelegate
    void applyPresetState (juce::ValueTree state) override;
    FavouritesStore getFavouritesStore() override;
    void loadFavourites() override;
    ParameterList& getParameterList() override { return kernel->getParameterList(); }
    juce::ValueTree copyCurrentState() override;

    // AudioProcessorValueTreeState::Listener: forwards every change to the engine.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    DSPKernel& getKernel() noexcept { return *kernel; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    PresetManager& getPresetManager() noexcept { return *presetManager; }

    /** The host parameter of a kernel parameter index (null for display-only slots). */
    juce::RangedAudioParameter* getHostParameter (int index) const;

    // Editor memory: lives as long as the processor and travels in the plug-in state, which
    // a host may save or restore on a thread of its own while the editor uses it.
    std::atomic<int> editorPage { 0 };
    std::atomic<bool> editorSizeKnown { false };
    std::atomic<float> editorWidth { -1.0f };
    std::atomic<float> editorHeight { -1.0f };

    /** Parameter index -> user value, sent to the host by the timer. Message thread only. */
    std::map<int, float> pendingHostValues;

    /**
        The message thread's periodic work (engine resources retired by the
        audio thread are freed, pending host values announced), which the
        processor's own 16 ms timer runs.
    */
    void runMessageThreadTick();

    /**
        An open editor that ticks anyway can run that work from its own timer:
        while any editor has taken it over, the processor's timer rests, so one
        wake-up of the message thread serves both. Every take-over is handed
        back when its editor closes. Message thread only.
    */
    void editorRunsMessageThreadTicks (bool editorTakesOver);

protected:
    /** Renders n samples (at most maxKernelSamples) from start on into the host buffer. */
    virtual void renderAudio (juce::AudioBuffer<float>& buffer, std::uint64_t numSamples, std::uint64_t startSample) = 0;

    /** The messages of one piece of the block, in order, before it is rendered. */
    virtual void handleMidiMessages (const MidiEvent* events, int count);

    virtual void collectOutputMidi (juce::MidiBuffer&) {}

    std::unique_ptr<DSPKernel> kernel;

private:
    /** Message thread: has the parameter tree record changes still waiting for its timer as undo steps now. */
    void recordParameterChanges();
    /** A host's thread: the state's values through the host parameters, leaving the tree to the message thread. */
    void setHostValues (const juce::ValueTree& state);
    /** A host's thread: the host parameters' values as the tree would hold them, without touching the tree. */
    juce::ValueTree copyHostValues() const;
    void writeEditorState (juce::ValueTree& state) const;
    void readEditorState (const juce::XmlElement& xml);
    /** Message thread, state lock held: the preset a restored state names becomes current, without loading it. */
    void selectRestoredPreset (const juce::String& storedName, bool stateModified);

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() const;
    /** Whether every parameter holds the value the preset loads. */
    bool matchesPreset (const Preset& preset);
    void updateTransportInfo();
    void renderRange (juce::AudioBuffer<float>& buffer, int start, int end);

    /**
        The processor's own 16 ms timer, an object of its own: the framework's
        timer thread calls it through its own table of virtual functions,
        never through the processor's, which the constructors and destructors
        of the classes built on this one write while a host builds or deletes
        the instance on a thread of its own.
    */
    class Ticker final : public juce::Timer
    {
    public:
        explicit Ticker (PluginProcessor& ownerToUse) : owner (ownerToUse) {}
        void timerCallback() override { owner.runMessageThreadTick(); }

    private:
        PluginProcessor& owner;
    };

    /** How many open editors run the message thread's tick from their own timers. */
    int editorsTicking = 0;
    /** Held through each tick, and by the destructor while it ends them: a host may delete the instance on a thread of its own. */
    std::mutex tickLock;
    /** Under tickLock: the instance is going, and no tick may start. */
    bool closing = false;
    Ticker ticker { *this };

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    /** The per-user settings file holding the favourites. */
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<PresetManager> presetManager;

    /** Host parameter identifiers -> kernel index, for the listener (no allocation on lookup). */
    std::map<juce::String, int> indexById;
    std::vector<juce::RangedAudioParameter*> hostParameterByIndex;

    MidiKernel* midiKernel = nullptr;
    double midiClockOrigin = 0.0;

    /**
        Under the preset manager's state lock: the preset name of a state restored
        off the message thread, until the message thread has selected that preset;
        a state saved in between names it.
    */
    juce::String restoredNameInFlight;
};
} // namespace kestrun
