// The run of the tool.
//
// The steps go in a fixed order: check the arguments, erase the image, read
// the input, patch, then write the S-record file and "out.bin".  Both output
// files are opened only after the input has been read whole and closed, so
// a failing input never touches them.
#include "run.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "srec_in.hpp"

namespace
{

constexpr char binary_name[] = "out.bin";
constexpr std::uint8_t patch_value_default = 0x50;
// Chosen by the presence of a third argument, whatever its text.
constexpr std::uint8_t patch_value_alternate = 0x13;

// Writes one output file with `writer`; false with its message printed when
// the file cannot be created or written.
bool write_output(const char* name,
                  void (*writer)(std::FILE*, std::uint16_t, std::uint16_t))
{
    errno = 0;
    std::FILE* output = std::fopen(name, "wb");
    if (output == nullptr) {
        int reason = errno;
        console_print(cant_create_format, name);
        error_print(why_file, name, "create", std::strerror(reason));
        return false;
    }
    // The writers hand over whole files in one call; a stream buffer would
    // only split them.
    (void)std::setvbuf(output, nullptr, _IONBF, 0);
    errno = 0;
    writer(output, low_address, high_address);
    bool ok = std::ferror(output) == 0;
    ok = std::fflush(output) == 0 && ok;
    int reason = errno;
    ok = std::fclose(output) == 0 && ok;
    if (!ok) {
        console_print(cant_write_format, name);
        error_print(why_file, name, "write",
                    std::strerror(reason != 0 ? reason : errno));
    }
    return ok;
}

int run_steps(int argc, char** argv)
{
    if (argc < 3) {
        console_print(usage_line_1);
        console_print(usage_line_2);
        error_print(usage_help);
        return exit_failed;
    }
    console_print(banner_format, argv[0]);
    erase_image();
    if (!read_records(argv[1]))
        return exit_failed;
    console_print(argc_format, argc);
    patch_image(low_address, high_address,
                argc < 4 ? patch_value_default : patch_value_alternate);
    if (!write_output(argv[2], write_srecords))
        return exit_failed;
    if (!write_output(binary_name, write_binary))
        return exit_failed;
    return exit_ok;
}

} // namespace

int run_romtidy(int argc, char** argv)
{
    console_reset();
    int status = run_steps(argc, argv);
    if (!console_flush()) {
        error_print(why_console, std::strerror(console_error()));
        status = exit_failed;
    }
    return status;
}
