#pragma once

namespace kestrun
{
/** The host transport as the engine copies it at the start of a block. */
struct Transport
{
    double tempo = 120.0;
    double timeSignatureNumerator = 4.0;
    int timeSignatureDenominator = 4;
    double ppqPosition = 0.0;
    bool isPlaying = false;
    double timeInSamples = 0.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
};
} // namespace kestrun
