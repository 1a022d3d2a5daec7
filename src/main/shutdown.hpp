// The end of the program: the stop signals and the one exit sequence.
#pragma once

namespace quillet {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread that
// it starts later (call it before any other thread exists), and starts the
// thread that takes them: each calls `on_stop`, which asks the window to close
// as its close button does.
void watch_stop_signals(void (*on_stop)());
// True once SIGINT or SIGTERM has arrived.
bool stop_requested();

// Ends the children that are still running (SIGTERM, a short wait, SIGKILL),
// flushes the output and ends the process with `status`. The first caller
// does it; a second one waits for the end.
[[noreturn]] void exit_process(int status);

}  // namespace quillet
