#include "engine/KestrunMonoSynth.h"

#include "core/DSPKernel.h"
#include "core/Parameter.h"
#include "dsp/NoteFrequency.h"
#include "dsp/VectorMath.h"
#include "dsp/WavetableData.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrun
{
namespace
{
// Parameter indices the voice reads.
enum : int
{
    vibratoSpeed = 6,
    vibratoAmount = 7,
    unisonDetune = 10,
    unisonStereo = 11,
    fmWaveform = 13,
    fmCoarse = 14,
    fmAmount = 15,
    osc1Position = 25, // then fold, octave, tune, fine, gain
    osc2Position = 32,
    osc3Waveform = 38,
    osc3Octave = 39,
    osc3Gain = 40,
    noiseHighPassIndex = 41,
    noiseLowPassIndex = 42,
    noiseGainIndex = 43,
    waveshaperDrive = 50,
    waveshaperBlend = 51,
    waveshaperStrength = 54,
    highPassKeyboard = 61,
    highPassEnvelope = 62,
    lowPassFrequency = 63,
    highPassFrequency = 64,
    lowPassResonance = 65,
    highPassResonance = 66,
    lowPassKeyboard = 67,
    lowPassEnvelope = 68,
    ampAttack = 44, // then decay, sustain, release
    bitCrusherDepth = 56,
    bitCrusherRate = 57,
    filterAttack = 69
};

vec::Length length (std::uint64_t n) { return static_cast<vec::Length> (n); }

/** The bottom of the oscillator gain range: an oscillator there is off. */
constexpr float minimumOscillatorGain = -90.0f;

/** Semitones (note numbers) to hertz in place. */
void notesToFrequency (float* buffer, std::uint64_t n)
{
    // A pitch that holds still over the block needs one exponential.
    float low = buffer[0], high = buffer[0];
    if (! vec::isConstant (buffer, length (n)))
        vec::minimumAndMaximum (buffer, length (n), low, high);
    if (low == high)
    {
        vec::fill (noteZeroFrequency * std::exp (low * semitoneLog), buffer, length (n));
        return;
    }
    vec::multiplyConstant (buffer, semitoneLog, buffer, length (n));
    vec::exp (buffer, buffer, length (n));
    vec::multiplyConstant (buffer, noteZeroFrequency, buffer, length (n));
}

/** left[i] += sum over voices of source[u][i] * leftGain[u], and the same for right, voice by voice
    in order for each sample: the roundings of one multiply-add pass per voice and side. */
void mixUnisonPair (const float* const* sources, const float* leftGain, const float* rightGain, int voices, float* left, float* right,
                    std::uint64_t n) noexcept
{
    std::uint64_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        for (int u = 0; u < voices; ++u)
        {
            const __m128 x = _mm_loadu_ps (sources[u] + i);
            l = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (leftGain[u])), l);
            r = _mm_add_ps (_mm_mul_ps (x, _mm_set1_ps (rightGain[u])), r);
        }
        _mm_storeu_ps (left + i, l);
        _mm_storeu_ps (right + i, r);
    }
#endif
    for (; i < n; ++i)
    {
        float l = left[i], r = right[i];
        for (int u = 0; u < voices; ++u)
        {
            l = sources[u][i] * leftGain[u] + l;
            r = sources[u][i] * rightGain[u] + r;
        }
        left[i] = l;
        right[i] = r;
    }
}

bool allZero (const float* values, std::uint64_t n) noexcept { return vec::isZero (values, length (n)); }
bool holdsStill (const float* values, std::uint64_t n) noexcept { return vec::isConstant (values, length (n)); }

/** Read when a parameter has no buffer this block (it never happens for the voice's parameters). */
const float* silentBuffer()
{
    // Of the process, not of the instance whose construction first asks for it. Writable
    // memory, as the work buffer it once was: writableValues() hands it out where a buffer
    // is missing, and a stray write there must not stop the host.
    alignas (64) static float zeros[maxBlockSamples] {};
    return zeros;
}

std::unique_ptr<TarvenDSP::MultitimbralOscillator> makeMorphingOscillator (bool bandLimited)
{
    // Sine, triangle, rising saw and a square with a phase curver for its width.
    auto oscillator = std::make_unique<TarvenDSP::MultitimbralOscillator> (
        std::vector<TarvenDSP::MultitimbralOscillator::Entry> { { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 1 } }, bandLimited);
    oscillator->shapeFromPosition = true;
    // The square starts half a cycle late so that it opens on its high half.
    oscillator->setPhaseOffsets ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f });
    return oscillator;
}
} // namespace

