/*
 * Checks how a ModulationRouting writes a source, scaled by a per-sample amount, into one voice's
 * destination buffers. The fixture builds a destination table and binds each entry that names a
 * known parameter to voice 3 of a modulated buffer list. Each test first sets a base value with
 * shared, then calls apply, which points the routing at one destination and returns the buffer it
 * wrote. Bases, sources and amounts are constant over the 16-sample block, so any sample of the
 * result can be checked.
 */
#include "core/DSPKernel.h"
#include "core/KestrunParameterList.h"
#include "core/ModulationDestinations.h"
#include "dsp/NoteFrequency.h"
#include "engine/ModulationRouting.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun
{
namespace
{
/** One voice's view of the routing: a linked copy of a table and the parameter buffers. */
class Routing : public ::testing::Test
{
protected:
    Routing()
    {
        buffers.ensureSize (270);
        // Builds the destination list, then binds every entry that names a known parameter to
        // voice 3 of the modulated buffers and links it to that parameter; entries with no
        // matching parameter stay unbound.
        buildSourceDestinations (table, 7);
        for (auto& entry : table.entries)
        {
            if (auto* parameter = list.findById (entry.name))
            {
                const bool perVoice = entry.name != "DelayMix"; // one global destination for the tests
                buffers.makeModulated (parameter->index, perVoice);
                entry.bufferList = &buffers;
                entry.voice = 3;
                entry.perVoice = perVoice;
                table.linkParameter (*parameter, entry.name);
            }
        }
        buffers.blockLength = n;
    }

    float* shared (const char* id, float value)
    {
        // Each base gets its own inner vector, and growing sharedValues moves those vectors
        // without moving their element storage, so pointers already handed to earlier entries stay
        // usable.
        auto& storage = sharedValues.emplace_back (n, value);
        buffers.getEntry (list.findById (id)->index)->shared = storage.data();
        buffers.clearCopied();
        return storage.data();
    }

    const float* apply (const char* destination, float source, float amount, bool bipolarise = false, bool displayVoice = true)
    {
        routing.destination.store (table.indexOf (destination));
        const std::vector<float> sources (n, source);
        amounts.assign (n, amount);
        routing.amount = amounts.data();
        routing.apply (n, sources.data(), scratch.data(), table, bipolarise, displayVoice);
        const auto* entry = table.entries.data() + table.indexOf (destination);
        // An entry given its own buffer, as the Pan test gives one, is written there; otherwise
        // the result is read from voice 3's copy of the parameter.
        return entry->buffer != nullptr ? entry->buffer : buffers.getBuffer (3, entry->parameter->index);
    }

    static constexpr std::uint64_t n = 16;
    KestrunParameterList list;
    ParameterBufferList buffers { 14 };
    ModulationDestinationTable table;
    ModulationRouting routing;
    std::vector<std::vector<float>> sharedValues;
    std::vector<float> amounts, scratch = std::vector<float> (n);
};

TEST_F (Routing, TheWheelIsRecentredForBipolarDestinations)
{
    std::vector<float> pan (n, 0.0f);
    auto& entry = table.entries[static_cast<size_t> (table.indexOf ("Pan"))];
    entry.buffer = pan.data();
    struct Case
    {
        float wheel, expected;
    };
    // With bipolarise the wheel's 0..1 is recentred to -1..1 before scaling: wheel 0 gives -1 × 50
    // % = -0.5, wheel 0.5 gives 0, and wheel 1 gives 0.5.
    for (const auto& c : { Case { 0.0f, -0.5f }, Case { 0.5f, 0.0f }, Case { 1.0f, 0.5f } })
    {
        std::fill (pan.begin(), pan.end(), 0.0f);
        apply ("Pan", c.wheel, 50, true);
        EXPECT_NEAR (pan[5], c.expected, 1e-6f) << "wheel " << c.wheel;
    }
    std::fill (pan.begin(), pan.end(), 0.0f);
    apply ("Pan", 0.0f, 50, false);
    EXPECT_EQ (pan[5], 0.0f) << "other sources are not recentred";
}

TEST_F (Routing, DestinationsMoveThroughTheirCurvesStepsAndRanges)
{
    struct Case
    {
        const char* destination;
        float base, source, amount, expected, tolerance;
    };
    const Case cases[] = {
        { "Osc1WavetablePosition", 0.25f, 1, 50, 0.75f, 1e-6f },   // percent of 0..1
        { "Osc1WavetablePosition", 0.8f, 1, 100, 1.0f, 1e-6f },    // clamped at the top
        { "Osc1Octave", 0, 1, 50, 4, 1e-6f },                      // span 8, whole steps
        { "Osc1Octave", 0, 1, 10, 1, 1e-6f },                      // 0.8 steps rounds to 1
        { "FmCoarse", 1, 1, 100, 12, 1e-6f },                      // list 0.25..12: index 2 + 13 -> last
        { "FmCoarse", 1, 0.5f, 10, 2, 1e-6f },                     // + 0.65 list steps -> the next entry
        { "AmpAttack", 2001.75f, 1, 50, 16000, 1.0f },             // cubic curve: 0.5 + 0.5 of the knob
        { "AmpAttack", 2001.75f, -1, 50, 2, 1e-3f },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh base; out[7] is a sample from the middle of the 16-sample block.
        shared (c.destination, c.base);
        const float* out = apply (c.destination, c.source, c.amount);
        EXPECT_NEAR (out[7], c.expected, c.tolerance) << c.destination << " " << c.base << " + " << c.source << " x " << c.amount;
    }
}

TEST_F (Routing, ACutoffKeptInNotesIsModulatedInHertz)
{
    // LowPassFilterFrequency runs as note numbers; a full upward routing reaches the top of its range.
    shared ("LowPassFilterFrequency", 60.0f);
    const float* out = apply ("LowPassFilterFrequency", 1, 100);
    // From base note 60, a full upward routing lands on the note for 20 kHz and a full downward
    // one on the note for 20 Hz, so the range is applied in hertz and the result converted back to
    // notes.
    EXPECT_NEAR (out[0], frequencyToMidiNote (20000.0f), 1e-3f);
    shared ("LowPassFilterFrequency", 60.0f);
    out = apply ("LowPassFilterFrequency", -1, 100);
    EXPECT_NEAR (out[0], frequencyToMidiNote (20.0f), 1e-3f) << "the bottom is 20 Hz, not note 20";
}

TEST_F (Routing, ZeroAmountsAndSharedDestinationsLeaveValuesAlone)
{
    shared ("FmCoarse", 3);
    EXPECT_EQ (apply ("FmCoarse", 1, 0)[0], 3.0f) << "a zero amount changes nothing, even for a list";

    shared ("DelayMix", 40);
    // For the global DelayMix, displayVoice decides: without it the base 40 is left as it was, and
    // with it amount 50 at source 1 adds 50 to reach 90.
    EXPECT_EQ (apply ("DelayMix", 1, 50, false, false)[0], 40.0f) << "a shared destination follows the display voice only";
    EXPECT_NEAR (apply ("DelayMix", 1, 50, false, true)[0], 90.0f, 1e-4f);

    shared ("Osc1WavetablePosition", 0.4f);
    routing.destination.store (0);
    // Destination index 0 must leave voice 3's buffer at index 25 holding the 0.4 base just
    // shared.
    routing.apply (n, scratch.data(), scratch.data(), table, false, true);
    EXPECT_EQ (buffers.getBuffer (3, 25)[0], 0.4f) << "destination 0 is None";
}
} // namespace
} // namespace kestrun
