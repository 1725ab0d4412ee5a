#include "FileSystemCalls.h"
#include "PresetTestSupport.h"

#include "presets/FileAccess.h"
#include "presets/PresetParser.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    // A private file stays private, a read-only one read-only (its folder still takes the new one),
    // and a shared one keeps its setgid and sticky bits.
    for (const mode_t mode : { 0600, 0400, 0640, 0664, 0604, 0700, 02664, 01600 })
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

        // Only the flushes and the rename, in their order.
        calls.erase (std::remove_if (calls.begin(), calls.end(), [] (const std::string& call) { return call.rfind ("write ", 0) == 0; }), calls.end());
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

TEST_F (UserFileWrites, NeverPutAByteWhereMorePeopleMayReadItThanTheFileTheyReplace)
{
    // A writer killed between its first byte and the rename leaves its temporary file behind:
    // at every write into it, it must already be no more readable than the file it replaces.
    const auto presetFile = folder.getChildFile ("Pad.ksprs");
    const auto presetDocument = juce::parseXML ("<plist version=\"1.0\"><dict><key>name</key><string>secret</string></dict></plist>");
    ASSERT_NE (presetDocument, nullptr);
    const auto mask = ::umask (022);
    ::umask (mask);

    struct Case
    {
        const char* name;
        juce::File target;
        /** The mode of the file replaced; -1: there is none yet. */
        int mode;
        std::function<juce::Result()> write;
    };
    const auto settingsChange = [&] { return SettingsFile (file).setValue ("favourites", "USER/MY TOKEN " + juce::String (juce::Random::getSystemRandom().nextInt()) + "\n"); };
    const auto presetWrite = [&] { return writePresetDocument (*presetDocument, presetFile); };
    const std::vector<Case> cases {
        { "a private settings file", file, 0600, settingsChange },
        { "a settings file its group may read", file, 0640, settingsChange },
        { "a read-only settings file", file, 0400, settingsChange },
        { "a new settings file", file, -1, settingsChange },
        { "a private preset", presetFile, 0600, presetWrite },
        { "a preset no one may read", presetFile, 0000, presetWrite },
        { "a new preset", presetFile, -1, presetWrite },
    };
    struct stat folderStatus {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &folderStatus), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.target.deleteFile();
        if (c.mode >= 0)
        {
            ASSERT_TRUE (c.target.replaceWithText (c.target == file ? document : "<plist version=\"1.0\"><dict/></plist>"));
            ASSERT_EQ (::chmod (c.target.getFullPathName().toRawUTF8(), static_cast<mode_t> (c.mode)), 0);
        }
        std::vector<std::string> calls;
        {
            const test::RecordedFileSystemCalls recorded;
            const auto result = c.write();
            calls = test::FileSystemCalls::takeLog();
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        }
        // The owner is this process's (the file replaced is its own); the mode the old file's.
        char expected[16];
        std::snprintf (expected, sizeof (expected), "%04o", c.mode >= 0 ? static_cast<unsigned> (c.mode) : static_cast<unsigned> (0666 & ~mask));
        const auto group = c.mode < 0 && (folderStatus.st_mode & S_ISGID) != 0 ? folderStatus.st_gid : ::getegid();
        const auto ending = " " + std::string (expected) + " " + std::to_string (::geteuid()) + ":" + std::to_string (group);
        int writes = 0;
        for (const auto& call : calls)
            if (call.rfind ("write " + folder.getFullPathName().toStdString() + "/", 0) == 0)
            {
                ++writes;
                EXPECT_TRUE (call.size() > ending.size() && call.compare (call.size() - ending.size(), ending.size(), ending) == 0) << call << ", not" << ending;
            }
        EXPECT_GT (writes, 0) << "no write into the folder was seen";
        EXPECT_EQ (modeOf (c.target), static_cast<mode_t> (c.mode >= 0 ? c.mode : 0666 & ~mask));
    }
}

TEST_F (UserFileWrites, LeaveTheFileAsItIsWhenAChangeChangesNothing)
{
    // Setting what the file holds already writes nothing: the file keeps its inode and its time,
    // which other programs (a dotfile manager, a backup) watch.
    const auto statusOf = [this]
    {
        struct stat status {};
        EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
        return status;
    };
    struct Case
    {
        const char* name;
        std::function<juce::Result()> change;
    };
    const std::vector<Case> cases {
        { "the value it holds", [&] { return SettingsFile (file).setValue ("favourites", "ALL/DEFAULT\n"); } },
        { "an edit that leaves it", [&] { return SettingsFile (file).changeValue ("favourites", [] (const juce::String& text) { return text; }); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = statusOf();
        const test::RecordedFileSystemCalls recorded;
        ASSERT_TRUE (c.change().wasOk());
        const auto calls = test::FileSystemCalls::takeLog();
        EXPECT_TRUE (calls.empty()) << calls.front();
        const auto after = statusOf();
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ (file.loadFileAsString(), document);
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
            link,
            linkToOldFile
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
        // Looked at as a link, not as the old file it leads to.
        { ".kestrun-abcf.tmp", Entry::linkToOldFile, now, false },
    };
    const auto kept = folders.root.getChildFile ("linked.txt");
    ASSERT_TRUE (kept.replaceWithText ("the link's own file"));
    const auto keptOld = folders.root.getChildFile ("old.txt");
    ASSERT_TRUE (keptOld.replaceWithText ("an old file of the user's"));
    const timeval oldTimes[2] = { { old, 0 }, { old, 0 } };
    ASSERT_EQ (::utimes (keptOld.getFullPathName().toRawUTF8(), oldTimes), 0);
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
            case Entry::linkToOldFile:
                ASSERT_EQ (::symlink ((entry.kind == Entry::link ? kept : keptOld).getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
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
    EXPECT_TRUE (keptOld.existsAsFile());
}
} // namespace
} // namespace kestrun
