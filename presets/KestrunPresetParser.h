#pragma once

#include "presets/PresetParser.h"

#include <utility>

namespace kestrun
{
class KestrunDSPKernel;
struct WavetableEntry;

/** Receives the wavetables that presets and restored states name. */
class KestrunPresetParserDelegate
{
public:
    virtual ~KestrunPresetParserDelegate() = default;

    /** Loads the library entry of that name (and category, when not empty) into oscillator 0 or 1. */
    virtual void requestWavetable (int oscillator, juce::String name, juce::String category) = 0;
};

/**
    The instrument's preset parser: adds the two oscillators' wavetables, as
    "Osc1Wavetable" and "Osc2Wavetable" ("category/name"), to preset files and
    to the plug-in state, and hands the ones it reads back to its delegate.
*/
class KestrunPresetParser final : public PresetParser
{
public:
    explicit KestrunPresetParser (KestrunPresetParserDelegate* delegateToUse);

    void writeExtraValues (juce::XmlElement& dictionary) override;
    void writeExtraState (juce::ValueTree& state) override;
    void readExtraState (const juce::XmlElement& stateRoot) override;

    /** Passes the request on to the delegate. */
    void requestWavetable (int oscillator, const juce::String& name, const juce::String& category);

    /** "Osc1Wavetable" or "Osc2Wavetable": the key of oscillator 0 or 1 in presets and states. */
    static const char* wavetableKey (int oscillator) noexcept { return oscillator == 0 ? "Osc1Wavetable" : "Osc2Wavetable"; }

    /** "category/name" of an entry. */
    static juce::String makeWavetableReference (const WavetableEntry& entry);

    /** {category, name}: split at the first "/"; a text without one is all name (any category). */
    static std::pair<juce::String, juce::String> splitWavetableReference (const juce::String& text);

    /** The engine whose slots say which tables are loaded; null until the manager sets it. */
    KestrunDSPKernel* kernel = nullptr;
    KestrunPresetParserDelegate* delegate = nullptr;

private:
    /** The reference to oscillator 0 or 1's table; empty when none is loaded or XML cannot carry its name. */
    juce::String writableReference (int oscillator) const;
};
} // namespace kestrun
