// The task runtime: a pool of worker threads for short tasks that are started
// and forgotten, and dedicated threads for tasks that live long (servers, readers).
#pragma once

#include <functional>

namespace quillet::runtime {

// Builds the worker pool; `workers` 0 means the default (one per processor,
// at least four, since tasks block on I/O). Later calls do nothing.
void init(unsigned workers = 0);
unsigned worker_count();

// Starts a short task on the pool; its handle is not kept. An exception that
// ends the task is logged and goes no further.
void spawn(std::function<void()> task);
// Starts a task that may run for the life of the process on a thread of its
// own; its exception is logged like a short task's.
void spawn_long(std::function<void()> task);

}  // namespace quillet::runtime
