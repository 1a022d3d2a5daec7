// Starting child processes without a shell. Every child of the system goes
// through here: no inherited descriptors above 2, default signal handling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillet {

// A started child. It is reaped in the background as soon as it ends, so no
// zombie piles up; a pid that has been reaped is never signalled.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends SIGKILL unless the child has already been reaped. Does not wait.
  bool kill();
  // Sends `sig` unless the child has already been reaped. Does not wait.
  bool signal(int sig);
  bool has_exited() const;
  // Set by its owner when the child no longer counts (stopped or replaced), so
  // that what it still says is not taken for the newer one's.
  void dismiss() { dismissed_.store(true); }
  bool dismissed() const { return dismissed_.load(); }
  // Waits up to `timeout_ms` for the child to end (tests); true when it ended.
  bool wait_exit(int timeout_ms) const;

  // Called once by the background reaper when the child has ended.
  void mark_ended();

 private:
  pid_t pid_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool reaped_ = false;
  std::atomic<bool> dismissed_{false};
};

struct SpawnOptions {
  // Standard output and error to the null device (else inherited).
  bool null_output = false;
  // Standard output and error to this descriptor (a pipe's write end), when not -1.
  // The caller keeps it and closes its own copy after the spawn.
  int output_fd = -1;
  // Called on the reaper's thread once the child has ended and been reaped.
  std::function<void(const ChildProcess&)> on_exit;
};

// argv[0] is the program; a name without "/" is looked up on PATH.
Result<std::shared_ptr<ChildProcess>> spawn_process(const std::vector<std::string>& argv,
                                                    SpawnOptions options = {});

// Every child started here is held until it has ended, whether or not its
// handle is kept, so that none outlives the program.
// At exit: SIGTERM to each child still running, a wait of up to `grace` for
// all of them, then SIGKILL to the rest and a wait of up to `kill_wait` for
// those to go. From the first call on, spawn_process starts nothing.
void terminate_children(std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait);
// Children started and not yet ended.
size_t live_child_count();

// Sets an environment variable the process does not have, for its own libraries
// only: children are started without it. Only before any thread starts; false
// when the variable was there already or could not be set.
bool set_env_for_this_process(const char* name, const char* value);

}  // namespace quillet
