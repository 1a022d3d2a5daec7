#include "support/log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/log.hpp"

namespace quillet::testing {

LogCapture::LogCapture(const std::string& filter) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETPIPE_SZ, 1 << 20);
  }
  auto f = log::Filter::parse(filter);
  log::install_with(f ? *f : log::Filter(), false, write_fd_);
}

LogCapture::~LogCapture() {
  log::install_with(log::Filter(), false, 1);
  // The write end stays open: a late record of a background task must not fail.
}

void LogCapture::drain() {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n <= 0) break;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> LogCapture::lines() {
  drain();
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = buffer_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = buffer_.substr(start, nl - start);
    // Strip the timestamp and the blank after it.
    size_t sp = line.find(' ');
    if (sp != std::string::npos) line = line.substr(sp + 1);
    // Level is right-aligned in five columns: drop the leading blank.
    if (!line.empty() && line[0] == ' ') line = line.substr(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::string LogCapture::raw() {
  drain();
  return buffer_;
}

bool LogCapture::contains(const std::string& needle) {
  for (const auto& l : lines())
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

bool LogCapture::wait_for(const std::string& needle, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (contains(needle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return contains(needle);
}

}  // namespace quillet::testing
