// The plan of each output (output_plan.cpp) and the record that the
// replacement (output_files.cpp) carries it out by: what each output is,
// the descriptors that the look-up opened, and how far it has gone.
#ifndef ROMTIDY_OUTPUT_PLAN_HPP
#define ROMTIDY_OUTPUT_PLAN_HPP

#include <cstddef>
#include <cstdint>

#include "file_calls.hpp"
#include "output_files.hpp"

enum leftover {
    left_as_it_was,
    left_old_kept,     // a swap not undone: the old file at the temporary
    left_new,          // replaced outright, not put back
    left_part_written, // written in place, not put back
    left_old_file      // a success whose old file could not be removed
};

// What failed of an output: making it (its look-up, its temporary, its
// open), or writing it (every step after).
enum class file_action { create, write };

// How far an output has gone on disk, the one fact that the undo acts on.
// A temporary is removed by its own flag (temp_live), which the signal
// handler reads; a device or FIFO written directly is not taken back.
enum class output_stage {
    planned,          // nothing of it changed
    room_taken,       // in place: room asked for up to `size`, kept or not
    written_in_place, // in place: new bytes written over the old ones
    cut,              // in place: cut to `size`
    swapped,          // the temporary's name holds the old file
    renamed           // the temporary is in place, the old file gone
};

struct output {
    const char* name; // as given on the command line
    output_form form;
    plan_reason reason;
    int error;              // the system's reason for a failure
    file_action action;     // what failed
    bool exists;            // the target exists
    char* target;           // room for the directory's part, then the entry
    const char* entry;      // the target's name in `dir`: links followed
    int dir;                // the target's directory, or -1
    int file;               // the existing file, opened for writing
    bool readable;          // ... and for reading
    file_info old;          // what the target is: `file` where opened
    file_info made;         // a new output's temporary, before its rename
    file_info place;        // what `dir` is
    char* temp;             // the temporary's name in `dir`
    int temp_fd;            // the temporary, while it is written
    std::size_t size;       // the new bytes
    std::uint64_t old_size; // in place: the length before
    std::size_t saved;      // in place: old bytes kept, from offset 0
    std::size_t written;    // in place: new bytes written, from 0
    output_stage stage;     // how far it has gone: what the undo gives back
    leftover left;          // what could not be put back or removed
};

// The mode of a reason's row.
output_mode mode_of(plan_reason reason);

bool same_file(const file_info& a, const file_info& b);

// Closes *fd unless it is -1 or the current directory, and makes it -1.
void close_file(int* fd);

// `reason`, with `error` (EIO for none) kept in `out` as a failure to
// create it.
plan_reason refused(output& out, plan_reason reason, int error);

// Opens the existing output that `info` describes, in the directory that
// `dir` describes, as a plain open for writing would, waiting for a lease
// only when `may_wait`: 0, or the reason.
int open_existing(output& out, const file_info& info, const file_info& dir,
                  bool may_wait);

// The plan for the output in `slot`: its reason, whose row gives its mode.
plan_reason plan(output& out, std::size_t slot);

// The replacement's (output_files.cpp), which plan() asks: makes the
// temporary of a new or existing file and gives it the old file's owner,
// group, extended attributes and mode; the reason that the system's
// answers make, the row of the first thing it refuses.
plan_reason make_temporary(output& out, std::size_t slot);

// Whether two outputs are one target.
bool one_target(const output& a, const output& b);

// Forgets what the look-ups of the last run saw.
void forget_plans();

#endif
