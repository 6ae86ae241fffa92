// The console on POSIX systems and under node: standard output and
// standard error are written as bytes through the C library's streams, and
// the Japanese texts go out as UTF-8 to a terminal whose locale says UTF-8.
#include "console_host.hpp"
#include "messages.hpp"

#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace
{

// Whether a locale name says UTF-8, in any case, with or without the dash.
bool names_utf8(const char* locale)
{
    for (const char* p = locale; *p != '\0'; ++p) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(p[0]) == 'u' && lower(p[1]) == 't' && lower(p[2]) == 'f') {
            const char* rest = p[3] == '-' ? p + 4 : p + 3;
            if (rest[0] == '8')
                return true;
        }
    }
    return false;
}

} // namespace

void host_console_reset() {}

bool host_console_choose()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(name);
        if (locale != nullptr && *locale != '\0')
            break;
    }
    return locale != nullptr && names_utf8(locale) &&
           isatty(STDOUT_FILENO) != 0;
}

bool host_took_output(const char* /*bytes*/, std::size_t /*count*/,
                      int* /*error*/)
{
    return false;
}

bool host_took_error(const char* /*bytes*/, std::size_t /*count*/)
{
    return false;
}

void host_error_done() {}

bool host_separates_names(char c)
{
    return c == '/';
}

const char* const help_text = help_text_posix;
