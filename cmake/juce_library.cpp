// The JUCE module sources are attached to this library through the module
// targets; this file only gives the library a translation unit of its own.
namespace kestrun
{
int juceLibraryAnchor = 0;
}