KestrunMonoSynth::KestrunMonoSynth (const ParameterList& list, const VoiceSettings& voiceSettings, SharedVoiceBuffers& sharedBuffers)
    : parameterList (list),
      settings (voiceSettings),
      silence (silentBuffer()),
      shared (sharedBuffers)
{
    for (auto& oscillator : wavetableOscillators)
        oscillator = std::make_unique<WavetableOscillator>();
    oscillator3 = makeMorphingOscillator (true);
    fmOscillator = makeMorphingOscillator (false);
    vibrato = std::make_unique<TarvenDSP::Oscillator> (0, 0, false);

    ampEnvelope.perSampleAttack = true;
    filterEnvelope.perSampleAttack = true;

    drive.enabled = true;
    drive.shaper.wobble = false;
    drive.shaper.dcFilter = false;
    highPass.keyboardCentre = 60;
    lowPass.keyboardCentre = 60;
    // The noise colour moves slowly: one filter design per 4096 samples is enough.
    noiseLowPass.setMaximumBlockSize (4096);
    noiseHighPass.setMaximumBlockSize (4096);
    vec::fill (-3.0f, noiseResonance.data(), static_cast<vec::Length> (SampleBuffer::capacity()));

    for (size_t u = 0; u < fmInputs.size(); ++u)
        fmInputs[u] = shared.fmSignals[u].data();

    for (int group = 0; group < modulationSourceCount; ++group)
        buildSourceDestinations (destinationTables[static_cast<size_t> (group)], group);

    for (auto& lfo : lfos)
    {
        lfo = std::make_unique<TarvenDSP::Lfo2>();
        lfo->smoothOn = true;
        lfo->filterOn = true;
    }
}

KestrunMonoSynth::~KestrunMonoSynth() = default;

void KestrunMonoSynth::prepare (int channels, double newSampleRate)
{
    MonoSynth::prepare (channels, newSampleRate);
    for (auto& oscillator : wavetableOscillators)
        oscillator->prepare (8, newSampleRate);
    oscillator3->prepare (8, newSampleRate);
    fmOscillator->prepare (8, newSampleRate);

    vibrato->prepare (1, newSampleRate);
    ampEnvelope.prepare (1, newSampleRate);
    filterEnvelope.prepare (1, newSampleRate);
    oscillatorGain.prepare (1, newSampleRate);
    noise.prepare (1, newSampleRate);
    noiseGain.prepare (1, newSampleRate);
    noiseLowPass.prepare (1, newSampleRate);
    noiseHighPass.prepare (1, newSampleRate);

    // The bus stages keep one channel per output channel and bus.
    crusher.prepare (channels * 4, newSampleRate);
    drive.prepare (channels * 4, newSampleRate);
    highPass.prepare (channels * 4, newSampleRate);
    lowPass.prepare (channels * 4, newSampleRate);

    for (auto& envelope : modulationEnvelopes)
        envelope.prepare (1, newSampleRate);
    for (auto& lfo : lfos)
        lfo->prepare (1, newSampleRate);
    sequencerStage.prepare (newSampleRate);
    if (! destinationsBound)
        bindModulationDestinations();
}

void KestrunMonoSynth::resetSources()
{
    ampEnvelope.reset();
    filterEnvelope.reset();
    oscillator3->reset();
    fmOscillator->reset();
    noise.reset();
    noiseGain.reset();
    for (auto& oscillator : wavetableOscillators)
        oscillator->reset();
    crusher.reset();
    noiseLowPass.reset();
    noiseHighPass.reset();
    drive.primed = false;
    for (auto& envelope : modulationEnvelopes)
        envelope.reset();
}

void KestrunMonoSynth::startSounding() noexcept
{
    soundingSamples = 0;
    for (auto* filter : { &noiseLowPass, &noiseHighPass })
    {
        filter->clearMemory();
        filter->restartGrid (0);
    }
}

void KestrunMonoSynth::recoverFromNonFiniteOutput() noexcept
{
    recoveryPending = false;
    for (auto& oscillator : wavetableOscillators)
        oscillator->reset();
    oscillator3->reset();
    fmOscillator->reset();
    vibrato->reset();
    noiseLowPass.clearMemory();
    noiseHighPass.clearMemory();
    drive.shaper.reset();
    drive.primed = false;
    crusher.reset();
    highPass.restart();
    lowPass.restart();
    for (auto* envelope : { &ampEnvelope, &filterEnvelope, &modulationEnvelopes[0], &modulationEnvelopes[1] })
        if (! std::isfinite (envelope->level))
            envelope->reset();
    for (auto& lfo : lfos)
        lfo->reset();
    if (! std::isfinite (currentPitch))
        glide.setTarget (static_cast<float> (currentNote.note), 0, false);
}

void KestrunMonoSynth::reset()
{
    resetSources();
    for (auto& envelope : modulationEnvelopes)
        envelope.reset();
    for (auto& lfo : lfos)
        lfo->reset();
    vibrato->reset();
    oscillatorGain.reset();

    clearPendingNotes();
    pitch.clear();
    restart.clear();
    currentNote.velocity = 0;
    updateActive();
}

void KestrunMonoSynth::applyLegatoMode()
{
    const bool retrigger = retriggerFlag.load (std::memory_order_relaxed);
    ampEnvelope.retrigger = retrigger;
    filterEnvelope.retrigger = retrigger;
    for (auto& envelope : modulationEnvelopes)
        envelope.retrigger = retrigger;
}

