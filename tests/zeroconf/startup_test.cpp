// Start-up of the whole program without a working display: the remote-control services start (or not)
// before the window fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "fake_avahi.hpp"
#include "support/launch.hpp"
#include "support/ports.hpp"
#include "support/proc.hpp"

namespace quillet {
namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs the program in `dir` with `env`; killed after 20 s.
RunResult run_program(const std::string& dir, const std::map<std::string, std::string>& env) {
  const std::string bin = std::string(QUILLET_BINARY_DIR) + "/src/quillet";
  RunResult r;
  int out = ::open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = out >= 0 && err >= 0 ? testing::launch({bin}, dir, env, out, err) : -1;
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  if (pid <= 0) return r;
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r.status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  r.out = testing::read_file(dir + "/out.txt");
  r.err = testing::read_file(dir + "/err.txt");
  return r;
}

// A UDP socket on 0.0.0.0:port, or -1 when the port is taken.
int bind_udp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An X display over TCP that answers nothing and drops each connection after
// a moment: the window fails as it does without a display, but only once the
// announcement's children (ended when the program exits) have recorded their calls.
class RefusingDisplay {
 public:
  RefusingDisplay() {
    fd_ = testing::listen_display_port(display_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(c);
      }
    });
  }
  ~RefusingDisplay() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::temp_path("startup");
    std::filesystem::create_directories(dir_);
    http_port_ = testing::free_tcp_port();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RunResult run(bool enabled, const std::string& display = "") {
    std::ofstream(dir_ + "/config.yaml")
        << "jellyfin:\n  server_url: \"http://127.0.0.1:9\"\n  username: \"demo\"\n"
        << "player:\n  ipc_socket: \"" << dir_ << "/mpv.sock\"\n"
        << "kodi_rpc:\n  enabled: " << (enabled ? "true" : "false")
        << "\n  http_port: " << http_port_ << "\n";
    const std::string bin = avahi_bin_.empty() ? avahi_.bin_dir() : avahi_bin_;
    std::map<std::string, std::string> env = {
        {"PATH", bin + ":/usr/bin:/bin"}, {"NO_COLOR", "1"}, {"HOME", dir_}, {"QUILLET_LOG", "info"}};
    if (!display.empty()) env["DISPLAY"] = display;
    return run_program(dir_, env);
  }
  std::string dir_;
  uint16_t http_port_ = 0;
  testing::FakeAvahi avahi_;
  std::string avahi_bin_;  // another recording fake, when set
};

const char* kGuiError = "Error: \"GUI runtime error: ";

// One test for both runs, so that the two never compete for the fixed port.
TEST_F(StartupTest, EventServerPortTakenThenFree) {
  int holder = bind_udp(9777);
  if (holder < 0) GTEST_SKIP() << "UDP port 9777 is in use by another process; not taken over";
  RefusingDisplay refusing;
  RunResult r = run(true, refusing.display());
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kGuiError), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(" WARN quillet::eventserver: Failed to bind Kodi EventServer on UDP "
                       "0.0.0.0:9777: Address already in use"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Kodi EventServer listening"), std::string::npos);
  EXPECT_NE(r.out.find("INFO quillet: Yatse Kodi JSON-RPC server listening on http://0.0.0.0:" +
                       std::to_string(http_port_)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("INFO quillet: Published Zeroconf services for Yatse discovery: 'Kodi ("),
            std::string::npos)
      << r.out;
  auto calls = avahi_.calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args.back(), "9777");
  EXPECT_EQ(calls[0].args[2], "_xbmc-events._udp");
  EXPECT_EQ(calls[1].args.back(), std::to_string(http_port_));

  // Port free again: the program binds it (unless another program took it meanwhile).
  testing::FakeAvahi again;
  avahi_bin_ = again.bin_dir();
  RunResult free_run = run(true, refusing.display());
  EXPECT_EQ(free_run.status, 1);
  EXPECT_TRUE(free_run.out.find("Kodi EventServer listening on UDP 0.0.0.0:9777") != std::string::npos ||
              free_run.out.find("Failed to bind Kodi EventServer") != std::string::npos)
      << free_run.out;
  EXPECT_EQ(again.calls(2).size(), 2u);
}

TEST_F(StartupTest, DisabledStartsNothing) {
  RunResult r = run(false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kGuiError), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("EventServer"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Zeroconf"), std::string::npos) << r.out;
  EXPECT_TRUE(avahi_.calls(1, 300).empty());
}

// With strace at hand: the disabled program opens no IPv4/IPv6 socket and starts no child.
TEST_F(StartupTest, DisabledOpensNoNetworkSocket) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace not installed";
  std::ofstream(dir_ + "/config.yaml")
      << "jellyfin:\n  server_url: \"http://127.0.0.1:9\"\n  username: \"demo\"\n"
      << "kodi_rpc:\n  enabled: false\n";
  const std::string trace = dir_ + "/trace.txt";
  const std::string bin = std::string(QUILLET_BINARY_DIR) + "/src/quillet";
  // strace runs the program; its own output goes to the trace file.
  std::ofstream(dir_ + "/run.sh") << "#!/bin/sh\nexec /usr/bin/strace -f -qq -e trace=socket,execve -o "
                                  << trace << " " << bin << "\n";
  ::chmod((dir_ + "/run.sh").c_str(), 0755);
  const std::string script = dir_ + "/run.sh";
  int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_out, 0);
  const std::map<std::string, std::string> env = {{"PATH", avahi_.bin_dir() + ":/usr/bin:/bin"}};
  pid_t pid = testing::launch({script}, dir_, env, null_out, null_out);
  ::close(null_out);
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  std::string t = testing::read_file(trace);
  ASSERT_NE(t.find("execve("), std::string::npos) << "strace traced nothing: " << t;
  EXPECT_EQ(t.find("socket(AF_INET"), std::string::npos) << t;  // AF_INET6 included
  EXPECT_EQ(t.find("avahi"), std::string::npos) << t;
}

}  // namespace
}  // namespace quillet
