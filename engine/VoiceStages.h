#pragma once

#include "dsp/BufferHelpers.h"

#include <cstdint>

namespace kestrun
{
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
