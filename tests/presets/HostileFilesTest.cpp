#include "PresetTestSupport.h"
#include "support/HostileDocuments.h"
#include "support/Watchdog.h"

#include "core/KestrunProcessor.h"
#include "presets/DataFolders.h"
#include "presets/FileAccess.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
using namespace testing;

/** Reports every open of the watched paths (a FIFO, a plain file) from the moment it exists. */
class OpenWatch
{
public:
    OpenWatch() : descriptor (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    void watch (const juce::File& file) { ASSERT_GE (inotify_add_watch (descriptor, file.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS), 0); }

    /** How many opens or reads happened since the last call. */
    int drain()
    {
        int events = 0;
        alignas (inotify_event) char buffer[4096];
        for (;;)
        {
            const auto count = ::read (descriptor, buffer, sizeof (buffer));
            if (count <= 0)
                return events;
            for (ssize_t offset = 0; offset < count;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                ++events;
                offset += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
        }
    }

private:
    const int descriptor;
};

/**
    Documents that name something to open or expand: a document type
    declaration whose external subset is a FIFO (which would block the reader
    for good), /dev/zero (endless) or a real file, an internal entity, and an
    entity reference with no declaration at all.
*/
class HostileDocuments : public LibraryFixture
{
protected:
    void SetUp() override
    {
        start ({ { "Presets/", "" }, { "Presets/Bank/", "" }, { "Presets/Bank/Good.ksprs", presetText ({ "good" }, { { "AmpAttack", "real", "42" } }) } });
        ASSERT_TRUE (manager->selectPresetByName ("Good", true));

        fifo = folders.root.getChildFile ("external.fifo");
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        secret = folders.root.getChildFile ("external.dtd");
        ASSERT_TRUE (secret.replaceWithText ("<!ENTITY ext \"stolen\">"));
        watcher.watch (fifo);
        watcher.watch (secret);
        watcher.drain();
    }

    /** A preset whose categories and AmpAttack come through the entity ext. */
    static juce::String presetWith (const juce::String& prolog, const juce::String& reference = "&ext;")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog
               + "<plist version=\"1.0\"><dict><key>Categories</key><array><string>" + reference
               + "</string></array><key>AmpAttack</key><real>9" + reference + "</real></dict></plist>\n";
    }

    struct Payload
    {
        const char* name;
        juce::String text;
    };

    std::vector<Payload> payloads() const
    {
        return {
            { "a declaration naming a FIFO", presetWith ("<!DOCTYPE plist SYSTEM \"" + fifo.getFullPathName() + "\">\n") },
            { "a declaration naming /dev/zero", presetWith ("<!DOCTYPE plist SYSTEM \"/dev/zero\">\n") },
            { "a declaration naming a real file", presetWith ("<!DOCTYPE plist SYSTEM \"" + secret.getFullPathName() + "\">\n") },
            { "an internal entity", presetWith ("<!DOCTYPE plist [<!ENTITY ext \"evil\">]>\n") },
            { "a plain document type declaration", presetWith ("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://localhost/PropertyList-1.0.dtd\">\n", "x") },
            { "an entity reference without a declaration", presetWith ({}) },
        };
    }

    /** Runs check, which must return true; a hang ends the test run with the watchdog's message. */
    static void expectPromptly (const std::function<bool()>& check, const std::string& what)
    {
        const test::Watchdog watchdog (what);
        EXPECT_TRUE (check()) << what << " went wrong (see the messages above)";
    }

    /** A condition, with a message when it fails. */
    static bool holds (bool condition, const char* what)
    {
        if (! condition)
            ADD_FAILURE() << "failed: " << what;
        return condition;
    }

    /** The preset is listed without categories, loading it is refused, and the sound stays. */
    bool refusedPreset (const char* name)
    {
        auto* preset = find (name);
        if (preset == nullptr)
            return true; // not listed at all is as good
        return holds (preset->categories.empty(), "no categories") && holds (! manager->loadPreset (preset), "load refused")
               && holds (manager->currentPreset == find ("GOOD"), "current preset kept")
               && holds (valueIn (delegate.current, "AmpAttack") == 42.0, "values kept");
    }

    juce::File fifo, secret;
    OpenWatch watcher;
};

TEST_F (HostileDocuments, AreRefusedPromptlyWithoutOpeningWhatTheyName)
{
    const auto presetFile = folders.userPresets().getChildFile ("Hostile.ksprs");
    const auto olderFile = folders.userRoot().getChildFile ("Older.ksprs");
    const auto settingsFile = folders.root.getChildFile ("hostile.settings");

    for (const auto& payload : payloads())
    {
        SCOPED_TRACE (payload.name);
        ASSERT_TRUE (presetFile.replaceWithText (payload.text));
        ASSERT_TRUE (olderFile.replaceWithText (payload.text));
        const auto prolog = payload.text.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("<plist", false, false);
        ASSERT_TRUE (settingsFile.replaceWithText (prolog + "<PROPERTIES><VALUE name=\"favourites\" val=\"ALL/DEFAULT&ext;\"/></PROPERTIES>"));

        // The rescan reads the categories of both user presets; loading either is refused as
        // unreadable and changes nothing; the background scan reads them again.
        expectPromptly ([this]
                        {
                            manager->scanUserPresets();
                            if (! refusedPreset ("HOSTILE") || ! refusedPreset ("OLDER"))
                                return false;
                            while (! manager->isCategoryScanFinished())
                                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                            manager->applyScannedCategories();
                            return holds (find ("HOSTILE") == nullptr || find ("HOSTILE")->categories.empty(), "the scan found no categories");
                        },
                        "reading the presets");

        // The settings file gives no favourites and is left as it is.
        const auto before = settingsFile.loadFileAsString();
        expectPromptly ([&] { return holds (SettingsFile (settingsFile).isUnreadable(), "unreadable")
                                     && holds (SettingsFile (settingsFile).getValue ("favourites").isEmpty(), "no favourites"); },
                        "the settings file");
        EXPECT_EQ (settingsFile.loadFileAsString(), before);

        EXPECT_EQ (watcher.drain(), 0) << "a file named inside a document was opened";
    }
}

TEST_F (HostileDocuments, PlainReferencesStillRead)
{
    // The five predefined entities and character references are no declarations of anybody's.
    folders.userPresets().getChildFile ("Fine.ksprs")
        .replaceWithText (presetText ({ "r&amp;b", "&lt;&gt;&quot;&apos;", "caf&#233;", "&#x41;" }, { { "AmpAttack", "real", "7" } }));
    manager->scanUserPresets();
    auto* fine = find ("FINE");
    ASSERT_NE (fine, nullptr);
    EXPECT_EQ (fine->categories, (std::vector<juce::String> { "r&b", "<>\"'", juce::String::fromUTF8 ("caf\xc3\xa9"), "a" }));
    EXPECT_TRUE (manager->loadPreset (fine));
    EXPECT_DOUBLE_EQ (valueIn (delegate.current, "AmpAttack"), 7.0);
}

TEST_F (HostileDocuments, APresetFileThatIsNoPlainFileIsNeverRead)
{
    // A FIFO, a folder and a link to a device under preset names: listed, refused, nothing blocks.
    ASSERT_EQ (::mkfifo (folders.userPresets().getChildFile ("Pipe.ksprs").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folders.userPresets().getChildFile ("Device.ksprs"), true));
    expectPromptly ([this]
                    {
                        manager->scanUserPresets();
                        return refusedPreset ("PIPE") && refusedPreset ("DEVICE");
                    },
                    "reading the presets");
}

/**
    The instrument itself, started with every document of the hostile table in
    its user folders, both as a user preset and as an older version's preset,
    beside a good preset and a settings file holding favourites. Whatever it is
    handed (a preset to list or load, the settings file, a host's state), the
    sound, the presets, the favourites and every file stay exactly as they were.
*/
class HostileInstrument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folders.userPresets().createDirectory().wasOk());
        write (folders.userPresets().getChildFile ("Good.ksprs"), presetText ({ "good" }, { { "AmpAttack", "real", "42" } }).toStdString());
        for (size_t i = 0; i < cases.size(); ++i)
        {
            write (folders.userPresets().getChildFile (presetName (i) + ".ksprs"), cases[i].bytes);
            write (folders.userRoot().getChildFile (olderName (i) + ".ksprs"), cases[i].bytes);
        }
        settingsFile = getSettingsFile();
        ASSERT_TRUE (SettingsFile (settingsFile).setValue ("favourites", "USER/GOOD\nUSER/ON A DRIVE NOT MOUNTED\n"));
        ASSERT_TRUE (SettingsFile (settingsFile).setValue ("window", "kept as it is"));
        files = snapshotFiles();

        {
            const test::Watchdog watchdog ("starting the instrument with hostile presets");
            processor = std::make_unique<KestrunProcessor>();
        }
        ASSERT_TRUE (manager().selectPresetByName ("Good", true));
        before = sound();
    }

    static juce::String presetName (size_t i) { return "Hostile " + juce::String (static_cast<int> (i)).paddedLeft ('0', 2); }
    static juce::String olderName (size_t i) { return "Older " + juce::String (static_cast<int> (i)).paddedLeft ('0', 2); }

    /** Writes exactly these bytes, none among them. */
    static void write (const juce::File& file, const std::string& bytes)
    {
        std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
        out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
        out.close();
        ASSERT_TRUE (out.good()) << file.getFullPathName();
    }

    static std::string bytesOf (const juce::File& file)
    {
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    PresetManager& manager() { return processor->getPresetManager(); }

    /** Every file of the data tree and its bytes. */
    std::map<juce::String, std::string> snapshotFiles() const
    {
        std::map<juce::String, std::string> result;
        for (const auto& file : folders.root.findChildFiles (juce::File::findFiles, true))
            result[file.getFullPathName()] = bytesOf (file);
        return result;
    }

    /** Every file is still there with the same bytes, and there is no other. */
    void expectFilesUnchanged() const
    {
        const auto now = snapshotFiles();
        for (const auto& [path, bytes] : files)
        {
            const auto found = now.find (path);
            EXPECT_TRUE (found != now.end() && found->second == bytes) << path << " changed or went";
        }
        for (const auto& [path, bytes] : now)
            EXPECT_TRUE (files.count (path) > 0) << path << " appeared";
    }

    /** What the instrument plays and would save: its whole state, and every value the engine holds. */
    struct Sound
    {
        juce::MemoryBlock state;
        std::vector<float> engine;
        bool operator== (const Sound& other) const { return state == other.state && engine == other.engine; }
    };

    Sound sound()
    {
        Sound result;
        processor->getStateInformation (result.state);
        for (const auto* p : processor->getKernel().getParameterList().getDeclared())
            result.engine.push_back (processor->getKernel().getParameterValue (p->index));
        return result;
    }

    std::vector<juce::String> favourites() const
    {
        std::vector<juce::String> names;
        for (const auto* preset : processor->getPresetManager().presets)
            if (preset->favourite)
                names.push_back (preset->name);
        return names;
    }

    Preset* find (const juce::String& name) const
    {
        for (auto* preset : processor->getPresetManager().presets)
            if (preset->name == name)
                return preset;
        return nullptr;
    }

    const std::vector<test::HostileDocument> cases = test::hostileDocuments();
    ScopedDataFolders folders;
    juce::File settingsFile;
    std::map<juce::String, std::string> files;
    std::unique_ptr<KestrunProcessor> processor;
    Sound before;
};

