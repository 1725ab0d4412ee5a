#include "ui/framework/ProductInfo.h"

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

extern char** environ;

namespace kestrun
{
juce::String getWebSiteAddress()
{
    return juce::String ("https://") + "tarven.example";
}

bool isOpenableWebAddress (const juce::String& address)
{
    const auto lower = address.toLowerCase();
    const bool web = lower.startsWith ("https://") || lower.startsWith ("http://");
    if (! web || address.length() > 2048)
        return false;
    const auto afterScheme = address.fromFirstOccurrenceOf ("://", false, false);
    if (afterScheme.isEmpty() || afterScheme.startsWithChar ('/'))
        return false;
    // Letters, digits and the characters of a URL: no spaces, quotes,
    // backslashes or control characters.
    return address.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%");
}

namespace
{
#if JUCE_LINUX
juce::File findOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile (program);
        if (candidate.existsAsFile() && candidate.hasFileExtension ("") && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

/**
    Starts the desktop's opener with the address as its only argument: no
    shell reads it. The opener runs as a grandchild that the system adopts,
    so no finished process is left waiting for this one.
*/
bool startOpener (const juce::String& address)
{
    const auto opener = findOnPath ("xdg-open");
    if (opener == juce::File())
        return false;

    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are made.
    const std::string path = opener.getFullPathName().toStdString();
    const std::string argument = address.toStdString();
    char* const argv[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (argument.c_str()), nullptr };

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        if (fork() == 0)
        {
            const int devNull = open ("/dev/null", O_RDWR);
            if (devNull >= 0)
            {
                dup2 (devNull, 0);
                dup2 (devNull, 1);
                dup2 (devNull, 2);
            }
            execve (path.c_str(), argv, environ);
            _exit (127);
        }
        _exit (0);
    }
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#else
bool startOpener (const juce::String& address)
{
    return juce::URL (address).launchInDefaultBrowser();
}
#endif
} // namespace

bool openWebLink (const juce::URL& url)
{
    const auto address = url.toString (true);
    if (! isOpenableWebAddress (address))
        return false;
    return startOpener (address);
}
} // namespace kestrun
