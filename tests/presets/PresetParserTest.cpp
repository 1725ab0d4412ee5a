/*
 * Tests PresetParser and its free helpers without a preset manager: number formatting, writing a
 * state out and reading it back, lenient reading of hand-made documents, and refusal of ones that
 * do not parse. It also covers extra keys, categories, pack information and the exact text of
 * written files. The fixture pairs a KestrunParameterList with the default state built from it.
 * read parses text and hands the document to readPreset along with that default state, which
 * supplies every value the document leaves unset. Inputs come from presetText or from hand-written
 * plist fragments.
 */
#include "PresetTestSupport.h"

#include "core/ModulationDestinations.h"
#include "presets/PresetParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrun
{
namespace
{
using namespace testing;

// Holds one parameter list, its default state and a parser, shared by the round-trip, reading and
// writing tests.
class PresetParserTest : public ::testing::Test
{
protected:
    // The parsed document lives only for this call; for text that does not parse, readPreset still
    // returns, with readable false.
    PresetData read (const juce::String& text)
    {
        return parser.readPreset (defaultState, parseDocument (text).get(), &list);
    }

    KestrunParameterList list;
    // Built from list, so list must stay declared above this member to be constructed first.
    juce::ValueTree defaultState = defaultStateFor (list);
    PresetParser parser;
};

TEST (PresetNumberFormat, WritesSixSignificantDigitsLikePrintfG)
{
    // Six significant digits as printf %g gives them, e.g. 31.04987 becomes 31.0499 and 1234567
    // becomes 1.23457e+06. Exponent form appears below 0.0001, so 0.00001 gives 1e-05, while
    // 100000 stays plain.
    const std::vector<std::pair<double, const char*>> cases {
        { 2.0, "2" },           { 31.04987, "31.0499" },   { -18.25213, "-18.2521" }, { 0.3495114, "0.349511" },
        { 2506.014, "2506.01" }, { 0.00001, "1e-05" },     { 1234567.0, "1.23457e+06" }, { 0.0, "0" },
        { 0.0001, "0.0001" },   { 100000.0, "100000" },    { -0.5, "-0.5" },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (formatPresetNumber (value), juce::String (expected)) << value;
}

TEST_F (PresetParserTest, AWrittenPresetReadsBackAsTheSameState)
{
    auto state = defaultState.createCopy();
    // The destination is stored as its index in the parameter's destination list, and NoiseGain's
    // index must be above 0.
    const auto noiseGain = list.findById ("Lfo1Destination1")->destinations->indexOf ("NoiseGain");
    ASSERT_GT (noiseGain, 0);
    const std::vector<std::pair<const char*, double>> changes {
        { "AmpAttack", 31.04987 }, { "Lfo1Destination1", noiseGain }, { "WaveshaperAlgorithm", 5 },
        { "ArpeggiatorPlayMode", 3 }, { "Lfo1SyncRate", 4 }, { "OutputVolume", -18.25213 },
    };
    for (const auto& [id, value] : changes)
        state.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);

    // Categories are given mixed-case here; the reader lower-cases them.
    const auto document = parser.writePreset (state, &list, { "Bass", "lead" });
    const auto* dictionary = document->getFirstChildElement();
    ASSERT_NE (dictionary, nullptr);

    // Choices travel as their texts; every other value as a number.
    std::map<juce::String, std::pair<juce::String, juce::String>> written;
    int strings = 0;
    // Keys and values alternate as sibling elements, so the loop steps by two and stops before an
    // unpaired last key.
    for (int i = 0; i + 1 < dictionary->getNumChildElements(); i += 2)
    {
        const auto* key = dictionary->getChildElement (i);
        const auto* value = dictionary->getChildElement (i + 1);
        written[key->getAllSubText()] = { value->getTagName(), value->getAllSubText() };
        // Counts string-valued entries other than Categories, that is, the parameters written as
        // choice texts.
        if (key->getAllSubText() != "Categories" && value->hasTagName ("string"))
            ++strings;
    }
    EXPECT_EQ (strings, 28 + 16);
    EXPECT_EQ (written["Lfo1Destination1"], std::make_pair (juce::String ("string"), juce::String ("NoiseGain")));
    // Choice indices are written as their texts: WaveshaperAlgorithm 5 gives Sinoid Fold,
    // ArpeggiatorPlayMode 3 gives Up & Down.
    EXPECT_EQ (written["WaveshaperAlgorithm"], std::make_pair (juce::String ("string"), juce::String ("Sinoid Fold")));
    EXPECT_EQ (written["ArpeggiatorPlayMode"], std::make_pair (juce::String ("string"), juce::String ("Up & Down")));
    // Other values are written as reals with six significant digits, so 31.04987 becomes 31.0499.
    EXPECT_EQ (written["AmpAttack"], std::make_pair (juce::String ("real"), juce::String ("31.0499")));
    // One entry per declared parameter, plus Categories.
    EXPECT_EQ (written.size(), list.getDeclared().size() + 1);

    const auto back = read (document->toString());
    ASSERT_TRUE (back.readable);
    for (const auto* p : list.getDeclared())
    {
        const auto expected = valueIn (state, p->id);
        // Six digits lose precision, so the tolerance is relative: 31.04987 read back as 31.0499
        // is off by 3e-5, within 31.05e-5 plus 1e-6.
        EXPECT_NEAR (valueIn (back.state, p->id), expected, std::abs (expected) * 1e-5 + 1e-6) << p->id;
    }
}

TEST_F (PresetParserTest, ReadsWhatOtherToolsWrite)
{
    struct Case
    {
        const char* name;
        juce::String text;
        const char* id;
        double expected;
    };
    // Cases that expect the value to stay untouched compare against this default.
    const auto attack = list.findById ("AmpAttack")->defaultValue;
    // A later key overrides an earlier one, and an unknown destination keeps the default while an
    // unknown choice text gives 0. A string for a numeric parameter is ignored, and the root and
    // dictionary tag names do not matter.
    const std::vector<Case> cases {
        { "a later value wins", presetText ({}, { { "AmpAttack", "real", "10" }, { "AmpAttack", "real", "20" } }), "AmpAttack", 20 },
        { "integer reads like real", presetText ({}, { { "AmpAttack", "integer", "12" } }), "AmpAttack", 12 },
        { "missing parameters keep their default", presetText ({}, { { "AmpDecay", "real", "5" } }), "AmpAttack", attack },
        { "unknown keys are ignored", presetText ({}, { { "NoSuchThing", "real", "5" } }), "AmpAttack", attack },
        { "a value before any key is ignored", "<plist><dict><real>7</real></dict></plist>", "AmpAttack", attack },
        { "a number that is not finite keeps the default", presetText ({}, { { "AmpAttack", "real", "nan" } }), "AmpAttack", attack },
        { "an unknown destination keeps the default", presetText ({}, { { "Lfo1Destination1", "string", "Nowhere" } }), "Lfo1Destination1",
          list.findById ("Lfo1Destination1")->defaultValue },
        { "an unknown choice text gives 0", presetText ({}, { { "WaveshaperAlgorithm", "string", "Loud" } }), "WaveshaperAlgorithm", 0 },
        { "a choice by its text", presetText ({}, { { "WaveshaperAlgorithm", "string", "Sigmoid" } }), "WaveshaperAlgorithm", 4 },
        { "a string for a numeric parameter is ignored", presetText ({}, { { "AmpAttack", "string", "99" } }), "AmpAttack", attack },
        { "any root and dictionary names", "<root><whatever><key>AmpAttack</key><real>4</real></whatever></root>", "AmpAttack", 4 },
        // Numbers: the whole text is a decimal number, held inside the range; anything else keeps the default.
        { "spaces around a number", presetText ({}, { { "AmpAttack", "real", " 12\n" } }), "AmpAttack", 12 },
        { "a number beyond the range is held at its end", presetText ({}, { { "AmpAttack", "real", "1e300" } }), "AmpAttack",
          list.findById ("AmpAttack")->maximum },
        { "and below it at the other", presetText ({}, { { "AmpAttack", "integer", "-1e300" } }), "AmpAttack", list.findById ("AmpAttack")->minimum },
        { "hexadecimal keeps the default", presetText ({}, { { "AmpAttack", "real", "0x10" } }), "AmpAttack", attack },
        { "an exponent without digits keeps the default", presetText ({}, { { "AmpAttack", "real", "1e" } }), "AmpAttack", attack },
        { "two points keep the default", presetText ({}, { { "AmpAttack", "real", "1..2e+-3" } }), "AmpAttack", attack },
        { "a decimal comma keeps the default", presetText ({}, { { "AmpAttack", "real", "12,5" } }), "AmpAttack", attack },
        { "a junk value keeps the earlier one", presetText ({}, { { "AmpAttack", "real", "10" }, { "AmpAttack", "real", "fast" } }), "AmpAttack", 10 },
    };
    for (const auto& c : cases)
    {
        const auto data = read (c.text);
        EXPECT_TRUE (data.readable) << c.name;
        // The 1e-4 tolerance covers the float storage of values such as a clamped maximum.
        EXPECT_NEAR (valueIn (data.state, c.id), c.expected, 1e-4) << c.name;
        // The tree holds numbers, never a text a later save would have to read again.
        for (const auto& param : data.state)
            EXPECT_FALSE (param.getProperty ("value").isString()) << c.name << ": " << param.getProperty ("id").toString();
    }
}

TEST_F (PresetParserTest, WritesOnlyNumbersItsReaderTakes)
{
    // Trees a damaged state or an older version left behind: a number as text, beyond the
    // range, not finite. Each is written as the reader takes it back, held inside the range.
    const auto* attack = list.findById ("AmpAttack");
    // A numeric text, an out-of-range or infinite number is written as the nearer end of the
    // range; NaN falls back to the default held inside the range.
    const std::vector<std::pair<juce::var, float>> cases {
        { juce::var ("1e300"), attack->maximum },
        { juce::var (1e300), attack->maximum },
        { juce::var (-1e300), attack->minimum },
        { juce::var (std::numeric_limits<double>::infinity()), attack->maximum },
        { juce::var (std::nan ("")), std::clamp (attack->defaultValue, attack->minimum, attack->maximum) },
    };
    for (const auto& [stored, expected] : cases)
    {
        auto state = defaultState.createCopy();
        state.getChildWithProperty ("id", "AmpAttack").setProperty ("value", stored, nullptr);
        const auto document = parser.writePreset (state, &list, {});
        const auto* dictionary = document->getFirstChildElement();
        ASSERT_NE (dictionary, nullptr);
        for (int i = 0; i + 1 < dictionary->getNumChildElements(); i += 2)
        {
            if (const auto* value = dictionary->getChildElement (i + 1); value->hasTagName ("real"))
            {
                // Every real the writer emits must be accepted by parseStoredNumber, the same
                // check the reader applies.
                EXPECT_TRUE (parseStoredNumber (value->getAllSubText().toStdString()).has_value()) << stored.toString() << ": " << value->getAllSubText();
            }
        }
        // Compared as floats because the expected range ends and default are floats.
        EXPECT_FLOAT_EQ (static_cast<float> (valueIn (read (document->toString()).state, "AmpAttack")), expected) << stored.toString();
    }
}

TEST_F (PresetParserTest, ADocumentThatDoesNotParseIsMarkedUnreadable)
{
    // A document type declaration, even the common one of property lists, is refused with the document.
    for (const juce::String text : { "", "not xml at all", "<plist><dict>", "<plist/>", "<plist>just text</plist>",
                                     "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">"
                                     "<plist><dict><key>AmpAttack</key><real>3</real></dict></plist>" })
    {
        // Covers empty text, non-XML, an unclosed dict, a plist with no dict or only text, and a
        // document carrying a DOCTYPE.
        const auto data = read (text);
        EXPECT_FALSE (data.readable) << text;
        // An unreadable document leaves the state exactly at the default and collects no extra
        // values.
        EXPECT_TRUE (data.state.isEquivalentTo (defaultState)) << text;
        EXPECT_TRUE (data.extraValues.empty());
    }
}

TEST_F (PresetParserTest, ExtraKeysAreCollectedAsText)
{
    // Only keys named here are collected as extra values; all others are skipped.
    parser.extraKeys = { "Osc1Wavetable", "Osc2Wavetable" };
    const auto data = read (presetText ({}, { { "Osc1Wavetable", "string", "Basics/Basic" }, { "Osc2Wavetable", "string", "" },
                                                { "Osc1Wavetable", "string", "User/Pad" }, { "Other", "string", "x" } }));
    // A later Osc1Wavetable replaces the earlier one, and the empty Osc2Wavetable string is not
    // collected, so one entry remains.
    ASSERT_EQ (data.extraValues.size(), 1u);
    EXPECT_EQ (data.extraValues.at ("Osc1Wavetable"), "User/Pad");
}

TEST (PresetCategories, AreReadInLowerCaseFromTheCategoriesArray)
{
    struct Case
    {
        const char* name;
        juce::String text;
        std::vector<juce::String> expected;
    };
    const std::vector<Case> cases {
        { "lower-cased, in order", presetText ({ "Bass", "LEAD" }), { "bass", "lead" } },
        { "empty elements are skipped", "<plist><dict><key>Categories</key><array><string/><string>Pad</string></array></dict></plist>", { "pad" } },
        { "no categories key", presetText ({}), {} },
        { "an empty array", "<plist><dict><key>Categories</key><array/></dict></plist>", {} },
        { "an array under another key", "<plist><dict><key>Tags</key><array><string>x</string></array></dict></plist>", {} },
        { "only the first categories array", "<plist><dict><key>Categories</key><array><string>a</string></array>"
                                              "<key>Categories</key><array><string>b</string></array></dict></plist>", { "a" } },
        { "does not parse", "<plist><dict>", {} },
    };
    for (const auto& c : cases)
    {
        // Only the first Categories array counts, its empty strings are dropped, and a document
        // that does not parse gives no categories.
        EXPECT_EQ (readPresetCategories (parseDocument (c.text).get()), c.expected) << c.name;
    }
}

TEST (PresetPackInformation, ReadsNameDescriptionLinkAndOwnFlag)
{
    struct Case
    {
        const char* name;
        juce::String body;
        const char* packName;
        const char* description;
        const char* link;
        bool own;
    };
    const std::vector<Case> cases {
        { "all keys", "<key>PackName</key><string>Bank B</string><key>PackDescription</key><string>Warm</string>"
                      "<key>WebURL</key><string>https://example.org/b</string><key>TarvenPack</key><true/>",
          "Bank B", "Warm", "https://example.org/b", true },
        { "desktop description first wins", "<key>PackDescription_desktop</key><string>Desk</string><key>PackDescription</key><string>Plain</string>",
          "", "Desk", "", false },
        { "desktop description last wins", "<key>PackDescription</key><string>Plain</string><key>PackDescription_desktop</key><string>Desk</string>",
          "", "Desk", "", false },
        { "the own-pack key alone counts", "<key>TarvenPack</key>", "", "", "", true },
        { "other keys are ignored", "<key>Author</key><string>Someone</string>", "", "", "", false },
    };
    PresetParser parser;
    for (const auto& c : cases)
    {
        // Each body is wrapped in a plist and dict before parsing.
        const auto info = parser.readPackInfo (parseDocument ("<plist version=\"1.0\"><dict>" + c.body + "</dict></plist>").get());
        // type comes out as 3 in every case here, including the document that does not parse
        // below.
        EXPECT_EQ (info.type, 3) << c.name;
        EXPECT_EQ (info.packName, c.packName) << c.name;
        EXPECT_EQ (info.packDescription, c.description) << c.name;
        // toString with false gives the link without its parameters.
        EXPECT_EQ (info.webLink.toString (false), c.link) << c.name;
        // The TarvenPack key alone, even with no value element after it, marks an own pack.
        EXPECT_EQ (info.isOwnPack, c.own) << c.name;
    }

    EXPECT_EQ (parser.readPackInfo (parseDocument ("<plist").get()).type, 3);
}

TEST_F (PresetParserTest, FilesAreWrittenInTheFrameworksTextForm)
{
    ScopedDataFolders folders;
    const auto file = folders.root.getChildFile ("Written.ksprs");

    const auto withCategories = parser.writePreset (defaultState, &list, { "Pad" });
    // writePresetDocument answers true when the file was written.
    ASSERT_TRUE (writePresetDocument (*withCategories, file));
    const auto text = file.loadFileAsString();
    // The file starts with an XML declaration, uses CRLF line endings and two-space indentation,
    // and lists Categories first, lower-cased.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<plist version=\"1.0\">\r\n  <dict>\r\n"
                                  "    <key>Categories</key>\r\n    <array>\r\n      <string>pad</string>\r\n    </array>\r\n"))
        << text.substring (0, 300);
    EXPECT_TRUE (text.endsWith ("  </dict>\r\n</plist>\r\n"));
    // Parameters follow in the tree's (identifier) order.
    EXPECT_LT (text.indexOf ("<key>AmpAttack</key>"), text.indexOf ("<key>AmpDecay</key>"));

    const auto withoutCategories = parser.writePreset (defaultState, &list, {});
    // With no categories the Categories key is left out entirely rather than written as an empty
    // array.
    EXPECT_FALSE (withoutCategories->toString().contains ("Categories"));
}
} // namespace
} // namespace kestrun
