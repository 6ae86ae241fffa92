// Output files replaced whole.
//
// Each output gets one plan, made by plan() before a byte of any output is
// written, from the table of reasons below: the mode it is written in and
// why.  The output's directory is opened once, and every later step is
// taken in it (a link's target in the directory the link leads to), so
// that what is looked at is what is replaced, however the path is renamed
// meanwhile.  The kernel is asked, not predicted: an existing output is
// opened once, for writing, as a plain open would open it (without
// truncating and without waiting on a FIFO), and that descriptor is what
// is written in place; the temporary that replaces it gets its owner, group,
// extended attributes and mode where fchown, fsetxattr and fchmod allow, and
// where one of them refuses, the file is written in place as a plain open would
// write it.
//
// Then, with the signals that would end the process held back from the
// first change on disk to the last (held_signals.hpp):
//   1. each temporary is written whole;
//   2. each device, FIFO or terminal is written, the signals let in, since
//      such a write may wait for ever;
//   3. a signal that came meanwhile ends the run, with nothing changed;
//   4. each file written in place has room taken, its old bytes kept (in
//      static storage: an output is at most the largest S-record file) and
//      the new bytes written over them;
//   5. the temporaries are renamed into place, each but the last swapped
//      with its target (RENAME_EXCHANGE), so that it can be swapped back,
//      and a new one only while its name is free (RENAME_NOREPLACE);
//   6. a file written in place that was longer than its new bytes is cut,
//      the one whose old bytes were not all kept last.
// The first step that fails undoes the ones before it, in reverse: the
// renames swapped back, the old bytes written back and each file cut to
// its old length, its new room given back and its holes punched again, the
// temporaries removed; what could not be undone or removed is named on
// standard error before the signals are let in.  So a run that fails
// changes no file.  Only SIGKILL, a power cut, or a disk
// that fails the undo as well may leave a temporary, a file part-written in
// place or the pair split; without RENAME_EXCHANGE (a file system that
// lacks it) a failed second rename leaves the first output new.  There is
// no fsync: the outputs are whole against a failing tool or disk, not
// against a power cut.
#include "output_files.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "console.hpp"
#include "file_calls.hpp"
#include "held_signals.hpp"
#include "memory_image.hpp"
#include "messages.hpp"

using mode = output_mode;
using why = plan_reason;

