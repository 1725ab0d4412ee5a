#pragma once

#include "core/Parameter.h"

namespace kestrun
{
/** Slot indices the engine and the editor address directly. */
namespace ParameterIndex
{
    inline constexpr int OutputVolume = 0;
    inline constexpr int Peak = 1;
    inline constexpr int PolyMode = 2;
    inline constexpr int PitchBend = 3;
    inline constexpr int Glide = 4;
    inline constexpr int Retrigger = 5;
    inline constexpr int Osc1WavetableSelector = 24;
    inline constexpr int Osc1WavetablePosition = 25;
    inline constexpr int Osc2WavetableSelector = 31;
    inline constexpr int Osc2WavetablePosition = 32;
    inline constexpr int Osc3Waveform = 38;
    inline constexpr int WaveshaperView = 53;
    inline constexpr int CompressorView = 77;
    inline constexpr int Lfo1Meter = 118;
    inline constexpr int SequencerReset = 188;
    inline constexpr int SequencerFeedback = 227;
    inline constexpr int ModWheelDestination1 = 228;
    inline constexpr int XAxis = 265;
    inline constexpr int YAxis = 266;
} // namespace ParameterIndex

/** The instrument's parameter table: 271 slots, 254 of them host parameters. */
class KestrunParameterList final : public ParameterList
{
public:
    static constexpr int slotCount = 271;
    static constexpr int hostParameterCount = 254;

    KestrunParameterList();

    /** Osc1WavetablePosition, Osc2WavetablePosition and Osc3Waveform. */
    std::vector<int> getSpecialParameterIndices() const override;

    /** Performance routing, the XY pad, pitch-bend range, velocity amounts and filter key tracking. */
    std::vector<int> getRandomisationExclusions() const override;
};
} // namespace kestrun
