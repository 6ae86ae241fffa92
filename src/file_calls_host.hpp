// What the file calls ask of the host they run on, from one file per host
// that the build chooses: file_calls_linux.cpp, file_calls_windows.cpp or
// file_calls_node.cpp (with src/file_calls_node.js).  The table that the
// tool calls through, and what more than one host needs, are the same
// everywhere (file_calls.cpp).
#ifndef ROMTIDY_FILE_CALLS_HOST_HPP
#define ROMTIDY_FILE_CALLS_HOST_HPP

#include <cstddef>
#include <cstdint>

#include "file_calls.hpp"

// The host's own calls, each as its entry of file_ops says; file_ops
// starts as these, and restore_file_ops puts them back.
extern const file_calls host_file_calls;

// The table of a host that takes no room ahead, tells of no holes and has
// no extended attributes (Windows and node): the `no_` calls below for
// those, the host file's own `system_` calls for the rest, in the order of
// file_calls' entries.
#define ROMTIDY_CALLS_WITHOUT_ROOM                                             \
    {                                                                          \
        system_open_directory, system_open_at, system_look_up_at,              \
            system_describe, system_read_link_at, system_write,                \
            system_write_at, system_read_at, no_reserve, no_seek,              \
            no_punch_hole, system_truncate, system_change_owner,               \
            system_change_mode, no_list_attributes, no_get_attribute,          \
            no_set_attribute, no_remove_attribute, system_rename_at,           \
            system_rename_new_at, system_unlink_at, system_close,              \
    }

// Whether the host tells one file from another by its device and file
// number, so that standard output's file can be known again.
extern const bool host_numbers_files;

// The file type in the bits of a mode, numbered alike on every POSIX
// system, in node and in the Windows C runtime.
file_info::kind_type kind_of(unsigned mode);

// The host's flag for each of open_flags' but open_look_only, which each
// host opens its own way, and those every open takes: 0 for one the host
// lacks.
struct host_open_bits {
    int read_write;
    int write_only;
    int always;
    int create;
    int exclusive;
    int no_wait;
};
int host_open_flags(unsigned flags, const host_open_bits& bits);

// A rename that replaces nothing, where the host has none: a second name
// made with `link_at`, which fails where the name is taken, then the first
// removed.  On a file system that makes no second names either, a plain
// rename, which replaces a file put there meanwhile: there is no other way.
int rename_by_link(int dir, const char* from, const char* to,
                   int (*link_at)(int dir, const char* from, const char* to));

// For a call the host does not have: each answers as a file system
// without it would.  No room reserved ahead, no holes told of, none made.
int no_reserve(int fd, std::uint64_t offset, std::uint64_t length);
long long no_seek(int fd, std::uint64_t offset, bool hole);
int no_punch_hole(int fd, std::uint64_t offset, std::uint64_t length);
// No extended attributes: every file has none.
long no_list_attributes(int fd, char* names, std::size_t size);
long no_get_attribute(int fd, const char* name, void* value, std::size_t size);
int no_set_attribute(int fd, const char* name, const void* value,
                     std::size_t size);
int no_remove_attribute(int fd, const char* name);

#endif
