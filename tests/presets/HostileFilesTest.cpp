#include "PresetTestSupport.h"

#include "presets/FileAccess.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

    /**
        Runs check in a child process, which must end within a second and
        return true. A child stuck on what a document names (a FIFO that blocks
        for good, an endless device) is killed, so that the test fails rather
        than hangs or eats the machine's memory. Opens of the watched files are
        seen whichever process makes them.
    */
    void expectPromptly (const std::function<bool()>& check, const juce::String& what)
    {
        // No scan thread may be inside the library while the process is copied.
        while (! manager->isCategoryScanFinished())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
            ::_exit (check() ? 0 : 1);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        int status = 0;
        while (::waitpid (child, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                ADD_FAILURE() << what << " did not return within a second";
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << what << " went wrong (see the child's messages)";
    }

    /** In a child: a condition, with a message on stderr when it fails. */
    static bool holds (bool condition, const char* what)
    {
        if (! condition)
            std::cerr << "failed: " << what << std::endl;
        return condition;
    }

    /** In a child: the preset is listed without categories, loading it is refused, and the sound stays. */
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
        expectPromptly ([&] { return holds (SettingsFile (settingsFile).getValue ("favourites").isEmpty(), "no favourites"); }, "the settings file");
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

TEST (DocumentScreen, RefusesDeclarationsAndForeignEntitiesAnywhere)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        { "<a>x &amp; y &#10; &#x1F600;</a>", true },
        { "<a><!-- <!DOCTYPE a> & --><![CDATA[ <!ENTITY & ]]></a>", true },
        { "<!DOCTYPE a><a/>", false },
        { "<a/><!DOCTYPE a>", false },
        { "<a><!ENTITY x \"y\"></a>", false },
        { "<a>&x;</a>", false },
        { "<a>& loose</a>", false },
        { "<a>&#xZZ;</a>", false },
        { "<a b=\"&ext;\"/>", false },
        { "<a><!-- never closed</a>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (screenXmlText (c.text).isNotEmpty(), c.accepted) << c.text;
}
} // namespace
} // namespace kestrun
