// Console output.  Messages are collected in a static buffer and handed to
// standard output in large pieces; the stream stays in the host's text mode,
// so a line feed reaches a DOS or Windows console as CR LF and a POSIX one as
// LF.  A failed write to standard output is remembered, the rest of the
// console text is dropped, and the run is told when it flushes: a run whose
// messages were lost has failed.
//
// The tool formats its own messages rather than use printf: the formatter
// can note where each converted field lands in its output, which is what
// lets a warning block be formatted once and then copied with only its
// fields rewritten.  It knows exactly the conversions the messages use;
// every message format is held to them when the tool is compiled, any
// other format stops the program rather than shift every argument after
// the conversion, and the tests hold it to snprintf on every message.
//
// What differs between hosts, how the terminals are told apart and how a
// Windows console is written, is behind console_host.hpp, one file a host.
#include "console.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console_host.hpp"
#include "digits.hpp"

namespace
{

constexpr std::size_t console_capacity = std::size_t{256} * 1024;
char console_buffer[console_capacity];

// Everything the console keeps about a run; reset for each.
struct console_state {
    std::size_t used; // bytes waiting in console_buffer
    int error;        // errno of the first failed write; 0 while none failed
    bool utf8;        // the Japanese texts go out as UTF-8
};
console_state console;
// Set for the process, not for a run: see console_reset.
bool stdout_unbuffered = false;

void put_stdout(const char* bytes, std::size_t count)
{
    if (console.error != 0 || count == 0)
        return;
    if (host_took_output(bytes, count, &console.error))
        return;
    errno = 0;
    if (std::fwrite(bytes, 1, count, stdout) != count)
        console.error = errno != 0 ? errno : EIO;
}

void drain()
{
    put_stdout(console_buffer, console.used);
    console.used = 0;
}

// Where formatted text goes: the console, which drains when full, standard
// error, or a caller's buffer, which only notes that the text did not fit.
enum class sink_kind { standard_output, standard_error, buffer };
struct text_sink {
    char* data;
    std::size_t used;
    std::size_t capacity;
    sink_kind kind;
    bool overflow;
    std::size_t* fields;
    std::size_t field_count;
    std::size_t fields_seen;
};

void sink_put(text_sink& sink, const char* bytes, std::size_t count)
{
    if (sink.kind == sink_kind::standard_output) {
        console_write(bytes, count);
        return;
    }
    if (sink.kind == sink_kind::standard_error) {
        if (!host_took_error(bytes, count))
            (void)std::fwrite(bytes, 1, count, stderr);
        return;
    }
    if (count > sink.capacity - sink.used) {
        sink.overflow = true;
        return;
    }
    std::memcpy(sink.data + sink.used, bytes, count);
    sink.used += count;
}

std::size_t sink_position(const text_sink& sink)
{
    return sink.kind == sink_kind::standard_output ? console.used : sink.used;
}

void put_decimal(text_sink& sink, int value)
{
    char digits[decimal_room];
    char* end = digits + sizeof digits;
    char* start = decimal_before(end, value);
    sink_put(sink, start, static_cast<std::size_t>(end - start));
}

// Zero-padded to at least `width` digits, never cut.
void put_hex(text_sink& sink, unsigned value, int width, bool upper)
{
    const char* alphabet = upper ? upper_hex_digits : lower_hex_digits;
    char digits[8];
    std::size_t n = sizeof digits;
    int written = 0;
    do {
        digits[--n] = alphabet[value & 0xF];
        value >>= 4;
        ++written;
    } while (value != 0);
    while (written++ < width)
        digits[--n] = '0';
    sink_put(sink, digits + n, sizeof digits - n);
}

void format_to(text_sink& sink, const char* format, va_list args)
{
    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            const char* next = std::strchr(f, '%');
            std::size_t n = next != nullptr ? static_cast<std::size_t>(next - f)
                                            : std::strlen(f);
            sink_put(sink, f, n);
            f += n;
            continue;
        }
        conversion c = conversion_at(f + 1);
        f += 1 + c.length;
        if (sink.fields_seen < sink.field_count)
            sink.fields[sink.fields_seen] = sink_position(sink);
        ++sink.fields_seen;
        switch (c.type) {
        case 's': {
            const char* text = va_arg(args, const char*);
            sink_put(sink, text, std::strlen(text));
            break;
        }
        case 'd':
            put_decimal(sink, va_arg(args, int));
            break;
        case 'X':
            put_hex(sink, va_arg(args, unsigned), c.width, true);
            break;
        case 'x':
            put_hex(sink, va_arg(args, unsigned), c.width, false);
            break;
        default:
            // The tool's own formats are held to the known conversions when
            // it is compiled; any other would shift every argument after it.
            std::abort();
        }
    }
}

// A sink for one of the standard streams.
text_sink stream_sink(sink_kind kind)
{
    return {nullptr, 0, 0, kind, false, nullptr, 0, 0};
}

} // namespace

void console_write(const char* bytes, std::size_t count)
{
    if (count > console_capacity - console.used) {
        drain();
        if (count > console_capacity) {
            put_stdout(bytes, count);
            return;
        }
    }
    std::memcpy(console_buffer + console.used, bytes, count);
    console.used += count;
}

char* console_reserve(std::size_t count)
{
    if (count > console_capacity - console.used)
        drain();
    return console_buffer + console.used;
}

void console_commit(std::size_t count)
{
    console.used += count;
}

bool console_takes_utf8()
{
    return console.utf8;
}

