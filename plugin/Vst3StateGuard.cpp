#include "plugin/Vst3StateGuard.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstring>

namespace kestrun
{
namespace
{
constexpr char identifier[] = "JUCEPrivateData";
constexpr std::size_t identifierBytes = sizeof (identifier) - 1;
constexpr std::size_t sizeFieldBytes = sizeof (std::uint64_t);

/** The tree the wrapper writes for one bypass state, serialised as it serialises it. */
juce::MemoryBlock privateTree (bool bypassed)
{
    juce::ValueTree tree (identifier);
    tree.setProperty ("Bypass", juce::var (bypassed), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Built once, from the framework's own writer: the only private data taken. */
const juce::MemoryBlock& knownTree (bool bypassed)
{
    static const juce::MemoryBlock off = privateTree (false);
    static const juce::MemoryBlock on = privateTree (true);
    return bypassed ? on : off;
}
} // namespace

Vst3StateParts splitVst3State (const void* data, int size) noexcept
{
    Vst3StateParts parts;
    if (data == nullptr || size <= 0)
        return parts;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto total = static_cast<std::size_t> (size);
    parts.instrumentBytes = size;

    // A state without the identifier at its very end is the instrument's alone (older wrappers wrote no section).
    if (total < identifierBytes + sizeFieldBytes || std::memcmp (bytes + total - identifierBytes, identifier, identifierBytes) != 0)
        return parts;

    std::uint64_t privateSize = 0;
    for (std::size_t i = 0; i < sizeFieldBytes; ++i)
        privateSize |= static_cast<std::uint64_t> (bytes[total - identifierBytes - sizeFieldBytes + i]) << (8 * i);

    // The size field, the zero field before the private data and the identifier must all fit with it.
    const auto framing = identifierBytes + 2 * sizeFieldBytes;
    if (total < framing || privateSize > total - framing)
    {
        parts = {};
        parts.damaged = true;
        return parts;
    }

    const auto privateStart = total - identifierBytes - sizeFieldBytes - static_cast<std::size_t> (privateSize);
    parts.instrumentBytes = static_cast<int> (privateStart - sizeFieldBytes);

    for (const bool bypassed : { false, true })
    {
        const auto& known = knownTree (bypassed);
        if (known.getSize() == privateSize && std::memcmp (bytes + privateStart, known.getData(), known.getSize()) == 0)
            parts.bypass = bypassed;
    }
    return parts;
}
} // namespace kestrun
