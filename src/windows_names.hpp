// Windows file names: the tool keeps every name as UTF-8, and these calls
// take it to UTF-16 where it meets the system, so that any name the file
// system holds can be given, opened and written, whatever the ANSI code
// page.  Built for Windows only.
#ifndef ROMTIDY_WINDOWS_NAMES_HPP
#define ROMTIDY_WINDOWS_NAMES_HPP

#include <cstdio>
#include <sys/stat.h>

// The command line that wmain was given, as UTF-8 in static storage: the
// arguments in *utf8_argv, argv[0] as the system passed it.  False when it
// does not fit (it always does for a command line Windows allows).
bool utf8_arguments(int argc, wchar_t** wide_argv, char*** utf8_argv);

// The C runtime's calls of the same names, on a UTF-8 name; -1 or nullptr
// with errno set, ENAMETOOLONG for a name longer than Windows takes and
// EILSEQ for one that is not UTF-8.
std::FILE* utf8_fopen(const char* name, const char* mode);
int utf8_stat(const char* name, struct stat* info);
int utf8_access(const char* name, int mode);
int utf8_open(const char* name, int flags, int permission);
int utf8_unlink(const char* name);

// MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING); false with errno set
// from the system's own reason (a sharing violation as EBUSY).
bool utf8_replace(const char* from, const char* to);
// MoveFileExW(from, to, 0): false, with EEXIST, where `to` is there.
bool utf8_rename_new(const char* from, const char* to);

// Whether the last part of `path` is one of the names that Windows keeps
// for devices in every directory (NUL, CON, aux.txt, COM1, LPT1, ...).
bool is_device_name(const char* path);

#endif
