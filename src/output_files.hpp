// The output files, replaced whole or not at all: each is written to a new
// temporary file beside its target and renamed into place only when every
// output is complete.
#ifndef ROMTIDY_OUTPUT_FILES_HPP
#define ROMTIDY_OUTPUT_FILES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One output form of the image: the writer that puts it on an open stream,
// and the length in bytes that it writes.
struct output_form {
    void (*write)(std::FILE*, std::uint16_t, std::uint16_t);
    std::size_t (*size)(std::uint16_t, std::uint16_t);
};

// The outputs of a run, in the order they are put in place.
enum output_slot { srecord_output, binary_output, output_slots };

// Forgets the outputs of the last run.
void reset_outputs();

// Writes output `slot`, named `name`, to a temporary file beside its target
// (a symbolic link's target, so the link stays).  A target that is not a
// regular file (a device, a FIFO, a terminal), and an existing file that a
// rename can't replace as a plain open would write it, is left to be
// written where it is by commit_outputs.  False, with the message printed,
// when the file can't be created or written.
bool stage_output(output_slot slot, const char* name, const output_form& form);

// Writes the outputs left to be written where they are, then puts the
// staged ones in place, in slot order.  False, with the message printed, at
// the first one that fails; should a rename fail, the outputs renamed
// before it are in place then.
bool commit_outputs();

// Removes every temporary file still staged.
void discard_outputs();

#endif
