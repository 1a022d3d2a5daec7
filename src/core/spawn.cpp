#include "core/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/runtime.hpp"

extern char** environ;

namespace quillet {

bool ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

bool ChildProcess::has_exited() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

bool ChildProcess::wait_exit(int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return reaped_; });
}

void ChildProcess::mark_ended() {
  {
    // Reaping under the lock: kill() can never hit a pid that was reused.
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  cv_.notify_all();
}

Result<std::shared_ptr<ChildProcess>> spawn_process(const std::vector<std::string>& argv,
                                                    SpawnOptions options) {
  if (argv.empty() || argv[0].empty()) return Error::io(ENOENT);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.null_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::io(rc);

  auto child = std::make_shared<ChildProcess>(pid);
  runtime::spawn_long([child] {
    // Wait without reaping, then reap under the child's lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    child->mark_ended();
  });
  return child;
}

}  // namespace quillet
