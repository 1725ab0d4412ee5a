/*
 * Checks how parameters turn values into display text, and typed or stored text back into values.
 * A fixture holds the instrument's own parameter list, and a table of rows (id, value, expected
 * text) is run through it by id lookup. Later tests build standalone parameters from range,
 * value-list and sync-rate specs. These cover display kinds the instrument lacks, nearest-entry
 * lookup and sync-rate defaults. Locale independence is checked by swapping the global locale
 * around a single call, and the last test checks that a list refuses slots outside its size or
 * declared twice.
 */
#include "core/KestrunParameterList.h"
#include "core/ModulationDestinations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <string>

namespace kestrun
{
namespace
{
// One row of the display table: the parameter's id, the value handed to getText and the exact text
// it must produce with a 64-character limit.
struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

// One row per kind of value text, on the instrument's own parameters.
const TextCase textCases[] = {
    { "AmpAttack", 999, "999ms" },             // milliseconds below a second
    { "AmpAttack", 1000, "1.0s" },             // from a second on, in seconds
    { "AmpAttack", 1500, "1.5s" },
    { "VibratoSpeed", 2, "500ms" },            // a rate shows its period
    { "VibratoSpeed", 0.5f, "2.0s" },
    { "NoiseLowPass", 440, "440Hz" },          // whole hertz from 10 Hz
    { "NoiseLowPass", 9.5f, "9.5Hz" },
    { "NoiseLowPass", -12, "-12Hz" },
    { "PolyMode", 0.5f, "On" },                // a switch rounds, halves up
    { "PolyMode", 0.4f, "Off" },
    { "PolyMode", 1, "On" },
    { "Lfo1TimeShape", 0.5f, ".50" },          // ranges inside (-1, 1) drop the leading zero
    { "Lfo1TimeShape", -0.25f, "-.25" },
    { "ModWheelCurve", 0, ".00" },
    { "AmpSustain", 0.5f, "0.5" },             // other decimals keep it
    { "BitCrusherDepth", 8, "8.0" },
    { "OutputVolume", -6, "-6dB" },
    { "WaveshaperBlend", 50, "50%" },
    { "Osc1Fine", -50, "-50%" },
    { "ReverbLength", 2.3f, "2.3s" },
    { "PitchBend", 2, "2" },
    { "UnisonState", 7, "7" },                 // bit masks show the plain integer
    { "ArpeggiatorSyncRate", 3, "1/16" },      // sync rates
    { "ArpeggiatorSyncRate", 13, "1bar" },
    { "ArpeggiatorSyncRate", 15, "4bars" },
    { "DelaySyncTime", 6, "3/16" },
    { "Lfo1SyncRate", 0, "128bars" },
    { "Lfo1SyncRate", 7, "1bar" },
    { "Lfo1SyncRate", 8, "1/2" },
    { "Lfo4SyncRate", 20, "1/64" },
    { "Lfo1SyncRate", 7.4f, "1bar" },          // the index rounds
    { "Lfo1SyncRate", 99, "1/64" },            // beyond the list: its last rate
    { "Lfo1SyncRate", -3, "128bars" },
    { "ArpeggiatorPlayMode", 3, "Up & Down" }, // label functions
    { "ArpeggiatorSyncMode", 2, "Beat" },
    { "WaveshaperAlgorithm", 2, "Hyperbolic Tangent" },
    { "SequencerMotionMode", 4, "Arp Reset" },
    { "SlideMode", 1, "Relative" },
    { "DelaySyncMode", 0, "Free" },
    { "FmCoarse", 0, "0.25" },
    { "FmCoarse", 1, "0.5" },
    { "FmCoarse", 2, "1" },
    { "FmCoarse", 13, "12" },
    { "SequencerStepsPerBeat", 0, "Off" },
    { "SequencerStepsPerBeat", 7, "1/8T" },
    { "SequencerStepsPerBeat", 12, "1/128" },
    { "Lfo1Destination1", 77, "ReverbMix" },   // destination choices show the entry's name
    { "ModWheelDestination1", 119, "SequencerAmount2" },
    { "Envelope1Destination2", 0, "None" },
};

// Each test gets a fresh parameter list, so lookups by id see the declared parameters at their
// initial state.
class ParameterText : public ::testing::Test
{
protected:
    KestrunParameterList list;
};

TEST_F (ParameterText, EachKindOfValueHasItsText)
{
    // A missing id stops the test at ASSERT_NE instead of dereferencing null, and a failing row
    // names its id and value.
    for (const auto& c : textCases)
    {
        const auto* p = list.findById (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getText (c.value, 64), c.text) << c.id << " at " << c.value;
    }
}

TEST_F (ParameterText, TextDoesNotFollowTheHostsLocale)
{
    // A host may switch the process to a locale with a decimal comma.
    struct DecimalComma final : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };
    // std::locale::global returns the locale it replaces, which is restored right after getText
    // and before the assertion, so a failing expectation cannot leave the comma locale in place
    // for later tests; the new locale takes ownership of the facet made with new.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new DecimalComma));
    const auto text = list.findById ("AmpAttack")->getText (1500, 64);
    std::locale::global (previous);
    // 1500 ms is past the one-second mark, so the text needs a decimal point, and it must stay a
    // point even while the global locale asks for a comma.
    EXPECT_EQ (text, "1.5s");
}

TEST_F (ParameterText, TypedNumbersTakeAPointOrACommaAsDecimalSeparator)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float value;
    };
    // Typed text is read in the parameter's own unit: AmpAttack holds milliseconds, so "0,25 s"
    // gives 250, and "1,5 kHz" on NoiseLowPass gives 1500 Hz. A unit may follow with or without a
    // space, and a leading plus or a bare leading comma is accepted.
    const Case cases[] = {
        { "OutputVolume", "-3,5", -3.5f },
        { "OutputVolume", "-3.5", -3.5f },
        { "OutputVolume", "-3,5 dB", -3.5f },
        { "OutputVolume", "+1,25dB", 1.25f },
        { "AmpAttack", "0,25 s", 250.0f },
        { "AmpAttack", "12,5", 12.5f },
        { "AmpSustain", ",5", 0.5f },
        { "NoiseLowPass", "1,5 kHz", 1500.0f },
    };
    for (const auto& c : cases)
    {
        const auto* p = list.findById (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        const auto value = p->valueFromText (c.typed);
        ASSERT_TRUE (value.has_value()) << c.typed;
        EXPECT_FLOAT_EQ (*value, c.value) << c.typed;
    }

    // A comma after a point ends the number; words and non-finite numbers are no numbers.
    EXPECT_FALSE (list.findById ("OutputVolume")->valueFromText ("1.5,2").has_value());
    // parseTypedNumber is called directly, with no parameter, so these fail on the number itself:
    // empty text, a unit alone, a sign or comma without digits, and the words nan and inf.
    for (const auto* typed : { "", "dB", "nan", "inf", "-", "," })
        EXPECT_FALSE (parseTypedNumber (typed).has_value()) << typed;
    // consumed counts the characters the number used: two leading spaces plus "-3,5" make 6,
    // leaving " dB" for the caller.
    size_t consumed = 0;
    EXPECT_DOUBLE_EQ (parseTypedNumber ("  -3,5 dB", &consumed).value_or (0.0), -3.5);
    EXPECT_EQ (consumed, 6u);
}

