#include "presets/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

    // Read straight into a block of the size the file had, and one byte more to notice that it grew:
    // appending piece by piece would copy everything read so far at every piece.
    juce::MemoryBlock bytes (std::min (static_cast<std::size_t> (opened.st_size), maxBytes) + 1);
    std::size_t size = 0;
    for (;;)
    {
        if (size == bytes.getSize())
            bytes.setSize (std::min (2 * size, maxBytes + 1));
        const auto count = ::read (fd.descriptor, static_cast<char*> (bytes.getData()) + size, bytes.getSize() - size);
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        // A file that grows while it is read is refused like one that was too large to begin with.
        size += static_cast<std::size_t> (count);
        if (size > maxBytes)
            return std::nullopt;
    }
    bytes.setSize (size);
    return bytes;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file)
{
    const auto bytes = readPlainFile (file, maximumDocumentBytes);
    if (! bytes.has_value())
        return nullptr;
    return readXmlDocument (bytes->getData(), bytes->getSize()).root;
}

juce::File followLinks (const juce::File& file)
{
    // As many links as the system itself follows in one path.
    constexpr int longestChain = 40;
    auto path = file;
    for (int hop = 0; hop < longestChain; ++hop)
    {
        struct stat status {};
        if (path == juce::File() || ::lstat (path.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISLNK (status.st_mode))
            return path;
        char target[PATH_MAX];
        const auto length = ::readlink (path.getFullPathName().toRawUTF8(), target, sizeof (target));
        if (length <= 0 || static_cast<std::size_t> (length) >= sizeof (target))
            return file;
        const auto text = juce::String::fromUTF8 (target, static_cast<int> (length));
        path = text.startsWithChar ('/') ? juce::File (text) : path.getParentDirectory().getChildFile (text);
    }
    return file;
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
