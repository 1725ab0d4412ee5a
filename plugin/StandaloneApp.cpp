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
        settings->onWriteProblem = [this] (const juce::String& problem) { tell (SettingsTelling::Kind::failure, problem); };
        settings->onNotice = [this] (const juce::String& notice) { tell (SettingsTelling::Kind::notice, notice); };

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

    void showBox (bool failure, const juce::String& text, juce::ModalComponentManager::Callback* callback)
    {
        juce::AlertWindow::showMessageBoxAsync (failure ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                                getApplicationName(), text, {}, nullptr, callback);
    }

    /**
        Stores the instrument's state and the window's place, and quits once
        what storing them has to tell (a failure, or a file set aside) was read.
    */
    void storeAndQuit()
    {
        if (mainWindow == nullptr)
        {
            quit();
            return;
        }
        const auto atQuit = telling.storeAtQuit ([this]
        {
            storing = true;
            mainWindow->getPluginHolder()->savePluginState();
            mainWindow->storePlace();
            storing = false;
        });
        if (atQuit.isEmpty())
        {
            quit();
            return;
        }
        quitting = true;
        showBox (telling.anyFailureAtQuit(), atQuit, juce::ModalCallbackFunction::create ([] (int) { quit(); }));
    }

    /**
        On the terminal, and in a window unless the application is storing or
        quitting, each text once: a write that failed (every later change of
        the settings tries again, and fails for the same reason) or a notice.
        What storing at quit has to tell is shown again there, failures told
        earlier among them.
    */
    void tell (SettingsTelling::Kind kind, const juce::String& text)
    {
        const auto box = telling.met (kind, text);
        if (box.isEmpty())
            return;
        std::cerr << getApplicationName() << ": " << text << std::endl;
        if (! quitting && mainWindow != nullptr && ! storing)
            showBox (kind == SettingsTelling::Kind::failure, box, nullptr);
    }

    std::unique_ptr<SettingsFileProperties> settings;
    std::unique_ptr<Window> mainWindow;
    SettingsTelling telling;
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