TEST_F (ParameterText, StoredValuesAreWholeDecimalNumbersHeldInsideTheRange)
{
    // Presets and states hold numbers as text: one rule for every reader, whatever the locale.
    const auto* attack = list.findById ("AmpAttack");
    ASSERT_NE (attack, nullptr);
    // Expected result for numbers too small for a double: zero held inside AmpAttack's range, so a
    // minimum above zero would replace it.
    const auto zero = std::clamp (0.0f, attack->minimum, attack->maximum);
    // Four hundred zeros make digit strings far longer than a double's precision: "1", the zeros
    // and "e-398" is exactly 100, so the whole mantissa and exponent must be combined before the
    // value is judged.
    const std::string zeros (400, '0');
    struct Case
    {
        std::string text;
        std::optional<float> value; // empty: no number
    };
    // Rules the cases fix: spaces, tabs and line ends around the number are skipped, but a
    // vertical tab is not. One optional sign, digits with at most one point, and an exponent that
    // has digits are allowed. Commas, units, hex, inf and nan are no number. A value that fits a
    // double but lies outside the range is clamped to its ends, one that overflows a double is
    // refused, and one that underflows becomes zero.
    const Case cases[] = {
        { "250", 250.0f },
        { " \t250\r\n", 250.0f },
        { "+250", 250.0f },
        { "2.5e2", 250.0f },
        { "2.5E+2", 250.0f },
        { "250.", 250.0f },
        { ".25e3", 250.0f },
        { "0000250", 250.0f },
        // Beyond the range: held at its ends, as a host value is.
        { "1e300", attack->maximum },
        { "-1e300", attack->minimum },
        { "1" + zeros + "e-398", 100.0f },
        // Too small for a double: zero, whichever way it is written.
        { "1e-400", zero },
        { "-1e-400", zero },
        { "0." + zeros + "1", zero },
        { "1" + zeros + "e-800", zero },
        { "-0", zero },
        // No numbers.
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "0x10", std::nullopt },
        { "1e", std::nullopt },
        { "1e+", std::nullopt },
        { "1..2e+-3", std::nullopt },
        { "1 2", std::nullopt },
        { "inf", std::nullopt },
        { "-inf", std::nullopt },
        { "infinity", std::nullopt },
        { "nan", std::nullopt },
        { "1e400", std::nullopt },
        { "1" + zeros, std::nullopt },
        { "2,5", std::nullopt },
        { "250ms", std::nullopt },
        { "+-1", std::nullopt },
        { "++1", std::nullopt },
        { "--1", std::nullopt },
        { "e5", std::nullopt },
        { ".", std::nullopt },
        { "-", std::nullopt },
        { "\v250", std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto value = attack->storedValue (c.text);
        // Only the first 40 characters go into failure messages, which keeps the 400-digit cases
        // readable.
        ASSERT_EQ (value.has_value(), c.value.has_value()) << c.text.substr (0, 40);
        if (value.has_value())
        {
            EXPECT_FLOAT_EQ (*value, *c.value) << c.text.substr (0, 40);
            // "-0" and "-1e-400" must come back as plain zero, so a stored value never carries a
            // negative sign on zero.
            EXPECT_FALSE (std::signbit (*value) && *value == 0.0f) << c.text.substr (0, 40);
        }
    }
}

