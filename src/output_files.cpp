// Output files replaced whole.
//
// An output is never truncated where it stands: it is written to a new
// temporary file in the directory of its target, named "." + the target's
// name + a unique suffix so that a leftover is easy to recognise, and the
// run renames the temporaries into place only when all of them are complete
// (the console is flushed before the first is made).  A failing run
// therefore changes no file.  While a temporary exists the signals that
// would end the process are held back: one that came before the renames
// ends the run with nothing changed, one that came during them is taken
// after both.  Only SIGKILL can split the pair or leave a temporary behind.
// There is no fsync; the outputs are whole against a crash of the tool or a
// full disk, not against a power cut.
//
// The tool writes only what a plain open for writing by the same user would
// write (file_system.cpp asks those questions), for both outputs before
// either is put in place.  A target that exists keeps its permission bits
// and attributes, and a symbolic link stays a link to its replaced target.
// Devices, FIFOs, terminals and the console's own file are written
// directly; an existing file that a rename can't replace as such an open
// would write it (a mount point, another user's file, a file in a
// directory that refuses new files or renames) is written in place, with
// room for it taken first, before the renames.
#include "output_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console.hpp"
#include "file_system.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#if defined(_WIN32)
#include "windows_names.hpp"
#endif

namespace
{

// "." before the name and a unique suffix after it.
constexpr std::size_t temp_extra = 1 + 7;
// The longest name a directory entry may have on the usual file systems; a
// temporary's name is cut to fit.
constexpr std::size_t name_limit = 255;

enum class output_mode {
    unused,
    temporary, // written beside the target, renamed into place
    in_place,  // an existing regular file, written where it stands
    direct     // a device, FIFO, terminal or the console's own file
};

struct staged_output {
    output_mode mode;
    const char* name; // as given on the command line
    output_form form;
    bool console_file;          // the target is standard output's own file
    char target[path_capacity]; // the file that ends up replaced
    char temp[path_capacity + temp_extra];
    int fd; // a file written in place, once room is taken for it; or -1
};
// Everything the unit keeps about a run; reset for each.
struct output_state {
    staged_output outputs[output_slots];
    bool signals_held; // from the first temporary on
};
output_state state;
// Set while state.outputs[i].temp names a file of this run; read by the
// signal handler, which removes those files, so kept apart as the one kind
// of object a handler may read.
volatile std::sig_atomic_t temp_live[output_slots];

// unlink, unlike remove, may be called from a signal handler.
void unlink_path(const char* path)
{
#if defined(_WIN32)
    (void)utf8_unlink(path);
#else
    (void)unlink(path);
#endif
}

void close_descriptor(int fd)
{
#if defined(_WIN32)
    (void)_close(fd);
#else
    (void)close(fd);
#endif
}

void remove_live_temps()
{
    for (std::size_t i = 0; i < output_slots; ++i)
        if (temp_live[i] != 0) {
            unlink_path(state.outputs[i].temp);
            temp_live[i] = 0;
        }
}

// While a temporary file exists, the signals that would end the process
// are held back (on Windows, caught), so that none can end it with a
// temporary left; one that arrives is taken once the temporaries are gone,
// renamed or removed.  Only a write that may wait for ever (to a FIFO, a
// device, a terminal) lets them in meanwhile, with a handler that removes
// the temporaries first.

#if defined(_WIN32)

constexpr int cleanup_signals[] = {SIGINT, SIGTERM,
#if defined(SIGBREAK)
                                   SIGBREAK
#endif
};
constexpr std::size_t cleanup_signal_count =
    sizeof cleanup_signals / sizeof cleanup_signals[0];
// Which of them the run handles: those that would have ended the process.
bool handled[cleanup_signal_count];

extern "C" void remove_temps_and_die(int signal_number)
{
    remove_live_temps();
    // The handler was reset to the default action on entry, so this ends
    // the process by the same signal.
    (void)std::raise(signal_number);
}

void hold_signals()
{
    for (std::size_t i = 0; i < cleanup_signal_count; ++i) {
        auto previous = std::signal(cleanup_signals[i], remove_temps_and_die);
        handled[i] = previous == SIG_DFL;
        if (!handled[i])
            (void)std::signal(cleanup_signals[i], previous);
    }
}
void release_signals()
{
    for (std::size_t i = 0; i < cleanup_signal_count; ++i)
        if (handled[i]) {
            (void)std::signal(cleanup_signals[i], SIG_DFL);
            handled[i] = false;
        }
}
bool ending_signal_pending()
{
    return false;
}
bool write_with_signals_let_in(staged_output& out,
                               bool (*write)(staged_output&))
{
    return write(out);
}

#else

// Every signal whose default action ends the process, SIGKILL aside (and
// the real-time ones, added at run time).
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};
#if defined(NSIG)
constexpr int signal_limit = NSIG;
#else
constexpr int signal_limit = 65;
#endif

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals)
        sigaddset(&set, s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX && s < signal_limit; ++s)
        sigaddset(&set, s);
