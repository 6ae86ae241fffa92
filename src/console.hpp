// Console output: the one buffered writer through which every message of the
// tool reaches standard output, the printer of the explanations that go to
// standard error, and the formatter behind both.
#ifndef ROMTIDY_CONSOLE_HPP
#define ROMTIDY_CONSOLE_HPP

#include <cstddef>
#include <type_traits>

#include "messages.hpp"

// One conversion of the formatter: its letter, the width it pads to with
// zeros, and the characters it takes after the '%'.
struct conversion {
    char type; // 's', 'd', 'X' or 'x'; '\0' for one it does not know
    int width;
    std::size_t length;
};

// The conversion that follows a '%' at `after`: %s, %d, %02X, %04X, %02x or
// %04x, the only ones the tool's texts use.
constexpr conversion conversion_at(const char* after)
{
    if (after[0] == 's' || after[0] == 'd')
        return {after[0], 0, 1};
    if (after[0] == '0' && (after[1] == '2' || after[1] == '4') &&
        (after[2] == 'X' || after[2] == 'x'))
        return {after[2], after[1] - '0', 3};
    return {'\0', 0, 0};
}

// Whether every conversion in `format` is one the formatter knows.
constexpr bool format_supported(const char* format)
{
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%')
            continue;
        conversion c = conversion_at(f + 1);
        if (c.type == '\0')
            return false;
        f += c.length;
    }
    return true;
}

// How many conversions `format` holds, and the letter of the one at `n`
// (counted from 0), for formats that format_supported accepts.
constexpr std::size_t conversion_count(const char* format)
{
    std::size_t count = 0;
    for (const char* f = format; *f != '\0'; ++f)
        if (*f == '%') {
            f += conversion_at(f + 1).length;
            ++count;
        }
    return count;
}

constexpr char conversion_type(const char* format, std::size_t n)
{
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%')
            continue;
        conversion c = conversion_at(f + 1);
        if (n-- == 0)
            return c.type;
        f += c.length;
    }
    return '\0';
}

// Whether an argument of type A is what the formatter reads for a
// conversion of `type`: a C string for %s, an int for %d, an unsigned for
// %X and %x (or a narrower number, which reaches it as an int).  Anything
// else would be read as something it is not.
template <typename A> constexpr bool argument_fits(char type)
{
    if constexpr (std::is_pointer_v<A>) {
        return type == 's' &&
               std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A>>, char>;
    } else if constexpr (std::is_integral_v<A>) {
        using promoted = decltype(+A{});
        constexpr bool is_int = std::is_same_v<promoted, int>;
        constexpr bool is_unsigned = std::is_same_v<promoted, unsigned>;
        return (type == 'd' && is_int) ||
               ((type == 'X' || type == 'x') && (is_int || is_unsigned));
    } else {
        return false;
    }
}

// Whether arguments of types A... are one for each conversion of `format`,
// each of the type it reads.
template <typename... A> constexpr bool arguments_fit(const char* format)
{
    (void)format; // with no arguments
    std::size_t n = 0;
    bool fit = true;
    ((fit = fit && argument_fits<A>(conversion_type(format, n++))), ...);
    return fit;
}

// Whether `format` is one of message_formats, which the tests hold the
// formatter to, every piece of each against snprintf.
constexpr bool listed_format(const char* format)
{
    // std::any_of is constexpr only from C++20.
    // NOLINTNEXTLINE(readability-use-anyofallof)
    for (const char* listed : message_formats)
        if (listed == format)
            return true;
    return false;
}

// The formatter's own entry points, which take any text as the format.
// Only the templates below call them, each with a format that the
// compiler has checked: a constant array of static storage (no string
// literal can be one), listed in message_formats, whose every conversion
// the formatter knows and is given an argument of the type it reads.
// They carry no printf format attribute: those checks differ from one
// compiler and host to the next, and the templates' are stricter.
namespace unchecked
{
void console_print(const char* format, ...);
void error_print(const char* format, ...);
std::size_t format_text(char* out, std::size_t capacity, std::size_t* fields,
                        std::size_t field_count, const char* format, ...);
const char* format_string(char* out, std::size_t capacity, const char* format,
                          ...);
} // namespace unchecked

// Whether this run's console takes the Japanese texts as UTF-8.
bool console_takes_utf8();

