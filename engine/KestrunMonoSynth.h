#pragma once

#include "dsp/ADSR.h"
#include "dsp/BitCrusher.h"
#include "dsp/Gain.h"
#include "dsp/Lfo2.h"
#include "dsp/Noise.h"
#include "dsp/Oscillator.h"
#include "dsp/WavetableOscillator.h"
#include "core/DSPKernel.h"
#include "core/ModulationDestinations.h"
#include "engine/ModulationRouting.h"
#include "engine/MonoSynth.h"
#include "engine/SyncStages.h"
#include "engine/VoiceStages.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>

namespace kestrun
{
class ParameterList;
class WavetableData;

/**
    The instrument-wide voice settings that unsmoothed parameters set. The pool
    owns one record; parameter changes write it from any thread and every voice
    reads it at the start of its block.
*/
struct VoiceSettings
{
    std::array<std::atomic<bool>, 3> unisonEnabled { true, true, false };
    std::array<std::atomic<bool>, 3> fmEnabled { true, true, false };
    std::array<std::atomic<bool>, 4> shaperEnabled {};
    std::array<std::atomic<bool>, 4> crusherEnabled {};
    std::array<std::atomic<bool>, 4> highPassEnabled {};
    std::array<std::atomic<bool>, 4> lowPassEnabled {};
    /** 0 serial, 1 parallel2, 2 parallel4. */
    std::atomic<int> routingMode { 0 };
    /** 1 to 7. */
    std::atomic<int> unisonVoices { 1 };
    std::atomic<float> keyboardTension { 0.0f };
    /** The drive stage's curve code (from WaveshaperAlgorithm). */
    std::atomic<int> shaperType { 2 };
};

/** The buffers every voice uses only while it renders: they live once, in the pool. */
struct SharedVoiceBuffers
{
    std::array<SampleBuffer, 4> buses;
    /** The buses of the right side while a voice renders both sides at once. */
    std::array<SampleBuffer, 4> secondBuses;
    std::array<SampleBuffer, 3> pitchModulation;
    std::array<SampleBuffer, 8> fmSignals;
    SampleBuffer scratch, secondScratch;
    SampleBuffer detuneOffset;
    SampleBuffer frequency;
    /** Each unison voice's oscillator frequency while an oscillator renders them together. */
    std::array<SampleBuffer, 8> unisonFrequency;
    SampleBuffer spread;
    SampleBuffer routingScratch;
    SampleBuffer envelopeOut;
    std::array<SampleBuffer, 4> lfoOutputs;
    VelocityCurve ampVelocity { 0.0f };
    VelocityCurve filterVelocity { 0.0f };
    std::array<VelocityCurve, 2> envelopeVelocity { VelocityCurve { 0.0f }, VelocityCurve { 0.0f } };
};

/**
    One voice: two wavetable oscillators, a third oscillator that morphs
    between classic waveforms, noise, FM and unison; the sources are panned
    onto four buses that are routed and processed, then shaped by the
    amplitude envelope.
*/
class KestrunMonoSynth final : public MonoSynth
{
public:
    static constexpr int maxUnisonVoices = 7;

    KestrunMonoSynth (const ParameterList& list, const VoiceSettings& settings, SharedVoiceBuffers& shared);
    ~KestrunMonoSynth() override;

    void prepare (int channels, double newSampleRate) override;
    void reset() override;
    bool isSilent() const override { return ampEnvelope.isSilent(); }
    void renderChannel (float* out, std::uint64_t n, int channel) override;
    void applyLegatoMode() override;
    bool updateActive() override;
    void forceRelease() override { ampEnvelope.startFastFade(); }

    /** Oscillators, FM, noise and envelopes for this block (the voice must be active). */
    void renderVoice (std::uint64_t n);

    /** Binds the destination tables to this voice's signals and parameter buffers (once, in prepare). */
    void bindModulationDestinations();

