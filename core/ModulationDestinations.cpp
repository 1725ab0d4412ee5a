/*
 * Fills modulation destination tables and hands out the shared ones. buildCommonDestinations
 * appends the fixed list with "None" first, and buildSourceDestinations appends, on top of that
 * list, the settings of the sources before the given one. The two getters each build their tables
 * once, in function-local statics, and return const references to them. linkParameter is the one
 * step that writes parameter data into an entry: it replaces the range and scale that add stored
 * with ones taken from the parameter.
 */
#include "core/ModulationDestinations.h"

#include "core/Parameter.h"

#include <algorithm>
#include <cmath>

#include <array>
#include <stdexcept>

namespace kestrun
{
void ModulationDestinationTable::add (const std::string& name, float scale, float minimum, float maximum)
{
    // The fields add does not set keep their defaults: per voice, not bipolar, and no buffer,
    // parameter or conversions.
    ModulationDestination entry;
    entry.name = name;
    entry.scale = scale;
    entry.minimum = minimum;
    entry.maximum = maximum;
    entries.push_back (std::move (entry));
}

void ModulationDestinationTable::addBipolar (const std::string& name, float scale, float minimum, float maximum)
{
    add (name, scale, minimum, maximum);
    // This works because add always appends, so back() is the entry just made.
    entries.back().bipolar = true;
}

int ModulationDestinationTable::indexOf (const std::string& name) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return static_cast<int> (i);
    // A missing name and "None" both give 0, so a caller cannot tell them apart; in tables built
    // here, 0 is "None" because it is added first.
    return 0;
}

void ModulationDestinationTable::linkParameter (Parameter& p, const std::string& name)
{
    // One percent of modulation moves a hundredth of the destination's span.
    constexpr float spanFactor = 0.01f;

    const auto& wanted = name.empty() ? p.id : name;
    // Only the first entry with the wanted name is linked; any later entry with the same name
    // keeps its unlinked values.
    const auto found = std::find_if (entries.begin(), entries.end(), [&wanted] (const auto& entry) { return entry.name == wanted; });
    if (found == entries.end())
        return;

    auto& entry = *found;
    entry.parameter = &p;
    // The parameter's own range replaces what add stored; the branches below may change it again.
    entry.minimum = p.minimum;
    entry.maximum = p.maximum;
    float span = 0.0f;
    if (p.type == Integer)
    {
        entry.valueList = true;
        if (! p.values.empty())
        {
            // For a value list, the entry spans the first and last listed values in either order,
            // and the span counts steps, not units: five values give a span of 4, so one percent
            // of modulation moves 0.04 of a step.
            const auto [lowest, highest] = std::minmax (p.values.front(), p.values.back());
            entry.minimum = lowest;
            entry.maximum = highest;
            span = static_cast<float> (p.values.size() - 1);
        }
        else
        {
            // An integer without a list uses its plain range, so 0 to 24 gives a per-percent scale
            // of 0.24 whole steps.
            span = std::fabs (p.maximum - p.minimum);
        }
    }
    else
    {
        // A continuous parameter is measured in scaled user units: minimum 20, maximum 20000 and
        // scale 1 give a span of 19980 and a per-percent scale of 199.8. The curve conversions are
        // copied only in this branch, so integer entries keep whatever toUser and toNormalised
        // they already had.
        entry.minimum = p.minimum * p.scale;
        entry.maximum = p.maximum * p.scale;
        span = std::fabs (entry.maximum - entry.minimum);
        entry.frequencyDomain = p.type == Frequency && ! p.hasFlag (ParameterFlags::LinearFrequency);
        entry.toUser = p.fromNormalised;
        entry.toNormalised = p.toNormalised;
    }
    entry.scale = span * spanFactor;
}

