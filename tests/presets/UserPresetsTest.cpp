/*
 * Tests of user presets and favourites, run against a library fixture with two factory packs and a
 * user folder. Most tests drive the manager through save, select, load, delete and rescan, then
 * check both the files on disk and the manager's lists, current preset, modified flag and
 * `writeProblem`. Favourites reach the delegate through a shared writer, so tests call
 * `finishFavouriteWrites` before reading `delegate.favourites` or `delegate.saves`. The last three
 * tests check `FavouritesChange`, `FavouritesWriter` and the sort comparators directly, with no
 * fixture.
 */
#include "PresetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace kestrun
{
namespace
{
using namespace testing;

/** A library with two factory packs and a user folder in a private tree. */
class UserPresets : public LibraryFixture
{
protected:
    // The pack folders Keys and Leads later appear as the directories KEYS and LEADS. PADS 2 and
    // BASS ONE sit in KEYS and SAW LEAD in LEADS, and the favourites and filter expectations below
    // rely on that split.
    void SetUp() override
    {
        start ({ { "Presets/", "" },
                 { "Presets/Keys/", "" },
                 { "Presets/Keys/Pads 2.ksprs", presetText ({ "pad" }) },
                 { "Presets/Keys/Bass One.ksprs", presetText ({ "bass" }) },
                 { "Presets/Leads/", "" },
                 { "Presets/Leads/Saw Lead.ksprs", presetText ({ "lead", "saw" }) } });
    }

    // Lists the direct children of the user presets folder, files and folders alike, without
    // recursing. Names are sorted case-sensitively, so a test can compare the exact folder
    // contents and catch a stray temporary file or a wrong letter case.
    juce::StringArray userFiles() const
    {
        juce::StringArray names;
        for (const auto& f : folders.userPresets().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // Searches by exact name and returns nullptr when no directory matches. nullptr is also what
    // the filter test passes for "none selected", so a misspelt name would look like that case.
    PresetDirectory* directory (const juce::String& name)
    {
        for (auto* d : manager->directories)
            if (d->name == name)
                return d;
        return nullptr;
    }
};

// The file keeps the letter case the user typed ("My Pad.ksprs"), while the listed name is
// upper-cased ("MY PAD").
TEST_F (UserPresets, SaveWritesAFileListedUnderUserAndOverwritesItLater)
{
    delegate.set ("AmpAttack", 42);
    ASSERT_TRUE (manager->saveUserPreset ("My Pad", { "Pad", "keys" }));
    EXPECT_EQ (userFiles(), juce::StringArray ("My Pad.ksprs"));

    // `find` is given the upper-cased name, the form the manager lists.
    auto* saved = find ("MY PAD");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->kind, PresetKind::User);
    EXPECT_EQ (saved->directory, manager->userDirectory);
    EXPECT_EQ (saved->directoryNames, (std::vector<juce::String> { "ALL", "USER" }));
    EXPECT_EQ (saved->categories, (std::vector<juce::String> { "pad", "keys" }));
    EXPECT_EQ (saved->file, folders.userPresets().getChildFile ("My Pad.ksprs"));
    EXPECT_EQ (manager->userDirectory->presets, std::vector<Preset*> { saved });

    // The editor then selects it by name, which loads it and clears the modified flag.
    manager->modified = true;
    // Turning the flag on first shows that the load itself clears it. AmpAttack coming back as 42
    // shows the values were read from the saved file.
    EXPECT_TRUE (manager->selectPresetByName ("My Pad", true));
    EXPECT_FALSE (manager->modified.load());
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 42.0);

    // Saving again, in another letter case, overwrites the same file.
    delegate.set ("AmpAttack", 77);
    // "MY PAD" matches the existing file regardless of case, so the folder still holds only "My
    // Pad.ksprs". The empty category list replaces the old one, as checked at the end.
    ASSERT_TRUE (manager->saveUserPreset ("MY PAD", {}));
    EXPECT_EQ (userFiles(), juce::StringArray ("My Pad.ksprs"));
    // A different value, so that reading 77 after the reload can only come from the file written
    // by the second save.
    delegate.set ("AmpAttack", 1);
    ASSERT_NE (manager->currentPreset, nullptr); // the current user preset survives the rescan
    EXPECT_EQ (manager->currentPreset->name, "MY PAD");
    // Cleared so the following selection starts from no current preset.
    manager->currentPreset = nullptr;
    EXPECT_TRUE (manager->selectPresetByName ("my pad", true));
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 77.0);
    EXPECT_TRUE (find ("MY PAD")->categories.empty());
}

TEST_F (UserPresets, NamesThatAreNoPlainFileNameAreRefused)
{
    // Both folders are searched later for any file an escaping name such as "~/kestrun-escape"
    // could have created.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    // This character is two bytes in UTF-8, so 125 repeats make a 250-byte name of only 125
    // characters.
    const juce::String umlaut = juce::String::fromUTF8 ("\xc3\xbc");

    struct Case
    {
        juce::String name;
        const char* problem; // the start of the message the user sees
    };
    // Each name must fail three ways: the validity check, a message starting with the given
    // prefix, and a save. An empty or blank name asks for a name. A leading "~" or "." cannot
    // begin a name. Slashes, backslashes, tabs and line breaks cannot appear anywhere. A name
    // longer than the limit in bytes is too long.
    const std::vector<Case> refused {
        { "", "Type a name" },
        { "   ", "Type a name" },
        { "~", "A preset name cannot begin" },
        { "~kestrun-escape", "A preset name cannot begin" },
        { "~/kestrun-escape", "A preset name cannot begin" },
        { ".", "A preset name cannot begin" },
        { "..", "A preset name cannot begin" },
        { "../Escape", "A preset name cannot begin" },
        { ".hidden", "A preset name cannot begin" },
        { "/", "A preset name cannot contain" },
        { "a/b", "A preset name cannot contain" },
        { "back\\slash", "A preset name cannot contain" },
        { "tab\tname", "A preset name cannot contain" },
        { "line\nbreak", "A preset name cannot contain" },
        { juce::String::repeatedString ("a", 300), "This name is too long" },
        { juce::String::repeatedString (umlaut, 125), "This name is too long" }, // 250 bytes
    };
    for (const auto& c : refused)
    {
        // The check and the message are static, so the editor can use them before calling save.
        EXPECT_FALSE (PresetManager::isValidUserPresetName (c.name)) << c.name;
        EXPECT_TRUE (PresetManager::describeUserPresetNameProblem (c.name).startsWith (c.problem)) << c.name;
        EXPECT_FALSE (manager->saveUserPreset (c.name, {})) << c.name;
    }

    // Nothing was written anywhere: not in the folders, not at home, not in the working folder.
    EXPECT_TRUE (userFiles().isEmpty());
    // A name such as "../Escape" would land in the user root or in another folder under
    // `folders.user()`. Neither place may hold such a file.
    EXPECT_FALSE (folders.userRoot().getChildFile ("Escape.ksprs").exists());
    EXPECT_FALSE (folders.user().getChildFile ("TARVEN/Escape.ksprs").exists());
    for (const auto& folder : { home, workingFolder })
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*kestrun-escape*").isEmpty()) << folder.getFullPathName();

    // The longest name that fits, names with dots or spaces inside, and letters beyond ASCII.
    for (const auto& name : { juce::String::repeatedString ("b", static_cast<int> (PresetManager::maximumPresetNameBytes)), juce::String ("Lead 2"),
                              juce::String ("a.b"), juce::String (" spaced "), "Gl" + umlaut + "ck", juce::String ("Tilde ~ inside, dot at the end.") })
    {
        EXPECT_TRUE (PresetManager::describeUserPresetNameProblem (name).isEmpty()) << name;
        EXPECT_TRUE (manager->saveUserPreset (name, {})) << name;
        EXPECT_NE (find (name.toUpperCase()), nullptr) << name;
    }
}

TEST_F (UserPresets, AFailedSaveLeavesTheOldPresetAndItsOlderCopyUntouched)
{
    delegate.set ("AmpAttack", 11);
    ASSERT_TRUE (manager->saveUserPreset ("Keep", { "old" }));
    const auto presetFile = folders.userPresets().getChildFile ("Keep.ksprs");
    // A same-named file in the user root is the older copy. The failed save must leave it alone;
    // the successful one at the end removes it.
    const auto olderFile = folders.userRoot().getChildFile ("Keep.ksprs");
    ASSERT_TRUE (olderFile.replaceWithText (presetText ({ "older" })));
    juce::MemoryBlock before, olderBefore;
    ASSERT_TRUE (presetFile.loadFileAsData (before));
    ASSERT_TRUE (olderFile.loadFileAsData (olderBefore));

    // The disk is full as far as this process can tell: no file may grow past 4 kB, less than a
    // preset takes. The limit is lowered in this process for the one save (a forked child could
    // hang on an allocator lock another thread held at the fork) and raised again after it.
    delegate.set ("AmpAttack", 99);
    // The file-size limit applies to every thread of the process, so waiting for the category scan
    // keeps that background work out of the limited window.
    while (! manager->isCategoryScanFinished())
        juce::Thread::sleep (5);
    // The current limits are saved so the exact soft and hard values can be restored after the one
    // save.
    rlimit unlimited {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &unlimited), 0);
    // By default, writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process. Ignoring the
    // signal makes the write fail with EFBIG instead, which reads as "File too large" in the
    // message checked below.
    const auto previousHandler = ::signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit stays as it was, so this unprivileged process
    // can raise the soft limit back again.
    const rlimit limit { 4096, unlimited.rlim_max };
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
    // The result is only kept here and checked after the restore, since a failed ASSERT would
    // return with the limit and signal handler still in place.
    const bool saved = manager->saveUserPreset ("Keep", { "new" });
    ::setrlimit (RLIMIT_FSIZE, &unlimited);
    ::signal (SIGXFSZ, previousHandler);
    EXPECT_FALSE (saved) << "the save reported success";
    // The message carries the target path and the system's error text, so the user sees which file
    // failed and why.
    EXPECT_TRUE (manager->writeProblem.startsWith ("The preset could not be saved")) << manager->writeProblem;
    EXPECT_TRUE (manager->writeProblem.contains (presetFile.getFullPathName())) << manager->writeProblem;
    EXPECT_TRUE (manager->writeProblem.contains ("File too large")) << manager->writeProblem;

    juce::MemoryBlock after, olderAfter;
    ASSERT_TRUE (presetFile.loadFileAsData (after));
    ASSERT_TRUE (olderFile.loadFileAsData (olderAfter));
    // The old preset and the older copy are compared byte for byte.
    EXPECT_TRUE (after == before) << "the old preset changed";
    EXPECT_TRUE (olderAfter == olderBefore) << "the older-version copy changed";
    EXPECT_EQ (userFiles(), juce::StringArray ("Keep.ksprs")) << "a temporary file was left behind";

    // Without the limit the same save goes through and replaces both.
    ASSERT_TRUE (manager->saveUserPreset ("Keep", { "new" }));
    EXPECT_EQ (manager->writeProblem, "");
    EXPECT_FALSE (olderFile.exists());
    EXPECT_EQ (userFiles(), juce::StringArray ("Keep.ksprs"));
    EXPECT_EQ (find ("KEEP")->categories, std::vector<juce::String> { "new" });
}

