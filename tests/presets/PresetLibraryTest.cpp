/*
 * Drives PresetManager through the fixture and checks how a zipped preset tree turns into
 * directories and presets, and how presets load, get selected or get refused. It also checks how
 * real archives are laid out. Most tests hand start a list of archive path and content pairs,
 * optionally with a preset name to load at start-up. They then inspect manager's directories and
 * presets lists and the delegate's current parameter state. In every listing checked here the
 * directories open with ALL, USER and FAVOURITES, and the packs follow in upper case. Two tests
 * build their archive themselves, with ZipFile::Builder or by running cmake, and construct the
 * manager directly.
 */
#include "PresetTestSupport.h"

#include "presets/FactoryContent.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
using namespace testing;

using PresetLibrary = LibraryFixture;

// Pack information that sets PackName to Own and the TarvenPack flag. The first test expects ZULU,
// the pack carrying it, listed before ALPHA and BANK B, and the packed-archive test swaps Own for
// each folder's name.
const juce::String ownPackInfo = "<plist><dict><key>PackName</key><string>Own</string><key>TarvenPack</key><true/></dict></plist>";

TEST_F (PresetLibrary, WalksTheArchiveIntoPacksAndPresets)
{
    // Folder entries carry empty content. The junk files and packInfo.plist must not become
    // presets, while Broken.ksprs is unparsable text that should still appear in the list.
    start ({
        { "Presets/", "" },
        { "Presets/Loose.ksprs", presetText ({ "x" }) }, // directly in the top folder: belongs to no pack
        { "Presets/Bank B/", "" },
        { "Presets/Bank B/Hypersaw.ksprs", presetText ({ "Lead", "Saw" }) },
        { "Presets/Bank B/Space .ksprs", presetText ({}) },
        { "Presets/Bank B/.DS_Store", "junk" },
        { "Presets/Bank B/readme.txt", "junk" },
        { "Presets/Bank B/packInfo.plist", "<plist><dict><key>PackName</key><string>Bank B</string>"
                                           "<key>PackDescription</key><string>Second bank</string></dict></plist>" },
        { "Presets/Alpha/", "" },
        { "Presets/Alpha/Hypersaw.ksprs", presetText ({}) },
        { "Presets/Alpha/Broken.ksprs", "<plist><dict>" },
        { "Presets/Zulu/", "" },
        { "Presets/Zulu/packInfo.plist", ownPackInfo },
        { "Presets/Zulu/Arp One.ksprs", presetText ({ "Arp" }) },
    });

    // ZULU, the own pack, leads the packs, then ALPHA and BANK B follow by name; Loose.ksprs in
    // the top folder makes no directory.
    EXPECT_EQ (directoryNames(), (std::vector<juce::String> { "ALL", "USER", "FAVOURITES", "ZULU", "ALPHA", "BANK B" }));
    // DEFAULT comes first and Loose.ksprs is left out. Broken.ksprs is still listed, the two
    // Hypersaw files stay separate entries, and 'Space .ksprs' keeps its trailing space.
    EXPECT_EQ (namesOf (manager->presets), (std::vector<juce::String> { "DEFAULT", "ARP ONE", "BROKEN", "HYPERSAW", "HYPERSAW", "SPACE " }));

    // The directory name picks the Bank B copy out of the two HYPERSAW entries.
    const auto* hypersaw = find ("HYPERSAW", "BANK B");
    ASSERT_NE (hypersaw, nullptr);
    EXPECT_EQ (hypersaw->kind, PresetKind::Factory);
    // Categories come back lower-cased: Lead and Saw become lead and saw.
    EXPECT_EQ (hypersaw->categories, (std::vector<juce::String> { "lead", "saw" }));
    EXPECT_EQ (hypersaw->directoryNames, (std::vector<juce::String> { "ALL", "BANK B" }));
    // archiveIndex is the entry's position in the archive list, folder entries included: Presets/
    // is 0, Loose 1, Bank B/ 2, so Bank B/Hypersaw is 3.
    EXPECT_EQ (hypersaw->archiveIndex, 3);
    EXPECT_EQ (hypersaw->directory->packInfo.packDescription, "Second bank");
    // .DS_Store, readme.txt and packInfo.plist are not presets, so Bank B holds only Hypersaw and
    // Space.
    EXPECT_EQ (hypersaw->directory->presets.size(), 2u);
    // A preset whose text does not parse is still listed, just with no categories.
    EXPECT_TRUE (find ("BROKEN")->categories.empty());

    const auto* defaultPreset = manager->presets.front();
    EXPECT_EQ (defaultPreset->kind, PresetKind::Default);
    // DEFAULT points at the ALL directory, yet ALL's own presets list stays empty.
    EXPECT_EQ (defaultPreset->directory, manager->directories.front());
    EXPECT_EQ (defaultPreset->directoryNames, (std::vector<juce::String> { "ALL" }));
    EXPECT_TRUE (manager->directories.front()->presets.empty());

    EXPECT_EQ (manager->userDirectory->packInfo.packName, "User Presets");
    EXPECT_EQ (manager->userDirectory->packInfo.packDescription, "Your own amazing presets!");
    // The user directory's image is valid exactly when userPackImage supplies data.
    EXPECT_EQ (manager->userDirectory->image.isValid(), userPackImage().data != nullptr);
}

