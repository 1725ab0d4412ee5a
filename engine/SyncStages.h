#pragma once

#include "core/Transport.h"
#include "dsp/BufferHelpers.h"
#include "dsp/Clock.h"
#include "dsp/CurveSequencer.h"
#include "dsp/RandomGenerator.h"
#include "engine/Arpeggiator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <utility>

namespace kestrun
{
/**
    A clock together with the host transport and the block it drives.

    Threads: prepare() before playback; setTransport() and the processing on
    the audio thread. The parameter entry points of the derived stages may be
    called from any thread: they only store into atomics, and the audio
    thread takes the values over at its next block (see each stage).
*/
class SyncStage
{
public:
    SyncStage();
    virtual ~SyncStage();

    SyncStage (const SyncStage&) = delete;
    SyncStage& operator= (const SyncStage&) = delete;

    /** Prepares the clock (one channel) at sampleRate. */
    virtual void prepare (double newSampleRate);

    /**
        Audio thread, once per block before processing: copies playing and
        the tempo, hands the clock the tempo, the host position in beats and
        the playing state; a transport start lets the tick under the next
        sample fire, and a stop drops a swing-delayed step.
    */
    virtual void setTransport (const Transport& transport, bool isPlaying);

    /** The generator every random draw of the stage uses (not owned; null: each block's own). */
    virtual void setRandomGenerator (RandomGenerator* generator) noexcept;

    /** Replaces the parameter map (index → type code). Before playback. */
    void setParameterTypes (std::span<const std::pair<int, int>> entries);

    /** Parameter index → stage-specific type code; fixed before playback, then only read. */
    std::map<int, int> parameterTypes;
    Clock clock;
    /** The clock's trigger buffer. */
    SampleBuffer triggers;
    bool playing = false;
    double tempo = 120.0;
    double sampleRate = 44100.0;

protected:
    /** The type code of a parameter index, or -1 when the map does not hold it. */
    int typeOf (int index) const;
};

//==============================================================================
/**
    The arpeggiator with its clock, as the kernel runs it.

    Threads: parameterValueChanged() (any thread) stores the new value in an
    atomic and marks it pending. The audio thread's next setTransport() or
    process() call takes every pending value over into the arpeggiator and,
    when the play mode, octave range, chord mode or a pattern flag really
    changed, rebuilds the pattern there: the pattern is never touched from
    another thread. `enabled` and `syncMode` are atomics read once per block.
*/
class ArpStage : public SyncStage
{
public:
    enum Type : int
    {
        syncModeType = 0,
        gateType = 1,
        playModeType = 2,
        octaveRangeType = 3,
        repeatType = 4,
        chordModeType = 5,
        reverseType = 6,
        pendulumType = 7
    };

    /** The instrument's parameter map: ArpeggiatorSyncMode, Gate, PlayMode, OctaveRange, Repeat. */
    static constexpr std::array<std::pair<int, int>, 5> instrumentParameterTypes { {
        { 17, syncModeType }, { 21, gateType }, { 20, playModeType }, { 22, octaveRangeType }, { 23, repeatType } } };

    /** The arpeggiator over the instrument's five modes; the map holds instrumentParameterTypes. */
    ArpStage();

    /** Also prepares the arpeggiator (one channel). */
    void prepare (double newSampleRate) override;
    /** Also gives the arpeggiator the tempo, after taking pending settings over. */
    void setTransport (const Transport& transport, bool isPlaying) override;
    void setRandomGenerator (RandomGenerator* generator) noexcept override;

    /** Any thread. Indices outside the map change nothing. */
    void parameterValueChanged (int index, float value);

    /** Audio thread: takes pending parameter values over; rebuilds the pattern if a pattern setting changed. */
    void applyPendingSettings();

    /**
        Audio thread, once per block: sets the step rate of the clock and the
        arpeggiator from the sync mode (0 free at freeRateMs; 1 the tempo's
        length for syncRate, free-running; 2 the same, locked to the host
        position while it plays), runs the clock into `triggers` and, when
        enabled, the arpeggiator on them. syncRate is the step as a fraction
        of a bar (1/16 = a sixteenth), freeRateMs the free step length.
    */
    void process (std::uint64_t numSamples, std::uint64_t offset, float syncRate, float freeRateMs);

    /** Audio thread: the first note after silence starts the clock's step and the pattern afresh. */
    void restart() noexcept;