TEST_F (UserPresets, ASaveOverAFolderOfThatNameFailsAndLeavesNothing)
{
    // A folder with the preset's file name stands where the file would go. The save must fail
    // without removing the folder or leaving a temporary file beside it.
    ASSERT_TRUE (folders.userPresets().getChildFile ("Taken.ksprs").createDirectory());
    EXPECT_FALSE (manager->saveUserPreset ("Taken", {}));
    EXPECT_TRUE (folders.userPresets().getChildFile ("Taken.ksprs").isDirectory());
    EXPECT_EQ (userFiles(), juce::StringArray ("Taken.ksprs"));
}

TEST_F (UserPresets, APresetThatIsALinkIsSavedWhereItPointsAndStaysALink)
{
    // A preset kept in a library of the user's own, linked into "Presets" by a relative link.
    const auto library = folders.root.getChildFile ("library/pads");
    const auto kept = library.getChildFile ("Warm Pad.ksprs");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (kept.replaceWithText (presetText ({ "old" })));
    const auto link = folders.userPresets().getChildFile ("Warm Pad.ksprs");
    // A relative link is resolved from the folder it sits in. Climbing four levels from the user
    // presets folder reaches `folders.root`, which holds the library.
    ASSERT_EQ (::symlink ("../../../../library/pads/Warm Pad.ksprs", link.getFullPathName().toRawUTF8()), 0);
    // A rescan is needed before the linked file is listed.
    manager->scanUserPresets();
    ASSERT_NE (find ("WARM PAD"), nullptr);

    delegate.set ("AmpAttack", 33);
    ASSERT_TRUE (manager->saveUserPreset ("Warm Pad", { "new" })) << manager->writeProblem;
    // The write goes through the link into the library file. The link itself stays a link to the
    // same target.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), kept);
    EXPECT_EQ (readPresetCategories (juce::parseXML (kept).get()), std::vector<juce::String> { "new" });
    EXPECT_EQ (find ("WARM PAD")->categories, std::vector<juce::String> { "new" });
    EXPECT_EQ (userFiles(), juce::StringArray ("Warm Pad.ksprs"));
    // The library folder holds only the preset, so no temporary file was created beside the target
    // and left there.
    EXPECT_EQ (library.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1) << "a temporary file was left in the library";
}

