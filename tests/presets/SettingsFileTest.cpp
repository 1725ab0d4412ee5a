#include "PresetTestSupport.h"

#include "core/KestrunProcessor.h"
#include "presets/DataFolders.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
using namespace testing;

std::string bytesOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void write (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    out.close();
    ASSERT_TRUE (out.good()) << file.getFullPathName();
}

bool isLink (const juce::File& file)
{
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode);
}

std::string linkText (const juce::File& file)
{
    char text[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length > 0 ? std::string (text, static_cast<size_t> (length)) : std::string();
}

void makeLink (const juce::File& link, const std::string& target)
{
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ (::symlink (target.c_str(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

/** The text as UTF-16, little-endian, after its byte-order mark. */
std::string utf16 (const std::string& ascii)
{
    std::string bytes = "\xff\xfe";
    for (const auto c : ascii)
        bytes += std::string { c, '\0' };
    return bytes;
}

/** Instances of the instrument sharing the user's settings file in a private data tree. */
class UserSettings : public ::testing::Test
{
protected:
    std::vector<juce::String> favouritesOf (KestrunProcessor& instance) const
    {
        std::vector<juce::String> names;
        for (const auto* preset : instance.getPresetManager().presets)
            if (preset->favourite)
                names.push_back (preset->name);
        return names;
    }

    /** Flips a preset's star as the preset browser does; the editor then stores the favourites. */
    void toggle (KestrunProcessor& instance, const juce::String& name)
    {
        auto& manager = instance.getPresetManager();
        const auto found = std::find_if (manager.presets.begin(), manager.presets.end(), [&] (const Preset* p) { return p->name == name; });
        ASSERT_NE (found, manager.presets.end()) << name;
        (*found)->setFavourite (! (*found)->favourite);
        manager.storeFavourites();
    }

    ScopedDataFolders folders;
    const juce::File settingsFile = getSettingsFile();
    /** Where a dotfile manager keeps the real file. */
    const juce::File dotfile = folders.root.getChildFile ("dotfiles/kestrun.settings");
};

/** The XML declaration as an editor with line feeds leaves it. */
constexpr const char* header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

TEST_F (UserSettings, HandEditedFilesStayAsTheyAreAndAChangeAltersOnlyItsOwnLine)
{
    struct Case
    {
        const char* name;
        std::string before;
        std::vector<juce::String> favourites;
        const char* toggled;
        std::string after;
        bool throughLink = false;
    };
    const std::vector<Case> cases {
        { "the framework's own form, CRLF line ends",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\r\n"
          "  <VALUE name=\"window\" val=\"800 600\"/>\r\n</PROPERTIES>\r\n",
          { "DEFAULT" }, "BRASS",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\r\n"
          "  <VALUE name=\"window\" val=\"800 600\"/>\r\n</PROPERTIES>\r\n" },
        { "favourites with CRLF line ends",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#13;&#10;ESSENTIALS/ACID LINE&#13;&#10;\"/>\n</PROPERTIES>\n",
          { "DEFAULT", "ACID LINE" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#13;&#10;ESSENTIALS/ACID LINE&#13;&#10;ESSENTIALS/BRASS&#13;&#10;\"/>\n</PROPERTIES>\n" },
        { "no final line ends",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT\"/>\n</PROPERTIES>",
          { "DEFAULT" }, "BRASS",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>" },
        { "odd and duplicate lines",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;my own note&#10;A/B/C&#10;&#10;ALL/DEFAULT&#10;"
                                 "USER/ON A DRIVE NOT MOUNTED&#10;\"/>\n</PROPERTIES>\n",
          { "DEFAULT" }, "DEFAULT",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"my own note&#10;A/B/C&#10;&#10;USER/ON A DRIVE NOT MOUNTED&#10;\"/>\n</PROPERTIES>\n" },
        { "a value stored as a child element, a comment, attributes in another order",
          "<PROPERTIES>\n  <!-- kept by hand -->\n  <VALUE name=\"window\"><BOUNDS x=\"1\" y=\"2\"/></VALUE>\n"
          "  <VALUE val='ESSENTIALS/BRASS&#10;'   name=\"favourites\" />\n</PROPERTIES>\n",
          { "BRASS" }, "DEFAULT",
          "<PROPERTIES>\n  <!-- kept by hand -->\n  <VALUE name=\"window\"><BOUNDS x=\"1\" y=\"2\"/></VALUE>\n"
          "  <VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n" },
        { "duplicate keys: the last one counts",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/ACID LINE&#10;\"/>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n"
          "  <VALUE name=\"window\" val=\"1\"/>\n  <VALUE name=\"window\" val=\"2\"/>\n</PROPERTIES>\n",
          { "DEFAULT" }, "BRASS",
          "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ESSENTIALS/ACID LINE&#10;\"/>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n"
          "  <VALUE name=\"window\" val=\"1\"/>\n  <VALUE name=\"window\" val=\"2\"/>\n</PROPERTIES>\n" },
        { "no favourites yet, indented with a tab",
          "<PROPERTIES>\n\t<VALUE name=\"window\" val=\"1\"/>\n</PROPERTIES>\n", {}, "BRASS",
          "<PROPERTIES>\n\t<VALUE name=\"window\" val=\"1\"/>\n\t<VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n" },
        { "no favourites yet, all on one line", "<PROPERTIES><VALUE name=\"window\" val=\"1\"/></PROPERTIES>", {}, "BRASS",
          "<PROPERTIES><VALUE name=\"window\" val=\"1\"/><VALUE name=\"favourites\" val=\"ESSENTIALS/BRASS&#10;\"/></PROPERTIES>" },
        { "a symbolic link",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/>\n</PROPERTIES>\n", { "DEFAULT" }, "BRASS",
          std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\n</PROPERTIES>\n", true },
        // UTF-16 is written anew, in UTF-8 and the framework's form, with every value it held.
        { "UTF-16", utf16 ("<PROPERTIES><VALUE name=\"window\" val=\"1\"/><VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/></PROPERTIES>"),
          { "DEFAULT" }, "BRASS",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n  <VALUE name=\"window\" val=\"1\"/>\r\n"
          "  <VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;ESSENTIALS/BRASS&#10;\"/>\r\n</PROPERTIES>\r\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.deleteFile();
        dotfile.deleteFile();
        const auto& file = c.throughLink ? dotfile : settingsFile;
        write (file, c.before);
        if (c.throughLink)
            makeLink (settingsFile, "../../dotfiles/kestrun.settings");

        // Opened, rescanned, read again as when the browser closes, and closed: nothing is written.
        {
            KestrunProcessor instance;
            EXPECT_EQ (favouritesOf (instance), c.favourites);
            instance.getPresetManager().scanUserPresets();
            instance.loadFavourites();
            instance.getPresetManager().storeFavourites();
        }
        EXPECT_EQ (bytesOf (file), c.before) << "written with nothing changed";

        // One star flipped: that value alone changes, at once, and closing adds nothing.
        {
            KestrunProcessor instance;
            toggle (instance, c.toggled);
            EXPECT_EQ (bytesOf (file), c.after);
        }
        EXPECT_EQ (bytesOf (file), c.after);
        EXPECT_FALSE (juce::File (file.getFullPathName() + ".unreadable").exists());
        if (c.throughLink)
        {
            EXPECT_TRUE (isLink (settingsFile));
            EXPECT_EQ (linkText (settingsFile), "../../dotfiles/kestrun.settings");
        }
    }
}

TEST_F (UserSettings, InstancesAndOtherProcessesKeepEachOthersStarsInEitherOrderOfClosing)
{
    for (const bool firstClosesFirst : { true, false })
    {
        SCOPED_TRACE (firstClosesFirst ? "the first instance closes first" : "the second instance closes first");
        settingsFile.deleteFile();
        auto first = std::make_unique<KestrunProcessor>();
        auto second = std::make_unique<KestrunProcessor>();
        toggle (*first, "BRASS");
        toggle (*second, "ACID LINE");
        // Another process stars a preset meanwhile.
        ASSERT_TRUE (SettingsFile (settingsFile).changeValue ("favourites", [] (const juce::String& text) { return text + "EXPRESSIVE/METAL BELL\n"; }));
        toggle (*first, "DEFAULT");
        // The second one reads them again (as when its browser closes) and takes away the first one's star.
        second->loadFavourites();
        toggle (*second, "BRASS");
        (firstClosesFirst ? first : second).reset();
        (firstClosesFirst ? second : first).reset();

        KestrunProcessor again;
        EXPECT_EQ (favouritesOf (again), (std::vector<juce::String> { "DEFAULT", "ACID LINE", "METAL BELL" }));
    }
}

TEST_F (UserSettings, ChangesGoThroughLinksToTheirLastTarget)
{
    const auto favourites = [] (const juce::File& file) { return SettingsFile (file).getValue ("favourites"); };

    // A chain: a relative link to an absolute one.
    const auto middle = folders.root.getChildFile ("middle.settings");
    write (dotfile, std::string (header) + "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"\"/>\n</PROPERTIES>\n");
    makeLink (middle, dotfile.getFullPathName().toStdString());
    makeLink (settingsFile, "../../middle.settings");
    {
        KestrunProcessor instance;
        toggle (instance, "BRASS");
    }
    EXPECT_TRUE (isLink (settingsFile) && isLink (middle));
    EXPECT_EQ (favourites (dotfile), "ESSENTIALS/BRASS\n");

    // A link to a file that is not there yet: the file is made where it points.
    ASSERT_TRUE (settingsFile.deleteFile() && dotfile.deleteFile());
    makeLink (settingsFile, dotfile.getFullPathName().toStdString());
    {
        KestrunProcessor instance;
        EXPECT_TRUE (favouritesOf (instance).empty());
        toggle (instance, "BRASS");
    }
    EXPECT_TRUE (isLink (settingsFile));
    EXPECT_EQ (favourites (dotfile), "ESSENTIALS/BRASS\n");

    // A loop cannot be read: it is kept beside like any file that cannot be read, and a file replaces it.
    ASSERT_TRUE (settingsFile.deleteFile());
    const auto other = folders.root.getChildFile ("loop.settings");
    makeLink (other, settingsFile.getFullPathName().toStdString());
    makeLink (settingsFile, other.getFullPathName().toStdString());
    {
        KestrunProcessor instance;
        EXPECT_TRUE (favouritesOf (instance).empty());
        toggle (instance, "BRASS");
    }
    EXPECT_FALSE (isLink (settingsFile));
    EXPECT_EQ (favourites (settingsFile), "ESSENTIALS/BRASS\n");
    EXPECT_EQ (linkText (juce::File (settingsFile.getFullPathName() + ".unreadable")), other.getFullPathName().toStdString());
}

TEST_F (UserSettings, AChangeTheReaderWouldRefuseAfterwardsIsNotWritten)
{
    // Almost as large as the reader takes: one more line would make every value unreadable.
    const std::string start = "<PROPERTIES><VALUE name=\"favourites\" val=\"\"/><VALUE name=\"padding\" val=\"";
    const std::string end = "\"/></PROPERTIES>";
    const auto before = start + std::string (maximumDocumentBytes - start.size() - end.size() - 10, 'x') + end;
    write (settingsFile, before);
    SettingsFile settings (settingsFile);
    ASSERT_FALSE (settings.isUnreadable());
    EXPECT_FALSE (settings.setValue ("favourites", "ESSENTIALS/BRASS\n"));
    EXPECT_TRUE (bytesOf (settingsFile) == before);
    EXPECT_TRUE (settings.setValue ("favourites", "")) << "no change, nothing to write";

    // A character XML cannot carry (a preset file named with a control character) would be
    // written as a reference the reader refuses.
    const std::string small = "<PROPERTIES><VALUE name=\"favourites\" val=\"USER/PAD&#10;\"/></PROPERTIES>";
    write (settingsFile, small);
    SettingsFile again (settingsFile);
    EXPECT_FALSE (again.setValue ("favourites", juce::String ("USER/PAD\nUSER/BEEP") + juce::String::charToString (7) + "\n"));
    EXPECT_TRUE (bytesOf (settingsFile) == small);
    EXPECT_EQ (again.getValue ("favourites"), "USER/PAD\n");
}
} // namespace
} // namespace kestrun
