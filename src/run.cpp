// The run of the tool.
//
// Every unit's state is reset first, so that nothing of one run reaches the
// next in the same process.  The steps go in a fixed order: check the
// arguments, read the input, patch, then write the S-record file and "out.bin".
// Both output files are written only after the input has been read whole and
// closed, so a failing input never touches them, and they are put in place
// together only when both are complete, so a failing output changes neither.
//
// The run decides what is printed of what the image reports: a warning
// block for each byte refused or dropped, a note of it for the summary,
// and a line for each cell patched; and when the summary is printed: once
// the reader has read and explained its lines, before what it says of the
// read as a whole.
#include "run.hpp"

#include <cstdint>
#include <cstring>

#include "console.hpp"
#include "digits.hpp"
#include "explanations.hpp"
#include "held_signals.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "output_files.hpp"
#include "refused_summary.hpp"
#include "srec_in.hpp"
#include "warnings.hpp"

namespace
{

constexpr char binary_name[] = "out.bin";

// Help and version only as the sole argument, so that no command line of
// two or more arguments changes meaning.
bool asks_for(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

// The record whose refusals the image reports.
unsigned long long reported_line;

void print_record(const record_source& source)
{
    reported_line = source.file_line;
    set_warned_record(source);
}

void print_refused(unsigned address, const std::uint8_t* kept,
                   const std::uint8_t* offered, std::size_t count,
                   const std::uint16_t* stored_by, const std::uint32_t* line_of)
{
    warn_overlaps(address, kept, offered, count);
    note_refused(reported_line, address, stored_by, line_of, count);
}

void print_dropped(unsigned address, const std::uint8_t* offered,
                   std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        warn_out_of_range(address + static_cast<unsigned>(i), offered[i]);
    note_refused(reported_line, address, nullptr, nullptr, count);
}

void print_patched(unsigned address, unsigned old_value, unsigned new_value)
{
    console_print<patch_format>(address, old_value, new_value);
}

int run_steps(int argc, char** argv, output_putter put)
{
    if (argc == 2 && (asks_for(argv[1], "--help") || asks_for(argv[1], "-h"))) {
        console_print<text_format>(help_text);
        return exit_ok;
    }
    if (argc == 2 && asks_for(argv[1], "--version")) {
        console_print<version_format>(ROMTIDY_VERSION);
        return exit_ok;
    }
    if (argc < 3) {
        console_print<two_texts_format>(console_text(usage_line_1),
                                        console_text(usage_line_2));
        error_print<usage_help>();
        return exit_failed;
    }
    console_print<banner_format>(argv[0]);
    // The documented third argument needs no word; any other is more
    // likely a slip than a choice of the other patch value.
    if (argc > 3 && !asks_for(argv[3], "-38400")) {
        error_print<why_third_argument>(shown_argument(argv[3]));
    }
    // The summary of refused bytes comes after the read's explanations of
    // its lines and before what is said of the read as a whole.
    const bool read = read_records(argv[1]);
    const bool any_refused = any_byte_refused();
    print_refused_summary(shown_input);
    explain_read_end(argv[1], any_refused);
    if (!read)
        return exit_failed;
    console_print<argc_format>(argc);
    patch_image(low_address, high_address,
                argc < 4 ? patch_value_default : patch_value_alternate);
    // Every message reaches the console before the outputs are made, so
    // that no write that may wait comes while they are.
    if (!console_flush())
        return exit_failed;
    const output_request outputs[output_slots] = {
        {argv[2], {write_srecords, srecords_size, srec_layout::largest}},
        {binary_name, {write_binary, binary_size, image_size}},
    };
    return put(outputs) ? exit_ok : exit_failed;
}

} // namespace

void reset_run()
{
    console_reset();
    reset_warnings();
    reset_refused_summary();
    erase_image();
    reported_line = 0;
    image_events = {print_record, print_refused, print_dropped, print_patched};
    reset_reader();
    reset_outputs();
}

int run_romtidy(int argc, char** argv)
{
    return run_with_outputs(argc, argv, put_outputs);
}

int run_with_outputs(int argc, char** argv, output_putter put)
{
    reset_run();
    ignore_file_size_signal();
    console_choose_encoding();
    int status = run_steps(argc, argv, put);
    if (!console_flush()) {
        error_print<why_console>(std::strerror(console_error()));
        status = exit_failed;
    }
    restore_file_size_signal();
    return status;
}
