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
        settings->onWriteProblem = [this] (const juce::String& problem) { tell (Told::failure, problem); };
        settings->onNotice = [this] (const juce::String& notice) { tell (Told::notice, notice); };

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

    /** What the user is told of the settings file: a write that failed, or one that succeeded but did something they should know. */
    enum class Told
    {
        failure,
        notice
    };

    /** The text of a message box about the settings file, each kind under its own heading. */
    static juce::String boxText (const juce::StringArray& failures, const juce::StringArray& notices)
    {
        juce::StringArray parts;
        if (! failures.isEmpty())
            parts.add ("The settings could not be saved:\n" + failures.joinIntoString ("\n"));
        if (! notices.isEmpty())
            parts.add ("The settings were saved in a new file:\n" + notices.joinIntoString ("\n"));
        return parts.joinIntoString ("\n\n");
    }

    void showBox (const juce::StringArray& failures, const juce::StringArray& notices, juce::ModalComponentManager::Callback* callback)
    {
        juce::AlertWindow::showMessageBoxAsync (failures.isEmpty() ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                                                getApplicationName(), boxText (failures, notices), {}, nullptr, callback);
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
        storingFailures.clear();
        storingNotices.clear();
        storing = true;
        mainWindow->getPluginHolder()->savePluginState();
        mainWindow->storePlace();
        storing = false;
        if (storingFailures.isEmpty() && storingNotices.isEmpty())
        {
            quit();
            return;
        }
        quitting = true;
        showBox (storingFailures, storingNotices, juce::ModalCallbackFunction::create ([] (int) { quit(); }));
    }

    /**
        On the terminal, and in a window unless the application is storing or
        quitting, each text once: a write that failed (every later change of
        the settings tries again, and fails for the same reason) or a notice.
        What storing at quit has to tell is shown again there, failures told
        earlier among them.
    */
    void tell (Told kind, const juce::String& text)
    {
        auto& atQuit = kind == Told::failure ? storingFailures : storingNotices;
        atQuit.addIfNotAlreadyThere (text);
        if (told.contains (text))
            return;
        told.add (text);
        std::cerr << getApplicationName() << ": " << text << std::endl;
        if (! quitting && mainWindow != nullptr && ! storing)
            showBox (kind == Told::failure ? juce::StringArray (text) : juce::StringArray(),
                     kind == Told::notice ? juce::StringArray (text) : juce::StringArray(), nullptr);
    }

    std::unique_ptr<SettingsFileProperties> settings;
    std::unique_ptr<Window> mainWindow;
    /** What storing at quit had to tell; each text told so far. */
    juce::StringArray storingFailures, storingNotices, told;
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
