// Output files replaced whole: the replacement that carries out each
// output's plan (output_plan.cpp).
//
// Each output is planned (output_plan.cpp) before a byte of any output is
// written; the temporary that replaces an existing file is made here, and
// given the old file's owner, group, extended attributes and mode where
// fchown, fsetxattr and fchmod allow.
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
#include <thread>

#include "console.hpp"
#include "file_calls.hpp"
#include "held_signals.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "output_plan.hpp"

using mode = output_mode;
using why = plan_reason;

namespace
{

// "." before the name and a unique suffix after it, within the longest
// name a directory entry may have on the usual file systems.
constexpr std::size_t temp_extra = 1 + 7;
constexpr std::size_t name_limit = 255;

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

bool failed(output& out, int error)
{
    out.error = error != 0 ? error : EIO;
    out.action = file_action::write;
    state.failed = &out;
    return false;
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

} // namespace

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

namespace
{

// ---------------------------------------------------------------------------
// Writing.

// Moves `length` bytes from or to `bytes` by `call(at, left)`, a read or a
// write of the `left` bytes at `at`, made again for as long as the system
// says it was interrupted by a signal's handler: how many moved, fewer
// only when the system refused the rest (errno set then) or a call moved
// nothing (errno 0: a read at the end of the file).
template <typename Byte, typename Call>
std::size_t transfer(Byte* bytes, std::size_t length, Call call)
{
    Byte* at = bytes;
    std::size_t left = length;
    while (left > 0) {
        long n = call(at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = n == 0 ? 0 : errno;
            break;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return length - left;
}

bool write_all(int fd, const char* bytes, std::size_t length)
{
    return transfer(bytes, length,
                    [&](const char* at, std::size_t left) {
                        return file_ops.write(fd, at, left);
                    }) == length ||
           failed(*state.current, errno);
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
// when the system refused the rest (errno set then, or 0 for a write
// that took nothing).
std::size_t write_at_most(int fd, const char* bytes, std::size_t length,
                          std::uint64_t offset)
{
    return transfer(bytes, length, [&](const char* at, std::size_t left) {
        return file_ops.write_at(fd, at, left,
                                 offset + static_cast<std::size_t>(at - bytes));
    });
}

bool put_in_place(const char* bytes, std::size_t length)
{
    output& out = *state.current;
    out.stage = output_stage::written_in_place;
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
        out.action = file_action::create;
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
    out.saved = transfer(into, length, [&](char* at, std::size_t left) {
        return file_ops.read_at(out.file, at, left,
                                static_cast<std::size_t>(at - into));
    });
    // Fewer at the end of the file, which a read moving nothing tells.
    return out.saved == length || errno == 0 || failed(out, errno);
}

bool out_of_room(int error)
{
    return error == ENOSPC || error == EFBIG || error == host_quota_error;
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
        // Taken whatever the answer: a reserve that fails part way
        // (ENOSPC) may keep what it took, which the undo gives back.
        out.stage = output_stage::room_taken;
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
    bool cut = out.stage == output_stage::cut;
    std::size_t back = cut || out.written > out.saved ? out.saved : out.written;
    bool ok = write_at_most(out.file, saved_bytes[&out - state.outputs], back,
                            0) == back;
    // Cut to its old length, which also gives back the room taken past it
    // (a hole punched past the end gives nothing back on ext4): room is
    // asked for whenever there are new bytes.
    bool room_taken = out.size > out.old_size;
    if (cut || out.written > out.old_size || room_taken)
        ok = cut_to(out, out.old_size) && ok;
    punch_holes(out);
    return ok && (!cut || out.saved == out.old_size);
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

// Opens the file that has taken a new output's name into out.file, its
// description in out.old: 0, or why it can't be replaced as an existing
// file (EEXIST, or a lease's EWOULDBLOCK).  Other runs may be replacing
// the name meanwhile, and where a file system (and node) has no rename
// that keeps an existing name, a new file is linked to its name before
// its temporary's name is removed, so that one caught between the two has
// two links.  A file of two links, or one replaced between its look-up
// and its open, is looked at again, for half a second at most; the
// signals are held meanwhile.
int open_taken(output& out)
{
    for (int pause_ms = 1;; pause_ms *= 2) {
        file_info info{};
        if (file_ops.look_up_at(out.dir, out.entry, false, &info) != 0 ||
            info.kind != file_info::regular_file || info.links > 2 ||
            info.mount_root || info.device != out.place.device ||
            out.place.append_only)
            return EEXIST;
        if (info.links == 1) {
            int opened = open_existing(out, info, out.place, false);
            if (opened != 0)
                return would_wait(opened) ? opened : EEXIST;
            if (file_ops.describe(out.file, &out.old) != 0)
                return EEXIST;
            if (same_file(out.old, info) && out.old.links == 1)
                return 0;
            close_file(&out.file);
        }
        if (pause_ms > 256)
            return EEXIST;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

// A new output's name taken by another program since the look-up: the
// output is planned again as the existing file that is there now, and is
// replaced as any would be, its owner, group, attributes and mode kept.
// Where that file could not be replaced so (another kind of file, hard
// links, a mount point, attributes the system won't give), nothing of it
// is touched and the run fails.  Nor is its lease waited for: renames are
// done by now, and a signal let in during the wait would end the run with
// them not undone.
bool take_as_existing(output& out)
{
    int error = open_taken(out);
    if (error == 0) {
        out.exists = true;
        out.temp_fd = file_ops.open_at(out.dir, out.temp, open_read_write, 0);
        if (out.temp_fd < 0)
            error = errno;
        else if (int why_not = 0;
                 give_old_attributes(out, &why_not) != why::existing_file)
            error = EEXIST;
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
    out.action = file_action::create;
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
                out.stage = output_stage::renamed;
                temp_live[slot] = 0;
                continue;
            }
            if (!take_as_existing(out))
                return false;
        }
        if (undone_later) {
            if (file_ops.rename_at(out.dir, out.temp, out.entry, true) == 0) {
                out.stage = output_stage::swapped;
                continue;
            }
            // Only a file system without the swap renames outright.
            if (!swap_unsupported(errno))
                return failed(out, errno);
        }
        if (file_ops.rename_at(out.dir, out.temp, out.entry, false) != 0)
            return failed(out, errno);
        out.stage = output_stage::renamed;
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
                out.stage = output_stage::cut;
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
        switch (out.stage) {
        case output_stage::planned:
            break;
        case output_stage::swapped:
            if (file_ops.rename_at(out.dir, out.temp, out.entry, true) != 0) {
                // The old file stays at the temporary's name, which is kept.
                temp_live[i] = 0;
                out.left = left_old_kept;
            }
            break;
        case output_stage::renamed: {
            // A new file goes back to its temporary's name; an existing one
            // replaced outright is gone; a file that has taken the new
            // one's place since is another program's, and stays.
            bool ours = !out.exists && is_made(out);
            bool back = ours && file_ops.rename_at(out.dir, out.entry, out.temp,
                                                   false) == 0;
            temp_live[i] = back ? 1 : 0;
            if (!back && (out.exists || ours))
                out.left = left_new;
            break;
        }
        case output_stage::room_taken:
        case output_stage::written_in_place:
        case output_stage::cut:
            if (out.file >= 0 && !restore(out))
                out.left = left_part_written;
            break;
        }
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

// The action as the messages name it.
const char* word_of(file_action action)
{
    return action == file_action::create ? "create" : "write";
}

// What a failed output prints: the console's line and the explanation;
// `path` is the file it was to make, links followed.
void print_failure(const output& out, const char* path)
{
    if (out.action == file_action::create)
        console_print<cant_create_format>(out.name);
    else
        console_print<cant_write_format>(out.name);
    explain_file_failure(out.name, word_of(out.action), out.error, path);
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
    forget_plans();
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
        if (out.stage != output_stage::swapped)
            continue;
        out.stage = output_stage::renamed;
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

plan_reason planned_reason(output_slot slot)
{
    return state.outputs[slot].reason;
}

output_mode planned_mode(output_slot slot)
{
    return mode_of(state.outputs[slot].reason);
}
