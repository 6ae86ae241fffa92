// Console output: the one buffered writer through which every message of the
// tool reaches standard output, the printer of the explanations that go to
// standard error, and the formatter behind both.
#ifndef ROMTIDY_CONSOLE_HPP
#define ROMTIDY_CONSOLE_HPP

#include <cstddef>

#include "messages.hpp"

#if defined(__MINGW32__)
#define ROMTIDY_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ROMTIDY_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Room that console_reserve can always give.
constexpr std::size_t console_reserve_limit = std::size_t{16} * 1024;

// Formats like printf, restricted to %s, %d, %02X, %04X, %02x and %04x.
void console_print(const char* format, ...) ROMTIDY_PRINTF_FORMAT(1, 2);
void console_write(const char* bytes, std::size_t count);
// Room for `count` bytes (at most console_reserve_limit) in the buffer;
// console_commit then counts the ones that were written there.
char* console_reserve(std::size_t count);
void console_commit(std::size_t count);
// Hands everything buffered to standard output and flushes it; false when
// any write to standard output has failed during the run.
bool console_flush();
// The system's error number of the first failed write, 0 when none failed.
int console_error();
// Forgets the buffer and any failure, for a new run in the same process.
void console_reset();
// Decides, for this run, how the Japanese texts reach the console: as
// UTF-8 when standard output is a terminal whose locale (LC_ALL, else
// LC_CTYPE, else LANG) names UTF-8, through the wide console calls on a
// Windows console, and as their Shift JIS bytes everywhere else.
void console_choose_encoding();
// The form of a Japanese text that this run's console takes.
const char* console_text(const japanese_text& text);

// Formats like console_print onto standard error, after handing the
// console's pending text to standard output, so that the two read in order
// where they meet on a terminal.
void error_print(const char* format, ...) ROMTIDY_PRINTF_FORMAT(1, 2);

// Formats into `out` instead; returns the length, or 0 when the text does
// not fit in `capacity` bytes.  Where the output of each conversion starts is
// stored in `fields`, for the first `field_count` conversions.
std::size_t format_text(char* out, std::size_t capacity, std::size_t* fields,
                        std::size_t field_count, const char* format, ...)
    ROMTIDY_PRINTF_FORMAT(5, 6);

#endif
