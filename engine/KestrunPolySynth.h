#pragma once

#include "engine/KestrunMonoSynth.h"
#include "engine/PolySynth.h"

namespace kestrun
{
class ParameterList;
class WavetableData;

/** The instrument's pool of 14 voices, with the buffers and settings they share. */
class KestrunPolySynth final : public PolySynth
{
public:
    static constexpr int voiceCount = 14;

    KestrunPolySynth (ParameterBufferList& buffers, const ParameterList& list);
    ~KestrunPolySynth() override;

    /** Sources and per-voice processing of every active voice (after the note controls). */
    void render (std::uint64_t numSamples) override;

    /** An unsmoothed parameter changed (audio thread, at the start of a block). */
    void parameterValueChanged (int index, float value);

    /** The tables the wavetable oscillators read from this block on (audio thread). */
    void setWavetables (const WavetableData* first, const WavetableData* second) noexcept;

    KestrunMonoSynth& getKestrunVoice (int index) noexcept { return static_cast<KestrunMonoSynth&> (getVoice (index)); }

    /** Every voice's random draws (the sequencer's offsets) come from the engine's generator. */
    void setRandomGenerator (RandomGenerator* generator) noexcept;

    /** Starts every Arp Reset sequence and the shared step counter again (a new phrase of notes). */
    void restartPhraseSequences() noexcept;

    /** The motion mode and loop setting as the parameters give them. */
    std::atomic<int> sequencerMotionMode { 0 };
    std::atomic<bool> sequencerLoopMode { true };
    /** The step counter the voices' sequencers share in the note-driven modes. */
    std::int32_t sequencerStep = -1;
    /** The sequence computed once for all voices in the tempo-driven modes. */
    SampleBuffer sharedSequencer;

    /** One LFO as the pool shares it: its meter, the free-running output all voices copy, its settings. */
    struct LfoState
    {
        std::atomic<float> meter { 0.0f };
        SampleBuffer buffer;
        std::atomic<int> syncMode { 0 };
        std::atomic<bool> retrigger { false };
    };
    std::array<LfoState, 4> lfoStates;

    /** LFO k of voice v: its own (retriggered) or the shared free-running one, then its routings. */
    void renderVoiceLfo (std::uint64_t n, int v, int k);

    /** A routing's destination parameter changed: every voice's routing follows. */
    void setRoutingDestination (int index, int destination);

    /** Set by the kernel before each block: an editor shows the display values (the LFO meters). */
    bool displayShown = false;

    VoiceSettings settings;
    SharedVoiceBuffers shared;
};
} // namespace kestrun
