// A small HTTP/1.1 client on a plain socket: exact bytes out, one reply at a time in.
// Header-only, so that the benchmarks can use it without the tests' library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillet::testing {

// 127.0.0.1:port.
inline sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A TCP connection to 127.0.0.1:port without Nagle's delay, from `source` (any
// loopback address) when given: its descriptor, or -1.
inline int connect_loopback(int port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = true;
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  const sockaddr_in addr = loopback_address(port);
  if (!ok || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct RawReply {
  std::string status_line;  // empty: no reply in time, or the peer closed first
  std::string head;         // header lines, CR LF included
  std::string body;
};

class RawHttp {
 public:
  RawHttp() = default;
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;
  RawHttp(RawHttp&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  ~RawHttp() { close(); }

  // Connects to 127.0.0.1:port, from `source` (any loopback address).
  bool connect(int port, const char* source = nullptr) {
    close();
    fd_ = connect_loopback(port, source);
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
  }
  int fd() const { return fd_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one reply, waiting at most `timeout` in all.
  RawReply read_reply(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    RawReply r;
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(end)) return r;
    size_t line_end = buf_.find("\r\n");
    r.status_line = buf_.substr(0, line_end);
    r.head = buf_.substr(line_end + 2, head_end + 2 - (line_end + 2));
    size_t length = 0;
    for (size_t pos = 0; pos < r.head.size();) {
      size_t eol = r.head.find("\r\n", pos);
      std::string line = r.head.substr(pos, eol - pos);
      if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
        length = std::strtoull(line.c_str() + 15, nullptr, 10);
      pos = eol + 2;
    }
    buf_.erase(0, head_end + 4);
    // A 100 Continue is not the reply.
    if (r.status_line.starts_with("HTTP/1.1 1")) return read_reply(timeout);
    while (buf_.size() < length)
      if (!fill(end)) {
        r.status_line.clear();
        return r;
      }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the peer has closed (EOF or reset) within `timeout`, with
  // nothing more sent.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (buf_.empty()) {
      switch (receive(end)) {
        case Got::Data: break;
        case Got::Closed: return true;
        case Got::Nothing: return false;
      }
    }
    return false;
  }

 private:
  enum class Got { Data, Closed, Nothing };
  // Appends what arrives before `end` to the buffer.
  Got receive(std::chrono::steady_clock::time_point end) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return Got::Nothing;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return Got::Nothing;
    char c[65536];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n <= 0) return Got::Closed;
    buf_.append(c, static_cast<size_t>(n));
    return Got::Data;
  }
  bool fill(std::chrono::steady_clock::time_point end) { return receive(end) == Got::Data; }

  int fd_ = -1;
  std::string buf_;
};

inline std::string post_request(std::string_view body, std::string_view extra_headers = "") {
  std::string r = "POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  r += extra_headers;
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

}  // namespace quillet::testing
