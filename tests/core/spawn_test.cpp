// The spawn helper: no inherited descriptors, default SIGPIPE, empty mask, null output, reaping, safe kill.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <filesystem>
#include <thread>

#include "core/spawn.hpp"
#include "support/fake_mpv.hpp"
#include "support/proc.hpp"
#include "support/thread_names.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// Runs a shell line in a spawned child and returns what it wrote to `out`.
std::string run_sh(const std::string& script, SpawnOptions options = {}) {
  std::string out = testing::temp_path("spawn-out");
  auto child = spawn_process({"sh", "-c", script + " > " + out + ".tmp; mv " + out + ".tmp " + out}, options);
  EXPECT_TRUE(child.ok());
  if (!child.ok()) return "";
  EXPECT_TRUE(child.value()->wait_exit(10000));
  std::string text = read_file(out);
  fs::remove(out);
  return text;
}

// The hexadecimal mask of a "Sig...:" line of /proc/<pid>/status.
uint64_t status_mask(const std::string& status, const std::string& key) {
  size_t at = status.find(key + ":");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + key.size() + 1), nullptr, 16);
}

TEST(Spawn, ChildInheritsNoDescriptorAboveTwo) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  std::string got = run_sh("for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                           "; do [ -e /proc/$$/fd/$fd ] && echo open || echo closed; done");
  EXPECT_EQ(got, "closed\nclosed\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Spawn, SigpipeDefaultAndEmptyMask) {
  // The test process ignores SIGPIPE (as the program does); block one more signal here.
  ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  std::string status = run_sh("cat /proc/$$/status");
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(status_mask(status, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(status_mask(status, "SigBlk"), 0u);
}

TEST(Spawn, NullOutputOrInherited) {
  // Expanded before echo's own redirection: the shell's descriptors as the child got them.
  const std::string script = "echo \"$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"";
  EXPECT_EQ(run_sh(script, SpawnOptions{true}), "/dev/null /dev/null\n");
  std::string out = fs::read_symlink("/proc/self/fd/1").string();
  std::string err = fs::read_symlink("/proc/self/fd/2").string();
  EXPECT_EQ(run_sh(script), out + " " + err + "\n");
}

TEST(Spawn, OutputToAPipeAndTheEndReported) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<pid_t> ended;
  std::string reaper_name;
  SpawnOptions options;
  options.output_fd = fds[1];
  options.on_exit = [&](const ChildProcess& child) {
    EXPECT_TRUE(child.has_exited());  // reaped before the word goes out
    std::lock_guard lock(m);
    reaper_name = testing::this_thread_name();
    ended.push_back(child.pid());
    cv.notify_all();
  };
  auto child = spawn_process({"sh", "-c", "echo out; echo err >&2"}, std::move(options));
  ::close(fds[1]);
  ASSERT_TRUE(child.ok());
  // Both streams reach the pipe; it ends when the child does (no other copy of the write end).
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "out\nerr\n");
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<pid_t>{child.value()->pid()});
  EXPECT_EQ(reaper_name, "child-reaper");
}

TEST(Spawn, NamesAreLookedUpOnThePathAndFailuresReported) {
  auto ok = spawn_process({"true"});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value()->wait_exit(10000));

  auto missing = spawn_process({"/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(spawn_process({"quillet-no-such-program-anywhere"}).ok());
  EXPECT_FALSE(spawn_process({}).ok());
}

TEST(Spawn, ArgumentsReachTheChildUnchangedWithoutAShell) {
  std::string out = testing::temp_path("argv");
  auto child = spawn_process({"sh", "-c", "printf '%s|' \"$@\" > " + out, "sh", "$(id)", "a b", "-x", ";rm"});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.value()->wait_exit(10000));
  EXPECT_EQ(read_file(out), "$(id)|a b|-x|;rm|");
  fs::remove(out);
}

// In a child of the death-test kind, with no other thread running as it sets the variable.
TEST(Spawn, VariablesSetForThisProcessOnlyNeverReachAChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("QUILLET_TEST_KEPT", "kept", 1);
        const bool set = set_env_for_this_process("QUILLET_TEST_OWN", "own");
        const bool again = set_env_for_this_process("QUILLET_TEST_KEPT", "other");
        const char* own = std::getenv("QUILLET_TEST_OWN");
        const std::string seen = run_sh("echo \"${QUILLET_TEST_OWN-unset} ${QUILLET_TEST_KEPT-unset}\"");
        const bool ok = set && !again && own != nullptr && std::string(own) == "own" &&
                        std::string(std::getenv("QUILLET_TEST_KEPT")) == "kept" && seen == "unset kept\n";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Spawn, EndedChildIsReapedAndNeverKilled) {
  auto child = spawn_process({"true"});
  ASSERT_TRUE(child.ok());
  pid_t pid = child.value()->pid();
  ASSERT_TRUE(child.value()->wait_exit(10000));
  EXPECT_TRUE(child.value()->has_exited());
  // Reaped: no zombie is left behind, and kill refuses the (possibly reused) pid.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)) &&
               read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos);
  EXPECT_FALSE(child.value()->kill());
}

TEST(Spawn, KillEndsARunningChild) {
  auto child = spawn_process({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child.value()->has_exited());
  EXPECT_TRUE(child.value()->kill());
  EXPECT_TRUE(child.value()->wait_exit(10000));
  EXPECT_FALSE(child.value()->kill());
}

// The exit path: a child that ends on SIGTERM, one that ignores it and needs
// SIGKILL, one whose handle was dropped; afterwards nothing can be started.
// Run in a child process of the test, since the closing is for good.
TEST(Spawn, TerminateChildrenAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = []() -> std::string {
    auto polite = spawn_process({"sleep", "30"});
    auto stubborn = spawn_process({"sh", "-c", "trap '' TERM; exec sleep 30"});
    if (!polite.ok() || !stubborn.ok()) return "spawn failed";
    const pid_t dropped = spawn_process({"sleep", "30"}).value()->pid();
    // The stubborn one must ignore SIGTERM before it is sent, or the test proves nothing.
    const std::string status = "/proc/" + std::to_string(stubborn.value()->pid()) + "/status";
    bool ignoring = false;
    for (int i = 0; i < 500 && !ignoring; ++i) {
      ignoring = (status_mask(read_file(status), "SigIgn") & (1ull << (SIGTERM - 1))) != 0 &&
                 read_file(status).find("Name:\tsleep") != std::string::npos;
      if (!ignoring) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ignoring) return "the stubborn child never ignored SIGTERM";
    if (live_child_count() != 3) return "live children: " + std::to_string(live_child_count());

    terminate_children(std::chrono::milliseconds(200), std::chrono::milliseconds(5000));
    if (!polite.value()->has_exited()) return "the polite child still runs";
    if (!stubborn.value()->has_exited()) return "the stubborn child still runs";
    if (live_child_count() != 0) return "a child is still held";
    if (fs::exists("/proc/" + std::to_string(dropped))) return "the dropped child still runs";
    if (spawn_process({"true"}).ok()) return "a child started after the exit began";
    return "";
  };
  EXPECT_EXIT(
      {
        std::string err = body();
        std::fprintf(stderr, "%s", err.empty() ? "all ended" : err.c_str());
        std::fflush(stderr);
        _exit(err.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "all ended");
}

}  // namespace
}  // namespace quillet
