#pragma once

#include "core/MidiKernel.h"
#include "dsp/BufferHelpers.h"
#include "dsp/Gain.h"
#include "dsp/Waveshaper.h"
#include "dsp/WavetableData.h"
#include "dsp/PeakMeter.h"
#include "engine/FXChain.h"
#include "engine/KestrunPolySynth.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun
{
/** An entry of the wavetable library. */
struct WavetableEntry
{
    std::string category;
    std::string name;
    std::string path;
    bool isUser = false;
};

/**
    One wavetable oscillator's table as the whole instrument sees it: the
    table every voice reads (handed over lock-free between threads) and the
    preview the editor draws.
*/
struct WavetableSlot
{
    static constexpr int previewPoints = 400;

    WavetableSlot();

    /** The table; published by loadWavetable (any thread but the audio thread), acquired on the audio thread. */
    WavetableSlotTable table;
    /** The table the audio thread used last (audio thread). */
    const WavetableData* current = nullptr;
    /** Up to 256 preview frames of 400 points. Built and read on the message thread only. */
    std::unique_ptr<float[]> preview;
    int frameCount = 0;
    std::atomic<bool> previewChanged { true };
    /** The fold the display voice hears, published by the audio thread while an editor is open. */
    std::atomic<float> displayFold { 0.0f };
    /** The fold and the table the preview was built for (the kernel's table lock; the table is only compared). */
    float lastFold = INFINITY;
    const WavetableData* previewTable = nullptr;
    /** The library entry loaded last: written by loadWavetable, read by a state save on the host's thread. */
    std::atomic<const WavetableEntry*> entry { nullptr };
    std::atomic<int> tableIndex { 0 };
    std::atomic<bool> tableChanged { true };
    /** The editor's 2D/3D choice for this table's display, kept while the editor is closed; the engine never reads it. */
    std::atomic<bool> show3D { true };
};

/**
    The instrument's engine: per block it applies the notes to the voice pool,
    renders the voices, sums them, applies the output gain and, while an editor
    shows them, publishes display values.
*/
class KestrunDSPKernel final : public MidiKernel
{
public:
    KestrunDSPKernel();
    ~KestrunDSPKernel() override;

    void reset (std::uint64_t numSamples, std::uint64_t startSample) override;
    void prepare() override;
    void process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock) override;
    void parameterValueChanged (int index, float value) override;
    /** Keeps random patches playable: a rule per parameter (level, routings, effects, filters). */
    float adjustRandomValue (const std::map<int, float>& chosen, int index, float candidate) override;

    void noteOnReceived (std::int64_t eventTime) override;
    void releaseVelocitiesChanged() override;
    void pitchBendChanged() override;
    void channelPitchBendChanged() override;
    void slideChanged() override;
    void pressureChanged() override;
    void modWheelChanged() override;
    void controller113Changed() override;
    void controller114Changed() override;
    void notesChanged() override;

    /**
        Any thread but the audio thread (a host may restore a state on one of
        its own): hands a table of mono samples (a whole number of 2048-sample
        frames) to oscillator slot 0 or 1, which the voices play from their next
        block on. Returns false, changing nothing, when the samples hold no
        whole frame. The preview is the message thread's: withPreview rebuilds
        it at once and must be false on any other thread, where the message
        thread's releaseRetiredResources follows the new table instead.
    */
    bool loadWavetable (int slot, const float* samples, std::uint64_t sampleCount, int libraryIndex = 0,
                        const WavetableEntry* entry = nullptr, bool withPreview = true);

    /** Message thread: rebuilds a slot's preview of its latest table for a fold value, when
        the fold changed or force is set. */
    void updateWavetablePreview (WavetableSlot& slot, float fold, bool force);

    /** Message thread, regularly: frees tables the audio thread has finished with and,
        while an editor shows them, follows the previews to the fold the audio thread
        reports and to newly loaded tables. */
    void releaseRetiredResources() override;

    WavetableSlot& getWavetableSlot (int index) noexcept { return *wavetableSlots[static_cast<size_t> (index & 1)]; }
    KestrunPolySynth& getPolySynth() noexcept { return *polySynth; }
    ArpStage& getArpStage() noexcept { return *arpStage; }
    FXChain& getEffects() noexcept { return *effects; }
    ParameterBufferList& getParameterBuffers() noexcept { return parameterBuffers; }

    std::vector<std::unique_ptr<WavetableEntry>> wavetableCatalogue;
    /** Set by a processor that routes controllers 113 and 114 to the XY pad's host parameters itself. */
    std::atomic<bool> midiControllersOff { false };

private:
    void fillParameterBuffers (std::uint64_t n);
    void publishDisplay (std::uint64_t n);
    /** updateWavetablePreview with tableLock held. */
    void rebuildWavetablePreview (WavetableSlot& slot, float fold, bool force);

    std::array<std::unique_ptr<WavetableSlot>, 2> wavetableSlots;
    /**
        Held wherever the slots' tables are published, collected or read for a
        preview: a load on a host's thread must not free a table the message
        thread is drawing. Never taken on the audio thread, which takes its
        tables lock-free (WavetableSlotTable::acquire).
    */
    std::mutex tableLock;
    ParameterBufferList parameterBuffers { KestrunPolySynth::voiceCount };
    std::unique_ptr<ArpStage> arpStage;
    std::unique_ptr<KestrunPolySynth> polySynth;
    PeakMeter peakMeter { true };
    Gain outputGain;
    std::unique_ptr<FXChain> effects;
    std::vector<ModulatedParameterEntry> modulatedParameters;
    /** Every smoothed parameter's smoother with its buffer entry, made once: filled every block. */
    std::vector<std::pair<RampedValue*, ParameterBufferList::Entry*>> rampedBuffers;
    std::int64_t lastEventTime = -1;
    std::vector<std::int64_t> newNotes;
    std::int64_t lastNoteSerial = 0;
    bool prepared = false;
    bool firstNoteAfterSilence = true;
    SampleBuffer noteStarts;
    SampleBuffer previewPositions;
    Waveshaper previewShaper;
    std::array<float*, 2> channelScratch {};
};
} // namespace kestrun
