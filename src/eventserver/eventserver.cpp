// The EventServer's socket, its receive loop and the handling of each datagram.
#include "eventserver/eventserver.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "eventserver/remote.hpp"

namespace quillet::eventserver {

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

EventServer EventServer::create(uint16_t port, PlayerHandle player, NavSender nav_tx) {
  return EventServer(port, std::move(player), std::move(nav_tx));
}

Result<uint16_t> EventServer::run() const {
  const std::string address = "0.0.0.0:" + std::to_string(port_);
  auto bind_failed = [&](int err) {
    Error e = Error::io(err);
    QLOG_WARN(log::kEventServer, "Failed to bind Kodi EventServer on UDP {}: {}", address,
              e.message());
    return e;
  };

  // Close-on-exec so children never hold the port; no SO_REUSEADDR/SO_REUSEPORT,
  // so a port in use fails here instead of being shared.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return bind_failed(errno);
  auto socket = std::make_shared<UdpSocket>(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return bind_failed(errno);
  }

  size_receive_buffer(fd);

  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return Error::io(errno);
  const uint16_t local_port = ntohs(local.sin_port);

  QLOG_INFO(log::kEventServer, "Kodi EventServer listening on UDP 0.0.0.0:{}", local_port);
  runtime::spawn_long(
      [socket, nav = nav_tx_, player = player_]() mutable {
        receive_loop(std::move(socket), std::move(nav), std::move(player));
      },
      "eventserver");
  return local_port;
}

void size_receive_buffer(int fd) {
  // Beyond the system's ceiling where we may (as root), else up to the ceiling;
  // the default is the fallback and nothing is logged.
  int bytes = static_cast<int>(kSocketReceiveBuffer);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void receive_loop(std::shared_ptr<UdpSocket> socket, NavSender nav_tx, PlayerHandle player) {
  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  if (::getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    local.sin_family = AF_INET;
  }
  DatagramHandler handler(socket->fd(), local, std::move(nav_tx), std::move(player));
  // One receive buffer per datagram of a batch: a burst is taken from the
  // socket up to kReceiveBatch at a time, then handled in order.
  std::vector<char> buffers(kReceiveBatch * kReceiveBufferSize, 0);
  std::vector<iovec> iovs(kReceiveBatch);
  std::vector<sockaddr_in> peers(kReceiveBatch);
  std::vector<mmsghdr> msgs(kReceiveBatch);
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    iovs[i].iov_base = buffers.data() + i * kReceiveBufferSize;
    iovs[i].iov_len = kReceiveBufferSize;
  }
  while (true) {
    for (size_t i = 0; i < kReceiveBatch; ++i) {
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &peers[i];
      msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // Waits for the first datagram only, then takes what is already queued.
    // A longer datagram is cut to its buffer's size.
    int n = ::recvmmsg(socket->fd(), msgs.data(), static_cast<unsigned>(kReceiveBatch),
                       MSG_WAITFORONE, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      QLOG_WARN(log::kEventServer, "EventServer recv error: {}", Error::io(errno).message());
      continue;
    }
    for (int i = 0; i < n; ++i) {
      handler.handle(std::string_view(static_cast<const char*>(iovs[i].iov_base), msgs[i].msg_len),
                     peers[i]);
    }
  }
}

bool answer_would_loop(const sockaddr_in& peer, const sockaddr_in& local) {
  if (ntohs(peer.sin_port) == kEventServerPort) return true;
  return peer.sin_port == local.sin_port &&
         is_local_address(peer.sin_addr.s_addr, local.sin_addr.s_addr, machine_addresses());
}

std::string peer_text(const sockaddr_in& peer) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(peer.sin_port));
}

bool is_local_address(in_addr_t addr, in_addr_t bound,
                      const std::vector<in_addr_t>& own_addresses) {
  if ((ntohl(addr) >> 24) == 127) return true;
  if (addr == bound) return true;
  for (in_addr_t a : own_addresses)
    if (a == addr) return true;
  return false;
}

std::vector<in_addr_t> machine_addresses() {
  std::vector<in_addr_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  ::freeifaddrs(list);
  return out;
}

void DatagramHandler::handle(std::string_view datagram, const sockaddr_in& peer) {
  auto packet = decode_packet(datagram);
  if (!packet) return;
  const PacketHeader& h = packet->header;
  const std::string from = peer_text(peer);
  QLOG_INFO(log::kEventServer,
            "EventServer packet from {}: ver={}.{}, type=0x{:02X}, paylen={}, token={}", from,
            h.major, h.minor, h.type, h.payload_length, h.token);

  switch (h.type) {
    case kTypeHelo:
    case kTypePing:
      answer_ping(*packet, peer, from);
      break;
    case kTypeBye:
      QLOG_INFO(log::kEventServer, "EventServer client BYE from {}", from);
      break;
    case kTypeButton: {
      auto b = decode_button(packet->payload);
      if (!b || !button_acted_upon(b->flags)) break;
      QLOG_INFO(log::kEventServer, "EventServer BUTTON: code=0x{:04X}, flags=0x{:04X}, map='{}', btn='{}'",
                b->code, b->flags, text::escape_control(b->map_name),
                text::escape_control(b->button_name));
      handle_button(b->button_name, b->code, nav_tx_, player_);
      break;
    }
    case kTypeAction: {
      auto a = decode_action(packet->payload);
      if (!a) break;
      QLOG_INFO(log::kEventServer, "EventServer ACTION: type={}, action='{}'", a->kind,
                text::escape_control(a->text));
      handle_action(a->text, nav_tx_, player_);
      break;
    }
    default:
      QLOG_DEBUG(log::kEventServer, "EventServer unhandled packet type: 0x{:02X}", h.type);
      break;
  }
}

void DatagramHandler::answer_ping(const Packet& packet, const sockaddr_in& peer,
                                  const std::string& from) {
  QLOG_INFO(log::kEventServer, "EventServer HELO/PING from {} (device: '{}')", from,
            text::escape_control(device_name(packet.payload)));
  // Our PING-ACK is itself a PING: answering our own address and port (a forged
  // source) would make the server answer itself for ever, and answering another
  // EventServer's port would make two systems answer each other for ever. Real
  // clients send from short-lived ports.
  if (answer_would_loop(peer, local_)) {
    QLOG_WARN(log::kEventServer, "EventServer ignored HELO/PING from its own address {}", from);
    return;
  }
  write_ping_ack(reply_, packet.header.token);
  (void)::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 sizeof peer);
  QLOG_INFO(log::kEventServer, "EventServer sent PING-ACK to {}", from);
}

}  // namespace quillet::eventserver
