// Runs a program and prints the most memory it held at any moment, its peak resident set:
//   kestrun_peak_memory <program> [arguments...]
// The program's output goes where this one's goes; then a last line "peak memory: <bytes>", and
// this one ends as the program ended. A test that starts a program itself would see it charged
// with the test's own memory: the system counts a process started by a large one (as a spawn
// does, sharing its memory until the program starts) at no less than that one's peak. Started
// from this small process by a fork of its own, the program is charged with its own memory alone.

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: kestrun_peak_memory <program> [arguments...]\n");
        return 2;
    }

    std::fflush (nullptr);
    const auto pid = ::fork();
    if (pid < 0)
        return 2;
    if (pid == 0)
    {
        ::execv (argv[1], argv + 1);
        std::perror (argv[1]);
        ::_exit (127);
    }

    int status = 0;
    rusage usage {};
    if (::wait4 (pid, &status, 0, &usage) != pid)
        return 2;
    std::printf ("peak memory: %ld\n", usage.ru_maxrss * 1024L);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