void KestrunMonoSynth::renderSequencer (std::uint64_t n)
{
    const auto len = length (n);
    vec::zero (sequencerOutput.data(), len);
    if (! sequencerStage.isEnabled())
        return;

    // The stage runs the clock at the steps per beat (4 when the parameter has no buffer).
    const float* stepsPerBeat = parameterBuffers != nullptr ? parameterBuffers->getBuffer (voiceIndex, 189) : nullptr;
    sequencerStage.process (sequencerOutput.data(), n, blockOffset, stepsPerBeat);

    // Beat mode follows the clock; every other mode steps with the voice's notes.
    const int mode = sequencerStage.getMotionMode();
    const float* triggers = mode == 1 ? sequencerStage.triggers.data() : getRestart();
    if (mode == 3)
    {
        // Note Reset: a new note (a retrigger, or the gate opening) starts the sequence again.
        const bool retrigger = retriggerFlag.load (std::memory_order_relaxed);
        const float* gateSignal = getGate();
        const float* restarts = getRestart();
        for (std::uint64_t i = 0; i < n; ++i)
        {
            if ((retrigger && restarts[i] > 0.0f) || (gateSignal[i] == 1.0f && ! sequencerGateWasOn))
                sequencerStage.restart();
            sequencerGateWasOn = gateSignal[i] != 0.0f;
        }
    }
    vec::copy (triggers, sequencerTriggers.data(), len);
    sequencerStage.sequencer.process (sequencerTriggers.data(), sequencerStage.getDepth(), values (190), sequencerOutput.data(), n);
}

void KestrunMonoSynth::bindModulationDestinations()
{
    const std::pair<const char*, float*> internal[] = {
        { "Pitch", pitch.data() },
        { "Volume", volumeAndPan.volume.data() },
        { "Pan", volumeAndPan.panStage.pan.data() },
        { "Osc1Pitch", shared.pitchModulation[0].data() },
        { "Osc2Pitch", shared.pitchModulation[1].data() },
        { "Osc3Pitch", shared.pitchModulation[2].data() },
        { "Osc1Pan", busPans[0].pan.data() },
        { "Osc2Pan", busPans[1].pan.data() },
        { "Osc3Pan", busPans[2].pan.data() },
        { "NoisePan", busPans[3].pan.data() },
    };

    for (auto& table : destinationTables)
    {
        for (auto& entry : table.entries)
        {
            if (entry.name == "None")
                continue;
            const auto signal = std::find_if (std::begin (internal), std::end (internal),
                                              [&entry] (const auto& candidate) { return entry.name == candidate.first; });
            if (signal != std::end (internal))
            {
                entry.buffer = signal->second;
                entry.perVoice = true;
                continue;
            }

            auto* parameter = parameterList.findById (entry.name);
            if (parameter == nullptr || parameterBuffers == nullptr)
                continue;
            parameterBuffers->ensureSize (parameter->index);
            const auto* bufferEntry = parameterBuffers->getEntry (parameter->index);
            entry.perVoice = bufferEntry != nullptr && bufferEntry->voiceCount > 1;
            entry.bufferList = parameterBuffers;
            entry.voice = static_cast<int> (voiceIndex);
        }
        for (auto& entry : table.entries)
            if (entry.bufferList != nullptr)
                if (auto* parameter = parameterList.findById (entry.name))
                    table.linkParameter (*parameter, entry.name);
    }
    destinationsBound = true;
}

void KestrunMonoSynth::applyPerformanceModulation (std::uint64_t n)
{
    // The keyboard source: where the glided note sits, through its response curve.
    const float c = (currentPitch - 60.0f) / 60.0f;
    vec::fill (responseCurve (c, settings.keyboardTension.load (std::memory_order_relaxed)), keyboardBuffer.data(), length (n));

    static constexpr int amountParameters[14] = { 229, 249, 237, 233, 241, 245, 231, 251, 239, 235, 243, 247, 268, 270 };
    const float* sources[6] = { modWheelBuffer, keyboardBuffer.data(), getSlide(), getPressure(), getNoteOnVelocity(), getReleaseVelocity() };
    float* scratch = shared.routingScratch.data();
    const auto& table = destinationTables[7];
    for (size_t slot = 0; slot < performanceRoutings.size(); ++slot)
    {
        auto& routing = performanceRoutings[slot];
        if (routing.destination.load (std::memory_order_relaxed) == 0)
            continue;
        const float* source = slot < 12 ? sources[slot % 6] : (slot == 12 ? xAxisBuffer : yAxisBuffer);
        routing.amount = values (amountParameters[slot]);
        // Only the wheel is recentred for bipolar destinations.
        routing.apply (n, source, scratch, table, slot % 6 == 0 && slot < 12, displayFlag);
    }

    for (size_t r = 0; r < sequencerRoutings.size(); ++r)
    {
        auto& routing = sequencerRoutings[r];
        if (routing.destination.load (std::memory_order_relaxed) == 0)
            continue;
        routing.amount = values (r == 0 ? 224 : 226);
        routing.apply (n, sequencerOutput.data(), scratch, destinationTables[6], false, displayFlag);
    }
}

void KestrunMonoSynth::renderModulationEnvelope (std::uint64_t n, int e)
{
    auto& envelope = modulationEnvelopes[static_cast<size_t> (e)];
    if (! isNoteOn() && envelope.level == 0.0f && getGate()[0] == 0.0f && ! hasPendingNotes())
        return;

    auto& envelopeVelocity = shared.envelopeVelocity[static_cast<size_t> (e)];
    envelopeVelocity.apply (getVelocity(), n);
    const int base = e == 0 ? 137 : 174;
    ADSRParameters times { input (base), input (base + 1), input (base + 2), input (base + 3) };
    envelope.process (shared.envelopeOut.data(), n, getGate(), envelopeVelocity.buffer.data(), getRestart(), times);

    const int amountBase = e == 0 ? 143 : 180;
    const auto& table = destinationTables[e == 0 ? 2u : 5u];
    for (int r = 0; r < 2; ++r)
    {
        auto& routing = envelopeRoutings[static_cast<size_t> (2 * e + r)];
        if (routing.destination.load (std::memory_order_relaxed) == 0)
            continue;
        routing.amount = values (amountBase + 2 * r);
        routing.apply (n, shared.envelopeOut.data(), shared.routingScratch.data(), table, false, displayFlag);
    }
}

