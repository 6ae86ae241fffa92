// The system's file calls behind file_ops, on Windows.
//
// A "directory" is the index of its path in a small table, and the calls
// take the whole path as UTF-16; owners, modes, attributes, reserving room
// and exchanging names are not there, and answer as a file system without
// them would.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "file_calls_host.hpp"
#include "windows_names.hpp"

namespace
{

// The directories the outputs were opened in, by index; a name in one is
// its path, a separator and the name.
// Their numbers lie far above any descriptor's.
constexpr int directory_slots = 4;
constexpr int first_directory = 1 << 20;
char directory_paths[directory_slots][path_room];
bool directory_open[directory_slots];

const char* directory_path(int dir)
{
    int index = dir - first_directory;
    if (index < 0 || index >= directory_slots || !directory_open[index]) {
        errno = EBADF;
        return nullptr;
    }
    return directory_paths[index];
}

// `dir` and `name` as one path in `path`; false with errno set when it
// does not fit.
bool join(int dir, const char* name, char (&path)[2 * path_room])
{
    const char* prefix = "";
    if (dir != current_directory && (prefix = directory_path(dir)) == nullptr)
        return false;
    std::size_t a = std::strlen(prefix);
    std::size_t b = std::strlen(name);
    bool separate = a > 0 && prefix[a - 1] != '/' && prefix[a - 1] != '\\' &&
                    prefix[a - 1] != ':';
    if (a + separate + b >= sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(path, prefix, a);
    if (separate)
        path[a++] = '\\';
    std::memcpy(path + a, name, b + 1);
    return true;
}

int system_open_directory(int dir, const char* name)
{
    char path[2 * path_room];
    if (!join(dir, name, path))
        return -1;
    std::size_t length = std::strlen(path);
    if (length >= path_room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int index = 0;
    while (index < directory_slots && directory_open[index])
        ++index;
    if (index == directory_slots) {
        errno = EMFILE;
        return -1;
    }
    // "." is the current directory, whose names need no prefix.
    bool here = std::strcmp(path, ".") == 0;
    std::memcpy(directory_paths[index], here ? "" : path,
                here ? 1 : length + 1);
    directory_open[index] = true;
    return first_directory + index;
}

int system_open_at(int dir, const char* name, unsigned flags, unsigned mode)
{
    char path[2 * path_room];
    if (!join(dir, name, path))
        return -1;
    if ((flags & open_look_only) != 0) {
        errno = ENOENT;
        return -1;
    }
    // A FIFO's or a lease's wait is not Windows'.
    int host =
        host_open_flags(flags, {_O_RDWR, _O_WRONLY, _O_BINARY | _O_NOINHERIT,
                                _O_CREAT, _O_EXCL, 0});
    return utf8_open(path, host,
                     (mode & 0200U) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
}

void from_stat(const struct stat& s, file_info* info)
{
    info->kind = kind_of(s.st_mode);
    // Windows gives no file numbers here, and _fstat's drive is not
    // _stat's: a file is taken to be the one its name looked up.
    info->device = 0;
    info->inode = 0;
    info->size = static_cast<std::uint64_t>(s.st_size);
    info->links = 1;
    info->owner = 0;
    info->group = 0;
    info->mode = s.st_mode & 0777U;
    info->mount_root = false;
    info->append_only = false;
    info->process_link = false;
}

int system_look_up_at(int dir, const char* name, bool, file_info* info)
{
    char path[2 * path_room];
    if (!join(dir, name, path))
        return -1;
    // A reserved device name (NUL, CON, aux.txt) is a device in every
    // directory, as /dev/null is on POSIX.
    if (is_device_name(name)) {
        *info = file_info{};
        info->kind = file_info::other_file;
        return 0;
    }
    struct stat s {
    };
    if (utf8_stat(path, &s) != 0)
        return -1;
    from_stat(s, info);
    return 0;
}

int system_describe(int fd, file_info* info)
{
    struct stat s {
    };
    if (fd >= first_directory) {
        const char* path = directory_path(fd);
        if (path == nullptr || utf8_stat(*path == '\0' ? "." : path, &s) != 0)
            return -1;
    } else if (fstat(fd, &s) != 0) {
        return -1;
    }
    from_stat(s, info);
    return 0;
}

long system_read_link_at(int, const char*, char*, std::size_t)
{
    errno = EINVAL;
    return -1;
}

long system_write(int fd, const void* bytes, std::size_t count)
{
    unsigned piece =
        count > 0x40000000U ? 0x40000000U : static_cast<unsigned>(count);
    return _write(fd, bytes, piece);
}

long system_write_at(int fd, const void* bytes, std::size_t count,
                     std::uint64_t offset)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    return system_write(fd, bytes, count);
}

long system_read_at(int fd, void* bytes, std::size_t count,
                    std::uint64_t offset)
{
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return -1;
    unsigned piece =
        count > 0x40000000U ? 0x40000000U : static_cast<unsigned>(count);
    return _read(fd, bytes, piece);
}

int system_truncate(int fd, std::uint64_t size)
{
    errno = _chsize_s(fd, static_cast<long long>(size));
    return errno == 0 ? 0 : -1;
}

// Windows files have no owner, group or POSIX mode to give.
int system_change_owner(int, unsigned, unsigned)
{
    return 0;
}

int system_change_mode(int, unsigned)
{
    return 0;
}

int system_rename_at(int dir, const char* from, const char* to, bool exchange)
{
    if (exchange) {
        errno = EINVAL;
        return -1;
    }
    char from_path[2 * path_room];
    char to_path[2 * path_room];
    if (!join(dir, from, from_path) || !join(dir, to, to_path))
        return -1;
    return utf8_replace(from_path, to_path) ? 0 : -1;
}

int system_rename_new_at(int dir, const char* from, const char* to)
{
    char from_path[2 * path_room];
    char to_path[2 * path_room];
    if (!join(dir, from, from_path) || !join(dir, to, to_path))
        return -1;
    return utf8_rename_new(from_path, to_path) ? 0 : -1;
}

int system_unlink_at(int dir, const char* name)
{
    char path[2 * path_room];
    if (!join(dir, name, path))
        return -1;
    return utf8_unlink(path);
}

int system_close(int fd)
{
    if (fd >= first_directory) {
        if (directory_path(fd) == nullptr)
            return -1;
        directory_open[fd - first_directory] = false;
        return 0;
    }
    return _close(fd);
}

} // namespace

const file_calls host_file_calls = ROMTIDY_CALLS_WITHOUT_ROOM;

// Windows gives no file numbers here (see from_stat).
const bool host_numbers_files = false;
// The C runtime has no EDQUOT; errno_of tells a full disk as ENOSPC.
const int host_quota_error = ENOSPC;

std::FILE* open_input_file(const char* name)
{
    return utf8_fopen(name, "rb");
}
