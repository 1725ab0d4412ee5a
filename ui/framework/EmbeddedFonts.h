#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace kestrun
{
/**
    A typeface made from TrueType bytes compiled into the module (the data
    is copied). Null when the bytes do not start like a font file.
    Prefer getEmbeddedFont, which makes each font once.
*/
juce::Typeface::Ptr createEmbeddedTypeface (const void* data, std::size_t size);

/**
    The one place the editor makes fonts: a font on the typeface at a height
    clamped to 0.1 .. 10000 (the framework's default typeface when null).
*/
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

/** A copy of a font at another height, clamped to 0.1 .. 10000. */
juce::Font withFontHeight (const juce::Font& font, float height);

/**
    The shared font on an embedded font file, made on first use (thread-safe)
    and kept until the framework shuts down. Copy it and set your own height:
        withFontHeight (getEmbeddedFont (KestrunAssets::Oswald_700Bold_ttf,
                                         KestrunAssets::Oswald_700Bold_ttfSize), 30.0f)
*/
const juce::Font& getEmbeddedFont (const void* data, std::size_t size);

/** The shared font on the embedded Oswald Light interface typeface (see getEmbeddedFont). */
const juce::Font& getEmbeddedTypeface();
} // namespace kestrun
