// The run: command line, the fixed order of steps, and the exit status.
#ifndef ROMTIDY_RUN_HPP
#define ROMTIDY_RUN_HPP

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;

// One whole run of the tool for the given command line; returns the exit
// status with the console flushed and every file closed.
int run_romtidy(int argc, char** argv);

// Resets the state of every unit, as each run begins.
void reset_run();

#endif
