#pragma once

#include <juce_core/juce_core.h>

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
    juce::File output;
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

/** Parses the arguments after the program name. Relative paths are resolved against the
    current directory; `defaultPlugin` is used when --plugin is not given. */
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& defaultPlugin);

juce::String getUsage (const juce::File& defaultPlugin);
} // namespace kestrun::render
