// The system's file calls behind file_ops, in the WebAssembly build.
//
// It runs inside node, whose fs module makes the calls
// (src/file_calls_node.js) on the system's own descriptors: what node has no
// call for (statx's append-only flag, fallocate, RENAME_EXCHANGE, extended
// attributes) answers as a file system without it would, and statx's
// mount-point flag is read from /proc/self/mountinfo.
#include <cerrno>
#include <cstdio>

#include "file_calls_host.hpp"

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

namespace
{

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

// node has no RENAME_NOREPLACE.
int system_rename_new_at(int dir, const char* from, const char* to)
{
    return rename_by_link(dir, from, to, system_link_at);
}

int system_close(int fd)
{
    return answer(romtidy_node_close(fd));
}

} // namespace

// node takes no room ahead, tells of no holes and has no extended
// attributes.
const file_calls host_file_calls = ROMTIDY_CALLS_WITHOUT_ROOM;

const bool host_numbers_files = true;
const int host_quota_error = EDQUOT;

std::FILE* open_input_file(const char* name)
{
    return std::fopen(name, "rb");
}
