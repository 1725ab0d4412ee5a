#pragma once

#include <juce_core/juce_core.h>

namespace kestrun
{
/** The product's name as the header and the About overlay write it. */
inline constexpr const char* productName = "TARVEN Kestrun";

/** The product's version as the header and the About overlay write it. */
inline constexpr const char* productVersion = "1.5.0";

/** The maker's web site: the header's maker logo and the About overlay's link open it. Always a secure web address. */
juce::String getWebSiteAddress();

/**
    Whether an address may be handed to the system's browser: an http or
    https address with a host, made only of the characters of a URL (no
    spaces, quotes, backslashes or control characters).
*/
bool isOpenableWebAddress (const juce::String& address);

/**
    Opens a link in the system's web browser, but only an openable web
    address: pack information comes from files, and a link in a file must not
    start another program or open a local file. The desktop's opener gets the
    address as its own argument; no shell reads it. Returns whether it started.
*/
bool openWebLink (const juce::URL& url);
} // namespace kestrun
