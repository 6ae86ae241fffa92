// The output files, replaced whole or not at all: each is written to a new
// temporary file beside its target and renamed into place only when every
// output is complete.
#ifndef ROMTIDY_OUTPUT_FILES_HPP
#define ROMTIDY_OUTPUT_FILES_HPP

#include <cstdint>
#include <cstdio>

// Writes one output form of the image to an open stream.
using output_writer = void (*)(std::FILE*, std::uint16_t, std::uint16_t);

// The outputs of a run, in the order they are put in place.
enum output_slot { srecord_output, binary_output, output_slots };

// Writes output `slot`, named `name`, to a temporary file beside its target
// (a symbolic link's target, so the link stays).  A target that is not a
// regular file (a device, a FIFO, a terminal), or a writable one beside
// which no temporary file can be made, is left to be written directly by
// commit_outputs.  False, with the message printed, when the file can't be
// created or written.
bool stage_output(output_slot slot, const char* name, output_writer writer);

// Puts the staged outputs in place, in slot order.  False, with the message
// printed, at the first one that fails; the outputs before it are already
// in place then.
bool commit_outputs();

// Removes every temporary file still staged.
void discard_outputs();

#endif
