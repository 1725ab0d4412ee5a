#include "core/KestrunProcessor.h"
#include "ui/product/KestrunEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrun::KestrunProcessor();
}

// The processor's editor factory is compiled with the plug-in, so that the core
// library needs no editor header; the tests that make the processor compile
// this file too.
juce::AudioProcessorEditor* kestrun::KestrunProcessor::createEditor()
{
    return new KestrunEditor (*this);
}