    /** The performance sources' and the sequencer's routings (modulation groups 7 and 6). */
    void applyPerformanceModulation (std::uint64_t n);

    /** Modulation envelope e (0 or 1) and its routings; skipped while idle. */
    void renderModulationEnvelope (std::uint64_t n, int e);

    /** The curve sequencer into sequencerOutput (zero while it is switched off). */
    void renderSequencer (std::uint64_t n);

    /** The motion sequencer with its clock; its parameters reach it through the pool. */
    CurveSequencerStage sequencerStage;

    /** This block's keyboard source value (the glided note through its curve). */
    float getKeyboard() const noexcept { return keyboardBuffer[0]; }

    /** Renders this voice's LFO k (0..3) into the pool's LFO output buffer. */
    void renderLfo (std::uint64_t n, int k);

    /** Moves LFO k on through a block whose output nobody reads (see Lfo2::idle). */
    void idleLfo (std::uint64_t n, int k);

    /** Applies the two routings of LFO k (0..3) from the pool's LFO output buffer. */
    void applyLfoRoutings (std::uint64_t n, int k);

    /** Whether either routing of LFO k (0..3) has a destination. */
    bool routesLfo (int k) const noexcept
    {
        const auto first = 2 * static_cast<size_t> (k);
        return lfoRoutings[first].destination.load (std::memory_order_relaxed) != 0
               || lfoRoutings[first + 1].destination.load (std::memory_order_relaxed) != 0;
    }

    void setTransport (const Transport& transport, std::uint64_t offset) override;

    TarvenDSP::Lfo2& getLfo (int k) noexcept { return *lfos[static_cast<size_t> (k)]; }

    /** LFO k's inputs for this block: its parameters' buffers and the voice's note starts. */
    TarvenDSP::Lfo2Parameters lfoParameters (int k);

    /** The modulation sources' routings, by group (index as the parameters address them). */
    std::array<ModulationRouting, 8> lfoRoutings;
    std::array<ModulationRouting, 4> envelopeRoutings;
    std::array<ModulationRouting, 2> sequencerRoutings;
    std::array<ModulationRouting, 14> performanceRoutings;

    /** Performance sources the pool hands over every block. */
    const float* modWheelBuffer = nullptr;
    const float* xAxisBuffer = nullptr;
    const float* yAxisBuffer = nullptr;

    /** The curve sequencer's output this block (0 until the sequencer runs). */
    SampleBuffer sequencerOutput;

    /** Where unison voice u of count sits: its detune/pan offset in units of the unison scale, or the centre. */
    struct UnisonVoice
    {
        float offset = 0.0f;
        bool centre = false;
    };
    static UnisonVoice unisonVoice (int u, int count, float scale) noexcept;

    /** Gain of each unison voice: -3 dB for one, 1.4 dB less for every further voice. */
    static float unisonGain (int count) noexcept;

    /** The wavetables the two wavetable oscillators read this block (null: silence). */
    void setWavetables (const WavetableData* first, const WavetableData* second) noexcept;

    /** Modulation destinations written by the pool and the routings before renderVoice. */
    VolumeAndPanStage volumeAndPan;
    std::array<PanStage, 4> busPans;

    const float* getAmpEnvelope() const noexcept { return ampEnvelopeOut.data(); }

private:
    /** Envelopes, oscillators, noise and crusher back to their start. */
    void resetSources();
    /** The voice begins to sound: its own sample count and the noise filters start afresh. */
    void startSounding() noexcept;
    /** After an output that was not finite: every signal state back to rest, the note kept. */
    void recoverFromNonFiniteOutput() noexcept;

    /** The block's values of a parameter for this voice (its modulated copy where it has one);
        zeros for a parameter without a buffer. Inline: a voice asks for dozens every block. */
    const float* values (int index) const noexcept
    {
        const float* buffer = parameterBuffers != nullptr ? parameterBuffers->getBuffer (voiceIndex, index) : nullptr;
        return buffer != nullptr ? buffer : silence;
    }
    float* writableValues (int index);
    ParameterInput input (int index) { return ParameterInput::fromBuffer (values (index)); }