namespace
{

// The reasons, one row each, in the order of plan_reason.
constexpr reason_row plan_reasons[] = {
    {why::new_file, mode::replace,
     "a new file: written to a temporary beside it and renamed into place"},
    {why::existing_file, mode::replace,
     "an existing regular file: replaced by a temporary that has its owner, "
     "group, mode and extended attributes (ACLs among them)"},
    {why::not_regular, mode::direct,
     "a device, FIFO, socket or terminal: written directly"},
    {why::console_file, mode::direct,
     "standard output's own file: added to after the console's text"},
    {why::process_link, mode::in_place,
     "a file named through a descriptor (/dev/fd/N, /proc/self/fd/N): "
     "written in place, so that the descriptor sees the new bytes"},
    {why::hard_links, mode::in_place,
     "a file with other names (hard links): written in place, so that every "
     "name keeps it"},
    {why::mount_point, mode::in_place,
     "a mount point (a file bind-mounted into a container): written in place"},
    {why::append_only_directory, mode::in_place,
     "a file in an append-only directory: written in place"},
    {why::directory_refuses_new, mode::in_place,
     "a file in a directory that takes no new file (read-only, or no write "
     "right): written in place"},
    {why::owner_not_kept, mode::in_place,
     "a file whose owner or group the user can't give a new file (another "
     "user's writable file): written in place, so that it stays theirs"},
    {why::attributes_not_kept, mode::in_place,
     "a file whose extended attributes the user can't give a new file: "
     "written in place"},
    {why::mode_not_kept, mode::in_place,
     "a file whose mode the user can't give a new file: written in place"},
    {why::superseded, mode::none,
     "the S-record file when it is out.bin too: not written, since the "
     "binary replaces it"},
    {why::no_name, mode::refuse, "an empty name: refused"},
    {why::look_up_failed, mode::refuse,
     "a name the system won't look up (a missing directory, a loop of links, "
     "a name too long): refused"},
    {why::directory, mode::refuse, "a directory: refused"},
    {why::open_refused, mode::refuse,
     "an existing file that a plain open for writing refuses (no write "
     "right, a read-only file system, fs.protected_regular): refused"},
    {why::unreadable_in_place, mode::refuse,
     "a file to be written in place that the user may not read: refused, "
     "since a failure could not put its old bytes back"},
    {why::new_in_append_only, mode::refuse,
     "a new file in an append-only directory: refused, since a failed run "
     "could not remove it"},
    {why::no_temporary, mode::refuse,
     "a file whose temporary can't be made (a new file in a directory "
     "without write right, a full disk, no free inode): refused"},
};
static_assert(sizeof plan_reasons / sizeof plan_reasons[0] ==
                  static_cast<std::size_t>(why::count),
              "a row for every reason");

constexpr bool rows_in_order()
{
    for (std::size_t i = 0; i < static_cast<std::size_t>(why::count); ++i)
        if (static_cast<std::size_t>(plan_reasons[i].reason) != i)
            return false;
    return true;
}

// "." before the name and a unique suffix after it, within the longest
// name a directory entry may have on the usual file systems.
constexpr std::size_t temp_extra = 1 + 7;
constexpr std::size_t name_limit = 255;
// Another run may replace a name while it is looked at; the name settles
// long before the tries run out.
constexpr int look_up_tries = 100;
constexpr int link_hops = 40;

enum leftover {
    left_as_it_was,
    left_old_kept,     // a swap not undone: the old file at the temporary
    left_new,          // replaced outright, not put back
    left_part_written, // written in place, not put back
    left_old_file      // a success whose old file could not be removed
};

struct output {
    const char* name; // as given on the command line
    output_form form;
    why reason;
    int error;              // the system's reason for a failure
    const char* action;     // what failed: "create" or "write"
    bool exists;            // the target exists
    char* target;           // room for the directory's part, then the entry
    const char* entry;      // the target's name in `dir`: links followed
    int dir;                // the target's directory, or -1
    int file;               // the existing file, opened for writing
    bool readable;          // ... and for reading
    file_info old;          // what the target is: `file` where opened
    file_info made;         // a new output's temporary, before its rename
    file_info place;        // what `dir` is
    char* temp;             // the temporary's name in `dir`
    int temp_fd;            // the temporary, while it is written
    std::size_t size;       // the new bytes
    std::uint64_t old_size; // in place: the length before
    std::size_t saved;      // in place: old bytes kept, from offset 0
    std::size_t written;    // in place: new bytes written, from 0
    bool reserved;          // in place: room taken up to `size`
    bool cut;               // in place: cut to `size`
    bool exchanged;         // the temporary's name holds the old file
    bool renamed;           // the temporary is in place
    leftover left;          // what could not be put back or removed
};

// The paths of each output, kept apart so that a new run need not clear
// their pages: each is written before it is read.
struct output_paths {
    char target[path_room];
    char temp[name_limit + 1];
};
output_paths paths[output_slots];

struct output_state {
    output outputs[output_slots];
    output* current; // the one the sinks write to
    output* failed;  // the one whose failure is reported
    // Looked up once a run: standard output's file, the current directory.
    int console_known; // 0 not yet, 1 known, -1 none
    file_info console;
    bool here_known;
    file_info here;
};
output_state state;
// Set while outputs[i].temp names a file of this run, for the signal
// handler, which removes those files; the one kind of object it may read.
volatile std::sig_atomic_t temp_live[output_slots];
// The system's reason why a temporary of this run could not be removed,
// or 0: it stays on disk, and standard error names it.
int temp_kept[output_slots];
// The old bytes of files written in place.
char saved_bytes[output_slots][srec_layout::largest];
// The holes among them, as the system told them before anything changed:
// punched again when the old bytes go back, so that a sparse file gets no
// room it did not have.  Holes past the first `hole_room` are written back
// as zeros.
struct hole {
    std::uint64_t from;
    std::uint64_t to;
};
constexpr std::size_t hole_room = 64;
hole saved_holes[output_slots][hole_room];
std::size_t hole_count[output_slots];
static_assert(image_size <= srec_layout::largest, "room for either form");
// Room for every extended attribute's name, and for one value: the most
// the system keeps.
char attribute_names[65536];
char attribute_value[65536];

static_assert(rows_in_order(), "rows in the order of the reasons");

mode mode_of(why reason)
{
    return plan_reasons[static_cast<std::size_t>(reason)].mode;
}

bool same_file(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.inode == b.inode;
}

void close_file(int* fd)
{
    if (*fd >= 0 && *fd != current_directory)
        (void)file_ops.close(*fd);
    *fd = -1;
}

void remove_temp(std::size_t slot)
{
    output& out = state.outputs[slot];
    if (temp_live[slot] != 0 && file_ops.unlink_at(out.dir, out.temp) != 0)
        temp_kept[slot] = errno != 0 ? errno : EIO;
    temp_live[slot] = 0;
}

// The signal handler's cleanup: only calls that a handler may make, and
// nothing written but what it may write.
void remove_live_temps()
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        if (temp_live[slot] != 0)
            (void)file_ops.unlink_at(out.dir, out.temp);
        temp_live[slot] = 0;
    }
}

why refused(output& out, why reason, int error)
{
    out.error = error != 0 ? error : EIO;
    out.action = "create";
    return reason;
}

bool failed(output& out, int error)
{
    out.error = error != 0 ? error : EIO;
    out.action = "write";
    state.failed = &out;
    return false;
}

// The last separator of `path`, or null.
const char* last_separator(const char* path)
{
    const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
    const char* backslash = std::strrchr(path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash))
        slash = backslash;
#endif
    return slash;
}

