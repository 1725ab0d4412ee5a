/*
 * These tests pin the modulation destination tables. A common table lists 78 names in a fixed
 * order, and some of its entries carry their own scale, range and bipolar flag. Each source number
 * from 0 to 7 gets a table that starts with the common entries and appends the destinations of
 * lower-numbered sources in a fixed group order. A repeated request for the same source must
 * return the same table object. `indexOf` finds an entry's position by exact name and returns 0
 * for any name it does not find.
 */
#include "core/ModulationDestinations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun
{
namespace
{
// The expected common names; a name's position here is its index in every table. Entry 0 is
// "None", the index that `indexOf` also returns on a miss.
const std::vector<std::string> commonNames {
    "None", "Volume", "Pan", "Pitch", "VibratoSpeed", "VibratoAmount", "UnisonDetune", "UnisonStereo", "FmWaveform", "FmCoarse",
    "FmAmount", "Osc1WavetablePosition", "Osc1WavetableFold", "Osc1Octave", "Osc1Tune", "Osc1Fine", "Osc1Gain", "Osc1Pitch",
    "Osc1Pan", "Osc2WavetablePosition", "Osc2WavetableFold", "Osc2Octave", "Osc2Tune", "Osc2Fine", "Osc2Gain", "Osc2Pitch",
    "Osc2Pan", "Osc3Waveform", "Osc3Octave", "Osc3Gain", "Osc3Pitch", "Osc3Pan", "NoiseHighPass", "NoiseLowPass", "NoiseGain",
    "NoisePan", "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease", "WaveshaperDrive", "WaveshaperBlend", "WaveshaperStrength",
    "BitCrusherDepth", "BitCrusherRate", "HighPassFilterKeyboard", "HighPassFilterEnvelope", "HighPassFilterFrequency",
    "HighPassFilterResonance", "LowPassFilterFrequency", "LowPassFilterResonance", "LowPassFilterKeyboard",
    "LowPassFilterEnvelope", "FilterAttack", "FilterDecay", "FilterSustain", "FilterRelease", "CompressorLowFrequency",
    "CompressorHighFrequency", "CompressorLowOutput", "CompressorMidOutput", "CompressorHighOutput", "CompressorOutputGain",
    "DelayHighPass", "DelayLowPass", "DelayStereo", "DelayFreeTime", "DelaySyncTime", "DelayFeedback", "DelayMix",
    "ReverbPreDelay", "ReverbLowCut", "ReverbRoomSize", "ReverbModulationRate", "ReverbModulationAmount", "ReverbLength",
    "ReverbColor", "ReverbMix"
};

// The sizes are compared both ways, and the literal 78 is checked as well. A name added to both
// the table and this list therefore still fails until the count is changed.
TEST (ModulationDestinations, CommonTableListsEveryDestinationInOrder)
{
    const auto& table = getCommonModulationDestinations();
    // ASSERT rather than EXPECT, so that the loop below never indexes past a shorter table.
    ASSERT_EQ (table.entries.size(), commonNames.size());
    ASSERT_EQ (commonNames.size(), 78u);
    for (size_t i = 0; i < commonNames.size(); ++i)
        EXPECT_EQ (table.entries[i].name, commonNames[i]) << "entry " << i;
}

TEST (ModulationDestinations, SpecialEntriesCarryTheirScaleAndRange)
{
    struct Case
    {
        const char* name;
        float scale, minimum, maximum;
        bool bipolar;
    };
    // The listed cases are the pitch, pan, volume and modulation-depth entries, whose values
    // differ from the plain 1, 0..1 defaults. AmpAttack and ReverbMix stand for an ordinary entry.
    // Pitch runs from 0 to 1000, while the per-oscillator pitches run from -1000 to 1000.
    const Case cases[] = {
        { "Volume", 0.01f, 0, 2, true },          { "Pan", 0.01f, -1, 1, true },           { "Pitch", 0.12f, 0, 1000, false },
        { "VibratoAmount", 0.005f, 0, 1, false }, { "UnisonDetune", 0.01f, 0, 1, false }, { "UnisonStereo", 0.01f, 0, 1, false },
        { "Osc1Pitch", 0.12f, -1000, 1000, false }, { "Osc2Pitch", 0.12f, -1000, 1000, false }, { "Osc3Pitch", 0.12f, -1000, 1000, false },
        { "Osc1Pan", 0.01f, -1, 1, true },        { "Osc2Pan", 0.01f, -1, 1, true },       { "Osc3Pan", 0.01f, -1, 1, true },
        { "NoisePan", 0.01f, -1, 1, true },       { "AmpAttack", 1, 0, 1, false },         { "ReverbMix", 1, 0, 1, false },
    };
    const auto& table = getCommonModulationDestinations();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A name that is missing makes `indexOf` return 0. The lookup then lands on "None", and
        // the name check below fails for that case instead of `at` throwing.
        const auto& entry = table.entries.at (static_cast<size_t> (table.indexOf (c.name)));
        EXPECT_EQ (entry.name, c.name);
        EXPECT_FLOAT_EQ (entry.scale, c.scale);
        EXPECT_FLOAT_EQ (entry.minimum, c.minimum);
        EXPECT_FLOAT_EQ (entry.maximum, c.maximum);
        EXPECT_EQ (entry.bipolar, c.bipolar);
        // Every checked common entry is per-voice and has no bound parameter.
        EXPECT_TRUE (entry.perVoice);
        EXPECT_EQ (entry.parameter, nullptr);
    }
}

TEST (ModulationDestinations, SourceTablesOfferOnlyEarlierSources)
{
    struct Case
    {
        int source;
        size_t size;
        std::vector<std::string> added; // the entries after the common ones, in order
    };
    // Group sizes are 7 for each LFO, 6 for each envelope and 2 for the sequencer.
    const std::vector<std::string> lfo1 { "Lfo1FreeRate", "Lfo1SyncRate", "Lfo1TimeOffset", "Lfo1TimeShape", "Lfo1Smooth", "Lfo1Amount1", "Lfo1Amount2" };
    const std::vector<std::string> lfo2 { "Lfo2FreeRate", "Lfo2SyncRate", "Lfo2TimeOffset", "Lfo2TimeShape", "Lfo2Smooth", "Lfo2Amount1", "Lfo2Amount2" };
    const std::vector<std::string> env1 { "Envelope1Attack", "Envelope1Decay", "Envelope1Sustain", "Envelope1Release", "Envelope1Amount1", "Envelope1Amount2" };
    const std::vector<std::string> lfo3 { "Lfo3FreeRate", "Lfo3SyncRate", "Lfo3TimeOffset", "Lfo3TimeShape", "Lfo3Smooth", "Lfo3Amount1", "Lfo3Amount2" };
    const std::vector<std::string> lfo4 { "Lfo4FreeRate", "Lfo4SyncRate", "Lfo4TimeOffset", "Lfo4TimeShape", "Lfo4Smooth", "Lfo4Amount1", "Lfo4Amount2" };
    const std::vector<std::string> env2 { "Envelope2Attack", "Envelope2Decay", "Envelope2Sustain", "Envelope2Release", "Envelope2Amount1", "Envelope2Amount2" };
    const std::vector<std::string> seq { "SequencerAmount1", "SequencerAmount2" };
    // Concatenates the groups in the order given, so the expected tail keeps table order.
    const auto join = [] (std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    };
    // Source k gains the groups of sources 0 to k-1. For example, source 3 has 78 + 7 + 7 + 6 = 98
    // entries, and source 7 has 78 + 4·7 + 2·6 + 2 = 120.
    const Case cases[] = {
        { 0, 78, {} },
        { 1, 85, lfo1 },
        { 2, 92, join ({ lfo1, lfo2 }) },
        { 3, 98, join ({ lfo1, lfo2, env1 }) },
        { 4, 105, join ({ lfo1, lfo2, env1, lfo3 }) },
        { 5, 112, join ({ lfo1, lfo2, env1, lfo3, lfo4 }) },
        { 6, 118, join ({ lfo1, lfo2, env1, lfo3, lfo4, env2 }) },
        { 7, 120, join ({ lfo1, lfo2, env1, lfo3, lfo4, env2, seq }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto& table = getModulationDestinations (c.source);
        // ASSERT first, so that both index loops below stay within the table.
        ASSERT_EQ (table.entries.size(), c.size);
        for (size_t i = 0; i < commonNames.size(); ++i)
            EXPECT_EQ (table.entries[i].name, commonNames[i]);
        for (size_t i = 0; i < c.added.size(); ++i)
        {
            const auto& entry = table.entries[commonNames.size() + i];
            EXPECT_EQ (entry.name, c.added[i]);
            // Every appended entry has a scale of 1 and is not bipolar.
            EXPECT_FLOAT_EQ (entry.scale, 1.0f);
            EXPECT_FALSE (entry.bipolar);
        }
        // The same table object every time: built once per process.
        EXPECT_EQ (&getModulationDestinations (c.source), &table);
    }
    // Only sources 0 to 7 are valid; one past the end and a negative source both throw
    // `out_of_range`.
    EXPECT_THROW (getModulationDestinations (8), std::out_of_range);
    EXPECT_THROW (getModulationDestinations (-1), std::out_of_range);
}

TEST (ModulationDestinations, IndexOfFallsBackToNone)
{
    // Source 7's table is the full one with 120 entries, so it contains every name.
    const auto& table = getModulationDestinations (7);
    EXPECT_EQ (table.indexOf ("None"), 0);
    // The common entries keep the same index in a source table and in the common table.
    EXPECT_EQ (table.indexOf ("VibratoAmount"), 5);
    EXPECT_EQ (getCommonModulationDestinations().indexOf ("VibratoAmount"), 5);
    // The last appended entry sits at 120 - 1 = 119.
    EXPECT_EQ (table.indexOf ("SequencerAmount2"), 119);
    // A miss returns the same index as "None", so the index alone cannot tell a miss from a real
    // "None".
    EXPECT_EQ (table.indexOf ("NoSuchDestination"), 0);
    EXPECT_EQ (table.indexOf ("vibratoamount"), 0) << "names compare exactly";
}
} // namespace
} // namespace kestrun
