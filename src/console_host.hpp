// What the console asks of the host it runs on, from one file per host
// that the build chooses: console_posix.cpp (every POSIX system, and node)
// or console_windows.cpp.  The console itself (console.cpp) is the same
// everywhere; these say how the terminals are told apart and written.
#ifndef ROMTIDY_CONSOLE_HOST_HPP
#define ROMTIDY_CONSOLE_HOST_HPP

#include <cstddef>

// Forgets what the host chose for the last run.
void host_console_reset();
// Chooses, for this run, how the terminals are written; true when the
// Japanese texts go to standard output as UTF-8.
bool host_console_choose();
// Standard output's bytes, when the host writes them itself: true once it
// has taken them, with *error set to EIO if they were lost; false when they
// go to the stream.
bool host_took_output(const char* bytes, std::size_t count, int* error);
// The same for a piece of text on standard error, whole characters.
bool host_took_error(const char* bytes, std::size_t count);
// An explanation on standard error is whole: what the host holds of it goes
// out.
void host_error_done();
// Whether `c` separates the directories of a path: '/', and on Windows '\'
// too.
bool host_separates_names(char c);

#endif
