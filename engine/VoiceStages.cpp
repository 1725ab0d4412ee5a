/*
 * Runs a voice's signal stages: drive (gain, shaping curve, tanh, dry/wet blend), a filter whose
 * cutoff in note numbers is smoothed and turned into hertz, and a linear pan. The filter stage
 * keeps, per channel, the voice position its next call must start at, so a gap settles the
 * smoother and clears the filter. It also keeps one smoothed cutoff per bus, so that a bus's
 * second channel can reuse the first one's work when its input and smoother state match.
 */
#include "engine/VoiceStages.h"

#include "dsp/NoteFrequency.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrun
{
namespace
{
vec::Length length (std::uint64_t n) { return static_cast<vec::Length> (n); }

// Samples of constant input run through each channel's high-pass when the drive stage primes.
constexpr std::uint64_t primingSamples = 2048;
} // namespace

//==============================================================================
DriveStage::DriveStage()
{
    // The blend's gains stay linear in this stage.
    dryWet.curved = false;
}

void DriveStage::prepare (int channelSlots, double sampleRate)
{
    // Only the shaper is called with a channel index; the gain and the blend are called without
    // one, so they get a single slot.
    shaper.prepare (channelSlots, sampleRate);
    inputGain.prepare (1, sampleRate);
    dryWet.prepare (1, sampleRate);
}

void DriveStage::prime (const DriveStageParameters& parameters) noexcept
{
    // Settle the shaper's high-pass on what the curve gives for silence, so a
    // curve with an offset at zero does not start with a thump.
    const bool filterWasOn = shaper.dcFilter;
    shaper.dcFilter = false;
    float zero = 0.0f;
    auto first = parameters.shaper;
    first.amount = ParameterInput::constant (parameters.shaper.amount.valueAt (0));
    first.offset = ParameterInput::constant (parameters.shaper.offset.valueAt (0));
    first.wobbleDepth = {};
    first.wobbleRate = {};
    // The shaper works in place, so zero now holds the curve's unfiltered output for silence, with
    // amount and offset fixed at their first-sample values and no wobble.
    shaper.process (&zero, 1, 0, first);
    shaper.dcFilter = filterWasOn;

    const BiquadFilterParameters settle { ParameterInput::constant (20.0f), ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) };
    for (int channel = 0; channel < shaper.getNumChannels(); ++channel)
    {
        // Refilled for each channel because the high-pass overwrites scratch; 2048 samples of that
        // constant settle the filter on it.
        vec::fill (zero, scratch.data(), static_cast<vec::Length> (primingSamples));
        shaper.getHighPass().process (scratch.data(), primingSamples, static_cast<std::uint64_t> (channel), settle);
    }
    primed = true;
}

void DriveStage::process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const DriveStageParameters& p) noexcept
{
    // Leaves the buffer dry when the stage is off or a per-sample input is missing.
    if (! enabled || p.drive == nullptr || p.blend == nullptr)
        return;

    vec::copy (buffer, wet.data(), length (n));
    inputGain.process (wet.data(), n, GainParameters { ParameterInput::fromBuffer (p.drive) });
    // Primed on the first call after primed is cleared, with this call's parameters.
    if (! primed)
        prime (p);
    shaper.process (wet.data(), n, channelIndex, p.shaper);
    vec::tanh (wet.data(), wet.data(), length (n));
    dryWet.mix (buffer, wet.data(), buffer, n, p.blend);
}

//==============================================================================
FilterStage::FilterStage (int filterType)
    : filter (filterType, 2)
{
}

void FilterStage::prepare (int slots, double rate)
{
    sampleRate = rate;
    channelSlots = slots;
    filter.prepare (slots, rate);
    smoother.prepare (slots, rate);
    // The cutoff smoother's own settings never move: one design per block is plenty.
    smoother.setMaximumBlockSize (4096);
    // A negative slot count gives an empty vector. Every channel starts as not running, and the
    // memos are dropped because the rate may have changed.
    nextPosition.assign (static_cast<size_t> (std::max (slots, 0)), notRunning);
    for (auto& bus : smoothed)
        bus.valid = false;
}

void FilterStage::restart() noexcept
{
    std::fill (nextPosition.begin(), nextPosition.end(), notRunning);
}

void FilterStage::process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const FilterStageParameters& p) noexcept
{
    if (! enabled || p.cutoff == nullptr || p.resonance == nullptr)
        return;
    const float* notes = smoothedCutoff (n, channelIndex, p, cutoff.data());
    filter.process (buffer, n, channelIndex, { ParameterInput::fromBuffer (notes), ParameterInput::fromBuffer (p.resonance), {} });
}

void FilterStage::processPair (float* first, float* second, std::uint64_t n, std::uint64_t firstIndex, std::uint64_t secondIndex,
                               const FilterStageParameters& firstParameters, const FilterStageParameters& secondParameters) noexcept
{
    if (! enabled || firstParameters.cutoff == nullptr || firstParameters.resonance == nullptr || secondParameters.cutoff == nullptr
        || secondParameters.resonance == nullptr)
        return;
    // Each channel's cutoff as process() works it out, in the same order.
    const float* a = smoothedCutoff (n, firstIndex, firstParameters, cutoff.data());
    const float* b = smoothedCutoff (n, secondIndex, secondParameters, secondCutoff.data());
    // The resonance is compared by pointer and the cutoffs bit for bit; only when both match does
    // one pair call replace two.
    if (firstParameters.resonance == secondParameters.resonance && std::memcmp (a, b, static_cast<size_t> (n) * sizeof (float)) == 0)
    {
        filter.processPair (first, second, n, firstIndex, secondIndex,
                            { ParameterInput::fromBuffer (a), ParameterInput::fromBuffer (firstParameters.resonance), {} });
        return;
    }
    filter.process (first, n, firstIndex, { ParameterInput::fromBuffer (a), ParameterInput::fromBuffer (firstParameters.resonance), {} });
    filter.process (second, n, secondIndex, { ParameterInput::fromBuffer (b), ParameterInput::fromBuffer (secondParameters.resonance), {} });
}

