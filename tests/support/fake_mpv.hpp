// A fake mpv IPC socket: a Unix listener that records every line it receives
// and can send lines (events) to the connections it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <condition_variable>

namespace quillet::testing {

class FakeMpvSocket {
 public:
  // Listens at `path` (an existing file there is removed first).
  explicit FakeMpvSocket(std::string path);
  ~FakeMpvSocket();

  const std::string& path() const { return path_; }
  // Every line received so far, over all connections, in arrival order.
  std::vector<std::string> lines();
  // Waits until at least `n` lines have arrived; false on time-out.
  bool wait_lines(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Number of connections accepted so far.
  size_t connections();
  bool wait_connections(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Sends a line (a newline is appended) on the most recent connection.
  bool send_line(const std::string& line);
  // Closes every open connection (the peer sees the end of the stream).
  void close_connections();
  // As mpv does with an event pending: once a client has sent its line and ended
  // its sending, an event is written to it before its line is read, and a client
  // whose socket is gone by then is dropped with its line unread.
  void write_event_before_reading() { event_first_ = true; }
  void clear();

 private:
  void accept_loop();
  void read_loop(int fd);

  std::string path_;
  int listen_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<int> clients_;
  size_t accepted_ = 0;
  bool stopping_ = false;
  std::atomic<bool> event_first_{false};
  std::thread acceptor_;
  std::vector<std::thread> readers_;
};

// A fresh, unique path for a socket or file under /tmp.
std::string temp_path(const std::string& stem);

}  // namespace quillet::testing
