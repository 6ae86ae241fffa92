// The plan of each output: the table of reasons, the look-up, plan().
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
// plan() asks the replacement (output_files.cpp) for the temporary, since
// whether the system gives it the old file's owner, extended attributes
// and mode decides between replacing and writing in place.
#include "output_plan.hpp"

#include <cerrno>
#include <cstring>

#include "console.hpp"
#include "console_host.hpp"
#include "file_calls.hpp"
#include "held_signals.hpp"

using mode = output_mode;
using why = plan_reason;

namespace
{

// The reasons, one row each, in the order of plan_reason.
constexpr reason_row plan_reasons[] = {
#define ROMTIDY_REASON_ROW(reason, how, what) {mode::how, what},
    ROMTIDY_PLAN_REASONS(ROMTIDY_REASON_ROW)
#undef ROMTIDY_REASON_ROW
};

// Another run may replace a name while it is looked at; the name settles
// long before the tries run out.
constexpr int look_up_tries = 100;
constexpr int link_hops = 40;

// Looked up once a run: standard output's file, the current directory.
struct look_up_state {
    int console_known; // 0 not yet, 1 known, -1 none
    file_info console;
    bool here_known;
    file_info here;
};
look_up_state state;

} // namespace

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

why refused(output& out, why reason, int error)
{
    out.error = error != 0 ? error : EIO;
    out.action = file_action::create;
    return reason;
}

namespace
{

// The last separator of `path`, or null: the host's, as the console
// splits a name it shows.
const char* last_separator(const char* path)
{
    const char* last = nullptr;
    for (const char* c = path; *c != '\0'; ++c)
        if (host_separates_names(*c))
            last = c;
    return last;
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
// there, kept in out.target.  0, or the system's reason: EAGAIN where the
// link was replaced (EINVAL: no link there now) or removed since it was
// looked at, so that the name is looked up again.
int follow_link(output& out)
{
    char link[path_room];
    if (file_ops.read_link_at(out.dir, out.entry, link, sizeof link) < 0)
        return errno == EINVAL || errno == ENOENT ? EAGAIN : errno;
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

} // namespace

// Opens the existing output as a plain open for writing would, without
// truncating it, for reading too where the user may.  Nothing is made: an
// output removed since it was looked up fails with ENOENT.  Only another
// user's file in a sticky directory is opened as a creating open, for the
// system's rule that judges those (fs.protected_regular) to answer; there
// a file removed in that moment is made anew, empty.  A lease is waited
// for, as a plain open waits, only when `may_wait`: with signals let in
// meanwhile, a wait is safe only while nothing on disk has changed yet.
// 0, or the reason.
int open_existing(output& out, const file_info& info, const file_info& dir,
                  bool may_wait)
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
    if (out.file < 0 && may_wait && would_wait(errno)) {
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

namespace
{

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
    if ((error = open_existing(out, info, dir, true)) != 0)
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

} // namespace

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

void forget_plans()
{
    state.console_known = 0;
    state.here_known = false;
}

const reason_row& row_of(plan_reason reason)
{
    return plan_reasons[static_cast<std::size_t>(reason)];
}