void KestrunMonoSynth::setTransport (const Transport& transport, std::uint64_t offset)
{
    blockOffset = offset;
    sequencerStage.setTransport (transport, transport.isPlaying);

    // Tempo-locked LFOs start each piece of the block at the host position of that piece.
    const double beatsPerSecond = transport.tempo / 60.0;
    const double position = std::max (transport.ppqPosition, 0.0) + beatsPerSecond / sampleRate * static_cast<double> (offset);
    for (auto& lfo : lfos)
        lfo->setTransport (beatsPerSecond, transport.isPlaying, position);
}

TarvenDSP::Lfo2Parameters KestrunMonoSynth::lfoParameters (int k)
{
    static constexpr int syncRate[4] = { 112, 126, 149, 163 }; // then TimeOffset, FreeRate, (Waveform), TimeShape, Smooth
    const int base = syncRate[static_cast<size_t> (k)];
    TarvenDSP::Lfo2Parameters parameters;
    parameters.freeRate = input (base + 2);
    parameters.syncRate = input (base);
    parameters.phaseOffset = input (base + 1);
    parameters.retrigger = getRestart();
    parameters.timeShape = input (base + 4);
    parameters.smooth = input (base + 5);
    return parameters;
}

void KestrunMonoSynth::renderLfo (std::uint64_t n, int k)
{
    lfos[static_cast<size_t> (k)]->process (shared.lfoOutputs[static_cast<size_t> (k)].data(), n, 0, lfoParameters (k));
}

void KestrunMonoSynth::idleLfo (std::uint64_t n, int k)
{
    lfos[static_cast<size_t> (k)]->idle (shared.lfoOutputs[static_cast<size_t> (k)].data(), n, 0, lfoParameters (k));
}

void KestrunMonoSynth::applyLfoRoutings (std::uint64_t n, int k)
{
    static constexpr int amountParameters[4] = { 120, 134, 157, 171 };
    static constexpr size_t tables[4] = { 0, 1, 3, 4 };
    const auto kk = static_cast<size_t> (k);
    for (int r = 0; r < 2; ++r)
    {
        auto& routing = lfoRoutings[2 * kk + static_cast<size_t> (r)];
        if (routing.destination.load (std::memory_order_relaxed) == 0)
            continue;
        routing.amount = values (amountParameters[kk] + 2 * r);
        routing.apply (n, shared.lfoOutputs[kk].data(), shared.routingScratch.data(), destinationTables[tables[kk]], false, displayFlag);
    }
}

bool KestrunMonoSynth::updateActive()
{
    if (currentNote.velocity == 0 && ampEnvelope.level == 0.0f && getGate()[0] == 0.0f && ! hasPendingNotes())
    {
        const bool wasSounding = sounding;
        sounding = false;
        active = false;
        // The sources start clean for the next note; LFOs and filters keep running.
        if (wasSounding)
            resetSources();
        return false;
    }

    if (! sounding)
        startSounding();
    sounding = true;
    active = true;
    return true;
}

void KestrunMonoSynth::setWavetables (const WavetableData* first, const WavetableData* second) noexcept
{
    wavetableOscillators[0]->setTable (first);
    wavetableOscillators[1]->setTable (second);
}

float* KestrunMonoSynth::writableValues (int index)
{
    float* buffer = parameterBuffers != nullptr ? parameterBuffers->getWritableBuffer (voiceIndex, index) : nullptr;
    return buffer != nullptr ? buffer : const_cast<float*> (silentBuffer());
}

KestrunMonoSynth::UnisonVoice KestrunMonoSynth::unisonVoice (int u, int count, float scale) noexcept
{
    if ((count % 2 == 1) && u == 0)
        return { 0.0f, true };
    // Voices fan out in pairs: +1/1, -1/1, +1/2, -1/2 ... of the unison scale.
    const int m = u != 0 ? u : count;
    const int k = (m + 1) / 2;
    const float sign = (m % 2 == 1) ? 1.0f : -1.0f;
    return { sign * scale / static_cast<float> (k), false };
}

float KestrunMonoSynth::unisonGain (int count) noexcept
{
    const auto x = static_cast<float> (97.0 - 1.4 * (count - 1));
    return static_cast<float> (std::pow (10.0, (static_cast<double> (x) - 100.0) / 20.0));
}