TEST_F (HostileInstrument, PresetsAreListedAndRefusedAtStartAndWhenChosen)
{
    EXPECT_EQ (favourites(), std::vector<juce::String> { "GOOD" });
    ASSERT_NE (find ("GOOD"), nullptr);
    EXPECT_EQ (find ("GOOD")->categories, std::vector<juce::String> { "good" });

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        for (const auto& name : { presetName (i), olderName (i) })
        {
            auto* preset = find (name.toUpperCase());
            ASSERT_NE (preset, nullptr) << name << " is listed";
            EXPECT_TRUE (preset->categories.empty());
            const test::Watchdog watchdog (std::string ("loading ") + cases[i].name);
            EXPECT_FALSE (manager().loadPreset (preset));
            EXPECT_EQ (manager().currentPreset, find ("GOOD"));
            EXPECT_TRUE (sound() == before);
        }
    }

    // The background scan reads every file again, with the same result.
    {
        const test::Watchdog watchdog ("the category scan");
        while (! manager().isCategoryScanFinished())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    manager().applyScannedCategories();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE (find (presetName (i).toUpperCase())->categories.empty()) << cases[i].name;
    EXPECT_EQ (find ("GOOD")->categories, std::vector<juce::String> { "good" });

    processor.reset();
    expectFilesUnchanged();
}

