// Holding signals back while the outputs change, on Linux.
//
// The signals are blocked, the mask set by the rt_sigprocmask system call
// itself, since the C library refuses to block the two real-time signals
// it keeps for threads (32 and 33), which would otherwise end the process
// at any moment; the tool has no threads, so nothing needs them.  A write
// that may wait for ever lets them in, glibc's two aside, with a handler
// that cleans up and ends the process by the same signal.  For the whole
// run SIGXFSZ has a handler that drops the one the system sends with a
// write past a file-size limit (the console's included), which then fails
// with EFBIG; one from another process ends the process as the other
// signals do, and while they are held it is taken when they are.
#include "held_signals_linux.hpp"
#include "held_signals.hpp"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

void (*cleanup_step)();
bool held;

// A set of signals as the kernel keeps it: bit n - 1 for signal n.
using signal_bits = std::uint64_t;
constexpr int highest_signal = 64;

constexpr signal_bits bit(int s)
{
    return signal_bits{1} << (s - 1);
}

// Every signal whose default action ends the process, SIGKILL aside.
constexpr signal_bits ending_set()
{
    signal_bits set = 0;
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS})
        set |= bit(s);
    set |= bit(SIGPOLL) | bit(SIGPWR);
#if defined(SIGSTKFLT)
    set |= bit(SIGSTKFLT);
#endif
    // The real-time signals, the C library's own two among them.
    for (int s = 32; s <= highest_signal; ++s)
        set |= bit(s);
    return set;
}
constexpr signal_bits ending = ending_set();
// Held even while the others are let in: the two that the C library
// neither blocks nor lets a handler take.
constexpr signal_bits kept_held = bit(32) | bit(33);

signal_bits mask_before;

// The signals that a handler of the run's holds while it runs: every ending
// one, the C library's own two aside, which it refuses to put in a set.
constexpr signal_bits handler_held = ending & ~kept_held;

// The kernel's own call: 8 bytes of mask on every 64-bit Linux.
void set_mask(int how, signal_bits set, signal_bits* old)
{
    (void)syscall(SYS_rt_sigprocmask, how, &set, old, sizeof set);
}
signal_bits pending_set()
{
    signal_bits set = 0;
    (void)syscall(SYS_rt_sigpending, &set, sizeof set);
    return set;
}

