#include "presets/FactoryContent.h"

#include <KestrunAssets.h>

// The factory archive is packed at build time and placed in the module's
// read-only data as it is; KESTRUN_FACTORY_ARCHIVE names the packed file.
asm (R"(
    .section .rodata.kestrun_factory_archive, "a"
    .balign 16
    .globl kestrunFactoryArchiveBegin
    .hidden kestrunFactoryArchiveBegin
    .globl kestrunFactoryArchiveEnd
    .hidden kestrunFactoryArchiveEnd
kestrunFactoryArchiveBegin:
    .incbin ")" KESTRUN_FACTORY_ARCHIVE R"("
kestrunFactoryArchiveEnd:
    .byte 0
    .previous
)");

extern "C" const char kestrunFactoryArchiveBegin[];
extern "C" const char kestrunFactoryArchiveEnd[];

namespace kestrun
{
EmbeddedData getFactoryArchive()
{
    return { kestrunFactoryArchiveBegin, static_cast<std::size_t> (kestrunFactoryArchiveEnd - kestrunFactoryArchiveBegin) };
}

EmbeddedData userPackImage()
{
    int size = 0;
    const auto* data = KestrunAssets::getNamedResource ("UserPack_png", size);
    if (data == nullptr || size <= 0)
        return {};
    return { data, static_cast<std::size_t> (size) };
}
} // namespace kestrun
