/*
 * Compressor-style dynamics processing and the multiband compressor built on it. A
 * DynamicsProcessBlock turns the detector signal into a per-sample level in dB and maps that level
 * through computeGain to a linear gain. It then runs the gain through attack/release ballistics, a
 * smoothing filter and makeup, delays the audio by the look-ahead, and multiplies each channel by
 * the shared gain. Runs longer than maxBlockSamples are split into pieces, and channel pointers
 * and buffered parameters are shifted to each piece's start. The multiband compressor splits each
 * channel into three bands with ThreeBandsEqualizer and runs each band through an upward and then
 * a downward compressor. It then sums the bands back and publishes the band meter levels through
 * an atomic pointer.
 */
#include "dsp/Dynamics.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
// The upper bound of clamps that only need to lift a level to the smallestLevel floor before a
// log10.
constexpr float largestFloat = std::numeric_limits<float>::max();
constexpr float smallestLevel = 0.000001f; // -120 dB, the floor of every level
// computeGain limits every gain change to this range, here -90 to +20 dB.
constexpr float minimumGainDb = -90.0f;
constexpr float maximumGainDb = 20.0f;
constexpr float smoothingResonance = -3.0f;
// The averaging time of makeup mode 2, converted by timeConstant into a per-sample coefficient.
constexpr float makeupAverageMs = 100.0f;

/** A full window of silence: feeding it to a PeakMeter empties its history. */
constexpr std::array<float, static_cast<std::size_t> (PeakMeter::window)> meterSilence {};

// Only channels 0 and 1 are cleared, because the blocks in this file feed and read their meters
// for those two channels at most.
void clearMeter (PeakMeter& meter) noexcept
{
    for (int channel = 0; channel < 2; ++channel)
        meter.process (meterSilence.data(), meterSilence.size(), channel);
}

// The level of channel 0 alone, or the larger of channels 0 and 1 when channels is more than 1.
float largerChannelLevel (const PeakMeter& meter, int channels) noexcept
{
    float level = meter.getLevel (0);
    if (channels > 1)
        level = std::max (level, meter.getLevel (1));
    return level;
}

/** The fraction of a full-scale move made per sample by a move of ms milliseconds:
    1 for exactly 0 ms, else 1000 / (max (ms, 0.01) x rate). NaN counts as 0.01 ms. */
float timeConstant (float ms, float sampleRate) noexcept
{
    // Exactly 0 ms means the whole move happens in one sample. A negative ms falls through to the
    // 0.01 ms floor below.
    if (ms == 0.0f)
        return 1.0f;
    // For example, 10 ms at 48000 Hz gives 1000 / 480000, about 0.00208, so a move of 1.0 takes
    // 480 samples.
    return 1000.0f / ((ms > 0.01f ? ms : 0.01f) * sampleRate);
}

void fillTimeConstants (const ParameterInput& ms, float sampleRate, float* rate, std::uint64_t n) noexcept
{
    // A constant input gives a single coefficient for the whole run. A buffered input gives one
    // coefficient per sample.
    if (! ms.isBuffered())
    {
        vec::fill (timeConstant (ms.value, sampleRate), rate, toVectorLength (n));
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i)
        rate[i] = timeConstant (ms.buffer[i], sampleRate);
}

/** Ratios below 1 (and NaN) act as 1: no change, instead of dividing by zero
    or turning the curve over. */
float usableRatio (float ratio) noexcept
{
    return ratio > 1.0f ? ratio : 1.0f;
}

/** Sample i of every buffered input moves to sample 0. */
ParameterInput shifted (const ParameterInput& input, std::uint64_t start) noexcept
{
    // A constant input comes back unchanged. A buffered one now starts at sample start of the same
    // buffer.
    auto result = input;
    if (result.buffer != nullptr)
        result.buffer += start;
    return result;
}

CompressorParameters shifted (const CompressorParameters& p, std::uint64_t start) noexcept
{
    // The fields are listed in CompressorParameters' declaration order. lookAhead is a plain value
    // and is copied as is.
    return { shifted (p.threshold, start), shifted (p.attack, start), shifted (p.release, start),
             p.lookAhead,                  shifted (p.ratio, start),  shifted (p.knee, start) };
}

MultibandCompressorBandLegacyParameters shifted (const MultibandCompressorBandLegacyParameters& p, std::uint64_t start) noexcept
{
    return { shifted (p.attack, start),        shifted (p.release, start),       shifted (p.lowerThreshold, start),
             shifted (p.upwardRatio, start),   shifted (p.upperThreshold, start), shifted (p.downwardRatio, start),
             shifted (p.outputGain, start),    shifted (p.inputGain, start) };
}

ThreeBandsEqualizerParameters shifted (const ThreeBandsEqualizerParameters& p, std::uint64_t start) noexcept
{
    return { shifted (p.lowCrossover, start), shifted (p.highCrossover, start), shifted (p.lowGain, start),
             shifted (p.midGain, start),      shifted (p.highGain, start) };
}

