/*
 * Implements an LFO, a four-line feedback delay network reverb, a variant that derives its line
 * delays from a room size and modulation, and a simple reverb chain built from these.
 * SimpleReverb::render copies each channel and runs the copy through a low cut and a pre-delay. It
 * drives one LFO position per modulation buffer, updates the network's delays, runs the network
 * and mixes the wet signal back into the channels. Calls longer than maxBlockSamples are cut into
 * pieces because the scratch buffers hold only that many samples. An on/off switch made on another
 * thread reaches process through atomics and clears the tail there.
 */
#include "dsp/Reverb.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrun
{
namespace
{
/** A cutoff the biquad design keeps stable: 1 Hz up to just below Nyquist (NaN gives 1 Hz). */
float stableCutoff (float hz, double sampleRate) noexcept
{
    // At 48 kHz the limit is 0.49 × 48000 = 23520 Hz, so a cutoff of 30000 comes back as 23520.
    const auto highest = static_cast<float> (0.49 * sampleRate);
    hz = hz > 1.0f ? hz : 1.0f;
    return hz < highest ? hz : highest;
}

/** x - floor (x), in 0 .. 1 (1 itself can come back for tiny negative x). */
float fractionalPart (float x) noexcept
{
    return x - std::floor (x);
}

/** The input's samples: its own buffer, or scratch filled with its constant. */
const float* samplesOf (const ParameterInput& input, float* scratch, std::uint64_t numSamples) noexcept
{
    // A buffered input is returned as is; a constant one is written into scratch, which must hold
    // the whole block.
    if (input.isBuffered())
        return input.buffer;
    vec::fill (input.value, scratch, toVectorLength (numSamples));
    return scratch;
}

// Moves a buffered input forward by offset samples so that a long call can be handed on in pieces;
// an input without a buffer is returned unchanged.
ParameterInput advancedBy (const ParameterInput& input, std::uint64_t offset) noexcept
{
    auto shifted = input;
    if (shifted.buffer != nullptr)
        shifted.buffer += offset;
    return shifted;
}

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr float twoPiFloat = 2.0f * std::numbers::pi_v<float>;
constexpr float halfPiFloat = 0.5f * std::numbers::pi_v<float>;
} // namespace

//==============================================================================
Lfo::Lfo() : smoothing (lowPassFilter, 1) {}

// reset runs first, so the phase restarts at 0; the smoothing filter gets the same channel count
// and block limit.
void Lfo::prepare (int channels, double newSampleRate)
{
    reset();
    ProcessBlock::prepare (channels, newSampleRate);
    smoothing.prepare (numChannels, sampleRate);
    smoothing.setMaximumBlockSize (maxBlockSamples);
}

void Lfo::reset()
{
    phase = 0.0;
}

// renderSynced reads these values, so they should be set for each block before process when sync
// is on.
void Lfo::setTransport (float bpm, double beatPositionAtBlockStart, bool playing) noexcept
{
    tempo = bpm;
    beatPosition = beatPositionAtBlockStart;
    transportPlaying = playing;
}

// Maps 0..1 to -1..1; without a generator every random step is 0.
float Lfo::nextRandom() noexcept
{
    return random != nullptr ? random->nextUnit() * 2.0f - 1.0f : 0.0f;
}

// In sync mode the period is one beat in ms times the multiplier and the beats per cycle: 120 bpm,
// multiplier 1 and 4 beats give 500 × 4 = 2000 ms. Otherwise the clamped rate in Hz is inverted.
// The result is never shorter than one cycle at maximumRate.
float Lfo::freePeriodMs (const LfoParameters& p) const noexcept
{
    float e = 0.0f;
    if (syncMode == 1)
    {
        e = 60.0f / tempo * 1000.0f * rateMultiplier * beatsPerCycle;
    }
    else
    {
        // Only the first sample of the rate buffer counts.
        float rate = p.rate != nullptr ? p.rate[0] : minimumRate;
        rate = rate > minimumRate ? rate : minimumRate; // NaN too
        rate = rate < maximumRate ? rate : maximumRate;
        e = 1000.0f / rate;
    }
    // A zero, negative or non-finite tempo or minimum rate must not stop or reverse the phase.
    if (! (e > 0.0f) || ! std::isfinite (e))
        e = 100000.0f;
    return std::max (e, 1000.0f / maximumRate);
}

// Fills firstSide and secondSide with two stepped random sequences. A millisecond timer draws a
// new value every half period, so a 1000 ms period steps every 500 ms. With a positive spread, the
// first side draws and the second copies it once the timer passes spread × period; a negative
// spread mirrors this. The timer and values carry over between calls.
void Lfo::stepRandomValues (std::uint64_t numSamples, const float* spread) noexcept
{
    const auto msPerSample = static_cast<float> (1000.0 / sampleRate);
    const float half = periodMs * 0.5f;
    // Spread is read once per call, from its first sample.
    const float s = spread != nullptr ? spread[0] : 0.0f;

    // After a long pause (or at the start, where the timer is far ahead) a single
    // step is due, not one per sample until the timer has caught up.
    auto stepTimer = [this, half] {
        randomTimer -= half;
        // With half = 500 and the timer at 1700, one step leaves 1200, which is still at least
        // half, so the timer restarts from 0 instead of catching up.
        if (randomTimer >= half)
            randomTimer = 0.0f;
    };

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        randomTimer += msPerSample;
        if (spread == nullptr || s == 0.0f)
        {
            // With a zero spread both sides step together; the first step after a
            // spread change brings them back into line.
            if (spread != nullptr && randomValues[0] != randomValues[1])
                randomValues[0] = randomValues[1] = nextRandom();
            if (randomTimer >= half)
            {
                randomValues[0] = randomValues[1] = nextRandom();
                stepTimer();
            }
        }
        else if (s > 0.0f)
        {
            if (randomTimer >= periodMs * s)
                randomValues[1] = randomValues[0];
            if (randomTimer >= half)
            {
                randomValues[0] = nextRandom();
                stepTimer();
            }
        }
        else
        {
            if (randomTimer >= std::fabs (s) * periodMs)
                randomValues[0] = randomValues[1];
            if (randomTimer >= half)
            {
                randomValues[1] = nextRandom();
                stepTimer();
            }
        }
        firstSide[i] = randomValues[0];
        secondSide[i] = randomValues[1];
    }
}