TEST_F (UserPresets, OlderFilesInTheProductFolderAreListedAndReplacedBySaving)
{
    // Old exists only in the user root, and Both exists in both places. Notes.txt is not a preset,
    // and Deep.ksprs sits one folder down.
    folders.userRoot().getChildFile ("Old.ksprs").replaceWithText (presetText ({ "vintage" }));
    folders.userRoot().getChildFile ("Both.ksprs").replaceWithText (presetText ({ "root" }));
    folders.userPresets().getChildFile ("Both.ksprs").replaceWithText (presetText ({ "new" }));
    folders.userPresets().getChildFile ("Notes.txt").replaceWithText ("not a preset");
    folders.userPresets().getChildFile ("Sub").createDirectory();
    folders.userPresets().getChildFile ("Sub/Deep.ksprs").replaceWithText (presetText ({}));
    manager->scanUserPresets();

    // BOTH is listed once, NOTES and DEEP not at all: text files and subfolders are not scanned.
    // DEFAULT comes first and the rest follow by name, whichever folder each came from.
    EXPECT_EQ (namesOf (manager->presets), (std::vector<juce::String> { "DEFAULT", "BASS ONE", "BOTH", "OLD", "PADS 2", "SAW LEAD" }));
    // When both places hold a file, the copy in "Presets" is the one read.
    EXPECT_EQ (find ("BOTH")->categories, std::vector<juce::String> { "new" });
    EXPECT_EQ (find ("OLD")->categories, std::vector<juce::String> { "vintage" });

    // Only in the product folder: cannot be deleted from "Presets".
    EXPECT_FALSE (manager->deleteUserPreset (find ("OLD")));
    EXPECT_TRUE (folders.userRoot().getChildFile ("Old.ksprs").existsAsFile());

    // Saving under its name moves it into "Presets" and removes the old file.
    ASSERT_TRUE (manager->saveUserPreset ("Old", { "moved" }));
    EXPECT_FALSE (folders.userRoot().getChildFile ("Old.ksprs").exists());
    EXPECT_TRUE (folders.userPresets().getChildFile ("Old.ksprs").existsAsFile());
    // After the move, the list holds a single OLD entry, not one per place.
    EXPECT_EQ (std::count_if (manager->presets.begin(), manager->presets.end(), [] (const Preset* p) { return p->name == "OLD"; }), 1);
}

