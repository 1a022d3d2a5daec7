#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace quillet::testing {

namespace {

// The lowest port the kernel hands out for outgoing connections and bind(0).
int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (in >> low >> high) return low;
  return 32768;
}

// Nobody holds `port` of the socket type on any address (for TCP: as a listener
// or as a connection's end).
bool bindable(int type, int port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

uint16_t kernel_chosen_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

// Picked below the ephemeral range: a port from within it can become the local end
// of any outgoing connection on the machine (parallel tests open thousands) in the
// moment between this check and the program's bind, which then fails silently.
uint16_t free_tcp_port() {
  const int high = ephemeral_low() - 1;
  const int low = std::max(10000, high - 12000);
  if (high - low < 1000) return kernel_chosen_port();
  std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> in_range(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(in_range(pick));
    if (bindable(SOCK_STREAM, port)) return port;
  }
  return kernel_chosen_port();
}

bool udp_port_free(int port) { return bindable(SOCK_DGRAM, port); }

int listen_display_port(std::string& display) {
  for (int n = 100; n < 900; ++n) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(6000 + n));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
      display = "127.0.0.1:" + std::to_string(n);
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

}  // namespace quillet::testing
