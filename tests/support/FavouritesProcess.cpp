// A process of its own holding one instance of the instrument, for tests of what
// several processes do to the user's settings file at the same moment. It reads
// the data folders from KESTRUN_USER_DIR and KESTRUN_DATA_DIR like the
// instrument, prints "ready" once the instance stands, and then, for each line
// read from its input, flips the star of the preset of that name as the preset
// browser does (or, for "delete <name>", deletes that user preset) and prints
// "stored" or "failed: <why>". At the end of its input it deletes the instance
// and ends, as a host that quits does.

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
            const std::string deleting = "delete ";
            const bool deletes = name.rfind (deleting, 0) == 0;
            if (deletes)
                name.erase (0, deleting.size());
            const auto found = std::find_if (manager.presets.begin(), manager.presets.end(),
                                             [&] (const kestrun::Preset* p) { return p->name == juce::String (name); });
            if (found == manager.presets.end())
            {
                std::cout << "failed: no preset " << name << std::endl;
                continue;
            }
            if (deletes)
            {
                if (! manager.deleteUserPreset (*found) && manager.writeProblem.isEmpty())
                    manager.writeProblem = "not deleted";
            }
            else
            {
                (*found)->setFavourite (! (*found)->favourite);
                manager.storeFavourites();
            }
            manager.finishFavouriteWrites();
            if (manager.writeProblem.isEmpty())
                std::cout << "stored" << std::endl;
            else
                std::cout << "failed: " << manager.writeProblem << std::endl;
        }
    }
    return 0;
}
