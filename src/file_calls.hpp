// The file-system calls that the outputs make, as one table of functions:
// the tool calls the system through `file_ops` only, and a test puts its
// own function in any entry to make that call fail.  Each entry does the
// job of the POSIX call it names and answers as it does: -1 with errno set
// on failure.  Paths are UTF-8 on every host.  Each host's own calls are
// in a file of their own (file_calls_host.hpp).
#ifndef ROMTIDY_FILE_CALLS_HPP
#define ROMTIDY_FILE_CALLS_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for a path and its NUL.
constexpr std::size_t path_room = 4096;

// What a look-up tells of a file.
struct file_info {
    enum kind_type {
        regular_file,
        directory_file,
        symbolic_link,
        other_file
    } kind;
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::uint64_t links;
    unsigned owner;
    unsigned group;
    unsigned mode;     // the permission bits, set-user-ID and the like
    bool mount_root;   // a mount point, where the system tells
    bool append_only;  // takes new names but gives none up
    bool process_link; // a symbolic link of the system's process file
                       // system, such as /dev/fd/3's
};

// The directory every relative name is taken in, for `open_at` and
// `look_up_at`.
constexpr int current_directory = -100;

// What `open_at` is asked for; it opens for writing unless looking only,
// never becomes the controlling terminal, and closes on exec.
enum open_flags : unsigned {
    open_write = 0,
    open_read_write = 1U << 0, // the saved bytes are read back from it
    open_create = 1U << 1,
    open_exclusive = 1U << 2, // with open_create: only a new file
    open_no_wait = 1U << 4,   // a FIFO or a lease does not hold the open up
    // Neither reading nor writing: only whether the name leads anywhere
    // that the system lets the user follow (where the host can ask).
    open_look_only = 1U << 5
};

// The errno a file call gives when the user's disk quota is spent: the
// tool takes it for a full disk.
extern const int host_quota_error;

// Whether `error` means that an open with open_no_wait would have waited
// (for a lease to be broken): a plain open waits.
bool would_wait(int error);

struct file_calls {
    // The directory `path` in `dir`, links followed as a plain open
    // follows them, for the *_at calls; the descriptor or -1.
    int (*open_directory)(int dir, const char* path);
    // The file `name` in `dir`, kept above standard error's descriptor so
    // that no message of the tool's can land in it.
    int (*open_at)(int dir, const char* name, unsigned flags, unsigned mode);
    // What `name` in `dir` is: its link itself unless `follow`.
    int (*look_up_at)(int dir, const char* name, bool follow, file_info* info);
    int (*describe)(int fd, file_info* info);
    // The text of the link `name` in `dir`, NUL-terminated, cut to `size`
    // bytes; its length, or -1.
    long (*read_link_at)(int dir, const char* name, char* text,
                         std::size_t size);
    long (*write)(int fd, const void* bytes, std::size_t count);
    long (*write_at)(int fd, const void* bytes, std::size_t count,
                     std::uint64_t offset);
    long (*read_at)(int fd, void* bytes, std::size_t count,
                    std::uint64_t offset);
    // Room for `length` bytes from `offset`, the size unchanged.
    int (*reserve)(int fd, std::uint64_t offset, std::uint64_t length);
    // Where the first hole (`hole`) or data at or after `offset` begins,
    // as lseek's SEEK_HOLE and SEEK_DATA: -1 with ENXIO when no data
    // follows, or another errno where the system can't tell.
    long long (*seek)(int fd, std::uint64_t offset, bool hole);
    // Gives back the room of `length` bytes from `offset`, which then read
    // as zeros, the size unchanged.
    int (*punch_hole)(int fd, std::uint64_t offset, std::uint64_t length);
    int (*truncate)(int fd, std::uint64_t size);
    int (*change_owner)(int fd, unsigned owner, unsigned group);
    int (*change_mode)(int fd, unsigned mode);
    // Extended attributes (ACLs among them), as flistxattr and the like.
    long (*list_attributes)(int fd, char* names, std::size_t size);
    long (*get_attribute)(int fd, const char* name, void* value,
                          std::size_t size);
    int (*set_attribute)(int fd, const char* name, const void* value,
                         std::size_t size);
    int (*remove_attribute)(int fd, const char* name);
    // Renames `from` over `to`, both in `dir`; with `exchange`, swaps the
    // two instead (EINVAL where the file system can't).
    int (*rename_at)(int dir, const char* from, const char* to, bool exchange);
    // Renames `from` to `to`, both in `dir`, only where `to` is not there:
    // EEXIST where it is, whatever put it there.
    int (*rename_new_at)(int dir, const char* from, const char* to);
    int (*unlink_at)(int dir, const char* name);
    int (*close)(int fd);
};

// The system's calls; a test may change any entry, and restore_file_ops
// puts them all back.
extern file_calls file_ops;
void restore_file_ops();

// The identity of standard output's file (whether it is a regular file
// among them), for the output that names it; false when it has none.
bool console_file(file_info* info);

// The input file opened for reading as a stream, its name taken as UTF-8
// on every host (Windows opens it by its UTF-16 name); null with errno set
// where it does not open.
std::FILE* open_input_file(const char* name);

#endif