// Opens the part of `path` up to its last separator as a directory, taken
// in `from` as a plain open walks it, into *dir, and points *entry at the
// rest: "." where the path ends in a separator, and *dir is `from` itself
// where there is none.  `room` holds the directory's part meanwhile.  0, or
// the system's reason.
int open_parent(int from, const char* path, char* room, int* dir,
                const char** entry)
{
    const char* slash = last_separator(path);
    if (slash == nullptr) {
        *dir = from;
        *entry = path;
        return 0;
    }
    auto length = static_cast<std::size_t>(slash - path) + 1;
    std::memcpy(room, path, length);
    room[length] = '\0';
    *entry = slash[1] == '\0' ? "." : slash + 1;
    *dir = file_ops.open_directory(from, room);
    return *dir >= 0 ? 0 : errno;
}

// Takes the link (out.dir, out.entry) one hop: to the directory that its
// text names, opened from the directory that holds the link, and the entry
// there, kept in out.target.  0, or the system's reason.
int follow_link(output& out)
{
    char link[path_room];
    if (file_ops.read_link_at(out.dir, out.entry, link, sizeof link) < 0)
        return errno;
    int from = out.dir;
    const char* entry = nullptr;
    int error = open_parent(from, link, out.target, &out.dir, &entry);
    if (out.dir != from)
        close_file(&from);
    if (error != 0)
        return error;
    std::memmove(out.target, entry, std::strlen(entry) + 1);
    out.entry = out.target;
    return 0;
}

// Whether the system lets a plain open follow the link that the name is
// (fs.protected_symlinks), and whether it leads to a file then: *leads
// 1 or 0.  0, or the system's reason for refusing.
int ask_to_follow(const output& out, int* leads)
{
    int fd = file_ops.open_at(out.dir, out.entry, open_look_only, 0);
    int reason = fd >= 0 ? 0 : errno;
    *leads = fd >= 0 ? 1 : 0;
    close_file(&fd);
    return reason == ENOENT ? 0 : reason;
}

// Finds the entry that a rename replaces: the name's directory opened
// once, and every later step taken in it, so that the file looked at and
// the directory that gets its temporary are one directory whatever is
// renamed meanwhile.  A link is followed hop by hop, each from the
// directory that holds it, into out.dir and out.entry; `info` is what is
// there, and *leads whether the name's own link led to a file when the
// system was asked (-1 when the name is no link).  0, or the reason.
int follow_links(output& out, file_info* info, int* leads)
{
    if (std::strlen(out.name) >= path_room)
        return ENAMETOOLONG;
    int error = open_parent(current_directory, out.name, out.target, &out.dir,
                            &out.entry);
    if (error != 0)
        return error;
    for (int hops = 0; hops <= link_hops; ++hops) {
        out.exists = false;
        if (file_ops.look_up_at(out.dir, out.entry, false, info) != 0)
            return errno == ENOENT ? 0 : errno;
        out.exists = info->kind != file_info::symbolic_link;
        if (out.exists)
            return 0;
        if (info->process_link) {
            // A descriptor's file: what the name opens, not a path.
            bool found =
                file_ops.look_up_at(out.dir, out.entry, true, info) == 0;
            info->process_link = found;
            out.exists = found;
            return found || errno == ENOENT ? 0 : errno;
        }
        if (hops == 0 && (error = ask_to_follow(out, leads)) != 0)
            return error;
        if ((error = follow_link(out)) != 0)
            return error;
    }
    return ELOOP;
}

bool is_console_file(const file_info& info)
{
    if (state.console_known == 0)
        state.console_known = console_file(&state.console) ? 1 : -1;
    return state.console_known == 1 && same_file(state.console, info);
}

// What the target's directory is; the current directory is looked at
// once a run.  0, or the system's reason.
int describe_directory(const output& out, file_info* dir)
{
    if (out.dir != current_directory)
        return file_ops.describe(out.dir, dir) == 0 ? 0 : errno;
    if (!state.here_known &&
        file_ops.look_up_at(current_directory, ".", true, &state.here) != 0)
        return errno;
    state.here_known = true;
    *dir = state.here;
    return 0;
}

// Opens the existing output as a plain open for writing would, without
// truncating it, for reading too where the user may.  Nothing is made: an
// output removed since it was looked up fails with ENOENT.  Only another
// user's file in a sticky directory is opened as a creating open, for the
// system's rule that judges those (fs.protected_regular) to answer; there
// a file removed in that moment is made anew, empty.  0, or the reason.
int open_existing(output& out, const file_info& info, const file_info& dir)
{
    unsigned flags = open_read_write | open_no_wait;
    if ((dir.mode & 01000U) != 0 && info.owner != dir.owner)
        flags |= open_create;
    out.readable = true;
    out.file = file_ops.open_at(out.dir, out.entry, flags, 0666);
    if (out.file < 0 && errno == EACCES) {
        flags &= ~open_read_write;
        out.readable = false;
        out.file = file_ops.open_at(out.dir, out.entry, flags, 0666);
    }
    if (out.file < 0 && would_wait(errno)) {
        // A lease, which a plain open waits to see broken.
        let_signals_in();
        out.file =
            file_ops.open_at(out.dir, out.entry, flags & ~open_no_wait, 0666);
        int reason = errno;
        hold_signals_again();
        errno = reason;
    }
    return out.file >= 0 ? 0 : errno;
}

