// Output files replaced whole.
//
// An output is never truncated where it stands: it is written to a new
// temporary file in the directory of its target, named "." + the target's
// name + a unique suffix so that a leftover is easy to recognise, and the
// run renames the temporaries into place only when all of them are complete
// and the console is flushed.  A failing run therefore changes no file.
// Both renames happen with the cleanup signals held back, so a signal that
// arrives between them is taken after both; only SIGKILL can split the
// pair, and only SIGKILL can leave a temporary behind: every other signal
// that would end the process removes them first.  There is no fsync; the
// outputs are whole against a crash of the tool or a full disk, not against
// a power cut.
//
// The tool replaces only what a plain open for writing by the same user
// would write: an existing output must open for writing (so a read-only
// file, another user's file and a link that the system won't follow are
// refused), and in a sticky directory the user must be allowed to replace
// it.  Those checks are made for both outputs before either is put in
// place.  A target that exists keeps its permission bits, and a symbolic
// link stays a link to its replaced target.  Devices, FIFOs, terminals and
// the console's own file are written directly, as is an existing file in a
// directory that refuses new files.
#include "output_files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "console.hpp"
#include "memory_image.hpp"
#include "messages.hpp"

namespace
{

constexpr std::size_t path_capacity = 4096;
// "." before the name and a unique suffix after it.
constexpr std::size_t temp_extra = 1 + 8;

enum class output_mode { unused, temporary, direct };

struct staged_output {
    output_mode mode;
    const char* name;           // as given on the command line
    output_writer writer;       // for a direct write at commit
    bool console_file;          // the target is standard output's own file
    char target[path_capacity]; // the file that ends up replaced
    char temp[path_capacity + temp_extra];
};
// Everything the unit keeps about a run; reset when it ends.
struct output_state {
    staged_output outputs[output_slots];
    bool handlers_installed;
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
    (void)_unlink(path);
#else
    (void)unlink(path);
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

#if defined(_WIN32)

constexpr int cleanup_signals[] = {SIGINT, SIGTERM,
#if defined(SIGBREAK)
                                   SIGBREAK
#endif
};

extern "C" void remove_temps_and_die(int signal_number)
{
    remove_live_temps();
    // The handler was reset to the default action on entry, so this ends
    // the process by the same signal.
    (void)std::raise(signal_number);
}

using signal_mask = int;
signal_mask block_signals()
{
    return 0;
}
void restore_signals(signal_mask) {}

void install_handlers()
{
    for (int s : cleanup_signals)
        (void)std::signal(s, remove_temps_and_die);
}
void remove_handlers()
{
    for (int s : cleanup_signals)
        (void)std::signal(s, SIG_DFL);
}

bool is_regular(const struct stat& info)
{
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}
bool is_directory(const struct stat& info)
{
    return (info.st_mode & _S_IFMT) == _S_IFDIR;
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

int create_exclusive(char* temp)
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
        int fd = _open(temp, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void keep_attributes(int, const struct stat*) {}

bool is_console_file(const struct stat&)
{
    return false;
}

bool replace_file(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    errno = EACCES;
    return false;
}

bool may_write(const char* name, const struct stat&)
{
    if (_access(name, 2) == 0)
        return true;
    errno = EACCES;
    return false;
}

bool may_replace(const char*, const struct stat&)
{
    return true;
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

// What each signal did before the run installed its handler.
struct sigaction previous_actions[signal_limit];

extern "C" void remove_temps_and_die(int signal_number)
{
    remove_live_temps();
    // With the earlier action back, the signal raised again once this
    // handler returns ends the process as it would have, or reaches the
    // handler that was there before.
    (void)sigaction(signal_number, &previous_actions[signal_number], nullptr);
    (void)std::raise(signal_number);
}

using signal_mask = sigset_t;
signal_mask block_signals()
{
    sigset_t block = cleanup_set();
    sigset_t old;
    (void)sigprocmask(SIG_BLOCK, &block, &old);
    return old;
}
void restore_signals(signal_mask old)
{
    (void)sigprocmask(SIG_SETMASK, &old, nullptr);
}

void install_handlers()
{
    struct sigaction action {
    };
    action.sa_handler = remove_temps_and_die;
    // The handler runs with the other cleanup signals held back.
    action.sa_mask = cleanup_set();
    for (int s = 1; s < signal_limit; ++s) {
        if (sigismember(&action.sa_mask, s) != 1)
            continue;
        if (sigaction(s, &action, &previous_actions[s]) != 0)
            continue;
        // A signal the caller chose to ignore stays ignored: with SIGPIPE
        // ignored, a closed pipe shows as a write error instead.
        if (previous_actions[s].sa_handler == SIG_IGN)
            (void)sigaction(s, &previous_actions[s], nullptr);
    }
}
void remove_handlers()
{
    sigset_t set = cleanup_set();
    for (int s = 1; s < signal_limit; ++s)
        if (sigismember(&set, s) == 1 &&
            previous_actions[s].sa_handler != SIG_IGN)
            (void)sigaction(s, &previous_actions[s], nullptr);
}

bool is_regular(const struct stat& info)
{
    return S_ISREG(info.st_mode);
}
bool is_directory(const struct stat& info)
{
    return S_ISDIR(info.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that a name of a regular or missing file stands for, following
// symbolic links (a dangling one too, whose target the run then creates).
// The system has already followed them for stat; an existing target must
// still be the file that stat found (`found`).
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
            // The name was changed under the run.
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

int create_exclusive(char* temp)
{
    return mkstemp(temp);
}

bool is_console_file(const struct stat& info)
{
    struct stat console {
    };
    return fstat(STDOUT_FILENO, &console) == 0 && same_file(console, info);
}

// A replaced file keeps the permission bits (and, where the run may set
// it, the owner) of the one it replaces; a new one gets the bits that
// creating it would have given.
void keep_attributes(int fd, const struct stat* old)
{
    if (old == nullptr) {
        mode_t mask = umask(0);
        (void)umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
        return;
    }
    if (old->st_uid != geteuid() || old->st_gid != getegid())
        (void)fchown(fd, old->st_uid, old->st_gid);
    (void)fchmod(fd, old->st_mode & 07777);
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

// Whether the user may write the existing file `name`, asked of the system
// as a plain open would ask it: through every link on the way, with the
// user's rights, and without changing the file.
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

// Whether a rename may replace the existing `target`: a sticky directory
// lets only the owner of the file or of the directory (or root) do it.
bool may_replace(const char* target, const struct stat& info)
{
    const char* slash = std::strrchr(target, '/');
    char dir[path_capacity];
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
    struct stat parent {
    };
    if (stat(dir, &parent) != 0)
        return false;
    uid_t user = geteuid();
    if ((parent.st_mode & S_ISVTX) == 0 || user == 0 || user == info.st_uid ||
        user == parent.st_uid)
        return true;
    errno = EPERM;
    return false;
}

#endif

void report(const char* format, const char* name, const char* action,
            int reason)
{
    console_print(format, name);
    error_print(why_file, name, action,
                std::strerror(reason != 0 ? reason : EIO));
}

// Writes the image form to an open stream and closes it; the system's
// reason for a failure, or 0.
int write_stream(std::FILE* stream, output_writer writer)
{
    // The writers hand over whole files in one call; a stream buffer would
    // only split them.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    errno = 0;
    writer(stream, low_address, high_address);
    bool ok = std::ferror(stream) == 0 && std::fflush(stream) == 0;
    int reason = ok ? 0 : (errno != 0 ? errno : EIO);
    if (std::fclose(stream) != 0 && reason == 0)
        reason = errno != 0 ? errno : EIO;
    return reason;
}

bool write_direct(const staged_output& out)
{
    // The console's own file is added to after the console's text, which
    // was flushed before the outputs are put in place.
    errno = 0;
    std::FILE* stream = std::fopen(out.name, out.console_file ? "ab" : "wb");
    if (stream == nullptr) {
        report(cant_create_format, out.name, "create", errno);
        return false;
    }
    int reason = write_stream(stream, out.writer);
    if (reason != 0)
        report(cant_write_format, out.name, "write", reason);
    return reason == 0;
}

// "dir/.name.XXXXXX" for the target "dir/name".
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
    if (length + temp_extra >= sizeof out.temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out.temp, out.target, dir);
    out.temp[dir] = '.';
    std::memcpy(out.temp + dir + 1, out.target + dir, length - dir);
    std::memcpy(out.temp + length + 1, ".XXXXXX", 8);
    return true;
}

// Creates the temporary file, registered for removal by the signal
// handler from the moment it exists; -1 when it can't be made.
int create_temp(output_slot slot)
{
    if (!state.handlers_installed) {
        install_handlers();
        state.handlers_installed = true;
    }
    signal_mask old = block_signals();
    int fd = create_exclusive(state.outputs[slot].temp);
    int reason = errno;
    if (fd >= 0)
        temp_live[slot] = 1;
    restore_signals(old);
    errno = reason;
    return fd;
}

void remove_temp(output_slot slot)
{
    signal_mask old = block_signals();
    if (temp_live[slot] != 0)
        unlink_path(state.outputs[slot].temp);
    temp_live[slot] = 0;
    restore_signals(old);
}

bool write_temp(output_slot slot, int fd, const struct stat* old)
{
    staged_output& out = state.outputs[slot];
    keep_attributes(fd, old);
#if defined(_WIN32)
    std::FILE* stream = _fdopen(fd, "wb");
#else
    std::FILE* stream = fdopen(fd, "wb");
#endif
    int reason = 0;
    if (stream == nullptr) {
        reason = errno;
#if defined(_WIN32)
        (void)_close(fd);
#else
        (void)close(fd);
#endif
    } else {
        reason = write_stream(stream, out.writer);
    }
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
// whether it is written directly, and the file a rename replaces.  0, or
// why it can't be written: a name that the system won't look up or a link
// it won't follow is refused as a plain open would refuse it.  EAGAIN when
// the name changed while it was looked at.
int look_up(staged_output& out, struct stat* info, bool* exists)
{
    errno = 0;
    *exists = stat(out.name, info) == 0;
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
        (*exists && !may_replace(out.target, *info)))
        return errno != 0 ? errno : EIO;
    return 0;
}

void finish()
{
    if (state.handlers_installed)
        remove_handlers();
    state = output_state{};
}

} // namespace

bool stage_output(output_slot slot, const char* name, output_writer writer)
{
    staged_output& out = state.outputs[slot];
    out.mode = output_mode::unused;
    out.name = name;
    out.writer = writer;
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
    if (out.mode == output_mode::direct)
        return true;
    int fd = make_temp_name(out) ? create_temp(slot) : -1;
    if (fd < 0) {
        reason = errno;
        if (exists && directory_refuses(reason)) {
            out.mode = output_mode::direct;
            return true;
        }
        return refuse(name, reason);
    }
    out.mode = output_mode::temporary;
    return write_temp(slot, fd, exists ? &info : nullptr);
}

bool commit_outputs()
{
    // Outputs written where they are go first, so that one that fails
    // leaves every replaced file as it was.
    for (const staged_output& out : state.outputs)
        if (out.mode == output_mode::direct && !write_direct(out)) {
            discard_outputs();
            return false;
        }
    // The renames go together: a signal that arrives meanwhile is taken
    // after the last of them.
    signal_mask old = block_signals();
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
    restore_signals(old);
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
    for (std::size_t i = 0; i < output_slots; ++i)
        remove_temp(static_cast<output_slot>(i));
    finish();
}