void KestrunMonoSynth::renderVoice (std::uint64_t n)
{
    if (! sounding)
        return;

    if (recoveryPending)
        recoverFromNonFiniteOutput();
    blockPosition = soundingSamples;
    soundingSamples += n;

    const auto len = length (n);
    for (size_t k = 0; k < 3; ++k)
    {
        unisonOn[k] = settings.unisonEnabled[k].load (std::memory_order_relaxed);
        fmOn[k] = settings.fmEnabled[k].load (std::memory_order_relaxed);
    }
    unisonCount = std::clamp (settings.unisonVoices.load (std::memory_order_relaxed), 1, maxUnisonVoices);
    highPassDisplayBus = lowPassDisplayBus = -1;
    for (size_t b = 0; b < 4; ++b)
    {
        shaperOn[b] = settings.shaperEnabled[b].load (std::memory_order_relaxed);
        crusherOn[b] = settings.crusherEnabled[b].load (std::memory_order_relaxed);
        highPassOn[b] = settings.highPassEnabled[b].load (std::memory_order_relaxed);
        lowPassOn[b] = settings.lowPassEnabled[b].load (std::memory_order_relaxed);
        if (highPassOn[b])
            highPassDisplayBus = static_cast<int> (b);
        if (lowPassOn[b])
            lowPassDisplayBus = static_cast<int> (b);
    }
    busRouting = settings.routingMode.load (std::memory_order_relaxed);
    drive.shaper.type.store (settings.shaperType.load (std::memory_order_relaxed), std::memory_order_relaxed);
    float* scratch = shared.scratch.data();

    // 1. Vibrato in semitones (its oscillator keeps running while the amount is 0, so that it is in step when it rises).
    TarvenDSP::OscillatorParameters vibratoParameters;
    vibratoParameters.frequency = input (vibratoSpeed);
    const float* vibratoDepth = values (vibratoAmount);
    if (! allZero (vibratoDepth, n))
    {
        vibrato->process (scratch, n, 0, vibratoParameters);
        vec::multiplyAdd (scratch, vibratoDepth, pitch.data(), pitch.data(), len);
    }
    else
        vibrato->getPhasor().skip (n, 0, vibratoParameters.frequency); // only its phase moves on

    // 2-3. Velocity curves and the amplitude envelope.
    shared.ampVelocity.apply (getVelocity(), n);
    shared.filterVelocity.apply (getVelocity(), n);
    ADSRParameters amp { input (ampAttack), input (ampAttack + 1), input (ampAttack + 2), input (ampAttack + 3) };
    ampEnvelope.process (ampEnvelopeOut.data(), n, getGate(), shared.ampVelocity.buffer.data(), getRestart(), amp);

    // 4. The filter envelope runs with the note so it is in place when the filters use it.
    ADSRParameters filter { input (filterAttack), input (filterAttack + 1), input (filterAttack + 2), input (filterAttack + 3) };
    filterEnvelope.process (scratch, n, getGate(), shared.filterVelocity.buffer.data(), getRestart(), filter);

    // 5. The filter stages follow the envelope and the keyboard, in semitones.
    for (auto [stage, envelopeAmount, keyboardAmount, used] : { std::tuple { &highPass, highPassEnvelope, highPassKeyboard, &highPassOn },
                                                                std::tuple { &lowPass, lowPassEnvelope, lowPassKeyboard, &lowPassOn } })
    {
        // Only a stage that runs on some bus this block reads its modulation.
        if (std::none_of (used->begin(), used->end(), [] (bool on) { return on; }))
            continue;
        float* modulation = stage->modulation.data();
        vec::multiply (scratch, values (envelopeAmount), modulation, len);
        vec::multiplyConstant (modulation, 0.97f, modulation, len);
        float* keyboard = shared.detuneOffset.data();
        vec::subtractConstant (pitch.data(), static_cast<float> (stage->keyboardCentre), keyboard, len);
        vec::multiplyAdd (keyboard, values (keyboardAmount), modulation, modulation, len);
    }

    // 6. Unison constants.
    const int voices = unisonCount;
    const int half = (voices + 1) / 2;
    const float step = unisonScale / static_cast<float> (half);
    const float* stereo = values (unisonStereo);
    float* spread = shared.spread.data();
    // A stereo width that holds still (the usual case) gives one spread, and each unison
    // voice one pan: only the first sample of the spread and of the pans is worked out then.
    const bool stereoSteady = holdsStill (stereo, n);
    const std::uint64_t spreadSamples = stereoSteady ? 1 : n;
    for (std::uint64_t i = 0; i < spreadSamples; ++i)
    {
        const float s = stereo[i];
        spread[i] = std::clamp (s, -1.0f, 1.0f)
                    + ((std::clamp (s, 1.0f, 2.0f) - 1.0f) + (std::clamp (s, -2.0f, -1.0f) + 1.0f)) * (1.0f / step - 1.0f);
    }
    unisonPansConstant = stereoSteady || holdsStill (spread, n);
    const auto panLength = unisonPansConstant ? 1 : len;
    if (voices != unisonGainCount)
    {
        unisonGainValue = unisonGain (voices);
        unisonGainCount = voices;
    }
    const float gainPerVoice = unisonGainValue;
    const bool fmUsed = fmOn[0] || fmOn[1] || fmOn[2];
    // At amount 0 the modulators still run (their phases stay in step) but move no phase.
    const bool fmSilent = allZero (values (fmAmount), n);
    const bool fmSteady = fmUsed && holdsStill (pitch.data(), n) && holdsStill (values (unisonDetune), n) && holdsStill (values (fmCoarse), n);

    const float* detuneAmount = values (unisonDetune);
    float* detune = shared.detuneOffset.data();
    float* frequency = shared.frequency.data();

    // Pans and FM modulators of the unison voices (the FM as a phase offset in cycles).
    std::array<UnisonVoice, maxUnisonVoices> placement {};
    for (int u = 0; u < voices; ++u)
    {
        const auto uu = static_cast<size_t> (u);
        placement[uu] = unisonVoice (u, voices, unisonScale);
        const auto [offset, centre] = placement[uu];
        if (! centre)
            vec::multiplyConstant (spread, 2.0f * offset, unisonPans[uu].data(), panLength);
        else
            vec::zero (unisonPans[uu].data(), panLength);

        if (fmUsed)
        {
            TarvenDSP::MultitimbralOscillatorParameters fm;
            const float* coarse = values (fmCoarse);
            if (fmSteady)
            {
                const float fmPitch = pitch[0] + (centre ? 0.0f : detuneAmount[0] * offset);
                fm.frequency = ParameterInput::constant (noteZeroFrequency * std::exp (fmPitch * semitoneLog) * coarse[0]);
            }
            else
            {
                if (! centre)
                    vec::multiplyConstant (detuneAmount, offset, detune, len);
                else
                    vec::zero (detune, len);
                vec::add (pitch.data(), detune, frequency, len);
                notesToFrequency (frequency, n);
                vec::multiply (frequency, coarse, frequency, len);
                fm.frequency = ParameterInput::fromBuffer (frequency);
            }
            if (fmSilent)
            {
                // At amount 0 the modulator only keeps its phase going.
                fmOscillator->advance (n, static_cast<std::uint64_t> (u), fm);
                continue;
            }
            fm.position = input (fmWaveform);
            float* signal = shared.fmSignals[uu].data();
            fmOscillator->process (signal, n, static_cast<std::uint64_t> (u), fm);
            vec::addConstant (signal, 1.0f, signal, len);
            vec::multiply (signal, values (fmAmount), signal, len);
        }
    }

    // Each oscillator for all its unison voices together (or unison voice 0 alone without unison).
    for (size_t k = 0; k < 3; ++k)
    {
        const int count = unisonOn[k] ? voices : 1;
        const int base = k == 0 ? osc1Position : (k == 1 ? osc2Position : osc3Waveform);
        const float* gainDb = values (k < 2 ? base + 5 : osc3Gain);
        if (vec::maximum (gainDb, len) <= minimumOscillatorGain)
        {
            // Turned all the way down: silent, and not worth rendering.
            for (int u = 0; u < count; ++u)
                vec::zero (oscOutputs[3 * static_cast<size_t> (u) + k].data(), len);
            continue;
        }

        // Pitch: octave, (tune and fine) and modulation, then each voice's unison detune.
        const int octave = k < 2 ? base + 2 : osc3Octave;
        float* basePitch = frequency;
        vec::multiplyConstantAdd (values (octave), 12.0f, pitch.data(), basePitch, len);
        vec::add (basePitch, shared.pitchModulation[k].data(), basePitch, len);
        if (k < 2)
        {
            vec::add (basePitch, values (base + 3), basePitch, len);
            vec::add (basePitch, values (base + 4), basePitch, len);
        }
        std::array<float*, maxUnisonVoices> outs {};
        std::array<ParameterInput, maxUnisonVoices> frequencies {};
        // A pitch and a detune that hold still over the block (the usual case) give each voice one frequency.
        const bool steady = holdsStill (basePitch, n) && holdsStill (detuneAmount, n);
        for (int u = 0; u < count; ++u)
        {
            const auto uu = static_cast<size_t> (u);
            outs[uu] = oscOutputs[3 * uu + k].data();
            const bool detuned = unisonOn[k] && ! placement[uu].centre;
            if (steady)
            {
                const float voicePitch = detuned ? basePitch[0] + detuneAmount[0] * placement[uu].offset : basePitch[0];
                auto& known = steadyFrequencies[3 * uu + k];
                if (! (voicePitch == known.pitch))
                    known = { voicePitch, noteZeroFrequency * std::exp (voicePitch * semitoneLog) };
                frequencies[uu] = ParameterInput::constant (known.hertz);
                continue;
            }
            float* voiceFrequency = shared.unisonFrequency[uu].data();
            if (detuned)
            {
                vec::multiplyConstant (detuneAmount, placement[uu].offset, detune, len);
                vec::add (basePitch, detune, voiceFrequency, len);
            }
            else
                vec::copy (basePitch, voiceFrequency, len);
            notesToFrequency (voiceFrequency, n);
            frequencies[uu] = ParameterInput::fromBuffer (voiceFrequency);
        }

        float* const* phaseModulation = fmOn[k] && ! fmSilent ? fmInputs.data() : nullptr;
        if (k < 2)
        {
            WavetableOscillatorParameters wavetable;
            wavetable.position = input (base);
            wavetable.fold = input (base + 1);
            wavetable.channelPhaseInputs = phaseModulation;
            wavetableOscillators[k]->processChannels (outs.data(), frequencies.data(), 0, count, n, wavetable);
        }
        else
        {
            for (int u = 0; u < count; ++u)
            {
                TarvenDSP::MultitimbralOscillatorParameters classic;
                const auto& voicePitch = frequencies[static_cast<size_t> (u)];
                float* voiceFrequency = shared.unisonFrequency[static_cast<size_t> (u)].data();
                if (! voicePitch.isBuffered()) // the classic oscillators read their frequency as a buffer
                    vec::fill (voicePitch.value, voiceFrequency, len);
                classic.frequency = ParameterInput::fromBuffer (voiceFrequency);
                classic.position = input (osc3Waveform);
                classic.channelPhaseInputs = phaseModulation;
                oscillator3->process (outs[static_cast<size_t> (u)], n, static_cast<std::uint64_t> (u), classic);
            }
        }

        // The gain in dB, one factor for every voice when it holds still over the block.
        const bool gainMoves = ! holdsStill (gainDb, n);
        const float factor = std::exp (gainDb[0] * Gain::decibelsToLogGainFloat);
        for (int u = 0; u < count; ++u)
        {
            float* out = outs[static_cast<size_t> (u)];
            if (gainMoves)
            {
                oscillatorGain.process (out, n, GainParameters { ParameterInput::fromBuffer (gainDb) });
                if (unisonOn[k])
                    vec::multiplyConstant (out, gainPerVoice, out, len);
            }
            else if (unisonOn[k])
            {
                // Both factors in one pass, in the same order (so the same roundings) as two.
                for (std::uint64_t i = 0; i < n; ++i)
                    out[i] = (out[i] * factor) * gainPerVoice;
            }
            else
                vec::multiplyConstant (out, factor, out, len);
        }
    }

    // 8. Noise, once per block; like an oscillator, noise turned all the way down is off.
    const float* noiseLevel = values (noiseGainIndex);
    if (vec::maximum (noiseLevel, len) <= minimumOscillatorGain)
    {
        vec::zero (noiseOut.data(), len);
        return;
    }
    noise.process (noiseOut.data(), n);
    noiseLowPass.process (noiseOut.data(), n, 0, { input (noiseLowPassIndex), ParameterInput::fromBuffer (noiseResonance.data()), {} });
    noiseHighPass.process (noiseOut.data(), n, 0, { input (noiseHighPassIndex), ParameterInput::fromBuffer (noiseResonance.data()), {} });
    noiseGain.process (noiseOut.data(), n, GainParameters { ParameterInput::fromBuffer (noiseLevel) });
}

