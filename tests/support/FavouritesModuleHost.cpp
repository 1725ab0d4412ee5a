// Loads the module built from FavouritesProcess.cpp (its path the only argument) as a
// host loads a plug-in, runs its instance (kestrunFavourites, which reads this process's
// input), and unloads the module again once that returns. It then prints "unloaded" when
// the module is gone from the process, or "still loaded" (the system keeps some modules
// until the process ends), and returns from main with what the module returned.

#include <cstdio>

#include <dlfcn.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <module>\n", argv[0]);
        return 2;
    }
    void* module = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "%s\n", ::dlerror());
        return 2;
    }
    using Entry = int (*)();
    const auto entry = reinterpret_cast<Entry> (::dlsym (module, "kestrunFavourites"));
    if (entry == nullptr)
    {
        std::fprintf (stderr, "%s\n", ::dlerror());
        return 2;
    }
    const int result = entry();
    ::dlclose (module);

    // Opening it without loading finds it only while it is still there.
    void* again = ::dlopen (argv[1], RTLD_NOW | RTLD_NOLOAD);
    std::printf ("%s\n", again == nullptr ? "unloaded" : "still loaded");
    std::fflush (stdout);
    if (again != nullptr)
        ::dlclose (again);
    return result;
}
