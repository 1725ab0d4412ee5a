#include "presets/KestrunPresetParser.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/XmlReader.h"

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
    // A category is a folder's name and a table a file's: neither holds a "/", while either may
    // hold quotes or anything else a file name can.
    const auto slash = text.indexOfChar ('/');
    if (slash < 0)
        return { {}, text };
    return { text.substring (0, slash), text.substring (slash + 1) };
}

juce::String KestrunPresetParser::writableReference (int oscillator) const
{
    const auto* entry = kernel->getWavetableSlot (oscillator).entry.load();
    if (entry == nullptr)
        return {};
    // A file name may hold characters XML cannot: a preset or state naming such a table would be
    // refused by its own reader, and lose every value with the reference. The table goes unnamed.
    const auto reference = makeWavetableReference (*entry);
    return xmlCanCarry (reference) ? reference : juce::String();
}

void KestrunPresetParser::writeExtraValues (juce::XmlElement& dictionary)
{
    if (kernel == nullptr)
        return;
    for (int oscillator = 0; oscillator < 2; ++oscillator)
        if (const auto reference = writableReference (oscillator); reference.isNotEmpty())
        {
            dictionary.createNewChildElement ("key")->addTextElement (wavetableKey (oscillator));
            dictionary.createNewChildElement ("string")->addTextElement (reference);
        }
}

void KestrunPresetParser::writeExtraState (juce::ValueTree& state)
{
    if (kernel == nullptr)
        return;
    for (int oscillator = 0; oscillator < 2; ++oscillator)
        if (const auto reference = writableReference (oscillator); reference.isNotEmpty())
            state.setProperty (wavetableKey (oscillator), reference, nullptr);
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
