#include "support/log_capture.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/log.hpp"

namespace quillet::testing {

LogCapture::LogCapture(const std::string& filter) {
  // A file in memory, not a pipe: it never fills, so the log's writer never
  // waits for a test to read. The read side has its own offset.
  write_fd_ = ::memfd_create("log-capture", MFD_CLOEXEC);
  if (write_fd_ >= 0)
    read_fd_ = ::open(("/proc/self/fd/" + std::to_string(write_fd_)).c_str(), O_RDONLY | O_CLOEXEC);
  auto f = log::Filter::parse(filter);
  log::install_with(f ? *f : log::Filter(), false, write_fd_);
}

LogCapture::~LogCapture() {
  log::install_with(log::Filter(), false, 1);
  // The write end stays open: a late record of a background task must not fail.
}

void LogCapture::drain() {
  // Whatever was logged before this call is in the file.
  log::flush();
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

bool LogCapture::contains(const std::string& needle, size_t from_line) {
  const auto all = lines();
  for (size_t i = from_line; i < all.size(); ++i)
    if (all[i].find(needle) != std::string::npos) return true;
  return false;
}

bool LogCapture::wait_for(const std::string& needle, int ms, size_t from_line) {
  return wait_until([&] { return contains(needle, from_line); }, std::chrono::milliseconds(ms));
}

}  // namespace quillet::testing
