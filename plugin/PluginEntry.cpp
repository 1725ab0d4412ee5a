#include "core/KestrunProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrun::KestrunProcessor();
}
