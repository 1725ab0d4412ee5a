// Several instances of the VST3 bundle in one host, each with its editor in a real window on a
// virtual display, hosted through the framework's own VST3 host, which hands every view the same
// run loop. Editors come and go in many orders; after every step each editor still open must keep
// following its instance: a held note shows on its keyboard, on the screen.

#include <gtest/gtest.h> // before the X headers, whose macros clash with its names

#include "plugin/HostedBundle.h"
#include "plugin/window/EditorWindows.h"
#include "support/Watchdog.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
namespace
{
using namespace test;

constexpr int instanceCount = 3;

/** One instance of the bundle and, while it is open, its editor in a window of its own. */
struct HostedInstance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::Point<int> place;

    bool isOpen() const { return editor != nullptr; }

    void open()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<juce::DocumentWindow> (plugin->getName(), juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (place.x, place.y);
        window->setVisible (true);
        // Small enough for every editor to have a place on the screen of its own, so that what a
        // window shows never comes from another one. Resized once shown: only an attached view
        // runs on the host's thread.
        editor->setSize (editor->getWidth() / 2, editor->getHeight() / 2);
        ignoreXErrors();
    }

    void close()
    {
        window->clearContentComponent();
        window.reset();
        editor.reset();
        ignoreXErrors();
    }
};

class SeveralEditors : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::Desktop::getInstance().getDisplays(); // opens the host's X connection
        ignoreXErrors();
        instances = new std::array<HostedInstance, instanceCount>();
        for (int i = 0; i < instanceCount; ++i)
        {
            auto& instance = (*instances)[static_cast<size_t> (i)];
            juce::String error;
            instance.plugin = test::loadBundle (error, bundleToHost());
            ASSERT_NE (instance.plugin, nullptr) << error;
            instance.plugin->prepareToPlay (48000.0, hostBlockSize);
            instance.place = { 20 + 940 * (i % 2), 20 + 360 * (i / 2) };
        }
    }

    static void TearDownTestSuite()
    {
        for (auto& instance : *instances)
        {
            if (instance.isOpen())
                instance.close();
            if (instance.plugin != nullptr)
                instance.plugin->releaseResources();
        }
        delete instances;
        instances = nullptr;
        ignoreXErrors();
    }

    static std::vector<ShownEditor> openEditors()
    {
        std::vector<ShownEditor> shown;
        for (int i = 0; i < instanceCount; ++i)
            if (auto& instance = (*instances)[static_cast<size_t> (i)]; instance.isOpen())
                shown.push_back ({ std::string (1, static_cast<char> ('A' + i)), instance.plugin.get(), instance.editor->getScreenBounds() });
        return shown;
    }

    static std::array<HostedInstance, instanceCount>* instances;
};

std::array<HostedInstance, instanceCount>* SeveralEditors::instances = nullptr;

TEST_F (SeveralEditors, EveryOpenEditorKeepsFollowingItsInstanceWhileOthersComeAndGo)
{
    ASSERT_NE (instances, nullptr);
    constexpr int a = 0, b = 1, c = 2;
    const Sequence sequences[] = {
        { "one editor, opened and closed twice", { open (a), close (a), open (a), close (a) } },
        { "the later editor closes first", { open (a), open (b), close (b), close (a) } },
        { "the earlier editor closes first", { open (a), open (b), close (a), close (b) } },
        { "an editor reopened beside one that stayed", { open (a), open (b), close (a), open (a), close (b), open (b), close (a), close (b) } },
        { "three editors closing from the middle", { open (a), open (b), open (c), close (b), close (a), open (b), close (c), close (b) } },
        { "editors of different instances one after another", { open (a), close (a), open (b), close (b), open (c), close (c) } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.name);
        std::string done;
        for (const auto& move : sequence.moves)
        {
            auto& instance = (*instances)[static_cast<size_t> (move.instance)];
            done += (done.empty() ? "" : ", ") + describe (move);
            SCOPED_TRACE ("after " + done);
            {
                const test::Watchdog watchdog (sequence.name + (": " + describe (move)));
                if (move.opens)
                    instance.open();
                else
                    instance.close();
            }
            ASSERT_FALSE (HasFatalFailure());

            for (const auto& stuck : editorsThatDoNotFollow (openEditors()))
                ADD_FAILURE() << "the editor of " << stuck << " no longer shows what its instance plays";
        }
    }
}
} // namespace
} // namespace kestrun