// What the name stands for, up to the temporary.  EAGAIN in out.error
// when it changed while it was looked at.
why look_up(output& out)
{
    file_info info{};
    int leads = -1;
    int error = follow_links(out, &info, &leads);
    if (error != 0)
        return refused(out, why::look_up_failed, error);
    // The name's link led elsewhere when the system was asked: look again.
    if (leads >= 0 && (leads == 1) != out.exists)
        return refused(out, why::look_up_failed, EAGAIN);
    file_info& dir = out.place;
    if ((error = describe_directory(out, &dir)) != 0)
        return refused(out, why::look_up_failed, error);
    if (!out.exists)
        return dir.append_only ? refused(out, why::new_in_append_only, EPERM)
                               : why::new_file;
    // What the outputs are told apart by, whatever kind of file.
    out.old = info;
    if (info.kind == file_info::directory_file)
        return refused(out, why::directory, EISDIR);
    if (info.kind != file_info::regular_file)
        return why::not_regular;
    if (is_console_file(info)) {
        // Written through standard output itself, so the system is
        // asked whether a plain open by the user could write it.
        int fd = file_ops.open_at(out.dir, out.entry, open_no_wait, 0);
        int reason = fd >= 0 ? 0 : errno;
        close_file(&fd);
        return reason == 0 ? why::console_file
                           : refused(out, why::open_refused, reason);
    }
    if ((error = open_existing(out, info, dir)) != 0)
        return error == ENOENT ? refused(out, why::look_up_failed, EAGAIN)
                               : refused(out, why::open_refused, error);
    if (file_ops.describe(out.file, &out.old) != 0)
        return refused(out, why::look_up_failed, errno);
    // Opened without waiting, a FIFO put there since is seen here.
    if (!same_file(out.old, info) || out.old.kind != file_info::regular_file)
        return refused(out, why::look_up_failed, EAGAIN);
    if (info.process_link)
        return why::process_link;
    if (out.old.links > 1)
        return why::hard_links;
    if (out.old.mount_root || out.old.device != dir.device)
        return why::mount_point;
    return dir.append_only ? why::append_only_directory : why::existing_file;
}

// ".NAME.XXXXXX" for the target NAME, the name cut short where the whole
// would be too long for a directory entry.
void name_temp(output& out, unsigned long long value)
{
    std::size_t kept = std::strlen(out.entry);
    if (kept + temp_extra > name_limit) {
        kept = name_limit - temp_extra;
        // Cut where a character starts, so that a UTF-8 name stays one.
        while (kept > 0 &&
               (static_cast<unsigned char>(out.entry[kept]) & 0xC0U) == 0x80U)
            --kept;
    }
    char* at = out.temp;
    *at++ = '.';
    std::memcpy(at, out.entry, kept);
    at += kept;
    *at++ = '.';
    for (int i = 0; i < 6; ++i, value /= 62)
        *at++ = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
            [value % 62];
    *at = '\0';
}