#endif
    return set;
}

// The signal mask from before the signals were held back.
sigset_t mask_before;

bool is_default(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

void hold_signals()
{
    sigset_t block = cleanup_set();
    (void)sigprocmask(SIG_BLOCK, &block, &mask_before);
}
void release_signals()
{
    (void)sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

// Whether a signal is waiting that will end the process once it is let in:
// one that the caller handles or ignores will not.
bool ending_signal_pending()
{
    sigset_t pending;
    sigset_t cleanup = cleanup_set();
    if (sigpending(&pending) != 0)
        return false;
    for (int s = 1; s < signal_limit; ++s) {
        struct sigaction action {
        };
        if (sigismember(&pending, s) == 1 && sigismember(&cleanup, s) == 1 &&
            sigismember(&mask_before, s) != 1 &&
            sigaction(s, nullptr, &action) == 0 && is_default(action))
            return true;
    }
    return false;
}

// The signals whose handler is installed for a write that may wait: those
// that would end the process.  One that the caller ignores or handles
// itself does not end it, and is left to the caller.
bool handled[signal_limit];

extern "C" void remove_temps_and_die(int signal_number)
{
    remove_live_temps();
    // Raised again with the default action back, the signal ends the
    // process once this handler returns.
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

void install_handlers()
{
    struct sigaction action {
    };
    action.sa_handler = remove_temps_and_die;
    // The handler runs with the other cleanup signals held back.
    action.sa_mask = cleanup_set();
    for (int s = 1; s < signal_limit; ++s) {
        struct sigaction previous {
        };
        if (sigismember(&action.sa_mask, s) != 1 ||
            sigaction(s, &action, &previous) != 0)
            continue;
        handled[s] = is_default(previous);
        if (!handled[s])
            (void)sigaction(s, &previous, nullptr);
    }
}

void remove_handlers()
{
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s = 1; s < signal_limit; ++s)
        if (handled[s]) {
            (void)sigaction(s, &fallback, nullptr);
            handled[s] = false;
        }
}

// A write that may wait for ever, with the signals let in and a handler to
// remove the temporaries.
bool write_with_signals_let_in(staged_output& out,
                               bool (*write)(staged_output&))
{
    install_handlers();
    sigset_t held;
    (void)sigprocmask(SIG_SETMASK, &mask_before, &held);
    bool written = write(out);
    (void)sigprocmask(SIG_SETMASK, &held, nullptr);
    remove_handlers();
    return written;
}

#endif

void report(const char* format, const char* name, const char* action,
            int reason)
{
    console_print(format, name);
    error_print(why_file, name, action,
                std::strerror(reason != 0 ? reason : EIO));
}

// Writes the image form to an open stream and closes it, its file cut to
// the form's length first when `cut` (a file written in place).  The
// system's reason for a failure, or 0.
int write_stream(std::FILE* stream, const output_form& form, bool cut)
{
    // The writers hand over whole files in one call; a stream buffer would
    // only split them.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    errno = 0;
    form.write(stream, low_address, high_address);
    bool ok = std::ferror(stream) == 0 && std::fflush(stream) == 0;
    int reason = ok ? 0 : (errno != 0 ? errno : EIO);
    if (reason == 0 && cut)
#if defined(_WIN32)
        reason =
            cut_to_size(_fileno(stream), form.size(low_address, high_address));
#else
        reason =
            cut_to_size(fileno(stream), form.size(low_address, high_address));
#endif
    if (std::fclose(stream) != 0 && reason == 0)
        reason = errno != 0 ? errno : EIO;
    return reason;
}

std::FILE* stream_on(int fd)
{
    // fdopen never truncates: "w" only says the stream is for writing.
#if defined(_WIN32)
    std::FILE* stream = _fdopen(fd, "wb");
#else
    std::FILE* stream = fdopen(fd, "wb");
#endif
    if (stream == nullptr) {
        int reason = errno;
        close_descriptor(fd);
        errno = reason;
    }
    return stream;
}

bool out_of_room(int reason)
{
#if defined(EDQUOT)
    if (reason == EDQUOT)
        return true;
#endif
    return reason == ENOSPC;
}

// Takes room for an output to be written in place: its descriptor, kept
// in `out` until it is written.  False, with the message printed, when the
// file can't take it.
bool reserve_in_place(staged_output& out)
{
    out.fd = open_in_place(out.name, out.form.size(low_address, high_address));
    if (out.fd >= 0)
        return true;
    // No room for it is a failure to write, as it is for a temporary file.
    int reason = errno;
    bool full = out_of_room(reason) || reason == EFBIG;
    report(full ? cant_write_format : cant_create_format, out.name,
           full ? "write" : "create", reason);
    return false;
}

void close_reserved()
{
    for (staged_output& out : state.outputs)
        if (out.fd >= 0) {
            close_descriptor(out.fd);
            out.fd = -1;
        }
}

bool write_where_it_is(staged_output& out)
{
    errno = 0;
    std::FILE* stream = nullptr;
    if (out.mode == output_mode::in_place) {
        stream = stream_on(out.fd);
        out.fd = -1;
    } else {
        // The console's own file is added to after the console's text,
        // which was flushed before the outputs are put in place.
#if defined(_WIN32)
        stream = utf8_fopen(out.name, out.console_file ? "ab" : "wb");
#else
        stream = std::fopen(out.name, out.console_file ? "ab" : "wb");
#endif
    }
    if (stream == nullptr) {
        report(cant_create_format, out.name, "create", errno);
        return false;
    }
    int reason =
        write_stream(stream, out.form, out.mode == output_mode::in_place);
    if (reason != 0)
        report(cant_write_format, out.name, "write", reason);
    return reason == 0;
}

// "dir/.name.XXXXXX" for the target "dir/name", the name cut short where
// the whole would be too long for a directory entry.
bool make_temp_name(staged_output& out)
{
    const char* slash = std::strrchr(out.target, '/');
#if defined(_WIN32)
    const char* backslash = std::strrchr(out.target, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash))
        slash = backslash;
#endif
    std::size_t dir =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - out.target) + 1;
    std::size_t length = std::strlen(out.target);
    std::size_t kept = length - dir;
    if (kept + temp_extra > name_limit)
        kept = name_limit - temp_extra;
    if (dir + kept + temp_extra >= sizeof out.temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    char* at = out.temp;
    std::memcpy(at, out.target, dir);
    at += dir;
    *at++ = '.';
    std::memcpy(at, out.target + dir, kept);
    at += kept;
    std::memcpy(at, ".XXXXXX", 8);
    return true;
}

// Creates the temporary file, with the signals that would end the process
// held back from the moment before it exists; -1 when it can't be made.
int create_temp(output_slot slot, bool replacing)
{
    if (!state.signals_held) {
        hold_signals();
        state.signals_held = true;
    }
    int fd = create_temp_file(state.outputs[slot].temp, replacing);
    if (fd >= 0)
        temp_live[slot] = 1;
    return fd;
}

void remove_temp(output_slot slot)
{
    if (temp_live[slot] != 0)
        unlink_path(state.outputs[slot].temp);
    temp_live[slot] = 0;
}

bool write_temp(output_slot slot, int fd, const struct stat* old)
{
    staged_output& out = state.outputs[slot];
    if (old != nullptr && !keep_attributes(fd, out.target, *old)) {
        // What the user can't give a new file, a plain open keeps: the old
        // one is written in place instead.
        close_descriptor(fd);
        remove_temp(slot);
        out.mode = output_mode::in_place;
        return true;
    }
    std::FILE* stream = stream_on(fd);
    int reason =
        stream == nullptr ? errno : write_stream(stream, out.form, false);
    if (reason == 0)
        return true;
    remove_temp(slot);
    report(cant_write_format, out.name, "write", reason);
    return false;
}

// A directory that refuses new files leaves an existing output to be
// written where it is; any other failure to make the temporary (a full
// disk, no free inodes, too many open files) fails the run.
bool directory_refuses(int reason)
{
    return reason == EACCES || reason == EPERM || reason == EROFS;
}

bool refuse(const char* name, int reason)
{
    report(cant_create_format, name, "create", reason);
    return false;
}

// Another run may replace the name while it is looked at; each try is
// cheap, and the name settles long before the tries run out.
constexpr int look_up_tries = 100;

// What an output's name stands for: whether it exists (and *info then),
// whether it is written where it is, and the file a rename replaces.  0, or
// why it can't be written: a name that the system won't look up or a link
// it won't follow is refused as a plain open would refuse it.  EAGAIN when
// the name changed while it was looked at.
int look_up(staged_output& out, struct stat* info, bool* exists)
{
    errno = 0;
#if defined(_WIN32)
    *exists = utf8_stat(out.name, info) == 0;
#else
    *exists = stat(out.name, info) == 0;
#endif
    if (!*exists && errno != ENOENT)
        return errno;
    if (*exists && is_directory(*info))
        return EISDIR;
    // Devices, FIFOs and the console's own file (/dev/stdout redirected to
    // a file) can't be replaced; they are written where they are.
    out.console_file = *exists && is_console_file(*info);
    if (*exists && (!is_regular(*info) || out.console_file)) {
        out.mode = output_mode::direct;
        return 0;
    }
    errno = 0;
    if ((*exists && !may_write(out.name, *info)) ||
        !resolve_target(out.name, out.target, *exists ? info : nullptr) ||
        (*exists && !may_open_in_its_directory(out.target, *info)) ||
        (!*exists && !directory_takes_renames(out.target)))
        return errno != 0 ? errno : EIO;
    if (*exists && stays_in_place(out.target, *info))
        out.mode = output_mode::in_place;
    return 0;
}

// Ends the run's hold on the output files: a signal that arrived meanwhile
// is taken now.
void finish()
{
    if (state.signals_held) {
        state.signals_held = false;
        release_signals();
    }
}

} // namespace

