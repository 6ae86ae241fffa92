// The table of file calls that the tool makes, file_ops, and what more
// than one host's calls share; each host's own calls are in a file of its
// own (file_calls_host.hpp).
#include "file_calls.hpp"

#include <cerrno>

#include "file_calls_host.hpp"

file_calls file_ops = host_file_calls;

void restore_file_ops()
{
    file_ops = host_file_calls;
}

bool would_wait(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool console_file(file_info* info)
{
    return host_numbers_files && file_ops.describe(1, info) == 0;
}

file_info::kind_type kind_of(unsigned mode)
{
    constexpr unsigned type_bits = 0170000U;
    switch (mode & type_bits) {
    case 0100000U:
        return file_info::regular_file;
    case 0040000U:
        return file_info::directory_file;
    case 0120000U:
        return file_info::symbolic_link;
    default:
        return file_info::other_file;
    }
}

int host_open_flags(unsigned flags, const host_open_bits& bits)
{
    int host =
        (flags & open_read_write) != 0 ? bits.read_write : bits.write_only;
    host |= bits.always;
    if ((flags & open_create) != 0)
        host |= bits.create;
    if ((flags & open_exclusive) != 0)
        host |= bits.exclusive;
    if ((flags & open_no_wait) != 0)
        host |= bits.no_wait;
    return host;
}

int rename_by_link(int dir, const char* from, const char* to,
                   int (*link_at)(int dir, const char* from, const char* to))
{
    if (link_at(dir, from, to) != 0) {
        bool no_links = errno == EPERM || errno == EOPNOTSUPP ||
                        errno == ENOSYS || errno == EXDEV;
        return no_links ? host_file_calls.rename_at(dir, from, to, false) : -1;
    }
    if (host_file_calls.unlink_at(dir, from) == 0)
        return 0;
    int reason = errno;
    (void)host_file_calls.unlink_at(dir, to);
    errno = reason;
    return -1;
}

int no_reserve(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*length*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

long long no_seek(int /*fd*/, std::uint64_t /*offset*/, bool /*hole*/)
{
    errno = EINVAL;
    return -1;
}

int no_punch_hole(int /*fd*/, std::uint64_t /*offset*/,
                  std::uint64_t /*length*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

long no_list_attributes(int /*fd*/, char* /*names*/, std::size_t /*size*/)
{
    return 0;
}

long no_get_attribute(int /*fd*/, const char* /*name*/, void* /*value*/,
                      std::size_t /*size*/)
{
    errno = ENOTSUP;
    return -1;
}

int no_set_attribute(int /*fd*/, const char* /*name*/, const void* /*value*/,
                     std::size_t /*size*/)
{
    errno = ENOTSUP;
    return -1;
}

int no_remove_attribute(int /*fd*/, const char* /*name*/)
{
    errno = ENOTSUP;
    return -1;
}
