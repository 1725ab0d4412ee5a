#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kestrun::render
{
/** One `--set Identifier=value text`. */
struct ParameterSetting
{
    juce::String identifier;
    juce::String valueText;
};

/** Names are kept as given, byte for byte: the system's names are bytes, and not every sequence
    of them is text the framework's strings keep. A relative one stays relative, and is opened
    from the working folder whatever its depth. */
struct RenderOptions
{
    /** The bundle's path; the default one unless --plugin names another. */
    std::string plugin;
    std::string midiFile; ///< when it is empty, the built-in phrase plays
    /** The WAV's path; empty when not given. */
    std::string output;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
    double lengthSeconds = 0.0; ///< above zero: fixed total length
    /** --preset <pack>/<name>: loaded before the settings apply; empty when not given. */
    std::string presetPack;
    std::string presetName;
    std::vector<ParameterSetting> settings;
    bool listParameters = false;
    bool showHelp = false;
};

/** The options, or why the command line is not usable (error is then not empty). */
struct ParsedCommandLine
{
    RenderOptions options;
    juce::String error;
};

/** Parses the arguments after the program name, as the system hands them over (bytes).
    `defaultPlugin` is used when --plugin is not given. */
ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments, const juce::File& defaultPlugin);

juce::String getUsage (const juce::File& defaultPlugin);

/** Bytes as text: read as UTF-8, each byte that is no part of a character as the replacement
    character, so that the framework's strings take any of them. */
juce::String textOf (const std::string& bytes);
} // namespace kestrun::render