TEST_F (UserPresets, DeleteRemovesTheFileAndTheCurrentPreset)
{
    ASSERT_TRUE (manager->saveUserPreset ("Gone", {}));
    ASSERT_TRUE (manager->saveUserPreset ("Kept", {}));
    // A same-named file in the user root, which the delete must remove as well.
    folders.userRoot().getChildFile ("Gone.ksprs").replaceWithText (presetText ({}));
    ASSERT_TRUE (manager->selectPresetByName ("Gone", true));
    find ("GONE")->setFavourite (true);
    find ("KEPT")->setFavourite (true);
    manager->storeFavourites(); // as the editor does after a star changed
    manager->finishFavouriteWrites();

    // Deleting the current preset removes both files and the list entry, and clears both the
    // current and the pending preset. Only the deleted preset's favourites line is removed.
    EXPECT_TRUE (manager->deleteUserPreset (find ("GONE")));
    manager->finishFavouriteWrites();
    EXPECT_EQ (userFiles(), juce::StringArray ("Kept.ksprs"));
    EXPECT_FALSE (folders.userRoot().getChildFile ("Gone.ksprs").exists());
    EXPECT_EQ (find ("GONE"), nullptr);
    EXPECT_EQ (manager->currentPreset, nullptr);
    EXPECT_EQ (manager->pendingPreset, nullptr);
    EXPECT_EQ (delegate.favourites, "USER/KEPT\n");

    // Deleting another preset leaves the current one alone; factory presets are never deleted.
    ASSERT_TRUE (manager->selectPresetByName ("Saw Lead", true));
    // A factory preset and a null pointer are both refused. Deleting KEPT, which is not current,
    // leaves SAW LEAD current.
    EXPECT_FALSE (manager->deleteUserPreset (find ("SAW LEAD")));
    EXPECT_FALSE (manager->deleteUserPreset (nullptr));
    EXPECT_TRUE (manager->deleteUserPreset (find ("KEPT")));
    EXPECT_EQ (manager->currentPreset, find ("SAW LEAD"));
}