MultibandCompressorLegacyParameters shifted (const MultibandCompressorLegacyParameters& p, std::uint64_t start) noexcept
{
    // The nested equalizer and band records are moved by their own overloads, so every buffer
    // inside them lines up with the same piece.
    return { shifted (p.equalizer, start), shifted (p.low, start),        shifted (p.mid, start),
             shifted (p.high, start),      shifted (p.outputGain, start), shifted (p.inputGain, start),
             shifted (p.knee, start),      shifted (p.bandMix, start) };
}

/** Calls piece (start, length) for consecutive pieces of at most maxBlockSamples. */
template <typename Piece>
void inPieces (std::uint64_t numSamples, Piece&& piece)
{
    // For example, 10000 samples become the pieces (0, 4096), (4096, 4096) and (8192, 1808). Zero
    // samples give no call at all.
    for (std::uint64_t start = 0; start < numSamples; start += maxBlockSamples)
        piece (start, std::min (maxBlockSamples, numSamples - start));
}

/** A crossover frequency the sections can take: NaN, very low and at or above
    Nyquist values would give filters that do nothing useful or run away. */
float usableCrossover (float frequency, double sampleRate) noexcept
{
    const float top = static_cast<float> (0.49 * sampleRate);
    // fmax returns 10 for a NaN frequency. At 48000 Hz the top is 23520 Hz.
    return std::fmin (std::fmax (frequency, 10.0f), top);
}

GainParameters decibels (float db) noexcept
{
    return { ParameterInput::constant (db) };
}
} // namespace

namespace dynamics
{
//==============================================================================
void ChannelWindows::resize (std::size_t channels)
{
    // One pointer per channel. These arrays are what shift() hands out, so nothing is allocated
    // per block.
    writable.assign (channels, nullptr);
    readable.assign (channels, nullptr);
}

std::span<float* const> ChannelWindows::shift (std::span<float* const> channels, std::uint64_t start) noexcept
{
    // Channels beyond the prepared count are dropped from the window. A null channel stays null,
    // so the callee's null checks still skip it.
    const auto count = std::min (channels.size(), writable.size());
    for (std::size_t c = 0; c < count; ++c)
        writable[c] = channels[c] != nullptr ? channels[c] + start : nullptr;
    return { writable.data(), count };
}

std::span<const float* const> ChannelWindows::shift (std::span<const float* const> channels, std::uint64_t start) noexcept
{
    const auto count = std::min (channels.size(), readable.size());
    for (std::size_t c = 0; c < count; ++c)
        readable[c] = channels[c] != nullptr ? channels[c] + start : nullptr;
    return { readable.data(), count };
}

//==============================================================================
void LookAheadDelay::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    // Each channel's ring of capacity samples is stored one after another in a single vector.
    // Channel c starts at c * capacity.
    rings.assign (static_cast<std::size_t> (numChannels) * capacity, 0.0f);
    writePositions.assign (static_cast<std::size_t> (numChannels), 0);
}

void LookAheadDelay::reset()
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (writePositions.begin(), writePositions.end(), 0);
}

void LookAheadDelay::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel, std::uint64_t delay) noexcept
{
    // A block longer than the ring, an empty block or an unknown channel leaves the buffer
    // untouched and the write position unchanged.
    if (buffer == nullptr || numSamples == 0 || numSamples > capacity || channel >= writePositions.size())
        return;

    float* ring = rings.data() + channel * capacity;
    auto& write = writePositions[channel];

    // The ring keeps the input, not the output, so every delay up to
    // capacity - n finds real history however the delay changed.
    const auto firstWrite = std::min (numSamples, capacity - write);
    // The write is split at the ring's end. For example, with capacity 8, write 6 and n 4, two
    // samples go to slots 6 and 7 and two to slots 0 and 1.
    vec::copy (buffer, ring + write, toVectorLength (firstWrite));
    vec::copy (buffer + firstWrite, ring, toVectorLength (numSamples - firstWrite));

    // A delay of 0 skips the read, so the buffer keeps its own, undelayed samples.
    delay = std::min (delay, maximumDelay (numSamples));
    if (delay > 0)
    {
        // The read starts delay samples behind the position where this block's first sample was
        // just stored. For example, with write 6 and delay 2, the read starts at slot 4, so output
        // sample i is the input from 2 samples earlier.
        const auto read = (write + capacity - delay) % capacity;
        const auto firstRead = std::min (numSamples, capacity - read);
        vec::copy (ring + read, buffer, toVectorLength (firstRead));
        vec::copy (ring, buffer + firstRead, toVectorLength (numSamples - firstRead));
    }
    // The write position advances by the block length for the next call, even when no delay was
    // read.
    write = (write + numSamples) % capacity;
}
} // namespace dynamics

//==============================================================================
const float* PeakAnalyser::analyse (std::span<const float* const> channels, std::uint64_t numSamples) noexcept
{
    // The output buffer holds maxBlockSamples values, so longer runs are cut to that length.
    const auto n = toVectorLength (std::min (numSamples, maxBlockSamples));
    float* out = output.data();
    vec::zero (out, n);
    // Each output sample is the largest absolute value among the non-null channels. With no usable
    // channel, the output is all zero.
    for (const float* channel : channels)
    {
        if (channel == nullptr)
            continue;
        for (vec::Length i = 0; i < n; ++i)
            out[i] = std::max (out[i], std::fabs (channel[i]));
    }
    return out;
}

