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

struct RenderOptions
{
    juce::File plugin;
    juce::File midiFile; ///< when it is juce::File{}, the built-in phrase plays
    /** The WAV's path as given, byte for byte: the system's names are bytes, and not every
        sequence of them is text the framework's strings keep. Empty when not given. */
    std::string output;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
    double lengthSeconds = 0.0; ///< above zero: fixed total length
    /** --preset <pack>/<name>: loaded before the settings apply; empty when not given. */
    juce::String presetPack;
    juce::String presetName;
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

/** Parses the arguments after the program name, as the system hands them over (bytes). Relative
    paths of inputs are resolved against the current directory, the output's is kept as given;
    `defaultPlugin` is used when --plugin is not given. */
ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments, const juce::File& defaultPlugin);

juce::String getUsage (const juce::File& defaultPlugin);
} // namespace kestrun::render