TEST_F (PresetLibrary, ListsPresetsOfArchivesWithoutFolderEntries)
{
    // Many archivers list files only; each file's path still names its pack.
    start ({
        { "Presets/Keys/Pads 2.ksprs", presetText ({ "pads" }) },
        { "Presets/Leads/Saw Lead.ksprs", presetText ({ "lead" }) },
        { "Presets/Keys/packInfo.plist", ownPackInfo },
        { "Presets/Keys/Bass One.ksprs", presetText ({ "bass" }) },
        { "Presets/Loose.ksprs", presetText ({ "x" }) }, // directly in the top folder: no pack
        { "Presets/Notes/readme.txt", "not a pack" },   // no preset, picture or information: no pack
    });

    // Keys becomes a pack although its packInfo.plist comes after its first preset; Notes, holding
    // only readme.txt, gets no directory.
    EXPECT_EQ (directoryNames(), (std::vector<juce::String> { "ALL", "USER", "FAVOURITES", "KEYS", "LEADS" }));
    EXPECT_EQ (namesOf (manager->presets), (std::vector<juce::String> { "DEFAULT", "BASS ONE", "PADS 2", "SAW LEAD" }));
    const auto* keys = find ("PADS 2")->directory;
    EXPECT_EQ (keys->name, "KEYS");
    EXPECT_EQ (keys->packInfo.packName, "Own");
    EXPECT_EQ (keys->presets.size(), 2u);
    // Both Keys presets share one directory object, even though they sit apart in the archive
    // list.
    EXPECT_EQ (find ("BASS ONE")->directory, keys);
    EXPECT_EQ (find ("SAW LEAD")->categories, std::vector<juce::String> { "lead" });
}

TEST_F (PresetLibrary, DecodesPackPictures)
{
    // An 8 by 6 cleared ARGB picture, encoded as PNG so the decoded size can be checked
    // afterwards.
    juce::Image picture (juce::Image::ARGB, 8, 6, true);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);

    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream ("", 0, false), 0, "Presets/Pack/", {});
    builder.addEntry (new juce::MemoryInputStream (png.getMemoryBlock(), true), 0, "Presets/Pack/packImage.png", {});
    builder.addEntry (new juce::MemoryInputStream ("", 0, false), 0, "Presets/Empty/", {});
    // Seven bytes that are no image: the Empty pack must still be listed, with an invalid image.
    builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("garbage", 7), true), 0, "Presets/Empty/packImage.png", {});
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    archive = out.getMemoryBlock();

    manager = std::make_unique<PresetManager> ("ksprs", EmbeddedData { archive.getData(), archive.getSize() }, juce::String(), nullptr);
    manager->initialise (delegate, kernel, delegate.defaultState);
    // ALL, USER, FAVOURITES, then EMPTY and PACK by name, which puts the picture pack at index 4.
    ASSERT_EQ (manager->directories.size(), 5u);
    EXPECT_EQ (manager->directories[3]->name, "EMPTY");
    EXPECT_FALSE (manager->directories[3]->image.isValid());
    EXPECT_EQ (manager->directories[4]->image.getWidth(), 8);
    EXPECT_EQ (manager->directories[4]->image.getHeight(), 6);
}

