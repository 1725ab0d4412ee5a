/*
 * Shapes the voices' performance inputs: a tension curve, velocity scaled by an atomic sensitivity
 * percent, and one ramp per MIDI channel and MPE kind. setTargets publishes curved targets, and
 * fill() on the audio thread restarts changed ramps and keeps each ramp's buffer for get().
 */
#include "engine/VoiceControls.h"

#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
// Keeps 0 and ±1 in place for tension below 1 and bends the values between: x = 0.5, t = 0.5 gives
// 0.25 / 1 = 0.25.
float responseCurve (float x, float tension) noexcept
{
    if (tension == 0.0f)
        return x;
    return (x - x * tension) / (tension - 2.0f * std::fabs (x) * tension + 1.0f);
}

void VelocityCurve::apply (const float* velocity, std::uint64_t n) noexcept
{
    const auto s = sensitivity.load (std::memory_order_relaxed);
    // An offset in velocity units: 100 % gives c = 0, so the output is the velocity; 50 % gives c
    // = 63.5, so the output is (v + 1) / 2.
    const auto c = static_cast<float> (127.0 - 1.27 * static_cast<double> (s));
    const float scale = 1.0f / 127.0f;
    float* out = buffer.data();
    // A velocity that holds still over the block (it changes only with a note) needs one value.
    const std::uint64_t count = vec::isConstant (velocity, static_cast<vec::Length> (n)) ? std::min<std::uint64_t> (n, 1) : n;
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = (velocity[i] * (127.0f - c) + c) * scale;
    if (count < n)
        vec::fill (out[0], out, static_cast<vec::Length> (n));
}

ChannelExpression::ChannelExpression()
{
    for (auto& channel : values)
        for (auto& value : channel)
            value = std::make_unique<RampedValue> (0.0f);
}

void ChannelExpression::setTargets (Kind kind, const float* targets, float tension) noexcept
{
    for (int c = 0; c < channelCount; ++c)
    {
        auto& ramp = *values[static_cast<size_t> (c)][static_cast<size_t> (kind)];
        const float y = responseCurve (targets[c], tension);
        // publishTarget is called only for a curved value that differs from the ramp's present
        // target.
        if (y != ramp.getTarget())
            ramp.publishTarget (y);
    }
}

void ChannelExpression::fill (std::uint64_t n) noexcept
{
    for (size_t c = 0; c < values.size(); ++c)
    {
        for (size_t k = 0; k < static_cast<size_t> (kindCount); ++k)
        {
            auto& ramp = *values[c][k];
            // The ramp length in whole samples, truncated: 0.0125 s at 44100 Hz gives 551.
            ramp.restartIfChanged (static_cast<std::uint64_t> (sampleRate * rampSeconds[k]));
            bool changed = false;
            filled[c][k] = ramp.fillBuffer (n, changed);
        }
    }
}

const float* ChannelExpression::get (Kind kind, int channel) const noexcept
{
    // The mask wraps the channel into 0..15, so channel 17 reads channel 1. A slot that fill() has
    // not set falls back to the ramp's own buffer.
    const auto c = static_cast<size_t> (channel & 15);
    const auto* buffer = filled[c][static_cast<size_t> (kind)];
    return buffer != nullptr ? buffer : values[c][static_cast<size_t> (kind)]->getBuffer();
}

float ChannelExpression::getTarget (Kind kind, int channel) const noexcept
{
    return values[static_cast<size_t> (channel & 15)][static_cast<size_t> (kind)]->getTarget();
}
} // namespace kestrun