// Builds bare parameters straight from a range spec for display types the instrument's list does
// not show, plus the unknown code 42.
TEST (ParameterTextKinds, TypesTheInstrumentDoesNotUseStillFormat)
{
    struct Case
    {
        int type;
        int flags;
        float minimum, maximum, value;
        const char* text;
    };
    // Rate with RateInHertz shows two decimals and Hz rather than a period. The Seconds row joins
    // two adjacent literals into "0.2s". 1.25 and 0.25 show as 1.2 and 0.2, so with one decimal an
    // exact half is not rounded up here.
    const Case cases[] = {
        { Rate, ParameterFlags::RateInHertz, 0.1f, 20, 2, "2.00Hz" },
        { Degrees, 0, 0, 360, 90, "90\xC2\xB0" },
        { Plain, 0, 0, 10, 1.25f, "1.2" },
        { 42, 0, 0, 10, 3, "3.0" }, // unknown codes read as plain
        { Seconds, 0, 0, 10, 0.25f, "0.2" "s" },
    };
    for (const auto& c : cases)
    {
        // Each row gets its own Parameter at index 0, with the row's flags passed as a one-element
        // list.
        const Parameter p (0, "Test", makeRangeSpec (c.minimum, c.maximum, c.type, { c.flags }), 0, 0);
        EXPECT_EQ (p.getText (c.value, 64), c.text) << "type " << c.type;
    }
}

TEST (ParameterTextKinds, AValueListShowsTheDecimalsItsEntryNeeds)
{
    // The entries are shown by index with as many decimals as each entry needs, and an index
    // outside the list throws std::out_of_range instead of being clamped.
    const Parameter p (0, "List", makeValueListSpec ({ 0.25f, 1, 0.0625f, 12.5f }, {}, nullptr), 0, 0);
    EXPECT_EQ (p.getText (0, 64), "0.25");
    EXPECT_EQ (p.getText (1, 64), "1");
    EXPECT_EQ (p.getText (2, 64), "0.0625");
    EXPECT_EQ (p.getText (3, 64), "12.5");
    EXPECT_THROW (p.getText (4, 64), std::out_of_range);
    EXPECT_THROW (p.getText (-1, 64), std::out_of_range);
}