// Derives each sample's cycle position from the transport's beat position rather than from the
// free phase. t is the cycle length in beats; stepped random uses half of it, and a non-positive
// or non-finite t falls back to 4 beats. The lagging side is delayed by t × |spread|: position 1
// for a positive spread, position 0 for a negative one.
void Lfo::renderSynced (float* out, std::uint64_t numSamples, int position, float spread, const float* offset) noexcept
{
    double t = static_cast<double> (rateMultiplier) * beatsPerCycle;
    if (waveform == steppedRandom)
        t *= 0.5;
    if (! (t > 0.0) || ! std::isfinite (t))
        t = 4.0;
    // At 120 bpm and 48 kHz, each sample moves 2 / 48000 ≈ 0.0000417 beats.
    const double beatsPerSample = static_cast<double> (tempo) / 60.0 / sampleRate;
    const std::size_t side = position == 0 ? 0 : 1;

    for (std::uint64_t i = 0; i < numSamples; ++i)
    {
        double u = beatPosition - beatOffset + static_cast<double> (i) * beatsPerSample;
        if (position == 1 && spread >= 0.0f)
            u -= t * spread;
        if (position == 0 && spread < 0.0f)
            u += t * spread;
        // The offset is a percentage of a cycle: 25 shifts the wave by t / 4.
        const double shift = offset != nullptr ? offset[i] * 0.01 * t : 0.0;
        double v = std::fmod (shift + u, t);
        // fmod keeps the sign of a negative beat position (the first beats after the
        // offset is subtracted); without this the saws would leave -1 .. 1.
        if (v < 0.0)
            v += t;
        if (! std::isfinite (v))
            v = 0.0;
        const double w = v / t;

        double value = 0.0;
        switch (waveform)
        {
            case sineWave: value = std::sin (twoPi * w); break;
            case triangleWave:
            {
                // The quarter-cycle shift makes the triangle start at 0 and rise: w = 0 gives a =
                // 0.25 and a value of 0, and w = 0.25 gives a = 0.5 and a value of 1.
                const double a = std::fmod (w + 0.25, 1.0);
                value = 4.0 * (a > 0.5 ? 1.0 - a : a) - 1.0;
                break;
            }
            case risingSaw: value = 2.0 * w - 1.0; break;
            case fallingSaw: value = 1.0 - 2.0 * w; break;
            case squareWave: value = v > t * 0.5 ? -1.0 : 1.0; break;
            case steppedRandom:
            {
                // A drop in w means the cycle wrapped. Side 1 copies side 0 for a positive spread
                // when there are two or more channels, and side 0 copies side 1 for a negative
                // spread, so both sides play one sequence shifted in time.
                if (position <= 1 && static_cast<float> (w) < lastCyclePosition[side])
                {
                    if (side == 1)
                        steppedValues[1] = spread >= 0.0f && numChannels > 1 ? steppedValues[0] : nextRandom();
                    else
                        steppedValues[0] = spread < 0.0f ? steppedValues[1] : nextRandom();
                }
                // Positions above 1 neither draw values nor track the cycle; they read the second
                // side's value.
                if (position <= 1)
                    lastCyclePosition[side] = static_cast<float> (w);
                value = steppedValues[side];
                break;
            }
            default: break;
        }
        out[i] = static_cast<float> (value);
    }
}

