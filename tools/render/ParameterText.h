#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrun::render
{
/**
    Why `text` cannot set `parameter` of the hosted plug-in: a message naming the parameter and
    what it takes (a number and its range, or its names). Empty when the text is a value of it.

    The plug-in reads any text it is sent as some value (an unreadable one as its minimum or its
    first entry), so the text is checked here first: the instrument's own parameters by the
    instrument's own text entry, others by the texts the host sees.
*/
juce::String checkValueText (const juce::AudioProcessorParameter& parameter, const juce::String& text);
} // namespace kestrun::render
