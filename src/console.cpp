// Console output.  Messages are collected in a static buffer and handed to
// standard output in large pieces; the stream stays in the host's text mode,
// so a line feed reaches a DOS or Windows console as CR LF and a POSIX one as
// LF.  Failures to write the console are not reported: there is nowhere left
// to report them.
#include "console.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

constexpr std::size_t console_capacity = std::size_t{64} * 1024;
char console_buffer[console_capacity];
std::size_t console_used;

void drain()
{
    if (console_used > 0)
        (void)std::fwrite(console_buffer, 1, console_used, stdout);
    console_used = 0;
}

void put_char(char c)
{
    if (console_used == console_capacity)
        drain();
    console_buffer[console_used++] = c;
}

void put_decimal(int value)
{
    char digits[12];
    std::size_t n = 0;
    unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value)
                                   : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        put_char('-');
    while (n > 0)
        put_char(digits[--n]);
}

// Zero-padded to at least `width` digits, never cut.
void put_hex(unsigned value, int width, bool upper)
{
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        put_char(digits[--n]);
}

} // namespace

void console_write(const char* bytes, std::size_t count)
{
    if (count > console_capacity - console_used) {
        drain();
        if (count > console_capacity) {
            (void)std::fwrite(bytes, 1, count, stdout);
            return;
        }
    }
    std::memcpy(console_buffer + console_used, bytes, count);
    console_used += count;
}

void console_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            const char* next = std::strchr(f, '%');
            std::size_t n = next != nullptr ? static_cast<std::size_t>(next - f)
                                            : std::strlen(f);
            console_write(f, n);
            f += n;
            continue;
        }
        ++f;
        int width = 0;
        if (*f == '0') {
            width = f[1] - '0';
            f += 2;
        }
        switch (*f++) {
        case 's': {
            const char* text = va_arg(args, const char*);
            console_write(text, std::strlen(text));
            break;
        }
        case 'd':
            put_decimal(va_arg(args, int));
            break;
        case 'X':
            put_hex(va_arg(args, unsigned), width, true);
            break;
        case 'x':
            put_hex(va_arg(args, unsigned), width, false);
            break;
        default:
            // Only the conversions above occur in the tool's own texts.
            break;
        }
    }
    va_end(args);
}

void console_flush()
{
    drain();
    (void)std::fflush(stdout);
}
