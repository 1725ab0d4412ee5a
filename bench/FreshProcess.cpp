/*
 * Starts this same program again as a child and reads back the figures the child prints, so that a
 * measurement can run in a process no earlier work has touched. On the parent side,
 * runInFreshProcess builds the child's command line, spawns it with its standard output sent into
 * a pipe, reads until end of file, waits for it and keeps only the lines that begin with the
 * figure prefix. On the child side, runChildTaskIfAsked looks the task up in a registry that
 * registerChildTask fills from static initialisers, so registration is done before main calls it.
 * gatherFromFreshProcesses repeats runs and collects each figure's values.
 */
#include "FreshProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the child inherits this process's environment, including the
// KESTRUN_BENCH_ variables its task may read.
extern char** environ;

namespace kestrun::bench
{
namespace
{
constexpr const char* childFlag = "--kestrun-child";
// The trailing space belongs to the prefix; any other output the child writes to standard output
// is ignored by the parser.
constexpr const char* figurePrefix = "kestrun-figure ";

// A function-local static is built on first use, so tasks registered from other files' static
// initialisers never meet an unconstructed map.
std::map<std::string, ChildTask>& tasks()
{
    static std::map<std::string, ChildTask> registered;
    return registered;
}
} // namespace

bool registerChildTask (const std::string& name, ChildTask task)
{
    // A second task under the same name replaces the first.
    tasks()[name] = std::move (task);
    return true;
}

int processRepetitions (int byDefault)
{
    const char* text = std::getenv ("KESTRUN_BENCH_PROCESSES");
    // atoi gives 0 for text that is not a number, so "abc", "0" or "-2" all fall back to the
    // default.
    const int asked = text != nullptr ? std::atoi (text) : 0;
    return asked > 0 ? asked : byDefault;
}

// Taken by value, so sorting leaves the caller's values alone: {3, 1, 2} gives 2, and {4, 1, 3, 2}
// sorts to 1 2 3 4 and gives 0.5 * (2 + 3) = 2.5.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

std::map<std::string, std::vector<double>> gatherFromFreshProcesses (const std::string& task, const std::vector<std::string>& arguments,
                                                                     int repetitions, std::string& error)
{
    std::map<std::string, std::vector<double>> gathered;
    for (int r = 0; r < repetitions; ++r)
    {
        const auto figures = runInFreshProcess (task, arguments, error);
        // One failed child discards everything gathered so far; runInFreshProcess has already set
        // the error.
        if (figures.empty())
            return {};
        for (const auto& [name, value] : figures)
            gathered[name].push_back (value);
    }
    return gathered;
}

Figures runInFreshProcess (const std::string& task, const std::vector<std::string>& arguments, std::string& error)
{
    // The words own the strings that argv points into, so they must live until posix_spawn has
    // returned.
    std::vector<std::string> words { "/proc/self/exe", childFlag, task };
    words.insert (words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
    {
        error = "pipe: " + std::string (std::strerror (errno));
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // In the child the pipe's write end becomes standard output and both original ends are closed,
    // so the child holds no read end.
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);

    pid_t child = 0;
    const int spawned = ::posix_spawn (&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);
    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        error = "spawn: " + std::string (std::strerror (spawned));
        return {};
    }

    std::string output;
    char chunk[4096];
    for (;;)
    {
        // A read interrupted by a signal is retried; end of file or any other error ends the loop.
        const auto got = ::read (pipeEnds[0], chunk, sizeof (chunk));
        if (got > 0)
            output.append (chunk, static_cast<size_t> (got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close (pipeEnds[0]);

    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        error = "child task " + task + (WIFSIGNALED (status) ? " died of signal " + std::to_string (WTERMSIG (status))
                                                             : " exited with " + std::to_string (WEXITSTATUS (status)));
        return {};
    }

    Figures figures;
    std::istringstream lines (output);
    std::string line;
    while (std::getline (lines, line))
    {
        // rfind with position 0 matches only at the start of the line, so this tests whether the
        // line begins with the prefix.
        if (line.rfind (figurePrefix, 0) != 0)
            continue;
        std::istringstream fields (line.substr (std::strlen (figurePrefix)));
        std::string name;
        double value = 0.0;
        // A line whose value does not parse is skipped; a name printed twice keeps its last value.
        if (fields >> name >> value)
            figures[name] = value;
    }
    if (figures.empty())
        error = "child task " + task + " reported nothing";
    return figures;
}

int runChildTaskIfAsked (int argc, char** argv)
{
    // -1 tells main that this is an ordinary benchmark run.
    if (argc < 3 || std::strcmp (argv[1], childFlag) != 0)
        return -1;
    const auto found = tasks().find (argv[2]);
    if (found == tasks().end())
    {
        std::fprintf (stderr, "unknown child task %s\n", argv[2]);
        // Exit code 2 marks an unknown task and 1 a task that reported nothing; the parent reports
        // either as an error.
        return 2;
    }
    const std::vector<std::string> arguments (argv + 3, argv + argc);
    const auto figures = found->second (arguments);
    if (figures.empty())
        return 1;
    // The flush before sends anything the task left buffered ahead of the figures, and the flush
    // after makes sure the figures reach the pipe before the child exits; %.9g keeps nine
    // significant digits.
    std::fflush (stdout);
    for (const auto& [name, value] : figures)
        std::printf ("%s%s %.9g\n", figurePrefix, name.c_str(), value);
    std::fflush (stdout);
    return 0;
}
} // namespace kestrun::bench
