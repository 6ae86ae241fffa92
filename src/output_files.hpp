// The output files, replaced whole or not at all.  Each output gets one
// plan before a byte of it is written: replaced through a temporary file,
// written in place, written directly or refused, for one of the reasons of
// the table in output_plan.cpp; output_files.cpp carries the plans out.
#ifndef ROMTIDY_OUTPUT_FILES_HPP
#define ROMTIDY_OUTPUT_FILES_HPP

#include <cstddef>
#include <cstdint>

#include "image_out.hpp"

// One output form of the image: the writer that hands it out, its length
// for a range, and the most it can ever be.
struct output_form {
    bool (*write)(byte_sink, std::uint16_t, std::uint16_t);
    std::size_t (*size)(std::uint16_t, std::uint16_t);
    std::size_t largest;
};

// The outputs of a run, in the order they are put in place.
enum output_slot { srecord_output, binary_output, output_slots };

struct output_request {
    const char* name;
    output_form form;
};

enum class output_mode {
    replace,  // written to a temporary beside it, renamed into place
    in_place, // an existing file, written where it stands
    direct,   // a device, FIFO or terminal, opened and written as it is
    refuse,   // not written: the run fails
    none      // not written: a later output replaces it
};

// Why an output takes its mode: one row each of the table of reasons.
enum class plan_reason {
    new_file,
    existing_file,
    not_regular,
    console_file,
    process_link,
    hard_links,
    mount_point,
    append_only_directory,
    directory_refuses_new,
    owner_not_kept,
    attributes_not_kept,
    mode_not_kept,
    superseded,
    no_name,
    look_up_failed,
    directory,
    open_refused,
    unreadable_in_place,
    new_in_append_only,
    no_temporary,
    count
};

struct reason_row {
    plan_reason reason;
    output_mode mode;
    const char* what; // a person's words for it, as docs/outputs.md and the
                      // manual list it
};
const reason_row& row_of(plan_reason reason);

// Forgets the outputs of the last run.
void reset_outputs();

// Plans every output, writes each, and puts them all in place together:
// true when every one is.  False, with the message printed, when one is
// refused or fails; the files are then as they were, except what a direct
// output (a device, a FIFO) received.
bool put_outputs(const output_request (&requests)[output_slots]);

// What a run whose output `name` is refused before anything is made prints,
// as put_outputs prints it for a refused plan (the console's line and the
// system's reason `error`); always false.  For a front end that looks its
// outputs' names up by itself.
bool refuse_output(const char* name, int error);

// The plan that the last put_outputs made for `slot`.
plan_reason planned_reason(output_slot slot);
output_mode planned_mode(output_slot slot);

#endif