// In free mode only position 0 advances the shared phase and the random sides, so it must be
// processed first in each block. The other positions reuse phaseBuffer with their own spread
// shift. The wave is then scaled by the amount and optionally smoothed.
void Lfo::process (float* out, std::uint64_t numSamples, int position, const LfoParameters& p) noexcept
{
    if (out == nullptr || numSamples == 0)
        return;
    // Only up to maxBlockSamples are written, the size of the scratch buffers.
    numSamples = std::min (numSamples, maxBlockSamples);
    const auto n = static_cast<vec::Length> (numSamples);
    const float spread = p.phaseSpread != nullptr ? p.phaseSpread[0] : 0.0f;

    if (syncMode == 1 && transportPlaying)
    {
        renderSynced (out, numSamples, position, spread, p.phaseOffset);
    }
    else
    {
        if (position == 0)
        {
            periodMs = freePeriodMs (p);
            // Cycles per sample: a 500 ms period at 48 kHz gives 1000 / 500 / 48000 ≈ 0.0000417.
            const double increment = 1000.0 / periodMs / sampleRate;
            for (vec::Length i = 0; i < n; ++i)
            {
                // Wrapped in double, and once more after the conversion, which can round up to 1.
                const double x = phase + increment * static_cast<double> (i);
                phaseBuffer[static_cast<std::uint64_t> (i)] = fractionalPart (static_cast<float> (x - std::floor (x)));
            }
            phase += increment * static_cast<double> (numSamples);
            // Keeping only the fraction stops the double phase from growing and losing precision
            // across blocks.
            phase -= std::floor (phase);

            if (randomSteps)
            {
                stepRandomValues (numSamples, p.phaseSpread);
            }
            else
            {
                vec::fill (randomValues[0], firstSide.data(), n);
                vec::fill (randomValues[1], secondSide.data(), n);
            }
        }

        float* phi = work.data();
        vec::copy (phaseBuffer.data(), phi, n);
        // As in renderSynced, only the lagging side is shifted. Adding 1 keeps the sum
        // non-negative for spreads down to -1 before wrapping.
        if (p.phaseSpread != nullptr && ((position != 0 && spread >= 0.0f) || (position == 0 && spread < 0.0f)))
            for (vec::Length i = 0; i < n; ++i)
                phi[i] = fractionalPart (phi[i] + p.phaseSpread[i] + 1.0f);

        const float* stepped = position == 0 ? firstSide.data() : secondSide.data();
        for (vec::Length i = 0; i < n; ++i)
        {
            const float x = phi[i];
            float value = 0.0f;
            switch (waveform)
            {
                // The quarter-cycle shift makes the sine start at its low point: x = 0 gives sin
                // (-π / 2) = -1.
                case sineWave: value = std::sin (twoPiFloat * x - halfPiFloat); break;
                case triangleWave: value = 4.0f * std::min (x, 1.0f - x) - 1.0f; break;
                case risingSaw: value = 2.0f * x - 1.0f; break;
                case fallingSaw: value = 1.0f - 2.0f * x; break;
                case squareWave: value = x < 0.5f ? 1.0f : -1.0f; break;
                case steppedRandom: value = stepped[i]; break;
                default: break;
            }
            out[i] = value;
        }
    }

    // The amount is a percentage: 50 gives a depth of 0.5, or 0.25 with squareAmount set.
    float* depth = amountBuffer.data();
    if (p.amount != nullptr)
        vec::multiplyConstant (p.amount, 0.01f, depth, n);
    else
        vec::fill (1.0f, depth, n);
    if (squareAmount)
        vec::square (depth, depth, n);
    vec::multiply (out, depth, out, n);

    // The position serves as the smoothing channel, so each position keeps its own filter state;
    // negative positions share channel 0.
    if (smooth)
        smoothing.process (out, numSamples, static_cast<std::uint64_t> (std::max (position, 0)),
                           { ParameterInput::constant (100.0f), ParameterInput::constant (-3.0f), ParameterInput::constant (0.0f) });
}

