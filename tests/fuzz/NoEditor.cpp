#include "core/KestrunProcessor.h"

// The fuzz programs never open an editor: this keeps the editor libraries out of the fuzz build.
juce::AudioProcessorEditor* kestrun::KestrunProcessor::createEditor()
{
    return nullptr;
}
