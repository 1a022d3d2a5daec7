// Child processes: posix_spawnp without a shell, and their background reaping.
#include "core/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"

extern char** environ;

namespace quillet {

bool ChildProcess::kill() { return signal(SIGKILL); }

bool ChildProcess::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return ::kill(pid_, sig) == 0;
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

namespace {

// Names set by set_env_for_this_process; written before any thread starts, only read after.
std::vector<std::string>& own_env_names() {
  static auto* names = new std::vector<std::string>();
  return *names;
}

// The environment a child gets: the process's, without what it set for itself.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool own = std::any_of(own_env_names().begin(), own_env_names().end(), [&](const std::string& n) {
      return entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=';
    });
    if (!own) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The children that have not ended yet. Never destroyed: the exit path runs
// without static destructors, and a reaper may still be running then.
struct LiveChildren {
  std::mutex mutex;
  std::vector<std::shared_ptr<ChildProcess>> children;
  bool closed = false;
};

LiveChildren& live_children() {
  static auto* live = new LiveChildren;
  return *live;
}

void forget_child(const std::shared_ptr<ChildProcess>& child) {
  auto& live = live_children();
  std::lock_guard lock(live.mutex);
  std::erase(live.children, child);
}

// Standard output and error as the options ask; 0 or the first error.
int redirect_output(posix_spawn_file_actions_t& actions, const SpawnOptions& options) {
  if (options.null_output) {
    int rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    return rc != 0 ? rc : posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (options.output_fd >= 0) {
    int rc = posix_spawn_file_actions_adddup2(&actions, options.output_fd, 1);
    return rc != 0 ? rc : posix_spawn_file_actions_adddup2(&actions, options.output_fd, 2);
  }
  return 0;
}

// The output, descriptors above 2 closed, an empty signal mask and SIGPIPE's
// default action; 0 or the first error.
int prepare_child(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr,
                  const SpawnOptions& options) {
  int rc = redirect_output(actions, options);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return rc;
}

// argv as the null-terminated array posix_spawnp takes; it points into argv.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// A thread that reaps `child` once it has ended, then calls on_exit.
void start_reaper(const std::shared_ptr<ChildProcess>& child,
                  std::function<void(const ChildProcess&)> on_exit) {
  try {
    runtime::spawn_long([child, on_exit = std::move(on_exit)] {
      // Wait without reaping, then reap under the child's lock.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      // Out of the list first: whoever sees it ended finds it gone from there too.
      forget_child(child);
      child->mark_ended();
      if (on_exit) on_exit(*child);
    }, "child-reaper");
  } catch (const std::exception&) {
    // No reaper thread: the child still runs and can be killed; it stays a zombie when it ends.
  }
}

}  // namespace

size_t live_child_count() {
  auto& live = live_children();
  std::lock_guard lock(live.mutex);
  return live.children.size();
}

void terminate_children(std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait) {
  std::vector<std::shared_ptr<ChildProcess>> children;
  {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.closed = true;
    children = live.children;
  }
  using clock = std::chrono::steady_clock;
  auto wait_all = [&](std::chrono::milliseconds budget) {
    const auto deadline = clock::now() + budget;
    bool all = true;
    for (const auto& c : children) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      all = c->wait_exit(static_cast<int>(std::max<int64_t>(0, left.count()))) && all;
    }
    return all;
  };
  for (const auto& c : children) c->signal(SIGTERM);
  if (wait_all(grace)) return;
  for (const auto& c : children) c->signal(SIGKILL);
  wait_all(kill_wait);
}

Result<std::shared_ptr<ChildProcess>> spawn_process(const std::vector<std::string>& argv,
                                                    SpawnOptions options) {
  if (argv.empty() || argv[0].empty()) return Error::io(ENOENT);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return Error::io(rc);
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return Error::io(rc);
  }
  // A child must never start without its descriptors closed or its signals reset.
  const int setup = prepare_child(actions, attr, options);
  std::vector<char*> args = c_argv(argv);
  std::vector<char*> env = child_environment();

  // Started and registered in one step, so that the exit never misses a child.
  auto& live = live_children();
  std::unique_lock live_lock(live.mutex);
  pid_t pid = 0;
  int rc = live.closed ? ECANCELED : setup;
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::io(rc);

  auto child = std::make_shared<ChildProcess>(pid);
  live.children.push_back(child);
  live_lock.unlock();
  start_reaper(child, std::move(options.on_exit));
  return child;
}

bool set_env_for_this_process(const char* name, const char* value) {
  if (std::getenv(name) != nullptr || ::setenv(name, value, 0) != 0) return false;
  own_env_names().emplace_back(name);
  return true;
}

}  // namespace quillet