//==============================================================================
namespace TarvenDSP
{
Reverb::Reverb (float maxDelayMs) : DelayGroup<DelayLineDamped> (maxDelayMs) {}

// The network and the early reflections are always prepared for one channel. mono only records
// that right is absent, in which case left feeds both inputs.
void Reverb::prepare (int channels, double newSampleRate)
{
    DelayGroup<DelayLineDamped>::prepare (1, newSampleRate);
    mono = channels == 1;
    early.prepare (1, newSampleRate);
}

void Reverb::reset()
{
    DelayGroup<DelayLineDamped>::reset();
}

void Reverb::setMinimumDelay (float samples) noexcept
{
    DelayGroup<DelayLineDamped>::setMinimumDelay (samples);
    early.setMinimumDelay (samples);
}

// Indices outside the line list are ignored.
void Reverb::writeDelayLine (int index, const float* buffer, std::uint64_t numSamples) noexcept
{
    if (index >= 0 && static_cast<std::size_t> (index) < entries.size())
        entries[static_cast<std::size_t> (index)].line->write (buffer, numSamples, 0);
}

// The gain per pass that lets the last line's loop fall by a factor of 0.001 over lengthSeconds. A
// 100 ms line and 2 s give 0.5 × 0.001^0.05 ≈ 0.354. Freeze holds the ceiling of 0.5.
float Reverb::targetFeedback (float lengthSeconds) const noexcept
{
    if (freeze)
        return 0.5f;
    if (! (lengthSeconds > 0.0f) || entries.empty())
        return 0.0f;
    const double t = entries.back().delayTime * 0.001;
    const double g = 0.5 * std::pow (0.001, t / lengthSeconds);
    // Above 0.5 the loop (whose matrix doubles the level) would grow.
    return g > 0.0 ? static_cast<float> (std::min (g, 0.5)) : 0.0f;
}

void Reverb::process (float* left, float* right, std::uint64_t numSamples, const float* length, const float* color,
                      const float* dampingAmount) noexcept
{
    if (left == nullptr || (right == nullptr && ! mono) || entries.size() != 4)
        return;

    // The per-block buffers hold 4096 samples: longer calls run as several blocks.
    for (std::uint64_t blockStart = 0; blockStart < numSamples; blockStart += maxBlockSamples)
    {
        const auto n = std::min (maxBlockSamples, numSamples - blockStart);
        const auto vn = static_cast<vec::Length> (n);
        float* l = left + blockStart;
        float* r = mono ? nullptr : right + blockStart;

        const float g = targetFeedback (length != nullptr ? length[0] : 0.0f);
        // The feedback ramps linearly from the last block's value to the new one across the piece
        // instead of jumping.
        vec::ramp (feedbackGain.data(), vn, previousFeedback, (g - previousFeedback) / static_cast<float> (n));
        previousFeedback = g;

        for (auto& e : entries)
        {
            // Colour is read from its first sample only; the damping amount is per sample, in
            // percent.
            if (color != nullptr)
                vec::fill (color[0], e.line->dampingFrequency(), vn);
            if (dampingAmount != nullptr)
                vec::multiplyConstant (dampingAmount + blockStart, 0.01f, e.line->dampingAmount(), vn);
            else
                vec::zero (e.line->dampingAmount(), vn);
        }

        const float* inA = l;
        const float* inB = mono ? l : r;
        // The early reflections run on copies, so l and r stay free for the outputs written below.
        if (useEarly)
        {
            vec::copy (l, earlyLeft.data(), vn);
            vec::copy (inB, earlyRight.data(), vn);
            early.process (earlyLeft.data(), earlyRight.data(), n);
            inA = earlyLeft.data();
            inB = earlyRight.data();
        }

        // Chunks of 64: every line is read before it is written, so a chunk must not
        // be longer than the shortest delay the lines can be set to.
        for (std::uint64_t start = 0; start < n; start += DelayLine::chunkSamples)
        {
            const auto count = std::min (DelayLine::chunkSamples, n - start);
            const auto c = static_cast<vec::Length> (count);
            for (std::size_t k = 0; k < 4; ++k)
            {
                auto& e = entries[k];
                // Delay times are kept in ms and read as seconds: 25 ms becomes 0.025.
                vec::multiplyConstant (e.delayBuffer.data() + start, 0.001f, seconds.data(), c);
                e.line->read (seconds.data(), lineOut[k].data(), count, 0);
                e.line->damp (lineOut[k].data(), count, 0, start);
                vec::multiply (lineOut[k].data(), feedbackGain.data() + start, lineOut[k].data(), c);
            }

            for (vec::Length i = 0; i < c; ++i)
            {
                const auto j = static_cast<std::size_t> (i);
                const auto at = start + static_cast<std::uint64_t> (i);
                const float a = lineOut[0][j] + inA[at];
                const float b = lineOut[1][j] + inB[at];
                const float cc = lineOut[2][j];
                const float d = lineOut[3][j];
                // Each row uses all four signals with unit weights, so the level can double per
                // pass, which is why targetFeedback caps the gain at 0.5.
                lineIn[0][j] = (a + b) + (cc + d);
                lineIn[1][j] = (a - b) + (cc - d);
                lineIn[2][j] = (a + b) - (cc + d);
                lineIn[3][j] = (a - b) - (cc - d);
                l[at] = outputGain * (a + cc);
                if (r != nullptr)
                    r[at] = outputGain * (b + d);
            }

            for (std::size_t k = 0; k < 4; ++k)
                entries[k].line->write (lineIn[k].data(), count, 0);
        }
    }
}
} // namespace TarvenDSP