// An unknown conversion would shift every argument after it, an argument
// of another type or a missing one would be read as what it is not, and a
// format left out of message_formats would escape the formatter's tests.
// These hold whatever flags the compiler is given.  A is the arguments'
// pack of types, which no parentheses can hold.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ROMTIDY_CHECKED(format, A)                                             \
    static_assert(format_supported(format),                                    \
                  "a message format uses a conversion the formatter lacks");   \
    static_assert(conversion_count(format) == sizeof...(A),                    \
                  "a message format is given a different number of "           \
                  "arguments than it has conversions");                        \
    static_assert(arguments_fit<A...>(format),                                 \
                  "a message argument is not of the type its conversion "      \
                  "reads: a C string for %s, an int for %d, an unsigned for "  \
                  "%X and %x");                                                \
    static_assert(listed_format(format),                                       \
                  "a message format is missing from message_formats")
// NOLINTEND(bugprone-macro-parentheses)

// Room that console_reserve can always give.
constexpr std::size_t console_reserve_limit = std::size_t{16} * 1024;

// Formats like printf, restricted to the conversions above; the format is
// a template argument, so that the compiler checks it.
template <const char* format, typename... A> void console_print(A... args)
{
    ROMTIDY_CHECKED(format, A);
    unchecked::console_print(format, args...);
}
// A Japanese text in the form this run's console takes.
template <const japanese_text& text, typename... A>
void console_print(A... args)
{
    ROMTIDY_CHECKED(text.shift_jis, A);
    ROMTIDY_CHECKED(text.utf8, A);
    if (console_takes_utf8())
        unchecked::console_print(text.utf8, args...);
    else
        unchecked::console_print(text.shift_jis, args...);
}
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
template <const char* format, typename... A> void error_print(A... args)
{
    ROMTIDY_CHECKED(format, A);
    unchecked::error_print(format, args...);
}

// Formats into `out` instead; returns the length, or 0 when the text does
// not fit in `capacity` bytes.  Where the output of each conversion starts is
// stored in `fields`, for the first `field_count` conversions.
template <const char* format, typename... A>
std::size_t format_text(char* out, std::size_t capacity, std::size_t* fields,
                        std::size_t field_count, A... args)
{
    ROMTIDY_CHECKED(format, A);
    return unchecked::format_text(out, capacity, fields, field_count, format,
                                  args...);
}
template <const japanese_text& text, typename... A>
std::size_t format_text(char* out, std::size_t capacity, std::size_t* fields,
                        std::size_t field_count, A... args)
{
    ROMTIDY_CHECKED(text.shift_jis, A);
    ROMTIDY_CHECKED(text.utf8, A);
    if (console_takes_utf8())
        return unchecked::format_text(out, capacity, fields, field_count,
                                      text.utf8, args...);
    return unchecked::format_text(out, capacity, fields, field_count,
                                  text.shift_jis, args...);
}

// Formats into `out` as a C string; an empty one when the text does not
// fit in `capacity` bytes with its NUL.
template <const char* format, typename... A>
const char* format_string(char* out, std::size_t capacity, A... args)
{
    ROMTIDY_CHECKED(format, A);
    return unchecked::format_string(out, capacity, format, args...);
}

// Texts from outside as standard error shows them, on one line: a control
// character as \xNN, and at most the first bytes, cut at a character's
// start, then "...".  Other bytes, UTF-8 among them, stay as they are.
// Each returns the text itself when it shows as it is, else static storage
// of its own, good until its next call.
// A file name, whole up to 4096 bytes; into `out`, or static storage.
constexpr std::size_t shown_name_bytes = 4096;
constexpr std::size_t shown_name_room = 4 * shown_name_bytes + 4;
const char* show_name(char (&out)[shown_name_room], const char* name);
const char* shown_name(const char* name);
// Explains a file call that failed: `name` as given, what failed (`action`:
// open, read, create, write) and the system's reason `error`.  A create
// refused with ENOENT names the directory of `path`, the file it was to
// make with its links followed, which is then missing.
void explain_file_failure(const char* name, const char* action, int error,
                          const char* path);
// An argument shown between quotes: at most 200 bytes, and a quote or a
// backslash as \xNN too.
constexpr std::size_t shown_argument_bytes = 200;
const char* shown_argument(const char* argument);

// A count and its noun as a C string: `one` ("1 byte") for a count of 1,
// else `many` ("%s bytes") with the count in decimal for its %s.
constexpr std::size_t counted_text_room = 64;
const char* decimal_count(char (&out)[counted_text_room],
                          unsigned long long count);
template <const char* many>
const char* counted_text(char (&out)[counted_text_room],
                         unsigned long long count, const char* one)
{
    if (count == 1)
        return one;
    char number[counted_text_room];
    return format_string<many>(out, sizeof out, decimal_count(number, count));
}

#endif
