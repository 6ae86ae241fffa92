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
#include <cstring>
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

// The errno for a Windows error of the file calls: the system's own reason,
// so that a file held open elsewhere is not taken for a missing right.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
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
        errno = errno_of(GetLastError());
    return moved;
}

bool utf8_rename_new(const char* from, const char* to)
{
    wchar_t wide_from[wide_capacity];
    wchar_t wide_to[wide_capacity];
    if (!to_wide(from, wide_from) || !to_wide(to, wide_to))
        return false;
    bool moved = MoveFileExW(wide_from, wide_to, 0) != 0;
    if (!moved)
        errno = errno_of(GetLastError());
    return moved;
}

bool is_device_name(const char* path)
{
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at)
        if (*at == '/' || *at == '\\' || *at == ':')
            name = at + 1;
    // The part before an extension, without trailing blanks.
    std::size_t length = 0;
    while (name[length] != '\0' && name[length] != '.')
        ++length;
    while (length > 0 && name[length - 1] == ' ')
        --length;
    auto is = [&](const char* reserved) {
        std::size_t n = std::strlen(reserved);
        if (n != length)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            char c = name[i];
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c != reserved[i])
                return false;
        }
        return true;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") ||
        is("CONOUT$"))
        return true;
    if (length != 4 || name[3] < '0' || name[3] > '9')
        return false;
    char com[] = "COM0";
    char lpt[] = "LPT0";
    com[3] = lpt[3] = name[3];
    return is(com) || is(lpt);
}
