// The run of the tool.
//
// Every unit's state is reset first, so that nothing of one run reaches the
// next in the same process.  The steps go in a fixed order: check the
// arguments, read the input, patch, then write the S-record file and "out.bin".
// Both output files are written only after the input has been read whole and
// closed, so a failing input never touches them, and they are put in place
// together only when both are complete, so a failing output changes neither.
#include "run.hpp"

#include <cstdint>
#include <cstring>

#include "console.hpp"
#include "digits.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "output_files.hpp"
#include "srec_in.hpp"
#include "warnings.hpp"

namespace
{

constexpr char binary_name[] = "out.bin";
constexpr std::uint8_t patch_value_default = 0x50;
// Chosen by the presence of a third argument, whatever its text.
constexpr std::uint8_t patch_value_alternate = 0x13;

// An argument as the notes show it, on one line between quotes: a control
// character, a quote or a backslash as \xNN, and at most the first 200
// bytes, then "...".  Other bytes, UTF-8 among them, stay as they are.
constexpr std::size_t shown_bytes = 200;
// Each byte as at most four characters, then "..." and the NUL.
constexpr std::size_t shown_room = 4 * shown_bytes + 4;

const char* shown_argument(char (&out)[shown_room], const char* argument)
{
    std::size_t used = 0;
    std::size_t i = 0;
    for (; i < shown_bytes && argument[i] != '\0'; ++i) {
        auto byte = static_cast<unsigned char>(argument[i]);
        if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\') {
            out[used++] = argument[i];
            continue;
        }
        out[used++] = '\\';
        out[used++] = 'x';
        out[used++] = upper_hex_digits[byte >> 4];
        out[used++] = upper_hex_digits[byte & 0xF];
    }
    if (argument[i] != '\0')
        for (char c : {'.', '.', '.'})
            out[used++] = c;
    out[used] = '\0';
    return out;
}

// Help and version only as the sole argument, so that no command line of
// two or more arguments changes meaning.
bool asks_for(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

int run_steps(int argc, char** argv)
{
    if (argc == 2 && (asks_for(argv[1], "--help") || asks_for(argv[1], "-h"))) {
        console_print(text_format, help_text);
        return exit_ok;
    }
    if (argc == 2 && asks_for(argv[1], "--version")) {
        console_print(version_format, ROMTIDY_VERSION);
        return exit_ok;
    }
    if (argc < 3) {
        console_print(two_texts_format, console_text(usage_line_1),
                      console_text(usage_line_2));
        error_print(usage_help);
        return exit_failed;
    }
    console_print(banner_format, argv[0]);
    // The documented third argument needs no word; any other is more
    // likely a slip than a choice of the other patch value.
    if (argc > 3 && !asks_for(argv[3], "-38400")) {
        char shown[shown_room];
        error_print(why_third_argument, shown_argument(shown, argv[3]));
    }
    if (!read_records(argv[1]))
        return exit_failed;
    console_print(argc_format, argc);
    patch_image(low_address, high_address,
                argc < 4 ? patch_value_default : patch_value_alternate);
    // Every message reaches the console before the outputs are made, so
    // that no write that may wait comes while they are; both are written
    // whole beside their targets before either is put in place.
    if (!console_flush() ||
        !stage_output(srecord_output, argv[2],
                      {write_srecords, srecords_size}) ||
        !stage_output(binary_output, binary_name,
                      {write_binary, binary_size})) {
        discard_outputs();
        return exit_failed;
    }
    return commit_outputs() ? exit_ok : exit_failed;
}

} // namespace

void reset_run()
{
    console_reset();
    reset_warnings();
    erase_image();
    reset_reader();
    reset_outputs();
}

int run_romtidy(int argc, char** argv)
{
    reset_run();
    console_choose_encoding();
    int status = run_steps(argc, argv);
    if (!console_flush()) {
        error_print(why_console, std::strerror(console_error()));
        status = exit_failed;
    }
    return status;
}
