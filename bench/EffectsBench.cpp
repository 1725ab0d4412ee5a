// Cost of the time effects of the global chain per 512-sample stereo block at
// 48 kHz, with the parameters at their default settings and delivered as sample
// buffers, as the chain delivers them.

#include "dsp/FXDelay.h"
#include "dsp/Reverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using kestrun::FXDelay;
using kestrun::FXDelayParameters;
using kestrun::ParameterInput;
using kestrun::SimpleReverb;
using kestrun::SimpleReverbParameters;

constexpr std::size_t blockSize = 512;
constexpr double sampleRate = 48000.0;

/** A parameter buffer holding one value for the block. */
struct Setting
{
    explicit Setting (float value) : samples (blockSize, value) {}
    ParameterInput input() const { return ParameterInput::fromBuffer (samples.data()); }
    std::vector<float> samples;
};

/** Two channels of a chord; refill() restores them before each block, so that
    processing in place never feeds the effect its own output. */
struct StereoSignal
{
    StereoSignal()
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            channels[c].resize (blockSize);
            for (std::size_t i = 0; i < blockSize; ++i)
            {
                const auto t = static_cast<double> (i) / sampleRate;
                channels[c][i] = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265 * (220.0 + 3.0 * static_cast<double> (c)) * t)
                                                     + 0.2 * std::sin (2.0 * 3.14159265 * 277.2 * t));
            }
        }
        source = channels;
    }
    void refill()
    {
        for (std::size_t c = 0; c < 2; ++c)
            std::copy (source[c].begin(), source[c].end(), channels[c].begin());
    }
    std::array<std::vector<float>, 2> channels, source;
};

// Tempo-synchronised 3/16 at 120 bpm, ping-pong, feedback 20 %, mix 50 %.
void DelayStereoBlock (benchmark::State& state)
{
    const bool pingPong = state.range (0) != 0;
    FXDelay delay;
    delay.prepare (2, sampleRate);
    delay.setTempo (120.0);
    delay.parameterValueChanged (FXDelay::delayPingPongIndex, pingPong ? 1.0f : 0.0f);
    const Setting feedback (0.2f), mix (50.0f), syncTime (0.1875f), freeTime (250.0f), lowPass (10000.0f), highPass (200.0f), stereo (1.0f);
    const FXDelayParameters p { feedback.input(), mix.input(), syncTime.input(), freeTime.input(), lowPass.input(), highPass.input(), stereo.input() };
    StereoSignal signal;

    for (auto _ : state)
    {
        signal.refill();
        for (std::uint64_t c = 0; c < 2; ++c)
            delay.process (signal.channels[c].data(), blockSize, c, p);
        benchmark::DoNotOptimize (signal.channels[0].data());
        benchmark::DoNotOptimize (signal.channels[1].data());
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (DelayStereoBlock)->ArgName ("pingPong")->Arg (0)->Arg (1);

// Pre-delay 10 ms, low cut 200 Hz, 2.3 s, colour 3 kHz, room 50, modulation 2.5 Hz at 30 %, mix 50 %.
void ReverbStereoBlock (benchmark::State& state)
{
    SimpleReverb reverb;
    reverb.prepare (2, sampleRate);
    const Setting preDelay (10.0f), lowCut (200.0f), length (2.3f), mix (50.0f), color (3000.0f), room (50.0f), rate (2.5f), amount (30.0f);
    const SimpleReverbParameters p { preDelay.input(), lowCut.input(), length.input(), mix.input(),
                                     color.input(),    room.input(),   rate.input(),   amount.input() };
    StereoSignal signal;
    float* channels[] { signal.channels[0].data(), signal.channels[1].data() };

    for (auto _ : state)
    {
        signal.refill();
        reverb.process (channels, blockSize, p);
        benchmark::DoNotOptimize (channels[0]);
        benchmark::DoNotOptimize (channels[1]);
    }
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (blockSize));
}
BENCHMARK (ReverbStereoBlock);
} // namespace