//==============================================================================
ExtendedReverb::ExtendedReverb() : TarvenDSP::Reverb (600.0f) {}

// After the base prepare, every network line and every early-reflection line reads with linear
// interpolation.
void ExtendedReverb::prepare (int channels, double newSampleRate)
{
    TarvenDSP::Reverb::prepare (channels, newSampleRate);
    for (auto& e : entries)
        e.line->setInterpolation (DelayLineReader::linearInterpolation);
    for (std::size_t k = 0; k < early.size(); ++k)
        early.entry (k).line->setInterpolation (DelayLineReader::linearInterpolation);
}

// Each base delay time is scaled per sample by (roomSize + 20) / 32.046154, so a room size of 0
// gives about 0.624. Modulation is added in ms at a depth of 1.25 for the network and 1.2 for the
// early reflections.
void ExtendedReverb::updateLineDelays (const float* roomSize, const float* const* modulation, std::uint64_t numSamples) noexcept
{
    if (roomSize == nullptr)
        return;
    const auto n = static_cast<vec::Length> (std::min (numSamples, maxBlockSamples));
    if (n <= 0)
        return;

    float* scale = roomScale.data();
    vec::addConstant (roomSize, 20.0f, scale, n);
    vec::divideConstant (scale, 32.046154f, scale, n);

    auto place = [&] (auto& group, std::span<const float> times, float depthMs, bool setTime) {
        for (std::size_t k = 0; k < group.size() && k < times.size(); ++k)
        {
            auto& e = group.entry (k);
            float* delay = e.delayBuffer.data();
            vec::multiplyConstant (scale, times[k], delay, n);
            // Only the network records a delay time, taken from the first sample, which
            // targetFeedback then reads.
            if (setTime)
                e.delayTime = delay[0];
            if (modulation != nullptr && modulation[k] != nullptr)
            {
                for (vec::Length i = 0; i < n; ++i)
                    delay[i] += depthMs * modulation[k][i];
                // The absolute value keeps deep modulation from driving a delay below zero.
                vec::absolute (delay, delay, n);
            }
        }
    };
    place (*this, networkDelayTimes, 1.25f, true);
    place (early, EarlyReflections::delayTimes, 1.2f, false);
}

