// The run: command line, the fixed order of steps, and the exit status.
#ifndef ROMTIDY_RUN_HPP
#define ROMTIDY_RUN_HPP

#include "output_files.hpp"

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;

// The value the patch writes; the alternate one is chosen by the presence
// of a third argument, whatever its text.
constexpr unsigned char patch_value_default = 0x50;
constexpr unsigned char patch_value_alternate = 0x13;

// One whole run of the tool for the given command line; returns the exit
// status with the console flushed and every file closed.
int run_romtidy(int argc, char** argv);

// How a front end puts the outputs of a run once they are ready: the
// command line replaces the files (put_outputs); a front end that offers
// them for download hands their bytes over instead.  Returns whether every
// output was put.
using output_putter = bool (*)(const output_request (&)[output_slots]);

// The same run with another front end's outputs.
int run_with_outputs(int argc, char** argv, output_putter put);

// Resets the state of every unit, as each run begins.
void reset_run();

#endif