void reset_outputs()
{
    state = output_state{};
}

bool stage_output(output_slot slot, const char* name, const output_form& form)
{
    staged_output& out = state.outputs[slot];
    out.mode = output_mode::unused;
    out.name = name;
    out.form = form;
    out.fd = -1;
    if (*name == '\0')
        return refuse(name, ENOENT);
    struct stat info {
    };
    bool exists = false;
    int reason = EAGAIN;
    for (int tries = 0; reason == EAGAIN && tries < look_up_tries; ++tries)
        reason = look_up(out, &info, &exists);
    if (reason != 0)
        return refuse(name, reason);
    if (out.mode != output_mode::unused)
        return true;
    int fd = make_temp_name(out) ? create_temp(slot, exists) : -1;
    if (fd < 0) {
        reason = errno;
        if (exists && directory_refuses(reason)) {
            out.mode = output_mode::in_place;
            return true;
        }
        return refuse(name, reason);
    }
    out.mode = output_mode::temporary;
    return write_temp(slot, fd, exists ? &info : nullptr);
}

bool commit_outputs()
{
    // A signal that came while the outputs were staged ends the run before
    // anything changes.
    if (ending_signal_pending()) {
        discard_outputs();
        return false;
    }
    // Outputs written where they are go first, so that one that fails
    // leaves every replaced file as it was, and room for every file written
    // in place is taken before the first of them is written.  A FIFO, a
    // device or a terminal may wait for ever, so signals are let in while it
    // is written; a file written in place is written with them held back.
    for (staged_output& out : state.outputs)
        if (out.mode == output_mode::in_place && !reserve_in_place(out)) {
            discard_outputs();
            return false;
        }
    for (staged_output& out : state.outputs) {
        bool written = true;
        if (out.mode == output_mode::in_place ||
            (out.mode == output_mode::direct && out.console_file))
            written = write_where_it_is(out);
        else if (out.mode == output_mode::direct)
            written = state.signals_held
                          ? write_with_signals_let_in(out, write_where_it_is)
                          : write_where_it_is(out);
        if (!written) {
            discard_outputs();
            return false;
        }
    }
    // The renames go together, signals held back: one that arrives
    // meanwhile is taken after the last of them.
    const char* failed = nullptr;
    int reason = 0;
    for (std::size_t i = 0; i < output_slots && failed == nullptr; ++i) {
        staged_output& out = state.outputs[i];
        if (out.mode != output_mode::temporary)
            continue;
        errno = 0;
        if (replace_file(out.temp, out.target)) {
            temp_live[i] = 0;
        } else {
            failed = out.name;
            reason = errno;
        }
    }
    if (failed != nullptr) {
        report(cant_write_format, failed, "write", reason);
        discard_outputs();
        return false;
    }
    finish();
    return true;
}

void discard_outputs()
{
    close_reserved();
    for (std::size_t i = 0; i < output_slots; ++i)
        remove_temp(static_cast<output_slot>(i));
    finish();
}
