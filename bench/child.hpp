// A child process of a benchmark whose first line of output is read (Xvfb's
// -displayfd, the sample media server's URL); ended with SIGTERM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::bench {

// The folder of the running bench, where the build put the other benches.
inline std::filesystem::path self_dir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// One line from `fd`, without its line feed; each byte waited for `timeout_ms` at most.
inline std::string read_line(int fd, int timeout_ms) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0) {
    char c;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

struct Child {
  pid_t pid = -1;
  std::string first_line;

  // With `line_on_fd3` the line comes on descriptor 3 (Xvfb -displayfd 3), else on
  // standard output; the rest of the child's output goes to the null device.
  bool start(std::vector<std::string> args, bool line_on_fd3) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    if (line_on_fd3) args.insert(args.begin() + 1, {"-displayfd", "3"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 2);
      ::dup2(fds[1], line_on_fd3 ? 3 : 1);
      if (line_on_fd3) ::dup2(null_fd, 1);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    first_line = read_line(fds[0], 60000);
    ::close(fds[0]);
    return pid > 0 && !first_line.empty();
  }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
      pid = -1;
    }
  }
  ~Child() { stop(); }
};

// A private 1280x720 X server; its display number is the child's first line.
inline bool start_xvfb(Child& xvfb) {
  // No server reset when a window closes: the next one would find it refusing.
  return xvfb.start({"Xvfb", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset"}, true);
}

// The sample media server built with the tests.
inline std::string fake_server_path() {
  return (self_dir().parent_path() / "tests/fake_server/fake_jellyfin").string();
}

}  // namespace quillet::bench
