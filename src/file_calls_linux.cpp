// The system's file calls behind file_ops, on Linux.
//
// Each entry is the call of the same name, relative to a directory's
// descriptor (so that a path of any length whose directory opens can be
// written) and with the descriptors the tool opens kept above 2.  statx
// says whether a file is a mount point and whether a directory is
// append-only.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "file_calls_host.hpp"

namespace
{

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
    if ((flags & open_look_only) != 0)
        return O_PATH | O_CLOEXEC;
    return host_open_flags(flags, {O_RDWR, O_WRONLY, O_NOCTTY | O_CLOEXEC,
                                   O_CREAT, O_EXCL, O_NONBLOCK});
}

int system_open_directory(int dir, const char* path)
{
    int at = dir == current_directory ? AT_FDCWD : dir;
    // Nothing is read from it: it needs no right of its own.
    return above_standard(openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int system_open_at(int dir, const char* name, unsigned flags, unsigned mode)
{
    return above_standard(openat(dir == current_directory ? AT_FDCWD : dir,
                                 name, host_flags(flags),
                                 static_cast<mode_t>(mode)));
}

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

int system_look_up_at(int dir, const char* name, bool follow, file_info* info)
{
    int at = dir == current_directory ? AT_FDCWD : dir;
    return statx_into(at, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, info);
}

int system_describe(int fd, file_info* info)
{
    return statx_into(fd, "", AT_EMPTY_PATH, info);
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
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(length));
}

long long system_seek(int fd, std::uint64_t offset, bool hole)
{
    return lseek(fd, static_cast<off_t>(offset), hole ? SEEK_HOLE : SEEK_DATA);
}

int system_punch_hole(int fd, std::uint64_t offset, std::uint64_t length)
{
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                     static_cast<off_t>(offset), static_cast<off_t>(length));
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

// RENAME_NOREPLACE and RENAME_EXCHANGE of renameat2, which older C
// libraries do not name.
constexpr unsigned rename_no_replace = 1U << 0;
constexpr unsigned rename_exchange = 1U << 1;

int system_rename_at(int dir, const char* from, const char* to, bool exchange)
{
    if (exchange)
        return static_cast<int>(
            syscall(SYS_renameat2, dir, from, dir, to, rename_exchange));
    return renameat(dir, from, dir, to);
}

int system_link_at(int dir, const char* from, const char* to)
{
    return linkat(dir, from, dir, to, 0);
}

int system_rename_new_at(int dir, const char* from, const char* to)
{
    if (syscall(SYS_renameat2, dir, from, dir, to, rename_no_replace) == 0)
        return 0;
    // A file system that can't rename without replacing.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    return rename_by_link(dir, from, to, system_link_at);
}

int system_unlink_at(int dir, const char* name)
{
    return unlinkat(dir, name, 0);
}

int system_close(int fd)
{
    return close(fd);
}

} // namespace

const file_calls host_file_calls = {
    system_open_directory, system_open_at,       system_look_up_at,
    system_describe,       system_read_link_at,  system_write,
    system_write_at,       system_read_at,       system_reserve,
    system_seek,           system_punch_hole,    system_truncate,
    system_change_owner,   system_change_mode,   system_list_attributes,
    system_get_attribute,  system_set_attribute, system_remove_attribute,
    system_rename_at,      system_rename_new_at, system_unlink_at,
    system_close,
};

const bool host_numbers_files = true;
const int host_quota_error = EDQUOT;

std::FILE* open_input_file(const char* name)
{
    return std::fopen(name, "rb");
}
