#pragma once

#include "dsp/BufferHelpers.h"
#include "dsp/RampedValue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrun
{
/** The response curve of the performance sources: y = (x - x t) / (t - 2 |x| t + 1); t = 0 gives y = x. */
float responseCurve (float x, float tension) noexcept;

/** Velocity sensitivity: at 100 % the output is the velocity, at 0 % it is always 1. */
struct VelocityCurve
{
    explicit VelocityCurve (float initialSensitivity = 100.0f) : sensitivity (initialSensitivity) {}

    /** Writes the curve of n velocity samples (0..1) into buffer. */
    void apply (const float* velocity, std::uint64_t n) noexcept;

    /** Percent, 0 to 100; written from the parameter thread. */
    std::atomic<float> sensitivity;
    SampleBuffer buffer;
};

/**
    The MPE expression of the 16 MIDI channels: release velocity, pitch bend
    (semitones), pressure and slide, each smoothed by its own ramp.

    The MIDI hooks set new targets from whatever thread delivers the MIDI;
    the audio thread fills every channel's four values once per block, and
    every voice on a channel reads that channel's buffers, so a ramp runs at
    the same speed however many voices share the channel.
*/
class ChannelExpression
{
public:
    enum Kind
    {
        releaseVelocity = 0,
        pitchBend = 1,
        pressure = 2,
        slide = 3,
        kindCount = 4
    };
    static constexpr int channelCount = 16;

    ChannelExpression();

    /** Sets the 16 targets of one kind, each through the response curve with this tension. */
    void setTargets (Kind kind, const float* values, float tension) noexcept;

    /** Audio thread: restarts changed ramps and fills n samples of every channel and kind. */
    void fill (std::uint64_t n) noexcept;

    /** This block's values of one channel (valid after fill()). */
    const float* get (Kind kind, int channel) const noexcept;

    /** The latest target of one channel (any thread). */
    float getTarget (Kind kind, int channel) const noexcept;

    void setSampleRate (double rate) noexcept { sampleRate = rate; }

private:
    /** Ramp lengths in seconds: 12.5 ms for release velocity and bend, 80 ms pressure, 24.5 ms slide. */
    static constexpr std::array<double, kindCount> rampSeconds { 0.0125, 0.0125, 0.08, 0.0245 };

    double sampleRate = 44100.0;
    std::array<std::array<std::unique_ptr<RampedValue>, kindCount>, channelCount> values;
    std::array<std::array<const float*, kindCount>, channelCount> filled {};
};
} // namespace kestrun
