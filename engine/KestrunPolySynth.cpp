#include "engine/KestrunPolySynth.h"

#include "core/DSPKernel.h"
#include "core/Parameter.h"
#include "dsp/VectorMath.h"

#include <cmath>
#include <iterator>

namespace kestrun
{
namespace
{
int rounded (float value) { return static_cast<int> (std::round (value)); }

/** Which LFO (0..3) a parameter of the LFO blocks belongs to, given the index of the same setting of LFO 1. */
int lfoIndex (int index, int lfo1Index)
{
    // The LFO blocks start at 109, 123, 146 and 160.
    switch (index - lfo1Index)
    {
        case 0: return 0;
        case 14: return 1;
        case 37: return 2;
        default: return 3;
    }
}

template <size_t N>
void setBits (std::array<std::atomic<bool>, N>& flags, int bits)
{
    for (size_t k = 0; k < N; ++k)
        flags[k].store (((bits >> k) & 1) != 0);
}
} // namespace

KestrunPolySynth::KestrunPolySynth (ParameterBufferList& buffers, const ParameterList& list)
    : PolySynth (buffers)
{
    for (int v = 0; v < voiceCount; ++v)
    {
        auto voice = std::make_unique<KestrunMonoSynth> (list, settings, shared);
        voice->sequencerStage.sequencer.sharedPosition = &sequencerStep;
        addVoice (std::move (voice));
    }
}

void KestrunPolySynth::setRandomGenerator (RandomGenerator* generator) noexcept
{
    for (int v = 0; v < getVoiceCount(); ++v)
        getKestrunVoice (v).sequencerStage.setRandomGenerator (generator);
}

void KestrunPolySynth::restartPhraseSequences() noexcept
{
    if (sequencerMotionMode.load (std::memory_order_relaxed) != 4)
        return;
    sequencerStep = -1;
    for (int v = 0; v < getVoiceCount(); ++v)
        getKestrunVoice (v).sequencerStage.restart();
}

KestrunPolySynth::~KestrunPolySynth() = default;

void KestrunPolySynth::setWavetables (const WavetableData* first, const WavetableData* second) noexcept
{
    for (int v = 0; v < getVoiceCount(); ++v)
        getKestrunVoice (v).setWavetables (first, second);
}

void KestrunPolySynth::render (std::uint64_t n)
{
    PolySynth::render (n);

    const auto len = static_cast<vec::Length> (n);
    // With no voice sounding and no display showing them, nothing reads the free-running
    // LFOs this block: they only move on (see Lfo2::idle).
    bool anyActive = false;
    for (int v = 0; v < getVoiceCount(); ++v)
        anyActive = anyActive || getVoice (v).active;
    const bool lfosUnread = ! anyActive && ! displayShown;

    const float* xAxis = parameterBuffers.getBuffer (0, 265);
    const float* yAxis = parameterBuffers.getBuffer (0, 266);
    for (int v = 0; v < getVoiceCount(); ++v)
    {
        auto& voice = getKestrunVoice (v);
        voice.modWheelBuffer = modWheelBuffer;
        voice.xAxisBuffer = xAxis;
        voice.yAxisBuffer = yAxis;

        // Voice 0 keeps the shared sequence and the free-running LFOs going; another silent
        // voice needs nothing more than a silent sequence of its own (the display may show
        // it): its destinations are set afresh in the first block it sounds.
        const int motion = sequencerMotionMode.load (std::memory_order_relaxed);
        if (! voice.active && v != 0)
        {
            if (motion >= 2)
                vec::zero (voice.sequencerOutput.data(), len);
            continue;
        }

        // Modulation destinations start from their neutral values every block.
        vec::fill (1.0f, voice.volumeAndPan.volume.data(), len);
        vec::zero (voice.volumeAndPan.panStage.pan.data(), len);
        for (auto& modulation : shared.pitchModulation)
            vec::zero (modulation.data(), len);
        for (auto& pan : voice.busPans)
            vec::zero (pan.pan.data(), len);

        // The sequence: each voice's own in the note-driven modes, else voice 0's for all.
        if (motion >= 2)
        {
            if (voice.active)
                voice.renderSequencer (n);
            else
                vec::zero (voice.sequencerOutput.data(), len);
        }
        else if (v == 0)
        {
            voice.renderSequencer (n);
            vec::copy (voice.sequencerOutput.data(), sharedSequencer.data(), len);
        }
        else
        {
            vec::copy (sharedSequencer.data(), voice.sequencerOutput.data(), len);
        }

        // Groups in descending order, so that a source can modulate every source rendered after it.
        // A silent voice renders nothing, but voice 0 keeps the shared free-running LFOs going.
        if (! voice.active)
        {
            if (v == 0)
                for (int k = 3; k >= 0; --k)
                {
                    if (! lfosUnread)
                        renderVoiceLfo (n, v, k);
                    else if (! lfoStates[static_cast<size_t> (k)].retrigger.load (std::memory_order_relaxed))
                        voice.idleLfo (n, k);
                }
            continue;
        }
        voice.applyPerformanceModulation (n);
        voice.renderModulationEnvelope (n, 1);
        renderVoiceLfo (n, v, 3);
        renderVoiceLfo (n, v, 2);
        voice.renderModulationEnvelope (n, 0);
        renderVoiceLfo (n, v, 1);
        renderVoiceLfo (n, v, 0);
        voice.renderVoice (n);
    }
}

void KestrunPolySynth::renderVoiceLfo (std::uint64_t n, int v, int k)
{
    auto& voice = getKestrunVoice (v);
    auto& state = lfoStates[static_cast<size_t> (k)];
    float* output = shared.lfoOutputs[static_cast<size_t> (k)].data();
    const bool showing = voice.displayFlag;
    const bool ownLfos = state.retrigger.load (std::memory_order_relaxed);

    // An LFO that no routing uses and no display shows is read by nothing: it only
    // moves on (see Lfo2::idle), the shared one in voice 0, a retriggered one in each sounding voice.
    if (! displayShown && ! voice.routesLfo (k))
    {
        if (ownLfos ? voice.active : v == 0)
            voice.idleLfo (n, k);
        return;
    }

    if (ownLfos)
    {
        // Every voice's LFO starts with its own note.
        if (! voice.active)
            return;
        voice.renderLfo (n, k);
        if (v == 0 || showing)
            state.meter.store (output[0], std::memory_order_relaxed);
    }
    else if (v == 0)
    {
        voice.renderLfo (n, k);
        vec::copy (output, state.buffer.data(), static_cast<vec::Length> (n));
        state.meter.store (output[0], std::memory_order_relaxed);
    }
    else
    {
        // Only the voice's routings read its copy of the shared LFO: without one it needs none.
        if (showing)
            state.meter.store (state.buffer[0], std::memory_order_relaxed);
        if (! voice.routesLfo (k))
            return;
        vec::copy (state.buffer.data(), output, static_cast<vec::Length> (n));
    }

    if (voice.active)
        voice.applyLfoRoutings (n, k);
}

void KestrunPolySynth::setRoutingDestination (int index, int destination)
{
    // Destination parameters by routing: LFO 1..4 (two each), envelopes, sequencer, performance slots.
    static constexpr int lfoDestinations[8] = { 119, 121, 133, 135, 156, 158, 170, 172 };
    static constexpr int envelopeDestinations[4] = { 142, 144, 179, 181 };
    static constexpr int sequencerDestinations[2] = { 223, 225 };
    static constexpr int performanceDestinations[14] = { 228, 248, 236, 232, 240, 244, 230, 250, 238, 234, 242, 246, 267, 269 };

    const auto setAll = [this, destination] (auto member, size_t slot)
    {
        for (int v = 0; v < getVoiceCount(); ++v)
            (getKestrunVoice (v).*member)[slot].destination.store (destination);
    };
    const auto find = [index] (const auto& list) -> int
    {
        for (size_t i = 0; i < std::size (list); ++i)
            if (list[i] == index)
                return static_cast<int> (i);
        return -1;
    };

    if (const int slot = find (lfoDestinations); slot >= 0)
        setAll (&KestrunMonoSynth::lfoRoutings, static_cast<size_t> (slot));
    else if (const int envelope = find (envelopeDestinations); envelope >= 0)
        setAll (&KestrunMonoSynth::envelopeRoutings, static_cast<size_t> (envelope));
    else if (const int sequencer = find (sequencerDestinations); sequencer >= 0)
        setAll (&KestrunMonoSynth::sequencerRoutings, static_cast<size_t> (sequencer));
    else if (const int performance = find (performanceDestinations); performance >= 0)
        setAll (&KestrunMonoSynth::performanceRoutings, static_cast<size_t> (performance));
}

void KestrunPolySynth::parameterValueChanged (int index, float value)
{
    const int r = rounded (value);
    switch (index)
    {
        case 3: pitchBendRange.store (static_cast<float> (static_cast<unsigned> (std::max (r, 0)))); break;
        case 5: setRetrigger (r != 0); break;
        case 8: setBits (settings.unisonEnabled, r); break;
        case 9: settings.unisonVoices.store (r); break;
        case 12: setBits (settings.fmEnabled, r); break;
        case 48: shared.ampVelocity.sensitivity.store (value); break;
        case 49: settings.routingMode.store (r); break;
        case 52:
        {
            // The six drive curves the instrument offers, in its menu order.
            static constexpr int curves[] = { 0, 1, 2, 3, 9, 4 };
            settings.shaperType.store (r >= 0 && r < 6 ? curves[r] : 0);
            break;
        }
        case 55: setBits (settings.shaperEnabled, r); break;
        case 58: setBits (settings.crusherEnabled, r); break;
        case 59: setBits (settings.highPassEnabled, r); break;
        case 60: setBits (settings.lowPassEnabled, r); break;
        case 73: shared.filterVelocity.sensitivity.store (value); break;
        case 109: case 123: case 146: case 160: // LfoN SyncMode
        {
            const int k = lfoIndex (index, 109);
            lfoStates[static_cast<size_t> (k)].syncMode.store (r);
            for (int v = 0; v < getVoiceCount(); ++v)
                getKestrunVoice (v).getLfo (k).setClockMode (r);
            break;
        }
        case 110: case 124: case 147: case 161: // LfoN NoTriplets: snap synced rates to whole 64ths of a bar
            for (int v = 0; v < getVoiceCount(); ++v)
                getKestrunVoice (v).getLfo (lfoIndex (index, 110)).setExactRate (r == 0);
            break;
        case 111: case 125: case 148: case 162: // LfoN Retrigger
        {
            const int k = lfoIndex (index, 111);
            lfoStates[static_cast<size_t> (k)].retrigger.store (r != 0);
            for (int v = 0; v < getVoiceCount(); ++v)
                getKestrunVoice (v).getLfo (k).setRetrigger (r != 0);
            break;
        }
        case 115: case 129: case 152: case 166: // LfoN Waveform
            for (int v = 0; v < getVoiceCount(); ++v)
                getKestrunVoice (v).getLfo (lfoIndex (index, 115)).setWaveform (r);
            break;
        case 141: shared.envelopeVelocity[0].sensitivity.store (value); break;
        case 178: shared.envelopeVelocity[1].sensitivity.store (value); break;
        case 258: settings.keyboardTension.store (value); break;
        case 185: // SequencerMotionMode
        case 186: // SequencerLoopMode
        {
            if (index == 185)
                sequencerMotionMode.store (r);
            else
                sequencerLoopMode.store (r != 0);
            for (int v = 0; v < getVoiceCount(); ++v)
                getKestrunVoice (v).sequencerStage.setMotionMode (sequencerMotionMode.load(), sequencerLoopMode.load());
            break;
        }
        default:
            setRoutingDestination (index, r);
            for (int v = 0; v < getVoiceCount(); ++v)
            {
                auto& stage = getKestrunVoice (v).sequencerStage;
                stage.parameterValueChanged (index, value);
                // Steps 01..16: the curve at 191 + 2k, the value at 192 + 2k.
                if (index >= 191 && index <= 222)
                {
                    const int step = (index - 191) / 2;
                    if ((index - 191) % 2 == 0)
                        stage.setStepCurve (step, r);
                    else
                        stage.setStepValue (step, value);
                }
            }
            break;
    }
}
} // namespace kestrun