TEST_F (UserPresets, ARescanFindsFilesAddedOutsideAndSavingFailsWithoutAFolder)
{
    folders.userPresets().getChildFile ("Outside.ksprs").replaceWithText (presetText ({ "fx" }));
    // Truncated XML: the file is still listed, with no categories.
    folders.userPresets().getChildFile ("Broken.ksprs").replaceWithText ("<plist><dict>");
    manager->scanUserPresets();
    ASSERT_NE (find ("OUTSIDE"), nullptr);
    EXPECT_EQ (find ("OUTSIDE")->categories, std::vector<juce::String> { "fx" });

    // A damaged user preset is listed, but loading it changes nothing.
    ASSERT_NE (find ("BROKEN"), nullptr);
    EXPECT_TRUE (find ("BROKEN")->categories.empty());
    ASSERT_TRUE (manager->selectPresetByName ("Outside", true));
    delegate.set ("AmpAttack", 9);
    manager->modified = true;
    // The failed load leaves the delegate's values, the modified flag, the current preset and the
    // damaged file exactly as they were.
    EXPECT_FALSE (manager->loadPreset (find ("BROKEN")));
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 9.0);
    EXPECT_TRUE (manager->modified.load());
    EXPECT_EQ (manager->currentPreset->name, "OUTSIDE");
    EXPECT_EQ (folders.userPresets().getChildFile ("Broken.ksprs").loadFileAsString(), "<plist><dict>");

    // A file where the "Presets" folder should be: nothing is listed or saved.
    folders.userPresets().deleteRecursively();
    // A plain file where the folder should be. The scan lists nothing, and the save neither
    // replaces nor removes that file.
    folders.userPresets().replaceWithText ("in the way");
    manager->scanUserPresets();
    EXPECT_EQ (manager->userDirectory->presets.size(), 0u);
    EXPECT_FALSE (manager->saveUserPreset ("Anything", {}));
    EXPECT_EQ (folders.userPresets().loadFileAsString(), "in the way");
}

TEST_F (UserPresets, FavouritesFollowTheirTextAndSurviveARescan)
{
    ASSERT_TRUE (manager->saveUserPreset ("My Pad", {}));
    struct Case
    {
        const char* name;
        juce::String text;
        std::vector<juce::String> favourites;
    };
    // Each line is DIRECTORY/NAME and must match exactly. "LEADS/PADS 2" fails because PADS 2 is
    // in KEYS, lower case fails, and a last line without a line end still counts. The cases run
    // one after another on the same manager, and each expects only its own flags, so applying a
    // text replaces every flag.
    const std::vector<Case> cases {
        { "one line per favourite", "USER/MY PAD\nKEYS/PADS 2\n", { "MY PAD", "PADS 2" } },
        { "broken and three-part lines are ignored", "USER/MY PAD\nBROKEN LINE\nA/B/C\n", { "MY PAD" } },
        { "the directory must match", "LEADS/PADS 2\nALL/DEFAULT", { "DEFAULT" } },
        { "names compare exactly", "user/my pad\n", {} },
        { "lines ending in a carriage return (edited with CRLF line ends)", "USER/MY PAD\r\nKEYS/PADS 2\r", { "MY PAD", "PADS 2" } },
        { "an empty text clears every flag", "", {} },
    };
    for (const auto& c : cases)
    {
        manager->applyFavourites (c.text);
        std::vector<juce::String> flagged;
        for (const auto* p : manager->presets)
        {
            if (p->favourite)
                flagged.push_back (p->name);
            // A starred preset is listed under FAVOURITES exactly once, and an unstarred one not
            // at all.
            const auto listed = std::count (p->directoryNames.begin(), p->directoryNames.end(), juce::String ("FAVOURITES"));
            EXPECT_EQ (listed, p->favourite ? 1 : 0) << c.name << " " << p->name;
        }
        EXPECT_EQ (flagged, c.favourites) << c.name;
    }

    find ("MY PAD")->setFavourite (true);
    find ("SAW LEAD")->setFavourite (true);
    // The front of the sorted list is DEFAULT.
    manager->presets.front()->setFavourite (true);
    manager->storeFavourites();
    manager->finishFavouriteWrites();
    // Lines are stored in list order, each under its directory, so DEFAULT is written as
    // ALL/DEFAULT.
    EXPECT_EQ (delegate.favourites, "ALL/DEFAULT\nUSER/MY PAD\nLEADS/SAW LEAD\n");

    // Saving another preset rebuilds the user presets; their flags come back from the stored text.
    ASSERT_TRUE (manager->saveUserPreset ("Another", {}));
    EXPECT_TRUE (find ("MY PAD")->favourite);
    EXPECT_FALSE (find ("ANOTHER")->favourite);

    manager->selectedDirectory = directory ("FAVOURITES");
    EXPECT_EQ (namesOf (manager->getFilteredPresets()), (std::vector<juce::String> { "DEFAULT", "MY PAD", "SAW LEAD" }));
}

