/*
 * Implements the fake mpv socket: one acceptor thread hands each accepted connection to a reader
 * thread of its own, which splits the bytes it reads on newlines into one shared list of lines.
 * One mutex guards every shared field (lines, open descriptors, accept count, stop flag), and the
 * condition variable wakes waiters whenever a line or a connection arrives. The destructor sets
 * the stop flag, then shuts sockets down so blocked accept and read calls return, then joins every
 * thread.
 */
#include "support/fake_mpv.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace quillet::testing {

// The pid plus a per-process counter keeps paths distinct between parallel test processes and
// between calls in one process.
std::string temp_path(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "/tmp/qt-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Any file already at the path is removed first because bind fails on an existing path.
FakeMpvSocket::FakeMpvSocket(std::string path) : path_(std::move(path)) {
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Longer paths are cut to fit; the zeroed address keeps the final byte as the terminator.
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("FakeMpvSocket: cannot listen at " + path_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeMpvSocket::~FakeMpvSocket() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting clients down makes their reader threads' blocking reads return, so they can be
    // joined below.
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has been joined, so no reader thread can be added while these are joined.
  for (auto& t : readers_)
    if (t.joinable()) t.join();
  ::unlink(path_.c_str());
}

void FakeMpvSocket::accept_loop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // After the destructor shuts the listener, accept fails and the stop flag ends the loop; EINTR
    // retries, and any other error also ends it.
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    clients_.push_back(fd);
    ++accepted_;
    readers_.emplace_back([this, fd] { read_loop(fd); });
    cv_.notify_all();
  }
}

void FakeMpvSocket::read_loop(int fd) {
  std::string buffer;
  char buf[4096];
  bool dropped = false;
  if (event_first_) {
    // Waits up to two seconds for the peer to end its sending (POLLRDHUP), then writes the event;
    // a failed or short send drops the client without reading its line.
    pollfd p{fd, POLLRDHUP, 0};
    (void)::poll(&p, 1, 2000);
    const std::string event = "{\"event\":\"playback-restart\"}\n";
    dropped = ::send(fd, event.data(), event.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(event.size());
  }
  while (!dropped) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    // Each complete line is stored; a trailing partial line stays in the buffer for the next read.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
      cv_.notify_all();
    }
  }
  // The descriptor leaves the list before it is closed, so send_line and the destructor never use
  // a closed one.
  std::lock_guard lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end(); ++it)
    if (*it == fd) {
      clients_.erase(it);
      break;
    }
  ::close(fd);
}

std::vector<std::string> FakeMpvSocket::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool FakeMpvSocket::wait_lines(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

size_t FakeMpvSocket::connections() {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeMpvSocket::wait_connections(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

bool FakeMpvSocket::send_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (clients_.empty()) return false;
  std::string data = line + "\n";
  return ::send(clients_.back(), data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

void FakeMpvSocket::close_connections() {
  std::lock_guard lock(mutex_);
  // Only shuts down; each reader thread then closes its descriptor and removes it from the list.
  for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
}

void FakeMpvSocket::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace quillet::testing
