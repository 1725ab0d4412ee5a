/*
 * These tests run a `KestrunProcessor` at 48 kHz in 64-sample blocks and build a table of cases.
 * Each case names an unsmoothed parameter, a start value, a target value and an observer that
 * reads the matching engine state. The test sets each parameter from a separate thread and checks
 * that the engine keeps the old value until the next `processBlock`, and holds the new one after
 * it. It then checks that the table has a case for each declared unsmoothed parameter except the
 * sequencer grid setting.
 */
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
using Engine = KestrunDSPKernel;
using Observer = std::function<float (Engine&)>;

/**
    One unsmoothed parameter and the engine state it drives, read back in the
    parameter's own terms. The parameter is set to `from` and a block runs; a
    change to `to` made on another thread must leave the engine at `from` until
    the next block, and at `to` after it.
*/
struct HandOverCase
{
    std::string id;
    float from;
    float to;
    // Returns the engine state in the parameter's own units, so it compares directly with `from`
    // and `to`.
    Observer engine;
    /** Set (and applied by a block) before `from`. */
    std::vector<std::pair<std::string, float>> setup {};
};

// Turns engine booleans into 1 or 0 so that they compare with parameter values.
float flag (bool on) { return on ? 1.0f : 0.0f; }

// Packs the flags into an integer with flag k as bit k. For example, flags on at 0 and 2 give 1 +
// 4 = 5, the `UnisonState` target.
template <size_t N>
float bits (const std::array<std::atomic<bool>, N>& flags)
{
    int value = 0;
    for (size_t k = 0; k < N; ++k)
        value |= flags[k].load() ? 1 << k : 0;
    return static_cast<float> (value);
}

// Per-voice state is read from the highest-numbered voice.
KestrunMonoSynth& lastVoice (Engine& e) { return e.getPolySynth().getKestrunVoice (KestrunPolySynth::voiceCount - 1); }

