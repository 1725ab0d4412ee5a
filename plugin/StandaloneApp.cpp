// The standalone application: the framework's standalone window around the instrument, with its
// settings (audio device, window place, the instrument's state) kept by the instrument's own
// settings writer instead of the framework's file writer, so that this user file too is written
// through its links, keeps its owner and permissions, respects other processes' changes and never
// fails unseen.

#include "presets/SettingsFileProperties.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>
#include <memory>

namespace kestrun
{
namespace
{
class StandaloneApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Where the framework's standalone application has always kept them.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        settings = std::make_unique<SettingsFileProperties> (options.getDefaultFile());
        settings->onWriteProblem = [this] (const juce::String& problem) { tell (problem); };

        mainWindow = std::make_unique<Window> (*this, getApplicationName(),
                                               juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                               settings.get());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window stores its place as it goes; nothing is left to tell but on the terminal.
        quitting = true;
        mainWindow = nullptr;
        settings = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
            return;
        }
        storeAndQuit();
    }

private:
    class Window final : public juce::StandaloneFilterWindow
    {
    public:
        Window (StandaloneApplication& ownerToUse, const juce::String& title, juce::Colour background, juce::PropertySet* settingsToUse)
            : juce::StandaloneFilterWindow (title, background, settingsToUse, false), owner (ownerToUse)
        {
        }

        void closeButtonPressed() override { owner.storeAndQuit(); }

        /** Stores what the framework's window stores only as it goes: its place. */
        void storePlace()
        {
            if (auto* props = getPluginHolder()->settings.get())
            {
                props->setValue ("windowX", getX());
                props->setValue ("windowY", getY());
            }
        }

    private:
        StandaloneApplication& owner;
    };

    /** Stores the instrument's state and the window's place, and quits once a failure among them was read. */
    void storeAndQuit()
    {
        if (mainWindow == nullptr)
        {
            quit();
            return;
        }
        problems.clear();
        storing = true;
        mainWindow->getPluginHolder()->savePluginState();
        mainWindow->storePlace();
        storing = false;
        if (problems.isEmpty())
        {
            quit();
            return;
        }
        quitting = true;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, getApplicationName(),
                                                "The settings could not be saved:\n" + problems.joinIntoString ("\n"), {}, nullptr,
                                                juce::ModalCallbackFunction::create ([] (int) { quit(); }));
    }

    /**
        A write that failed: on the terminal, and in a window while there is
        one to show it over, each reason once (every later change of the
        settings tries again); all that failed at the end are shown again.
    */
    void tell (const juce::String& problem)
    {
        problems.addIfNotAlreadyThere (problem);
        if (told.contains (problem))
            return;
        told.add (problem);
        std::cerr << getApplicationName() << ": " << problem << std::endl;
        if (! quitting && mainWindow != nullptr && ! storing)
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, getApplicationName(),
                                                    "The settings could not be saved:\n" + problem);
    }

    std::unique_ptr<SettingsFileProperties> settings;
    std::unique_ptr<Window> mainWindow;
    juce::StringArray problems, told;
    bool quitting = false;
    bool storing = false;
};
} // namespace
} // namespace kestrun

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new kestrun::StandaloneApplication();
}
