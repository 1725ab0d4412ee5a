#pragma once

// Measurements that need a process of their own: the first block of a new
// instance (whose memory nothing in the process has touched before) and the
// memory an instance costs. The benchmark program starts itself again as a
// child for each repetition; the child runs one registered task and prints
// its figures, which the parent gathers.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrun::bench
{
/** A task's figures by name. */
using Figures = std::map<std::string, double>;

/** A task a child process runs: its arguments in, its figures out (empty on failure). */
using ChildTask = std::function<Figures (const std::vector<std::string>& arguments)>;

/** Registers a task under a name; call from a static initialiser. */
bool registerChildTask (const std::string& name, ChildTask task);

/**
    Runs the task in a fresh copy of this program (which inherits the CPU
    affinity, so a run pinned with taskset stays pinned) and returns its
    figures; empty, with error set, when the child failed.
*/
Figures runInFreshProcess (const std::string& task, const std::vector<std::string>& arguments, std::string& error);

/** Repetitions of a fresh-process measurement: $KESTRUN_BENCH_PROCESSES, else the given default. */
int processRepetitions (int byDefault);

/** Each figure's values over that many fresh processes running the task; empty, with error set, when a child failed. */
std::map<std::string, std::vector<double>> gatherFromFreshProcesses (const std::string& task, const std::vector<std::string>& arguments,
                                                                     int repetitions, std::string& error);

/** The median of the values (0 for none). */
double median (std::vector<double> values);

/** Called by main: runs the task the command line names, if it names one; returns the exit code, or -1. */
int runChildTaskIfAsked (int argc, char** argv);
} // namespace kestrun::bench