std::vector<HandOverCase> handOverCases()
{
    // A case's start and target values always differ, so the change is visible. The setup entries
    // put the engine in the mode where the parameter acts.
    std::vector<HandOverCase> cases = {
        { "PolyMode", 1, 0, [] (Engine& e) { return flag (e.getPolySynth().isPolyphonic()); } },
        // In mono mode a voice's retrigger flag is the Retrigger setting.
        { "Retrigger", 0, 1, [] (Engine& e) { return flag (e.getPolySynth().getVoice (0).retriggerFlag.load()); }, { { "PolyMode", 0 } } },
        { "PitchBend", 2, 12, [] (Engine& e) { return e.getPolySynth().pitchBendRange.load(); } },
        { "UnisonState", 0, 5, [] (Engine& e) { return bits (e.getPolySynth().settings.unisonEnabled); } },
        { "UnisonVoiceCount", 1, 7, [] (Engine& e) { return static_cast<float> (e.getPolySynth().settings.unisonVoices.load()); } },
        { "FmState", 0, 6, [] (Engine& e) { return bits (e.getPolySynth().settings.fmEnabled); } },
        { "AmpVelocity", 0, 80, [] (Engine& e) { return e.getPolySynth().shared.ampVelocity.sensitivity.load(); } },
        { "PostProcessAlgorithm", 0, 2, [] (Engine& e) { return static_cast<float> (e.getPolySynth().settings.routingMode.load()); } },
        // Menu entry 4 is the sigmoid, curve code 9.
        { "WaveshaperAlgorithm", 0, 4, [] (Engine& e) { return e.getPolySynth().settings.shaperType.load() == 9 ? 4.0f : 0.0f; } },
        { "WaveshaperState", 0, 9, [] (Engine& e) { return bits (e.getPolySynth().settings.shaperEnabled); } },
        { "BitCrusherState", 0, 6, [] (Engine& e) { return bits (e.getPolySynth().settings.crusherEnabled); } },
        { "HighPassFilterState", 0, 15, [] (Engine& e) { return bits (e.getPolySynth().settings.highPassEnabled); } },
        { "LowPassFilterState", 0, 3, [] (Engine& e) { return bits (e.getPolySynth().settings.lowPassEnabled); } },
        { "FilterVelocity", 0, 60, [] (Engine& e) { return e.getPolySynth().shared.filterVelocity.sensitivity.load(); } },
        { "Envelope1Velocity", 0, 40, [] (Engine& e) { return e.getPolySynth().shared.envelopeVelocity[0].sensitivity.load(); } },
        { "Envelope2Velocity", 0, 30, [] (Engine& e) { return e.getPolySynth().shared.envelopeVelocity[1].sensitivity.load(); } },
        { "KeyboardCurve", 0, 0.5f, [] (Engine& e) { return e.getPolySynth().settings.keyboardTension.load(); } },

        { "ArpeggiatorState", 0, 1, [] (Engine& e) { return flag (e.getArpStage().enabled.load()); } },
        { "ArpeggiatorSyncMode", 0, 2, [] (Engine& e) { return static_cast<float> (e.getArpStage().syncMode.load()); } },
        { "ArpeggiatorPlayMode", 0, 3, [] (Engine& e) { return static_cast<float> (e.getArpStage().arpeggiator.playMode); } },
        { "ArpeggiatorOctaveRange", 0, 2, [] (Engine& e) { return static_cast<float> (e.getArpStage().arpeggiator.octaveRange); } },
        { "ArpeggiatorGate", 50, 80, [] (Engine& e) { return static_cast<float> (e.getArpStage().arpeggiator.gate * 100.0); } },
        { "ArpeggiatorRepeat", 1, 3, [] (Engine& e) { return static_cast<float> (e.getArpStage().arpeggiator.repeat); } },

        { "CompressorState", 0, 1, [] (Engine& e) { return flag (e.getEffects().isCompressorEnabled()); } },
        { "DelayState", 0, 1, [] (Engine& e) { return flag (e.getEffects().getDelay().isEnabled()); } },
        { "DelayPingPong", 0, 1, [] (Engine& e) { return flag (e.getEffects().getDelay().isPingPong()); } },
        { "DelaySyncMode", 0, 1, [] (Engine& e) { return flag (e.getEffects().getDelay().isTempoSynced()); } },
        { "ReverbState", 0, 1, [] (Engine& e) { return flag (e.getEffects().getReverb().isEnabled()); } },

        { "SequencerState", 0, 1, [] (Engine& e) { return flag (lastVoice (e).sequencerStage.isEnabled()); } },
        { "SequencerLength", 16, 5, [] (Engine& e) { return static_cast<float> (lastVoice (e).sequencerStage.sequencer.stepCount); } },
        { "SequencerMotionMode", 0, 3, [] (Engine& e) { return static_cast<float> (lastVoice (e).sequencerStage.getMotionMode()); } },
        // The loop setting acts in motion mode 3 (Note Reset) only.
        { "SequencerLoopMode", 1, 0, [] (Engine& e) { return flag (lastVoice (e).sequencerStage.sequencer.loop); }, { { "SequencerMotionMode", 3 } } },

        { "ModWheelCurve", 0, 0.5f, [] (Engine& e) { return e.modWheelCurve.load(); } },
        { "PressureCurve", 0, -0.5f, [] (Engine& e) { return e.pressureCurve.load(); } },
        { "SlideCurve", 0, 0.25f, [] (Engine& e) { return e.slideCurve.load(); } },
        { "SlideMode", 1, 0, [] (Engine& e) { return flag (e.slideMode.load()); } },
        { "NoteOnVelocityCurve", 0, 0.75f, [] (Engine& e) { return e.noteOnVelocityCurve.load(); } },
        { "NoteOffVelocityCurve", 0, -0.75f, [] (Engine& e) { return e.noteOffVelocityCurve.load(); } },
    };

    // The four LFOs: settings in every voice, routings by LFO.
    const std::array<std::string, 4> lfos { "Lfo1", "Lfo2", "Lfo3", "Lfo4" };
    // Each LFO adds six cases, and the `lfo` lambda captures k to reach that LFO in the last
    // voice.
    for (int k = 0; k < 4; ++k)
    {
        const auto& n = lfos[static_cast<size_t> (k)];
        const auto lfo = [k] (Engine& e) -> TarvenDSP::Lfo2& { return lastVoice (e).getLfo (k); };
        cases.push_back ({ n + "SyncMode", 0, 2, [lfo] (Engine& e) { return static_cast<float> (lfo (e).getClockMode()); } });
        cases.push_back ({ n + "NoTriplets", 0, 1, [lfo] (Engine& e) { return flag (! lfo (e).isExactRate()); } });
        // This case passes only when the voice's LFO and the poly synth's shared state for LFO k
        // both report retrigger.
        cases.push_back ({ n + "Retrigger", 0, 1, [lfo, k] (Engine& e)
                           { return flag (lfo (e).isRetrigger() && e.getPolySynth().lfoStates[static_cast<size_t> (k)].retrigger.load()); } });
        cases.push_back ({ n + "Waveform", 0, 5, [lfo] (Engine& e) { return static_cast<float> (lfo (e).getWaveform()); } });
        // LFO k's two routings are slots 2k and 2k + 1; for example, Lfo3Destination2 is slot 5.
        for (int d = 0; d < 2; ++d)
            cases.push_back ({ n + "Destination" + std::to_string (d + 1), 0, 3, [k, d] (Engine& e)
                               { return static_cast<float> (lastVoice (e).lfoRoutings[static_cast<size_t> (2 * k + d)].destination.load()); } });
    }

    // Envelope, sequencer and performance routings.
    const std::pair<const char*, int> envelopes[] = { { "Envelope1", 0 }, { "Envelope2", 2 } };
    // Envelope1 uses routing slots 0 and 1, and Envelope2 uses slots 2 and 3.
    for (const auto& [name, first] : envelopes)
        for (int d = 0; d < 2; ++d)
            cases.push_back ({ std::string (name) + "Destination" + std::to_string (d + 1), 0, 4, [slot = first + d] (Engine& e)
                               { return static_cast<float> (lastVoice (e).envelopeRoutings[static_cast<size_t> (slot)].destination.load()); } });
    for (int d = 0; d < 2; ++d)
        cases.push_back ({ "SequencerDestination" + std::to_string (d + 1), 0, 5, [d] (Engine& e)
                           { return static_cast<float> (lastVoice (e).sequencerRoutings[static_cast<size_t> (d)].destination.load()); } });
    const char* performanceSources[] = { "ModWheel", "Keyboard", "Slide", "Pressure", "NoteOnVelocity", "NoteOffVelocity" };
    // Performance slot 6d + s; for example, SlideDestination2 is 6 × 1 + 2 = 8. Slots 0 to 11 are
    // filled here, and the X and Y axes take 12 and 13 with a first destination only.
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < 6; ++s)
            cases.push_back ({ std::string (performanceSources[s]) + "Destination" + std::to_string (d + 1), 0, 6, [slot = 6 * d + s] (Engine& e)
                               { return static_cast<float> (lastVoice (e).performanceRoutings[static_cast<size_t> (slot)].destination.load()); } });
    cases.push_back ({ "XAxisDestination1", 0, 7, [] (Engine& e) { return static_cast<float> (lastVoice (e).performanceRoutings[12].destination.load()); } });
    cases.push_back ({ "YAxisDestination1", 0, 8, [] (Engine& e) { return static_cast<float> (lastVoice (e).performanceRoutings[13].destination.load()); } });

    // The sixteen steps of the motion sequencer.
    for (int step = 0; step < 16; ++step)
    {
        // The step numbers are padded to two digits: index 0 gives "SequencerStep01" and index 9
        // gives "SequencerStep10".
        const auto prefix = std::string ("SequencerStep") + (step < 9 ? "0" : "") + std::to_string (step + 1);
        cases.push_back ({ prefix + "Value", 0.5f, 0.25f, [step] (Engine& e)
                           { return lastVoice (e).sequencerStage.sequencer.steps[static_cast<size_t> (step)].value; } });
        cases.push_back ({ prefix + "Curve", 1, 3, [step] (Engine& e)
                           { return static_cast<float> (lastVoice (e).sequencerStage.sequencer.steps[static_cast<size_t> (step)].kind); } });
    }
    return cases;
}

