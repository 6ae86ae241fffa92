// Signals held back while the outputs change on disk, so that none can end
// the process with a temporary left, a file half-written in place or the
// pair split: one that arrives is taken when they are released.  Only
// around a write that may wait for ever are they let in, with a handler
// that runs the cleanup first.  Each host has its file, chosen in
// CMakeLists.txt: held_signals_linux.cpp, held_signals_windows.cpp or
// held_signals_node.cpp.
#ifndef ROMTIDY_HELD_SIGNALS_HPP
#define ROMTIDY_HELD_SIGNALS_HPP

// Holds back every signal whose default action would end the process,
// SIGKILL and SIGSTOP aside, from now until release_signals; `cleanup`
// (which only makes calls a signal handler may make) runs before a signal
// let in ends the process.  Does nothing when they are held already.
void hold_signals(void (*cleanup)());

// For the whole run, a write past the file-size limit (ulimit -f) fails
// with EFBIG instead of ending the process by SIGXFSZ: the signal is
// ignored, where it had its default action, until the run ends.
void ignore_file_size_signal();
void restore_file_size_signal();

// Whether a held signal is waiting that will end the process once it is
// let in: not one that the caller blocked or ignores.
bool ending_signal_pending();

// Lets the held signals in, with the cleanup handler, and holds them back
// again; between the two the process may end by one of them.  Neither
// does anything while the signals are not held.
void let_signals_in();
void hold_signals_again();

// Puts the signal state back as it was before hold_signals; a signal
// that came meanwhile is taken now.
void release_signals();

#endif
