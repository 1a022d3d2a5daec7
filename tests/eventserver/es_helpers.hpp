// Datagram builders and a loopback UDP client for the EventServer tests (and its bench).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::testing {

// Writes v big-endian, high byte first: 0x0123 appends the byte 0x01 and then 0x23.
inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}
// Also big-endian, made of two put16 calls with the upper half first, so 0x01020304 is appended as
// 01 02 03 04.
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
}

// Header fields of a test datagram. The defaults give a version 2.0 BUTTON datagram (type 0x03),
// whose token the server logs in decimal as 3735928559.
struct Hdr {
  uint16_t type = 0x03;
  // Setting this makes the header claim a length other than the size of the payload that is
  // actually appended.
  std::optional<uint16_t> length;  // default: the payload's size
  uint8_t major = 2;
  uint8_t minor = 0;
  uint32_t token = 0xDEADBEEF;
};

// Lays out the fixed 32-byte header: four signature bytes, major and minor, type at offset 6,
// sequence and sequence count (both 1) at offsets 8 and 12, length at 16, token at 18, then ten
// zero bytes. The payload follows unchanged.
inline std::string datagram(const Hdr& h, const std::string& payload) {
  std::string s = "XBMC";
  s.push_back(static_cast<char>(h.major));
  s.push_back(static_cast<char>(h.minor));
  put16(s, h.type);
  put32(s, 1);
  put32(s, 1);
  put16(s, h.length ? *h.length : static_cast<uint16_t>(payload.size()));
  put32(s, h.token);
  s.append(10, '\0');
  return s + payload;
}

// Button payload: a 16-bit code, 16-bit flags and a 16-bit zero, then the map name and the button
// name, each ended by a NUL. ("R1", "Up") gives 6 + 3 + 3 = 12 bytes.
inline std::string button_payload(uint16_t code, uint16_t flags, const std::string& map,
                                  const std::string& name) {
  std::string p;
  put16(p, code);
  put16(p, flags);
  put16(p, 0);
  p += map;
  p.push_back('\0');
  p += name;
  p.push_back('\0');
  return p;
}

// A UDP socket on a loopback address (127.0.0.1 unless given) with an
// ephemeral port unless given; ok() is false when the bind failed.
class UdpClient {
 public:
  explicit UdpClient(const char* address = "127.0.0.1", uint16_t port = 0) : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ::inet_addr(address);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Reads back the port that was bound, so with port 0 the kernel's choice becomes known. peer()
    // builds the server's "address:port" log text from it.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpClient() { ::close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::string peer() const { return address_ + ":" + std::to_string(port_); }

  void send_to(uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // One datagram, or nothing after `ms`.
  std::optional<std::string> receive(int ms = 2000) const {
    // Waits up to `ms` for a datagram. A timeout or a poll error gives nullopt, and recv cuts any
    // datagram longer than 4096 bytes to that size.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  std::string address_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

}  // namespace quillet::testing
