// kestrun-editor-snapshot: builds the instrument's editor without a display and
// writes one PNG per page at a chosen scale, so the editor can be looked at on
// a machine without a screen (and compared between builds).
//
//   kestrun-editor-snapshot --out <folder> [--scale 1.0] [--play]
//
// --scale is the window's size as a share of the 1400 x 590 design (0.5 to
// 1.2, as the user can drag it); --play runs a held chord through the engine
// first, so the meters, sequencer and live values show something. The factory
// wavetables come from the VST3 bundle (or the standalone program) of the same
// build tree, as the instrument itself finds them.

#include "core/KestrunProcessor.h"
#include "presets/KestrunPresetManager.h"
#include "ui/framework/Page.h"
#include "ui/framework/PageSelector.h"
#include "ui/product/KestrunEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
struct Options
{
    juce::File out;
    float scale = 1.0f;
    bool play = false;
};

int usage (const juce::String& problem)
{
    if (problem.isNotEmpty())
        std::cerr << "kestrun-editor-snapshot: " << problem << "\n";
    std::cerr << "usage: kestrun-editor-snapshot --out <folder> [--scale 0.5..1.2] [--play]\n";
    return 2;
}

bool parse (const juce::StringArray& args, Options& options, juce::String& problem)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--out" && hasValue)
        {
            const auto path = args[++i];
            if (! juce::File::isAbsolutePath (path))
                options.out = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            else
                options.out = juce::File (path);
        }
        else if (arg == "--scale" && hasValue)
        {
            const auto text = args[++i].trim();
            if (! text.containsOnly ("0123456789.") || text.isEmpty())
            {
                problem = "--scale takes a number such as 0.75";
                return false;
            }
            options.scale = text.getFloatValue();
            if (options.scale < 0.5f || options.scale > 1.2f)
            {
                problem = "--scale must lie between 0.5 and 1.2";
                return false;
            }
        }
        else if (arg == "--play")
        {
            options.play = true;
        }
        else
        {
            problem = "unknown or incomplete option " + arg.quoted();
            return false;
        }
    }
    if (options.out == juce::File())
    {
        problem = "--out is required";
        return false;
    }
    return true;
}

/** A page name as a file name: lower case, letters and digits, words joined by '-'. */
juce::String fileNameFor (const std::string& pageName)
{
    juce::String name;
    bool gap = false;
    for (auto c : juce::String (pageName).toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
        {
            if (gap && name.isNotEmpty())
                name << "-";
            name << juce::String::charToString (c);
            gap = false;
        }
        else
        {
            gap = true;
        }
    }
    return name.isEmpty() ? juce::String ("page") : name;
}

void playChord (kestrun::KestrunProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 48, 55, 60, 64 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    for (int block = 0; block < 40; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.contains ("--help"))
        return usage ({});

    Options options;
    juce::String problem;
    if (! parse (args, options, problem))
        return usage (problem);
    if (! options.out.createDirectory())
        return usage ("cannot create " + options.out.getFullPathName());

    const juce::ScopedJuceInitialiser_GUI gui;
    kestrun::KestrunPresetManager::setModuleFiles ({ juce::File (KESTRUN_BUILT_VST3_MODULE), juce::File (KESTRUN_BUILT_STANDALONE) });
    if (kestrun::KestrunPresetManager::getBundledWavetableFolder() == juce::File())
        std::cerr << "kestrun-editor-snapshot: no factory wavetables in " << KESTRUN_BUILT_VST3_MODULE << " or " << KESTRUN_BUILT_STANDALONE
                  << "; the wavetable menus stay empty\n";
    int written = 0;
    {
        kestrun::KestrunProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        if (options.play)
            playChord (processor);

        std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditorIfNeeded());
        auto* editor = dynamic_cast<kestrun::KestrunEditor*> (base.get());
        if (editor == nullptr)
            return usage ("the processor made no product editor");

        editor->setSize (juce::roundToInt (1400.0f * options.scale), juce::roundToInt (590.0f * options.scale));
        const auto& pages = editor->design->pages;
        for (size_t i = 0; i < pages.size(); ++i)
        {
            // As a click on the page's tab does it, so the tab row shows the page too.
            if (i < editor->pageSelector->tabs.size())
                editor->pageSelector->tabs[i]->setToggleState (true, juce::sendNotificationSync);
            for (int tick = 0; tick < 3; ++tick)
            {
                if (options.play)
                    playChord (processor);
                editor->timerCallback();
            }
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            const auto name = juce::String (static_cast<int> (i) + 1).paddedLeft ('0', 2) + "-" + fileNameFor (pages[i]->name) + ".png";
            const auto file = options.out.getChildFile (name);
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat png;
            if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            {
                std::cerr << "kestrun-editor-snapshot: cannot write " << file.getFullPathName() << "\n";
                processor.editorBeingDeleted (editor);
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
            ++written;
        }
        processor.editorBeingDeleted (editor);
    }
    std::cout << written << " pages at scale " << options.scale << "\n";
    return 0;
}
