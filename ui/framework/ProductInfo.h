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
    Opens a link in the system's web browser, but only a web address (http or
    https): pack information comes from files, and a link in a file must not
    start another program or open a local file. Returns whether it was opened.
*/
bool openWebLink (const juce::URL& url);
} // namespace kestrun