// Creates the temporary: private while it replaces a file, until it has
// that file's attributes; a new one as a plain open makes it (0666 less
// the umask, or a default ACL).  The descriptor, or -1.
int create_temp(output& out)
{
    auto value = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    value ^= reinterpret_cast<std::uintptr_t>(&out) << 16;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        name_temp(out, value + static_cast<unsigned long long>(attempt) * 7919);
        int fd = file_ops.open_at(
            out.dir, out.temp, open_read_write | open_create | open_exclusive,
            out.exists ? 0600 : 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool listed(const char* list, long length, const char* name)
{
    for (long at = 0; at < length;) {
        const char* entry = list + at;
        if (std::strcmp(entry, name) == 0)
            return true;
        at += static_cast<long>(std::strlen(entry)) + 1;
    }
    return false;
}

// A call made again for as long as the system says it was interrupted
// by a signal's handler (one let in, or a caller's).
template <typename Call> auto uninterrupted(Call call) -> decltype(call())
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// Whether a call that gives the temporary something of the old file's
// failed because the user may not give it, or the file system can't keep
// it: the file is then written in place, as a plain open would write it.
// Any other reason (EIO, ENOSPC) is the disk's, and fails the run.
bool refusal(int error)
{
    return error == EPERM || error == EACCES || error == EROFS ||
           error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

// Makes the temporary's extended attributes the old file's: what it
// inherited (a directory's default ACL) and the old one lacks goes, and
// each of the old one's is set.  0, or the system's reason for a call that
// failed.
int copy_attributes(const output& out)
{
    long old_length = uninterrupted([&] {
        return file_ops.list_attributes(out.file, attribute_names,
                                        sizeof attribute_names);
    });
    // A file system that keeps no attributes gives none to either file;
    // one that keeps the temporary's must list the old file's.
    bool old_kept_none = old_length < 0 && errno == ENOTSUP;
    if (old_kept_none)
        old_length = 0;
    else if (old_length < 0)
        return errno;
    // The temporary's names go after the old one's in the same buffer.
    char* own = attribute_names + old_length;
    long own_length = uninterrupted([&] {
        return file_ops.list_attributes(
            out.temp_fd, own,
            sizeof attribute_names - static_cast<std::size_t>(old_length));
    });
    if (own_length < 0)
        return errno == ENOTSUP && old_length == 0 ? 0 : errno;
    if (old_kept_none)
        return ENOTSUP;
    for (long at = 0; at < own_length;) {
        const char* name = own + at;
        at += static_cast<long>(std::strlen(name)) + 1;
        if (!listed(attribute_names, old_length, name) &&
            uninterrupted([&] {
                return file_ops.remove_attribute(out.temp_fd, name);
            }) != 0)
            return errno;
    }
    for (long at = 0; at < old_length;) {
        const char* name = attribute_names + at;
        at += static_cast<long>(std::strlen(name)) + 1;
        long size = uninterrupted([&] {
            return file_ops.get_attribute(out.file, name, attribute_value,
                                          sizeof attribute_value);
        });
        if (size < 0 || uninterrupted([&] {
                            return file_ops.set_attribute(
                                out.temp_fd, name, attribute_value,
                                static_cast<std::size_t>(size));
                        }) != 0)
            return errno;
    }
    return 0;
}

// The old file's owner and group, then its mode (all twelve bits), given
// to the temporary.  0, or the system's reason.
int give_owner(const output& out)
{
    return uninterrupted([&] {
               return file_ops.change_owner(out.temp_fd, out.old.owner,
                                            out.old.group);
           }) == 0
               ? 0
               : errno;
}

int give_mode(const output& out)
{
    return uninterrupted([&] {
               return file_ops.change_mode(out.temp_fd, out.old.mode);
           }) == 0
               ? 0
               : errno;
}

// Gives the temporary the old file's owner, group, extended attributes
// and mode: existing_file, or the reason of the first the system refuses.
why give_old_attributes(output& out, int* error)
{
    // The owner first, which may clear the set-user-ID bits; the mode
    // last, after the access ACL, which sets the group bits too.
    if ((*error = give_owner(out)) != 0)
        return why::owner_not_kept;
    if ((*error = copy_attributes(out)) != 0)
        return why::attributes_not_kept;
    if ((*error = give_mode(out)) != 0)
        return why::mode_not_kept;
    return why::existing_file;
}

// What a plain open keeps of the old file, the temporary gets; where the
// system refuses one of them, the file is written in place instead.
why make_temporary(output& out, std::size_t slot)
{
    hold_signals(remove_live_temps);
    out.temp_fd = create_temp(out);
    if (out.temp_fd < 0) {
        int error = errno;
        if (out.exists && (error == EACCES || error == EPERM || error == EROFS))
            return why::directory_refuses_new;
        return refused(out, why::no_temporary, error);
    }
    temp_live[slot] = 1;
    if (!out.exists)
        return why::new_file;
    int error = 0;
    why reason = give_old_attributes(out, &error);
    if (reason != why::existing_file) {
        close_file(&out.temp_fd);
        remove_temp(slot);
        if (!refusal(error))
            reason = refused(out, why::no_temporary, error);
    } else {
        // Nothing more is asked of the old file, and Windows renames over
        // no file that is open.
        close_file(&out.file);
    }
    return reason;
}

// The plan for one output: its reason, whose row gives its mode.
why plan(output& out, std::size_t slot)
{
    if (*out.name == '\0')
        return refused(out, why::no_name, ENOENT);
    why reason = why::look_up_failed;
    for (int tries = 0; tries < look_up_tries; ++tries) {
        out.error = 0;
        reason = look_up(out);
        if (out.error != EAGAIN)
            break;
        close_file(&out.file);
        close_file(&out.dir);
    }
    if (reason == why::new_file || reason == why::existing_file)
        reason = make_temporary(out, slot);
    if (mode_of(reason) == mode::in_place && !out.readable && out.old.size > 0)
        reason = refused(out, why::unreadable_in_place, EACCES);
    return reason;
}

// ---------------------------------------------------------------------------
// Writing.

bool write_all(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        long n = file_ops.write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(*state.current, n == 0 ? EIO : errno);
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool put_to_temp(const char* bytes, std::size_t length)
{
    return write_all(state.current->temp_fd, bytes, length);
}

bool put_direct(const char* bytes, std::size_t length)
{
    return write_all(state.current->file, bytes, length);
}

// In place, at the offset that the bytes before reached.
// Writes `length` bytes at `offset` of `fd`; how many went, fewer only
// when the system refused the rest (errno set then).
std::size_t write_at_most(int fd, const char* bytes, std::size_t length,
                          std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        long n =
            file_ops.write_at(fd, bytes + done, length - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool put_in_place(const char* bytes, std::size_t length)
{
    output& out = *state.current;
    std::size_t done = write_at_most(out.file, bytes, length, out.written);
    out.written += done;
    return done == length || failed(out, errno);
}

bool write_form(output& out, byte_sink put)
{
    state.current = &out;
    return out.form.write(put, low_address, high_address);
}

bool write_temp(output& out)
{
    if (!write_form(out, put_to_temp))
        return false;
    int fd = out.temp_fd;
    out.temp_fd = -1;
    return file_ops.close(fd) == 0 || failed(out, errno);
}

// The console's own file is written through standard output itself, after
// the console's text, so that anything printed later follows it; anything
// else is opened as a plain open would, which may wait (a FIFO without a
// reader), so signals are let in.
bool write_direct(output& out)
{
    if (out.reason == why::console_file) {
        out.file = 1;
        bool ok = write_form(out, put_direct);
        out.file = -1;
        return ok;
    }
    let_signals_in();
    // Neither made nor cut: a device or FIFO needs neither, and a regular
    // file put in its place since the plan must not be touched.
    out.file = file_ops.open_at(out.dir, out.entry, open_write, 0);
    file_info now{};
    int reason = out.file < 0                             ? errno
                 : file_ops.describe(out.file, &now) != 0 ? errno
                 : now.kind == file_info::regular_file    ? EAGAIN
                                                          : 0;
    bool ok = reason == 0 && write_form(out, put_direct);
    if (reason != 0) {
        close_file(&out.file);
        out.action = "create";
        out.error = reason;
        state.failed = &out;
    }
    if (out.file >= 0 && file_ops.close(out.file) != 0 && ok)
        ok = failed(out, errno);
    out.file = -1;
    hold_signals_again();
    return ok;
}

bool read_all(output& out, std::size_t length)
{
    char* into = saved_bytes[&out - state.outputs];
    while (out.saved < length) {
        long n = file_ops.read_at(out.file, into + out.saved,
                                  length - out.saved, out.saved);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(out, errno);
        if (n == 0)
            break;
        out.saved += static_cast<std::size_t>(n);
    }
    return true;
}

bool out_of_room(int error)
{
#if defined(EDQUOT)
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

// Notes the holes of `out` below `length`, where the system tells them.
void note_holes(output& out, std::uint64_t length)
{
    std::size_t slot = static_cast<std::size_t>(&out - state.outputs);
    std::size_t& count = hole_count[slot];
    count = 0;
    for (std::uint64_t at = 0; at < length && count < hole_room;) {
        long long from = file_ops.seek(out.file, at, true);
        if (from < 0 || static_cast<std::uint64_t>(from) >= length)
            break;
        long long to =
            file_ops.seek(out.file, static_cast<std::uint64_t>(from), false);
        // No data after it (ENXIO): a hole to the end.  Where the system
        // can't tell, nothing more is taken for a hole: punched, data
        // would be lost.
        if (to < 0 && errno != ENXIO)
            break;
        at = to < 0 || static_cast<std::uint64_t>(to) > length
                 ? length
                 : static_cast<std::uint64_t>(to);
        saved_holes[slot][count++] = {static_cast<std::uint64_t>(from), at};
    }
}

// Gives the holes noted back, where the system will; one it won't
// leaves only room taken, the bytes being right.
void punch_holes(const output& out)
{
    std::size_t slot = static_cast<std::size_t>(&out - state.outputs);
    for (std::size_t i = 0; i < hole_count[slot]; ++i) {
        const hole& h = saved_holes[slot][i];
        (void)file_ops.punch_hole(out.file, h.from, h.to - h.from);
    }
}

// Room first, so that a full disk or a file-size limit fails here with the
// file as it was; where the file system can't take room ahead, a failing
// write is undone like any other.  Then the old bytes are kept, and the new
// ones written over them.
bool write_in_place(output& out)
{
    file_info now{};
    if (file_ops.describe(out.file, &now) != 0)
        return failed(out, errno);
    out.old_size = now.size;
    std::size_t keep = sizeof saved_bytes[0];
    if (out.old_size < keep)
        keep = static_cast<std::size_t>(out.old_size);
    // Before the room is taken, which fills them.
    note_holes(out, keep);
    if (out.size > 0) {
        // Taken as reserved whatever the answer: a reserve that fails part
        // way (ENOSPC) may keep what it took, which the undo gives back.
        out.reserved = true;
        if (file_ops.reserve(out.file, 0, out.size) != 0 &&
            (out_of_room(errno) || errno == EIO))
            return failed(out, errno);
    }
    return read_all(out, keep) && write_form(out, put_in_place);
}

bool cut_to(const output& out, std::uint64_t length)
{
    return uninterrupted([&] { return file_ops.truncate(out.file, length); }) ==
           0;
}

// Puts a file written in place back as it was: the old bytes over what
// was written, its old length, the room taken past its end given back,
// its holes punched again.
// False when the system refused, or the old bytes were more than kept.
bool restore(output& out)
{
    std::size_t back =
        out.cut || out.written > out.saved ? out.saved : out.written;
    bool ok = write_at_most(out.file, saved_bytes[&out - state.outputs], back,
                            0) == back;
    // Cut to its old length, which also gives back the room taken past it
    // (a hole punched past the end gives nothing back on ext4).
    bool room_taken = out.reserved && out.size > out.old_size;
    if (out.cut || out.written > out.old_size || room_taken)
        ok = cut_to(out, out.old_size) && ok;
    punch_holes(out);
    return ok && (!out.cut || out.saved == out.old_size);
}

bool swap_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

enum class new_rename { renamed, taken, failed };

// Renames a new output's temporary to its name, only while the name is
// free: `taken` when another program has put a file there since the
// look-up.  What is renamed is known first where a failure after it would
// take it back, so that the undo takes back only this run's file.
new_rename rename_new(output& out, bool undone_later)
{
    if (undone_later &&
        file_ops.look_up_at(out.dir, out.temp, false, &out.made) != 0) {
        failed(out, errno);
        return new_rename::failed;
    }
    if (file_ops.rename_new_at(out.dir, out.temp, out.entry) == 0)
        return new_rename::renamed;
    if (errno == EEXIST)
        return new_rename::taken;
    failed(out, errno);
    return new_rename::failed;
}

// A new output's name taken by another program since the look-up: the
// output is planned again as the existing file that is there now, and is
// replaced as any would be, its owner, group, attributes and mode kept.
// Where that file could not be replaced so (another kind of file, hard
// links, a mount point, attributes the system won't give), nothing of it
// is touched and the run fails.
bool take_as_existing(output& out)
{
    file_info info{};
    int error = EEXIST;
    bool plain = file_ops.look_up_at(out.dir, out.entry, false, &info) == 0 &&
                 info.kind == file_info::regular_file && info.links == 1 &&
                 !info.mount_root && info.device == out.place.device &&
                 !out.place.append_only;
    if (plain && open_existing(out, info, out.place) == 0 &&
        file_ops.describe(out.file, &out.old) == 0 &&
        same_file(out.old, info) && out.old.links == 1) {
        out.exists = true;
        out.temp_fd = file_ops.open_at(out.dir, out.temp, open_read_write, 0);
        if (out.temp_fd < 0)
            error = errno;
        else if (int why_not = 0;
                 give_old_attributes(out, &why_not) == why::existing_file)
            error = 0;
        if (error == 0 && file_ops.close(out.temp_fd) != 0)
            error = errno;
        out.temp_fd = -1;
    }
    close_file(&out.temp_fd);
    close_file(&out.file);
    if (error == 0)
        return true;
    out.exists = false;
    failed(out, error);
    out.action = "create";
    return false;
}

// Renames each temporary over its target, in slot order.  An existing
// target is swapped with its temporary, so that the old file stays at the
// temporary's name until the run has succeeded; the last rename needs no
// swap when nothing comes after it that could fail.
bool rename_all()
{
    std::size_t last = output_slots;
    bool cuts_follow = false;
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        mode m = mode_of(state.outputs[slot].reason);
        last = m == mode::replace ? slot : last;
        cuts_follow = cuts_follow || m == mode::in_place;
    }
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        if (mode_of(out.reason) != mode::replace)
            continue;
        bool undone_later = slot != last || cuts_follow;
        if (!out.exists) {
            new_rename done = rename_new(out, undone_later);
            if (done == new_rename::failed)
                return false;
            if (done == new_rename::renamed) {
                out.renamed = true;
                temp_live[slot] = 0;
                continue;
            }
            if (!take_as_existing(out))
                return false;
        }
        if (undone_later) {
            if (file_ops.rename_at(out.dir, out.temp, out.entry, true) == 0) {
                out.exchanged = true;
                out.renamed = true;
                continue;
            }
            // Only a file system without the swap renames outright.
            if (!swap_unsupported(errno))
                return failed(out, errno);
        }
        if (file_ops.rename_at(out.dir, out.temp, out.entry, false) != 0)
            return failed(out, errno);
        out.renamed = true;
        temp_live[slot] = 0;
    }
    return true;
}

// A file whose old bytes were not all kept can't be put back whole once
// it is cut, so it is cut last, when no other cut can fail after it.
bool cut_all()
{
    for (bool all_kept : {true, false})
        for (output& out : state.outputs)
            if (mode_of(out.reason) == mode::in_place &&
                out.size < out.old_size &&
                (out.saved == out.old_size) == all_kept) {
                if (!cut_to(out, out.size))
                    return failed(out, errno);
                out.cut = true;
            }
    return true;
}

// Whether the new output's name still holds the file this run put there.
bool is_made(const output& out)
{
    file_info now{};
    return file_ops.look_up_at(out.dir, out.entry, false, &now) == 0 &&
           same_file(now, out.made);
}

// Undoes every change of the run, the last first; false when one of them
// could not be undone (named on standard error).
bool undo()
{
    bool whole = true;
    for (std::size_t i = output_slots; i-- > 0;) {
        output& out = state.outputs[i];
        if (out.name == nullptr)
            continue; // not planned: the run failed before it
        if (out.exchanged &&
            file_ops.rename_at(out.dir, out.temp, out.entry, true) != 0) {
            // The old file stays at the temporary's name, which is kept.
            temp_live[i] = 0;
            out.left = left_old_kept;
        } else if (out.renamed && !out.exchanged) {
            // A new file goes back to its temporary's name; an existing one
            // replaced outright is gone; a file that has taken the new
            // one's place since is another program's, and stays.
            bool ours = !out.exists && is_made(out);
            bool back = ours && file_ops.rename_at(out.dir, out.entry, out.temp,
                                                   false) == 0;
            temp_live[i] = back ? 1 : 0;
            if (!back && (out.exists || ours))
                out.left = left_new;
        }
        if (mode_of(out.reason) == mode::in_place && out.file >= 0 &&
            (out.written > 0 || out.cut || out.reserved) && !restore(out))
            out.left = left_part_written;
        whole = whole && out.left == left_as_it_was;
    }
    return whole;
}

void close_all()
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        close_file(&out.temp_fd);
        remove_temp(slot);
        close_file(&out.file);
        close_file(&out.dir);
    }
}

// A temporary's name as standard error shows it, escaped as the output's
// own is, in storage of its own beside shown_name's.
char shown_temp_name[shown_name_room];

const char* shown_temp(const output& out)
{
    return show_name(shown_temp_name, out.temp);
}

// What the undo could not put back, or a run could not clear away, named
// on standard error while the signals are still held, so that one that
// came meanwhile can't end the process before these lines are out.
void report_leftovers()
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        if (out.left == left_as_it_was && temp_kept[slot] == 0)
            continue;
        const char* name = shown_name(out.name);
        // Only the lines that name a temporary read its name: it is made.
        if (out.left == left_old_kept)
            error_print<why_old_kept>(name, shown_temp(out));
        else if (out.left == left_new)
            error_print<why_left_new>(name);
        else if (out.left == left_part_written)
            error_print<why_not_undone>(name);
        else if (out.left == left_old_file)
            error_print<why_old_left>(name, shown_temp(out),
                                      std::strerror(out.error));
        if (temp_kept[slot] != 0)
            error_print<why_temp_left>(name, shown_temp(out),
                                       std::strerror(temp_kept[slot]));
    }
}

// What a failed output prints: the console's line and the explanation;
// `path` is the file it was to make, links followed.
void print_failure(const output& out, const char* path)
{
    if (std::strcmp(out.action, "create") == 0)
        console_print<cant_create_format>(out.name);
    else
        console_print<cant_write_format>(out.name);
    explain_file_failure(out.name, out.action, out.error, path);
}

// Ends a run that failed: everything undone, what could not be undone or
// removed named, the signals released (one that came meanwhile is taken),
// then the reason printed.
bool fail()
{
    (void)undo();
    close_all();
    report_leftovers();
    release_signals();
    if (state.failed != nullptr)
        print_failure(*state.failed, state.failed->target);
    return false;
}

// Whether two outputs are one target: one file, whatever kind, or one new
// name in one directory.  Where the system gives no file numbers, only the
// same name given twice is one new name.
bool one_target(const output& a, const output& b)
{
    if (a.exists || b.exists)
        return a.exists && b.exists && a.old.inode != 0 &&
               same_file(a.old, b.old);
    bool one_place = a.place.inode != 0 ? same_file(a.place, b.place)
                                        : std::strcmp(a.name, b.name) == 0;
    return one_place && std::strcmp(a.entry, b.entry) == 0;
}

bool write_each(mode which, bool (*write)(output&))
{
    for (output& out : state.outputs)
        if (mode_of(out.reason) == which && !write(out))
            return false;
    return true;
}

} // namespace

