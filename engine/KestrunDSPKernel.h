#pragma once

#include "core/MidiKernel.h"

namespace kestrun
{
/** The instrument's engine. */
class KestrunDSPKernel final : public MidiKernel
{
public:
    KestrunDSPKernel();

    void reset (std::uint64_t numSamples, std::uint64_t startSample) override;
    void parameterValueChanged (int index, float value) override;

    /** Cleared when the processor routes controllers 113 and 114 to the XY pad itself. */
    std::atomic<bool> handlesXYControllers { true };
};
} // namespace kestrun
