// What the unit tests share: the console text that a call prints, and
// input files for the reader.
#ifndef ROMTIDY_TESTS_UNIT_SUPPORT_HPP
#define ROMTIDY_TESTS_UNIT_SUPPORT_HPP

#include <functional>
#include <string>

// Everything `action` prints through the console, flushed.
std::string console_of(const std::function<void()>& action);

// Every byte of the file at `path`, or "<missing>" when it can't be read.
std::string file_bytes(const std::string& path);

// A new file in the temporary directory holding `content`; the caller
// removes it.
std::string scratch_file(const std::string& content);

#endif
