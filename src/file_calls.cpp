// The system's file calls behind file_ops.
//
// On POSIX hosts each entry is the call of the same name, relative to a
// directory's descriptor (so that a path of any length whose directory
// opens can be written) and with the descriptors the tool opens kept above
// 2.  On Linux statx says whether a file is a mount point and whether a
// directory is append-only.  On Windows a "directory" is the index of its
// path in a small table, and the calls take the whole path as UTF-16;
// owners, modes, attributes, reserving room and exchanging names are not
// there, and answer as a file system without them would.
//
// The WebAssembly build runs inside node, whose fs module makes the calls
// (src/file_calls_node.js) on the system's own descriptors: what node has no
// call for (statx's append-only flag, fallocate, RENAME_EXCHANGE, extended
// attributes) answers as a file system without it would, and statx's
// mount-point flag is read from /proc/self/mountinfo.
#include "file_calls.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>

#include "windows_names.hpp"
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#if defined(__EMSCRIPTEN__)
// src/file_calls_node.js: each answers as the system call, or minus errno.
extern "C" {
int romtidy_node_open_directory(int dir, const char* path);
int romtidy_node_open_at(int dir, const char* name, unsigned flags,
                         unsigned mode);
int romtidy_node_look_up_at(int dir, const char* name, int follow,
                            std::uint64_t* fields);
int romtidy_node_describe(int fd, std::uint64_t* fields);
long romtidy_node_read_link_at(int dir, const char* name, char* text,
                               std::size_t size);
long romtidy_node_write(int fd, const void* bytes, std::size_t count,
                        double offset);
long romtidy_node_read_at(int fd, void* bytes, std::size_t count,
                          double offset);
int romtidy_node_truncate(int fd, double size);
int romtidy_node_change_owner(int fd, unsigned owner, unsigned group);
int romtidy_node_change_mode(int fd, unsigned mode);
int romtidy_node_rename_at(int dir, const char* from, const char* to);
int romtidy_node_link_at(int dir, const char* from, const char* to);
int romtidy_node_unlink_at(int dir, const char* name);
int romtidy_node_close(int fd);
}
#endif

