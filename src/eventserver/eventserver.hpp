// The Kodi EventServer receiver: a UDP socket on all IPv4 interfaces and its receive loop.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kodi.hpp"
#include "core/nav.hpp"
#include "core/result.hpp"
#include "eventserver/packet.hpp"
#include "player/player.hpp"

namespace quillet::eventserver {

// The bound UDP socket; closed when the last handle goes.
class UdpSocket {
 public:
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class EventServer {
 public:
  // No input or output: the socket is bound by `run`.
  static EventServer create(uint16_t port, PlayerHandle player, NavSender nav_tx);

  // Binds 0.0.0.0:port and starts the receive loop; the local port, or the error.
  Result<uint16_t> run() const;

 private:
  EventServer(uint16_t port, PlayerHandle player, NavSender nav_tx)
      : port_(port), player_(std::move(player)), nav_tx_(std::move(nav_tx)) {}
  uint16_t port_;
  PlayerHandle player_;
  NavSender nav_tx_;
};

// No HELO or PING from the EventServer's port is answered, whoever sends.
using kodi::kEventServerPort;
// Datagrams taken from the socket by one receive call.
inline constexpr size_t kReceiveBatch = 64;
// The socket's receive buffer: a burst of 20,000 button presses (about 830
// bytes each as the kernel counts them) fits before the loop has read one.
inline constexpr size_t kSocketReceiveBuffer = 8 * 1024 * 1024;

// Sets the socket's receive buffer to kSocketReceiveBuffer, or as near as allowed.
void size_receive_buffer(int fd);

// Never returns: receives datagrams in batches and handles them one after the other.
void receive_loop(std::shared_ptr<UdpSocket> socket, NavSender nav_tx, PlayerHandle player);

// "a.b.c.d:port"
std::string peer_text(const sockaddr_in& peer);

// True for an address of this machine: 127.0.0.0/8, `bound` (when not 0.0.0.0
// this is the bound address) or one of `own_addresses` (network byte order).
bool is_local_address(in_addr_t addr, in_addr_t bound, const std::vector<in_addr_t>& own_addresses);
// True when a PING-ACK to `peer` could be answered again: its port is the
// EventServer's, or it is this socket's own address and port.
bool answer_would_loop(const sockaddr_in& peer, const sockaddr_in& local);
// The IPv4 addresses of the machine's interfaces.
std::vector<in_addr_t> machine_addresses();

// Everything the loop does with one received datagram; the PING-ACK goes out on `fd`.
class DatagramHandler {
 public:
  DatagramHandler(int fd, sockaddr_in local, NavSender nav_tx, PlayerHandle player)
      : fd_(fd), local_(local), nav_tx_(std::move(nav_tx)), player_(std::move(player)) {}
  void handle(std::string_view datagram, const sockaddr_in& peer);

 private:
  void answer_ping(const Packet& packet, const sockaddr_in& peer, const std::string& from);
  int fd_;
  sockaddr_in local_;
  NavSender nav_tx_;
  PlayerHandle player_;
  PingAck reply_{};
};

}  // namespace quillet::eventserver
