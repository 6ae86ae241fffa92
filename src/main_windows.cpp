// romtidy on Windows: rebuild an S-record file as a ROM image and write it
// out again as normalised S-records and as "out.bin".
#include <cstdio>

#include "messages.hpp"
#include "run.hpp"
#include "windows_names.hpp"

// Windows passes the command line in UTF-16 (MinGW's -municode starts the
// program here); the run takes it as UTF-8, as it takes it on POSIX.
int wmain(int argc, wchar_t** wide_argv)
{
    char** argv = nullptr;
    if (!utf8_arguments(argc, wide_argv, &argv)) {
        (void)std::fputs(why_command_line, stderr);
        return exit_failed;
    }
    return run_romtidy(argc, argv);
}