void KestrunMonoSynth::renderChannel (float* out, std::uint64_t n, int channel)
{
    // Asked for the left side of a stereo output, the voice renders both: the sides share
    // every step up to the buses and their filters run together. The right side waits for
    // the call that asks for it.
    if (channel == 1 && secondChannelReady && secondChannelLength == n)
    {
        secondChannelReady = false;
        vec::copy (secondChannel.data(), out, length (n));
        return;
    }
    secondChannelReady = false;
    if (channel == 0 && numChannels == 2)
    {
        float* const outs[2] = { out, secondChannel.data() };
        renderChannels (outs, 2, 0, n);
        secondChannelReady = true;
        secondChannelLength = n;
        return;
    }
    float* const outs[1] = { out };
    renderChannels (outs, 1, channel, n);
}

void KestrunMonoSynth::renderChannels (float* const* outs, int count, int firstChannel, std::uint64_t n)
{
    const auto len = length (n);
    for (int c = 0; c < count; ++c)
        vec::zero (outs[c], len);
    if (! sounding)
        return;

    std::array<std::array<SampleBuffer, 4>*, 2> sides { &shared.buses, &shared.secondBuses };
    const auto channelOf = [firstChannel] (int c) { return firstChannel + c; };
    const auto bus = [&sides] (int c, size_t b) { return (*sides[static_cast<size_t> (c)])[b].data(); };

    // 1. Noise on bus 4; oscillators without unison on their own bus.
    for (int c = 0; c < count; ++c)
    {
        for (size_t b = 0; b < 3; ++b)
            vec::zero (bus (c, b), len);
        vec::copy (noiseOut.data(), bus (c, 3), len);
        for (size_t k = 0; k < 3; ++k)
            if (! unisonOn[k])
                vec::add (bus (c, k), oscOutputs[k].data(), bus (c, k), len);
    }

    // 2. Unison voices, each panned.
    const auto sideGain = [] (int channel, float pan)
    { return channel == 0 ? 1.0f - std::clamp (pan, 0.0f, 1.0f) : 1.0f + std::clamp (pan, -1.0f, 0.0f); };
    if (unisonPansConstant && count == 2)
    {
        // The usual case, a spread that holds still, on both sides: each bus sample gathers
        // every unison voice in registers, in voice order, so it takes the same steps as
        // one multiply-add per voice and side.
        std::array<float, maxUnisonVoices> left {}, right {};
        for (int u = 0; u < unisonCount; ++u)
        {
            const float pan = unisonPans[static_cast<size_t> (u)][0];
            left[static_cast<size_t> (u)] = sideGain (channelOf (0), pan);
            right[static_cast<size_t> (u)] = sideGain (channelOf (1), pan);
        }
        for (size_t k = 0; k < 3; ++k)
        {
            if (! unisonOn[k])
                continue;
            std::array<const float*, maxUnisonVoices> sources {};
            for (int u = 0; u < unisonCount; ++u)
                sources[static_cast<size_t> (u)] = oscOutputs[3 * static_cast<size_t> (u) + k].data();
            mixUnisonPair (sources.data(), left.data(), right.data(), unisonCount, bus (0, k), bus (1, k), n);
        }
    }
    for (int u = 0; u < unisonCount && ! (unisonPansConstant && count == 2); ++u)
    {
        const float* pan = unisonPans[static_cast<size_t> (u)].data();
        if (unisonPansConstant)
        {
            // The usual case: the spread holds still over the block, so each voice's gain does too.
            const float left = sideGain (channelOf (0), pan[0]);
            const float right = count > 1 ? sideGain (channelOf (1), pan[0]) : 0.0f;
            for (size_t k = 0; k < 3; ++k)
            {
                if (! unisonOn[k])
                    continue;
                const float* source = oscOutputs[3 * static_cast<size_t> (u) + k].data();
                vec::multiplyConstantAdd (source, left, bus (0, k), bus (0, k), len);
                if (count > 1)
                    vec::multiplyConstantAdd (source, right, bus (1, k), bus (1, k), len);
            }
            continue;
        }
        for (int c = 0; c < count; ++c)
        {
            float* gains = c == 0 ? shared.scratch.data() : shared.secondScratch.data();
            if (channelOf (c) == 0)
            {
                vec::clamp (pan, 0.0f, 1.0f, gains, len);
                vec::subtractFromConstant (1.0f, gains, gains, len);
            }
            else
            {
                vec::clamp (pan, -1.0f, 0.0f, gains, len);
                vec::addConstant (gains, 1.0f, gains, len);
            }
            for (size_t k = 0; k < 3; ++k)
                if (unisonOn[k])
                    vec::multiplyAdd (oscOutputs[3 * static_cast<size_t> (u) + k].data(), gains, bus (c, k), bus (c, k), len);
        }
    }

    // 3. Per-bus balance; 4. routing onto one, two or four processed buses.
    int processed = 4;
    for (int c = 0; c < count; ++c)
    {
        for (size_t b = 0; b < 4; ++b)
            busPans[b].process (bus (c, b), n, channelOf (c), busPans[b].pan.data());
        switch (busRouting)
        {
            case 0:
                vec::add (bus (c, 2), bus (c, 3), bus (c, 2), len);
                vec::add (bus (c, 1), bus (c, 2), bus (c, 1), len);
                vec::add (bus (c, 0), bus (c, 1), bus (c, 0), len);
                processed = 1;
                break;
            case 1:
                vec::add (bus (c, 0), bus (c, 1), bus (c, 0), len);
                vec::add (bus (c, 2), bus (c, 3), bus (c, 1), len);
                processed = 2;
                break;
            default:
                break;
        }
    }

    // 5. Bus processing: drive and crusher (each side in turn, as their states run per side),
    // then the high-pass and low-pass filters, both sides of a bus together.
    const auto slot = [this, &channelOf] (int c, int b) { return static_cast<std::uint64_t> (channelOf (c) + b * numChannels); };
    for (int c = 0; c < count; ++c)
    {
        for (int b = 0; b < processed; ++b)
        {
            const auto bb = static_cast<size_t> (b);
            if (shaperOn[bb])
            {
                DriveStageParameters driveParameters;
                driveParameters.drive = values (waveshaperDrive);
                driveParameters.blend = values (waveshaperBlend);
                driveParameters.shaper.amount = input (waveshaperStrength);
                drive.process (bus (c, bb), n, slot (c, b), driveParameters);
            }
            if (crusherOn[bb])
                crusher.process (bus (c, bb), n, slot (c, b), values (bitCrusherDepth)[0], values (bitCrusherRate)[0] * 0.01f);
        }
    }
    for (int b = 0; b < processed; ++b)
    {
        const auto bb = static_cast<size_t> (b);
        for (auto [stage, on, frequency, resonance, displayBus] :
             { std::tuple { &highPass, highPassOn[bb], highPassFrequency, highPassResonance, highPassDisplayBus },
               std::tuple { &lowPass, lowPassOn[bb], lowPassFrequency, lowPassResonance, lowPassDisplayBus } })
        {
            if (! on)
                continue;
            const auto parameters = [&, frequency = frequency, resonance = resonance, displayBus = displayBus] (int c)
            {
                return FilterStageParameters { writableValues (frequency), values (resonance),
                                               b == displayBus && channelOf (c) == numChannels - 1, blockPosition };
            };
            if (count == 2)
                stage->processPair (bus (0, bb), bus (1, bb), n, slot (0, b), slot (1, b), parameters (0), parameters (1));
            else
                stage->process (bus (0, bb), n, slot (0, b), parameters (0));
        }
    }

    for (int c = 0; c < count; ++c)
    {
        float* out = outs[c];
        for (int b = 0; b < processed; ++b)
            vec::add (out, bus (c, static_cast<size_t> (b)), out, len);

        // 6. Amplitude envelope, then the voice's pan and volume.
        vec::multiply (out, ampEnvelopeOut.data(), out, len);
        volumeAndPan.panStage.process (out, n, channelOf (c), volumeAndPan.panStage.pan.data());
        vec::multiply (out, volumeAndPan.volume.data(), out, len);

        // A NaN or infinity (from a damaged table, say) is not passed on, and the
        // voice's states start again from rest in its next block.
        if (! vec::allFinite (out, len))
        {
            vec::zero (out, len);
            recoveryPending = true;
        }
    }
}
} // namespace kestrun