//==============================================================================
template <typename Parameters>
DynamicsProcessBlock<Parameters>::DynamicsProcessBlock() = default;

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    const int count = this->numChannels;
    inputMeter.prepare (count, newSampleRate);
    outputMeter.prepare (count, newSampleRate);
    gainMeter.prepare (count, newSampleRate);
    analyser.prepare (count, newSampleRate);
    lookAhead.prepare (count, newSampleRate);
    smoothing.setMaximumBlockSize (maxBlockSamples);
    // One smoothing channel is enough, because a single gain curve is shared by every audio
    // channel.
    smoothing.prepare (1, newSampleRate);
    detectorWindow.resize (static_cast<std::size_t> (count));
    audioWindow.resize (static_cast<std::size_t> (count));
    outputWindow.resize (static_cast<std::size_t> (count));
    // prepare ends in a full reset, so the envelope, look-ahead rings and meters start from
    // silence.
    reset();
}

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::reset()
{
    envelope = 0.0f;
    lookAhead.reset();
    smoothing.clearMemory();
    // The level ramp jumps straight to 0 with no ramp samples.
    levelRamp.setTarget (0.0f, 0, false);
    analyser.reset();
    clearMeter (inputMeter);
    clearMeter (outputMeter);
    clearMeter (gainMeter);
}

template <typename Parameters>
float DynamicsProcessBlock<Parameters>::releaseTime (ConstChannels, std::uint64_t, const Parameters& parameters)
{
    // The default uses the release at the first sample. Compressor overrides this with its
    // automatic release.
    return parameters.release.valueAt (0);
}

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::processChannels (ConstChannels detector, Channels audio, Channels output,
                                                        std::uint64_t numSamples, const Parameters& parameters)
{
    // Every span is cut to the prepared channel count before any processing, so later indexing by
    // channel stays within the meters, look-ahead rings and windows.
    const auto prepared = static_cast<std::size_t> (this->numChannels);
    detector = detector.first (std::min (detector.size(), prepared));
    audio = audio.first (std::min (audio.size(), prepared));
    output = output.first (std::min (output.size(), prepared));

    if (numSamples <= maxBlockSamples)
    {
        processBlock (detector, audio, output, numSamples, parameters);
        return;
    }
    inPieces (numSamples, [&] (std::uint64_t start, std::uint64_t length) {
        processBlock (detectorWindow.shift (detector, start), audioWindow.shift (audio, start),
                      outputWindow.shift (output, start), length, shifted (parameters, start));
    });
}

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::detect (ConstChannels detector, std::uint64_t numSamples)
{
    const auto n = toVectorLength (numSamples);
    // The input meter takes at most two detector channels.
    const int metered = static_cast<int> (std::min<std::size_t> (detector.size(), 2));
    for (int c = 0; c < metered; ++c)
        inputMeter.process (detector[static_cast<std::size_t> (c)], numSamples, c);

    // Mode 0 uses the input meters' block level for the whole block. Any other mode uses a
    // per-sample peak in dB. With no channels metered, the level falls back to -120.
    if (detectorMode.load (std::memory_order_relaxed) == 0)
    {
        // The block peak of the meters, ramped over a few samples so that a
        // change of level between blocks is not a step.
        const float peak = metered > 0 ? largerChannelLevel (inputMeter, metered) : -120.0f;
        // A new ramp starts only when the level has changed, so a steady level does not restart
        // the ramp every block.
        if (peak != levelRamp.getTarget())
        {
            // A negative ramp time acts as 0. For example, 0.005 s at 48000 Hz ramps over 240
            // samples.
            const double rampSeconds = std::max (0.0, static_cast<double> (detectorRamp.load (std::memory_order_relaxed)));
            levelRamp.setTarget (peak, static_cast<std::uint64_t> (rampSeconds * this->sampleRate), false);
        }
        bool changed = false;
        vec::copy (levelRamp.fillBuffer (numSamples, changed), level.data(), n);
        return;
    }

    const float* peaks = analyser.analyse (detector, numSamples);
    // Peaks are floored at smallestLevel before log10, so silence reads as -120 dB instead of
    // minus infinity. For example, a peak of 0.5 gives about -6.02 dB.
    vec::clamp (peaks, smallestLevel, largestFloat, level.data(), n);
    vec::log10 (level.data(), level.data(), n);
    vec::multiplyConstant (level.data(), 20.0f, level.data(), n);
}

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::ballistics (const float* in, float* out, std::uint64_t numSamples,
                                                   const Parameters& parameters)
{
    numSamples = std::min (numSamples, maxBlockSamples);
    if (in == nullptr || out == nullptr || numSamples == 0)
        return;

    const auto rate = static_cast<float> (this->sampleRate);
    float* attack = attackRate.data();
    float* release = releaseRate.data();
    fillTimeConstants (parameters.attack, rate, attack, numSamples);
    // In gain mode 0 with detector mode 0, the release coefficient is a quarter of the attack one,
    // so a release takes four times the attack time and the release parameter is not read.
    if (gainMode.load (std::memory_order_relaxed) == 0 && detectorMode.load (std::memory_order_relaxed) == 0)
        vec::multiplyConstant (attack, 0.25f, release, toVectorLength (numSamples));
    else
        fillTimeConstants (parameters.release, rate, release, numSamples);

    // In this mode the envelope moves by a fixed step of the coefficient per sample, as a straight
    // ramp. Otherwise the step is the coefficient times the remaining difference, which gives an
    // exponential approach.
    const bool oneStepPerTime = proportional.load (std::memory_order_relaxed) == 0;
    float e = envelope;
    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        const float difference = in[i] - e;
        float step = 0.0f;
        // A falling gain means more reduction and uses the attack coefficient. A rising gain uses
        // the release coefficient.
        if (difference < 0.0f)
            step = (oneStepPerTime ? -1.0f : difference) * attack[i];
        else if (difference > 0.0f)
            step = (oneStepPerTime ? 1.0f : difference) * release[i];
        // No step overshoots the target. For example, e = 0.5 with a target of 0.49 and a
        // coefficient of 0.0208 gives a step of -0.0208, cut to -0.01.
        if (std::fabs (step) > std::fabs (difference))
            step = difference;
        e += step;
        // Only a falling envelope is snapped to 0: snapping a rising one would
        // hold it at 0 for good whenever a step is smaller than the silence
        // level (any release above about 400 ms at 48 kHz).
        if (step <= 0.0f && std::fabs (e) <= silence)
            e = 0.0f;
        out[i] = e;
    }
    // The envelope carries over to the next block and to the next piece of a long run.
    envelope = e;
}

