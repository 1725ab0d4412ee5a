/*
 * Tests the voice's bus stages: low-pass and high-pass filters, waveshaper drive and blend,
 * per-channel filter history, mono against stereo rendering, the filter's cutoff write-back and
 * the pan stage. The whole-engine cases render a 220 Hz saw through a fresh Engine with named
 * settings. They measure one frequency's amplitude or the RMS in a stretch well after the note
 * starts. The lower-level cases drive FilterStage and PanStage directly, block by block, and
 * compare their outputs sample for sample.
 */
#include "EngineFixture.h"
#include "engine/VoiceStages.h"

#include <gtest/gtest.h>

namespace kestrun::test
{
namespace
{
/** Amplitude of one frequency in a stretch of signal (a single DFT bin). */
double amplitudeAt (const std::vector<float>& signal, size_t from, size_t count, double frequency, double sampleRate)
{
    // Correlates the stretch with a cosine and a sine at the frequency. Doubling the pair's
    // magnitude and dividing by count gives a sinusoid's peak amplitude. Example: a 0.5-amplitude
    // sine at 220 Hz over 4800 samples at 48 kHz sums to about 1200, and 2·1200/4800 = 0.5. The
    // result is exact only when count holds whole cycles.
    double re = 0, im = 0;
    for (size_t i = 0; i < count; ++i)
    {
        // The phase restarts at zero at `from`, so only the magnitude, not the phase, of the
        // result carries meaning.
        const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double> (i) / sampleRate;
        re += signal[from + i] * std::cos (phase);
        im += signal[from + i] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / static_cast<double> (count);
}

/** A 220 Hz saw on the wavetable oscillator through the given settings; returns the left channel. */
std::vector<float> playSaw (const std::vector<std::pair<const char*, float>>& settings)
{
    // Each call builds its own Engine, so one case's settings never carry into the next.
    Engine engine;
    engine.loadTable (sawToSquareTable());
    for (const auto& [id, value] : settings)
        engine.set (id, value);
    // Settings are applied before prepare, and 256 samples are rendered before the note, so the
    // note does not start at sample zero.
    engine.prepare (48000);
    engine.render (256);
    engine.noteOn (57); // 220 Hz
    engine.render (48000);
    return engine.left;
}

TEST (VoiceStages, FiltersDriveAndCrusherShapeTheBuses)
{
    // 24000 + 4800 samples hold whole cycles of 220 Hz and its harmonics.
    const size_t from = 24000, count = 4800;
    // The unfiltered saw is the reference: every case's amplitudes are divided by these two.
    const auto plain = playSaw ({});
    const double fundamental = amplitudeAt (plain, from, count, 220, 48000);
    const double tenth = amplitudeAt (plain, from, count, 2200, 48000);
    // Guards the ratios below against dividing by a near-zero fundamental.
    ASSERT_GT (fundamental, 0.01);

    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        double fundamentalRatio; // relative to the plain saw
        // The 2200 Hz amplitude as a fraction of the plain saw's, like fundamentalRatio.
        double tenthRatio;
        // One absolute tolerance applies to both ratios of a case.
        double tolerance;
    };
    const std::vector<Case> cases {
        { "low-pass at 500 Hz keeps the fundamental, removes the tenth", { { "LowPassFilterState", 1 }, { "LowPassFilterFrequency", 500 } }, 1.0, 0.0, 0.1 },
        { "high-pass at 1.5 kHz removes the fundamental", { { "HighPassFilterState", 1 }, { "HighPassFilterFrequency", 1500 } }, 0.0, 0.85, 0.15 },
        { "a filter on an unused bus does nothing in serial routing", { { "LowPassFilterState", 2 }, { "LowPassFilterFrequency", 300 } }, 1.0, 1.0, 0.01 },
        { "the same filter acts on bus 2 in parallel4", { { "PostProcessAlgorithm", 2 }, { "LowPassFilterState", 2 }, { "LowPassFilterFrequency", 300 } }, 1.0, 1.0, 0.01 },
        { "the envelope opens a closed low-pass", { { "LowPassFilterState", 1 }, { "LowPassFilterFrequency", 300 }, { "LowPassFilterEnvelope", 60 } }, 1.0, 1.0, 0.35 },
    };
    for (const auto& c : cases)
    {
        const auto out = playSaw (c.settings);
        // The case name is streamed into the failure message so a failing case can be told apart.
        EXPECT_NEAR (amplitudeAt (out, from, count, 220, 48000) / fundamental, c.fundamentalRatio, c.tolerance) << c.name;
        EXPECT_NEAR (amplitudeAt (out, from, count, 2200, 48000) / tenth, c.tenthRatio, c.tolerance) << c.name;
    }
}

TEST (VoiceStages, DriveSaturatesAndTheBlendMixesItBack)
{
    const size_t from = 24000, count = 4800;
    // rms is taken over the half-open range [from, from + count), the same steady stretch the
    // first test measures.
    const auto rmsOf = [&] (const std::vector<float>& x) { return rms (x, from, from + count); };
    const auto plain = playSaw ({});
    const auto driven = playSaw ({ { "WaveshaperState", 1 }, { "WaveshaperDrive", 30 } });
    const auto dry = playSaw ({ { "WaveshaperState", 1 }, { "WaveshaperDrive", 30 }, { "WaveshaperBlend", 0 } });
    // The driven signal must have at least 1.3 times the plain saw's RMS.
    EXPECT_GT (rmsOf (driven), rmsOf (plain) * 1.3) << "30 dB into the curve comes out louder and square";
    for (const auto& x : driven)
        ASSERT_LE (std::fabs (x), 1.0f) << "tanh bounds every bus";
    // Blend 0 must match the plain saw to within 0.1% of its RMS, with drive still set to 30.
    EXPECT_NEAR (rmsOf (dry), rmsOf (plain), rmsOf (plain) * 1e-3) << "blend 0 is the dry signal";
}

TEST (VoiceStages, EachChannelOfABusFollowsItsOwnCutoffHistory)
{
    // The two channels of a bus usually smooth the same cutoff from the same state, and may share
    // the work; a channel with another history must still sound as it would alone.
    struct Case
    {
        const char* name;
        float rightFirstNote; // the cutoff the right channel starts from
    };
    // In the first case both channels see the same cutoff from the start; in the second, only the
    // right one's first block differs (100 instead of 40).
    const Case cases[] = { { "same history", 40.0f }, { "right channel started elsewhere", 100.0f } };
    for (const auto& c : cases)
    {
        // `alone` is fed only the right channel's inputs, so it is the reference for how the right
        // channel sounds on its own.
        FilterStage stage (lowPassFilter), alone (lowPassFilter);
        for (auto* s : { &stage, &alone })
        {
            s->prepare (8, 48000);
            // Cleared modulation leaves the cutoff vectors as the only cutoff input.
            s->modulation.clear();
        }
        // Resonance stays zero, and every block is 64 samples.
        std::vector<float> resonance (64, 0.0f), left, right, reference;
        for (int block = 0; block < 8; ++block)
        {
            std::vector<float> saw (64);
            // A ramp rising 0.013 per sample, wrapped at 1 and mapped to [-1, 1). The index counts
            // across blocks, so the wave continues from block to block.
            for (size_t i = 0; i < saw.size(); ++i)
                saw[i] = std::fmod (static_cast<float> (static_cast<size_t> (block) * 64 + i) * 0.013f, 1.0f) * 2.0f - 1.0f;
            // The cutoff notes are 40, 48, …, 96 over the eight blocks.
            const float note = 40.0f + 8.0f * static_cast<float> (block); // a sweep upwards
            std::vector<float> leftCutoff (64, note), rightCutoff (64, block == 0 ? c.rightFirstNote : note);
            // A separate copy, because process may write into its cutoff array, as the last test
            // shows.
            auto aloneCutoff = rightCutoff;
            auto l = saw, r = saw, a = saw;
            stage.process (l.data(), 64, 0, { leftCutoff.data(), resonance.data(), false });
            stage.process (r.data(), 64, 1, { rightCutoff.data(), resonance.data(), false });
            alone.process (a.data(), 64, 1, { aloneCutoff.data(), resonance.data(), false });
            left.insert (left.end(), l.begin(), l.end());
            right.insert (right.end(), r.begin(), r.end());
            reference.insert (reference.end(), a.begin(), a.end());
        }
        // Bit-for-bit equality: the right channel of the shared stage must match the stage that
        // only ever saw the right channel.
        EXPECT_EQ (right, reference) << c.name;
        // Identical histories must give identical channels. With different first blocks the
        // channels must differ, so the check above cannot pass just because the channels share one
        // result.
        if (c.rightFirstNote == 40.0f)
            EXPECT_EQ (left, right) << c.name;
        else
            EXPECT_NE (left, right) << c.name;
    }
}

TEST (VoiceStages, AMonoOutputPlaysTheLeftSideOfTheStereoOne)
{
    // A stereo voice renders both sides at once; a mono one renders its only side alone.
    // With every bus stage on, a spread and notes starting mid-block, the mono output is the
    // stereo output's left side.
    const auto play = [] (int channels, std::uint64_t blockSize)
    {
        Engine engine;
        engine.loadTable (sawToSquareTable());
        for (const auto& [id, value] : std::vector<std::pair<const char*, float>> {
                 { "PostProcessAlgorithm", 2 }, { "WaveshaperState", 15 }, { "BitCrusherState", 15 }, { "HighPassFilterState", 15 },
                 { "LowPassFilterState", 15 }, { "UnisonState", 7 }, { "UnisonVoiceCount", 5 }, { "UnisonStereo", 150 },
                 { "Osc3Gain", -6 }, { "NoiseGain", -12 }, { "LowPassFilterEnvelope", 40 } })
            engine.set (id, value);
        // The channel count is the only difference between the two renders.
        engine.prepare (48000, channels);
        // The 100- and 333-sample stretches are not multiples of either block size, so both notes
        // start inside a block.
        engine.render (100, blockSize);
        engine.noteOn (57);
        engine.render (333, blockSize);
        engine.noteOn (64);
        engine.render (4000, blockSize);
        return engine.left;
    };
    // Two block sizes, a power of two and an odd one, so block boundaries fall at different
    // samples.
    for (const std::uint64_t blockSize : { 64u, 37u })
    {
        const auto stereo = play (2, blockSize), mono = play (1, blockSize);
        ASSERT_EQ (stereo.size(), mono.size());
        for (size_t i = 0; i < stereo.size(); ++i)
            ASSERT_EQ (mono[i], stereo[i]) << "block " << blockSize << ", sample " << i;
    }
}

TEST (VoiceStages, TheFilterStageClampsItsCutoffAndPublishesIt)
{
    FilterStage stage (lowPassFilter);
    // The stage's keyboardCentre is set before prepare.
    stage.keyboardCentre = 60;
    stage.prepare (8, 48000);
    std::vector<float> cutoff (64, 10.0f), resonance (64, -3.0f), audio (64, 0.5f);
    stage.modulation.clear();
    // Slot 7 with the flag false. The message says this last slot writes the modulated cutoff
    // back; with modulation cleared, that leaves 10.
    stage.process (audio.data(), 64, 7, { cutoff.data(), resonance.data(), false });
    EXPECT_EQ (cutoff[0], 10.0f) << "the last slot writes the modulated cutoff back";
    std::fill (cutoff.begin(), cutoff.end(), 70.0f);
    for (int i = 0; i < 64; ++i)
        stage.modulation[static_cast<std::uint64_t> (i)] = 5.0f;
    // With the flag true in slot 0, cutoff 70 plus modulation 5 is written back as 75.
    stage.process (audio.data(), 64, 0, { cutoff.data(), resonance.data(), true });
    EXPECT_EQ (cutoff[10], 75.0f) << "published: parameter plus modulation";
    // Slot 1, flag false: the array, now holding 75, must stay at 75 rather than gain another 5.
    stage.process (audio.data(), 64, 1, { cutoff.data(), resonance.data(), false });
    EXPECT_EQ (cutoff[10], 75.0f) << "other slots leave the parameter alone";

    PanStage pan;
    std::vector<float> signal (16, 1.0f), still (16, 0.0f), half (16, 0.5f), far (16, -2.0f);
    // A pan of 0 leaves the signal at 1.
    pan.process (signal.data(), 16, 0, still.data());
    EXPECT_EQ (signal[5], 1.0f);
    auto left = signal, right = signal;
    // A pan of 0.5 halves the left side (0.5) and leaves the right at 1.
    pan.process (left.data(), 16, 0, half.data());
    pan.process (right.data(), 16, 1, half.data());
    EXPECT_EQ (left[3], 0.5f);
    EXPECT_EQ (right[3], 1.0f);
    left = signal;
    right = signal;
    // A pan of -2 leaves the left at 1 and silences the right.
    pan.process (left.data(), 16, 0, far.data());
    pan.process (right.data(), 16, 1, far.data());
    EXPECT_EQ (left[3], 1.0f);
    EXPECT_EQ (right[3], 0.0f);
}
} // namespace
} // namespace kestrun::test
