// The console on Windows.  Standard output and standard error that are a
// console window are written in UTF-16 through the wide console calls, so
// that the Japanese texts and the file names (UTF-8, as the command line
// was taken) show at any code page; redirected to a file or a pipe, they
// get bytes through the C library's streams, the Japanese texts as
// Shift JIS.
#include "console_host.hpp"
#include "messages.hpp"

#include <cerrno>
#include <cstring>
#include <windows.h>

namespace
{

// What the host chose for a run; reset for each.
struct host_state {
    // Standard output when it is a console, nullptr otherwise.
    HANDLE wide_console;
    // Standard error when it is a console.
    HANDLE wide_error;
};
host_state host;

// UTF-8 to the console `handle` in pieces that end on a whole character,
// each line feed written as CR LF as the C runtime's text mode would; false
// when a piece can't be converted or written.
bool put_wide(HANDLE handle, const char* bytes, std::size_t count)
{
    constexpr std::size_t piece = 4096;
    char text[2 * piece];
    wchar_t wide[2 * piece];
    while (count > 0) {
        std::size_t n = count < piece ? count : piece;
        while (n < count && n > 0 &&
               (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
            --n;
        std::size_t used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n')
                text[used++] = '\r';
            text[used++] = bytes[i];
        }
        int length =
            MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(used), wide,
                                static_cast<int>(2 * piece));
        DWORD written = 0;
        if (length <= 0 ||
            WriteConsoleW(handle, wide, static_cast<DWORD>(length), &written,
                          nullptr) == 0)
            return false;
        bytes += n;
        count -= n;
    }
    return true;
}

// An explanation on its way to a console on standard error, written in one
// call when it is whole; each piece put here is whole characters.
char error_text[4096];
std::size_t error_used;

void flush_error_text()
{
    (void)put_wide(host.wide_error, error_text, error_used);
    error_used = 0;
}

void put_error_text(const char* bytes, std::size_t count)
{
    if (count > sizeof error_text - error_used)
        flush_error_text();
    if (count > sizeof error_text) {
        (void)put_wide(host.wide_error, bytes, count);
        return;
    }
    std::memcpy(error_text + error_used, bytes, count);
    error_used += count;
}

// The handle of a standard stream when it is a console, else nullptr.
HANDLE console_handle(DWORD stream)
{
    HANDLE handle = GetStdHandle(stream);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
                   GetConsoleMode(handle, &mode) != 0
               ? handle
               : nullptr;
}

} // namespace

void host_console_reset()
{
    host = host_state{};
    error_used = 0;
}

bool host_console_choose()
{
    // A console shows every character that UTF-16 holds; a file or a pipe
    // gets bytes: the Japanese texts as Shift JIS, names as UTF-8.
    host.wide_console = console_handle(STD_OUTPUT_HANDLE);
    host.wide_error = console_handle(STD_ERROR_HANDLE);
    return host.wide_console != nullptr;
}

bool host_took_output(const char* bytes, std::size_t count, int* error)
{
    if (host.wide_console == nullptr)
        return false;
    if (!put_wide(host.wide_console, bytes, count))
        *error = EIO;
    return true;
}

bool host_took_error(const char* bytes, std::size_t count)
{
    if (host.wide_error == nullptr)
        return false;
    put_error_text(bytes, count);
    return true;
}

bool host_separates_names(char c)
{
    return c == '/' || c == '\\';
}

void host_error_done()
{
    if (host.wide_error != nullptr)
        flush_error_text();
}

const char* const help_text = help_text_windows;
