// make-wavetables: synthesises the factory wavetables into a folder, one subfolder per category.
// Run by hand after changing a recipe (see assets/README.md); the build never runs it.

#include "tools/make-wavetables/FactoryWavetables.h"

#include <iostream>
#include <set>

int main (int argc, char** argv)
{
    using namespace kestrun::content;

    // Exactly one argument is accepted, and one starting with "-" is taken as a request for usage
    // rather than a folder name.
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "Usage: make-wavetables <wavetable folder>\n"
                     "Writes every factory wavetable as <folder>/<Category>/<Name>.wav and removes\n"
                     "other .wav files from those category folders.\n";
        // Exit code 2 marks wrong usage, while 1 marks a failed write.
        return 2;
    }

    // A relative folder argument is resolved against the current working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1]));
    const auto tables = makeFactoryWavetables();

    // Full paths of every table file produced, so the deletion pass below can spare them.
    std::set<juce::String> written;
    std::int64_t totalBytes = 0;
    int changedCount = 0;

    for (const auto& table : tables)
    {
        const auto file = getWavetableFile (folder, table);
        const auto data = encodeWavetable (table);
        bool changed = false;
        // An empty encoding counts as a failure; the run stops at the first one and skips the
        // cleanup, leaving files already written in place.
        if (data.isEmpty() || ! writeFileIfChanged (file, data, changed))
        {
            std::cerr << "make-wavetables: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        written.insert (file.getFullPathName());
        // Unchanged files count toward the total too, so the summary reports the whole set's size.
        totalBytes += static_cast<std::int64_t> (data.getSize());
        changedCount += changed ? 1 : 0;
        std::cout << (changed ? "wrote   " : "same    ") << table.category << "/" << table.name << " ("
                  << table.getFrameCount() << " frames)\n";
    }

    // A table whose recipe was removed or renamed must not linger in the set.
    for (const auto& category : folder.findChildFiles (juce::File::findDirectories, false))
        for (const auto& file : category.findChildFiles (juce::File::findFiles, false, "*.wav"))
            if (written.count (file.getFullPathName()) == 0)
            {
                std::cout << "removed " << file.getRelativePathFrom (folder) << "\n";
                // Only .wav files directly inside each immediate subfolder are considered.
                file.deleteFile();
            }

    std::cout << tables.size() << " wavetables, " << changedCount << " changed, "
              << juce::File::descriptionOfSizeInBytes (totalBytes) << " in all\n";
    return 0;
}
