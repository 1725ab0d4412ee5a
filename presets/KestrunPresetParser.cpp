#include "presets/KestrunPresetParser.h"

#include "engine/KestrunDSPKernel.h"

namespace kestrun
{
KestrunPresetParser::KestrunPresetParser (KestrunPresetParserDelegate* delegateToUse)
    : delegate (delegateToUse)
{
    extraKeys = { wavetableKey (0), wavetableKey (1) };
}

juce::String KestrunPresetParser::makeWavetableReference (const WavetableEntry& entry)
{
    return juce::String::fromUTF8 (entry.category.c_str()) + "/" + juce::String::fromUTF8 (entry.name.c_str());
}

std::pair<juce::String, juce::String> KestrunPresetParser::splitWavetableReference (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, "/", "\"");
    if (parts.size() == 2)
        return { parts[0], parts[1] };
    return { {}, text };
}

void KestrunPresetParser::writeExtraValues (juce::XmlElement& dictionary)
{
    if (kernel == nullptr)
        return;
    for (int oscillator = 0; oscillator < 2; ++oscillator)
        if (const auto* entry = kernel->getWavetableSlot (oscillator).entry.load())
        {
            dictionary.createNewChildElement ("key")->addTextElement (wavetableKey (oscillator));
            dictionary.createNewChildElement ("string")->addTextElement (makeWavetableReference (*entry));
        }
}

void KestrunPresetParser::writeExtraState (juce::ValueTree& state)
{
    if (kernel == nullptr)
        return;
    for (int oscillator = 0; oscillator < 2; ++oscillator)
        if (const auto* entry = kernel->getWavetableSlot (oscillator).entry.load())
            state.setProperty (wavetableKey (oscillator), makeWavetableReference (*entry), nullptr);
}

void KestrunPresetParser::readExtraState (const juce::XmlElement& stateRoot)
{
    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        const auto [category, name] = splitWavetableReference (stateRoot.getStringAttribute (wavetableKey (oscillator)));
        requestWavetable (oscillator, name, category);
    }
}

void KestrunPresetParser::requestWavetable (int oscillator, const juce::String& name, const juce::String& category)
{
    if (delegate != nullptr)
        delegate->requestWavetable (oscillator, name, category);
}
} // namespace kestrun