TEST_F (UserPresets, StoringHandsOverOnlyWhatTheUserChanged)
{
    ASSERT_TRUE (manager->saveUserPreset ("My Pad", {}));
    // The text holds a favourite that exists, a line that names no preset, and a favourite whose
    // preset is absent. All three must survive storing.
    delegate.favourites = "USER/MY PAD\nmy own note\nUSER/ON A DRIVE NOT MOUNTED\n";
    manager->scanUserPresets();
    ASSERT_TRUE (find ("MY PAD")->favourite);

    // Nothing changed: nothing is stored, also after a rescan that no longer finds a favourite.
    manager->storeFavourites();
    manager->finishFavouriteWrites();
    ASSERT_TRUE (folders.userPresets().getChildFile ("My Pad.ksprs").deleteFile());
    manager->scanUserPresets();
    manager->storeFavourites();
    manager->finishFavouriteWrites();
    EXPECT_EQ (delegate.saves, 0);

    // The preset is back; its star goes, another one comes: those two lines change, the rest stays.
    ASSERT_TRUE (manager->saveUserPreset ("My Pad", {}));
    find ("MY PAD")->setFavourite (false);
    find ("SAW LEAD")->setFavourite (true);
    // MY PAD's line goes and SAW LEAD's is appended after the others. The unknown lines stay in
    // place.
    manager->storeFavourites();
    manager->finishFavouriteWrites();
    EXPECT_EQ (delegate.favourites, "my own note\nUSER/ON A DRIVE NOT MOUNTED\nLEADS/SAW LEAD\n");
    // A second store with nothing new must not write, so the save count stays at one.
    manager->storeFavourites();
    manager->finishFavouriteWrites();
    EXPECT_EQ (delegate.saves, 1);

    // Deleting a preset takes its line away, starred or not in this instance.
    delegate.favourites += "USER/MY PAD\n";
    EXPECT_TRUE (manager->deleteUserPreset (find ("MY PAD")));
    manager->finishFavouriteWrites();
    EXPECT_EQ (delegate.favourites, "my own note\nUSER/ON A DRIVE NOT MOUNTED\nLEADS/SAW LEAD\n");

    // A removal the store refused goes with the next write that is stored: a preset saved under
    // that name meanwhile comes up without a star, and is starred only when the user stars it.
    for (const bool starredAgain : { false, true })
    {
        SCOPED_TRACE (starredAgain ? "starred again" : "left alone");
        ASSERT_TRUE (manager->saveUserPreset ("My Pad", {}));
        find ("MY PAD")->setFavourite (true);
        manager->storeFavourites();
        manager->finishFavouriteWrites();
        ASSERT_TRUE (delegate.favourites.contains ("USER/MY PAD\n"));
        // The store now refuses writes. The delete still succeeds, but the refused removal is
        // reported in `writeProblem`.
        delegate.memory->refuse = true;
        EXPECT_TRUE (manager->deleteUserPreset (find ("MY PAD")));
        manager->finishFavouriteWrites();
        EXPECT_TRUE (manager->writeProblem.isNotEmpty());
        delegate.memory->refuse = false;
        ASSERT_TRUE (manager->saveUserPreset ("My Pad", {}));
        // The stored text still holds MY PAD's line, yet the re-saved preset comes up unstarred.
        EXPECT_FALSE (find ("MY PAD")->favourite);
        // Counted writes before the loop: the store at 661 and the deletion at 669. The store at
        // 680 makes three, and the refused removal adds none. On the second pass, the first pass's
        // write at 694 and this pass's write at 680 add two more.
        EXPECT_EQ (delegate.saves, 3 + (starredAgain ? 2 : 0)) << "the removal alone is no reason to write";
        if (starredAgain)
            find ("MY PAD")->setFavourite (true);
        // Toggling PADS 2 forces a stored write, and the pending removal of MY PAD goes along with
        // it unless MY PAD was starred again.
        find ("PADS 2")->setFavourite (! find ("PADS 2")->favourite);
        manager->storeFavourites();
        manager->finishFavouriteWrites();
        EXPECT_EQ (delegate.favourites.contains ("USER/MY PAD\n"), starredAgain) << delegate.favourites;
        EXPECT_EQ (find ("MY PAD")->favourite, starredAgain);
        if (starredAgain)
        {
            // On the starred pass, MY PAD is deleted again so its line does not stay in the stored
            // text.
            EXPECT_TRUE (manager->deleteUserPreset (find ("MY PAD")));
            manager->finishFavouriteWrites();
        }
    }
}

