// The task runtime: a pool of worker threads for short tasks that are started
// and forgotten, and dedicated threads for tasks that live long (servers, readers).
//
// The program's threads, by kind, each named for `top -H` and debuggers:
// - the main thread ("quillet"): the window and its frame loop, which never
//   blocks (it only tries the player's lock and drains its queues);
// - "worker-N", the pool here: short tasks (the user interface's loads and
//   resolutions, the remotes' player commands, the Zeroconf start). They may
//   block on I/O, so the pool is larger than the processor count;
// - spawn_long threads, one per task that blocks for its whole life and would
//   hold a worker for good: the EventServer's receive loop ("eventserver"), the
//   JSON-RPC server's first loop, which also accepts ("rpc-loop"), per child
//   process its reaper ("child-reaper", core/spawn.cpp), and for mpv its event
//   reader ("mpv-events") and output forwarder ("mpv-output", player/play.cpp);
// - the JSON-RPC server's own threads (yatse/router.cpp): its other event loops
//   ("rpc-loop"), so that a loop that waits holds up only its share of the
//   connections, and "rpc-blocking" threads for the methods that block, which
//   end when idle;
// - "image-loader" (app/gui/images.cpp): started with the window and ended when
//   idle or when the window goes, each with its own curl handle, so that no
//   poster download waits behind the user interface's tasks;
// - "font-baker" (app/gui/fonts.cpp): bakes the first screens' font sizes while
//   the window and its GL context are made, and is joined before the first frame;
// - "gl-preload" (app/gui/window.cpp): loads the GL driver beside the window's
//   set-up and warms its shader compiler on a context of its own, which it holds
//   until the first frame is shown or a few seconds have passed;
// - "stop-signals" (main/shutdown.cpp): waits in sigwait for SIGINT and SIGTERM,
//   which every other thread blocks, so it must never be a shared worker;
// - "log-writer" (core/log.cpp): writes the log in batches, so that no logging
//   thread pays a system call for its line.
#pragma once

#include <functional>
#include <string_view>

namespace quillet::runtime {

// Builds the worker pool; `workers` 0 means the default (one per processor,
// at least four, since tasks block on I/O). Later calls do nothing.
void init(unsigned workers = 0);
unsigned worker_count();

// Starts a short task on the pool; its handle is not kept. An exception that
// ends the task is logged and goes no further.
void spawn(std::function<void()> task);
// Starts a task that may run for the life of the process on a thread of its
// own, named `name`; its exception is logged like a short task's.
void spawn_long(std::function<void()> task, std::string_view name = "long-task");

// Names the calling thread; the system keeps at most 15 bytes of the name.
void name_this_thread(std::string_view name);

}  // namespace quillet::runtime