template <typename Parameters>
void DynamicsProcessBlock<Parameters>::processBlock (ConstChannels detector, Channels audio, Channels output,
                                                     std::uint64_t numSamples, const Parameters& parameters)
{
    if (numSamples == 0 || numSamples > maxBlockSamples)
        return;
    // Without a separate detector, the audio channels detect themselves.
    if (detector.empty())
        detector = audio;

    const auto n = toVectorLength (numSamples);
    if (! std::isfinite (envelope)) // never from a finite gain, but one bad number must not stick
        envelope = 0.0f;
    // Every step works on the shared per-block buffers in a fixed order: level, target gain,
    // ballistics, smoothing and then makeup. Each step reads the buffer the previous one wrote.
    detect (detector, numSamples);
    computeGain (level.data(), target.data(), numSamples, parameters);
    ballistics (target.data(), gain.data(), numSamples, parameters);
    smoothing.process (gain.data(), numSamples, 0,
                       { ParameterInput::constant (smoothingFrequency), ParameterInput::constant (smoothingResonance),
                         ParameterInput::constant (0.0f) });
    makeup (numSamples, gain.data(), parameters);

    // A negative look-ahead acts as 0, which means no delay.
    const auto delay = static_cast<std::uint64_t> (std::max (parameters.lookAhead, 0));
    const auto channels = std::min (audio.size(), output.size());
    for (std::size_t c = 0; c < channels; ++c)
    {
        if (audio[c] == nullptr || output[c] == nullptr)
            continue;
        // The audio is delayed in place before it is scaled. The gain, computed from the undelayed
        // detector, therefore reaches the audio delay samples ahead of the signal that caused it.
        lookAhead.process (audio[c], numSamples, c, delay);
        vec::multiply (audio[c], gain.data(), output[c], n);
        // Only the first two channels are metered.
        if (c < 2)
        {
            gainMeter.process (gain.data(), numSamples, static_cast<int> (c));
            outputMeter.process (output[c], numSamples, static_cast<int> (c));
        }
    }
}

template class DynamicsProcessBlock<CompressorParameters>;

//==============================================================================
Compressor::Compressor (int initialGainMode, int initialProportional)
{
    gainMode.store (initialGainMode, std::memory_order_relaxed);
    proportional.store (initialProportional, std::memory_order_relaxed);
}

void Compressor::reset()
{
    DynamicsProcessBlock::reset();
    // Both followers are floored at 0.0001, so their ratio in releaseTime never divides by zero.
    squaredPeak = 0.0001f;
    squaredRms = 0.0001f;
    makeupLevel = 0.0f;
}

void Compressor::processBlock (ConstChannels detector, Channels audio, Channels output, std::uint64_t numSamples,
                               const CompressorParameters& parameters)
{
    // The base chain fills makeupGain through makeup(). The makeup gain is then applied on top of
    // the compressed output, with the base's own guards for the block length and for null
    // channels.
    DynamicsProcessBlock::processBlock (detector, audio, output, numSamples, parameters);
    if (numSamples == 0 || numSamples > maxBlockSamples)
        return;
    const auto channels = std::min (audio.size(), output.size());
    for (std::size_t c = 0; c < channels; ++c)
        if (audio[c] != nullptr && output[c] != nullptr)
            vec::multiply (output[c], makeupGain.data(), output[c], toVectorLength (numSamples));
}