TEST_F (PresetLibrary, LoadsTheDefaultPresetAtStartUpAndFactoryPresetsFromTheArchive)
{
    // Hypersaw as the start-up name makes start load that preset before the checks run.
    start ({ { "Presets/", "" }, { "Presets/Bank/", "" },
             { "Presets/Bank/Hypersaw.ksprs", presetText ({}, { { "AmpAttack", "real", "123" } }) },
             { "Presets/Bank/Slow.ksprs", presetText ({}, { { "AmpAttack", "real", "900" } }) } },
           "Hypersaw");

    ASSERT_NE (manager->currentPreset, nullptr);
    EXPECT_EQ (manager->currentPreset->name, "HYPERSAW");
    // After a load the pending preset is the one made current.
    EXPECT_EQ (manager->pendingPreset, manager->currentPreset);
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 123.0);
    EXPECT_FALSE (manager->modified.load());

    // loadPreset answers true when it switches to another preset and applies its values.
    EXPECT_TRUE (manager->loadPreset (find ("SLOW")));
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 900.0);

    // The current preset again: nothing is reloaded, its changes stay.
    manager->modified = true;
    delegate.set ("AmpAttack", 5);
    // The applied count is kept to show that reloading the current preset applies nothing.
    const int applied = delegate.applied;
    EXPECT_FALSE (manager->loadPreset (find ("SLOW")));
    EXPECT_EQ (delegate.applied, applied);
    EXPECT_TRUE (manager->modified.load());
    // A null preset is refused the same way.
    EXPECT_FALSE (manager->loadPreset (nullptr));

    // DEFAULT gives every parameter its default.
    EXPECT_TRUE (manager->loadPreset (manager->presets.front()));
    // Loading DEFAULT resets the delegate state to exactly the default state, clears modified and
    // raises headerNeedsUpdate.
    EXPECT_TRUE (delegate.current.isEquivalentTo (delegate.defaultState));
    EXPECT_FALSE (manager->modified.load());
    EXPECT_TRUE (manager->headerNeedsUpdate.load());
}

TEST_F (PresetLibrary, SelectsByNameInAnyLetterCase)
{
    start ({ { "Presets/", "" }, { "Presets/A/", "" }, { "Presets/A/Hypersaw.ksprs", presetText ({}, { { "AmpAttack", "real", "50" } }) },
             { "Presets/B/", "" }, { "Presets/B/Hypersaw.ksprs", presetText ({}, { { "AmpAttack", "real", "60" } }) },
             { "Presets/B/Other.ksprs", presetText ({}, { { "AmpAttack", "real", "70" } }) } });
    // Without a start-up name no preset is current.
    ASSERT_EQ (manager->currentPreset, nullptr);

    EXPECT_TRUE (manager->selectPresetByName ("hYpErSaW", true));
    // presets[1] is the first entry after DEFAULT, that is, the first HYPERSAW in list order.
    EXPECT_EQ (manager->currentPreset, manager->presets[1]); // the first of that name in list order
    // Either value is accepted; which HYPERSAW comes first is read off its directory.
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), manager->currentPreset->directory->name == "A" ? 50.0 : 60.0);

    // Without loading: the list moves, the parameters and the modified flag stay.
    manager->modified = true;
    const auto before = delegate.current.createCopy();
    // Passing false moves the selection without applying the preset.
    EXPECT_TRUE (manager->selectPresetByName ("Other", false));
    EXPECT_EQ (manager->currentPreset->name, "OTHER");
    EXPECT_EQ (manager->pendingPreset, manager->currentPreset);
    EXPECT_TRUE (delegate.current.isEquivalentTo (before));
    EXPECT_TRUE (manager->modified.load());

    // An unknown name answers false and leaves the selection where it was.
    EXPECT_FALSE (manager->selectPresetByName ("Nothing", true));
    EXPECT_EQ (manager->currentPreset->name, "OTHER");
}

TEST_F (PresetLibrary, RefusesAFactoryPresetThatDoesNotParse)
{
    start ({ { "Presets/", "" }, { "Presets/A/", "" }, { "Presets/A/Good.ksprs", presetText ({}, { { "AmpAttack", "real", "50" } }) },
             { "Presets/A/Broken.ksprs", "<plist><dict><key>AmpAttack</key>" } },
           "Good");
    manager->modified = true;
    const auto before = delegate.current.createCopy();

    // A factory preset that does not parse is refused: false, no state change, and current,
    // pending and modified all kept.
    EXPECT_FALSE (manager->loadPreset (find ("BROKEN")));
    EXPECT_TRUE (delegate.current.isEquivalentTo (before));
    EXPECT_EQ (manager->currentPreset->name, "GOOD");
    EXPECT_EQ (manager->pendingPreset, manager->currentPreset);
    EXPECT_TRUE (manager->modified.load());
}

