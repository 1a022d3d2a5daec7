// A JSON-RPC server on a free loopback port for the duration of a test.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "rpc_fixture.hpp"

namespace quillet::testing {

class RpcServer {
 public:
  RpcServer(PlayerHandle player, NavSender nav, const std::string& host = "127.0.0.1")
      : router_(yatse::router(std::move(player), std::move(nav))) {
    port_ = router_->bind_to_any_port(host);
    thread_ = std::thread([r = router_] { r->listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    while (!router_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RpcServer() {
    router_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  const yatse::Router& router() const { return router_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }

 private:
  yatse::Router router_;
  int port_ = -1;
  std::thread thread_;
};

// A port that was free a moment ago.
inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace quillet::testing