    const ParameterList& parameterList;
    const VoiceSettings& settings;
    /** A block of zeros, shared by every voice. */
    const float* silence = nullptr;
    /** This voice's own destination tables: binding writes voice-specific links into them. */
    std::array<ModulationDestinationTable, modulationSourceCount> destinationTables;
    bool destinationsBound = false;
    std::array<TarvenDSP::ADSR, 2> modulationEnvelopes;
    std::array<std::unique_ptr<TarvenDSP::Lfo2>, 4> lfos;
    SampleBuffer keyboardBuffer;
    SampleBuffer sequencerTriggers;
    std::uint64_t blockOffset = 0;
    bool sequencerGateWasOn = false;
    SharedVoiceBuffers& shared;

    std::array<std::unique_ptr<WavetableOscillator>, 2> wavetableOscillators;
    std::unique_ptr<TarvenDSP::MultitimbralOscillator> oscillator3;
    std::unique_ptr<TarvenDSP::MultitimbralOscillator> fmOscillator;
    std::unique_ptr<TarvenDSP::Oscillator> vibrato;
    TarvenDSP::ADSR ampEnvelope;
    TarvenDSP::ADSR filterEnvelope;
    Gain oscillatorGain;
    TarvenDSP::Noise noise;
    Gain noiseGain;
    BitCrusher crusher;
    DriveStage drive;
    FilterStage highPass { highPassFilter };
    FilterStage lowPass { lowPassFilter };
    BiquadFilter noiseLowPass { lowPassFilter, 1 };
    BiquadFilter noiseHighPass { highPassFilter, 1 };

    // Per-block snapshot of the settings.
    std::array<bool, 3> unisonOn {};
    std::array<bool, 3> fmOn {};
    std::array<bool, 4> shaperOn {}, crusherOn {}, highPassOn {}, lowPassOn {};
    int busRouting = 0;
    /** The last bus whose high-pass or low-pass runs (-1: none): it publishes the cutoff for the display. */
    int highPassDisplayBus = -1;
    int lowPassDisplayBus = -1;
    int unisonCount = 1;
    /** The unison pans hold one value each over this block. */
    bool unisonPansConstant = false;
    bool sounding = false;
    /** Samples rendered since the voice began to sound, and that count at this block's start. */
    std::uint64_t soundingSamples = 0;
    std::uint64_t blockPosition = 0;
    /** Set when an output channel went non-finite; the next block starts from rest. */
    bool recoveryPending = false;
    /** Renders the given output channels (one, or both sides from channel 0) into outs. */
    void renderChannels (float* const* outs, int count, int firstChannel, std::uint64_t n);
    /** The right side, rendered with the left and waiting for its call. */
    SampleBuffer secondChannel;
    bool secondChannelReady = false;
    std::uint64_t secondChannelLength = 0;
    /** The noise filters' resonance, as a buffer so that their updates keep to the voice's grid. */
    SampleBuffer noiseResonance;
    float unisonScale = 0.5f;

    SampleBuffer ampEnvelopeOut;
    SampleBuffer noiseOut;
    std::array<SampleBuffer, 3 * 8> oscOutputs;
    std::array<SampleBuffer, 8> unisonPans;
    std::array<float*, 8> fmInputs {};

    /** A steady unison voice's frequency for the pitch it was worked out from, per oscillator and
        voice: a chord held still works out each exponential once, not every block. */
    struct SteadyFrequency
    {
        float pitch = std::numeric_limits<float>::quiet_NaN(); // equals no pitch: the first block works it out
        float hertz = 0.0f;
    };
    std::array<SteadyFrequency, 3 * maxUnisonVoices> steadyFrequencies {};
    /** The gain of one unison voice for the voice count it was worked out for. */
    int unisonGainCount = 0;
    float unisonGainValue = 1.0f;
};
} // namespace kestrun