TEST (FavouritesChanges, ChangeOnlyTheLinesTheyName)
{
    struct Case
    {
        const char* name;
        juce::String text;
        FavouritesChange change;
        juce::String expected;
    };
    // Added lines go to the end in the given order, using CRLF only when the text uses it, and are
    // skipped if already present. A last line without a line end gets "\n", and a last line ending
    // in CR becomes CRLF. Removal drops every line equal to a removed name once its trailing CR is
    // set aside. Empty lines and lines with extra spaces or another case stay.
    const std::vector<Case> cases {
        { "added from nothing, in order", "", { { "ALL/DEFAULT", "USER/B" }, {} }, "ALL/DEFAULT\nUSER/B\n" },
        { "added after the other lines", "USER/A\nodd line\n", { { "USER/B" }, {} }, "USER/A\nodd line\nUSER/B\n" },
        { "added with the text's CRLF line ends", "USER/A\r\nodd line\r\n", { { "USER/B" }, {} }, "USER/A\r\nodd line\r\nUSER/B\r\n" },
        { "a last line without its line end gets one", "USER/A", { { "USER/B" }, {} }, "USER/A\nUSER/B\n" },
        { "a last line ending in a carriage return keeps it", "USER/A\r", { { "USER/B" }, {} }, "USER/A\r\nUSER/B\n" },
        { "a line that is there already is not added again", "USER/B\r\nUSER/A\n", { { "USER/B", "USER/A" }, {} }, "USER/B\r\nUSER/A\n" },
        { "every line naming a removed one goes", "USER/A\nodd\nUSER/A\r\n\nUSER/C", { {}, { "USER/A" } }, "odd\n\nUSER/C" },
        { "a last line without its line end goes too", "USER/C\nUSER/A", { {}, { "USER/A" } }, "USER/C\n" },
        { "lines that only look alike stay", "A/B/C\n USER/A\nUSER/A \nuser/a\n", { {}, { "USER/A" } }, "A/B/C\n USER/A\nUSER/A \nuser/a\n" },
        { "names beyond ASCII", juce::String::fromUTF8 ("USER/GL\xc3\x9c""CK\n"), { { "USER/A" }, { juce::String::fromUTF8 ("USER/GL\xc3\x9c""CK") } }, "USER/A\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.change.appliedTo (c.text), c.expected) << c.name;
}

TEST (FavouritesWriter, AStoreThatStaysBusyHoldsUpNoOtherStoresWrite)
{
    // Two stores, one of them busy for as long as the test says, its write kept until stored (as a
    // deleted instance's is) and so tried again after each refusal. A write for the other store,
    // queued while the busy store's first try runs, is stored next, and is over while the busy
    // store still refuses.
    struct Tries
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> stores;
        bool firstMayEnd = false;
        bool busy = true;
    };
    // Shared, so the counters stay alive as long as any copy of a store's callback, even one the
    // writer keeps after the test returns.
    const auto tries = std::make_shared<Tries>();
    const auto storeNamed = [tries] (const juce::String& name)
    {
        // Each try is recorded and announced, then blocks until `firstMayEnd`, so the busy store's
        // first try is still running when the other write is queued. The store named "busy"
        // refuses for as long as `tries->busy` is set.
        return FavouritesStore { name, [tries, name] (const std::vector<FavouritesChange>&, int)
        {
            std::unique_lock guard (tries->lock);
            tries->stores.push_back (name.toStdString());
            tries->changed.notify_all();
            tries->changed.wait (guard, [&] { return tries->firstMayEnd; });
            FavouritesOutcome outcome;
            outcome.busy = name == "busy" && tries->busy;
            if (outcome.busy)
                outcome.result = juce::Result::fail ("the store is busy");
            return outcome;
        } };
    };

    // The writer is shared by the whole process. Waiting first keeps writes from earlier tests out
    // of the recorded tries.
    auto& writer = FavouritesWriter::get();
    writer.waitUntilIdle();
    const auto busy = writer.store (storeNamed ("busy"), { { "USER/A" }, {} }, nullptr);
    // Kept until stored, so the busy store's write is tried again after each refusal rather than
    // ending failed.
    writer.keepUntilStored (busy);
    {
        // Waits until the busy store's first try has started and is blocked in its callback.
        std::unique_lock guard (tries->lock);
        tries->changed.wait (guard, [&] { return ! tries->stores.empty(); });
    }
    const auto other = writer.store (storeNamed ("other"), { { "USER/B" }, {} }, nullptr);
    {
        const std::scoped_lock guard (tries->lock);
        tries->firstMayEnd = true;
    }
    // Notified after the lock is released, so the woken callback can take the lock at once.
    tries->changed.notify_all();

    // Until the other write is over, or the busy one has been tried a few times without it.
    const auto triesOfBusy = [&]
    {
        const std::scoped_lock guard (tries->lock);
        return std::count (tries->stores.begin(), tries->stores.end(), "busy");
    };
    // The loop ends when the other write is over, when the busy store has been tried four times,
    // or after five minutes. Whichever happens, the checks below report it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (5);
         ! other->hasEnded() && triesOfBusy() < 4 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (other->hasEnded());
    EXPECT_TRUE (other->getOutcome().result.wasOk());
    // Still refusing, the busy write has not ended: it is kept, not dropped.
    EXPECT_FALSE (busy->hasEnded());

    {
        const std::scoped_lock guard (tries->lock);
        // From now on the busy store accepts, and `waitUntilIdle` returns once its retry has
        // stored.
        tries->busy = false;
    }
    writer.waitUntilIdle();
    EXPECT_TRUE (busy->hasEnded() && busy->getOutcome().result.wasOk());
    const std::scoped_lock guard (tries->lock);
    // At least three tries: busy, then other, then busy again. The second entry shows the other
    // store did not wait behind a retry.
    ASSERT_GE (tries->stores.size(), 3u);
    EXPECT_EQ (tries->stores[0], "busy");
    EXPECT_EQ (tries->stores[1], "other") << "the busy store was tried again first";
}

TEST_F (UserPresets, TheListFiltersByDirectoryCategoryAndSearchText)
{
    ASSERT_TRUE (manager->saveUserPreset ("My Pad", { "pad" }));
    ASSERT_TRUE (manager->saveUserPreset ("Bass Drop", { "bass", "fx" }));

    struct Case
    {
        const char* name;
        const char* directory; // null: none selected (ALL)
        std::vector<juce::String> categories;
        juce::String search;
        std::vector<juce::String> expected;
    };
    // Categories match any of those selected and compare case-sensitively. The search finds a
    // substring in any case. Directory, categories and search all apply together.
    const std::vector<Case> cases {
        { "everything", nullptr, {}, {}, { "DEFAULT", "BASS DROP", "BASS ONE", "MY PAD", "PADS 2", "SAW LEAD" } },
        { "ALL selected", "ALL", {}, {}, { "DEFAULT", "BASS DROP", "BASS ONE", "MY PAD", "PADS 2", "SAW LEAD" } },
        { "one pack", "KEYS", {}, {}, { "BASS ONE", "PADS 2" } },
        { "user presets", "USER", {}, {}, { "BASS DROP", "MY PAD" } },
        { "either category", nullptr, { "bass", "lead" }, {}, { "BASS DROP", "BASS ONE", "SAW LEAD" } },
        { "categories compare exactly", nullptr, { "Bass" }, {}, {} },
        { "search anywhere, any case", nullptr, {}, "pad", { "MY PAD", "PADS 2" } },
        { "all three at once", "USER", { "pad" }, "MY", { "MY PAD" } },
        { "nothing matches", "LEADS", { "pad" }, {}, {} },
    };
    for (const auto& c : cases)
    {
        // nullptr means no directory is selected, which lists the same presets as ALL.
        manager->selectedDirectory = c.directory != nullptr ? directory (c.directory) : nullptr;
        manager->selectedCategories = c.categories;
        manager->searchText = c.search;
        EXPECT_EQ (namesOf (manager->getFilteredPresets()), c.expected) << c.name;
    }
}

TEST (PresetOrder, DefaultFirstThenNamesAndDirectoriesByTypeOwnPacksAndName)
{
    // The All and Favourites directories take fixed names whatever name is passed in, as the next
    // two checks show.
    PresetDirectory all (PresetDirectoryType::All, "ignored"), user (PresetDirectoryType::User, {}), favourites (PresetDirectoryType::Favourites, {});
    PresetDirectory zeta (PresetDirectoryType::Pack, "ZETA"), alpha (PresetDirectoryType::Pack, "ALPHA"), own (PresetDirectoryType::Pack, "OWN");
    own.packInfo.isOwnPack = true;
    EXPECT_EQ (all.name, "ALL");
    EXPECT_EQ (favourites.name, "FAVOURITES");

    std::vector<PresetDirectory*> directories { &zeta, &favourites, &own, &alpha, &user, &all };
    std::sort (directories.begin(), directories.end(), PresetManager::comparePresetDirectories);
    std::vector<juce::String> directoryOrder;
    for (const auto* d : directories)
        directoryOrder.push_back (d->name);
    // ALL, USER and FAVOURITES come first, then the user's own packs, then the other packs by
    // name.
    EXPECT_EQ (directoryOrder, (std::vector<juce::String> { "ALL", "USER", "FAVOURITES", "OWN", "ALPHA", "ZETA" }));

    // Building a preset with a directory puts it in that directory's list. The Default preset is
    // the exception: it stays out of ALL's list, as the last two checks show.
    Preset b ("B", PresetKind::Factory, &alpha, {}, {}), lowerA ("a", PresetKind::User, &user, {}, {});
    Preset upperZ ("Z", PresetKind::User, &user, {}, {}), defaultPreset ("ZZZ", PresetKind::Default, &all, {}, {});
    std::vector<Preset*> presets { &lowerA, &b, &defaultPreset, &upperZ };
    std::sort (presets.begin(), presets.end(), PresetManager::comparePresets);
    // The Default preset sorts first despite its name. "B", "Z", "a" fits a case-sensitive
    // comparison in which upper-case letters come before lower-case.
    EXPECT_EQ (namesOf (presets), (std::vector<juce::String> { "ZZZ", "B", "Z", "a" }));
    EXPECT_TRUE (all.presets.empty());
    EXPECT_EQ (user.presets.size(), 2u);
}
} // namespace
} // namespace kestrun
