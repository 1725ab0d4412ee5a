/*
 * Runs the global effects in series on the summed voice output: the three-band compressor, then
 * the delay, then the reverb. Each effect reads its parameters block by block from the voice-0
 * parameter buffers. parameterValueChanged may run on any thread; it flips the compressor's atomic
 * switch and passes every other index to the delay and the reverb. The delay and the reverb each
 * sit behind a Sleep. A Sleep measures peaks before and after its effect, and once both have
 * stayed at or below the silence level for the effect's memory plus 100 ms, it resets the effect
 * and skips it until sound returns. prepare must run before process, since it sets the channel
 * count and the Sleep lengths.
 */
#include "engine/FXChain.h"

#include "core/DSPKernel.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
// Indices of the global parameters whose buffers the chain reads, plus the compressor's switch.
enum : int
{
    compressorState = 74,
    compressorLowFrequency = 75,
    compressorHighFrequency = 76,
    compressorLowAbove = 78, // below, output follow; then mid at 81, high at 84
    compressorAttack = 87,
    compressorRelease = 88,
    compressorOutputGain = 89,
    delayHighPass = 93,
    delayLowPass = 94,
    delayStereo = 95,
    delayFreeTime = 96,
    delaySyncTime = 97,
    delayFeedback = 98,
    delayMix = 99,
    reverbPreDelay = 101,
    reverbLowCut = 102,
    reverbLength = 103,
    reverbColor = 104,
    reverbMix = 105,
    reverbRoomSize = 106,
    reverbModulationRate = 107,
    reverbModulationAmount = 108
};
} // namespace

FXChain::FXChain (ParameterBufferList& buffers)
    : parameterBuffers (buffers),
      compressor (std::make_unique<MultibandCompressorLegacy> (20.0f)),
      delay (std::make_unique<FXDelay>()),
      reverb (std::make_unique<SimpleReverb>())
{
    compressor->setDetectorMode (0);
}

void FXChain::prepare (int channels, double sampleRate)
{
    // A count of zero makes process() return at once, yet the effects are still prepared for at
    // least one channel.
    channelCount = std::clamp (channels, 0, 2);
    compressor->prepare (std::max (channelCount, 1), sampleRate);
    delay->prepare (std::max (channelCount, 1), sampleRate);
    reverb->prepare (std::max (channelCount, 1), sampleRate);
    // Quiet for as long as the effect remembers: every sample still inside it is below the silence level.
    delaySleep.prepare (sampleRate, FXDelay::maximumDelayMs + 100.0f);
    reverbSleep.prepare (sampleRate, SimpleReverb::memoryMs + 100.0f);
}

void FXChain::reset()
{
    compressor->reset();
    delay->reset();
    reverb->reset();
    // Waking clears the quiet count, so the next block is measured from scratch instead of being
    // skipped.
    delaySleep.wake();
    reverbSleep.wake();
}

void FXChain::setTempo (double bpm) noexcept
{
    delay->setTempo (bpm);
}

void FXChain::parameterValueChanged (int index, float value) noexcept
{
    if (index == compressorState)
    {
        // Rounded, so 0.4 counts as off and 0.6 as on.
        const bool on = std::round (value) != 0.0f;
        // Switching the compressor resets it, on the audio thread at its next block.
        if (compressorEnabled.exchange (on) != on)
            compressor->requestReset();
        return;
    }
    // Every other index is offered to both the delay and the reverb; they keep their own on/off
    // state, read below through isEnabled().
    delay->parameterValueChanged (index, value);
    reverb->parameterValueChanged (index, value);
}

ParameterInput FXChain::input (int index) const
{
    // Voice 0's buffer; a parameter without a buffer yields a default-constructed ParameterInput.
    const float* buffer = parameterBuffers.getBuffer (0, index);
    return buffer != nullptr ? ParameterInput::fromBuffer (buffer) : ParameterInput {};
}

