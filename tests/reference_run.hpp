// A plain model of one run of the tool, written from the rules alone: byte
// by byte, in std::string, sharing no code or table with the tool.  The
// fuzz target compares the tool with it on every input.
#ifndef ROMTIDY_TESTS_REFERENCE_RUN_HPP
#define ROMTIDY_TESTS_REFERENCE_RUN_HPP

#include <string>

struct reference_result {
    int status;          // 0 or 1
    std::string console; // everything on standard output
    std::string srec;    // the S-record file, when status is 0
    std::string bin;     // out.bin, when status is 0
};

// A run of "PROGRAM INPUT_NAME OUTPUT [extra...]" with `argc` arguments
// (3 or more) on `input`, the content of the file INPUT_NAME.
reference_result reference_run(const std::string& program,
                               const std::string& input_name,
                               const std::string& input, int argc);

#endif
