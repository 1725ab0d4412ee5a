#include "FileSystemCalls.h"
#include "PresetTestSupport.h"

#include "presets/FileAccess.h"
#include "presets/PresetParser.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
using namespace testing;

mode_t modeOf (const juce::File& file)
{
    struct stat status {};
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class UserFileWrites : public ::testing::Test
{
protected:
    ScopedDataFolders folders;
    const juce::File folder = folders.root.getChildFile ("files");
    const juce::File file = folder.getChildFile ("kestrun.settings");
    const juce::String document = "<PROPERTIES><VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;\"/></PROPERTIES>";

    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (file.replaceWithText (document));
    }
};

TEST_F (UserFileWrites, KeepThePermissionsAndOwnerOfTheFileTheyReplace)
{
    // A private file stays private, a read-only one read-only (its folder still takes the new one).
    for (const mode_t mode : { 0600, 0400, 0640, 0664, 0604, 0700 })
    {
        SCOPED_TRACE (mode);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
        const auto written = SettingsFile (file).setValue ("favourites", "ESSENTIALS/BRASS" + juce::String (mode) + "\n");
        ASSERT_TRUE (written.wasOk()) << written.getErrorMessage();
        EXPECT_EQ (modeOf (file), mode);
    }

    // A file of another owner, in a folder a privileged process writes (an administrator's own
    // settings, a shared preset folder), keeps its owner and group.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 1234, 5678), 0);
        ASSERT_TRUE (SettingsFile (file).setValue ("favourites", "ESSENTIALS/BRASS\n").wasOk());
        struct stat status {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_EQ (status.st_uid, 1234u);
        EXPECT_EQ (status.st_gid, 5678u);
    }

    // A new file takes the mode any program's new file takes.
    const auto mask = ::umask (022);
    ::umask (mask);
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (SettingsFile (file).setValue ("favourites", "ESSENTIALS/BRASS\n").wasOk());
    EXPECT_EQ (modeOf (file), 0666 & ~mask);
}

TEST_F (UserFileWrites, PutTheNewFileOnTheDiskBeforeItTakesTheNameAndTheNameAfter)
{
    // A power cut between an unflushed file's rename and its data can leave an empty file under
    // the name on file systems that do not order the two: the data goes first, then the rename,
    // then the folder that holds the new name.
    const auto presetFile = folder.getChildFile ("Pad.ksprs");
    ASSERT_TRUE (presetFile.replaceWithText ("old"));
    const auto presetDocument = juce::parseXML ("<plist version=\"1.0\"><dict/></plist>");
    ASSERT_NE (presetDocument, nullptr);

    struct Case
    {
        const char* name;
        juce::File target;
        std::function<juce::Result()> write;
    };
    const std::vector<Case> cases {
        { "a settings change", file, [&] { return SettingsFile (file).setValue ("favourites", "ESSENTIALS/BRASS\n"); } },
        { "a preset", presetFile, [&] { return writePresetDocument (*presetDocument, presetFile); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> calls;
        {
            const test::RecordedFileSystemCalls recorded;
            const auto result = c.write();
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            calls = test::FileSystemCalls::takeLog();
        }
        const auto folderPath = folder.getFullPathName().toStdString();
        const auto targetPath = c.target.getFullPathName().toStdString();
        const std::regex temporary (std::regex_replace (folderPath, std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + R"(/\.kestrun-[0-9A-Fa-f]+\.tmp)");

        std::string joined;
        for (const auto& call : calls)
            joined += call + "\n";
        ASSERT_EQ (calls.size(), 3u) << joined;
        std::smatch flushed;
        ASSERT_TRUE (std::regex_match (calls[0], flushed, std::regex ("fsync (.*)"))) << joined;
        const auto temporaryPath = flushed[1].str();
        EXPECT_TRUE (std::regex_match (temporaryPath, temporary)) << joined;
        EXPECT_EQ (calls[1], "rename " + temporaryPath + " -> " + targetPath);
        EXPECT_EQ (calls[2], "fsync " + folderPath);
    }
}

TEST_F (UserFileWrites, RemoveOnlyTheTemporaryFilesOfWritersThatDied)
{
    // A process killed while writing leaves its temporary file; the next change removes it once
    // it is older than any change takes, and nothing else.
    const auto now = std::time (nullptr);
    const auto old = now - 3600;
    struct Entry
    {
        const char* name;
        enum Kind
        {
            file,
            folder,
            link
        } kind;
        std::time_t modified;
        bool removed;
    };
    const std::vector<Entry> entries {
        { ".kestrun-0123456789abcdef.tmp", Entry::file, old, true },
        { ".kestrun-1F.tmp", Entry::file, old, true },
        { ".kestrun-00ff.tmp", Entry::file, now, false },
        { ".kestrun-notes.tmp", Entry::file, old, false },
        { ".kestrun-.tmp", Entry::file, old, false },
        { ".kestrun-123456789abcdef01.tmp", Entry::file, old, false },
        { "kestrun-0123.tmp", Entry::file, old, false },
        { ".kestrun-0123.tmp.bak", Entry::file, old, false },
        { ".kestrun-abcd.tmp", Entry::folder, old, false },
        { ".kestrun-abce.tmp", Entry::link, old, false },
    };
    const auto kept = folders.root.getChildFile ("linked.txt");
    ASSERT_TRUE (kept.replaceWithText ("the link's own file"));
    for (const auto& entry : entries)
    {
        const auto path = folder.getChildFile (entry.name);
        switch (entry.kind)
        {
            case Entry::file:
                ASSERT_TRUE (path.replaceWithText ("half a file"));
                break;
            case Entry::folder:
                ASSERT_TRUE (path.createDirectory());
                break;
            case Entry::link:
                ASSERT_EQ (::symlink (kept.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
                break;
        }
        const timeval times[2] = { { entry.modified, 0 }, { entry.modified, 0 } };
        ASSERT_EQ (::lutimes (path.getFullPathName().toRawUTF8(), times), 0);
    }

    ASSERT_TRUE (SettingsFile (file).setValue ("favourites", "ESSENTIALS/BRASS\n").wasOk());
    for (const auto& entry : entries)
    {
        struct stat status {};
        EXPECT_EQ (::lstat (folder.getChildFile (entry.name).getFullPathName().toRawUTF8(), &status) != 0, entry.removed) << entry.name;
    }
    EXPECT_TRUE (kept.existsAsFile());
}
} // namespace
} // namespace kestrun
