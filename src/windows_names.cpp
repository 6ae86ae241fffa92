// Windows file names in UTF-8.
//
// Windows hands a program its command line in UTF-16, and the narrow argv
// and the narrow file calls go through the ANSI code page, which holds few
// of the names a file system may hold: a name outside it reaches the
// program as question marks.  The tool therefore takes the wide command
// line, keeps each argument as UTF-8, and turns a name back into UTF-16 at
// each file call.  The arguments live in static storage sized for the
// longest command line Windows allows; a name is converted into a buffer on
// the stack of the call, so that the signal handler that removes the
// temporaries may convert one too.
#include "windows_names.hpp"

#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace
{

// The longest command line, and so the longest name, that Windows takes,
// in UTF-16 units, with its terminating NUL.
constexpr int wide_capacity = 32768;

// Each UTF-16 unit becomes at most three bytes of UTF-8 (a surrogate pair,
// two units, becomes four), and each argument has its own NUL; an argument
// takes at least one unit of the command line and a separator.
char argument_text[3 * wide_capacity + wide_capacity];
char* argument_list[wide_capacity / 2 + 2];

// `name` as UTF-16 in `wide`, which holds wide_capacity units; false with
// errno set when it can't be converted.
bool to_wide(const char* name, wchar_t (&wide)[wide_capacity])
{
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1,
                                     wide, wide_capacity);
    if (length <= 0)
        errno =
            GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : EILSEQ;
    return length > 0;
}

// A mode such as "rb" as the wide text _wfopen takes.
bool mode_to_wide(const char* mode, wchar_t (&wide)[8])
{
    std::size_t i = 0;
    for (; mode[i] != '\0'; ++i) {
        if (i + 1 == sizeof wide / sizeof wide[0]) {
            errno = EINVAL;
            return false;
        }
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
    }
    wide[i] = L'\0';
    return true;
}

} // namespace

bool utf8_arguments(int argc, wchar_t** wide_argv, char*** utf8_argv)
{
    if (argc < 0 || static_cast<std::size_t>(argc) + 1 >
                        sizeof argument_list / sizeof argument_list[0])
        return false;
    std::size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        int room = static_cast<int>(sizeof argument_text - used);
        // An unpaired surrogate, which no UTF-8 holds, becomes U+FFFD.
        int length =
            WideCharToMultiByte(CP_UTF8, 0, wide_argv[i], -1,
                                argument_text + used, room, nullptr, nullptr);
        if (length <= 0)
            return false;
        argument_list[i] = argument_text + used;
        used += static_cast<std::size_t>(length);
    }
    argument_list[argc] = nullptr;
    *utf8_argv = argument_list;
    return true;
}

std::FILE* utf8_fopen(const char* name, const char* mode)
{
    wchar_t wide[wide_capacity];
    wchar_t wide_mode[8];
    if (!to_wide(name, wide) || !mode_to_wide(mode, wide_mode))
        return nullptr;
    return _wfopen(wide, wide_mode);
}

int utf8_stat(const char* name, struct stat* info)
{
    wchar_t wide[wide_capacity];
    if (!to_wide(name, wide))
        return -1;
    return wstat(wide, info);
}

int utf8_access(const char* name, int mode)
{
    wchar_t wide[wide_capacity];
    if (!to_wide(name, wide))
        return -1;
    return _waccess(wide, mode);
}

int utf8_open(const char* name, int flags, int permission)
{
    wchar_t wide[wide_capacity];
    if (!to_wide(name, wide))
        return -1;
    return _wopen(wide, flags, permission);
}

int utf8_unlink(const char* name)
{
    wchar_t wide[wide_capacity];
    if (!to_wide(name, wide))
        return -1;
    return _wunlink(wide);
}

bool utf8_replace(const char* from, const char* to)
{
    wchar_t wide_from[wide_capacity];
    wchar_t wide_to[wide_capacity];
    if (!to_wide(from, wide_from) || !to_wide(to, wide_to))
        return false;
    bool moved =
        MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved)
        errno = EACCES;
    return moved;
}
