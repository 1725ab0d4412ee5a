#include "ui/framework/EmbeddedFonts.h"

#include "KestrunAssets.h"

#include <algorithm>
#include <map>

namespace kestrun
{
namespace
{
float clampFontHeight (float height)
{
    return std::clamp (height, 0.1f, 10000.0f);
}

/**
    Whether the bytes start like a TrueType, OpenType or collection file.
    The font loader does not survive bytes that are no font at all.
*/
bool looksLikeFontData (const void* data, std::size_t size)
{
    if (data == nullptr || size < 12)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto tagIs = [bytes] (const char* tag) { return std::equal (tag, tag + 4, bytes, [] (char a, unsigned char b) { return static_cast<unsigned char> (a) == b; }); };
    const bool trueType = bytes[0] == 0 && bytes[1] == 1 && bytes[2] == 0 && bytes[3] == 0;
    return trueType || tagIs ("true") || tagIs ("OTTO") || tagIs ("ttcf");
}
} // namespace

juce::Typeface::Ptr createEmbeddedTypeface (const void* data, std::size_t size)
{
    if (! looksLikeFontData (data, size))
        return nullptr;
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
    if (typeface == nullptr || typeface->getName().isEmpty())
        return nullptr;
    return typeface;
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font (clampFontHeight (height));
    return juce::Font (typeface).withHeight (clampFontHeight (height));
}

juce::Font withFontHeight (const juce::Font& font, float height)
{
    return font.withHeight (clampFontHeight (height));
}

namespace
{
/**
    The fonts made from embedded data, one per font file. Released when the
    framework shuts down (before static destruction, so the leak checks of
    the glyph caches see them gone).
*/
class EmbeddedFontCache final : public juce::DeletedAtShutdown
{
public:
    EmbeddedFontCache() = default;
    ~EmbeddedFontCache() override { clearSingletonInstance(); }

    const juce::Font& get (const void* data, std::size_t size)
    {
        const juce::ScopedLock sl (lock);
        auto found = fonts.find (data);
        if (found == fonts.end())
            found = fonts.emplace (data, makeFont (createEmbeddedTypeface (data, size), 1.0f)).first;
        return found->second;
    }

    JUCE_DECLARE_SINGLETON (EmbeddedFontCache, false)

private:
    juce::CriticalSection lock;
    std::map<const void*, juce::Font> fonts;
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedFontCache)
} // namespace

const juce::Font& getEmbeddedFont (const void* data, std::size_t size)
{
    return EmbeddedFontCache::getInstance()->get (data, size);
}

const juce::Font& getEmbeddedTypeface()
{
    return getEmbeddedFont (KestrunAssets::Oswald_300Light_ttf, static_cast<std::size_t> (KestrunAssets::Oswald_300Light_ttfSize));
}
} // namespace kestrun