float Compressor::releaseTime (ConstChannels channels, std::uint64_t numSamples, const CompressorParameters& parameters)
{
    if (! autoRelease.load (std::memory_order_relaxed))
    {
        // With automatic release off, the followers are reset, so switching it back on starts from
        // the floor again.
        squaredPeak = 0.0001f;
        squaredRms = 0.0001f;
        return parameters.release.valueAt (0);
    }

    // Per channel, the squared peak and the mean square of the block are found. The largest of
    // each over all channels is used, and the sum is built in double for long blocks.
    float peak = 0.0f, meanSquare = 0.0f;
    if (numSamples > 0)
    {
        for (const float* channel : channels)
        {
            if (channel == nullptr)
                continue;
            double sum = 0.0;
            float channelPeak = 0.0f;
            for (std::uint64_t i = 0; i < numSamples; ++i)
            {
                sum += static_cast<double> (channel[i]) * channel[i];
                channelPeak = std::max (channelPeak, std::fabs (channel[i]));
            }
            peak = std::max (peak, channelPeak * channelPeak);
            meanSquare = std::max (meanSquare, static_cast<float> (sum / static_cast<double> (numSamples)));
        }
    }

    // The followers move a fraction 1000 / sampleRate toward the block values once per call, not
    // per sample. This is about 0.0208 at 48000 Hz.
    const auto follow = static_cast<float> (1000.0 / sampleRate);
    squaredPeak = std::max (squaredPeak + (peak - squaredPeak) * follow, 0.0001f);
    squaredRms = std::max (squaredRms + (meanSquare - squaredRms) * follow, 0.0001f);
    // The release in ms is 150 divided by the squared crest factor, minus the attack, and never
    // below 0. For example, a steady sine has a squared crest of 2, so with a 10 ms attack the
    // release is 75 - 10 = 65 ms.
    return std::max (150.0f / (squaredPeak / squaredRms) - parameters.attack.valueAt (0), 0.0f);
}

void Compressor::computeGain (const float* x, float* out, std::uint64_t numSamples, const CompressorParameters& p)
{
    numSamples = std::min (numSamples, maxBlockSamples);
    if (x == nullptr || out == nullptr || numSamples == 0)
        return;

    const bool downward = gainMode.load (std::memory_order_relaxed) != 0;
    const float top = fadeTop.load (std::memory_order_relaxed);
    const float bottom = fadeBottom.load (std::memory_order_relaxed);
    const float firstKnee = p.knee.valueAt (0);
    // The knee is read once per block from its first sample. It spans t - w to t + w, so its full
    // width is 2w.
    const float w = firstKnee > 0.0f ? firstKnee : 0.0f; // a negative or NaN knee is a hard one

    // The rows of each mode are tried in order, which keeps the curve
    // continuous at the knee edges and never reaches a knee row when w is 0.
    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        const float in = x[i];
        const float t = p.threshold.valueAt (i);
        const float r = usableRatio (p.ratio.valueAt (i));
        const float d = in - t;
        float y;
        if (downward)
        {
            // Downward: levels below the knee are unchanged, and levels above it are reduced to t
            // + d / r. For example, t = -20, r = 4 and an input of -8 give -17, a gain of -9 dB.
            // Inside the knee, a quadratic meets both lines, reaching t + w / r at d = w.
            if (d < -w)
                y = in;
            else if (d >= w)
                y = t + d / r;
            else
                y = in + (1.0f / r - 1.0f) * (d + w) * (d + w) / (4.0f * w);
        }
        else
        {
            // Upward: levels below bottom or above the knee are unchanged, and levels below the
            // knee are raised to t + d / r. For example, t = -40, r = 2 and an input of -60 give
            // -50, a gain of +10 dB. The fade line meets t + d / r at top.
            if (in < bottom || d > w)
                y = in;
            else if (in < top) // fade back to unity towards silence: a line from (bottom, bottom)
                y = ((top - t) / r + t - bottom) / (top - bottom) * (in - bottom) + bottom;
            else if (d <= -w)
                y = t + d / r;
            else
                y = in - (1.0f / r - 1.0f) * (d - w) * (d - w) / (4.0f * w);
        }
        // fmax first: a NaN level or threshold becomes the largest cut, not a NaN gain.
        out[i] = std::fmin (std::fmax (y - in, minimumGainDb), maximumGainDb);
    }
    const auto n = toVectorLength (numSamples);
    // The dB values are scaled so that exp yields the linear factor. For example, -9 dB becomes
    // about 0.355.
    vec::multiplyConstant (out, Gain::decibelsToLogGainFloat, out, n);
    vec::exp (out, out, n);
}