void buildCommonDestinations (ModulationDestinationTable& table)
{
    // Destinations that are not plain 0..1 parameters. Pitch offsets are in
    // semitone units scaled by the table's default scale; pans and volume are
    // percentages of a bipolar source.
    const float pitchScale = table.defaultScale;

    // "None" must stay first: indexOf falls back to 0, and a choice parameter built from the table
    // selects entries by position, so inserting or reordering entries shifts every later index.
    table.add ("None", 1.0f, 0.0f, 1.0f);
    table.addBipolar ("Volume", 0.01f, 0.0f, 2.0f);
    table.addBipolar ("Pan", 0.01f, -1.0f, 1.0f);
    table.add ("Pitch", pitchScale, 0.0f, 1000.0f);

    table.add ("VibratoSpeed", 1.0f, 0.0f, 1.0f);
    table.add ("VibratoAmount", 0.005f, 0.0f, 1.0f);
    table.add ("UnisonDetune", 0.01f, 0.0f, 1.0f);
    table.add ("UnisonStereo", 0.01f, 0.0f, 1.0f);

    for (const char* name : { "FmWaveform", "FmCoarse", "FmAmount" })
        table.add (name, 1.0f, 0.0f, 1.0f);

    // The two wavetable oscillators share one layout.
    for (const char* osc : { "Osc1", "Osc2" })
    {
        const std::string prefix (osc);
        for (const char* suffix : { "WavetablePosition", "WavetableFold", "Octave", "Tune", "Fine", "Gain" })
            table.add (prefix + suffix, 1.0f, 0.0f, 1.0f);
        table.add (prefix + "Pitch", pitchScale, -1000.0f, 1000.0f);
        table.addBipolar (prefix + "Pan", 0.01f, -1.0f, 1.0f);
    }

    for (const char* name : { "Osc3Waveform", "Osc3Octave", "Osc3Gain" })
        table.add (name, 1.0f, 0.0f, 1.0f);
    table.add ("Osc3Pitch", pitchScale, -1000.0f, 1000.0f);
    table.addBipolar ("Osc3Pan", 0.01f, -1.0f, 1.0f);

    for (const char* name : { "NoiseHighPass", "NoiseLowPass", "NoiseGain" })
        table.add (name, 1.0f, 0.0f, 1.0f);
    table.addBipolar ("NoisePan", 0.01f, -1.0f, 1.0f);

    for (const char* name : { "AmpAttack", "AmpDecay", "AmpSustain", "AmpRelease",
                              "WaveshaperDrive", "WaveshaperBlend", "WaveshaperStrength",
                              "BitCrusherDepth", "BitCrusherRate",
                              "HighPassFilterKeyboard", "HighPassFilterEnvelope", "HighPassFilterFrequency", "HighPassFilterResonance",
                              "LowPassFilterFrequency", "LowPassFilterResonance", "LowPassFilterKeyboard", "LowPassFilterEnvelope",
                              "FilterAttack", "FilterDecay", "FilterSustain", "FilterRelease",
                              "CompressorLowFrequency", "CompressorHighFrequency", "CompressorLowOutput", "CompressorMidOutput",
                              "CompressorHighOutput", "CompressorOutputGain",
                              "DelayHighPass", "DelayLowPass", "DelayStereo", "DelayFreeTime", "DelaySyncTime", "DelayFeedback", "DelayMix",
                              "ReverbPreDelay", "ReverbLowCut", "ReverbRoomSize", "ReverbModulationRate", "ReverbModulationAmount",
                              "ReverbLength", "ReverbColor", "ReverbMix" })
        table.add (name, 1.0f, 0.0f, 1.0f);
}

void buildSourceDestinations (ModulationDestinationTable& table, int sourceIndex)
{
    // Source 0 gets only the 78 common entries. Source 3 (LFO 3) also gets Lfo1, Lfo2 and
    // Envelope1, giving 78 + 7 + 7 + 6 = 98. Source 7 gets all seven groups, giving 120.
    buildCommonDestinations (table);

    // Every entry these helpers add is unipolar, 0 to 1, with scale 1, like the plain common
    // entries.
    const auto addAll = [&table] (const std::string& prefix, std::initializer_list<const char*> suffixes)
    {
        for (const char* suffix : suffixes)
            table.add (prefix + suffix, 1.0f, 0.0f, 1.0f);
    };
    const auto addLfo = [&addAll] (const std::string& prefix)
    { addAll (prefix, { "FreeRate", "SyncRate", "TimeOffset", "TimeShape", "Smooth", "Amount1", "Amount2" }); };
    const auto addEnvelope = [&addAll] (const std::string& prefix)
    { addAll (prefix, { "Attack", "Decay", "Sustain", "Release", "Amount1", "Amount2" }); };

    // Sources in table order; each source's settings are offered to the later ones.
    if (sourceIndex > 0) addLfo ("Lfo1");
    if (sourceIndex > 1) addLfo ("Lfo2");
    if (sourceIndex > 2) addEnvelope ("Envelope1");
    if (sourceIndex > 3) addLfo ("Lfo3");
    if (sourceIndex > 4) addLfo ("Lfo4");
    if (sourceIndex > 5) addEnvelope ("Envelope2");
    if (sourceIndex > 6) addAll ("Sequencer", { "Amount1", "Amount2" });
}

const ModulationDestinationTable& getCommonModulationDestinations()
{
    // C++ initialises a function-local static once, and concurrent first callers wait for it; the
    // returned reference stays valid until the program ends.
    static const ModulationDestinationTable common = []
    {
        ModulationDestinationTable table;
        buildCommonDestinations (table);
        return table;
    }();
    return common;
}

const ModulationDestinationTable& getModulationDestinations (int sourceIndex)
{
    // All eight tables are built on the first call, whatever index it asks for; the range check
    // runs afterwards, so an out-of-range first call still builds them before it throws.
    static const std::array<ModulationDestinationTable, modulationSourceCount> tables = []
    {
        std::array<ModulationDestinationTable, modulationSourceCount> result;
        for (int n = 0; n < modulationSourceCount; ++n)
            buildSourceDestinations (result[static_cast<size_t> (n)], n);
        return result;
    }();

    if (sourceIndex < 0 || sourceIndex >= modulationSourceCount)
        throw std::out_of_range ("modulation source index");
    return tables[static_cast<size_t> (sourceIndex)];
}
} // namespace kestrun