    std::atomic<bool> enabled { false };
    std::atomic<int> syncMode { 0 };
    TarvenDSP::Arpeggiator arpeggiator;

private:
    std::atomic<double> requestedGate { 0.5 };
    std::atomic<int> requestedPlayMode { 0 };
    std::atomic<int> requestedOctaveRange { 0 };
    std::atomic<int> requestedRepeat { 1 };
    std::atomic<bool> requestedChordMode { false };
    std::atomic<bool> requestedReverse { false };
    std::atomic<bool> requestedPendulum { false };
    /** One bit per Type whose requested value awaits the audio thread. */
    std::atomic<unsigned> pendingTypes { 0 };
};

//==============================================================================
/**
    A voice's sequencer with its clock.

    Threads: parameterValueChanged(), setStepValue() (and the derived stage's
    step and motion-mode entry points) may run on any thread; they store into
    atomics and mark them pending. The audio thread takes the values over at
    the start of its next setTransport() or process() call, so the sequencer
    itself is only ever touched by the audio thread. `enabled` is an atomic
    read once per block.
*/
class SequencerStage : public SyncStage
{
public:
    enum Type : int
    {
        enabledType = 0,
        randomnessType = 3,
        stepCountType = 4
    };

    /** Also prepares the sequencer (one channel). */
    void prepare (double newSampleRate) override;
    /** Also gives the sequencer the tempo and, at the next process() call, the host position. */
    void setTransport (const Transport& transport, bool isPlaying) override;
    void setRandomGenerator (RandomGenerator* generator) noexcept override;

    /** Any thread: stores a step's value. Returns false, storing nothing, for a step outside the list. */
    virtual bool setStepValue (int step, float value) = 0;

    /**
        Audio thread, once per block: clears out[0..numSamples); when enabled,
        gives the clock and the sequencer the steps per beat (stepsPerBeat[0],
        or 4 when null), runs the clock into `triggers` from offset, and sets
        the sequencer's syncToPosition from `synced`. The sequencer's position
        in beats is moved to this call's first sample (offset into the host
        block). The voice renders the sequencer afterwards.
    */
    virtual void process (float* out, std::uint64_t numSamples, std::uint64_t offset, const float* stepsPerBeat);

    /** Any thread. Map types: 0 enabled (rounded value ≠ 0), 3 randomness, 4 step count (rounded, 1..16). */
    void parameterValueChanged (int index, float value);

    /** Audio thread: takes pending values over; setTransport() and process() call it. */
    virtual void applyPendingSettings();

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }

    std::atomic<bool> enabled { false };
    /** The sequencer follows the clock's triggers and the host position (motion mode 1). */
    bool synced = false;
    CurveSequencer sequencer;

protected:
    SequencerStage();

private:
    std::atomic<float> requestedRandomness { 0.0f };
    std::atomic<int> requestedStepCount { Sequencer::maxSteps };
    std::atomic<unsigned> pendingTypes { 0 };
    double hostBeatPosition = 0.0;
    bool positionPending = false;
};

//==============================================================================
/**
    The voice's curve sequencer stage: step levels and curves, the motion
    mode, and a depth input of ones.

    Motion modes (setMotionMode): 0 "Sync" advances by tempo time only;
    1 "Beat" follows the host position at the clock's triggers; 2 "Note Jump"
    moves a step counter shared by all voices on every trigger (note start);
    3 "Note Reset" starts from the first step at a note, looping or one-shot
    as `loop` says; 4 "Arp Reset" as 2 (the pool also restarts it when a new
    phrase begins). A change of mode restarts the sequence.

    Threads: setMotionMode(), setStepValue() and setStepCurve() may run on any
    thread; the mode change and its restart, and the new step settings, are
    applied by the audio thread at its next block (a pending flag each).
*/
class CurveSequencerStage final : public SequencerStage
{
public:
    /** The voice's parameter map: SequencerState, SequencerRandomness, SequencerLength. */
    static constexpr std::array<std::pair<int, int>, 3> voiceParameterTypes { {
        { 183, enabledType }, { 190, randomnessType }, { 184, stepCountType } } };

    /** The map holds voiceParameterTypes; depth is all ones. */
    CurveSequencerStage();

    /** Also sets the sequencer's cross-fade to 1 ms. */
    void prepare (double newSampleRate) override;

    bool setStepValue (int step, float value) override;
    /** Any thread: stores a step's curve kind. Returns false, storing nothing, for a step outside the list. */
    bool setStepCurve (int step, int kind);

    /** Any thread: the motion mode (0..4) and the loop setting (used by mode 3); applied with a restart at the next block. */
    void setMotionMode (int mode, bool loop);

    void applyPendingSettings() override;

    /** Audio thread: starts the sequence again (a note reset, or a new phrase in mode 4). */
    void restart() noexcept { sequencer.restart(); }

    /** The motion mode in force on the audio thread. */
    int getMotionMode() const noexcept { return motionMode; }

    /** 1.0 per sample: the sequencer's depth input. */
    const float* getDepth() const noexcept { return depth.data(); }

    SampleBuffer depth;

private:
    int motionMode = 0;
    std::array<std::atomic<float>, Sequencer::maxSteps> stepValues;
    std::array<std::atomic<int>, Sequencer::maxSteps> stepKinds;
    std::atomic<bool> stepsPending { false };
    std::atomic<int> requestedMode { 0 };
    std::atomic<bool> requestedLoop { true };
    std::atomic<bool> motionPending { false };
};
} // namespace kestrun
