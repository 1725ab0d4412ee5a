// A process of its own holding one instance of the instrument, for tests of what
// several processes do to the user's settings file at the same moment, and of how
// a process ends while a star waits. It reads the data folders from
// KESTRUN_USER_DIR and KESTRUN_DATA_DIR like the instrument, prints "ready" once
// the instance stands, and then, for each line read from its input:
//   NAME        flips the star of the preset of that name as the preset browser
//               does, waits for the write and prints "stored" or "failed: <why>";
//   click NAME  flips the star and prints "clicked" at once, leaving the write to
//               the favourites writer;
//   delete NAME deletes that user preset as the browser does, waits for the write
//               and prints "stored" or "failed: <why>";
//   exit        deletes the instance, as a host does, prints "ending" and ends
//               the process with exit (0) from there, the framework still running;
//   quit        prints "ending" and ends the process with exit (0), the instance and
//               the framework still alive, as a host that quits fast does;
//   leave       prints "ending" and returns from main (or from kestrunFavourites)
//               with the instance and the framework still alive;
//   patience MS sets how long the favourites writer waits for the settings folder's
//               lock from its next write on, its last try included, and prints "set";
//   idle        waits until the favourites writer has nothing to write (a write the
//               instance has not taken in counts as ended) and prints "idle".
// At the end of its input it deletes the instance, shuts the framework down,
// prints "ending" and returns from main.
//
// Built with KESTRUN_FAVOURITES_MODULE, the same instance lives in a module that
// FavouritesModuleHost.cpp loads and unloads: the module's kestrunFavourites()
// then runs all of the above in place of main, and "exit" ends the process too.

#include "core/KestrunProcessor.h"
#include "presets/FavouritesWriter.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace
{
/** What a host that ends without deleting anything leaves: still reachable, so that no leak check counts it. */
juce::ScopedJuceInitialiser_GUI* frameworkLeftAlive = nullptr;
kestrun::KestrunProcessor* instanceLeftAlive = nullptr;

int run()
{
    auto framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    {
        auto instance = std::make_unique<kestrun::KestrunProcessor>();
        auto& manager = instance->getPresetManager();
        std::cout << "ready" << std::endl;
        for (std::string line; std::getline (std::cin, line);)
        {
            if (line == "exit")
            {
                instance.reset();
                std::cout << "ending" << std::endl;
                std::exit (0);
            }
            if (line == "quit" || line == "leave")
            {
                instanceLeftAlive = instance.release();
                frameworkLeftAlive = framework.release();
                std::cout << "ending" << std::endl;
                if (line == "quit")
                    std::exit (0);
                return 0;
            }
            if (line.rfind ("patience ", 0) == 0)
            {
                kestrun::FavouritesWriter::get().setLockPatience (std::stoi (line.substr (9)));
                std::cout << "set" << std::endl;
                continue;
            }
            if (line == "idle")
            {
                kestrun::FavouritesWriter::get().waitUntilIdle();
                std::cout << "idle" << std::endl;
                continue;
            }
            const bool click = line.rfind ("click ", 0) == 0;
            const bool deletes = line.rfind ("delete ", 0) == 0;
            const auto name = click ? line.substr (6) : deletes ? line.substr (7) : line;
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
            if (click)
            {
                std::cout << "clicked" << std::endl;
                continue;
            }
            manager.finishFavouriteWrites();
            if (manager.writeProblem.isEmpty())
                std::cout << "stored" << std::endl;
            else
                std::cout << "failed: " << manager.writeProblem << std::endl;
        }
    }
    framework.reset();
    std::cout << "ending" << std::endl;
    return 0;
}
} // namespace

#if defined(__SANITIZE_THREAD__) && ! defined(KESTRUN_FAVOURITES_MODULE)
// An instance left alive at the end (quit, leave) never joins its background scan's thread, as
// in any host that ends so: the thread check reports every other fault of this program.
extern "C" const char* __tsan_default_options();

const char* __tsan_default_options()
{
    return "report_thread_leaks=0";
}
#endif

#ifdef KESTRUN_FAVOURITES_MODULE
extern "C" __attribute__ ((visibility ("default"))) int kestrunFavourites();

int kestrunFavourites()
{
    return run();
}
#else
int main()
{
    return run();
}
#endif
