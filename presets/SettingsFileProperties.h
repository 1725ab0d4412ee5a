#pragma once

#include "presets/SettingsFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace kestrun
{
/**
    A property set kept in a settings file, for the framework's parts that
    keep their settings in one (the standalone application's audio device,
    window place and instrument state). It holds the values the file held
    when it was made, and writes each value the moment it changes, through
    SettingsFile: only that value's element changes in the file, a link is
    written through to its target and stays a link, the file keeps its owner
    and permissions, no byte lies where more people may read it, other
    processes' changes are kept, and a change that cannot be written is told
    to onWriteProblem once (its values are tried again with the next change).
    A change that succeeded but did something the user should know (a file
    the reader refused kept beside and written anew) is told to onNotice.
    A value removed from the set is stored as empty, which reads as no
    value.
*/
class SettingsFileProperties final : public juce::PropertySet
{
public:
    explicit SettingsFileProperties (const juce::File& file);

    /** Told why a value could not be written, with the file and the reason. */
    std::function<void (const juce::String&)> onWriteProblem;

    /** Told what a change did although it succeeded, as SettingsFile::getNotice says it. */
    std::function<void (const juce::String&)> onNotice;

    const juce::File& getFile() const noexcept { return settings.getFile(); }

protected:
    void propertyChanged() override;

private:
    SettingsFile settings;
    /** What the file holds as far as this set knows: the values read and written. */
    std::map<juce::String, juce::String> stored;
};

/**
    What an application tells the user of its settings file, and when: each
    text once while it runs (a write that failed, which every later change of
    the settings meets again, or a notice), and at quit everything that
    storing the settings there met, texts told before among them, so that
    what the last writes could not do is never left untold.
*/
class SettingsTelling
{
public:
    enum class Kind
    {
        failure,
        notice
    };

    /**
        A write met this: what to tell now, as the text of a box with the
        kind's heading (boxText); empty when the text was told before.
    */
    juce::String met (Kind kind, const juce::String& text);

    /**
        Runs store, which stores the settings at quit (and tells what its
        writes meet through met), and returns what it met, as a box's text with
        each kind under its own heading, texts told during the session among
        them; empty when it met nothing, whatever the session met.
    */
    juce::String storeAtQuit (const std::function<void()>& store);
    /** Whether the last storeAtQuit met a failure. */
    bool anyFailureAtQuit() const noexcept { return ! failures.isEmpty(); }

    /** The text of a box about the settings file, each kind under its own heading. */
    static juce::String boxText (const juce::StringArray& failures, const juce::StringArray& notices);

private:
    /** What storing met since storing at quit began (before it: since the start). */
    juce::StringArray failures, notices;
    /** Each text told so far. */
    juce::StringArray told;
};
} // namespace kestrun
