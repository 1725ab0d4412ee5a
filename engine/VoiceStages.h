#pragma once

#include "dsp/BiquadFilter.h"
#include "dsp/BufferHelpers.h"
#include "dsp/DryWet.h"
#include "dsp/Gain.h"
#include "dsp/Waveshaper.h"

#include <cstdint>

namespace kestrun
{
/** Per-call inputs of the drive stage. */
struct DriveStageParameters
{
    const float* drive = nullptr; ///< input gain, dB per sample
    const float* blend = nullptr; ///< dry/wet, percent per sample
    WaveshaperParameters shaper;
};

/** Input gain, a shaping curve, a tanh limit and a dry/wet blend. */
class DriveStage
{
public:
    DriveStage();
    virtual ~DriveStage() = default;

    void prepare (int channelSlots, double sampleRate);
    void process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const DriveStageParameters& parameters) noexcept;

    bool enabled = false;
    Waveshaper shaper;
    /** Cleared when the voice resets: the shaper's high-pass is settled again before use. */
    bool primed = false;

private:
    void prime (const DriveStageParameters& parameters) noexcept;

    Gain inputGain;
    TarvenDSP::DryWet dryWet;
    SampleBuffer wet;
    SampleBuffer scratch;
};

/** Per-call inputs of a filter stage. */
struct FilterStageParameters
{
    float* cutoff = nullptr;          ///< the cutoff parameter as note numbers (the voice's own buffer)
    const float* resonance = nullptr; ///< dB
    bool publish = false;             ///< write the modulated cutoff back for the display
};

/**
    A high-pass or low-pass filter (two sections) whose cutoff, in note
    numbers, follows the parameter plus the voice's modulation (envelope and
    keyboard), smoothed and held between note 22 and 97 % of Nyquist.
*/
class FilterStage
{
public:
    explicit FilterStage (int filterType);
    virtual ~FilterStage() = default;

    void prepare (int slots, double rate);
    void process (float* buffer, std::uint64_t n, std::uint64_t channelIndex, const FilterStageParameters& parameters) noexcept;

    bool enabled = true;
    int keyboardCentre = 0;
    /** Cutoff offset in semitones, written by the voice before the buses run. */
    SampleBuffer modulation;

private:
    BiquadFilter filter;
    BiquadFilter smoother { lowPassFilter, 1 };
    SampleBuffer cutoff;
    double sampleRate = 0.0;
    int channelSlots = 0;
};

/** Linear balance from a pan signal (-1 left .. +1 right); channel 0 is left, any other right. */
class PanStage
{
public:
    virtual ~PanStage() = default;

    /** In place. A pan that is 0 over the whole block leaves the buffer untouched. */
    void process (float* buffer, std::uint64_t n, int channel, const float* panSignal) noexcept;

    /** The pan signal a modulation routing writes into; cleared by the pool every block. */
    SampleBuffer pan;

private:
    SampleBuffer gains;
};

/** The end of a voice: pan, then volume (both modulation destinations). */
class VolumeAndPanStage
{
public:
    VolumeAndPanStage();
    virtual ~VolumeAndPanStage() = default;

    /** 1.0 unless modulated; refilled by the pool every block. */
    SampleBuffer volume;
    PanStage panStage;
};
} // namespace kestrun