void Compressor::makeup (std::uint64_t numSamples, const float* gainIn, const CompressorParameters& p)
{
    numSamples = std::min (numSamples, maxBlockSamples);
    const auto n = toVectorLength (numSamples);
    float* out = makeupGain.data();
    // makeupOff forces mode 0, which is unity makeup, whatever makeupMode holds.
    const int mode = makeupOff.load (std::memory_order_relaxed) ? 0 : makeupMode.load (std::memory_order_relaxed);

    if (mode == 1)
    {
        // Half the reduction that a full-scale level would get.
        for (std::uint64_t i = 0; i < numSamples; ++i)
        {
            const float t = p.threshold.valueAt (i);
            // For example, t = -20 and r = 4 give a reduction of 15 dB at 0 dB input, so the
            // makeup is +7.5 dB, a factor of about 2.37.
            const float db = -((0.0f - t) / usableRatio (p.ratio.valueAt (i)) + t) * 0.5f;
            out[i] = std::pow (10.0f, db / 20.0f);
        }
        return;
    }
    if (mode == 2 && gainIn != nullptr)
    {
        // Mode 2 follows the average of the gain in dB and applies its inverse. At 48000 Hz the
        // per-sample coefficient is 1000 / 4800000, about 0.000208. A gain below smallestLevel
        // counts as -120 dB.
        const float c = timeConstant (makeupAverageMs, static_cast<float> (sampleRate));
        float s = std::isfinite (makeupLevel) ? makeupLevel : 0.0f;
        for (std::uint64_t i = 0; i < numSamples; ++i)
        {
            const float db = 20.0f * std::log10 (std::clamp (gainIn[i], smallestLevel, largestFloat));
            s += (db - s) * c;
            out[i] = std::pow (10.0f, -s / 20.0f);
        }
        makeupLevel = s;
        return;
    }
    // Unity makeup. Clearing the average makes mode 2 start again from 0 dB.
    vec::fill (1.0f, out, n);
    makeupLevel = 0.0f;
}

//==============================================================================
MultibandCompressorBandLegacy::MultibandCompressorBandLegacy()
{
    work.resize (2);
    workPointers.resize (2);
}

void MultibandCompressorBandLegacy::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    upward.prepare (numChannels, newSampleRate);
    downward.prepare (numChannels, newSampleRate);
    bandGain.prepare (numChannels, newSampleRate);
    bandInputMeter.prepare (numChannels, newSampleRate);
    bandOutputMeter.prepare (numChannels, newSampleRate);
    dryWet.prepare (numChannels, newSampleRate);
    const auto count = static_cast<std::size_t> (numChannels);
    // The work buffers only grow, and the pointer table is rebuilt after every prepare so that it
    // points at the current buffers.
    if (work.size() < count)
        work.resize (count);
    workPointers.resize (work.size());
    for (std::size_t c = 0; c < work.size(); ++c)
        workPointers[c] = work[c].data();
    bandWindow.resize (count);
    detectorWindow.resize (count);
    // The bands run their two compressors without look-ahead delay.
    lookAhead = 0;
    reset();
}

void MultibandCompressorBandLegacy::reset()
{
    upward.reset();
    downward.reset();
    clearMeter (bandInputMeter);
    clearMeter (bandOutputMeter);
}

float MultibandCompressorBandLegacy::largestLevel (const PeakMeter& meter) const noexcept
{
    return largerChannelLevel (meter, std::min (numChannels, 2));
}

float MultibandCompressorBandLegacy::getInputLevel() const noexcept
{
    return largestLevel (bandInputMeter);
}

float MultibandCompressorBandLegacy::getOutputLevel() const noexcept
{
    return largestLevel (bandOutputMeter);
}

void MultibandCompressorBandLegacy::processChannels (Channels band, ConstChannels detector, std::uint64_t numSamples,
                                                     const MultibandCompressorBandLegacyParameters& parameters,
                                                     const ParameterInput& knee, const ParameterInput& mix)
{
    const auto prepared = static_cast<std::size_t> (numChannels);
    band = band.first (std::min (band.size(), prepared));
    detector = detector.first (std::min (detector.size(), prepared));
    // The knee is taken once, from its first sample, and the same value is used for every piece of
    // a long run.
    const float kneeValue = knee.valueAt (0);

    if (numSamples <= maxBlockSamples)
    {
        processBlock (band, detector, numSamples, parameters, kneeValue, mix);
        return;
    }
    inPieces (numSamples, [&] (std::uint64_t start, std::uint64_t length) {
        processBlock (bandWindow.shift (band, start), detectorWindow.shift (detector, start), length,
                      shifted (parameters, start), kneeValue, shifted (mix, start));
    });
}

