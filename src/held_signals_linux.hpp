// Linux's signal sets as the C library keeps them, for
// held_signals_linux.cpp and its test: a set of the kernel's 64 bits (bit
// n - 1 for signal n) turned into a sigset_t, copied in at once, and the
// plain twin that adds the same set signal by signal.
#ifndef ROMTIDY_HELD_SIGNALS_LINUX_HPP
#define ROMTIDY_HELD_SIGNALS_LINUX_HPP

#include <csignal>
#include <cstdint>

// The sigset_t of `set`; signals the C library does not let a set hold
// (its own 32 and 33) are left out by both.
sigset_t signal_set_of(std::uint64_t set);
sigset_t signal_set_by_signal(std::uint64_t set);

#endif