void FXChain::process (float* const* channels, std::uint64_t n)
{
    if (channels == nullptr || channelCount == 0)
        return;

    if (compressorEnabled.load (std::memory_order_relaxed))
    {
        MultibandCompressorLegacyParameters p;
        p.equalizer.lowCrossover = input (compressorLowFrequency);
        p.equalizer.highCrossover = input (compressorHighFrequency);
        // Only the crossovers, thresholds, band output gains, attack, release and overall gain
        // come from parameters; band gains, ratios 4 and 6 and input gain 0 are fixed.
        p.equalizer.lowGain = p.equalizer.midGain = p.equalizer.highGain = ParameterInput::constant (1.0f);
        MultibandCompressorBandLegacyParameters* bands[] = { &p.low, &p.mid, &p.high };
        for (int b = 0; b < 3; ++b)
        {
            auto& band = *bands[b];
            // The low band starts at 78, mid at 81 and high at 84. For the mid band (b = 1) the
            // upper threshold is at 81, the lower at 82 and the output gain at 83.
            const int base = compressorLowAbove + 3 * b;
            band.attack = input (compressorAttack);
            band.release = input (compressorRelease);
            band.lowerThreshold = input (base + 1);
            band.upwardRatio = ParameterInput::constant (4.0f);
            band.upperThreshold = input (base);
            band.downwardRatio = ParameterInput::constant (6.0f);
            band.outputGain = input (base + 2);
            band.inputGain = ParameterInput::constant (0.0f);
        }
        p.outputGain = input (compressorOutputGain);
        compressor->processChannels ({ channels, static_cast<size_t> (channelCount) }, {}, n, p);
    }

    // The delay is called while off too: it clears its echoes when it is switched off.
    const bool delayOn = delay->isEnabled();
    // A delay that is off is never allowed to sleep, so it is called every block and can clear its
    // echoes.
    if (! delayOn)
        delaySleep.wake();
    // skips() measures the input peak even when awake, because fallsAsleep() needs that peak after
    // the effect has run.
    if (! delaySleep.skips (channels, channelCount, n))
    {
        const FXDelayParameters p { input (delayFeedback), input (delayMix),  input (delaySyncTime), input (delayFreeTime),
                                    input (delayLowPass),  input (delayHighPass), input (delayStereo) };
        for (int c = 0; c < channelCount; ++c)
            delay->process (channels[c], n, static_cast<std::uint64_t> (c), p);
        // Only a delay that is on goes to sleep, and its state is cleared just once, at the moment
        // it falls asleep.
        if (delayOn && delaySleep.fallsAsleep (channels, channelCount, n))
            delay->reset();
    }

    // A reverb that is off is not called at all; waking its Sleep means measuring restarts when it
    // is switched on.
    if (! reverb->isEnabled())
        reverbSleep.wake();
    else if (! reverbSleep.skips (channels, channelCount, n))
    {
        const SimpleReverbParameters p { input (reverbPreDelay),  input (reverbLowCut),         input (reverbLength),
                                         input (reverbMix),       input (reverbColor),          input (reverbRoomSize),
                                         input (reverbModulationRate), input (reverbModulationAmount) };
        if (channelCount >= 2)
        {
            reverb->process (channels, n, p);
        }
        else
        {
            // The reverb is stereo: a mono output feeds both sides and keeps the left.
            const auto length = static_cast<vec::Length> (std::min<std::uint64_t> (n, maxBlockSamples));
            vec::copy (channels[0], monoRight.data(), length);
            float* pair[] = { channels[0], monoRight.data() };
            reverb->process (pair, static_cast<std::uint64_t> (length), p);
        }
        // With one channel, only the left output is measured.
        if (reverbSleep.fallsAsleep (channels, channelCount, n))
            reverb->reset();
    }
}

//==============================================================================
namespace
{
// Largest magnitude over the first channelCount channels; with no channels it is 0.
float peakOf (float* const* channels, int channelCount, std::uint64_t n) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < channelCount; ++c)
    {
        float low = 0.0f, high = 0.0f;
        vec::minimumAndMaximum (channels[c], static_cast<vec::Length> (n), low, high);
        peak = std::max ({ peak, -low, high });
        if (! (low == low && high == high)) // NaN: never quiet
            return INFINITY;
    }
    return peak;
}
} // namespace

void FXChain::Sleep::prepare (double sampleRate, float memoryMs) noexcept
{
    // For example, 48000 Hz and 1100 ms give 52800 samples.
    quietNeeded = static_cast<std::uint64_t> (std::ceil (sampleRate * memoryMs * 0.001));
    wake();
}

bool FXChain::Sleep::skips (float* const* channels, int channelCount, std::uint64_t n) noexcept
{
    inputPeak = peakOf (channels, channelCount, n);
    // Sleep lasts only while the input stays at or below silence; any louder input wakes the
    // effect.
    if (asleep && inputPeak <= silence)
        return true;
    asleep = false;
    return false;
}

bool FXChain::Sleep::fallsAsleep (float* const* channels, int channelCount, std::uint64_t n) noexcept
{
    // Counting goes by whole blocks: a block adds n only when both input and output are silent,
    // and any louder block restarts the count at 0.
    if (inputPeak <= silence && peakOf (channels, channelCount, n) <= silence)
        quiet += n;
    else
        quiet = 0;
    // With 52800 samples needed and 512-sample blocks, the 104th quiet block in a row (53248
    // samples) puts the effect to sleep.
    asleep = quiet >= quietNeeded;
    return asleep;
}
} // namespace kestrun
