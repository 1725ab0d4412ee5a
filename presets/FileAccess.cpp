#include "presets/FileAccess.h"

#include <cerrno>
#include <cstdio>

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

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    const auto bytes = readPlainFile (file, maximumDocumentBytes);
    if (! bytes.has_value())
        return nullptr;
    return readXmlDocument (bytes->getData(), bytes->getSize()).root;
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
