// Holding signals back while the outputs change, on Windows.
//
// No signal can be blocked there: the handlers are installed when the
// signals are held, and either note the signal for later or, let in, clean
// up and end the process.  Windows has no file-size limit signal.
#include "held_signals.hpp"

#include <csignal>
#include <cstddef>

namespace
{

void (*cleanup_step)();
bool held;

// SIGBREAK is Ctrl-Break's.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr std::size_t ending_count =
    sizeof ending_signals / sizeof ending_signals[0];
// Which of them would have ended the process, and so are handled.
bool handled[ending_count];
volatile std::sig_atomic_t let_in;
volatile std::sig_atomic_t arrived;

extern "C" void on_signal(int signal_number)
{
    if (let_in == 0) {
        arrived = signal_number;
        (void)std::signal(signal_number, on_signal);
        return;
    }
    cleanup_step();
    // Reset to the default action on entry, so this ends the process.
    (void)std::raise(signal_number);
}

void install()
{
    for (std::size_t i = 0; i < ending_count; ++i) {
        auto previous = std::signal(ending_signals[i], on_signal);
        handled[i] = previous == SIG_DFL;
        if (!handled[i])
            (void)std::signal(ending_signals[i], previous);
    }
}

void uninstall()
{
    for (std::size_t i = 0; i < ending_count; ++i)
        if (handled[i]) {
            (void)std::signal(ending_signals[i], SIG_DFL);
            handled[i] = false;
        }
}

} // namespace

void hold_signals(void (*cleanup)())
{
    if (held)
        return;
    held = true;
    cleanup_step = cleanup;
    let_in = 0;
    arrived = 0;
    install();
}

bool ending_signal_pending()
{
    return arrived != 0;
}

void ignore_file_size_signal() {}
void restore_file_size_signal() {}

void let_signals_in()
{
    if (!held)
        return;
    let_in = 1;
    if (arrived != 0) {
        cleanup_step();
        (void)std::raise(arrived);
    }
}

void hold_signals_again()
{
    let_in = 0;
}

void release_signals()
{
    if (!held)
        return;
    held = false;
    int pending = arrived;
    uninstall();
    if (pending != 0)
        (void)std::raise(pending);
}