TEST (ParameterTextKinds, NearestValueIndexWalksAnAscendingList)
{
    const Parameter p (0, "List", makeValueListSpec ({ 0.25f, 0.5f, 1, 2 }, {}, nullptr), 0, 0);
    struct Case
    {
        float value, hint, expected;
    };
    // nearestValueIndex returns the index of the closest entry, starting from the hint. 0.7 is 0.2
    // from 0.5 and 0.3 from 1, giving 1. 0.75 is 0.25 from both and keeps the lower index, 1.
    // Values past either end give the first or last index, and a hint of 7, beyond the list,
    // changes nothing.
    const Case cases[] = {
        { 0.7f, 0, 1 },  // between 0.5 and 1, nearer 0.5
        { 2, 3, 3 },     // the hint matches exactly
        { 2, 0, 3 },
        { 0.75f, 0, 1 }, // a tie keeps the earlier entry
        { -5, 2, 0 },
        { 50, 0, 3 },
        { 1, 7, 2 },     // a hint outside the list is ignored
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (p.nearestValueIndex (c.value, c.hint), c.expected) << c.value << " hint " << c.hint;
}

TEST (ParameterTextKinds, SyncRateDefaultsToTheMatchingRate)
{
    // Three fractions; as built, the spec gives a smoothed parameter whose value is not an
    // integer, as the checks after the loop show.
    const auto spec = makeSyncRateSpec ({ { 1, 1 }, { 1, 2 }, { 1, 4 } }, true, { ParameterFlags::TextChoice });
    struct Case
    {
        RateFraction rate;
        float index;
    };
    // Here 1/4 is index 0 and 1/1 is index 2, so indices run from the end of the list as written.
    // A fraction written unlike every entry, such as 2/4, matches none, and the default becomes
    // the entry count, 3.
    const Case cases[] = { { { 1, 4 }, 0 }, { { 1, 1 }, 2 }, { { 2, 4 }, 3 } }; // 2/4 is not written as 1/2: no match, the count
    for (const auto& c : cases)
    {
        const SyncRateParameter p (0, "Rate", spec, c.rate, 0);
        EXPECT_FLOAT_EQ (p.defaultValue, c.index);
    }
    const SyncRateParameter p (0, "Rate", spec, { 1, 2 }, 0);
    EXPECT_TRUE (p.isSmoothed());
    EXPECT_FALSE (p.value.isInteger);

    auto indexSpec = spec;
    // With mode set to 0 the same fractions give a whole-number index that is not smoothed and has
    // no ramp.
    indexSpec.mode = 0;
    const SyncRateParameter indexed (0, "Rate", indexSpec, { 1, 2 }, 0);
    EXPECT_FALSE (indexed.isSmoothed());
    EXPECT_TRUE (indexed.value.isInteger);
    EXPECT_EQ (indexed.value.ramp, nullptr);
}

TEST (ParameterListDeclarations, RejectsSlotsOutsideOrTwice)
{
    class TwoSlots final : public ParameterList
    {
    public:
        // Two slots, so only indices 0 and 1 exist, and each may be declared once.
        TwoSlots() : ParameterList (2) {}
        std::vector<int> getSpecialParameterIndices() const override { return {}; }
    } list;

    list.addIntegerParameter (0, "A", 0, 1, 0, { ParameterFlags::Unsmoothed });
    // Slots 2 and -1 are outside a list of two and throw out_of_range; declaring slot 0 again
    // throws logic_error. No failed call adds an entry, so one declaration remains.
    EXPECT_THROW (list.addIntegerParameter (2, "B", 0, 1, 0, {}), std::out_of_range);
    EXPECT_THROW (list.addUiParameter (-1, "C", 1), std::out_of_range);
    EXPECT_THROW (list.addUiParameter (0, "D", 1), std::logic_error);
    EXPECT_EQ (list.getDeclared().size(), 1u);
    EXPECT_EQ (list.getSlot (0)->id, "A");
}
} // namespace
} // namespace kestrun