void reset_outputs()
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        out = output{};
        out.target = paths[slot].target;
        out.temp = paths[slot].temp;
        out.reason = why::no_name;
        out.file = out.dir = out.temp_fd = -1;
        temp_live[slot] = 0;
        temp_kept[slot] = 0;
        hole_count[slot] = 0;
    }
    state.current = state.failed = nullptr;
    state.console_known = 0;
    state.here_known = false;
}

bool put_outputs(const output_request (&requests)[output_slots])
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        out.name = requests[slot].name;
        out.form = requests[slot].form;
        out.size = out.form.size(low_address, high_address);
        out.reason = plan(out, slot);
        if (mode_of(out.reason) == mode::refuse) {
            state.failed = &out;
            return fail();
        }
    }
    // The S-record file that is out.bin too is replaced by the binary.
    output& first = state.outputs[srecord_output];
    output& last = state.outputs[binary_output];
    if (one_target(first, last)) {
        first.reason = why::superseded;
        close_file(&first.temp_fd);
        remove_temp(srecord_output);
    }
    hold_signals(remove_live_temps);
    if (!write_each(mode::replace, write_temp) ||
        !write_each(mode::direct, write_direct))
        return fail();
    // A signal that came meanwhile ends the run before anything changes.
    if (ending_signal_pending()) {
        state.failed = nullptr;
        return fail();
    }
    if (!write_each(mode::in_place, write_in_place) || !rename_all() ||
        !cut_all())
        return fail();
    // Every output is in place: the old files swapped out go.
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        output& out = state.outputs[slot];
        if (!out.exchanged)
            continue;
        out.exchanged = false;
        temp_live[slot] = 0;
        if (file_ops.unlink_at(out.dir, out.temp) != 0) {
            out.error = errno;
            out.left = left_old_file;
        }
    }
    close_all();
    report_leftovers();
    release_signals();
    return true;
}

bool refuse_output(const char* name, int error)
{
    output out{};
    out.name = name;
    (void)refused(out, why::look_up_failed, error);
    print_failure(out, name);
    return false;
}

const reason_row& row_of(plan_reason reason)
{
    return plan_reasons[static_cast<std::size_t>(reason)];
}

plan_reason planned_reason(output_slot slot)
{
    return state.outputs[slot].reason;
}

output_mode planned_mode(output_slot slot)
{
    return mode_of(state.outputs[slot].reason);
}