//==============================================================================
SimpleReverb::SimpleReverb() : preDelay (400.0f), lowCut (highPassFilter, 1)
{
    reverb.useEarly = false;
    reverb.outputGain = 0.58f;
    dryWet.overlapping = true;
    dryWet.curved = false;
    lowCut.setMaximumBlockSize (maxBlockSamples);

    lfo.waveform = Lfo::sineWave;
    lfo.syncMode = 0;
    lfo.smooth = false;
    lfo.squareAmount = true;
    lfo.randomSteps = false;
    lfo.setRandomGenerator (&random);

    vec::fill (70.0f, dampingAmount.data(), static_cast<vec::Length> (maxBlockSamples));
    for (std::size_t k = 0; k < phaseOffsets.size(); ++k)
        vec::fill (0.25f * static_cast<float> (k), phaseOffsets[k].data(), static_cast<vec::Length> (maxBlockSamples));
}

// The channel argument is ignored: the chain always uses channelCount channels, and the LFO gets
// one position per modulation buffer.
void SimpleReverb::prepare (int, double newSampleRate)
{
    ProcessBlock::prepare (channelCount, newSampleRate);
    dryWet.prepare (channelCount, sampleRate);
    reverb.prepare (channelCount, sampleRate);
    preDelay.prepare (channelCount, sampleRate);
    lowCut.prepare (channelCount, sampleRate);
    lowCut.setMaximumBlockSize (maxBlockSamples);
    lfo.prepare (static_cast<int> (modulation.size()), sampleRate);
    // Everything starts silent: a switch moved before this has nothing left to
    // clear, and the first block does not clear the network again.
    seenSwitchedOff = switchedOff.load (std::memory_order_acquire);
    wasEnabled = enabled.load (std::memory_order_relaxed);
}

void SimpleReverb::reset()
{
    // The low cut's memory is cleared as well: left running, its last samples
    // would pass the pre-delay into the silenced network and start a new tail.
    lowCut.clearMemory();
    reverb.reset();
    preDelay.reset();
}

// May run on another thread. Each change from on to off increments a counter with release
// ordering, so process can detect an off-and-on-again toggle that happened between its calls.
void SimpleReverb::parameterValueChanged (int index, float value) noexcept
{
    if (index != reverbStateIndex)
        return;
    const bool on = std::round (value) == 1.0f;
    // exchange returns the previous state, so only a change from on to off counts; repeated off
    // values add nothing.
    if (enabled.exchange (on, std::memory_order_relaxed) && ! on)
        switchedOff.fetch_add (1, std::memory_order_release);
}