TEST_F (HostileInstrument, HostStatesAreRefusedOnAnyThread)
{
    // Documents shaped like a real state, with a hostile part.
    const std::string text (static_cast<const char*> (before.state.getData()) + 8);
    const auto good = test::binaryState (text);
    const auto firstParam = text.find ("<PARAM");
    ASSERT_NE (firstParam, std::string::npos);
    std::vector<std::pair<std::string, juce::MemoryBlock>> states {
        { "a processing instruction inside the state", test::binaryState (text.substr (0, firstParam) + "x<?x?>y" + text.substr (firstParam)) },
        { "an entity the state declares for a value",
          test::binaryState ("<!DOCTYPE Parameters [<!ENTITY v \"1\">]>" + juce::String (text).replace ("value=\"", "value=\"&v;").toStdString()) },
    };
    for (const auto& c : cases)
        states.emplace_back (c.name, test::binaryState (c.bytes));
    for (auto& [name, block] : test::damagedStateHeaders (text))
        states.emplace_back (name, std::move (block));

    for (const auto& [name, state] : states)
    {
        SCOPED_TRACE (name);
        const test::Watchdog watchdog ("restoring " + name);
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_TRUE (sound() == before);
        std::thread host ([&] { processor->setStateInformation (state.getData(), static_cast<int> (state.getSize())); });
        host.join();
        manager().runHandedOverTasks();
        EXPECT_TRUE (sound() == before);
    }

    // The good state itself restores.
    processor->setStateInformation (good.getData(), static_cast<int> (good.getSize()));
    EXPECT_TRUE (sound() == before);
    processor.reset();
    expectFilesUnchanged();
}