class ParameterHandOver : public ::testing::Test
{
protected:
    // One block after preparing, so the engine has run before any case sets a value.
    void SetUp() override
    {
        processor.prepareToPlay (48000, 64);
        renderBlock();
    }

    void renderBlock()
    {
        // An empty MIDI buffer, so no notes reach the engine.
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
    }

    // An id the tree lacks throws `invalid_argument` carrying that id, so a misspelled case fails
    // by name.
    juce::RangedAudioParameter& hosted (const std::string& id)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        if (parameter == nullptr)
            throw std::invalid_argument (id);
        return *parameter;
    }

    // `convertTo0to1` maps the value in the parameter's units to the 0..1 form that
    // `setValueNotifyingHost` takes.
    void setHere (const std::string& id, float value) { hosted (id).setValueNotifyingHost (hosted (id).convertTo0to1 (value)); }

    /** A host's automation or an editor control on a thread of its own. */
    void setOnAnotherThread (const std::string& id, float value)
    {
        // The thread is joined before the function returns, so `id` captured by reference stays
        // valid and the change is complete before the next check.
        std::thread listener ([this, &id, value] { setHere (id, value); });
        listener.join();
    }

    Engine& engine() { return static_cast<Engine&> (processor.getKernel()); }

    KestrunProcessor processor;
    // Two channels of 64 samples, matching the block size given to `prepareToPlay`.
    juce::AudioBuffer<float> audio { 2, 64 };
};

TEST_F (ParameterHandOver, EveryUnsmoothedChangeReachesTheEngineAtTheNextBlockAndNotBefore)
{
    const auto cases = handOverCases();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Setup values are applied in the same block as the start value.
        for (const auto& [id, value] : c.setup)
            setHere (id, value);
        setHere (c.id, c.from);
        renderBlock();
        // ASSERT ends the whole test, because a case whose start value never took effect would
        // make the later checks meaningless.
        ASSERT_FLOAT_EQ (c.engine (engine()), c.from) << "the starting value is in force";

        setOnAnotherThread (c.id, c.to);
        // Read before any block runs: the change from the other thread must not have reached the
        // engine yet.
        EXPECT_FLOAT_EQ (c.engine (engine()), c.from) << "the engine is untouched until its next block";

        renderBlock();
        EXPECT_FLOAT_EQ (c.engine (engine()), c.to) << "the next block applies it";
    }

    // The table speaks for every unsmoothed parameter that drives the engine.
    std::set<std::string> covered;
    for (const auto& c : cases)
        covered.insert (c.id);
    // Walks the engine's declared parameters and skips the smoothed ones; `covered` is a set, so
    // each count is 0 or 1.
    for (const auto* p : engine().getParameterList().getDeclared())
    {
        // The grid is the editor's alone.
        if (p->isSmoothed() || p->id == "SequencerGridSnap")
            continue;
        EXPECT_EQ (covered.count (p->id), 1u) << p->id << " has no case";
    }
}
} // namespace
} // namespace kestrun
