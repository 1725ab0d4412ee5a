#include "PresetTestSupport.h"
#include "support/HostileDocuments.h"

#include "core/KestrunProcessor.h"
#include "presets/FactoryContent.h"
#include "presets/SettingsFile.h"
#include "presets/XmlReader.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kestrun
{
namespace
{
using namespace testing;
using namespace std::string_literals;

XmlReadResult read (const std::string& bytes)
{
    return readXmlDocument (bytes.data(), bytes.size());
}

/** What the framework's own parser makes of the same bytes (as the instrument read text before). */
std::unique_ptr<juce::XmlElement> frameworkRead (const void* data, size_t size)
{
    return juce::XmlDocument (juce::String::createStringFromData (data, static_cast<int> (size))).getDocumentElement();
}

TEST (XmlReader, RefusesEachHostileKindForItsReason)
{
    for (const auto& c : test::hostileDocuments())
    {
        SCOPED_TRACE (c.name);
        const auto result = read (c.bytes);
        EXPECT_EQ (result.root, nullptr);
        EXPECT_STREQ (describeXmlRefusal (result.refusal), describeXmlRefusal (c.refusal));

        // The same text inside a host state is refused alike (its BOM-less text is always UTF-8).
        const auto state = test::binaryState (c.bytes);
        const auto fromState = readXmlState (state.getData(), state.getSize());
        EXPECT_EQ (fromState.root, nullptr);
        if (! c.bytes.empty() && c.bytes[0] != '\xff')
        {
            EXPECT_STREQ (describeXmlRefusal (fromState.refusal), describeXmlRefusal (c.refusal));
        }
    }
}

TEST (XmlReader, ReportsWhereTheRootAndItsChildElementsLie)
{
    const auto slice = [] (const std::string& bytes, size_t begin, size_t end) { return bytes.substr (begin, end - begin); };

    // After a byte-order mark and a declaration; an empty child, a comment, a child with content, text.
    const std::string document = "\xef\xbb\xbf<?xml version=\"1.0\"?>\r\n<r a=\"1\">\r\n  <e/><!-- <c/> --><f x='2'>t<g/></f>text</r>\n";
    const auto result = read (document);
    ASSERT_NE (result.root, nullptr);
    const auto& root = result.rootRange;
    EXPECT_EQ (slice (document, root.begin, root.contentBegin), "<r a=\"1\">");
    EXPECT_EQ (slice (document, root.contentEnd, root.end), "</r>");
    ASSERT_EQ (result.childRanges.size(), 2u);
    const auto& empty = result.childRanges[0];
    EXPECT_EQ (slice (document, empty.begin, empty.end), "<e/>");
    EXPECT_TRUE (empty.contentBegin == empty.end && empty.contentEnd == empty.end);
    const auto& full = result.childRanges[1];
    EXPECT_EQ (slice (document, full.begin, full.end), "<f x='2'>t<g/></f>");
    EXPECT_EQ (slice (document, full.contentBegin, full.contentEnd), "t<g/>");

    // An empty root has no children and no content.
    const auto alone = read ("<r/>");
    ASSERT_NE (alone.root, nullptr);
    EXPECT_TRUE (alone.childRanges.empty());
    EXPECT_TRUE (alone.rootRange.begin == 0 && alone.rootRange.contentBegin == 4 && alone.rootRange.contentEnd == 4 && alone.rootRange.end == 4);
}

TEST (XmlReader, ReadsAsTheFrameworksParserDid)
{
    // Documents the framework's parser reads safely; the tree must be the same, text, CDATA and order alike.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "attributes in order, with every predefined entity", "<a z=\"1\" b='2' m=\"&lt;&amp;&gt;&quot;&apos;\"/>" },
        { "whitespace between elements is left out", "<a>\n  <b>x</b>\n  <c/>\n\t</a>" },
        { "text keeps its own whitespace", "<a>  x  y  </a>" },
        { "text around a comment is one text", "<a>x<!-- c -->y</a>" },
        { "a comment between elements", "<a><b/><!-- c --><c/></a>" },
        { "CDATA is a text of its own", "<a>x<![CDATA[ <y> & ]]>z</a>" },
        { "whitespace-only CDATA is kept", "<a><![CDATA[  ]]></a>" },
        { "text between elements", "<a>x<b/>  <c/>y</a>" },
        { "character references", "<a>&#233;&#x1F600;&#10;&#9;</a>" },
        { "line ends become line feeds", "<a>one\r\ntwo\rthree</a>" },
        { "a declaration and comments around the root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- lead -->\n<a/>\n<!-- tail -->\n" },
        { "a byte-order mark", "\xef\xbb\xbf<a>b</a>" },
        { "UTF-8 text", "<a n=\"Gl\xc3\xbc" "ck\">\xe2\x82\xac \xf0\x9f\x98\x80</a>" },
        { "UTF-16, little end first", "\xff\xfe<\0a\0 \0b\0=\0\"\0\xe9\0\"\0>\0x\0<\0/\0a\0>\0"s },
        { "UTF-16, big end first", "\xfe\xff\0<\0a\0>\x20\xac\0<\0/\0a\0>"s },
        { "a declared encoding is not followed", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>plain</a>" },
        { "names with colons, dots and dashes", "<p:a xmlns:p=\"urn:x\" p:b.c-d=\"1\"><_e/></p:a>" },
        { "as deep as allowed", test::nested (maximumXmlDepth) },
        { "as many attributes as allowed", test::manyAttributes (maximumXmlAttributesPerElement) },
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        const auto result = read (bytes);
        ASSERT_NE (result.root, nullptr) << describeXmlRefusal (result.refusal);
        EXPECT_EQ (result.refusal, XmlRefusal::none);
        const auto expected = frameworkRead (bytes.data(), bytes.size());
        ASSERT_NE (expected, nullptr);
        EXPECT_TRUE (result.root->isEquivalentTo (expected.get(), false))
            << result.root->toString() << "\nthe framework read\n" << expected->toString();
    }

    // A character beyond the first 65536 in UTF-16 is one character, in either byte order.
    for (const auto& bytes : { "\xff\xfe<\0a\0>\0\x3d\xd8\x00\xde<\0/\0a\0>\0"s, "\xfe\xff\0<\0a\0>\xd8\x3d\xde\x00\0<\0/\0a\0>"s })
    {
        const auto result = read (bytes);
        ASSERT_NE (result.root, nullptr) << describeXmlRefusal (result.refusal);
        EXPECT_EQ (result.root->getAllSubText(), juce::String::fromUTF8 ("\xf0\x9f\x98\x80"));
    }

    // The shapes that matter, spelled out.
    const auto cdata = read ("<a>x<![CDATA[ <y> ]]>z<!-- c -->w</a>");
    ASSERT_NE (cdata.root, nullptr);
    ASSERT_EQ (cdata.root->getNumChildElements(), 3);
    EXPECT_EQ (cdata.root->getChildElement (1)->getText(), " <y> ");
    EXPECT_EQ (cdata.root->getChildElement (2)->getText(), "zw");
}

TEST (XmlReader, BuildsLargeDocumentsInOrder)
{
    // Appending a child walks the framework's list; the reader must not, or this would take hours.
    std::string text = "<a>";
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        text += "<b n=\"" + std::to_string (i) + "\"/>";
    text += "</a>";
    const auto result = read (text);
    ASSERT_NE (result.root, nullptr);
    ASSERT_EQ (result.root->getNumChildElements(), count);
    int expected = 0;
    for (const auto* child : result.root->getChildIterator())
        ASSERT_EQ (child->getIntAttribute ("n"), expected++);
}

TEST (XmlReader, ReadsAStateOnlyWithinItsLength)
{
    const std::string document = "<Parameters><PARAM id=\"AmpAttack\" value=\"1\"/></Parameters>";
    for (const auto& [name, block] : test::damagedStateHeaders (document))
    {
        const auto result = readXmlState (block.getData(), block.getSize());
        EXPECT_EQ (result.root, nullptr) << name;
        EXPECT_NE (result.refusal, XmlRefusal::none) << name;
    }
    EXPECT_EQ (readXmlState (nullptr, 100).refusal, XmlRefusal::stateHeader);

    // What follows the text is not read: the framework's zero byte, or whatever a host appended.
    auto padded = test::binaryState (document);
    padded.append ("<junk>&undeclared;", 18);
    const auto result = readXmlState (padded.getData(), padded.getSize());
    ASSERT_NE (result.root, nullptr) << describeXmlRefusal (result.refusal);
    EXPECT_EQ (result.root->getChildByName ("PARAM")->getStringAttribute ("id"), "AmpAttack");

    // A length that counts the zero byte ending the text (or several) reads as the framework's own
    // reader did, which stopped at the first; anything else after the root stays an error.
    using namespace std::string_literals;
    const auto size = static_cast<std::uint32_t> (document.size());
    const std::vector<std::tuple<const char*, std::string, std::uint32_t, bool>> endings {
        { "the final zero counted", document, size + 1, true },
        { "zeros counted", document + "\0\0\0"s, size + 4, true },
        { "a line end and a zero counted", document + "\n", size + 2, true },
        { "a zero, then text", document + "\0x"s, size + 3, false },
        { "a zero, then a space", document + "\0 "s, size + 3, false },
        { "only zeros", std::string (8, '\0'), 9, false },
    };
    for (const auto& [name, text, length, read] : endings)
    {
        const auto block = test::binaryState (text, 0x21324356, length);
        const auto ended = readXmlState (block.getData(), block.getSize());
        EXPECT_EQ (ended.root != nullptr, read) << name << ": " << describeXmlRefusal (ended.refusal);
    }

    // A state far larger than any real one is refused by its length alone.
    const auto huge = test::binaryState (std::string (maximumDocumentBytes + 1, ' '));
    EXPECT_EQ (readXmlState (huge.getData(), huge.getSize()).refusal, XmlRefusal::tooLarge);
}

/**
    Every document the instrument writes or ships reads into the tree the
    framework's parser made of it: the factory archive's presets and pack
    information, a saved state and a settings file.
*/
TEST (XmlReader, ReadsEveryDocumentTheInstrumentWritesOrShipsAsTheFrameworkDid)
{
    ScopedDataFolders folders;
    const auto expectSameTree = [] (const void* data, size_t size, const juce::String& what)
    {
        const auto strict = readXmlDocument (data, size);
        const auto framework = frameworkRead (data, size);
        ASSERT_NE (framework, nullptr) << what;
        ASSERT_NE (strict.root, nullptr) << what << ": " << describeXmlRefusal (strict.refusal);
        EXPECT_TRUE (strict.root->isEquivalentTo (framework.get(), false)) << what;
    };

    const auto archive = getFactoryArchive();
    juce::MemoryInputStream stream (archive.data, archive.size, false);
    juce::ZipFile zip (stream);
    int documents = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        if (! name.endsWith (".ksprs") && ! name.endsWith (".plist"))
            continue;
        const std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (i));
        ASSERT_NE (entry, nullptr) << name;
        juce::MemoryBlock bytes;
        entry->readIntoMemoryBlock (bytes);
        expectSameTree (bytes.getData(), bytes.getSize(), name);
        ++documents;
    }
    if (documents == 0)
        std::cout << "this build has no factory presets; only the state and the settings file were compared\n";

    // A state with a preset name and favourites full of characters that need escaping.
    KestrunProcessor processor;
    const auto odd = juce::String::fromUTF8 ("Say \"Hi\" & <Bye> Gl\xc3\xbc" "ck \xf0\x9f\x8e\xb9");
    ASSERT_TRUE (processor.getPresetManager().saveUserPreset (odd, { "pad", "r&b" }));
    ASSERT_TRUE (processor.getPresetManager().selectPresetByName (odd, true));
    auto& attack = *processor.getParameterTree().getParameter ("AmpAttack");
    attack.setValueNotifyingHost (0.37f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto strictState = readXmlState (state.getData(), state.getSize());
    const auto frameworkState = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (strictState.root, nullptr) << describeXmlRefusal (strictState.refusal);
    ASSERT_NE (frameworkState, nullptr);
    EXPECT_TRUE (strictState.root->isEquivalentTo (frameworkState.get(), false));
    EXPECT_EQ (strictState.root->getStringAttribute ("PresetName"), odd.toUpperCase());

    // The user preset as written, and the settings file.
    const auto presetBytes = folders.userPresets().getChildFile (odd + ".ksprs").loadFileAsString();
    expectSameTree (presetBytes.toRawUTF8(), presetBytes.getNumBytesAsUTF8(), "a user preset");

    SettingsFile settings (folders.root.getChildFile ("odd.settings"));
    ASSERT_TRUE (settings.setValue ("favourites", "USER/" + odd.toUpperCase() + "\nESSENTIALS/HYPERSAW\n"));
    ASSERT_TRUE (settings.setValue ("other", "a < b & c\tand\r\nlines"));
    juce::MemoryBlock settingsBytes;
    ASSERT_TRUE (settings.getFile().loadFileAsData (settingsBytes));
    expectSameTree (settingsBytes.getData(), settingsBytes.getSize(), "the settings file");
    EXPECT_EQ (SettingsFile (settings.getFile()).getValue ("favourites"), "USER/" + odd.toUpperCase() + "\nESSENTIALS/HYPERSAW\n");
}
} // namespace
} // namespace kestrun
