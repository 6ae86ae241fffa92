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

// Why an output takes its mode, one row each: the reason, its mode and a
// person's words for it, as docs/outputs.md and the manual list it.  The
// enum below and the table `plan_reasons` (output_plan.cpp) are both made
// from this one list, so that neither can miss a reason or hold it
// elsewhere in the order.
// clang-format off
#define ROMTIDY_PLAN_REASONS(row)                                           \
    row(new_file, replace,                                                  \
        "a new file: written to a temporary beside it and renamed into "    \
        "place")                                                            \
    row(existing_file, replace,                                             \
        "an existing regular file: replaced by a temporary that has its "   \
        "owner, group, mode and extended attributes (ACLs among them)")     \
    row(not_regular, direct,                                                \
        "a device, FIFO, socket or terminal: written directly")             \
    row(console_file, direct,                                               \
        "standard output's own file: added to after the console's text")    \
    row(process_link, in_place,                                             \
        "a file named through a descriptor (/dev/fd/N, /proc/self/fd/N): "  \
        "written in place, so that the descriptor sees the new bytes")      \
    row(hard_links, in_place,                                               \
        "a file with other names (hard links): written in place, so that "  \
        "every name keeps it")                                              \
    row(mount_point, in_place,                                              \
        "a mount point (a file bind-mounted into a container): written in " \
        "place")                                                            \
    row(append_only_directory, in_place,                                    \
        "a file in an append-only directory: written in place")             \
    row(directory_refuses_new, in_place,                                    \
        "a file in a directory that takes no new file (read-only, or no "   \
        "write right): written in place")                                   \
    row(owner_not_kept, in_place,                                           \
        "a file whose owner or group the user can't give a new file "       \
        "(another user's writable file): written in place, so that it "     \
        "stays theirs")                                                     \
    row(attributes_not_kept, in_place,                                      \
        "a file whose extended attributes the user can't give a new file: " \
        "written in place")                                                 \
    row(mode_not_kept, in_place,                                            \
        "a file whose mode the user can't give a new file: written in "     \
        "place")                                                            \
    row(superseded, none,                                                   \
        "the S-record file when it is out.bin too: not written, since the " \
        "binary replaces it")                                               \
    row(no_name, refuse,                                                    \
        "an empty name: refused")                                           \
    row(look_up_failed, refuse,                                             \
        "a name the system won't look up (a missing directory, a loop of "  \
        "links, a name too long): refused")                                 \
    row(directory, refuse,                                                  \
        "a directory: refused")                                             \
    row(open_refused, refuse,                                               \
        "an existing file that a plain open for writing refuses (no write " \
        "right, a read-only file system, fs.protected_regular): refused")   \
    row(unreadable_in_place, refuse,                                        \
        "a file to be written in place that the user may not read: "        \
        "refused, since a failure could not put its old bytes back")        \
    row(new_in_append_only, refuse,                                         \
        "a new file in an append-only directory: refused, since a failed "  \
        "run could not remove it")                                          \
    row(no_temporary, refuse,                                               \
        "a file whose temporary can't be made (a new file in a directory "  \
        "without write right, a full disk, no free inode): refused")

enum class plan_reason {
#define ROMTIDY_REASON_NAME(reason, how, what) reason,
    ROMTIDY_PLAN_REASONS(ROMTIDY_REASON_NAME)
#undef ROMTIDY_REASON_NAME
    count
};
// clang-format on

// A row of the table: the reason's mode and its words.
struct reason_row {
    output_mode mode;
    const char* what;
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
