// The file system's answers for the output files.
//
// The rules are the system's own: a link is followed where a plain open
// would follow it (stat and open ask the system, which applies
// fs.protected_symlinks and every right on the way), a file is written only
// where it opens for writing, and fs.protected_regular's rule for sticky
// directories is applied as the system applies it to a create-or-truncate
// open.  Where a rename can't keep what a plain open keeps (a mount point,
// another user's ownership, an append-only directory) the file is written
// in place, as such an open would write it.  Root's rights count only
// outside a user namespace, where they reach every owner.
#include "file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>

#include "windows_names.hpp"
#else
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#if defined(_WIN32)

bool is_regular(const struct stat& info)
{
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool is_directory(const struct stat& info)
{
    return (info.st_mode & _S_IFMT) == _S_IFDIR;
}

bool is_console_file(const struct stat&)
{
    return false;
}

bool resolve_target(const char* name, char* target, const struct stat*)
{
    std::size_t length = std::strlen(name);
    if (length >= path_capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(target, name, length + 1);
    return true;
}

bool may_write(const char* name, const struct stat&)
{
    if (utf8_access(name, 2) == 0)
        return true;
    errno = EACCES;
    return false;
}

bool stays_in_place(const char*, const struct stat&)
{
    return false;
}

bool directory_takes_renames(const char*)
{
    return true;
}

bool may_open_in_its_directory(const char*, const struct stat&)
{
    return true;
}

int create_temp_file(char* temp, bool)
{
    // The suffix is replaced by a process and sequence number until a
    // name is free.
    static unsigned sequence;
    std::size_t length = std::strlen(temp);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned value = static_cast<unsigned>(_getpid()) * 7919U + sequence++;
        for (std::size_t i = 0; i < 6; ++i) {
            temp[length - 1 - i] =
                "0123456789abcdefghijklmnopqrstuv"[value & 31];
            value >>= 5;
        }
        int fd = utf8_open(temp, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool keep_attributes(int, const char*, const struct stat&)
{
    return true;
}

bool replace_file(const char* from, const char* to)
{
    return utf8_replace(from, to);
}

int open_in_place(const char* name, std::size_t)
{
    return utf8_open(name, _O_WRONLY | _O_BINARY, 0);
}

int cut_to_size(int fd, std::size_t size)
{
    return _chsize_s(fd, static_cast<long long>(size));
}

#else

namespace
{

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory that holds `target`, in `dir`.
void directory_of(const char* target, char (&dir)[path_capacity])
{
    const char* slash = std::strrchr(target, '/');
    std::size_t length =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - target);
    if (slash == nullptr) {
        dir[0] = '.';
        length = 1;
    } else if (length == 0) {
        dir[0] = '/';
        length = 1;
    } else {
        std::memcpy(dir, target, length);
    }
    dir[length] = '\0';
}

// The start of a small file of the system's, such as /proc/self/uid_map,
// as text in `text`; false when it can't be read.
bool read_setting(const char* path, char (&text)[64])
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, sizeof text - 1);
    (void)close(fd);
    text[n > 0 ? n : 0] = '\0';
    return n > 0;
}

// Whether the process runs in a user namespace other than the first, where
// root's rights reach only the owners that its map names.  The first maps
// every user id to itself.
bool in_user_namespace()
{
    char map[64];
    if (!read_setting("/proc/self/uid_map", map))
        return false;
    char* at = map;
    unsigned long inside = std::strtoul(at, &at, 10);
    unsigned long outside = std::strtoul(at, &at, 10);
    unsigned long count = std::strtoul(at, &at, 10);
    return !(inside == 0 && outside == 0 && count == 4294967295UL);
}

// Whether root's rights are the process's over every file.
bool privileged()
{
    return geteuid() == 0 && !in_user_namespace();
}

// The machine's fs.protected_regular: 0 where it is not there to read.
int protected_regular()
{
    char text[64];
    return read_setting("/proc/sys/fs/protected_regular", text)
               ? static_cast<int>(std::strtol(text, nullptr, 10))
               : 0;
}

bool in_own_groups(gid_t group)
{
    if (group == getegid())
        return true;
    static gid_t groups[1024];
    int count = getgroups(sizeof groups / sizeof groups[0], groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == group)
            return true;
    return false;
}

bool is_mount_root(const char* target, const struct stat& info)
{
#if defined(STATX_ATTR_MOUNT_ROOT)
    struct statx extra {
    };
    if (statx(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW, 0, &extra) == 0 &&
        (extra.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (extra.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    char dir[path_capacity];
    directory_of(target, dir);
    struct stat parent {
    };
    return stat(dir, &parent) == 0 && parent.st_dev != info.st_dev;
}

bool append_only_directory(const char* target)
{
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL)
    char dir[path_capacity];
    directory_of(target, dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool append_only =
        ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
    (void)close(fd);
    return append_only;
#else
    (void)target;
    return false;
#endif
}

#if defined(__linux__)
// Room for every extended attribute's name, and for one value: the most
// the system keeps.
char attribute_names[65536];
char attribute_value[65536];

bool listed(const char* list, ssize_t length, const char* name)
{
    for (ssize_t at = 0; at < length;) {
        const char* entry = list + at;
        if (std::strcmp(entry, name) == 0)
            return true;
        at += static_cast<ssize_t>(std::strlen(entry)) + 1;
    }
    return false;
}

// Makes the extended attributes of the new file `fd` those of the file at
// `old_path`: what the new one inherited (a directory's default ACL) and
// the old one lacks goes, and each of the old one's is set.  False when one
// can't be read, set or removed, or there are more than the buffers hold.
bool copy_extended_attributes(int fd, const char* old_path)
{
    ssize_t old_length =
        llistxattr(old_path, attribute_names, sizeof attribute_names);
    if (old_length < 0)
        return errno == ENOTSUP;
    // The new file's names go after the old one's in the same buffer.
    char* own = attribute_names + old_length;
    ssize_t own_length = flistxattr(
        fd, own, sizeof attribute_names - static_cast<std::size_t>(old_length));
    if (own_length < 0)
        return false;
    for (ssize_t at = 0; at < own_length;) {
        const char* name = own + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (!listed(attribute_names, old_length, name) &&
            fremovexattr(fd, name) != 0)
            return false;
    }
    for (ssize_t at = 0; at < old_length;) {
        const char* name = attribute_names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        ssize_t size =
            lgetxattr(old_path, name, attribute_value, sizeof attribute_value);
        if (size < 0 || fsetxattr(fd, name, attribute_value,
                                  static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    return true;
}
#endif

} // namespace

bool is_regular(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}

bool is_directory(const struct stat& info)
{
    return S_ISDIR(info.st_mode);
}

bool is_console_file(const struct stat& info)
{
    struct stat console {
    };
    return fstat(STDOUT_FILENO, &console) == 0 && same_file(console, info);
}

bool resolve_target(const char* name, char* target, const struct stat* found)
{
    std::size_t length = std::strlen(name);
    if (length >= path_capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(target, name, length + 1);
    for (int hops = 0;; ++hops) {
        struct stat info {
        };
        bool missing = lstat(target, &info) != 0;
        if (missing || !S_ISLNK(info.st_mode)) {
            bool same = found == nullptr ? missing && errno == ENOENT
                                         : !missing && S_ISREG(info.st_mode) &&
                                               same_file(info, *found);
            if (!same)
                errno = EAGAIN;
            return same;
        }
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char link[path_capacity];
        ssize_t n = readlink(target, link, sizeof link - 1);
        if (n < 0)
            return false;
        link[n] = '\0';
        // A relative link is relative to the directory that holds it.
        const char* slash = std::strrchr(target, '/');
        std::size_t dir = link[0] == '/' || slash == nullptr
                              ? 0
                              : static_cast<std::size_t>(slash - target) + 1;
        if (dir + static_cast<std::size_t>(n) >= path_capacity) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(target + dir, link, static_cast<std::size_t>(n) + 1);
    }
}

bool may_write(const char* name, const struct stat& info)
{
    int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {
    };
    bool same = fstat(fd, &opened) == 0 && same_file(opened, info);
    (void)close(fd);
    if (!same)
        errno = EAGAIN;
    return same;
}

bool stays_in_place(const char* target, const struct stat& info)
{
    // A replacement is the user's own file: it keeps another owner, or a
    // group the user is not in, only with root's rights.
    bool owner_kept =
        (info.st_uid == geteuid() && in_own_groups(info.st_gid)) ||
        privileged();
    // Every name of a file with several keeps pointing at the one written.
    return !owner_kept || info.st_nlink > 1 || is_mount_root(target, info) ||
           append_only_directory(target);
}

bool directory_takes_renames(const char* target)
{
    if (!append_only_directory(target))
        return true;
    errno = EPERM;
    return false;
}

bool may_open_in_its_directory(const char* target, const struct stat& info)
{
    // The user's own file is never refused.
    if (info.st_uid == geteuid())
        return true;
    char dir[path_capacity];
    directory_of(target, dir);
    struct stat parent {
    };
    if (stat(dir, &parent) != 0)
        return false;
    if ((parent.st_mode & S_ISVTX) == 0 || info.st_uid == parent.st_uid)
        return true;
    // The system's own rule, root included.
    int level = protected_regular();
    bool others_may_write = (parent.st_mode & S_IWOTH) != 0 ||
                            (level >= 2 && (parent.st_mode & S_IWGRP) != 0);
    if (level == 0 || !others_may_write)
        return true;
    errno = EACCES;
    return false;
}

int create_temp_file(char* temp, bool replacing)
{
    if (replacing)
        return mkstemp(temp);
    // A new file is made as a plain open makes it, so that the umask or
    // the directory's default ACL give it its bits.
    std::size_t length = std::strlen(temp);
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    auto value = static_cast<unsigned long>(now.tv_nsec) ^
                 static_cast<unsigned long>(getpid()) << 16;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long v = value + static_cast<unsigned long>(attempt) * 7919;
        for (std::size_t i = 0; i < 6; ++i) {
            temp[length - 1 - i] =
                "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                    [v % 62];
            v /= 62;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool keep_attributes(int fd, const char* old_path, const struct stat& old)
{
    // A new file is the user's, in the user's group or in a setgid
    // directory's; fchown makes it the old one's where the user may.
    struct stat made {
    };
    if (fstat(fd, &made) != 0)
        return false;
    if (made.st_uid != old.st_uid || made.st_gid != old.st_gid)
        (void)fchown(fd, old.st_uid, old.st_gid);
#if defined(__linux__)
    // The access ACL among them, which also sets the group bits.
    bool attributes = copy_extended_attributes(fd, old_path);
#else
    (void)old_path;
    bool attributes = true;
#endif
    // After the owner, which may clear the set-user-ID bits, and the ACL.
    (void)fchmod(fd, old.st_mode & 07777);
    return attributes && fstat(fd, &made) == 0 && made.st_uid == old.st_uid &&
           made.st_gid == old.st_gid &&
           (made.st_mode & 07777) == (old.st_mode & 07777);
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

int open_in_place(const char* name, std::size_t size)
{
    // A file-size limit would cut the file short half way.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        errno = EFBIG;
        return -1;
    }
    int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || size == 0)
        return fd;
    int reason = 0;
#if defined(__linux__)
    // Blocks the file already has stay; only the missing ones are taken.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0)
        reason = errno;
#else
    reason = EOPNOTSUPP;
#endif
    // A file system that can't reserve must have room for all of it free.
    struct statvfs disk {
    };
    if ((reason == EOPNOTSUPP || reason == ENOSYS) && fstatvfs(fd, &disk) == 0)
        reason = static_cast<std::size_t>(disk.f_bavail) * disk.f_frsize < size
                     ? ENOSPC
                     : 0;
    if (reason == 0)
        return fd;
    (void)close(fd);
    errno = reason;
    return -1;
}

int cut_to_size(int fd, std::size_t size)
{
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

#endif
