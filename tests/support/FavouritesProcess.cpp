// A process of its own holding one instance of the instrument, for tests of what
// several processes do to the user's settings file at the same moment. It reads
// the data folders from KESTRUN_USER_DIR and KESTRUN_DATA_DIR like the
// instrument, prints "ready" once the instance stands, and then, for each line
// read from its input, flips the star of the preset of that name as the preset
// browser does and prints "stored" or "failed: <why>". It ends at the end of
// its input.

#include "core/KestrunProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <iostream>
#include <string>

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    std::string answer;
    {
        kestrun::KestrunProcessor instance;
        auto& manager = instance.getPresetManager();
        std::cout << "ready" << std::endl;
        for (std::string name; std::getline (std::cin, name);)
        {
            const auto found = std::find_if (manager.presets.begin(), manager.presets.end(),
                                             [&] (const kestrun::Preset* p) { return p->name == juce::String (name); });
            if (found == manager.presets.end())
            {
                std::cout << "failed: no preset " << name << std::endl;
                continue;
            }
            (*found)->setFavourite (! (*found)->favourite);
            manager.storeFavourites();
            manager.finishFavouriteWrites();
            if (manager.writeProblem.isEmpty())
                std::cout << "stored" << std::endl;
            else
                std::cout << "failed: " << manager.writeProblem << std::endl;
        }
    }
    return 0;
}