TEST_F (HostileInstrument, AHostileSettingsFileGivesNoFavouritesAndStaysAsItIs)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (settingsFile, c.bytes);
        const test::Watchdog watchdog (std::string ("reading the settings file ") + c.name);
        // A rescan reads the favourites again, as after saving or deleting a preset.
        manager().scanUserPresets();
        EXPECT_TRUE (favourites().empty());
        EXPECT_TRUE (sound() == before);
        EXPECT_TRUE (bytesOf (settingsFile) == c.bytes);
    }

    // Started with one that once crashed the instrument, and with one that once hung it.
    for (const auto* name : { "a comment opener in a processing instruction hiding a declaration", "a processing instruction inside text" })
    {
        const auto found = std::find_if (cases.begin(), cases.end(), [name] (const auto& c) { return juce::String (c.name) == name; });
        ASSERT_NE (found, cases.end());
        write (settingsFile, found->bytes);
        processor.reset();
        const test::Watchdog watchdog (std::string ("starting with the settings file ") + name);
        processor = std::make_unique<KestrunProcessor>();
        EXPECT_TRUE (favourites().empty()) << name;
    }
    processor.reset();
    files[settingsFile.getFullPathName()] = bytesOf (settingsFile);
    expectFilesUnchanged(); // nothing was written, no backup was made
}
TEST_F (HostileInstrument, FavouritesAndOtherSettingsOutliveAnUnreadableFileAndAnUnmountedDrive)
{
    const auto stored = [this] (const char* key) { return SettingsFile (settingsFile).getValue (key); };
    const auto backup = [this] (const char* suffix) { return juce::File (settingsFile.getFullPathName() + suffix); };

    // A change keeps the favourite whose preset is not listed now, and the other keys.
    find ("GOOD")->setFavourite (false);
    find ("DEFAULT")->setFavourite (true);
    manager().storeFavourites();
    manager().finishFavouriteWrites();
    EXPECT_EQ (stored ("favourites"), "USER/ON A DRIVE NOT MOUNTED\nALL/DEFAULT\n");
    EXPECT_EQ (stored ("window"), "kept as it is");

    // Once its preset is there again, it is a favourite like any other.
    write (folders.userPresets().getChildFile ("On A Drive Not Mounted.ksprs"), presetText ({}).toStdString());
    manager().scanUserPresets();
    EXPECT_EQ (favourites(), (std::vector<juce::String> { "DEFAULT", "ON A DRIVE NOT MOUNTED" }));

    // A damaged file shows no favourites and is not written while nothing changes...
    const std::string damaged = "<PROPERTIES><VALUE name=\"favourites\" val=\"ALL/DEFAULT&#10;USER/GO";
    write (settingsFile, damaged);
    manager().scanUserPresets();
    EXPECT_TRUE (favourites().empty());
    manager().storeFavourites();
    manager().finishFavouriteWrites();
    EXPECT_EQ (settingsFile.loadFileAsString().toStdString(), damaged);
    EXPECT_FALSE (backup (".unreadable").exists());

    // ...and is kept beside, byte for byte, before the first change is written.
    find ("GOOD")->setFavourite (true);
    manager().storeFavourites();
    manager().finishFavouriteWrites();
    EXPECT_EQ (backup (".unreadable").loadFileAsString().toStdString(), damaged);
    EXPECT_EQ (stored ("favourites"), "USER/GOOD\n");
    find ("DEFAULT")->setFavourite (true);
    manager().storeFavourites();
    manager().finishFavouriteWrites();
    EXPECT_EQ (stored ("favourites"), "USER/GOOD\nALL/DEFAULT\n");
    EXPECT_EQ (backup (".unreadable").loadFileAsString().toStdString(), damaged) << "a readable file needs no backup";

    // An earlier backup is never replaced.
    const std::string foreign = "<OTHER/>";
    write (settingsFile, foreign);
    manager().scanUserPresets();
    find ("GOOD")->setFavourite (true);
    manager().storeFavourites();
    manager().finishFavouriteWrites();
    EXPECT_EQ (backup (".unreadable").loadFileAsString().toStdString(), damaged);
    EXPECT_EQ (backup (".unreadable-2").loadFileAsString().toStdString(), foreign);
    EXPECT_EQ (stored ("favourites"), "USER/GOOD\n");

    // Deleting a favourite's preset ends it as a favourite.
    ASSERT_TRUE (manager().deleteUserPreset (find ("GOOD")));
    manager().finishFavouriteWrites();
    EXPECT_EQ (stored ("favourites"), "");
}

TEST (SettingsFileWrites, KeepWhatTheFileHeld)
{
    ScopedDataFolders folders;
    const auto file = folders.root.getChildFile ("a.settings");
    const auto backup = folders.root.getChildFile ("a.settings.unreadable");

    // No file: values are written, nothing is kept beside.
    {
        SettingsFile settings (file);
        EXPECT_FALSE (settings.isUnreadable());
        ASSERT_TRUE (settings.setValue ("k", "v"));
        EXPECT_FALSE (backup.exists());
    }
    // A folder under the name can be kept beside by no second name: nothing is written.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory().wasOk());
    {
        SettingsFile settings (file);
        EXPECT_TRUE (settings.isUnreadable());
        EXPECT_FALSE (settings.setValue ("k", "v"));
        EXPECT_TRUE (file.isDirectory());
        EXPECT_FALSE (backup.exists());
    }
}
} // namespace
} // namespace kestrun
