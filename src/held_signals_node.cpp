// Holding signals back while the outputs change, under node.
//
// The WebAssembly build runs inside node, which takes the process's signals
// itself: the program receives none, so holding them does nothing and none
// is ever pending.
#include "held_signals.hpp"

void hold_signals(void (*)()) {}

bool ending_signal_pending()
{
    return false;
}

void ignore_file_size_signal() {}
void restore_file_size_signal() {}
void let_signals_in() {}
void hold_signals_again() {}
void release_signals() {}