// While off, nothing is written and the channels pass through unchanged. A switch-off seen here,
// or counted since the last call, clears the tail before any rendering.
void SimpleReverb::process (float* const* channels, std::uint64_t numSamples, const SimpleReverbParameters& p) noexcept
{
    if (channels == nullptr || channels[0] == nullptr || channels[1] == nullptr)
        return;

    const bool on = enabled.load (std::memory_order_relaxed);
    // Switched off since the last call, even if on again already (the chain
    // does not call an effect that is off): the old tail goes.
    const auto offCount = switchedOff.load (std::memory_order_acquire);
    if ((! on && wasEnabled) || offCount != seenSwitchedOff)
        reset();
    seenSwitchedOff = offCount;
    wasEnabled = on;
    if (! on)
        return;

    for (std::uint64_t start = 0; start < numSamples; start += maxBlockSamples)
    {
        const auto n = std::min (maxBlockSamples, numSamples - start);
        // Every buffered parameter is moved to the start of this piece so that render sees sample
        // 0 of its own piece.
        const SimpleReverbParameters piece { advancedBy (p.preDelay, start),         advancedBy (p.lowCut, start),
                                             advancedBy (p.length, start),           advancedBy (p.mix, start),
                                             advancedBy (p.color, start),            advancedBy (p.roomSize, start),
                                             advancedBy (p.modulationRate, start),   advancedBy (p.modulationAmount, start) };
        render (channels[0] + start, channels[1] + start, n, piece);
    }
}

// Order matters: the LFOs fill modulation before updateLineDelays reads it, and the wet copies
// pass through the low cut and pre-delay before the network. Position k gets a phase offset of
// 0.25 × k cycles.
void SimpleReverb::render (float* left, float* right, std::uint64_t numSamples, const SimpleReverbParameters& p) noexcept
{
    const auto n = static_cast<vec::Length> (numSamples);

    // The modulation rate is read once per piece, from its first sample.
    const float rate = p.modulationRate.valueAt (0);
    const LfoParameters lfoInputs { &rate, nullptr, nullptr, samplesOf (p.modulationAmount, depthBuffer.data(), numSamples) };
    for (std::size_t k = 0; k < modulation.size(); ++k)
    {
        auto inputs = lfoInputs;
        inputs.phaseSpread = phaseOffsets[k].data();
        // Position 0 runs first, which the LFO needs because that position advances the shared
        // phase.
        lfo.process (modulation[k].data(), numSamples, static_cast<int> (k), inputs);
    }

    const float cutoff = stableCutoff (p.lowCut.valueAt (0), sampleRate);
    const BiquadFilterParameters lowCutInputs { ParameterInput::constant (cutoff), ParameterInput::constant (-3.0f),
                                                ParameterInput::constant (0.0f) };
    const float* preDelayMs = samplesOf (p.preDelay, preDelayBuffer.data(), numSamples);
    float* const channels[channelCount] { left, right };
    for (std::size_t c = 0; c < channelCount; ++c)
    {
        vec::copy (channels[c], work[c].data(), n);
        lowCut.process (work[c].data(), numSamples, c, lowCutInputs);
        preDelay.readAndWrite (work[c].data(), numSamples, c, preDelayMs);
    }

    const float* lineModulation[4] { modulation[0].data(), modulation[1].data(), modulation[2].data(), modulation[3].data() };
    reverb.updateLineDelays (samplesOf (p.roomSize, sizeBuffer.data(), numSamples), lineModulation, numSamples);

    const float length = p.length.valueAt (0);
    const float color = p.color.valueAt (0);
    // Length and colour are single values per piece; the damping buffer holds the 70 percent set
    // in the constructor.
    reverb.process (work[0].data(), work[1].data(), numSamples, &length, &color, dampingAmount.data());

    const float* mix = samplesOf (p.mix, mixBuffer.data(), numSamples);
    for (std::size_t c = 0; c < channelCount; ++c)
    {
        // The wet signal is scaled down before the per-sample dry/wet mix writes back into the
        // channels.
        vec::multiplyConstant (work[c].data(), 0.7f, work[c].data(), n);
        dryWet.mix (channels[c], work[c].data(), channels[c], numSamples, mix);
    }
}
} // namespace kestrun
