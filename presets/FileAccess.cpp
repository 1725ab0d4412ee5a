#include "presets/FileAccess.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun
{
namespace
{
/** Closes a descriptor on every way out. */
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int fd) noexcept : descriptor (fd) {}
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    const int descriptor;
};

bool startsWith (std::string_view text, size_t at, std::string_view prefix)
{
    return text.compare (at, prefix.size(), prefix) == 0;
}

/** Whether the reference starting with '&' at `at` is predefined or a character reference; its end in `end`. */
bool isPlainReference (std::string_view text, size_t at, size_t& end)
{
    const auto semicolon = text.find (';', at);
    if (semicolon == std::string_view::npos)
        return false;
    const auto name = text.substr (at + 1, semicolon - at - 1);
    end = semicolon + 1;

    for (const auto* predefined : { "amp", "lt", "gt", "quot", "apos" })
        if (name == predefined)
            return true;

    if (name.size() < 2 || name.front() != '#')
        return false;
    const bool hex = name[1] == 'x';
    const auto digits = name.substr (hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8)
        return false;
    for (const char c : digits)
    {
        const bool decimal = c >= '0' && c <= '9';
        const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (! (decimal || (hex && hexLetter)))
            return false;
    }
    return true;
}
} // namespace

std::optional<juce::MemoryBlock> readPlainFile (const juce::File& file, std::size_t maxBytes)
{
    if (file == juce::File())
        return std::nullopt;
    const auto path = file.getFullPathName();

    // Looked at before it is opened: a FIFO or a device is never opened at all.
    struct stat before {};
    if (::stat (path.toRawUTF8(), &before) != 0 || ! S_ISREG (before.st_mode) || static_cast<std::size_t> (before.st_size) > maxBytes)
        return std::nullopt;

    // And again once open, in case something else took the name in between.
    const ScopedDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (fd.descriptor < 0 || ::fstat (fd.descriptor, &opened) != 0 || ! S_ISREG (opened.st_mode))
        return std::nullopt;

    juce::MemoryBlock bytes;
    std::size_t size = 0;
    char chunk[16384];
    for (;;)
    {
        const auto count = ::read (fd.descriptor, chunk, sizeof (chunk));
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        // A file that grows while it is read is refused like one that was too large to begin with.
        if (size + static_cast<std::size_t> (count) > maxBytes)
            return std::nullopt;
        bytes.append (chunk, static_cast<std::size_t> (count));
        size += static_cast<std::size_t> (count);
    }
    return bytes;
}

juce::String screenXmlText (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const std::string_view view (utf8);

    for (size_t i = 0; i < view.size(); ++i)
    {
        const char c = view[i];
        if (c == '<' && startsWith (view, i, "<!--"))
        {
            const auto end = view.find ("-->", i + 4);
            if (end == std::string_view::npos)
                return {};
            i = end + 2;
        }
        else if (c == '<' && startsWith (view, i, "<![CDATA["))
        {
            const auto end = view.find ("]]>", i + 9);
            if (end == std::string_view::npos)
                return {};
            i = end + 2;
        }
        else if (c == '<' && startsWith (view, i, "<!"))
        {
            // A document type declaration, an entity declaration or any other markup declaration.
            return {};
        }
        else if (c == '&')
        {
            size_t end = 0;
            if (! isPlainReference (view, i, end))
                return {};
            i = end - 1;
        }
    }
    return text;
}

juce::String readXmlText (const juce::File& file)
{
    const auto bytes = readPlainFile (file, maximumDocumentBytes);
    if (! bytes.has_value() || bytes->isEmpty())
        return {};
    // UTF-8 with or without a byte-order mark, or UTF-16 with one.
    return screenXmlText (juce::String::createStringFromData (bytes->getData(), static_cast<int> (bytes->getSize())));
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    const auto text = readXmlText (file);
    if (text.isEmpty())
        return nullptr;
    return juce::XmlDocument (text).getDocumentElement();
}

bool replaceFileWithData (const juce::File& target, const void* data, std::size_t size)
{
    const auto folder = target.getParentDirectory();
    if (target == juce::File() || ! folder.isDirectory())
        return false;

    // A short, hidden name in the same folder: the rename below then replaces the target in one
    // step, and no name is too long for the temporary file when it fits the target.
    juce::File temporary;
    for (int attempt = 0; attempt < 8 && (temporary == juce::File() || temporary.exists()); ++attempt)
        temporary = folder.getChildFile (".kestrun-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    if (temporary.exists())
        return false;

    bool ok = false;
    {
        juce::FileOutputStream out (temporary);
        if (out.openedOk())
        {
            ok = out.write (data, size);
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }
    // The stream reports failed writes but not short ones: the size on disk tells.
    ok = ok && temporary.existsAsFile() && temporary.getSize() == static_cast<juce::int64> (size);
    // rename() replaces the target in one step; there is no copying fallback that could leave half a file.
    ok = ok && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
        temporary.deleteFile();
    return ok;
}

bool replaceFileWithXml (const juce::File& target, const juce::XmlElement& document)
{
    const auto text = document.toString();
    return replaceFileWithData (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace kestrun