void MultibandCompressorBandLegacy::processBlock (Channels band, ConstChannels detector, std::uint64_t numSamples,
                                                  const MultibandCompressorBandLegacyParameters& p, float knee,
                                                  const ParameterInput& mix)
{
    if (numSamples == 0 || numSamples > maxBlockSamples)
        return;
    if (detector.empty())
        detector = band;

    const auto n = toVectorLength (numSamples);
    const auto channels = band.size();
    // The compressors process the work copies, so the band buffers keep the dry signal for the
    // mix.
    const Channels workChannels { workPointers.data(), channels };

    // The upward compressor must never act above the downward one's threshold.
    for (std::uint64_t i = 0; i < numSamples; ++i)
        lowerThreshold[i] = std::min (p.lowerThreshold.valueAt (i), p.upperThreshold.valueAt (i));

    for (std::size_t c = 0; c < channels; ++c)
    {
        // A null band channel is processed as silence in its work buffer.
        if (band[c] != nullptr)
            vec::copy (band[c], work[c].data(), n);
        else
            vec::zero (work[c].data(), n);
        bandGain.process (work[c].data(), numSamples, { p.inputGain });
        if (c < 2)
            bandInputMeter.process (work[c].data(), numSamples, static_cast<int> (c));
    }

    // The upward compressor runs before the downward one, both in place on the work copies. When
    // the band detects itself, the detector is the band before inputGain, because only the work
    // copies were gained.
    if (enabled.load (std::memory_order_relaxed))
    {
        const auto kneeInput = ParameterInput::constant (knee);
        upward.processChannels (detector, workChannels, workChannels, numSamples,
                                { ParameterInput::fromBuffer (lowerThreshold.data()), p.attack, p.release, lookAhead,
                                  p.upwardRatio, kneeInput });
        downward.processChannels (detector, workChannels, workChannels, numSamples,
                                  { p.upperThreshold, p.attack, p.release, lookAhead, p.downwardRatio, kneeInput });
    }

    for (std::size_t c = 0; c < channels; ++c)
    {
        bandGain.process (work[c].data(), numSamples, { p.outputGain });
        if (c < 2)
            bandOutputMeter.process (work[c].data(), numSamples, static_cast<int> (c));
    }

    // Mute takes priority over bypass. Bypass leaves the band as it arrived, while the work copies
    // and meters are still updated.
    const bool silenced = muted.load (std::memory_order_relaxed);
    if (! silenced && bypassed.load (std::memory_order_relaxed))
        return; // the band's input stays as it came in

    for (std::size_t c = 0; c < channels; ++c)
    {
        float* x = band[c];
        if (x == nullptr)
            continue;
        if (silenced)
            vec::zero (x, n);
        else if (mix.isBuffered())
            dryWet.mix (x, work[c].data(), x, numSamples, mix.buffer);
        else
            vec::copy (work[c].data(), x, n);
    }
}

//==============================================================================
ThreeBandsEqualizer::ThreeBandsEqualizer() = default;

void ThreeBandsEqualizer::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    for (auto* filter : { &lowLowPass, &highHighPass, &midLowPass, &midHighPass })
        filter->prepare (numChannels, newSampleRate);
    gain.prepare (numChannels, newSampleRate);
}

void ThreeBandsEqualizer::reset()
{
    // Unlike the voice filters, the crossover starts from silence: it is reset
    // when the compressor is switched on, and old memory would come out as a click.
    for (auto* filter : { &lowLowPass, &highHighPass, &midLowPass, &midHighPass })
        filter->clearMemory();
}

void ThreeBandsEqualizer::process (float* buffer, std::uint64_t numSamples, std::uint64_t channel,
                                   const ThreeBandsEqualizerParameters& parameters)
{
    // An unknown channel or a null buffer leaves the call without effect.
    if (buffer == nullptr || channel >= static_cast<std::uint64_t> (numChannels))
        return;
    inPieces (numSamples, [&] (std::uint64_t start, std::uint64_t length) {
        processBlock (buffer + start, length, channel, start == 0 ? parameters : shifted (parameters, start));
    });
}

void ThreeBandsEqualizer::processBlock (float* x, std::uint64_t numSamples, std::uint64_t channel,
                                        const ThreeBandsEqualizerParameters& p)
{
    const auto n = toVectorLength (numSamples);
    // Both crossovers are read once per piece, from its first sample, and made usable by
    // usableCrossover.
    const auto lowCrossover = ParameterInput::constant (usableCrossover (p.lowCrossover.valueAt (0), sampleRate));
    const auto highCrossover = ParameterInput::constant (usableCrossover (p.highCrossover.valueAt (0), sampleRate));
    const auto q = ParameterInput::constant (resonance);
    const auto flat = ParameterInput::constant (0.0f);

    // Each band filters its own copy of the input with its own filters, so their memories stay
    // separate. The mid band is a high-pass at the low crossover followed by a low-pass at the
    // high one.
    vec::copy (x, low.data(), n);
    lowLowPass.process (low.data(), numSamples, channel, { lowCrossover, q, flat });
    gain.process (low.data(), numSamples, { p.lowGain });

    vec::copy (x, mid.data(), n);
    midHighPass.process (mid.data(), numSamples, channel, { lowCrossover, q, flat });
    midLowPass.process (mid.data(), numSamples, channel, { highCrossover, q, flat });
    gain.process (mid.data(), numSamples, { p.midGain });

    vec::copy (x, high.data(), n);
    highHighPass.process (high.data(), numSamples, channel, { highCrossover, q, flat });
    gain.process (high.data(), numSamples, { p.highGain });

    // With sumBands, the input is replaced by the sum of the three gained bands. Otherwise the
    // input is left as it was.
    if (sumBands.load (std::memory_order_relaxed))
    {
        vec::add (low.data(), mid.data(), x, n);
        vec::add (x, high.data(), x, n);
    }
}

//==============================================================================
MultibandCompressorLegacy::MultibandCompressorLegacy (float trimDecibels) : trim (trimDecibels)
{
}

void MultibandCompressorLegacy::setDetectorMode (int mode) noexcept
{
    // Both compressors of every band get the same detector mode.
    for (auto& band : bands)
    {
        band.upward.detectorMode.store (mode, std::memory_order_relaxed);
        band.downward.detectorMode.store (mode, std::memory_order_relaxed);
    }
}