TEST_F (PresetLibrary, AnEmptyArchiveGivesOnlyTheDefaultPreset)
{
    // A start-up name missing from the archive leaves nothing current and applies no state at all.
    start ({ { "Presets/", "" } }, "Hypersaw");
    EXPECT_EQ (namesOf (manager->presets), (std::vector<juce::String> { "DEFAULT" }));
    EXPECT_EQ (manager->currentPreset, nullptr);
    EXPECT_EQ (delegate.applied, 0);

    // A default-constructed manager has no archive, so it lists only DEFAULT and the three fixed
    // directories.
    PresetManager noArchive;
    noArchive.initialise (delegate, kernel, delegate.defaultState);
    EXPECT_EQ (namesOf (noArchive.presets), (std::vector<juce::String> { "DEFAULT" }));
    EXPECT_EQ (noArchive.directories.size(), 3u);
}

TEST_F (PresetLibrary, ReadsAnArchivePackedTheWayTheBuildPacksIt)
{
    // The build packs assets/presets/Presets with CMake's archiver; the walk needs each folder before its files.
    const auto source = folders.root.getChildFile ("source");
    // Three packs of three presets each, every preset tagged with its pack's name as its category.
    for (const auto* pack : { "Zeta Pack", "Alpha", "Mid" })
    {
        ASSERT_TRUE (source.getChildFile ("Presets").getChildFile (pack).createDirectory());
        for (const auto* name : { "One", "Two", "Three X" })
            source.getChildFile ("Presets").getChildFile (pack).getChildFile (juce::String (name) + ".ksprs").replaceWithText (presetText ({ pack }));
        source.getChildFile ("Presets").getChildFile (pack).getChildFile ("packInfo.plist").replaceWithText (ownPackInfo.replace ("Own", pack));
    }
    const auto zip = folders.root.getChildFile ("packed.zip");
    juce::ChildProcess archiver;
    // chdir into source so the archived paths start at Presets/; tar writes the archive in zip
    // format.
    const juce::StringArray command { "cmake", "-E", "chdir", source.getFullPathName(), "cmake", "-E", "tar", "cf", zip.getFullPathName(), "--format=zip", "Presets" };
    ASSERT_TRUE (archiver.start (command));
    const auto output = archiver.readAllProcessOutput();
    // On failure the archiver's output is printed with the assertion.
    ASSERT_EQ (archiver.getExitCode(), 0u) << output;
    ASSERT_TRUE (zip.loadFileAsData (archive));

    manager = std::make_unique<PresetManager> ("ksprs", EmbeddedData { archive.getData(), archive.getSize() }, juce::String(), nullptr);
    manager->initialise (delegate, kernel, delegate.defaultState);
    EXPECT_EQ (directoryNames(), (std::vector<juce::String> { "ALL", "USER", "FAVOURITES", "ALPHA", "MID", "ZETA PACK" }));
    // Three packs of three presets plus DEFAULT make 10.
    ASSERT_EQ (manager->presets.size(), 10u);
    for (const auto* preset : manager->presets)
    {
        if (preset->kind != PresetKind::Factory)
            continue;
        // Each factory preset's only category is its pack name lower-cased, for example zeta pack.
        EXPECT_EQ (preset->categories, (std::vector<juce::String> { preset->directory->name.toLowerCase() })) << preset->name;
    }
    // ZETA PACK sorts last, and its packName keeps the case written in its packInfo.plist.
    EXPECT_EQ (manager->directories.back()->packInfo.packName, "Zeta Pack");
}

TEST (FactoryArchive, TheBuiltArchiveListsEveryFolderBeforeItsFiles)
{
    const auto data = getFactoryArchive();
    ASSERT_NE (data.data, nullptr);
    juce::MemoryInputStream stream (data.data, data.size, false);
    juce::ZipFile zip (stream);
    ASSERT_GE (zip.getNumEntries(), 1);
    // The root folder entry must come first.
    EXPECT_EQ (zip.getEntry (0)->filename, "Presets/");

    juce::StringArray folders;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto name = zip.getEntry (i)->filename;
        if (name.endsWithChar ('/'))
        {
            folders.add (name);
            continue;
        }
        // The parent folder with its trailing slash, e.g. Presets/Bank/X.ksprs gives
        // Presets/Bank/, must already have been listed.
        const auto folder = name.upToLastOccurrenceOf ("/", true, false);
        EXPECT_TRUE (folders.contains (folder)) << name;
        // Every preset in the archive reads.
        if (name.endsWith (".ksprs"))
        {
            const std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
            ASSERT_NE (in, nullptr);
            juce::XmlDocument document (in->readEntireStreamAsString());
            // A null document element means the preset text failed to parse as XML.
            EXPECT_NE (document.getDocumentElement(), nullptr) << name;
        }
    }
}
} // namespace
} // namespace kestrun
