#pragma once

#include <cstddef>
#include <optional>

namespace kestrun
{
/**
    How a VST3 component state the host hands back is split before any of it
    is read. The framework's VST3 wrapper appends a private section to the
    instrument's own state:

        [instrument state][8 zero bytes][private data][private size, 64-bit LE]["JUCEPrivateData"]

    and the private data is the framework's serialised tree holding the
    wrapper's bypass switch. A project file is outside data, so the size is
    checked against the bytes there are, and the private data is taken only
    when it is exactly one of the two trees the wrapper writes (bypass on or
    off); anything else leaves the bypass switch as it is.
*/
struct Vst3StateParts
{
    /** Bytes at the start that are the instrument's own state (0 when none). */
    int instrumentBytes = 0;
    /** The bypass switch the private section holds, when it is one the wrapper wrote. */
    std::optional<bool> bypass;
    /** A private section whose size does not fit the state: the whole state is refused. */
    bool damaged = false;
};

Vst3StateParts splitVst3State (const void* data, int size) noexcept;

} // namespace kestrun