void MultibandCompressorLegacy::prepare (int channels, double newSampleRate)
{
    ProcessBlock::prepare (channels, newSampleRate);
    gain.prepare (numChannels, newSampleRate);
    equalizer.prepare (numChannels, newSampleRate);
    const auto count = static_cast<std::size_t> (numChannels);
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        bands[k].prepare (numChannels, newSampleRate);
        // Each band gets one buffer per channel and a pointer table over those buffers, which
        // serves as that band's Channels span.
        bandBuffers[k].resize (count);
        bandPointers[k].resize (count);
        for (std::size_t c = 0; c < count; ++c)
            bandPointers[k][c] = bandBuffers[k][c].data();
    }
    channelWindow.resize (count);
    detectorWindow.resize (count);
    // A reset asked for before is done here, not in the first block.
    resetRequested.store (false, std::memory_order_relaxed);
    reset();
}

void MultibandCompressorLegacy::reset()
{
    equalizer.reset();
    for (auto& band : bands)
        band.reset();
    // Publishing after the reset shows the cleared meters' levels.
    publishLevels();
}

void MultibandCompressorLegacy::publishLevels() noexcept
{
    // A null levels pointer publishes nothing. Each band has two slots: the input level at 2k and
    // the output level at 2k + 1.
    auto* out = levels.load (std::memory_order_acquire);
    if (out == nullptr)
        return;
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        out[2 * k].store (bands[k].getInputLevel(), std::memory_order_relaxed);
        out[2 * k + 1].store (bands[k].getOutputLevel(), std::memory_order_relaxed);
    }
}

void MultibandCompressorLegacy::processChannels (Channels channels, ConstChannels detector, std::uint64_t numSamples,
                                                 const MultibandCompressorLegacyParameters& parameters)
{
    // A reset requested from elsewhere runs at the start of the next call, before any samples are
    // processed.
    if (resetRequested.exchange (false, std::memory_order_acquire))
        reset();

    const auto prepared = static_cast<std::size_t> (numChannels);
    channels = channels.first (std::min (channels.size(), prepared));
    detector = detector.first (std::min (detector.size(), prepared));
    if (numSamples <= maxBlockSamples)
    {
        processBlock (channels, detector, numSamples, parameters);
        return;
    }
    inPieces (numSamples, [&] (std::uint64_t start, std::uint64_t length) {
        processBlock (channelWindow.shift (channels, start), detectorWindow.shift (detector, start), length,
                      shifted (parameters, start));
    });
}

void MultibandCompressorLegacy::processBlock (Channels channels, ConstChannels detector, std::uint64_t numSamples,
                                              const MultibandCompressorLegacyParameters& p)
{
    if (numSamples == 0 || numSamples > maxBlockSamples)
        return;

    const auto n = toVectorLength (numSamples);
    const auto count = channels.size();
    const float trimDb = trim.load (std::memory_order_relaxed);
    // The equalizer's band outputs are copied out right after each channel's equalizer call,
    // because the next channel overwrites them.
    const float* bands3[numBands] = { equalizer.getLowBand(), equalizer.getMidBand(), equalizer.getHighBand() };

    for (std::size_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        if (x == nullptr)
        {
            // A null channel gives silent band buffers, so the bands process silence for it.
            for (auto& buffers : bandBuffers)
                vec::zero (buffers[c].data(), n);
            continue;
        }
        // Only a buffered input gain is applied. A constant one has no effect here, and the same
        // holds for outputGain below.
        if (p.inputGain.isBuffered())
            gain.process (x, numSamples, { p.inputGain });
        // The bands see the signal trim dB lower, which moves full scale into
        // the range of the thresholds.
        if (trimDb != 0.0f)
            gain.process (x, numSamples, decibels (-trimDb));
        equalizer.process (x, numSamples, c, p.equalizer);
        for (std::size_t k = 0; k < bandBuffers.size(); ++k)
            vec::copy (bands3[k], bandBuffers[k][c].data(), n);
    }

    const MultibandCompressorBandLegacyParameters* records[numBands] = { &p.low, &p.mid, &p.high };
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        const Channels own { bandPointers[k].data(), count };
        // Mode 0 lets the band detect itself. Mode 1 uses the caller's detector, which sees
        // neither trim nor the equalizer. Any other mode skips the band, so its equalized signal
        // goes into the sum unprocessed.
        switch (bands[k].sidechainMode.load (std::memory_order_relaxed))
        {
            case 0: bands[k].processChannels (own, own, numSamples, *records[k], p.knee, p.bandMix); break;
            case 1: bands[k].processChannels (own, detector, numSamples, *records[k], p.knee, p.bandMix); break;
            default: break;
        }
    }

    for (std::size_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        if (x == nullptr)
            continue;
        // The three bands are summed back into the channel, and then the trim is undone by the
        // same number of dB.
        vec::add (bandBuffers[0][c].data(), bandBuffers[1][c].data(), x, n);
        vec::add (x, bandBuffers[2][c].data(), x, n);
        if (trimDb != 0.0f)
            gain.process (x, numSamples, decibels (trimDb));
        if (p.outputGain.isBuffered())
            gain.process (x, numSamples, { p.outputGain });
    }

    // Levels are published once per block, or once per piece for long runs.
    publishLevels();
}
} // namespace kestrun
