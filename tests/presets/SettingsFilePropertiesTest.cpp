/*
 * These tests check SettingsFileProperties against a settings file written by juce::PropertiesFile
 * and reached through a relative symbolic link. Each value change should be written to the real
 * file, leaving the link and the file's 0600 mode as they were. A change that stores nothing new
 * should leave the bytes untouched. A failed write should be reported through onWriteProblem and
 * carried into the next write. An unreadable file should be set aside beside the real file, with
 * one onNotice message. SettingsTellingTest checks which dialog text SettingsTelling::met returns
 * for each failure or notice, and what storeAtQuit gathers from the writes made inside its
 * callback.
 */
#include "PresetTestSupport.h"

#include "presets/SettingsFileProperties.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
using namespace testing;

/**
    The standalone application's settings file, as the framework's own
    properties file wrote it for earlier versions: the audio device as a
    child element, the instrument's state as text.
*/
class StandaloneSettings : public ::testing::Test
{
protected:
    // The framework itself writes the file, so the tests start from exactly the form
    // PropertiesFile saves: the XmlElement becomes a child element, and the other values become
    // attributes.
    void SetUp() override
    {
        ASSERT_TRUE (dotfiles.createDirectory());
        juce::PropertiesFile::Options options;
        options.applicationName = "Kestrun";
        options.filenameSuffix = ".settings";
        juce::PropertiesFile framework (real, options);
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "ALSA");
        device.setAttribute ("audioOutputDeviceName", "Built-in \"Audio\"");
        framework.setValue ("audioSetup", &device);
        framework.setValue ("filterState", "VC2!AQAAAA");
        framework.setValue ("windowX", 100);
        ASSERT_TRUE (framework.save());
        // The mode is narrowed so that the check after each write can tell whether the permissions
        // were kept.
        ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
        // The target is relative and resolves from folders.root, where the link lies, so it leads
        // to real.
        ASSERT_EQ (::symlink ("dotfiles/TARVEN Kestrun.settings", link.getFullPathName().toRawUTF8()), 0);
    }

    ScopedDataFolders folders;
    const juce::File dotfiles = folders.root.getChildFile ("dotfiles");
    const juce::File real = dotfiles.getChildFile ("TARVEN Kestrun.settings");
    /** Where the application looks: a dotfile manager's link to the real file. */
    const juce::File link = folders.root.getChildFile ("TARVEN Kestrun.settings");
};

TEST_F (StandaloneSettings, ReadWhatTheFrameworkWroteAndWriteEachChangeThroughTheLinkKeepingThePermissions)
{
    // The object is built on the link path, not on real, so every write must go through the link.
    SettingsFileProperties settings (link);
    juce::StringArray problems;
    settings.onWriteProblem = [&] (const juce::String& problem) { problems.add (problem); };

    const auto device = settings.getXmlValue ("audioSetup");
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getStringAttribute ("audioOutputDeviceName"), "Built-in \"Audio\"");
    EXPECT_EQ (settings.getValue ("filterState"), "VC2!AQAAAA");
    EXPECT_EQ (settings.getIntValue ("windowX"), 100);
    // Compared at the end to show that the changes, taken together, did alter the file.
    const auto before = real.loadFileAsString();

    struct Case
    {
        const char* name;
        std::function<void()> change;
        const char* key;
        juce::String stored; // what the file holds for the key afterwards
        // False only when the file's bytes must stay identical, as when windowX is set to the 100
        // it already holds.
        bool written;
    };
    const std::vector<Case> cases {
        { "a value as it was", [&] { settings.setValue ("windowX", 100); }, "windowX", "100", false },
        { "the instrument's state when the window closes", [&] { settings.setValue ("filterState", "VC2!BBBBBB"); }, "filterState", "VC2!BBBBBB", true },
        { "the window's place", [&] { settings.setValue ("windowY", 42); }, "windowY", "42", true },
        { "the audio device", [&]
          {
              juce::XmlElement changed ("DEVICESETUP");
              changed.setAttribute ("deviceType", "JACK");
              settings.setValue ("audioSetup", &changed);
          },
          "audioSetup", "<DEVICESETUP deviceType=\"JACK\"/>", true },
        // The window's "reset to default state" forgets the instrument's state.
        { "a value removed", [&] { settings.removeValue ("filterState"); }, "filterState", "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytesBefore = real.loadFileAsString();
        c.change();
        // Comparing raw bytes, not values, catches a rewrite that changed nothing.
        EXPECT_EQ (real.loadFileAsString() != bytesBefore, c.written);
        // A separate SettingsFile on the real path reads what is on disk, independent of the
        // object under test.
        EXPECT_EQ (SettingsFile (real).getValue (c.key), c.stored);
        EXPECT_TRUE (isLink (link));
        EXPECT_EQ (modeOf (real), 0600);
    }
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");

    // The framework reads the file back as it reads its own.
    juce::PropertiesFile::Options options;
    // Default options with an explicit path, so the framework reads the real file directly, as it
    // would its own.
    juce::PropertiesFile framework (real, options);
    EXPECT_EQ (framework.getValue ("windowY"), "42");
    const auto frameworkDevice = framework.getXmlValue ("audioSetup");
    ASSERT_NE (frameworkDevice, nullptr);
    EXPECT_EQ (frameworkDevice->getStringAttribute ("deviceType"), "JACK");
    // A removed key reads back as an empty string.
    EXPECT_FALSE (framework.getValue ("filterState").isNotEmpty());
    EXPECT_NE (real.loadFileAsString(), before);
}