namespace
{

#if !defined(_WIN32)
file_info::kind_type kind_of(unsigned mode)
{
    if (S_ISREG(mode))
        return file_info::regular_file;
    if (S_ISDIR(mode))
        return file_info::directory_file;
    return S_ISLNK(mode) ? file_info::symbolic_link : file_info::other_file;
}

#endif

#if defined(__EMSCRIPTEN__)

// A node call's answer as the C library gives it: -1 with errno set.
long answer(long result)
{
    if (result >= 0)
        return result;
    errno = static_cast<int>(-result);
    return -1;
}

int answer(int result)
{
    return static_cast<int>(answer(static_cast<long>(result)));
}

// Offsets and sizes go to node as numbers, exact below 2^53.
double number(std::uint64_t value)
{
    return static_cast<double>(value);
}

int system_open_directory(int dir, const char* path)
{
    return answer(romtidy_node_open_directory(dir, path));
}

int system_open_at(int dir, const char* name, unsigned flags, unsigned mode)
{
    return answer(romtidy_node_open_at(dir, name, flags, mode));
}

// The fields that src/file_calls_node.js fills in, in its order.
void from_fields(const std::uint64_t (&fields)[8], file_info* info)
{
    auto mode = static_cast<unsigned>(fields[0]);
    info->kind = kind_of(mode);
    info->device = fields[1];
    info->inode = fields[2];
    info->size = fields[3];
    info->links = fields[4];
    info->owner = static_cast<unsigned>(fields[5]);
    info->group = static_cast<unsigned>(fields[6]);
    info->mode = mode & 07777U;
    info->mount_root = (fields[7] & 1U) != 0;
    info->append_only = false;
    info->process_link = (fields[7] & 2U) != 0;
}

int system_look_up_at(int dir, const char* name, bool follow, file_info* info)
{
    std::uint64_t fields[8] = {};
    if (answer(romtidy_node_look_up_at(dir, name, follow ? 1 : 0, fields)) != 0)
        return -1;
    from_fields(fields, info);
    return 0;
}

int system_describe(int fd, file_info* info)
{
    std::uint64_t fields[8] = {};
    if (answer(romtidy_node_describe(fd, fields)) != 0)
        return -1;
    from_fields(fields, info);
    return 0;
}

long system_read_link_at(int dir, const char* name, char* text,
                         std::size_t size)
{
    return answer(romtidy_node_read_link_at(dir, name, text, size));
}

long system_write(int fd, const void* bytes, std::size_t count)
{
    return answer(romtidy_node_write(fd, bytes, count, -1));
}

long system_write_at(int fd, const void* bytes, std::size_t count,
                     std::uint64_t offset)
{
    return answer(romtidy_node_write(fd, bytes, count, number(offset)));
}

long system_read_at(int fd, void* bytes, std::size_t count,
                    std::uint64_t offset)
{
    return answer(romtidy_node_read_at(fd, bytes, count, number(offset)));
}

// node takes no room ahead, and tells of no holes.
int system_reserve(int, std::uint64_t, std::uint64_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

long long system_seek(int, std::uint64_t, bool)
{
    errno = EINVAL;
    return -1;
}

int system_punch_hole(int, std::uint64_t, std::uint64_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

int system_truncate(int fd, std::uint64_t size)
{
    return answer(romtidy_node_truncate(fd, number(size)));
}

int system_change_owner(int fd, unsigned owner, unsigned group)
{
    return answer(romtidy_node_change_owner(fd, owner, group));
}

int system_change_mode(int fd, unsigned mode)
{
    return answer(romtidy_node_change_mode(fd, mode));
}

int system_rename_at(int dir, const char* from, const char* to, bool exchange)
{
    if (exchange) {
        errno = EINVAL;
        return -1;
    }
    return answer(romtidy_node_rename_at(dir, from, to));
}

int system_unlink_at(int dir, const char* name)
{
    return answer(romtidy_node_unlink_at(dir, name));
}

int system_link_at(int dir, const char* from, const char* to)
{
    return answer(romtidy_node_link_at(dir, from, to));
}

int rename_by_link(int dir, const char* from, const char* to);

// node has no RENAME_NOREPLACE.
int system_rename_new_at(int dir, const char* from, const char* to)
{
    return rename_by_link(dir, from, to);
}

int system_close(int fd)
{
    return answer(romtidy_node_close(fd));
}

#elif !defined(_WIN32)

// The descriptors 0 to 2 are the caller's even when closed: a file of the
// tool's that took one would receive what is meant for the console.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int reason = errno;
    (void)close(fd);
    errno = reason;
    return moved;
}

int host_flags(unsigned flags)
{
#if defined(O_PATH)
    if ((flags & open_look_only) != 0)
        return O_PATH | O_CLOEXEC;
#endif
    int host = (flags & open_read_write) != 0 ? O_RDWR : O_WRONLY;
    host |= O_NOCTTY | O_CLOEXEC;
    if ((flags & open_create) != 0)
        host |= O_CREAT;
    if ((flags & open_exclusive) != 0)
        host |= O_EXCL;
    if ((flags & open_no_wait) != 0)
        host |= O_NONBLOCK;
    return host;
}

int system_open_directory(int dir, const char* path)
{
    int at = dir == current_directory ? AT_FDCWD : dir;
#if defined(O_PATH)
    // Nothing is read from it: it needs no right of its own.
    return above_standard(openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
    return above_standard(openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
}

int system_open_at(int dir, const char* name, unsigned flags, unsigned mode)
{
    return above_standard(openat(dir == current_directory ? AT_FDCWD : dir,
                                 name, host_flags(flags),
                                 static_cast<mode_t>(mode)));
}

#if defined(__linux__)

// Whether a link in the directory `dir` lies in the system's process file
// system, where /dev/fd/N and /proc/self/fd/N name a descriptor's own
// file: 1 or 0, or -1 with errno set when the system can't tell, since a
// descriptor's file taken for a link would be replaced.  The link's
// directory is asked, since statfs of the link would follow it; a link in
// the current directory is taken as any other.
int in_process_file_system(int dir)
{
    if (dir == AT_FDCWD)
        return 0;
    struct statfs where {
    };
    int result;
    while ((result = fstatfs(dir, &where)) != 0 && errno == EINTR) {
    }
    if (result != 0)
        return -1;
    return where.f_type == PROC_SUPER_MAGIC ? 1 : 0;
}

int statx_into(int dir, const char* name, int flags, file_info* info)
{
    struct statx extra {
    };
    if (statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS,
              &extra) != 0)
        return -1;
    info->kind = kind_of(extra.stx_mode);
    info->device =
        (std::uint64_t{extra.stx_dev_major} << 32) | extra.stx_dev_minor;
    info->inode = extra.stx_ino;
    info->size = extra.stx_size;
    info->links = extra.stx_nlink;
    info->owner = extra.stx_uid;
    info->group = extra.stx_gid;
    info->mode = extra.stx_mode & 07777U;
#if defined(STATX_ATTR_MOUNT_ROOT)
    info->mount_root = (extra.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    info->mount_root = false;
#endif
    info->append_only = (extra.stx_attributes & STATX_ATTR_APPEND) != 0;
    int process = info->kind == file_info::symbolic_link
                      ? in_process_file_system(dir)
                      : 0;
    info->process_link = process == 1;
    return process < 0 ? -1 : 0;
}
#else

void from_stat(const struct stat& s, file_info* info)
{
    info->kind = kind_of(s.st_mode);
    info->device = static_cast<std::uint64_t>(s.st_dev);
    info->inode = static_cast<std::uint64_t>(s.st_ino);
    info->size = static_cast<std::uint64_t>(s.st_size);
    info->links = static_cast<std::uint64_t>(s.st_nlink);
    info->owner = s.st_uid;
    info->group = s.st_gid;
    info->mode = s.st_mode & 07777U;
    info->mount_root = false;
    info->append_only = false;
    info->process_link = false;
}
#endif

int system_look_up_at(int dir, const char* name, bool follow, file_info* info)
{
    int at = dir == current_directory ? AT_FDCWD : dir;
#if defined(__linux__)
    return statx_into(at, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, info);
#else
    struct stat s {
    };
    if (fstatat(at, name, &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    from_stat(s, info);
    return 0;
#endif
}

int system_describe(int fd, file_info* info)
{
#if defined(__linux__)
    return statx_into(fd, "", AT_EMPTY_PATH, info);
#else
    struct stat s {
    };
    if (fstat(fd, &s) != 0)
        return -1;
    from_stat(s, info);
    return 0;
#endif
}

long system_read_link_at(int dir, const char* name, char* text,
                         std::size_t size)
{
    ssize_t n = readlinkat(dir == current_directory ? AT_FDCWD : dir, name,
                           text, size - 1);
    if (n < 0)
        return -1;
    text[n] = '\0';
    return n;
}

long system_write(int fd, const void* bytes, std::size_t count)
{
    return write(fd, bytes, count);
}

long system_write_at(int fd, const void* bytes, std::size_t count,
                     std::uint64_t offset)
{
    return pwrite(fd, bytes, count, static_cast<off_t>(offset));
}

long system_read_at(int fd, void* bytes, std::size_t count,
                    std::uint64_t offset)
{
    return pread(fd, bytes, count, static_cast<off_t>(offset));
}

int system_reserve(int fd, std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(length));
#else
    (void)fd, (void)offset, (void)length;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

long long system_seek(int fd, std::uint64_t offset, bool hole)
{
#if defined(SEEK_HOLE) && defined(SEEK_DATA)
    return lseek(fd, static_cast<off_t>(offset), hole ? SEEK_HOLE : SEEK_DATA);
#else
    (void)fd, (void)offset, (void)hole;
    errno = EINVAL;
    return -1;
#endif
}

int system_punch_hole(int fd, std::uint64_t offset, std::uint64_t length)
{
#if defined(__linux__)
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     static_cast<off_t>(offset), static_cast<off_t>(length));
#else
    (void)fd, (void)offset, (void)length;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int system_truncate(int fd, std::uint64_t size)
{
    return ftruncate(fd, static_cast<off_t>(size));
}

int system_change_owner(int fd, unsigned owner, unsigned group)
{
    return fchown(fd, owner, group);
}

int system_change_mode(int fd, unsigned mode)
{
    return fchmod(fd, static_cast<mode_t>(mode));
}

#if defined(__linux__)
long system_list_attributes(int fd, char* names, std::size_t size)
{
    return flistxattr(fd, names, size);
}

long system_get_attribute(int fd, const char* name, void* value,
                          std::size_t size)
{
    return fgetxattr(fd, name, value, size);
}

int system_set_attribute(int fd, const char* name, const void* value,
                         std::size_t size)
{
    return fsetxattr(fd, name, value, size, 0);
}

int system_remove_attribute(int fd, const char* name)
{
    return fremovexattr(fd, name);
}
#endif

int rename_by_link(int dir, const char* from, const char* to);

int system_rename_new_at(int dir, const char* from, const char* to)
{
#if defined(__linux__) && defined(SYS_renameat2)
    // RENAME_NOREPLACE, which older C libraries do not name.
    constexpr unsigned rename_no_replace = 1U << 0;
    if (syscall(SYS_renameat2, dir, from, dir, to, rename_no_replace) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return rename_by_link(dir, from, to);
}

int system_rename_at(int dir, const char* from, const char* to, bool exchange)
{
#if defined(__linux__) && defined(SYS_renameat2)
    // RENAME_EXCHANGE, which older C libraries do not name.
    constexpr unsigned rename_exchange = 1U << 1;
    if (exchange)
        return static_cast<int>(
            syscall(SYS_renameat2, dir, from, dir, to, rename_exchange));
#else
    if (exchange) {
        errno = EINVAL;
        return -1;
    }
#endif
    return renameat(dir, from, dir, to);
}

int system_unlink_at(int dir, const char* name)
{
    return unlinkat(dir, name, 0);
}

int system_link_at(int dir, const char* from, const char* to)
{
    return linkat(dir, from, dir, to, 0);
}

int system_close(int fd)
{
    return close(fd);
}

#else // _WIN32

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
    int host = (flags & open_read_write) != 0 ? _O_RDWR : _O_WRONLY;
    host |= _O_BINARY | _O_NOINHERIT;
    if ((flags & open_create) != 0)
        host |= _O_CREAT;
    if ((flags & open_exclusive) != 0)
        host |= _O_EXCL;
    return utf8_open(path, host,
                     (mode & 0200U) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD);
}

void from_stat(const struct stat& s, file_info* info)
{
    unsigned type = s.st_mode & _S_IFMT;
    info->kind = type == _S_IFREG   ? file_info::regular_file
                 : type == _S_IFDIR ? file_info::directory_file
                                    : file_info::other_file;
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

int system_reserve(int, std::uint64_t, std::uint64_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

long long system_seek(int, std::uint64_t, bool)
{
    errno = EINVAL;
    return -1;
}

int system_punch_hole(int, std::uint64_t, std::uint64_t)
{
    errno = EOPNOTSUPP;
    return -1;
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

#endif

#if !defined(_WIN32)
// A rename that replaces nothing where the system has none: a second name
// made, which fails where the name is taken, then the first removed.  On
// a file system that makes no second names either, a plain rename, which
// replaces a file put there meanwhile: there is no other way.
int rename_by_link(int dir, const char* from, const char* to)
{
    if (system_link_at(dir, from, to) != 0) {
        bool no_links = errno == EPERM || errno == EOPNOTSUPP ||
                        errno == ENOSYS || errno == EXDEV;
        return no_links ? system_rename_at(dir, from, to, false) : -1;
    }
    if (system_unlink_at(dir, from) == 0)
        return 0;
    int reason = errno;
    (void)system_unlink_at(dir, to);
    errno = reason;
    return -1;
}
#endif

#if !defined(__linux__)
// No extended attributes: every file has none.
long system_list_attributes(int, char*, std::size_t)
{
    return 0;
}

long system_get_attribute(int, const char*, void*, std::size_t)
{
    errno = ENOTSUP;
    return -1;
}

int system_set_attribute(int, const char*, const void*, std::size_t)
{
    errno = ENOTSUP;
    return -1;
}

int system_remove_attribute(int, const char*)
{
    errno = ENOTSUP;
    return -1;
}
#endif

constexpr file_calls system_calls = {
    system_open_directory, system_open_at,       system_look_up_at,
    system_describe,       system_read_link_at,  system_write,
    system_write_at,       system_read_at,       system_reserve,
    system_seek,           system_punch_hole,    system_truncate,
    system_change_owner,   system_change_mode,   system_list_attributes,
    system_get_attribute,  system_set_attribute, system_remove_attribute,
    system_rename_at,      system_rename_new_at, system_unlink_at,
    system_close,
};

} // namespace

file_calls file_ops = system_calls;

void restore_file_ops()
{
    file_ops = system_calls;
}

bool would_wait(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool console_file(file_info* info)
{
#if defined(_WIN32)
    (void)info;
    return false;
#else
    return file_ops.describe(1, info) == 0;
#endif
}
