// Console output: the one buffered writer through which every message of the
// tool reaches standard output.
#ifndef ROMTIDY_CONSOLE_HPP
#define ROMTIDY_CONSOLE_HPP

#include <cstddef>

#if defined(__MINGW32__)
#define ROMTIDY_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define ROMTIDY_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif

// Formats like printf, restricted to %s, %d, %02X, %04X, %02x and %04x.
void console_print(const char* format, ...) ROMTIDY_PRINTF_FORMAT;
void console_write(const char* bytes, std::size_t count);
// Hands everything buffered to standard output and flushes it.
void console_flush();

#endif