const float* FilterStage::smoothedCutoff (std::uint64_t n, std::uint64_t channelIndex, const FilterStageParameters& p, float* notes) noexcept
{
    const auto len = length (n);
    vec::add (p.cutoff, modulation.data(), notes, len);

    // The display shows the cutoff as modulated (the voice's own copy of the parameter).
    if (p.publish || static_cast<std::uint64_t> (channelSlots) == channelIndex + 1)
        vec::copy (notes, p.cutoff, len);

    const BiquadFilterParameters smoothing { ParameterInput::constant (100.0f), ParameterInput::constant (-3.0f),
                                            ParameterInput::constant (0.0f) };
    // Channels beyond the prepared slots are not tracked and never restart.
    if (channelIndex < nextPosition.size())
    {
        auto& next = nextPosition[channelIndex];
        // followsPrevious continues whenever the channel ran before; a position continues only if
        // it equals where the last call ended. A call at 0 with n = 128 leaves 128, so a call at
        // 128 continues and one at 256 starts afresh.
        const bool continues = p.position == FilterStageParameters::followsPrevious ? next != notRunning : next == p.position;
        if (! continues)
        {
            // A fresh start: no sweep from a stale smoother, no ringing from an old note.
            smoother.settle (channelIndex, notes[0], smoothing);
            filter.clearMemory (channelIndex);
            filter.restartGrid (channelIndex);
        }
        next = p.position == FilterStageParameters::followsPrevious ? 0 : p.position + n;
    }

    // The two output channels of a bus smooth the same cutoff from the same state: the
    // second takes the first one's result (checked to the bit, so nothing can differ).
    const size_t busSlots = channelSlots >= static_cast<int> (busCount) ? static_cast<size_t> (channelSlots) / busCount : 1;
    // The slots are split among four buses: with 8 slots, channels 0 and 1 share memo 0, and 6 and
    // 7 share memo 3. Fewer than 4 slots give one slot per bus, capped at the last memo.
    auto& memo = smoothed[std::min (static_cast<size_t> (channelIndex) / busSlots, busCount - 1)];
    const auto before = smoother.getChannelState (channelIndex);
    // A hit needs the same length, the same smoother state before and bit-equal notes. It then
    // copies the stored hertz and moves the smoother to its stored state after, as if it had run.
    if (memo.valid && memo.length == n && before == memo.before
        && std::memcmp (notes, memo.notes.data(), static_cast<size_t> (n) * sizeof (float)) == 0)
    {
        vec::copy (memo.frequencies.data(), notes, len);
        smoother.setChannelState (channelIndex, memo.after);
    }
    else
    {
        // The raw notes are saved before smoothing overwrites them in place. An invalid earlier
        // state or a block over capacity leaves the memo invalid.
        const bool remember = before.valid && n <= SampleBuffer::capacity();
        if (remember)
            vec::copy (notes, memo.notes.data(), len);
        smoother.process (notes, n, channelIndex, smoothing);

        const double top = sampleRate * 0.5 * 0.97;
        // At 44100 Hz the top is 21388.5 Hz. With no rate set the bound is silentNote, and the max
        // below keeps the range from falling under note 22.
        const float upper = top > 0.0 ? frequencyToMidiNote (static_cast<float> (top)) : silentNote;
        vec::clamp (notes, 22.0f, std::max (upper, 22.0f), notes, len);
        vec::multiplyConstant (notes, semitoneLog, notes, len);
        vec::exp (notes, notes, len);
        // f = noteZeroFrequency × exp(note × semitoneLog), worked out in three vector passes.
        vec::multiplyConstant (notes, noteZeroFrequency, notes, len);

        memo.valid = remember;
        if (remember)
        {
            vec::copy (notes, memo.frequencies.data(), len);
            memo.length = n;
            memo.before = before;
            memo.after = smoother.getChannelState (channelIndex);
        }
    }
    return notes;
}

//==============================================================================
void PanStage::process (float* buffer, std::uint64_t n, int channel, const float* panSignal) noexcept
{
    const auto len = length (n);
    if (vec::isZero (panSignal, len)) // centred: the usual case
        return;
    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (panSignal, len, low, high);
    if (panSignal[0] == 0.0f && low == high)
        return;

    // The right gain is 1 + pan and the left 1 − pan, clamped to 0..1: pan 0.5 keeps the right as
    // it is and halves the left.
    if (channel != 0)
        vec::addConstant (panSignal, 1.0f, gains.data(), len);
    else
        vec::subtractFromConstant (1.0f, panSignal, gains.data(), len);
    vec::clamp (gains.data(), 0.0f, 1.0f, gains.data(), len);
    vec::multiply (buffer, gains.data(), buffer, len);
}

VolumeAndPanStage::VolumeAndPanStage()
{
    // Unity gain over the whole capacity until modulation writes the buffer.
    vec::fill (1.0f, volume.data(), static_cast<vec::Length> (SampleBuffer::capacity()));
}
} // namespace kestrun