namespace unchecked
{

void console_print(const char* format, ...)
{
    text_sink sink = stream_sink(sink_kind::standard_output);
    va_list args;
    va_start(args, format);
    format_to(sink, format, args);
    va_end(args);
}

// out and fields are written through the sink.
// NOLINTNEXTLINE(readability-non-const-parameter)
std::size_t format_text(char* out, std::size_t capacity, std::size_t* fields,
                        std::size_t field_count, const char* format, ...)
{
    text_sink sink{out,   0,      capacity,    sink_kind::buffer,
                   false, fields, field_count, 0};
    va_list args;
    va_start(args, format);
    format_to(sink, format, args);
    va_end(args);
    return sink.overflow ? 0 : sink.used;
}

const char* format_string(char* out, std::size_t capacity, const char* format,
                          ...)
{
    text_sink sink{out, 0, capacity - 1, sink_kind::buffer, false, nullptr,
                   0,   0};
    va_list args;
    va_start(args, format);
    format_to(sink, format, args);
    va_end(args);
    out[sink.overflow ? 0 : sink.used] = '\0';
    return out;
}

} // namespace unchecked

namespace
{

// Each byte as at most four characters, then "..." and the NUL.
constexpr std::size_t shown_room(std::size_t bytes)
{
    return 4 * bytes + 4;
}

bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool shown_plain(unsigned char byte, bool quoted)
{
    return byte >= 0x20 && byte != 0x7F &&
           !(quoted && (byte == '"' || byte == '\\'));
}

const char* shown_text(char* out, const char* text, std::size_t most,
                       bool quoted)
{
    std::size_t length = std::strlen(text);
    // A text that shows as it is needs no copy.
    bool plain = length <= most;
    for (std::size_t i = 0; plain && i < length; ++i)
        plain = shown_plain(static_cast<unsigned char>(text[i]), quoted);
    if (plain)
        return text;
    std::size_t end = length;
    if (length > most) {
        end = most;
        // A character cut in two would show as a stray byte.
        for (std::size_t back = 0;
             back < 3 && end > 0 && is_utf8_continuation(text[end]); ++back)
            --end;
    }
    std::size_t used = 0;
    for (std::size_t i = 0; i < end; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (shown_plain(byte, quoted)) {
            out[used++] = text[i];
            continue;
        }
        out[used++] = '\\';
        out[used++] = 'x';
        out[used++] = upper_hex_digits[byte >> 4];
        out[used++] = upper_hex_digits[byte & 0xF];
    }
    if (end < length)
        for (char c : {'.', '.', '.'})
            out[used++] = c;
    out[used] = '\0';
    return out;
}

} // namespace

static_assert(shown_name_room == shown_room(shown_name_bytes), "room");

const char* show_name(char (&out)[shown_name_room], const char* name)
{
    return shown_text(out, name, shown_name_bytes, false);
}

const char* shown_name(const char* name)
{
    static char shown[shown_name_room];
    return show_name(shown, name);
}

namespace
{

// The length of the directory part of `path`, up to its last separator
// (which stays when it is the first character), or 0 when it has none.
std::size_t directory_length(const char* path)
{
    std::size_t end = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (host_separates_names(path[i]))
            end = i == 0 ? 1 : i;
    }
    return end;
}

} // namespace

void explain_file_failure(const char* name, const char* action, int error,
                          const char* path)
{
    const char* reason = std::strerror(error);
    std::size_t length = directory_length(path);
    if (error != ENOENT || std::strcmp(action, "create") != 0 ||
        *name == '\0' || length == 0) {
        error_print<why_file>(shown_name(name), action, reason);
        return;
    }
    // One byte more than is shown, so that a longer name is shown cut.
    static char directory[shown_name_bytes + 2];
    if (length > shown_name_bytes + 1)
        length = shown_name_bytes + 1;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    static char shown[shown_name_room];
    error_print<why_no_directory>(shown_name(name), action, reason,
                                  show_name(shown, directory));
}

const char* shown_argument(const char* argument)
{
    static char shown[shown_room(shown_argument_bytes)];
    return shown_text(shown, argument, shown_argument_bytes, true);
}

const char* decimal_count(char (&out)[counted_text_room],
                          unsigned long long count)
{
    static_assert(counted_text_room >= decimal_text_room, "room for a count");
    char number[decimal_text_room];
    const char* text = decimal_text(number, count);
    std::size_t length = std::strlen(text);
    std::memcpy(out, text, length + 1);
    return out;
}

namespace unchecked
{

void error_print(const char* format, ...)
{
    (void)console_flush();
    text_sink sink = stream_sink(sink_kind::standard_error);
    va_list args;
    va_start(args, format);
    format_to(sink, format, args);
    va_end(args);
    host_error_done();
}

} // namespace unchecked

bool console_flush()
{
    drain();
    if (console.error == 0 && std::fflush(stdout) != 0)
        console.error = errno != 0 ? errno : EIO;
    return console.error == 0;
}

int console_error()
{
    return console.error;
}

void console_reset()
{
    console = console_state{};
    host_console_reset();
    // The console hands standard output whole pieces of its own buffer; the
    // stream's buffer would only split each of them in two writes.  Set
    // once, before the stream's first use, as the C library requires.
    if (!stdout_unbuffered) {
        (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
        stdout_unbuffered = true;
    }
}

void console_choose_encoding()
{
    console.utf8 = host_console_choose();
}

const char* console_text(const japanese_text& text)
{
    return console.utf8 ? text.utf8 : text.shift_jis;
}
