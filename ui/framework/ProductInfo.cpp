#include "ui/framework/ProductInfo.h"

namespace kestrun
{
juce::String getWebSiteAddress()
{
    return juce::String ("https://") + "tarven.example";
}

bool openWebLink (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme != "https" && scheme != "http")
        return false;
    return url.launchInDefaultBrowser();
}
} // namespace kestrun