TEST_F (StandaloneSettings, AWriteThatFailsIsToldAndTheValueIsWrittenWithTheNextChange)
{
    SettingsFileProperties settings (link);
    juce::StringArray problems;
    settings.onWriteProblem = [&] (const juce::String& problem) { problems.add (problem); };

    // Something that is no file stands where the link leads.
    ASSERT_TRUE (real.deleteFile());
    // A directory at the link's target makes the next write fail without breaking the link itself.
    ASSERT_TRUE (real.createDirectory());
    settings.setValue ("filterState", "VC2!CCCCCC");
    // Exactly one report: the failed write is told once, and its message names the target path and
    // the reason.
    ASSERT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].contains (real.getFullPathName())) << problems[0];
    EXPECT_TRUE (problems[0].contains ("is not a plain file")) << problems[0];

    ASSERT_TRUE (real.deleteRecursively());
    // This change succeeds, and the filterState value from the refused write is stored along with
    // it.
    settings.setValue ("windowX", 7);
    // Still one: a successful write reports nothing.
    EXPECT_EQ (problems.size(), 1);
    EXPECT_EQ (SettingsFile (real).getValue ("filterState"), "VC2!CCCCCC");
    EXPECT_EQ (SettingsFile (real).getValue ("windowX"), "7");
    EXPECT_TRUE (isLink (link));
}

TEST_F (StandaloneSettings, AFileTheReaderRefusesIsToldOnceAsANoticeWhenItIsKeptBesideAndWrittenAnew)
{
    // Edited by hand: an entity a browser knows and the reader refuses.
    const juce::String edited = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<PROPERTIES>\n  <VALUE name=\"windowX\" val=\"100&nbsp;\"/>\n</PROPERTIES>\n";
    // The arguments write plain UTF-8 with no byte-order mark and line-feed line ends, so the kept
    // copy can be compared byte for byte.
    ASSERT_TRUE (real.replaceWithText (edited, false, false, "\n"));
    SettingsFileProperties settings (link);
    juce::StringArray problems, notices;
    settings.onWriteProblem = [&] (const juce::String& problem) { problems.add (problem); };
    settings.onNotice = [&] (const juce::String& notice) { notices.add (notice); };

    settings.setValue ("filterState", "VC2!DDDDDD");
    // The copy sits beside the real file, not beside the link, with ".unreadable" appended to its
    // full name.
    const juce::File kept (real.getFullPathName() + ".unreadable");
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0], "\"" + real.getFullPathName() + "\" could not be read; kept as \"" + kept.getFullPathName() + "\" and written anew");
    EXPECT_EQ (kept.loadFileAsString(), edited);
    EXPECT_EQ (SettingsFile (real).getValue ("filterState"), "VC2!DDDDDD");

    // The new file reads: nothing more is kept beside or told.
    settings.setValue ("windowY", 42);
    // The freshly written file reads cleanly, so no second copy is made and no second notice is
    // given.
    EXPECT_EQ (notices.size(), 1);
    EXPECT_EQ (SettingsFile (real).getValue ("windowY"), "42");
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
    EXPECT_TRUE (isLink (link));
}
TEST (SettingsTellingTest, EachTextIsToldOnceInABoxOfItsKindAndStoringAtQuitTellsAllItMet)
{
    using Kind = SettingsTelling::Kind;
    const juce::String busy = "\"/home/u/.config/TARVEN Kestrun.settings\" is busy";
    const juce::String setAside = "\"/home/u/.config/TARVEN Kestrun.settings\" could not be read; kept as \"...\" and written anew";
    // The expected dialog text is the kind's heading line followed by the met text.
    const auto failureBox = "The settings could not be saved:\n" + busy;
    const auto noticeBox = "The settings were saved in a new file:\n" + setAside;
    struct Met
    {
        Kind kind;
        juce::String text;
    };
    const Met failure { Kind::failure, busy }, notice { Kind::notice, setAside };
    struct Quit
    {
        std::vector<Met> met;
        juce::String box;
    };
    struct Case
    {
        const char* name;
        std::vector<Met> session;
        /** The box each write of the session shows (empty: none). */
        std::vector<juce::String> sessionBoxes;
        /** Each time the settings are stored at quit (again when a quit was cancelled): what the writes meet, and the box. */
        std::vector<Quit> quits;
    };
    const std::vector<Case> cases {
        { "a failure, met again at quit", { failure }, { failureBox }, { { { failure }, failureBox } } },
        { "a failure, the file mended before quitting", { failure }, { failureBox }, { { {}, "" } } },
        { "the same failure twice", { failure, failure }, { failureBox, "" }, { { {}, "" } } },
        { "the settings file set aside", { notice }, { noticeBox }, { { {}, "" } } },
        { "a failure told before, and a file set aside at quit", { failure }, { failureBox }, { { { failure, notice }, failureBox + "\n\n" + noticeBox } } },
        { "a quit cancelled and made again", {}, {}, { { { failure, notice }, failureBox + "\n\n" + noticeBox }, { { notice }, noticeBox } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettingsTelling telling;
        std::vector<juce::String> boxes;
        // Each session write records the returned box; an empty string means nothing is shown, as
        // for the repeated failure.
        for (const auto& met : c.session)
            boxes.push_back (telling.met (met.kind, met.text));
        EXPECT_EQ (boxes, c.sessionBoxes);
        for (const auto& quit : c.quits)
        {
            // storeAtQuit runs the callback, then returns every box met during it, joined by a
            // blank line, failures first.
            EXPECT_EQ (telling.storeAtQuit ([&]
            {
                for (const auto& met : quit.met)
                    (void) telling.met (met.kind, met.text);
            }),
                       quit.box);
            // A failure is reported at quit exactly when the returned box begins with the failure
            // heading.
            EXPECT_EQ (telling.anyFailureAtQuit(), quit.box.startsWith ("The settings could not be saved"));
        }
    }
}
} // namespace
} // namespace kestrun