// Whether `s` still has its default action.  The C library answers
// nothing of its own two, which nobody can give another.
bool is_default(int s)
{
    struct sigaction action {
    };
    if (sigaction(s, nullptr, &action) != 0)
        return true;
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// The signals given the cleanup handler while they are let in.
signal_bits handled;

extern "C" void on_signal(int signal_number)
{
    cleanup_step();
    // Raised again with the default action back, the signal ends the
    // process once this handler returns.
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

void install_handlers()
{
    struct sigaction action {
    };
    action.sa_handler = on_signal;
    action.sa_mask = signal_set_of(handler_held);
    for (int s = 1; s <= highest_signal && s < NSIG; ++s) {
        if ((ending & bit(s)) == 0 || (kept_held & bit(s)) != 0 ||
            !is_default(s))
            continue;
        if (sigaction(s, &action, nullptr) == 0)
            handled |= bit(s);
    }
}

void remove_handlers()
{
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s = 1; s <= highest_signal; ++s)
        if ((handled & bit(s)) != 0)
            (void)sigaction(s, &fallback, nullptr);
    handled = 0;
}

// SIGXFSZ's handler is the run's own.
bool file_size_handled;
// A SIGXFSZ from another process was taken off while the signals were
// held, to be raised again when they are let in.
volatile std::sig_atomic_t file_size_from_outside;

// The system sends its SIGXFSZ as from the process whose write passed the
// limit; nothing in this process sends one itself.
bool own_file_size_signal(const siginfo_t& info)
{
    return file_size_from_outside == 0 && info.si_code == SI_USER &&
           info.si_pid == getpid();
}

extern "C" void on_file_size(int signal_number, siginfo_t* info,
                             void* /*context*/)
{
    // The write that passed the limit fails with EFBIG, which says it all.
    if (info != nullptr && own_file_size_signal(*info))
        return;
    if (cleanup_step != nullptr)
        cleanup_step();
    // Held by this handler's own mask, taken once it returns.
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

// Takes off each SIGXFSZ waiting while the signals are held: the system's
// own are dropped, one from another process noted.  Whether one is noted.
bool outside_file_size_signal()
{
    if (!file_size_handled)
        return false;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    siginfo_t info{};
    const timespec now{};
    while ((pending_set() & bit(SIGXFSZ)) != 0 &&
           sigtimedwait(&only, &info, &now) == SIGXFSZ)
        if (!own_file_size_signal(info))
            file_size_from_outside = 1;
    return file_size_from_outside != 0;
}

// A SIGXFSZ from another process that was taken off is taken now.
void raise_outside_file_size_signal()
{
    if (file_size_from_outside != 0)
        (void)std::raise(SIGXFSZ);
}

} // namespace

void ignore_file_size_signal()
{
    struct sigaction own {
    };
    struct sigaction before {
    };
    own.sa_sigaction = on_file_size;
    own.sa_flags = SA_SIGINFO | SA_RESTART;
    own.sa_mask = signal_set_of(handler_held);
    file_size_from_outside = 0;
    file_size_handled = sigaction(SIGXFSZ, &own, &before) == 0 &&
                        (before.sa_flags & SA_SIGINFO) == 0 &&
                        before.sa_handler == SIG_DFL;
    // A handler or SIG_IGN of the caller's stays as it was.
    if (!file_size_handled)
        (void)sigaction(SIGXFSZ, &before, nullptr);
}

void restore_file_size_signal()
{
    if (file_size_handled)
        (void)std::signal(SIGXFSZ, SIG_DFL);
    file_size_handled = false;
}

void hold_signals(void (*cleanup)())
{
    if (held)
        return;
    held = true;
    cleanup_step = cleanup;
    set_mask(SIG_BLOCK, ending, &mask_before);
}

bool ending_signal_pending()
{
    signal_bits waiting = pending_set() & ending & ~mask_before;
    if ((waiting & bit(SIGXFSZ)) != 0 && outside_file_size_signal())
        return true;
    // Only the waiting ones are looked at, lowest first: on a run that no
    // signal comes to, none.
    for (signal_bits left = waiting; left != 0; left &= left - 1)
        if (is_default(__builtin_ctzll(left) + 1))
            return true;
    return false;
}

void let_signals_in()
{
    if (!held)
        return;
    install_handlers();
    // The C library's two stay held: no handler can clean up for them.
    set_mask(SIG_SETMASK, mask_before | (ending & kept_held), nullptr);
    raise_outside_file_size_signal();
}

void hold_signals_again()
{
    if (!held)
        return;
    set_mask(SIG_BLOCK, ending, nullptr);
    remove_handlers();
}

void release_signals()
{
    if (!held)
        return;
    held = false;
    set_mask(SIG_SETMASK, mask_before, nullptr);
    raise_outside_file_size_signal();
}

sigset_t signal_set_by_signal(std::uint64_t set)
{
    sigset_t out;
    sigemptyset(&out);
    for (int s = 1; s <= highest_signal && s < NSIG; ++s)
        if ((set & bit(s)) != 0)
            (void)sigaddset(&out, s);
    return out;
}

// Where the C library's set begins with the kernel's 64 bits in memory
// order (glibc and musl on a little-endian processor), they are copied in
// at once, less the C library's own two, which sigaddset refuses: the run
// sets this mask at every start.  Elsewhere it is the plain twin.
sigset_t signal_set_of(std::uint64_t set)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    sigset_t out;
    sigemptyset(&out);
    static_assert(sizeof out >= sizeof set, "a sigset_t holds 64 signals");
    set &= ~kept_held;
    std::memcpy(&out, &set, sizeof set);
    return out;
#else
    return signal_set_by_signal(set);
#endif
}
